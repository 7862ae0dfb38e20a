/*
 * Runs FileOps on real scratch folders and checks the returned value, the state left on disk, the
 * Windows error code kept in LibraryGlobals and the lines put in the log. Paths pass through a
 * MultiFormText that path() fills, and several steps reuse that object without refilling it, so
 * the last path set matters. Drive mappings and armed faults live outside the test objects, so a
 * test that sets one also clears it. Where a check compares the whole log, lines from earlier
 * calls have to be cleared first.
 */
#include "complib/io/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "io_test_support.h"
#include "platform/native_fs.h"

using namespace complib;
using io_test::exists;
using io_test::path;
using io_test::RecordingLog;

namespace {

// Maps drive C: to a scratch folder for one test.
class DriveC {
 public:
  explicit DriveC(const std::string& dir) { FileOps::mapDrive('C', dir.c_str()); }
  ~DriveC() { platform::unmapAllDrives(); }
};

}  // namespace

// Code and kind are numbered differently: a missing file gives code 2 but kind 3, and a missing
// folder gives code 3 but kind 2.
TEST(FileOpsOpen, ErrorKindsOfMissingFilesAndFolders) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    std::string path;
    std::uint32_t code;
    std::int32_t kind;
  } cases[] = {
      {dir / "missing.txt", 2, 3},
      {dir / "nodir/missing.txt", 3, 2},
      {dir.path(), 5, 1},  // a directory is not a file
  };
  for (const auto& c : cases) {
    MultiFormText p;
    RecordingLog log;
    // Reset on each pass, so a kind left by the previous case cannot satisfy the check.
    std::int32_t kind = 0;
    EXPECT_EQ(FileOps::openForReadWin32(path(p, c.path), kind, &log), nullptr) << c.path;
    EXPECT_EQ(LibraryGlobals::lastWindowsError(), c.code) << c.path;
    EXPECT_EQ(kind, c.kind) << c.path;
    EXPECT_TRUE(log.has("T localWindowsFilePath=" + c.path)) << log.all();
  }
  // Without a log the kind is left alone.
  MultiFormText p;
  // 77 is none of the kinds in the table above, so any write to it would show.
  std::int32_t kind = 77;
  EXPECT_EQ(FileOps::openForReadWin32(path(p, dir / "missing.txt"), kind, nullptr), nullptr);
  EXPECT_EQ(kind, 77);
}

TEST(FileOpsOpen, PermissionFailuresThroughTheFaultHook) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The file really exists, so only the injected EACCES can make the open fail. It has to come out
  // as Windows code 5 and kind 1.
  io_test::writeBytes(dir / "f.txt", "x");
  MultiFormText p;
  RecordingLog log;
  std::int32_t kind = 0;
  platform::fs_testing::failAt(platform::FaultPoint::Open, EACCES);
  EXPECT_EQ(FileOps::openForReadWin32(path(p, dir / "f.txt"), kind, &log), nullptr);
  platform::fs_testing::clearFaults();
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(LibraryGlobals::lastWindowsError(), 5u);
  // Access denied while reading attributes counts as existing.
  platform::fs_testing::failAt(platform::FaultPoint::Stat, EACCES);
  EXPECT_TRUE(FileOps::pathExists(path(p, dir / "nothing-here"), &log));
  platform::fs_testing::clearFaults();
}

TEST(FileOpsOpen, RealPermissionFailureWhenUnprivileged) {
  // Root ignores mode bits and would open the file. The injected failure in the test above covers
  // the same result for that user.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind this user";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0700), 0);
  io_test::writeBytes(dir / "locked/f.txt", "x");
  ::chmod((dir / "locked").c_str(), 0);
  MultiFormText p;
  RecordingLog log;
  std::int32_t kind = 0;
  // Checks up to the closing chmod are EXPECT, not ASSERT: a failed ASSERT would return early and
  // leave the folder locked.
  EXPECT_EQ(FileOps::openForReadWin32(path(p, dir / "locked/f.txt"), kind, &log), nullptr);
  EXPECT_EQ(kind, 1);
  // p still holds locked/f.txt. Its folder cannot be searched, so the answer is "exists" rather
  // than "unknown".
  EXPECT_TRUE(FileOps::pathExists(p, nullptr));
  ::chmod((dir / "locked").c_str(), 0700);
}

