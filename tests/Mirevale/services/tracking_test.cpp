/*
 * Checks the tracking file from the text of one line up to a disk that fills in mid-line. A
 * TrackingFile refers to the caller's record value: openClose(false) opens the file if that value
 * is non-zero, and openClose(true) closes it. Lines from log() are queued and written by a writer
 * thread, so a test closes or destroys the object before it reads the file, or waits for the file
 * to grow. Each successful opening writes a "running" line first, which the line counts below
 * include. Diagnostic lines go to stderr, which the tests capture.
 */
#include "services/tracking.h"

#include <gtest/gtest.h>

#include "full_disk.h"
#include "wait_for.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace mirevale;

namespace {

// Lines come back without their newline, and a last line that lacks one is returned like the
// others. Tests that care about the final newline use readAll.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(f, line)) lines.push_back(line);
  return lines;
}

// A file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Month and hour have no leading zero, the day has two digits: "1/02/2026 0:00:00 x" matches,
// "01/02/2026 00:00:00 x" does not. Used with regex_match, it also refuses a line with anything
// before its stamp.
const std::regex kStamp(R"(^([1-9]|1[0-2])/[0-3]\d/\d{4} ([0-9]|1\d|2[0-3]):[0-5]\d:[0-5]\d .*)");

class Tracking : public ::testing::Test {
protected:
  void SetUp() override {
    // The developers' diagnostic lines are part of what these tests check.
    setenv(kDebugOutputVariable, "1", 1);
    // mkdtemp writes the folder's name into this array, so it has to be writable and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/tracktest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/MirevaleTracking.txt";
  }
  void TearDown() override {
    unsetenv(kDebugOutputVariable);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_, path_;
};

}  // namespace

TEST(TrackingLine, DateTimeFormAndLengthLimit) {
  // std::tm counts years from 1900 and months from 0; the helper takes them as they are read on a
  // calendar.
  auto tm = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
  };
  EXPECT_EQ(formatTrackingLine(tm(2026, 1, 2, 0, 0, 0), "x"), "1/02/2026 0:00:00 x\n");
  EXPECT_EQ(formatTrackingLine(tm(1999, 12, 31, 23, 59, 59), "end"), "12/31/1999 23:59:59 end\n");
  // An empty text still leaves the space after the time.
  EXPECT_EQ(formatTrackingLine(tm(2026, 7, 4, 9, 5, 7), ""), "7/04/2026 9:05:07 \n");
  std::string longText(300, 'a');
  std::string line = formatTrackingLine(tm(2026, 7, 4, 9, 5, 7), longText);
  // Of 300 letters 203 are kept. With the 18 characters of the stamp and the newline the line has
  // 222, and the newline survives the cut.
  EXPECT_EQ(line, "7/04/2026 9:05:07 " + std::string(203, 'a') + "\n");
}

TEST_F(Tracking, FourThreadsThenCloseWriteEveryLineInOrder) {
  int record = -1;
  {
    TrackingFile tf(record, "1.2.3.4");
    tf.setPath(path_);
    ASSERT_TRUE(tf.openClose(false));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&tf, t] {
        for (int i = 0; i < 1000; ++i) tf.log("thread %d line %d", t, i);
      });
    // The threads hold a reference to tf, so they must end before the block destroys it.
    for (auto& th : threads) th.join();
    // Destruction closes the file; nothing queued may be lost.
  }
  auto lines = readLines(path_);
  ASSERT_EQ(lines.size(), 4001u);  // the "running" line and 4,000 others
  EXPECT_NE(lines[0].find("Mirevale Application Version 1.2.3.4 running"), std::string::npos);
  // A thread not seen yet starts at 0, the value a new map entry gets.
  std::map<int, int> next;
  std::regex body(R"(.* thread (\d) line (\d+)$)");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Two lines run together by competing threads would fail here or at the body match.
    ASSERT_TRUE(std::regex_match(lines[i], kStamp)) << lines[i];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, body)) << lines[i];
    int t = std::stoi(m[1]), n = std::stoi(m[2]);
    // Threads may mix freely in the file, but the lines of one thread must keep their own order.
    EXPECT_EQ(n, next[t]) << "thread " << t << " out of order";
    next[t] = n + 1;
  }
  for (int t = 0; t < 4; ++t) EXPECT_EQ(next[t], 1000);
}

