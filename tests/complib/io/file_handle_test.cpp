/*
 * Exercises the file handle over both of its backings, a descriptor from the opener and an
 * attached stdio stream, with reads, writes, seeks, sizes, times and closing. Handles from the
 * opener are owned by the test and deleted, which must happen before the file is inspected from
 * outside where timing matters. The sharing tests use a real lock held by a second descriptor, and
 * swap in a test clock to see the waits without sleeping. Expected log lines are compared
 * literally, so a changed message needs a change here.
 */
#include "complib/io/file_handle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/testing/clock_testing.h"
#include "complib/markup/calendar_time.h"
#include "io_test_support.h"
#include "platform/native_file.h"

using namespace complib;
using io_test::RecordingLog;
namespace wf = platform::winfile;

namespace {

// Drops the error code, so it suits tests that need just the handle. The result is null on failure
// and otherwise the caller's to delete.
FileHandle* openPath(const std::string& path, std::uint32_t access, std::uint32_t share,
                     std::uint32_t creation, RecordingLog* log = nullptr) {
  MultiFormText p;
  p.setUtf8(path.c_str());
  std::uint32_t code = 0;
  return FileOpener::createFileWide(p, access, share, nullptr, creation, 0, nullptr, code, log);
}

}  // namespace

TEST(FileHandle, ReadsInPiecesAndReportsTheEnd) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "data.bin";
  std::string content(200000, '\0');
  // Stepping by 7 runs through all 256 byte values before repeating, so lost or shifted pieces
  // change the content unless the shift is a multiple of 256.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  io_test::writeBytes(f, content);
  FileHandle* h = openPath(f, wf::kGenericRead, wf::kShareRead, wf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  std::string buf(300000, 'x');
  // Both start with values the zero-byte read must overwrite: got becomes 0 and eof false.
  std::uint32_t got = 1;
  bool eof = true;
  RecordingLog log;
  // A count of 0 succeeds at once; a null buffer fails.
  EXPECT_TRUE(h->readBytes(buf.data(), 0, got, eof, &log));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(eof);
  EXPECT_FALSE(h->readBytes(nullptr, 10, got, eof, &log));
  EXPECT_EQ(log.lines, std::vector<std::string>{"E NULL buf pointer."});
  // Asks for 100000 bytes more than the file has. A short read is still a success; got and eof
  // tell the caller where the data stopped.
  EXPECT_TRUE(h->readBytes(buf.data(), 300000, got, eof, &log));
  EXPECT_EQ(got, 200000u);
  EXPECT_TRUE(eof);
  EXPECT_EQ(buf.substr(0, 200000), content);
  EXPECT_EQ(h->getPosition(&log), 200000);
  delete h;
}

TEST(FileHandle, EmptyAndClosedObjects) {
  FileHandle h;
  RecordingLog log;
  // A handle that was never opened answers position and seek with failure but logs nothing,
  // whereas a write logs an error.
  EXPECT_EQ(h.getPosition(&log), -1);
  EXPECT_FALSE(h.seekTo(5, &log));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(h.writeBytes("a", 1, nullptr, &log));
  EXPECT_EQ(log.lines, std::vector<std::string>{"E Failed to write because file is not open."});
  log.lines.clear();
  h.closeHandle(&log);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"C closeHandle", "I windowsHandle: INVALID_HANDLE_VALUE", "L"}));
  UnixTime64 t;
  EXPECT_FALSE(h.getModificationTime(t, &log));
  // openStream with an empty mode or path: null, nothing logged.
  log.lines.clear();
  EXPECT_EQ(FileOpener::openStream("/tmp/x", "", &log), nullptr);
  EXPECT_EQ(FileOpener::openStream("", "r", &log), nullptr);
  EXPECT_TRUE(log.lines.empty());
}

TEST(FileHandle, CloseHandleLogsTheDescriptorOnlyForDescriptors) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "c.txt";
  io_test::writeBytes(f, "abc");
  FileHandle* h = openPath(f, wf::kGenericRead, wf::kShareRead, wf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  // Taken before closing, since the expected log line needs the number.
  const int fd = h->descriptor();
  RecordingLog log;
  // A zero-byte write on an open file succeeds and writes nothing.
  EXPECT_TRUE(h->writeBytes("x", 0, nullptr, &log));
  h->closeHandle(&log);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"C closeHandle", "T windowsHandle=" + std::to_string(fd), "L"}));
  EXPECT_FALSE(h->isOpen());
  delete h;
  log.lines.clear();
  FileHandle s;
  s.attachStream(FileOpener::openStream(f.c_str(), "rb", &log));
  ASSERT_TRUE(s.isOpen());
  s.closeHandle(&log);
  // A stream-backed handle logs just the context, without a windowsHandle line.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"C closeHandle", "L"}));
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(io_test::readAll(f), "abc");
}

