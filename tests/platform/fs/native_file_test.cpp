#include "platform/native_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scratch_dir.h"

using namespace platform;
using namespace platform::winfile;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  if (d) ::closedir(d);
  return names;
}

// Holds the open file locked as a writer at work holds its temporary: a
// record lock of the open file (here over all of it, which covers the
// byte a writer locks).
bool lockAsAWriterAtWork(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

WholeFileFiller fillWith(const std::string& text) {
  return [text](int fd) {
    std::size_t written = 0;
    return writeFile(fd, text.data(), text.size(), written);
  };
}

}  // namespace

TEST(NativeFileOpen, CreationDispositionsAndErrors) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "a.txt";
  // Opening a missing file: 2 in an existing folder, 3 in a missing one.
  EXPECT_EQ(openFile(f, kGenericRead, kShareRead, kOpenExisting, 0), -1);
  EXPECT_EQ(lastWindowsError(), 2u);
  EXPECT_EQ(openFile(dir / "no/a.txt", kGenericRead, kShareRead, kOpenExisting, 0), -1);
  EXPECT_EQ(lastWindowsError(), 3u);
  int fd = openFile(f, kGenericWrite, 0, kCreateNew, 0);
  ASSERT_GE(fd, 0);
  std::size_t n = 0;
  ASSERT_TRUE(writeFile(fd, "hello", 5, n));
  closeFile(fd);
  EXPECT_EQ(openFile(f, kGenericWrite, 0, kCreateNew, 0), -1);
  EXPECT_EQ(lastWindowsError(), 80u);
  fd = openFile(f, kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fileSizeOf(fd), 0);
  closeFile(fd);
  // A name past the system's limit: 206, no limit of our own before it.
  EXPECT_EQ(openFile(dir / std::string(300, 'n'), kGenericRead, kShareRead, kOpenExisting, 0), -1);
  EXPECT_EQ(lastWindowsError(), 206u);
  fd = openFile(dir / std::string(255, 'n'), kGenericWrite, 0, kCreateNew, 0);
  EXPECT_GE(fd, 0);
  closeFile(fd);
  // A directory opens only for its times.
  EXPECT_EQ(openFile(dir.path(), kGenericRead, kShareRead, kOpenExisting, 0), -1);
  EXPECT_EQ(lastWindowsError(), 5u);
  fd = openFile(dir.path(), kGenericRead | kGenericWrite, kShareRead, kOpenExisting, kFlagBackupSemantics);
  EXPECT_GE(fd, 0);
  closeFile(fd);
}

TEST(NativeFileOpen, ShareModesBecomeFlocks) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "shared.txt";
  writeText(f, "data");
  struct Case {
    std::uint32_t access, share;
    bool exclusive;
  } cases[] = {
      {kGenericRead, kShareRead | kShareWrite, false},
      {kGenericRead, kShareRead, false},
      {kGenericRead | kGenericWrite, kShareRead | kShareWrite, false},
      {kGenericWrite, kShareRead, true},
      {kGenericRead, 0, true},
      {kGenericRead | kGenericWrite, kShareRead | kShareDelete, true},
  };
  for (const auto& c : cases) {
    int fd = openFile(f, c.access, c.share, kOpenExisting, 0);
    ASSERT_GE(fd, 0);
    int probe = ::open(f.c_str(), O_RDONLY);
    EXPECT_EQ(::flock(probe, LOCK_SH | LOCK_NB) != 0, c.exclusive) << c.access << " " << c.share;
    ::close(probe);
    closeFile(fd);
  }
  // A lock held elsewhere refuses the open with 32.
  int holder = ::open(f.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(openFile(f, kGenericRead, kShareRead | kShareWrite, kOpenExisting, 0), -1);
  EXPECT_EQ(lastWindowsError(), 32u);
  // Create-always must not truncate a file it cannot lock.
  EXPECT_EQ(openFile(f, kGenericWrite, 0, kCreateAlways, 0), -1);
  EXPECT_EQ(readAll(f), "data");
  ::close(holder);
}