TEST_F(Tracking, ToggleSwitchesBetweenZeroAndMinusOne) {
  int record = 1;  // any non-zero value means on
  // The file was not opened yet, so the first toggle just sets record to 0; the second sets -1 and
  // opens it.
  TrackingFile tf(record, "v");
  tf.setPath(path_);
  EXPECT_EQ(tf.toggle(), 0);
  EXPECT_EQ(record, 0);
  EXPECT_FALSE(tf.isOpen());
  EXPECT_EQ(tf.toggle(), -1);
  EXPECT_TRUE(tf.isOpen());
  EXPECT_TRUE(tf.writerRunning());
  EXPECT_EQ(tf.toggle(), 0);
  EXPECT_FALSE(tf.isOpen());
  EXPECT_FALSE(tf.writerRunning());
}

TEST_F(Tracking, ReopeningRunsOneWriterAndAppends) {
  int record = -1;
  TrackingFile tf(record, "v9");
  tf.setPath(path_);
  ASSERT_TRUE(tf.openClose(false));
  tf.log("first");
  ASSERT_TRUE(tf.openClose(false));  // on again: close, then open once more
  tf.log("second");
  // Two writers were started over time, one for each opening; the first ended when the file was
  // closed for reopening.
  EXPECT_EQ(tf.writersStarted(), 2);
  EXPECT_TRUE(tf.writerRunning());
  tf.close();
  auto lines = readLines(path_);
  // The order is running, first, running, second: the second opening appends and does not
  // truncate.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(" first"), std::string::npos);
  EXPECT_NE(lines[2].find("running"), std::string::npos);
  EXPECT_NE(lines[3].find(" second"), std::string::npos);
}

TEST_F(Tracking, ConditionalLinesNeedRecordingAndAnOpenFile) {
  int record = 0;
  TrackingFile tf(record, "v");
  tf.setPath(path_);
  EXPECT_TRUE(tf.openClose(false));  // recording off: stays closed
  EXPECT_FALSE(tf.isOpen());
  tf.log("dropped while off");
  testing::internal::CaptureStderr();
  tf.logAlways("always %d", 7);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\d+:\d\d:\d\d always 7\n)"))) << err;
  // Setting the caller's variable is enough, since the object reads it when openClose is called.
  record = -1;
  ASSERT_TRUE(tf.openClose(false));
  tf.log("kept");
  tf.openClose(true);
  tf.log("dropped after close");
  std::string text = readAll(path_);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  // The file was closed when logAlways ran, so its line went to stderr alone.
  EXPECT_EQ(text.find("always"), std::string::npos);
  EXPECT_NE(text.find(" kept\n"), std::string::npos);
}

TEST_F(Tracking, HexDumpRowsArePaddedToSixteenBytes) {
  int record = -1;
  {
    TrackingFile tf(record, "v");
    tf.setPath(path_);
    ASSERT_TRUE(tf.openClose(false));
    // Bytes 0 to 15 end at '7' and fill one row; '8', '9', 'a' and 'b' make the second. The string
    // is longer than the 20 bytes passed, and the rest must not appear.
    std::string data = "AB\x01z9 \xff-0123456789abcdefgh";
    tf.hexDump(data.data(), 20);
  }
  auto lines = readLines(path_);
  ASSERT_EQ(lines.size(), 3u);
  // Cuts the date and the time off, up to and including the second space.
  auto body = [](const std::string& l) { return l.substr(l.find(' ', l.find(' ') + 1) + 1); };
  EXPECT_EQ(body(lines[1]),
            "0x000 41 42 01 7a 39 20 ff 2d 30 31 32 33 34 35 36 37 AB*z9***01234567");
  // Twelve bytes are missing: three spaces for each in the hex part, one for each in the text
  // part. In the row above, the bytes 01, space, ff and '-' appear as '*'.
  EXPECT_EQ(body(lines[2]), "0x010 38 39 61 62 " + std::string(12 * 3, ' ') + "89ab" +
                                std::string(12, ' '));
}

