/*
 * Runs the library's file writing, range copying and temporary naming against real scratch
 * folders, then compares file contents, directory names and log lines with exact expectations. The
 * rule tested most is that a whole-file write ends with either the old content or the new,
 * complete, under the target name. Failures are produced by injected faults, a full disk, a link
 * loop, closed handles and child processes that are killed. The fault points, the clock and the
 * repeating suffixes are switches outside the test bodies, so the parent process turns each back
 * after use; left on, they would reach later writes.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/progress.h"
#include "complib/core/testing/clock_testing.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_ops.h"
#include "complib/io/testing/file_testing.h"
#include "full_disk.h"
#include "io_test_support.h"
#include "platform/native_file.h"
#include "platform/native_fs.h"

using namespace complib;
using io_test::exists;
using io_test::path;
using io_test::RecordingLog;

namespace {

// The -A option includes dot files, so a leftover temporary would show. Output is one name per
// line with a final newline, so "keep.txt\n" means exactly one entry.
std::string listing(const std::string& dir) {
  return io_test::shell("ls -A " + dir);
}

// A set makes the comparison independent of directory order, which the iterator does not define.
// Dot files are included.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) out.insert(entry.path().filename().string());
  return out;
}

}  // namespace

TEST(WholeFile, WritesCreateTruncateAndAppend) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "w.txt";
  MultiFormText p;
  EXPECT_TRUE(FileOps::writeWholeFileUtf8(f.c_str(), "hello", 5, nullptr));
  EXPECT_EQ(io_test::readAll(f), "hello");
  // Null data with a length of 10 counts as no data: the call succeeds and the existing "hello" is
  // cut to an empty file.
  EXPECT_TRUE(FileOps::writeWholeFile(path(p, f), nullptr, 10, nullptr));
  EXPECT_TRUE(exists(f));
  EXPECT_EQ(io_test::readAll(f), "");
  EXPECT_FALSE(FileOps::writeWholeFile(path(p, ""), "x", 1, nullptr));
  // Append of nothing does not create; otherwise it appends.
  EXPECT_TRUE(FileOps::appendToFile(path(p, dir / "new.txt"), "x", 0, nullptr));
  // Appending zero bytes reports success yet must not touch the disk, unlike the null write above,
  // which does leave an empty file.
  EXPECT_FALSE(exists(dir / "new.txt"));
  EXPECT_TRUE(FileOps::appendToFile(path(p, f), "ab", 2, nullptr));
  EXPECT_TRUE(FileOps::appendToFile(path(p, f), "cd", 2, nullptr));
  EXPECT_EQ(io_test::readAll(f), "abcd");
  ByteBuffer bytes;
  bytes.append("xyz", 3);
  EXPECT_TRUE(FileOps::writeByteBufferToFile(f.c_str(), bytes, nullptr));
  EXPECT_EQ(io_test::readAll(f), "xyz");
  // No parent folder is made.
  RecordingLog log;
  EXPECT_FALSE(FileOps::writeWholeFileUtf8((dir / "no/f.txt").c_str(), "x", 1, &log));
  EXPECT_TRUE(log.has("E Failed to write complete file (7)"));
  EXPECT_FALSE(exists(dir / "no"));
}

TEST(WholeFile, FailuresLeaveTheOldFileAndNoTemporary) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "keep.txt";
  io_test::writeBytes(f, "old content");
  // Pairs the step that is made to fail with its log line. Failing to create the temporary gives
  // code 7, while a failed write, sync or rename, all after it exists, gives code 1.
  struct Case {
    platform::FaultPoint point;
    int err;
    const char* message;
  } cases[] = {
      {platform::FaultPoint::CreateTemp, EACCES, "E Failed to write complete file (7)"},
      {platform::FaultPoint::Write, ENOSPC, "E Failed to write complete file (1)"},
      {platform::FaultPoint::Sync, EIO, "E Failed to write complete file (1)"},
      {platform::FaultPoint::Rename, EACCES, "E Failed to write complete file (1)"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    platform::fs_testing::failAt(c.point, c.err);
    EXPECT_FALSE(FileOps::writeWholeFileUtf8(f.c_str(), "new", 3, &log));
    // Disarmed before the checks, so that the fault cannot reach the next round.
    platform::fs_testing::clearFaults();
    EXPECT_EQ(log.lines.at(0), "T filename=" + f);
    EXPECT_EQ(log.lines.at(1), c.message);
    EXPECT_EQ(io_test::readAll(f), "old content");
    // The exact listing proves two things at once: the old name is still there and no temporary
    // lies beside it.
    EXPECT_EQ(listing(dir.path()), "keep.txt\n");
  }
  // The header form names the piece that failed.
  MultiFormText p;
  // The skip value is the number of writes let through before the fault. With 0 the header write
  // fails; with 1 the header goes out and the body write fails, which selects the second message.
  struct HeaderCase {
    int skip;
    const char* message;
  } headerCases[] = {{0, "E Failed to write header"}, {1, "E Failed to write file data after header."}};
  for (const auto& c : headerCases) {
    RecordingLog log;
    platform::fs_testing::failAt(platform::FaultPoint::Write, ENOSPC, 1, c.skip);
    EXPECT_FALSE(FileOps::writeWholeFileWithHeader(path(p, f), "HDR", 3, "BODY", 4, &log));
    platform::fs_testing::clearFaults();
    // The header form logs its error as the first line, whereas the plain form above puts a
    // filename line before it.
    EXPECT_EQ(log.lines.at(0), c.message);
    EXPECT_EQ(io_test::readAll(f), "old content");
    EXPECT_EQ(listing(dir.path()), "keep.txt\n");
  }
}

TEST(WholeFile, LinksReadOnlyFilesAndHeaderFilesReadByPython) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "target";
  io_test::writeBytes(f, "one");
  // The link text is relative, so it resolves within the scratch folder.
  ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
  EXPECT_TRUE(FileOps::writeWholeFileUtf8((dir / "link").c_str(), "two", 3, nullptr));
  struct stat st {};
  // lstat describes the link itself; stat would follow it and could not tell whether the write had
  // replaced the link with a regular file.
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(io_test::readAll(f), "two");
  ::chmod(f.c_str(), 0444);
  // Mode 0444 does not stop the write, since renaming over a file needs write permission on its
  // folder, not on the file.
  EXPECT_TRUE(FileOps::writeWholeFileUtf8(f.c_str(), "three", 5, nullptr));
  EXPECT_EQ(io_test::readAll(f), "three");
  // A header file: 4-byte little-endian length counting itself, header, body.
  const std::string header("\x0b\x00\x00\x00hdr-abc", 11);
  MultiFormText p;
  ASSERT_TRUE(FileOps::writeWholeFileWithHeader(path(p, dir / "h.bin"), header.data(),
                                                static_cast<std::uint32_t>(header.size()), "the body", 8,
                                                nullptr));
  // Python reads the layout independently of the library. The first four bytes give h = 11, which
  // is 4 length bytes plus the 7 of "hdr-abc", so d[4:11] is the header and d[11:] is the body.
  EXPECT_EQ(io_test::python("import struct,sys\n"
                            "d=open(sys.argv[1],\"rb\").read()\n"
                            "(h,)=struct.unpack(\"<I\",d[:4])\n"
                            "print(h, d[4:h].decode(), d[h:].decode())",
                            {dir / "h.bin"}),
            "11 hdr-abc the body\n");
}

// Forks a child that rewrites one file over and over, kills it at a varying moment and checks what
// the file holds. Every version has the same size and repeats a single letter, so a torn or mixed
// file is easy to detect.
TEST(WholeFile, KilledWriterLeavesOneCompleteVersion) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "big.bin";
  // Ten megabytes make each write long enough for a kill to have a fair chance of landing inside
  // one.
  const std::size_t size = 10 * 1024 * 1024;
  // A complete version must exist before the first fork, because a child may be killed before it
  // finishes any write of its own.
  ASSERT_TRUE(FileOps::writeWholeFileUtf8(f.c_str(), std::string(size, 'A').data(), size, nullptr));
  // The fixed seed repeats the same delays on each run, between 20,000 and 169,999 microseconds.
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string data(size, 'A');
      for (int i = 0; i < 200; ++i) {
        data.assign(size, static_cast<char>('A' + (i % 26)));
        data[0] = static_cast<char>('A' + (i % 26));
        FileOps::writeWholeFileUtf8(f.c_str(), data.data(), size, nullptr);
      }
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(20000 + rng() % 150000));
    ::kill(child, SIGKILL);
    // The status is collected but not judged, as the child may have been killed or may have
    // finished its 200 writes first. Waiting also ensures it is gone before the file is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = io_test::readAll(f);
    ASSERT_EQ(now.size(), size) << "round " << round;
    // Looks for any byte that differs from the first. Finding none means the content came from one
    // version only.
    EXPECT_EQ(now.find_first_not_of(now[0]), std::string::npos) << "round " << round;
  }
  // The next write of the file takes away what the killed writers left:
  // nothing of their parts stays in the folder. (A writer killed in the
  // instant after it made its temporary, before it locked it, leaves an
  // empty one, which goes once it is a minute old.)
  ASSERT_TRUE(FileOps::writeWholeFileUtf8(f.c_str(), "last", 4, nullptr));
  EXPECT_EQ(io_test::readAll(f), "last");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "big.bin") continue;
    // Whatever else remains must have the name form of a temporary for big.bin, and the next check
    // requires it to be empty.
    EXPECT_TRUE(platform::isWholeFileTemporary(name, "big.bin")) << name;
    EXPECT_EQ(entry.file_size(), 0u) << name << " left with the dead writer's bytes";
  }
}

TEST(WholeFile, ADeadWritersTemporaryGoesWithTheNextWriteOfItsFileOnly) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Parts left by killed writers of two files (the writers' own names),
  // and what a person keeps beside the files.
  const std::vector<std::string> left = {".report.txt.Q1w2E3.tmp", ".report.txt.zz00ZZ.tmp", ".h.bin.Ab12Cd.tmp"};
  // Near misses that cleanup must leave alone: some lack the leading dot or the .tmp ending, and
  // the last differs from a real leftover only by its trailing tilde.
  const std::vector<std::string> mine = {"report.txt.backup", "report.txt.241214", "report.txt.Q1w2E3",
                                         "report_Q7ZK.txt", "h.bin.old", ".report.txt.Q1w2E3.tmp~"};
  for (const auto& n : left) io_test::writeBytes(dir / n, std::string(4096, 'p'));
  for (const auto& n : mine) io_test::writeBytes(dir / n, "mine: " + n);
  io_test::writeBytes(dir / "report.txt", "old");
  io_test::writeBytes(dir / "h.bin", "old");

  ASSERT_TRUE(FileOps::writeWholeFileUtf8((dir / "report.txt").c_str(), "new", 3, nullptr));
  // Both leftovers of report.txt are gone, but the one for h.bin stays, because a write clears
  // only the temporaries of its own target.
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{".h.bin.Ab12Cd.tmp", ".report.txt.Q1w2E3.tmp~", "h.bin", "h.bin.old", "report.txt",
                                   "report.txt.241214", "report.txt.Q1w2E3", "report.txt.backup", "report_Q7ZK.txt"}));
  MultiFormText p;
  // The header form must clean up too. Its length field is 7: four bytes for itself and three for
  // "hdr".
  ASSERT_TRUE(FileOps::writeWholeFileWithHeader(path(p, dir / "h.bin"), "\x07\0\0\0hdr", 7, "body", 4, nullptr));
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{".report.txt.Q1w2E3.tmp~", "h.bin", "h.bin.old", "report.txt", "report.txt.241214",
                                   "report.txt.Q1w2E3", "report.txt.backup", "report_Q7ZK.txt"}));
  for (const auto& n : mine) EXPECT_EQ(io_test::readAll(dir / n), "mine: " + n) << n;
  EXPECT_EQ(io_test::readAll(dir / "report.txt"), "new");
}

TEST(WholeFile, ALinkLoopIsRefusedWithTheSystemsReason) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // With a pointing to b and b pointing to a, following either name never reaches a file.
  ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
  RecordingLog log;
  EXPECT_FALSE(FileOps::writeWholeFileUtf8((dir / "a").c_str(), "data", 4, &log));
  EXPECT_EQ(LibraryGlobals::lastWindowsError(), 1921u) << log.all();  // the name cannot be resolved
  EXPECT_TRUE(log.has("E Failed to write complete file (7)")) << log.all();
  MultiFormText p;
  // The header form has to refuse the loop as well, entered here from the other link.
  EXPECT_FALSE(FileOps::writeWholeFileWithHeader(path(p, dir / "b"), "\x05\0\0\0h", 5, "x", 1, nullptr));
  // Both are still the links they were, and nothing else was made.
  for (const char* name : {"a", "b"}) {
    struct stat st {};
    // stat would fail on the loop, so only lstat can confirm that the links survived.
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a", "b"}));
}

namespace {

// Records how far the destination has grown at every abort check; asks to
// abort at the check given.
class CopyWatcher : public ProgressEvents {
 public:
  // Checks are counted from 1, so an abortAt of 0 never asks for an abort.
  explicit CopyWatcher(const std::string& file, int abortAt) : file_(file), abortAt_(abortAt) {}
  // Reads the file by its path, so it measures what has reached the file and not what the copier
  // claims. The size is stored before the comparison, which makes the current check part of the
  // count.
  void pollAbort(bool& abort) override {
    sizes.push_back(io_test::readAll(file_).size());
    abort = static_cast<int>(sizes.size()) == abortAt_;
  }
  std::vector<std::size_t> sizes;

 private:
  std::string file_;
  int abortAt_;
};

// Each reading is 100 later than the last, so time moves on between calls without sleeping. The
// counter is static and carries on from one case to the next.
std::uint32_t steppingTicks() {
  static std::uint32_t now = 0;
  return now += 100;
}

}  // namespace

TEST(WholeFileCopy, ChunksAbortAndShortSources) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string src(150000, '\0');
  // A period of 251 does not divide the 60,000-byte chunks: the second chunk begins with value 11,
  // not 0. A chunk repeated or written in the wrong place therefore changes the content.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>(i % 251);
  io_test::writeBytes(dir / "src", src);
  clock_testing::setClock(&steppingTicks, nullptr);
  // The sizes show the chunking: 150,000 bytes arrive as 60,000, 60,000 and 30,000, with a check
  // after each. An abort at the first check keeps 60,000. In the third case offset 100,000 plus
  // 60,000 passes the end of the source, and the copy fails before any check.
  struct Case {
    std::int64_t offset, count;
    int abortAt;
    bool ok;
    std::vector<std::size_t> sizes;
    const char* message;
  } cases[] = {
      {0, 150000, 0, true, {60000, 120000, 150000}, nullptr},
      {0, 150000, 1, false, {60000}, "E Copy file data aborted by application."},
      {100000, 60000, 0, false, {}, "E Source ended before the requested count was copied."},
      {10, 50, 0, true, {50}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string dst = dir / "dst";
    ::unlink(dst.c_str());
    CopyWatcher watcher(dst, c.abortAt);
    ProgressTracker tracker(&watcher, 1, 100);
    FileHandle out;
    MultiFormText p, s;
    std::int32_t kind = 0;
    ASSERT_TRUE(FileOps::openHandleForWrite(out, path(p, dst), kind, nullptr));
    RecordingLog log;
    EXPECT_EQ(FileOps::copyFileRange(path(s, dir / "src"), c.offset, c.count, out, true, &tracker, &log),
              c.ok);
    out.close();
    EXPECT_EQ(watcher.sizes, c.sizes);
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.all();
    }
    if (c.ok) {
      // For offset 10 and count 50 the destination must equal source bytes 10 to 59.
      EXPECT_EQ(io_test::readAll(dst), src.substr(c.offset, c.count));
    }
  }
  // Passing nulls removes the stepping clock, which would otherwise stay in place for later tests.
  clock_testing::setClock(nullptr, nullptr);
  // Closed handles: false without a message.
  FileHandle a, b;
  RecordingLog log;
  EXPECT_FALSE(FileOps::copyBetweenHandles(a, b, 10, false, nullptr, &log));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(FileOps::writeToOpenFile(a, "x", 1, &log));
  EXPECT_EQ(log.lines, std::vector<std::string>{"E File not open"});
  // Nothing to write is a success even with a null pointer and a closed handle; a length of 1 on
  // the same handle fails.
  EXPECT_TRUE(FileOps::writeBytesIfAny(a, nullptr, 0, &log));
  EXPECT_FALSE(FileOps::writeBytesIfAny(a, nullptr, 1, &log));
}

TEST(TempNames, FormsOfTheName) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // An extension in the base name is kept, a missing one becomes .tmp, and an empty base name uses
  // x as its stem.
  struct Case {
    const char* base;
    const char* prefix;
    const char* ext;
  } cases[] = {{"report.txt", "report_", ".txt"}, {"", "x_", ".tmp"}, {"noext", "noext_", ".tmp"}};
  for (const auto& c : cases) {
    TextBuffer out;
    ASSERT_TRUE(FileOps::makeTempFileNameUtf8(c.base, dir.path().c_str(), out, nullptr));
    const std::string name = out.getString();
    const std::string expectedStart = dir.path() + "/" + c.prefix;
    ASSERT_EQ(name.compare(0, expectedStart.size(), expectedStart), 0) << name;
    // The four characters after the underscore are the drawn part, limited to capitals and digits.
    const std::string suffix = name.substr(expectedStart.size(), 4);
    EXPECT_EQ(suffix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << name;
    // Taking the rest of the string also proves that nothing follows the extension.
    EXPECT_EQ(name.substr(expectedStart.size() + 4), c.ext);
  }
  // A taken name is passed over: the second draw repeats the first.
  file_testing::forceRepeatingSuffixes(true);
  MultiFormText base, d, first, second;
  ASSERT_TRUE(FileOps::writeTempFile(path(d, dir.path()), path(base, "r.txt"), "1", 1, first, nullptr));
  // Uses d and base as the call above filled them. With the suffix draw repeating, the first
  // candidate is already taken, so this call must move on to another name and leave the first
  // file's "1" intact.
  ASSERT_TRUE(FileOps::writeTempFile(d, base, "2", 1, second, nullptr));
  file_testing::forceRepeatingSuffixes(false);
  EXPECT_NE(std::string(first.getUtf8()), std::string(second.getUtf8()));
  EXPECT_EQ(io_test::readAll(first.getUtf8()), "1");
  EXPECT_EQ(io_test::readAll(second.getUtf8()), "2");
}

TEST(TempNames, AWriteThatFailsLeavesNoFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  FullDisk disk(dir / "full");
  ASSERT_TRUE(disk.ok()) << disk.error();
  MultiFormText d, base, out;
  path(d, disk.path());
  path(base, "upload.dat");
  const std::string data(20000, 'd');
  // Every retry on the full disk fails, and none leaves its file.
  for (int attempt = 0; attempt < 4; ++attempt) {
    RecordingLog log;
    EXPECT_FALSE(FileOps::writeTempFile(d, base, data.data(), data.size(), out, &log)) << attempt;
    EXPECT_TRUE(log.has("E Failed to write complete file (1)")) << log.all();
    EXPECT_NE(log.all().find("There is no room left on the disk."), std::string::npos) << log.all();
    // Checked after each attempt, so a partial file is caught in the round that left it.
    EXPECT_EQ(disk.names(), std::vector<std::string>{}) << attempt;
  }
  // With room, the same call writes the whole file.
  disk.makeRoom();
  ASSERT_TRUE(FileOps::writeTempFile(d, base, data.data(), data.size(), out, nullptr));
  // On success the out parameter holds the path of the new file, which is what lets the test read
  // it back.
  EXPECT_EQ(io_test::readAll(out.getUtf8()), data);
  EXPECT_EQ(disk.names().size(), 1u);
}

// Two children write 1,000 temporary files each into one folder with the same base name, and the
// parent then counts files and distinct contents.
TEST(TempNames, TwoProcessesNeverShareOrOverwrite) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set after the fork, so it affects only this child. Repeated draws make name clashes
      // frequent instead of rare.
      file_testing::forceRepeatingSuffixes(true);
      MultiFormText d, base, out;
      d.setUtf8(dir.path().c_str());
      base.setUtf8("t.dat");
      int failures = 0;
      for (int i = 0; i < 1000; ++i) {
        // Process id and counter make each content unique, for example "4711:0" and "4711:1". The
        // two ids differ because neither child is waited for until both have started.
        const std::string content = std::to_string(::getpid()) + ":" + std::to_string(i);
        // Failures are counted and passed on through the exit status, since a test assertion
        // failing in a child would not be recorded in the parent.
        if (!FileOps::writeTempFile(d, base, content.data(), content.size(), out, nullptr)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  std::set<std::string> writers;
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    writers.insert(std::to_string(child));
  }
  // 2,000 files, each holding what one writer wrote once.
  std::set<std::string> seen;
  std::size_t lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string line = io_test::readAll(entry.path().string());
    ++lines;
    seen.insert(line);
    // The text before the colon must be the id of one of the two children, so an empty or damaged
    // file fails here.
    EXPECT_EQ(writers.count(line.substr(0, line.find(':'))), 1u) << line;
  }
  // An overwritten file would leave fewer than 2 × 1,000 entries.
  EXPECT_EQ(lines, 2000u);
  // Two files with equal content would make this count smaller than the number of files.
  EXPECT_EQ(seen.size(), 2000u);
}
