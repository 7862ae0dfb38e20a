/*
 * Checks how a file layer turns errno values, paths, modes and times into their Windows forms.
 * Expected results are either written out in tables or asked of shell tools such as stat and
 * readlink, so the layer is not compared with itself. Most tests build real entries in a
 * ScratchDir, call the layer and then read the last error. That error, the drive map, TMPDIR and
 * the planted faults outlive a single call, so tests reset or restore what the next check depends
 * on.
 */
#include "platform/native_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scratch_dir.h"

using namespace platform;

namespace {

// Returns what cmd prints on standard output, without its trailing line ends. The exit status is
// dropped, so a command that fails silently and a popen that fails both give "".
std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The stream is a temporary, so the file is written and closed by the time this returns. The
// default text makes a file of one byte, which the size check in the times test relies on.
void touch(const std::string& path, const char* text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

// A failed ASSERT leaves the test body at once; unmapping in a destructor still happens then, so
// no drive letter leaks into a later test.
class DriveMapGuard {
 public:
  ~DriveMapGuard() { unmapAllDrives(); }
};

}  // namespace

// One errno can give different codes depending on the use: EEXIST is 80 when creating a file but
// 183 for a folder or a move.
TEST(NativeFsErrors, ErrnoTable) {
  struct Case {
    int err;
    ErrnoUse use;
    std::uint32_t code;
  } cases[] = {
      {ENOTDIR, ErrnoUse::Other, 3},
      {EMFILE, ErrnoUse::Other, 4},
      {ENFILE, ErrnoUse::Other, 4},
      {EACCES, ErrnoUse::Other, 5},
      {EPERM, ErrnoUse::Other, 5},
      {EROFS, ErrnoUse::Other, 5},
      {EISDIR, ErrnoUse::CreateFile, 5},
      {ENOMEM, ErrnoUse::Other, 8},
      {EXDEV, ErrnoUse::Move, 17},
      {EWOULDBLOCK, ErrnoUse::Lock, 32},
      {EBUSY, ErrnoUse::Other, 32},
      {ETXTBSY, ErrnoUse::Other, 32},
      {EEXIST, ErrnoUse::CreateFile, 80},
      {EEXIST, ErrnoUse::Directory, 183},
      {EEXIST, ErrnoUse::Move, 183},
      {EINVAL, ErrnoUse::Other, 87},
      {ENOSPC, ErrnoUse::Other, 112},
      {EDQUOT, ErrnoUse::Other, 112},
      {ENOTEMPTY, ErrnoUse::Other, 145},
      {ENAMETOOLONG, ErrnoUse::Other, 206},
      {EIO, ErrnoUse::Other, 31},
      {ELOOP, ErrnoUse::Other, 1921},
      {0, ErrnoUse::Other, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsErrorFromErrno(c.err, c.use), c.code) << "errno " << c.err;
  // Every code the table produces has a text of its own.
  for (const auto& c : cases) EXPECT_NE(windowsErrorText(c.code), nullptr) << c.code;
  EXPECT_EQ(windowsErrorText(9999), nullptr);
}

// ENOENT alone does not say which part of the path is missing. With the path given, an existing
// parent yields 2 and a missing parent yields 3.
TEST(NativeFsErrors, MissingFileOrMissingFolderFromTheParent) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string inExisting = dir / "missing.txt";
  std::string inMissing = dir / "nodir/missing.txt";
  EXPECT_EQ(windowsErrorFromErrno(ENOENT, ErrnoUse::Other, &inExisting), 2u);
  EXPECT_EQ(windowsErrorFromErrno(ENOENT, ErrnoUse::Other, &inMissing), 3u);
  // The code is the thread's own.
  setLastErrorFromErrno(ENOENT, ErrnoUse::Other, inMissing);
  EXPECT_EQ(lastWindowsError(), 3u);
  // Starts at a value that is neither 0 nor 3, so reading 0 proves that the new thread ran and did
  // not see this thread's 3.
  std::uint32_t other = 99;
  std::thread([&] { other = lastWindowsError(); }).join();
  EXPECT_EQ(other, 0u);
}

TEST(NativeFsPaths, TranslationTable) {
  DriveMapGuard guard;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(mapDrive('c', dir.path()));
  ASSERT_TRUE(mapDrive('M', dir / "not-there"));
  // A letter with no mapping (D:) fails with 3, while a letter mapped to a folder that does not
  // exist (m:) fails with 21. "C:x" is taken from the mapped folder itself, and "." and ".." parts
  // pass through unresolved.
  struct Case {
    const char* in;
    std::string native;  // empty: fails with code
    std::uint32_t code;
  } cases[] = {
      {"a\\b/c.txt", "a/b/c.txt", 0},
      {"/abs\\x", "/abs/x", 0},
      {"C:\\data\\a.txt", dir.path() + "/data/a.txt", 0},
      {"c:/data/a.txt", dir.path() + "/data/a.txt", 0},
      {"C:x", dir.path() + "/x", 0},
      {"C:", dir.path() + "/", 0},
      {"\\\\?\\C:\\x", dir.path() + "/x", 0},
      {"\\\\?\\/tmp/y", "/tmp/y", 0},
      {"D:\\a.txt", "", 3},
      {"m:\\a.txt", "", 21},
      {"\\\\server\\share\\f", "", 53},
      {"//server/share/f", "", 53},
      {"\\\\?\\UNC\\server\\share\\f", "", 53},
      {"", "", 3},
      {"/a/./b/../c", "/a/./b/../c", 0},
  };
  for (const auto& c : cases) {
    std::string native;
    // Neither 1234 nor the cleared last error matches a failing row, so a failure must set both
    // the out parameter and the thread's error.
    std::uint32_t code = 1234;
    setLastWindowsError(0);
    bool ok = toNativePath(c.in, native, code);
    if (c.code == 0) {
      EXPECT_TRUE(ok) << c.in;
      EXPECT_EQ(native, c.native) << c.in;
      EXPECT_EQ(code, 0u) << c.in;
    } else {
      EXPECT_FALSE(ok) << c.in;
      EXPECT_EQ(code, c.code) << c.in;
      EXPECT_EQ(lastWindowsError(), c.code) << c.in;
    }
  }
  unmapDrive('C');
  std::string native;
  std::uint32_t code = 0;
  EXPECT_FALSE(toNativePath("C:\\x", native, code));
  EXPECT_EQ(code, 3u);
  EXPECT_FALSE(mapDrive('1', "/tmp"));
  EXPECT_FALSE(mapDrive('E', ""));
}

TEST(NativeFsPaths, StandardFolders) {
  EXPECT_EQ(currentDirectory(), shell("pwd -P"));
  std::string self = modulePath();
  EXPECT_FALSE(self.empty());
  EXPECT_EQ(self, shell("readlink /proc/" + std::to_string(::getpid()) + "/exe"));
  const char* old = std::getenv("TMPDIR");
  // Copied before the first setenv, which may invalidate the pointer getenv returned; afterwards
  // old only tells whether the variable was set at all.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(tempDirectory(), "/var/tmp/x/");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(tempDirectory(), std::string(P_tmpdir) + "/");
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(NativeFsAttributes, WordsOfEveryKindOfEntry) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  touch(dir / "plain.txt");
  touch(dir / ".dotfile");
  touch(dir / "readonly.txt");
  ::chmod((dir / "readonly.txt").c_str(), 0444);
  ::mkdir((dir / "sub").c_str(), 0755);
  ::mkdir((dir / ".hiddendir").c_str(), 0755);
  ::symlink("plain.txt", (dir / "link-file").c_str());
  ::symlink("sub", (dir / "link-dir").c_str());
  ::symlink("nowhere", (dir / "link-broken").c_str());
  ::mkfifo((dir / "fifo").c_str(), 0644);
  ::mkfifo((dir / ".fifo").c_str(), 0644);
  // The words add up: a leading dot adds 0x2, a missing write permission 0x1, and a link to a
  // folder has 0x400 + 0x10 = 0x410. 0x80 stands only when nothing else applies, so ".fifo" is 0x2
  // and not 0x82. A broken link still has a word, because the link itself is examined.
  struct Case {
    const char* name;
    std::uint32_t attributes;
  } cases[] = {
      {"plain.txt", 0x20},  {".dotfile", 0x22},  {"readonly.txt", 0x21}, {"sub", 0x10},  {".hiddendir", 0x12},
      {"link-file", 0x400}, {"link-dir", 0x410}, {"link-broken", 0x400}, {"fifo", 0x80}, {".fifo", 0x2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileAttributes(dir / c.name), c.attributes) << c.name;
    // The Windows separator reaches the same entry.
    std::string winPath = dir.path() + "\\" + c.name;
    EXPECT_EQ(fileAttributes(winPath), c.attributes) << c.name;
  }
  EXPECT_EQ(fileAttributes(dir / "missing"), winattr::kInvalid);
  EXPECT_EQ(lastWindowsError(), 2u);
  EXPECT_EQ(fileAttributes(dir / "nodir/missing"), winattr::kInvalid);
  EXPECT_EQ(lastWindowsError(), 3u);
  // "." and ".." are never hidden.
  EXPECT_EQ(attributesFromMode(S_IFDIR | 0755, ".", false), 0x10u);
  EXPECT_EQ(attributesFromMode(S_IFDIR | 0755, "..", false), 0x10u);
}

TEST(NativeFsAttributes, ReadOnlyBitIsTheOnlyOneSet) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string f = dir / "f.txt";
  touch(f);
  ::chmod(f.c_str(), 0666);
  ASSERT_TRUE(setFileAttributes(f, winattr::kReadOnly | winattr::kHidden | winattr::kSystem));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(fileAttributes(f), 0x21u);
  // Clearing read-only gives 0644, not the 0666 the file began with: the earlier write bits are
  // not remembered.
  ASSERT_TRUE(setFileAttributes(f, winattr::kNormal));
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(setFileAttributes(dir / "missing", 0));
  EXPECT_EQ(lastWindowsError(), 2u);
}