// The diagnostic lines are for developers who ask for them; a user's run
// prints nothing.
TEST(DebugOutput, OnlyWhenTheVariableIsSet) {
  // Null and "" are separate cases: unset and set to nothing both print nothing, as does "0".
  struct Case {
    const char* value;  // null: unset
    bool printed;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const Case& c : cases) {
    if (c.value)
      setenv(kDebugOutputVariable, c.value, 1);
    else
      unsetenv(kDebugOutputVariable);
    testing::internal::CaptureStderr();
    debugOut("a diagnostic line");
    int record = 0;
    TrackingFile tf(record, "v");
    tf.logAlways("an always line");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("a diagnostic line\n") != std::string::npos, c.printed) << (c.value ? c.value : "unset");
    EXPECT_EQ(err.find(" an always line\n") != std::string::npos, c.printed) << (c.value ? c.value : "unset");
    // Nothing at all may reach stderr, which is stricter than the two searches above.
    if (!c.printed) { EXPECT_EQ(err, ""); }
  }
  unsetenv(kDebugOutputVariable);
}

TEST_F(Tracking, OpenFailureKeepsRecordingOnAndDropsLines) {
  int record = -1;
  TrackingFile tf(record, "v");
  tf.setPath(dir_ + "/missing/folder/MirevaleTracking.txt");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(tf.openClose(false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("OpenCloseDebugFile: Failed to open file '" + tf.path() + "' as debug file"),
            std::string::npos);
  // A failed opening leaves the user's choice alone, so a later openClose(false) tries again
  // without another toggle.
  EXPECT_EQ(record, -1);
  EXPECT_FALSE(tf.isOpen());
  EXPECT_EQ(tf.openError(), "No such file or directory");
  tf.log("nowhere to go");
  tf.setPath(path_);
  ASSERT_TRUE(tf.openClose(false));
  // A successful opening clears the error of the one before.
  EXPECT_EQ(tf.openError(), "");
}

TEST_F(Tracking, WriteFailureEndsTheWriterAndCloseStillReturns) {
  int record = -1;
  TrackingFile tf(record, "v");
  tf.setPath("/dev/full");  // every write fails with "no space left"
  // Atomic because the writer thread calls the handler while the test thread reads the count.
  std::atomic<int> told{0};
  tf.setWriteFailureHandler([&] { ++told; });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(tf.openClose(false));
  EXPECT_FALSE(tf.writeFailed());
  std::string big(200, 'x');
  // Keeps giving the writer something to write until a write fails. The pauses let it run between
  // lines.
  for (int i = 0; i < 200 && tf.writerRunning(); ++i) {
    tf.log("%s", big.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 6000 && tf.writerRunning(); ++i)  // a minute at most
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(tf.writerRunning());
  // The writer told, once, with the system's reason.
  EXPECT_EQ(told.load(), 1);
  EXPECT_TRUE(tf.writeFailed());
  EXPECT_EQ(tf.writeError(), "No space left on device");
  // The failed file counts as closed: later lines are not kept in memory.
  EXPECT_FALSE(tf.isOpen());
  for (int i = 0; i < 1000; ++i) tf.log("queued after the failure %d", i);
  tf.logAlways("always after the failure");
  // Without this rule the queue would grow for as long as the program runs, as no writer is left
  // to empty it.
  EXPECT_EQ(tf.queuedLines(), 0u);
  tf.close();
  std::string err = testing::internal::GetCapturedStderr();
  const std::string failure = "debugThread: Write to debug tracking file failed - exitting thread";
  const auto first = err.find(failure);
  EXPECT_NE(first, std::string::npos) << err;
  // The search starts one character past the first hit, so it finds a second report if there is
  // one.
  EXPECT_EQ(err.find(failure, first + 1), std::string::npos) << "reported more than once";
  EXPECT_NE(err.find("Ending debugThread"), std::string::npos);
  EXPECT_NE(err.find("always after the failure"), std::string::npos);

  // Opening again starts afresh.
  tf.setPath(path_);
  ASSERT_TRUE(tf.openClose(false));
  EXPECT_TRUE(tf.isOpen());
  EXPECT_FALSE(tf.writeFailed());
  EXPECT_EQ(tf.writeError(), "");
  tf.log("after reopening");
  tf.close();
  EXPECT_NE(readAll(path_).find("after reopening"), std::string::npos);
  EXPECT_EQ(told.load(), 1);
}

TEST_F(Tracking, RecordingAgainAfterAFullDiskStartsOnALineOfItsOwn) {
  // The file fills its disk in the middle of a line; room is made and
  // recording switched on again: the new lines are whole lines, never the
  // end of the cut one.
  const std::string old(4000, 'o');
  FullDisk disk(dir_ + "/full", 64 * 1024, {{"MirevaleTracking.txt", old + "\n"}});
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string file = disk.path() + "/MirevaleTracking.txt";
  int record = -1;
  TrackingFile tf(record, "v");
  tf.setPath(file);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(tf.openClose(false));
  // The first line fits the room left in the file's last page; the next
  // one is cut.
  // Each line is written (the file grows) or the write fails before the
  // next one is queued.
  const std::string big(200, 'x');
  for (int i = 0; i < 6000 && !tf.writeFailed(); ++i) {
    // Taken before the line is queued, so any growth seen afterwards comes from this line.
    const std::size_t before = readAll(file).size();
    tf.log("%s", big.c_str());
    ASSERT_TRUE(simutil::waitFor([&] { return tf.writeFailed() || readAll(file).size() > before; }, 30000))
        << "line " << i << " was neither written nor failed";
  }
  ASSERT_TRUE(tf.writeFailed());
  tf.close();
  const std::string cut = readAll(file);
  ASSERT_NE(cut.back(), '\n') << "the write was not cut in a line";
  disk.makeRoom();
  ASSERT_TRUE(tf.openClose(false));
  tf.log("after room");
  tf.close();
  testing::internal::GetCapturedStderr();
  const std::string now = readAll(file);
  // What was in the file before reopening must be unchanged; the new text is added behind it.
  ASSERT_EQ(now.substr(0, cut.size()), cut);
  EXPECT_EQ(now.back(), '\n');
  // The cut line stays as it was, on a line of its own; every line after
  // it is whole and stamped.
  const std::vector<std::string> lines = readLines(file);
  std::size_t cutLine = 0;
  // A whole line has the stamp and 200 letters, so one with x's but under 200 characters is the
  // cut one.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("xxxxx") != std::string::npos && lines[i].size() < 200) cutLine = i;
  // Index 0 is the old line, so 0 here means that no cut line was found.
  ASSERT_GT(cutLine, 0u);
  EXPECT_EQ(lines[0], old);
  // The cut line at cutLine is followed by two more, the new "running" line and "after room".
  ASSERT_EQ(lines.size(), cutLine + 3) << now.substr(cut.size() - 80);
  EXPECT_TRUE(std::regex_match(lines[cutLine + 1], kStamp)) << lines[cutLine + 1];
  EXPECT_NE(lines[cutLine + 1].find(" Mirevale Application Version v running"), std::string::npos) << lines[cutLine + 1];
  EXPECT_TRUE(std::regex_match(lines[cutLine + 2], kStamp)) << lines[cutLine + 2];
  EXPECT_NE(lines[cutLine + 2].find(" after room"), std::string::npos) << lines[cutLine + 2];
}