TEST(FileOpsOpen, ModesDevicesAndReadOnlyFiles) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  DriveC drive(dir.path());
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  MultiFormText p;
  std::int32_t kind = 0;
  // Writing sanitises device names; reading does not.
  FileHandle* h = FileOps::openForWriteWin32(path(p, "C:\\out\\con.txt"), kind, nullptr);
  ASSERT_NE(h, nullptr);
  // The caller owns the returned handle and deletes it before looking for the file by name.
  delete h;
  EXPECT_TRUE(exists(dir / "out/_con.txt"));
  EXPECT_FALSE(exists(dir / "out/con.txt"));
  // p must still say con.txt here. Had the write open changed the caller's path to _con.txt, this
  // read would succeed.
  EXPECT_EQ(FileOps::openForReadWin32(p, kind, nullptr), nullptr);
  // A read-only file opened for writing loses the attribute and opens.
  io_test::writeBytes(dir / "ro.txt", "old");
  ::chmod((dir / "ro.txt").c_str(), 0444);
  // The first open is refused as the system refuses an unprivileged user
  // (this suite may run as a mapped root, whom permission bits do not bind).
  platform::fs_testing::failAt(platform::FaultPoint::Open, EACCES);
  // With the first open refused, a handle can only come back if the call clears the read-only
  // attribute and tries again.
  h = FileOps::openForWriteWin32(path(p, "C:/ro.txt"), kind, nullptr);
  platform::fs_testing::clearFaults();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->writeBytes("new", 3, nullptr, nullptr));
  delete h;
  EXPECT_EQ(io_test::readAll(dir / "ro.txt"), "new");
  // Bit 0x1 is the Windows read-only attribute; the other bits do not matter here.
  EXPECT_EQ(FileOps::getFileAttributesUtf8((dir / "ro.txt").c_str()) & 1u, 0u);
  // Read/write opens always: a missing file is created.
  h = FileOps::openForReadWriteWin32(path(p, dir / "rw.txt"), false, kind, nullptr);
  ASSERT_NE(h, nullptr);
  delete h;
  EXPECT_TRUE(exists(dir / "rw.txt"));
  // Append goes to the end.
  io_test::writeBytes(dir / "ap.txt", "abc");
  FileHandle file;
  ASSERT_TRUE(FileOps::openHandleForAppend(file, path(p, dir / "ap.txt"), kind, nullptr));
  // The position is already at the end before any write: "abc" is 3 bytes, so "d" lands at offset
  // 3.
  EXPECT_EQ(file.getPosition(nullptr), 3);
  file.writeBytes("d", 1, nullptr, nullptr);
  // Closed before the content is read back, and because the same FileHandle is opened again below.
  file.close();
  EXPECT_EQ(io_test::readAll(dir / "ap.txt"), "abcd");
  // The hidden mode makes an ordinary file.
  ASSERT_TRUE(FileOps::openHandleForWriteHidden(file, path(p, dir / "h.txt"), kind, nullptr));
  file.close();
  // 0x20 is the archive attribute alone. A hidden file would also carry 0x2 and give 0x22.
  EXPECT_EQ(FileOps::getFileAttributesUtf8((dir / "h.txt").c_str()), 0x20u);
  EXPECT_TRUE(FileOps::canOpenForRead(path(p, dir / "h.txt"), nullptr));
}