TEST(NativeFsTimes, MatchCoreutilsStat) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string f = dir / "t.txt";
  touch(f);
  // A fixed modification and access time (touch -d keeps nanoseconds).
  ASSERT_EQ(std::system(("touch -m -d '2021-03-04 05:06:07.123456789 UTC' " + f).c_str()), 0);
  ASSERT_EQ(std::system(("touch -a -d '2020-01-02 03:04:05.5 UTC' " + f).c_str()), 0);
  NativeFileInfo info;
  ASSERT_TRUE(fileInfo(f, info));
  EXPECT_EQ(std::to_string(info.lastWrite.seconds), shell("stat -c %Y " + f));
  EXPECT_EQ(info.lastWrite.nanoseconds, 123456789u);
  EXPECT_EQ(std::to_string(info.lastAccess.seconds), shell("stat -c %X " + f));
  std::string birth = shell("stat -c %W " + f);
  // stat prints 0 or "-" when the file system gives no birth time; the creation time then falls
  // back to the last write.
  if (birth != "0" && birth != "-") {
    EXPECT_EQ(std::to_string(info.creation.seconds), birth);
  } else {
    EXPECT_EQ(info.creation.seconds, info.lastWrite.seconds);
  }
  EXPECT_EQ(info.size, 1u);
  EXPECT_TRUE(info.isRegular);
  // FILETIME round trip.
  EXPECT_EQ(fileTimeValueOf(NativeTime{0, 0}), 116444736000000000ULL);
  // FILETIME counts steps of 100 ns, so 123456789 ns becomes 1234567 steps and comes back as
  // 123456700 ns.
  NativeTime back = nativeTimeOfFileTime(fileTimeValueOf(info.lastWrite));
  EXPECT_EQ(back.seconds, info.lastWrite.seconds);
  EXPECT_EQ(back.nanoseconds, 123456700u);
}

TEST(NativeFsHooks, FaultFiresOnceAfterSkips) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  touch(dir / "a");
  // One call is skipped and one fails: the first lookup succeeds, the second gets EACCES (code 5)
  // and the third succeeds again.
  fs_testing::failAt(FaultPoint::Stat, EACCES, 1, 1);
  EXPECT_NE(fileAttributes(dir / "a"), winattr::kInvalid);
  EXPECT_EQ(fileAttributes(dir / "a"), winattr::kInvalid);
  EXPECT_EQ(lastWindowsError(), 5u);
  EXPECT_NE(fileAttributes(dir / "a"), winattr::kInvalid);
  fs_testing::clearFaults();
}