TEST(NativeFileMove, NeverReplaces) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  writeText(dir / "a", "A");
  writeText(dir / "b", "B");
  EXPECT_FALSE(moveFile(dir / "a", dir / "b"));
  EXPECT_EQ(lastWindowsError(), 183u);
  EXPECT_EQ(readAll(dir / "a"), "A");
  EXPECT_EQ(readAll(dir / "b"), "B");
  EXPECT_TRUE(moveFile(dir / "a", dir / "c"));
  EXPECT_EQ(readAll(dir / "c"), "A");
  EXPECT_FALSE(moveFile(dir / "missing", dir / "d"));
  EXPECT_EQ(lastWindowsError(), 2u);
  EXPECT_FALSE(moveFile(dir / "c", dir / "nodir/d"));
  EXPECT_EQ(lastWindowsError(), 3u);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  EXPECT_TRUE(moveFile(dir / "sub", dir / "sub2"));
}

TEST(NativeFileWhole, ReplacesAtomicallyAndKeepsLinksAndModes) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "target.txt";
  ASSERT_TRUE(replaceWholeFile(f, fillWith("first")));
  EXPECT_EQ(readAll(f), "first");
  // Read-only old file: replaced, the new one writable by its owner.
  ::chmod(f.c_str(), 0444);
  ASSERT_TRUE(replaceWholeFile(f, fillWith("second")));
  EXPECT_EQ(readAll(f), "second");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Through a link: the link stays, its target changes.
  ASSERT_EQ(::symlink("target.txt", (dir / "link").c_str()), 0);
  ASSERT_TRUE(replaceWholeFile(dir / "link", fillWith("third")));
  ::lstat((dir / "link").c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readAll(f), "third");
  // A hard link keeps the old content.
  ASSERT_EQ(::link(f.c_str(), (dir / "hard").c_str()), 0);
  ASSERT_TRUE(replaceWholeFile(f, fillWith("fourth")));
  EXPECT_EQ(readAll(dir / "hard"), "third");
  // noReplace refuses an existing target.
  WholeFileOptions once;
  once.noReplace = true;
  EXPECT_FALSE(replaceWholeFile(f, fillWith("x"), once));
  EXPECT_EQ(lastWindowsError(), 80u);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"hard", "link", "target.txt"}));
}

TEST(NativeFileWhole, EveryFailingStageLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "keep.txt";
  writeText(f, "old");
  struct Case {
    FaultPoint point;
    int err;
    WholeFileStage stage;
    std::uint32_t code;
  } cases[] = {
      {FaultPoint::CreateTemp, EACCES, WholeFileStage::CreateTemp, 5},
      {FaultPoint::Write, ENOSPC, WholeFileStage::Write, 112},
      {FaultPoint::Sync, EIO, WholeFileStage::Sync, 31},
      {FaultPoint::Rename, EACCES, WholeFileStage::Rename, 5},
  };
  for (const auto& c : cases) {
    fs_testing::failAt(c.point, c.err);
    WholeFileStage stage = WholeFileStage::None;
    EXPECT_FALSE(replaceWholeFile(f, fillWith("new content"), {}, &stage));
    fs_testing::clearFaults();
    EXPECT_EQ(stage, c.stage);
    EXPECT_EQ(lastWindowsError(), c.code);
    EXPECT_EQ(readAll(f), "old");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"keep.txt"});
  }
}

TEST(NativeFileWhole, AKilledWritersTemporaryGoesWithTheNextWriteALiveOnesStays) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "data.bin";
  writeText(f, "old");
  // A writer in another process stops in the middle of its write: it has
  // written part of the file and waits.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    replaceWholeFile(f, [&](int fd) {
      std::size_t written = 0;
      const std::string part(100000, 'p');
      writeFile(fd, part.data(), part.size(), written);
      (void)!::write(ready[1], "w", 1);
      for (;;) ::pause();
      return false;
    });
    ::_exit(0);
  }
  // Whatever happens below, the writer does not outlive the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  auto temporaries = [&] {
    std::set<std::string> out;
    for (const std::string& n : namesIn(dir.path()))
      if (n != "data.bin" && n != "data.bin.backup" && n != ".data.bin.swp") out.insert(n);
    return out;
  };
  const std::set<std::string> live = temporaries();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_TRUE(isWholeFileTemporary(*live.begin(), "data.bin")) << *live.begin();
  // Files a person made beside it are never the writer's.
  writeText(dir / "data.bin.backup", "mine");
  writeText(dir / ".data.bin.swp", "editor");

  // While that writer lives, another write leaves its temporary alone.
  ASSERT_TRUE(replaceWholeFile(f, fillWith("second")));
  EXPECT_EQ(temporaries(), live);
  // Killed, it never renames: the next write of the file removes what it
  // left, and only that.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  reaper.pid = 0;
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(temporaries(), live);
  ASSERT_TRUE(replaceWholeFile(f, fillWith("third")));
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{".data.bin.swp", "data.bin", "data.bin.backup"}));
  EXPECT_EQ(readAll(f), "third");
  EXPECT_EQ(readAll(dir / "data.bin.backup"), "mine");
}