TEST(FileOpsQueries, ExistenceSizesAndTimes) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MultiFormText p;
  RecordingLog log;
  // Q: points at a folder that is not created, so the path maps but leads nowhere.
  FileOps::mapDrive('Q', (dir / "gone").c_str());
  EXPECT_FALSE(FileOps::pathExists(path(p, "Q:\\x"), &log));
  EXPECT_TRUE(log.hasPrefix("T WindowsError="));
  platform::unmapAllDrives();
  EXPECT_FALSE(FileOps::pathExistsUtf8((dir / "none").c_str(), nullptr));
  EXPECT_TRUE(FileOps::pathExistsAnsi(dir.path().c_str(), nullptr));
  EXPECT_FALSE(FileOps::pathExists(path(p, ""), nullptr));
  bool notFound = false;
  EXPECT_TRUE(FileOps::isDirectory(path(p, dir.path()), notFound, nullptr));
  EXPECT_FALSE(FileOps::isDirectory(path(p, dir / "none"), notFound, nullptr));
  EXPECT_TRUE(notFound);
  std::uint32_t attributes = 0, code = 0;
  // The next check compares the full list of lines, and the Q: query above has already logged
  // some.
  log.lines.clear();
  EXPECT_FALSE(FileOps::GetAttributes(path(p, ""), attributes, code, &log));
  EXPECT_EQ(log.lines, std::vector<std::string>{"E GetAttributes: filename is empty"});
  io_test::writeBytes(dir / "s.bin", std::string(1234, 'z'));
  bool found = false;
  EXPECT_EQ(FileOps::getFileSize64Utf8((dir / "s.bin").c_str(), nullptr, found), 1234);
  EXPECT_TRUE(found);
  // A missing file reports size 0, just as an empty one would; found is what tells them apart.
  EXPECT_EQ(FileOps::getFileSize32Utf8((dir / "none").c_str(), nullptr, found), 0u);
  EXPECT_FALSE(found);
  ASSERT_TRUE(FileOps::setFileTime(path(p, dir / "s.bin"), UnixTime64(1600000000), nullptr));
  UnixTime64 t;
  // p still names s.bin from the call above.
  ASSERT_TRUE(FileOps::getFileModificationTime(p, t, nullptr));
  EXPECT_EQ(t.seconds, 1600000000);
  // stat prints access (%X), then modification (%Y), so the second time given is the access time
  // and the third the modification time. They differ by one second so that a swap would show. The
  // first value does not appear in this output.
  ASSERT_TRUE(FileOps::setFileTimes(path(p, dir.path()), UnixTime64(1), UnixTime64(1500000000),
                                    UnixTime64(1500000001), nullptr));
  EXPECT_EQ(io_test::shell("stat -c %X:%Y " + dir.path()), "1500000000:1500000001\n");
  ASSERT_TRUE(FileOps::setFileAttributes(path(p, dir / "s.bin"), 0x1));
  // 0x21 is archive (0x20) plus the read-only bit (0x1) just set.
  EXPECT_EQ(FileOps::getFileAttributesUtf8((dir / "s.bin").c_str()), 0x21u);
  MultiFormText out;
  FileOps::getTempPath(out);
  EXPECT_EQ(std::string(out.getUtf8()).back(), '/');
  FileOps::getModulePath(out);
  // /proc/self would name the child process that runs readlink, so the test passes its own pid.
  // The substr drops the newline readlink prints.
  EXPECT_EQ(
      std::string(out.getUtf8()),
      io_test::shell("readlink /proc/" + std::to_string(::getpid()) + "/exe").substr(0, out.getUtf8Length()));
}

TEST(FileOpsChanges, MovesDeletesAndDirectories) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  io_test::writeBytes(dir / "a", "A");
  io_test::writeBytes(dir / "b", "B");
  MultiFormText from, to;
  RecordingLog log;
  // Moving onto an existing file is refused, unlike POSIX rename, which would replace it. The
  // error is 183, logged in hex as 0xb7 (11 * 16 + 7), and both files keep their content.
  EXPECT_FALSE(FileOps::moveFile(path(from, dir / "a"), path(to, dir / "b"), &log));
  EXPECT_EQ(LibraryGlobals::lastWindowsError(), 183u);
  EXPECT_TRUE(log.has("T WindowsErrorCode=0xb7"));
  EXPECT_EQ(io_test::readAll(dir / "a"), "A");
  EXPECT_EQ(io_test::readAll(dir / "b"), "B");
  EXPECT_TRUE(FileOps::moveFileUtf8((dir / "a").c_str(), (dir / "c").c_str(), nullptr));
  // Deleting a file that is not there counts as success.
  EXPECT_TRUE(FileOps::deleteOneFileUtf8((dir / "missing").c_str(), nullptr));
  EXPECT_TRUE(FileOps::deleteOneFileUtf8((dir / "c").c_str(), nullptr));
  EXPECT_FALSE(exists(dir / "c"));
  log.lines.clear();
  EXPECT_FALSE(FileOps::deleteOneFileUtf8(dir.path().c_str(), &log));
  EXPECT_TRUE(log.has("T failedToDeleteFilepath=" + dir.path()));
  EXPECT_TRUE(FileOps::createDirectory(path(from, dir / "d"), nullptr));
  log.lines.clear();
  // from still names d, which now exists. A second plain create fails, whereas ensureDirectory
  // reports success for an existing folder.
  EXPECT_FALSE(FileOps::createDirectory(from, &log));
  EXPECT_TRUE(log.hasPrefix("T errorMsg="));
  io_test::writeBytes(dir / "d/x", "x");
  // The file just written into d makes the folder non-empty, hence Windows error 145.
  EXPECT_FALSE(FileOps::removeDirectory(from, nullptr));
  EXPECT_EQ(LibraryGlobals::lastWindowsError(), 145u);
  // With false as the last argument an existing target is replaced: d/x changes from "x" to "B".
  EXPECT_TRUE(FileOps::copyFile(path(from, dir / "b"), path(to, dir / "d/x"), false));
  EXPECT_EQ(io_test::readAll(dir / "d/x"), "B");
}