TEST(FileOpener, SharingViolationIsRetriedFourTimes) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "held.txt";
  io_test::writeBytes(f, "held");
  int holder = ::open(f.c_str(), O_RDONLY);
  // flock locks belong to the open file description, so this one conflicts with the opener's own
  // descriptor even within one process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  RecordingLog log;
  MultiFormText p;
  p.setUtf8(f.c_str());
  std::uint32_t code = 0;
  {
    // On the test clock the waits are recorded instead of slept.
    clock_testing::ScopedTestClock clock;
    EXPECT_EQ(FileOpener::createFileWide(p, wf::kGenericRead, wf::kShareRead, nullptr, wf::kOpenExisting, 0,
                                         nullptr, code, &log),
              nullptr);
    // Four tries have three gaps between them, and no wait follows the last failure.
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{50, 50, 50}));
  }
  EXPECT_EQ(code, 32u);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], "E Failed to open file (3)");
  EXPECT_TRUE(log.has("T utf8Filename=" + f));
  EXPECT_TRUE(log.hasPrefix("T osErrorInfo="));
  // The real clock: three waits of 50 ms at least.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FileOpener::createFileWide(p, wf::kGenericRead, wf::kShareRead, nullptr, wf::kOpenExisting, 0,
                                       nullptr, code, nullptr),
            nullptr);
  // Three waits of 50 ms give the lower bound of 150; no upper bound is set, since a busy machine
  // may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // Another error stops at once; the narrow form logs "(2)".
  log.lines.clear();
  {
    clock_testing::ScopedTestClock clock;
    EXPECT_EQ(FileOpener::createFileAnsi((dir / "missing").c_str(), wf::kGenericRead, wf::kShareRead, nullptr,
                                         wf::kOpenExisting, 0, nullptr, code, &log),
              nullptr);
    EXPECT_TRUE(clock.sleeps().empty());
  }
  // Code 2, file not found, is no sharing conflict, so no retry and no wait takes place.
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(log.lines[0], "E Failed to open file (2)");
  EXPECT_TRUE(log.hasPrefix("T currentWorkingDirectory="));
  ::close(holder);
}

TEST(FileHandle, LargeFileThroughDescriptorAndStream) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "big";
  const std::int64_t size = 5LL * 1024 * 1024 * 1024 + 3;
  {
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  // 4.5 GiB, past what 32 bits can express; a cut offset would land at 512 MiB, and the position
  // check would show it.
  const std::int64_t at = 4LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024;
  FileHandle* h = openPath(f, wf::kGenericRead | wf::kGenericWrite, wf::kShareRead, wf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size64(nullptr), size);
  EXPECT_EQ(h->size32(nullptr), static_cast<std::uint32_t>(size & 0xFFFFFFFF));
  ASSERT_TRUE(h->seekTo(at, nullptr));
  std::uint64_t written = 0;
  ASSERT_TRUE(h->writeBytes("DESC", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(h->getPosition(nullptr), at + 4);
  // Steps back over the four bytes just written, so the read must return them.
  ASSERT_TRUE(h->seekRelative(-4, nullptr));
  char buf[4];
  std::uint32_t got = 0;
  bool eof = false;
  ASSERT_TRUE(h->readBytes(buf, 4, got, eof, nullptr));
  EXPECT_EQ(std::string(buf, 4), "DESC");
  delete h;
  // Through a stream: positions are 64-bit and count what stdio buffers.
  FileHandle s;
  s.attachStream(FileOpener::openStream(f.c_str(), "r+b", nullptr));
  ASSERT_TRUE(s.isOpen());
  EXPECT_EQ(s.size64(nullptr), size);
  ASSERT_TRUE(s.seekTo(at + 100, nullptr));
  ASSERT_TRUE(s.writeBytes("STRM", 4, nullptr, nullptr));
  // at + 100 + 4, although the four bytes may still sit in the stdio buffer.
  EXPECT_EQ(s.getPosition(nullptr), at + 104);
  // Sizing flushes first.
  ASSERT_TRUE(s.seekToEnd(nullptr));
  ASSERT_TRUE(s.writeBytes("++", 2, nullptr, nullptr));
  EXPECT_EQ(s.size64(nullptr), size + 2);
  // Besides choosing the place, the seek is what stdio requires between writing and reading on one
  // update stream.
  ASSERT_TRUE(s.seekTo(at, nullptr));
  ASSERT_TRUE(s.readBytes(buf, 4, got, eof, nullptr));
  EXPECT_EQ(std::string(buf, 4), "DESC");
  // The read left the position at at + 4, and 96 more reaches at + 100, where "STRM" was written.
  ASSERT_TRUE(s.seekRelative(96, nullptr));
  ASSERT_TRUE(s.readBytes(buf, 4, got, eof, nullptr));
  EXPECT_EQ(std::string(buf, 4), "STRM");
  s.close();
}

TEST(FileHandle, TimesAreSetExactlyAsGiven) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "t.txt";
  io_test::writeBytes(f, "t");
  // A zone with daylight saving, and a date in the period the present is
  // not in: a shift to local time would move the value by an hour or more.
  const char* oldTz = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string savedTz = oldTz ? oldTz : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Picks the opposite season: a summer run uses the January value, a winter run the July one.
  const std::int64_t when = local.tm_isdst > 0 ? 1705320000 /* 2024-01-15 12:00 UTC */
                                               : 1720958400 /* 2024-07-14 12:00 UTC */;
  FileHandle* h = openPath(f, wf::kGenericRead | wf::kGenericWrite, wf::kShareRead, wf::kOpenExisting);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->setTime(UnixTime64(when), nullptr));
  UnixTime64 back;
  ASSERT_TRUE(h->getModificationTime(back, nullptr));
  EXPECT_EQ(back.seconds, when);
  UnixTime64 c, a, w;
  ASSERT_TRUE(h->setTimes(UnixTime64(1), UnixTime64(when - 10), UnixTime64(when + 10), nullptr));
  ASSERT_TRUE(h->getTimes(c, a, w));
  // Access and write times differ by 20 seconds, so swapping them would be noticed. The creation
  // time is not compared, as Linux has no call to set it.
  EXPECT_EQ(a.seconds, when - 10);
  EXPECT_EQ(w.seconds, when + 10);
  delete h;
  // Asks the system's own tool, so an error made alike in setting and reading cannot hide.
  EXPECT_EQ(io_test::shell("stat -c %Y " + f), std::to_string(when + 10) + "\n");
  // Restores the zone for later tests, keeping a variable that was unset apart from one that was
  // empty.
  if (oldTz)
    ::setenv("TZ", savedTz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