TEST(NativeFileWhole, AReaderOpeningTheFileAsItIsRenamedIsNotRefused) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "shared.txt";
  writeText(f, "old");
  // A writer stops in the middle of its write; its temporary is what the
  // file will be from the rename on, while the writer still holds it.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  bool written = false;
  std::thread writer([&] {
    written = replaceWholeFile(f, [&](int fd) {
      std::size_t n = 0;
      const bool ok = writeFile(fd, "new", 3, n);
      (void)!::write(ready[1], "w", 1);
      char byte = 0;
      (void)!::read(go[0], &byte, 1);
      return ok;
    });
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::set<std::string> temporaries;
  for (const std::string& n : namesIn(dir.path()))
    if (isWholeFileTemporary(n, "shared.txt")) temporaries.insert(n);
  ASSERT_EQ(temporaries.size(), 1u);
  const std::string temp = dir / *temporaries.begin();
  // Opened for reading as any reader opens the file (sharing reads and
  // writes, and sharing reads only): the writer's lock does not refuse it.
  for (std::uint32_t share : {kShareRead | kShareWrite, kShareRead}) {
    const int fd = openFile(temp, kGenericRead, share, kOpenExisting, 0);
    EXPECT_GE(fd, 0) << "share " << share << ": error " << lastWindowsError();
    closeFile(fd);
  }
  // The writer still counts as at work: another write leaves its temporary.
  ASSERT_TRUE(replaceWholeFile(f, fillWith("second")));
  EXPECT_TRUE(namesIn(dir.path()).count(*temporaries.begin()));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(readAll(f), "new");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"shared.txt"});
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(NativeFileWhole, LeftTemporariesAreTheWritersOwnNamesWithSomethingWritten) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "report.txt";
  // Left by writers that were killed: the writer's own names, partly
  // written; and files of the same look that are not dead writers' parts.
  writeText(dir / ".report.txt.a1B2c3.tmp", "partial");
  writeText(dir / ".report.txt.Zz9Yy8.tmp", "partial");
  writeText(dir / ".report.txt.empty1.tmp", "");  // made a moment ago, nothing written yet
  writeText(dir / ".report.txt.held01.tmp", "being written");
  writeText(dir / ".other.txt.a1B2c3.tmp", "another file's");
  writeText(dir / "report.txt.a1B2c3", "mine");
  writeText(dir / "report.txt.backup", "mine");
  writeText(dir / ".report.txt.a1B2c3.tmp.keep", "mine");
  ASSERT_EQ(::mkdir((dir / ".report.txt.folder.tmp").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("report.txt.backup", (dir / ".report.txt.linked.tmp").c_str()), 0);
  const int held = ::open((dir / ".report.txt.held01.tmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(lockAsAWriterAtWork(held));  // a writer of this process at work

  ASSERT_TRUE(replaceWholeFile(f, fillWith("new")));
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{".other.txt.a1B2c3.tmp", ".report.txt.a1B2c3.tmp.keep", ".report.txt.empty1.tmp",
                                   ".report.txt.folder.tmp", ".report.txt.held01.tmp", ".report.txt.linked.tmp",
                                   "report.txt", "report.txt.a1B2c3", "report.txt.backup"}));
  ::close(held);
  // An empty one is taken as left once it is old enough that no writer can
  // still be about to lock it.
  struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / ".report.txt.empty1.tmp").c_str(), old, 0), 0);
  ASSERT_TRUE(replaceWholeFile(f, fillWith("newer")));
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{".other.txt.a1B2c3.tmp", ".report.txt.a1B2c3.tmp.keep", ".report.txt.folder.tmp",
                                   ".report.txt.linked.tmp", "report.txt", "report.txt.a1B2c3", "report.txt.backup"}));
  EXPECT_EQ(readAll(dir / "report.txt.backup"), "mine");
}