TEST(FileOpsChanges, EnsureChainsAndParents) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  DriveC drive(dir.path());
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  PtrArray* record = PtrArray::create();
  ASSERT_NE(record, nullptr);
  // Only folders actually made are recorded, outermost first. a exists already, so the record
  // holds two entries, b and c, each a path with forward slashes and a trailing 'D'.
  EXPECT_TRUE(FileOps::ensureDirectoryChain("C:\\a\\b\\c", record, nullptr));
  ASSERT_EQ(record->getSize(), 2);
  EXPECT_STREQ(static_cast<TextBuffer*>(record->elementAt(0))->getString(), "C:/a/bD");
  EXPECT_STREQ(static_cast<TextBuffer*>(record->elementAt(1))->getString(), "C:/a/b/cD");
  // The array's elements are released before the array itself.
  record->deleteAll();
  delete record;
  EXPECT_TRUE(exists(dir / "a/b/c"));
  MultiFormText parent;
  EXPECT_TRUE(FileOps::createParentDirectories("C:\\x\\y\\file.txt", parent, nullptr));
  EXPECT_STREQ(parent.getUtf8(), "C:/x/y");
  EXPECT_TRUE(exists(dir / "x/y"));
  // A bare file name has no parent to make, so the call succeeds without creating the file.
  EXPECT_TRUE(FileOps::createParentDirectories("file.txt", parent, nullptr));
  EXPECT_FALSE(exists("file.txt"));
  // Starts as true, so the false checked below must have been written by the call.
  bool created = true;
  EXPECT_TRUE(FileOps::ensureDirectory(".", created, nullptr));
  EXPECT_FALSE(created);
  RecordingLog log;
  EXPECT_FALSE(FileOps::createParentDirectories(nullptr, parent, &log));
  EXPECT_FALSE(FileOps::createParentDirectoriesChecked("C:\\a<b\\f.txt", &log));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"E No filePath", "E Filename cannot contain a '<'"}));
  // An unmapped drive cannot be made.
  log.lines.clear();
  EXPECT_FALSE(FileOps::ensureDirectoryExists("Z:\\q\\r", &log));
  EXPECT_TRUE(log.has("E Cannot ensure directory existence"));
}

TEST(FileOpsChanges, DeletingNeverSkipsAnEntryOrFollowsALink) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir outside;
  ASSERT_TRUE(outside.ok());
  io_test::writeBytes(outside / "sentinel", "keep");
  const std::string t = dir / "tree";
  ASSERT_EQ(::mkdir(t.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/sub/deeper").c_str(), 0755), 0);
  // Names that sort before "." and "..": nothing may be taken for them.
  for (const char* name : {"!first", "+plus", ".hidden", "z", "sub/deeper/f"})
    io_test::writeBytes(t + "/" + name, "x");
  // One link leads to a folder and one to a file. Deleting has to remove the links themselves and
  // leave the sentinel behind them untouched.
  ASSERT_EQ(::symlink(outside.path().c_str(), (t + "/out-link").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "sentinel").c_str(), (t + "/file-link").c_str()), 0);
  RecordingLog log;
  // With true the matches are only logged. Links count as files here, while the folder sub is
  // passed over.
  FileOps::deleteFile((t + "/*.*").c_str(), true, log);
  EXPECT_TRUE(log.has("T deleteFile=" + t + "/!first"));
  EXPECT_TRUE(log.has("T deleteFile=" + t + "/file-link"));
  EXPECT_FALSE(log.has("T deleteFile=" + t + "/sub"));
  EXPECT_TRUE(exists(t + "/!first"));  // list only
  log.lines.clear();
  FileOps::deleteDirectoryContents((t + "/*").c_str(), &log);
  EXPECT_EQ(log.lines, std::vector<std::string>{"E Cannot use wildcards when deleting a directory tree."});
  FileOps::deleteDirectoryContents(t.c_str(), nullptr);
  EXPECT_TRUE(exists(t));
  // ls -A also lists dot names, so empty output proves that .hidden went too.
  EXPECT_EQ(io_test::shell("ls -A " + t), "");
  EXPECT_EQ(io_test::readAll(outside / "sentinel"), "keep");
  // The pattern form deletes every file, the first one found included.
  for (const char* name : {"!a", "b", ".c"}) io_test::writeBytes(t + "/" + name, "x");
  log.lines.clear();
  // The pattern *.* also matches names without a dot, such as "b", and a backslash works as the
  // separator.
  FileOps::deleteFile((t + "\\*.*").c_str(), false, log);
  EXPECT_EQ(io_test::shell("ls -A " + t), "");
  EXPECT_EQ(log.lines.size(), 3u);
}