TEST(NativeFileWhole, ALinkLoopIsRefusedAndStaysALink) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
  ASSERT_EQ(::symlink("self", (dir / "self").c_str()), 0);
  for (const char* name : {"a", "b", "self"}) {
    WholeFileStage stage = WholeFileStage::None;
    EXPECT_FALSE(replaceWholeFile(dir / name, fillWith("x"), {}, &stage)) << name;
    EXPECT_EQ(lastWindowsError(), 1921u) << name;  // the name cannot be resolved
    EXPECT_EQ(stage, WholeFileStage::CreateTemp) << name;
  }
  // Each is still a link, and no file was made.
  struct stat st {};
  for (const char* name : {"a", "b", "self"}) {
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  char target[16] = {};
  ASSERT_EQ(::readlink((dir / "a").c_str(), target, sizeof target - 1), 1);
  EXPECT_STREQ(target, "b");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a", "b", "self"}));
  // The opener says the same of a loop.
  EXPECT_EQ(openFile(dir / "a", kGenericWrite, 0, kCreateAlways, 0), -1);
  EXPECT_EQ(lastWindowsError(), 1921u);
}

TEST(NativeFileWhole, FifoIsWrittenInPlace) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(replaceWholeFile(fifo, fillWith("through")));
  char buf[16] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "through");
  ::close(reader);
  struct stat st {};
  ::lstat(fifo.c_str(), &st);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(NativeFileCopy, CopiesModeAndTimeAndHonoursFailIfExists) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  writeText(dir / "src", "payload");
  ::chmod((dir / "src").c_str(), 0640);
  ASSERT_EQ(std::system(("touch -m -d '2019-05-06 07:08:09 UTC' " + (dir / "src")).c_str()), 0);
  ASSERT_TRUE(copyFile(dir / "src", dir / "dst", true));
  struct stat a {
  }, b{};
  ::stat((dir / "src").c_str(), &a);
  ::stat((dir / "dst").c_str(), &b);
  EXPECT_EQ(readAll(dir / "dst"), "payload");
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
  writeText(dir / "src", "changed");
  EXPECT_FALSE(copyFile(dir / "src", dir / "dst", true));
  EXPECT_EQ(lastWindowsError(), 80u);
  EXPECT_EQ(readAll(dir / "dst"), "payload");
  EXPECT_TRUE(copyFile(dir / "src", dir / "dst", false));
  EXPECT_EQ(readAll(dir / "dst"), "changed");
}

TEST(NativeFileLarge, PositionsPast4GiBThroughDescriptorAndStream) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "big";
  const std::int64_t size = 5LL * 1024 * 1024 * 1024 + 3;
  {
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  const std::int64_t at = 4LL * 1024 * 1024 * 1024 + 512 * 1024 * 1024;
  int fd = openFile(f, kGenericRead | kGenericWrite, kShareRead, kOpenExisting, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fileSizeOf(fd), size);
  std::int64_t pos = 0;
  ASSERT_TRUE(seekFile(fd, at, 0, &pos));
  EXPECT_EQ(pos, at);
  std::size_t n = 0;
  ASSERT_TRUE(writeFile(fd, "wxyz", 4, n));
  ASSERT_TRUE(seekFile(fd, 0, 1, &pos));
  EXPECT_EQ(pos, at + 4);
  ASSERT_TRUE(seekFile(fd, -4, 1, &pos));
  char buf[4] = {};
  ASSERT_TRUE(readFile(fd, buf, 4, n));
  EXPECT_EQ(std::string(buf, 4), "wxyz");
  closeFile(fd);
  std::FILE* s = openStream(f, "r+b");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(streamSize(s), size);
  ASSERT_TRUE(streamSeek(s, at + 2, 0));
  EXPECT_EQ(std::fgetc(s), 'y');
  // The position counts what stdio has buffered.
  EXPECT_EQ(streamPosition(s), at + 3);
  ASSERT_TRUE(streamSeek(s, 0, 2));
  std::fputs("AB", s);
  EXPECT_EQ(streamSize(s), size + 2);
  std::fclose(s);
}
