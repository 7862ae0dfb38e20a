// The directory walk against the system's view of the same trees (Python's
// os.walk and coreutils find), its filters, stop checks, result cursor and
// listings.
#include "complib/io/dir_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../platform/fs/scratch_dir.h"
#include "../../core/bytes/recording_log.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/core/ptr_array.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/testing/clock_testing.h"
#include "complib/io/file_ops.h"
#include "platform/native_dir.h"
#include "platform/native_fs.h"

namespace complib {
namespace {

using test::RecordingLog;
using Entry = std::pair<std::string, bool>;  // relative path, is a directory

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Pairs of NUL-terminated fields: a path, then a type letter.
std::vector<Entry> parsePairs(const std::string& text, char dirLetter) {
  std::vector<Entry> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t a = text.find('\0', i);
    std::size_t b = text.find('\0', a + 1);
    if (a == std::string::npos || b == std::string::npos) break;
    out.emplace_back(text.substr(i, a - i), text[a + 1] == dirLetter);
    i = b + 1;
  }
  return out;
}

std::vector<Entry> pythonView(const char* mode, const std::string& root) {
  return parsePairs(shell(std::string(PYTHON3) + " " + WALK_ORACLE + " " + mode + " '" + root + "'"), 'd');
}

// find's view, less the paths no library path can name.
std::vector<Entry> findView(const std::string& root) {
  std::vector<Entry> all =
      parsePairs(shell("cd '" + root + "' && find -P . -mindepth 1 -printf '%P\\0%Y\\0'"), 'd');
  std::vector<Entry> out;
  for (Entry& e : all)
    if (e.first.find('\\') == std::string::npos && platform::isValidUtf8(e.first))
      out.push_back(std::move(e));
  return out;
}

std::vector<Entry> results(FileSetBuilder& b) {
  std::vector<Entry> out;
  MultiFormText rel;
  for (b.rewind(); b.hasCurrent(); b.moveNext()) {
    b.currentRelativePath(rel);
    out.emplace_back(rel.getUtf8(), b.currentIsDirectory());
  }
  return out;
}

std::set<Entry> asSet(const std::vector<Entry>& v) {
  return {v.begin(), v.end()};
}

void touch(const std::string& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

void mkdirs(const std::string& path) {
  ::mkdir(path.c_str(), 0755);
}

class CwdGuard {
 public:
  CwdGuard() : old_(platform::currentDirectory()) {}
  ~CwdGuard() { platform::setCurrentDirectory(old_); }

 private:
  std::string old_;
};

class DriveGuard {
 public:
  ~DriveGuard() { platform::unmapAllDrives(); }
};

// A tree with every awkward thing a walk meets on Linux, beside a folder
// that must never be entered.
void makeAwkwardTree(const std::string& top) {
  const std::string root = top + "/root";
  mkdirs(root);
  mkdirs(top + "/outside");
  touch(top + "/outside/sentinel");
  for (const char* n :
       {" lead", "trail ", " both ", "\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x98\x80.txt", ".dotfile", "star*",
        "q?", "co:lon", "c:olon", "pi|pe", "<lt>", "new\nline", "back\\slash", "bad\xFF"})
    touch(root + "/" + n);
  touch(root + "/" + std::string(251, 'n') + ".txt");  // 255 bytes
  std::string wide;
  for (int i = 0; i < 63; ++i) wide += "\xF0\x9F\x98\x80";
  touch(root + "/" + wide + "abc");  // 255 bytes of 4-byte characters
  mkdirs(root + "/.dotdir");
  touch(root + "/.dotdir/inner");
  mkdirs(root + "/x:dir");
  touch(root + "/x:dir/in");
  mkdirs(root + "/ sp dir ");
  touch(root + "/ sp dir /f");
  mkdirs(root +
         "/bad\xFE"
         "dir");
  touch(root +
        "/bad\xFE"
        "dir/hidden-below");
  mkdirs(root + "/empty");
  mkdirs(root + "/empty2");
  mkdirs(root + "/empty2/sub");
  std::string deep = root + "/deep";
  mkdirs(deep);
  for (int i = 1; i <= 40; ++i) {
    char level[8];
    std::snprintf(level, sizeof level, "l%02d", i);
    deep += "/";
    deep += level;
    mkdirs(deep);
  }
  touch(deep + "/leaf");
  ::symlink(".", (root + "/loop").c_str());
  ::symlink("l2", (root + "/l1").c_str());
  ::symlink("l1", (root + "/l2").c_str());
  ::symlink("../outside", (root + "/out").c_str());
  ::symlink("nowhere", (root + "/broken").c_str());
  ::symlink("deep", (root + "/dirlink").c_str());
  ::symlink("co:lon", (root + "/filelink").c_str());
  ::mkfifo((root + "/fifo").c_str(), 0644);
}

TEST(FileSetBuilderWalk, RecursiveWalkAgreesWithOsWalkAndFindAndStaysInItsTree) {
  ScratchDir top("walk");
  ASSERT_TRUE(top.ok());
  makeAwkwardTree(top.path());
  const std::string root = top / "root";

  FileSetBuilder b;
  b.setBaseDirectory(root.c_str());
  b.setPattern("*.*");
  b.setRecurse(true);
  b.setIncludeHidden(true);
  RecordingLog log;
  ASSERT_TRUE(b.buildAll(nullptr, false, log));
  std::vector<Entry> walked = results(b);

  std::vector<Entry> byOsWalk = pythonView("oswalk", root);
  std::vector<Entry> byFind = findView(root);
  ASSERT_GT(byOsWalk.size(), 60u);
  EXPECT_EQ(asSet(walked), asSet(byOsWalk));
  EXPECT_EQ(asSet(walked), asSet(byFind));
  EXPECT_EQ(walked.size(), asSet(walked).size()) << "an entry came twice";
  // Breadth-first, the files of a folder before its folders, byte order
  // within each.
  EXPECT_EQ(walked, pythonView("bfs", root));

  // Nothing outside was entered, and the links were listed but not walked.
  for (const Entry& e : walked) {
    EXPECT_EQ(e.first.find("sentinel"), std::string::npos) << e.first;
    EXPECT_NE(e.first.rfind("loop/", 0), 0u) << e.first;
    EXPECT_NE(e.first.rfind("dirlink/", 0), 0u) << e.first;
  }
  EXPECT_TRUE(asSet(walked).count({"out", true}));
  EXPECT_TRUE(asSet(walked).count({"x:dir/in", false}));
  EXPECT_TRUE(asSet(walked).count({" sp dir /f", false}));
  EXPECT_TRUE(
      asSet(walked).count({"deep/l01/l02/l03/l04/l05/l06/l07/l08/l09/l10/l11/l12/l13/l14/"
                           "l15/l16/l17/l18/l19/l20/l21/l22/l23/l24/l25/l26/l27/l28/l29/"
                           "l30/l31/l32/l33/l34/l35/l36/l37/l38/l39/l40/leaf",
                           false}));
  // Full paths are the base and the relative path.
  MultiFormText full, rel;
  for (b.rewind(); b.hasCurrent(); b.moveNext()) {
    b.currentFullPath(full);
    b.currentRelativePath(rel);
    EXPECT_EQ(std::string(full.getUtf8()), root + "/" + rel.getUtf8());
  }

  // Deleting the tree's contents unlinks the links and leaves what they
  // point to; only the names no path can reach stay behind.
  FileOps::deleteDirectoryContents(root.c_str(), &log);
  EXPECT_EQ(::access((top / "outside/sentinel").c_str(), F_OK), 0);
  EXPECT_EQ(asSet(findView(root)), std::set<Entry>{});
  std::vector<Entry> left =
      parsePairs(shell("cd '" + root + "' && find -P . -mindepth 1 -maxdepth 1 -printf '%P\\0%Y\\0'"), 'd');
  EXPECT_EQ(asSet(left), (std::set<Entry>{{"back\\slash", false},
                                          {"bad\xFF", false},
                                          {"bad\xFE"
                                           "dir",
                                           true}}));
}

TEST(FileSetBuilderWalk, UnaddressableNamesAreSaidInAVerboseLog) {
  ScratchDir top("walk");
  ASSERT_TRUE(top.ok());
  touch(top / "ok");
  touch(top / "back\\slash");
  FileSetBuilder b;
  b.setBaseDirectory(top.path().c_str());
  RecordingLog log;
  ASSERT_TRUE(b.buildAll(nullptr, true, log));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"ok", false}}));
  int said = 0;
  for (const auto& e : log.entries)
    if (e.kind == "info" && e.value == "Skipping a name that no path can name.") ++said;
  EXPECT_EQ(said, 1);
  RecordingLog quiet;
  b.clearResults();
  ASSERT_TRUE(b.buildAll(nullptr, false, quiet));
  EXPECT_TRUE(quiet.entries.empty());
}

// The tree of the documented examples, on a drive letter mapped to a
// scratch folder.
class WalkOnDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(top_.ok());
    data_ = top_ / "data";
    mkdirs(data_);
    touch(data_ + "/a.txt", "aaa");
    mkdirs(data_ + "/sub");
    touch(data_ + "/sub/b.txt", "bb");
    ASSERT_TRUE(platform::mapDrive('C', top_.path()));
  }
  ScratchDir top_{"walkdrive"};
  DriveGuard drives_;
  std::string data_;
  RecordingLog log_;
};

TEST_F(WalkOnDrive, RecursiveWalkGivesFilesThenFolderThenItsFiles) {
  FileSetBuilder b;
  b.setBaseDirectory("C:\\data");
  b.setPattern("*.*");
  b.setRecurse(true);
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"a.txt", false}, {"sub", true}, {"sub/b.txt", false}}));
  EXPECT_EQ(b.count(), 3u);
  b.rewind();
  MultiFormText t;
  b.currentFullPath(t);
  EXPECT_STREQ(t.getUtf8(), "C:/data/a.txt");
  b.currentName(t);
  EXPECT_STREQ(t.getUtf8(), "a.txt");
  EXPECT_EQ(b.currentSize(), 3);
  TextBuffer ansi;
  b.currentFullPath(ansi);
  EXPECT_STREQ(ansi.getString(), "C:/data/a.txt");
  ASSERT_TRUE(b.moveNext());
  EXPECT_TRUE(b.currentIsDirectory());
  EXPECT_EQ(b.currentSize(), 0);
  ASSERT_TRUE(b.moveNext());
  EXPECT_FALSE(b.moveNext());
  // No current entry: empty answers.
  b.currentFullPath(t);
  EXPECT_STREQ(t.getUtf8(), "");
  EXPECT_FALSE(b.currentIsDirectory());
  EXPECT_EQ(b.currentSize(), 0);
  // Building again appends.
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  EXPECT_EQ(b.count(), 6u);
  b.clearResults();
  EXPECT_EQ(b.count(), 0u);
  EXPECT_FALSE(b.hasCurrent());
}

TEST_F(WalkOnDrive, ExtensionFilterIsExactAndOnlyForPlainExtensions) {
  touch(data_ + "/page.htm");
  touch(data_ + "/page.html");
  touch(data_ + "/PAGE2.HTM");
  touch(data_ + "/noext");
  struct Case {
    const char* pattern;
    const char* filter;
    std::vector<Entry> found;
  } cases[] = {
      {"*.htm", ".htm", {{"PAGE2.HTM", false}, {"page.htm", false}}},
      {"*.h*", "", {{"PAGE2.HTM", false}, {"page.htm", false}, {"page.html", false}}},
      {"",
       "",
       {{"PAGE2.HTM", false}, {"a.txt", false}, {"noext", false}, {"page.htm", false}, {"page.html", false}}},
  };
  for (const Case& c : cases) {
    FileSetBuilder b;
    b.setBaseDirectory("C:/data");
    b.setPattern(c.pattern);
    ASSERT_TRUE(b.buildAll(nullptr, false, log_));
    EXPECT_STREQ(b.extensionFilterUtf8(), c.filter) << c.pattern;
    EXPECT_EQ(results(b), c.found) << c.pattern;
  }
  // Recursing with an extension filter searches the folders without
  // listing them.
  FileSetBuilder b;
  b.setBaseDirectory("C:/data");
  b.setPattern("*.txt");
  b.setRecurse(true);
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"a.txt", false}, {"sub/b.txt", false}}));
}

TEST_F(WalkOnDrive, AttributeFiltersSkipWithTheirMessages) {
  touch(data_ + "/.hidden");
  ASSERT_EQ(::mkfifo((data_ + "/fifo").c_str(), 0644), 0);
  struct Case {
    bool hidden, archiveOnly;
    std::vector<Entry> found;
    const char* message;
  } cases[] = {
      {true, false, {{".hidden", false}, {"a.txt", false}, {"fifo", false}}, nullptr},
      {false, false, {{"a.txt", false}, {"fifo", false}}, "Skipping hidden file."},
      // A FIFO has no archive bit.
      {true, true, {{".hidden", false}, {"a.txt", false}}, "Skipping archive-only file."},
  };
  for (const Case& c : cases) {
    FileSetBuilder b;
    b.setBaseDirectory("C:/data");
    b.setIncludeHidden(c.hidden);
    b.setArchiveOnly(c.archiveOnly);
    RecordingLog log;
    ASSERT_TRUE(b.buildAll(nullptr, true, log));
    EXPECT_EQ(results(b), c.found);
    if (c.message) {
      EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), RecordingLog::Entry{"info", "", c.message}),
                log.entries.end());
    }
  }
  // A hidden folder refused as an entry is still walked.
  mkdirs(data_ + "/.hdir");
  touch(data_ + "/.hdir/seen.txt");
  FileSetBuilder b;
  b.setBaseDirectory("C:/data");
  b.setRecurse(true);
  b.setIncludeHidden(false);
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"a.txt", false},
                                            {"fifo", false},
                                            {"sub", true},
                                            {".hdir/seen.txt", false},
                                            {"sub/b.txt", false}}));
}

TEST_F(WalkOnDrive, MaximumAndAbortStopTheWalk) {
  FileSetBuilder b;
  b.setBaseDirectory("C:/data");
  b.setRecurse(true);
  ASSERT_TRUE(b.build(1, nullptr, false, log_));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"a.txt", false}}));
  b.clearResults();
  ASSERT_TRUE(b.build(2, nullptr, false, log_));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"a.txt", false}, {"sub", true}}));

  b.clearResults();
  ProgressTracker aborted;
  aborted.requestAbort();
  aborted.pollAbortNow();
  ASSERT_TRUE(aborted.isAborted());
  // An abort is no whole walk: false, and nothing walked after it.
  EXPECT_FALSE(b.buildAll(&aborted, false, log_));
  EXPECT_EQ(b.count(), 0u);
  EXPECT_NE(std::find(log_.entries.begin(), log_.entries.end(),
                      RecordingLog::Entry{"error", "", "Directory walk aborted by application callback."}),
            log_.entries.end());
  b.clearResults();
  ProgressTracker running;
  ASSERT_TRUE(b.buildAll(&running, false, log_));
  EXPECT_EQ(b.count(), 3u);
}

// The application's event object as a progress bar and a cancel button
// meet it: percent reports against the total it gave, polls at its
// heartbeat, and a cancel that stops the walk and makes it fail.
class WalkEvents : public ProgressEvents {
 public:
  void reportPercent(std::uint32_t percent, bool& abort) override {
    percents.push_back(percent);
    abort = false;
  }
  void pollAbort(bool& abort) override {
    ++polls;
    abort = cancelAtPoll != 0 && polls >= cancelAtPoll;
  }
  std::vector<std::uint32_t> percents;
  int polls = 0;
  int cancelAtPoll = 0;
};

// A clock that moves on 10 ms at every reading, so a heartbeat passes
// between any two entries without a test that waits.
std::uint32_t gWalkTicks = 1000;
std::uint32_t walkTicks() {
  return gWalkTicks += 10;
}
class TickingClock {
 public:
  TickingClock() { clock_testing::setClock(&walkTicks, nullptr); }
  ~TickingClock() { clock_testing::setClock(nullptr, nullptr); }
};

TEST_F(WalkOnDrive, AWalkReportsToTheApplicationAndStopsOnItsCancel) {
  for (int i = 0; i < 40; ++i) touch(data_ + "/sub/f" + std::to_string(i));
  TickingClock clock;
  {
    // A total of one unit an entry: each entry moves the bar.
    WalkEvents events;
    ProgressTracker tracker(&events, 0, 43);
    FileSetBuilder b;
    b.setBaseDirectory("C:/data");
    b.setRecurse(true);
    ASSERT_TRUE(b.buildAll(&tracker, false, log_));
    ASSERT_EQ(b.count(), 43u);
    ASSERT_FALSE(events.percents.empty());
    EXPECT_TRUE(std::is_sorted(events.percents.begin(), events.percents.end()));
    EXPECT_EQ(events.percents.back(), 100u);
  }
  {
    // An estimate above the truth: the heartbeat asks the application, and
    // the end of the walk fills the bar.
    WalkEvents events;
    ProgressTracker tracker(&events, 5, 10000);
    FileSetBuilder b;
    b.setBaseDirectory("C:/data");
    b.setRecurse(true);
    ASSERT_TRUE(b.buildAll(&tracker, false, log_));
    EXPECT_GT(events.polls, 10);
    ASSERT_FALSE(events.percents.empty());
    EXPECT_EQ(events.percents.back(), 100u);
  }
  {
    // The cancel button.
    WalkEvents events;
    events.cancelAtPoll = 3;
    ProgressTracker tracker(&events, 5, 10000);
    FileSetBuilder b;
    b.setBaseDirectory("C:/data");
    b.setRecurse(true);
    RecordingLog log;
    EXPECT_FALSE(b.buildAll(&tracker, false, log));
    EXPECT_EQ(events.polls, 3);
    EXPECT_LT(b.count(), 43u);
    EXPECT_TRUE(std::find(events.percents.begin(), events.percents.end(), 100u) == events.percents.end());
    EXPECT_EQ(log.entries.back(),
              (RecordingLog::Entry{"error", "", "Directory walk aborted by application callback."}));
  }
}

TEST_F(WalkOnDrive, ExcludedNamesAreNeitherListedNorEntered) {
  mkdirs(data_ + "/Skip");
  touch(data_ + "/Skip/never.txt");
  touch(data_ + "/skipfile");
  MultiFormText* name = MultiFormText::create();
  name->setUtf8("SKIP");
  PtrArray excluded;
  excluded.setOwnsItems(true);
  excluded.append(name);
  FileSetBuilder b;
  b.setBaseDirectory("C:/data");
  b.setRecurse(true);
  b.setExcludedDirNames(&excluded);
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  EXPECT_EQ(results(b),
            (std::vector<Entry>{{"a.txt", false}, {"skipfile", false}, {"sub", true}, {"sub/b.txt", false}}));
}

TEST_F(WalkOnDrive, ListingsAreSortedFullPathsOfOneKind) {
  touch(data_ + "/b.txt");
  touch(data_ + "/A.txt");
  mkdirs(data_ + "/Zdir");
  FileSetBuilder b;
  PtrArray files;
  files.setOwnsItems(true);
  ASSERT_TRUE(b.listFiles("C:\\data", "*.txt", files, log_));
  ASSERT_EQ(files.getSize(), 3);
  EXPECT_STREQ(files.stringAt(0)->getString(), "C:/data/A.txt");
  EXPECT_STREQ(files.stringAt(1)->getString(), "C:/data/a.txt");
  EXPECT_STREQ(files.stringAt(2)->getString(), "C:/data/b.txt");
  PtrArray dirs;
  dirs.setOwnsItems(true);
  ASSERT_TRUE(b.listDirectories("C:\\data", "*", dirs, log_));
  ASSERT_EQ(dirs.getSize(), 2);
  EXPECT_STREQ(dirs.stringAt(0)->getString(), "C:/data/Zdir");
  EXPECT_STREQ(dirs.stringAt(1)->getString(), "C:/data/sub");
  // A listing is a query: the builder has no results of it.
  EXPECT_EQ(b.count(), 0u);
  // A folder that is not there is a failure, and lists nothing.
  PtrArray none;
  none.setOwnsItems(true);
  EXPECT_FALSE(b.listFiles("C:/missing", "*", none, log_));
  EXPECT_EQ(none.getSize(), 0);
  EXPECT_FALSE(b.listFiles("C:/data/a.txt", "*", none, log_));
  EXPECT_EQ(none.getSize(), 0);
  // The builder walks as it did.
  b.setBaseDirectory("C:/data");
  b.setPattern("*");
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"A.txt", false}, {"a.txt", false}, {"b.txt", false}}));
}

// A listing of another folder leaves the builder as it was: its results,
// its base and its settings, so the next build walks the builder's own
// folder.
TEST_F(WalkOnDrive, AListingLeavesTheBuilderAsItWas) {
  FileSetBuilder b;
  b.setBaseDirectory("C:/data");
  b.setRecurse(true);
  b.setPattern("*.*");
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  const std::vector<Entry> walked = results(b);
  ASSERT_EQ(walked, (std::vector<Entry>{{"a.txt", false}, {"sub", true}, {"sub/b.txt", false}}));
  PtrArray files;
  ASSERT_TRUE(b.listFiles("C:/data/sub", "*", files, log_));
  ASSERT_EQ(files.getSize(), 1);
  EXPECT_STREQ(files.stringAt(0)->getString(), "C:/data/sub/b.txt");
  PtrArray dirs;
  ASSERT_TRUE(b.listDirectories("C:/data/sub", "*", dirs, log_));
  EXPECT_EQ(dirs.getSize(), 0);
  EXPECT_EQ(results(b), walked);
  EXPECT_STREQ(b.baseDirectoryUtf8(), "C:/data");
  b.clearResults();
  ASSERT_TRUE(b.buildAll(nullptr, false, log_));
  EXPECT_EQ(results(b), walked);
}

// The listing's texts belong to the array: one that did not own its items
// is made owning (so its destruction frees them; the leak checker sees any
// left), and one holding items it does not own is refused.
TEST_F(WalkOnDrive, AListingsTextsBelongToTheArray) {
  FileSetBuilder b;
  {
    PtrArray plain;
    ASSERT_FALSE(plain.ownsItems());
    ASSERT_TRUE(b.listFiles("C:/data", "*", plain, log_));
    EXPECT_TRUE(plain.ownsItems());
    EXPECT_EQ(plain.getSize(), 1);
  }
  TextBuffer mine("not the array's");
  PtrArray borrowed;
  ASSERT_TRUE(borrowed.append(&mine));
  RecordingLog log;
  EXPECT_FALSE(b.listDirectories("C:/data", "*", borrowed, log));
  EXPECT_EQ(borrowed.getSize(), 1);
  EXPECT_FALSE(borrowed.ownsItems());
  EXPECT_EQ(log.entries.back(),
            (RecordingLog::Entry{"error", "", "The listing's array holds items it does not own."}));
  borrowed.removeAll();
  // A listing that fails leaves the array as it was, not owning: the
  // caller may go on filling it with items that are not its (which an
  // owning array would delete).
  PtrArray fallback;
  EXPECT_FALSE(b.listFiles("C:/missing", "*", fallback, log_));
  EXPECT_FALSE(fallback.ownsItems());
  ASSERT_TRUE(fallback.append(&mine));
  fallback.removeAll();
}

TEST(FileSetBuilderWalk, UnsearchableSubdirectoryFailsTheWalkAndKeepsWhatWasFound) {
  ScratchDir top("walk");
  ASSERT_TRUE(top.ok());
  touch(top / "a.txt");
  mkdirs(top / "locked");
  touch(top / "locked/x");
  mkdirs(top / "z");
  touch(top / "z/later");
  platform::dir_testing::failSearchOf(top / "locked/", EACCES);
  FileSetBuilder b;
  b.setBaseDirectory(top.path().c_str());
  b.setRecurse(true);
  RecordingLog log;
  EXPECT_FALSE(b.buildAll(nullptr, false, log));
  platform::dir_testing::failSearchOf("", 0);
  EXPECT_EQ(results(b), (std::vector<Entry>{{"a.txt", false}, {"locked", true}, {"z", true}}));
  const std::vector<RecordingLog::Entry> tail(log.entries.end() - 3, log.entries.end());
  EXPECT_EQ(tail, (std::vector<RecordingLog::Entry>{{"error", "", "FindFirst on sub-directory failed."},
                                                    {"data", "dir", top / "locked/*"},
                                                    {"data", "winError", platform::windowsErrorText(5)}}));

  // Where permission bits bind, the real thing.
  ASSERT_EQ(::chmod((top / "locked").c_str(), 0), 0);
  int probe = ::open((top / "locked").c_str(), O_RDONLY | O_DIRECTORY);
  if (probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "privileged: permission bits do not bind";
  }
  b.clearResults();
  EXPECT_FALSE(b.buildAll(nullptr, false, log));
}

TEST(FileSetBuilderWalk, RelativePathsTakeTheBaseOffOnlyAtTheFront) {
  ScratchDir top("walk");
  ASSERT_TRUE(top.ok());
  mkdirs(top / "a");
  mkdirs(top / "a/x");
  mkdirs(top / "a/x/a");
  touch(top / "a/x/a/y");
  CwdGuard cwd;
  ASSERT_TRUE(platform::setCurrentDirectory(top.path()));
  FileSetBuilder b;
  b.setBaseDirectory("a");
  b.setRecurse(true);
  RecordingLog log;
  ASSERT_TRUE(b.buildAll(nullptr, false, log));
  EXPECT_EQ(results(b), (std::vector<Entry>{{"x", true}, {"x/a", true}, {"x/a/y", false}}));
  // Without an explicit base the walk starts in the current directory and
  // the relative path is the full one.
  FileSetBuilder here;
  ASSERT_TRUE(here.buildAll(nullptr, false, log));
  EXPECT_EQ(here.count(), 0u);  // "a" is a folder: nothing in files mode
  here.setRecurse(true);
  ASSERT_TRUE(here.buildAll(nullptr, false, log));
  here.rewind();
  MultiFormText rel;
  here.currentRelativePath(rel);
  EXPECT_EQ(std::string(rel.getUtf8()), top / "a");
}

// A base that is not there, or is a file, is no empty tree: the walk fails
// and says why, with or without recursion.
TEST(FileSetBuilderWalk, AMissingBaseOrAFileAsBaseFails) {
  ScratchDir top("walk");
  ASSERT_TRUE(top.ok());
  touch(top / "file");
  for (bool recurse : {false, true}) {
    FileSetBuilder b;
    b.setRecurse(recurse);
    b.setBaseDirectory((top / "missing").c_str());
    RecordingLog log;
    EXPECT_FALSE(b.buildAll(nullptr, false, log));
    EXPECT_EQ(b.count(), 0u);
    ASSERT_GE(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0], (RecordingLog::Entry{"error", "", "Base directory not found."}));
    EXPECT_EQ(log.entries[1], (RecordingLog::Entry{"data", "dir", top / "missing"}));
    b.setBaseDirectory((top / "file").c_str());
    RecordingLog fileLog;
    EXPECT_FALSE(b.buildAll(nullptr, false, fileLog));
    EXPECT_EQ(b.count(), 0u);
    ASSERT_FALSE(fileLog.entries.empty());
    EXPECT_EQ(fileLog.entries[0], (RecordingLog::Entry{"error", "", "Base directory is not a directory."}));
  }
}

TEST(FileSetBuilderWalk, OutOfMemoryEndsTheWalkEarly) {
  ScratchDir top("walk");
  ASSERT_TRUE(top.ok());
  for (int i = 0; i < 5; ++i) touch(top / ("f" + std::to_string(i)));
  mkdirs(top / "d");
  touch(top / "d/g");
  for (long nth = 1; nth < 400; nth += 7) {
    FileSetBuilder b;
    b.setBaseDirectory(top.path().c_str());
    b.setRecurse(true);
    SilentLog log;
    bool ok;
    {
      alloc_testing::ScopedFailNth fail(static_cast<std::uint64_t>(nth));
      ok = b.buildAll(nullptr, false, log);
    }
    // Whatever failed, the results are whole entries of the tree.
    for (const Entry& e : results(b)) EXPECT_EQ(::access((top / e.first).c_str(), F_OK), 0) << e.first;
    if (ok && b.count() == 7u) break;
  }
}

// Everything a walk keeps of each entry.
struct Kept {
  std::string full, name, relative;
  std::uint32_t attributes;
  std::int64_t size, created, written;
  bool operator==(const Kept&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Kept& k) {
  return os << k.full << " | " << k.name << " | " << k.relative << " attr " << k.attributes;
}

std::vector<Kept> kept(FileSetBuilder& b) {
  std::vector<Kept> out;
  MultiFormText full, name, rel;
  for (b.rewind(); b.hasCurrent(); b.moveNext()) {
    b.currentFullPath(full);
    b.currentName(name);
    b.currentRelativePath(rel);
    const DirEntryInfo* e = b.current();
    out.push_back({full.getUtf8(), name.getUtf8(), rel.getUtf8(), e->attributes, e->size, e->creationTime.seconds,
                   e->lastWriteTime.seconds});
  }
  return out;
}

// A folder is read once for both of its passes when the pattern is one
// name; a pattern with a folder part ("./*.txt" names the same folder) still
// runs the two searches of each folder. Both ways give the same entries in
// the same order, with the same stops and the same verbose log.
TEST(FileSetBuilderWalk, OneReadOfAFolderServesBothPassesAsTheTwoSearchesDo) {
  ScratchDir top("walk");
  ASSERT_TRUE(top.ok());
  for (const char* n : {"a.txt", "B.TXT", "c.dat", ".hidden.txt", "noext", "bad\xFF.txt", "z.txt"})
    touch(top / n, n);
  mkdirs(top / "sub");
  mkdirs(top / "sub/deeper");
  touch(top / "sub/x.txt");
  touch(top / "sub/deeper/y.txt");
  mkdirs(top / "skipme");
  touch(top / "skipme/w.txt");
  mkdirs(top / ".dotdir");
  ASSERT_EQ(::symlink("sub", (top / "link").c_str()), 0);

  PtrArray excluded;
  excluded.setOwnsItems(true);
  MultiFormText* skip = MultiFormText::create();
  ASSERT_NE(skip, nullptr);
  skip->setUtf8("SKIPME");
  ASSERT_TRUE(excluded.append(skip));

  struct Case {
    const char* pattern;
    std::uint32_t maxEntries;
    bool recurse, hidden, excludeSome;
  } cases[] = {
      {"*", 0, true, true, false},    {"*.*", 0, true, true, false},  {"*.txt", 0, true, true, false},
      {"?.TXT", 0, true, false, true}, {"*.*", 1, true, true, false},  {"*.*", 4, true, true, false},
      {"*.*", 9, true, true, true},   {"*.*", 0, false, true, false}, {"nothing*", 0, true, true, false},
  };
  for (const Case& c : cases) {
    std::vector<Kept> results[2];
    std::vector<RecordingLog::Entry> logs[2];
    bool ok[2];
    for (int twoSearches = 0; twoSearches < 2; ++twoSearches) {
      FileSetBuilder b;
      b.setBaseDirectory(top.path().c_str());
      b.setPattern(((twoSearches != 0 ? "./" : "") + std::string(c.pattern)).c_str());
      b.setRecurse(c.recurse);
      b.setIncludeHidden(c.hidden);
      b.setExcludedDirNames(c.excludeSome ? &excluded : nullptr);
      RecordingLog log;
      ok[twoSearches] = b.build(c.maxEntries, nullptr, true, log);
      results[twoSearches] = kept(b);
      logs[twoSearches] = log.entries;
    }
    const std::string label = std::string(c.pattern) + " max " + std::to_string(c.maxEntries);
    EXPECT_TRUE(ok[0] && ok[1]) << label;
    EXPECT_EQ(results[0], results[1]) << label;
    EXPECT_EQ(logs[0], logs[1]) << label;
    if (std::string(c.pattern) == "*.*" && c.maxEntries == 0 && c.recurse) {
      // A base through a link and "..": both ways resolve ".." by name, as
      // a search does (here the tree's top, not the link's parent folder).
      ASSERT_EQ(::symlink("sub/deeper", (top / "deep").c_str()), 0);
      std::vector<Kept> viaLink[2];
      for (int twoSearches = 0; twoSearches < 2; ++twoSearches) {
        FileSetBuilder b;
        b.setBaseDirectory((top / "deep/..").c_str());
        b.setPattern(twoSearches != 0 ? "./*.*" : "*.*");
        b.setRecurse(true);
        RecordingLog log;
        EXPECT_TRUE(b.buildAll(nullptr, false, log));
        viaLink[twoSearches] = kept(b);
      }
      EXPECT_EQ(viaLink[0], viaLink[1]);
      ASSERT_FALSE(viaLink[0].empty());
      EXPECT_EQ(viaLink[0][0].name, ".hidden.txt");
      ::unlink((top / "deep").c_str());
      ASSERT_GE(results[0].size(), 3u);
      // Files of a folder, then its sub-folders, then the next folder.
      EXPECT_EQ(results[0][0].relative, ".hidden.txt");
      EXPECT_EQ(results[0][0].full, top / ".hidden.txt");
      EXPECT_EQ(results[0][0].name, ".hidden.txt");
    }
  }
}

// An entry kept by itself: its texts in one block, shared where the name and
// the relative path are the full path's tail.
TEST(DirEntryInfo, TextsSharedOrKeptApart) {
  struct Case {
    const char* full;
    const char* name;
    const char* relative;
  } cases[] = {
      {"/base/sub/file.txt", "file.txt", "sub/file.txt"},
      {"/base/sub/file.txt", "file.txt", "/base/sub/file.txt"},
      {"/base/sub/file.txt", "other", "elsewhere/x"},
      {"", "", ""},
      {"/a", "", "a"},
  };
  for (const Case& c : cases) {
    DirEntryInfo e;
    ASSERT_TRUE(e.setTexts(c.full, c.name, c.relative));
    EXPECT_STREQ(e.fullPathUtf8(), c.full);
    EXPECT_STREQ(e.nameUtf8(), c.name);
    EXPECT_STREQ(e.relativePathUtf8(), c.relative);
    MultiFormText t;
    e.getRelativePath(t);
    EXPECT_STREQ(t.getUtf8(), c.relative);
  }
  DirEntryInfo e;
  EXPECT_STREQ(e.fullPathUtf8(), "");
  EXPECT_STREQ(e.nameUtf8(), "");
  {
    alloc_testing::ScopedFailNth fail(1);
    EXPECT_FALSE(e.setTexts("/x/y", "y", "y"));
  }
  EXPECT_STREQ(e.fullPathUtf8(), "");
  EXPECT_TRUE(e.setTexts("/x/y", "y", "y"));
  EXPECT_STREQ(e.nameUtf8(), "y");
}

// ---- DirIterator --------------------------------------------------------------

TEST(DirIterator, ReChecksNamesOnlyForPlainWildcardTexts) {
  ScratchDir top("iter");
  ASSERT_TRUE(top.ok());
  touch(top / "A.TXT");
  touch(top / "b.txt");
  touch(top / "c.doc");
  CwdGuard cwd;
  ASSERT_TRUE(platform::setCurrentDirectory(top.path()));
  RecordingLog log;
  DirIterator it;
  EXPECT_FALSE(it.isOpen());
  bool matches = false;
  EXPECT_FALSE(it.next(matches, false, log));
  EXPECT_EQ(log.entries, (std::vector<RecordingLog::Entry>{{"error", "", "Directory handle not yet open."}}));

  ASSERT_TRUE(it.open("*.TXT", false, log));
  EXPECT_STREQ(it.verifyPattern().getString(), "*.txt");
  EXPECT_STREQ(it.nameUtf8(), "A.TXT");
  ASSERT_TRUE(it.next(matches, false, log));
  EXPECT_STREQ(it.nameUtf8(), "b.txt");
  EXPECT_TRUE(matches);
  EXPECT_FALSE(it.next(matches, false, log));

  for (const char* searchText : {"./*.txt", "?.txt", "x:*", "\xC3\xA9*", "b.txt"}) {
    it.open(searchText, false, log);
    EXPECT_EQ(it.verifyPattern().getSize(), 0u) << searchText;
  }

  ASSERT_TRUE(it.open((top / "*").c_str(), false, log));
  std::vector<std::string> names = {it.nameUtf8()};
  while (it.next(matches, false, log)) names.push_back(it.nameUtf8());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.TXT", "b.txt", "c.doc"}));
  EXPECT_EQ(platform::lastWindowsError(), platform::winerr::kNoMoreFiles);
}

TEST(DirIterator, EntryDataAndFailures) {
  ScratchDir top("iter");
  ASSERT_TRUE(top.ok());
  touch(top / "f", "12345");
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (top / "f").c_str(), times, 0), 0);
  RecordingLog log;
  DirIterator it;
  ASSERT_TRUE(it.open((top / "f").c_str(), false, log));
  EXPECT_EQ(it.lastError(), 0u);
  MultiFormText name;
  it.getName(name);
  EXPECT_STREQ(name.getUtf8(), "f");
  EXPECT_EQ(it.getSize(), 5);
  EXPECT_EQ(it.getAttributes(), 0x20u);
  EXPECT_FALSE(it.isDirectory());
  UnixTime64 t;
  it.getLastWriteTime(t);
  EXPECT_EQ(t.seconds, 1234567890);
  it.getCreationTime(t);
  std::string birth = shell("stat -c %W '" + top / "f" + "'");
  if (std::stoll(birth) != 0) {
    EXPECT_EQ(t.seconds, std::stoll(birth));
  } else {
    EXPECT_EQ(t.seconds, 1234567890);
  }

  ASSERT_FALSE(it.open((top / "missing/*").c_str(), false, log));
  EXPECT_EQ(it.lastError(), platform::winerr::kPathNotFound);
  EXPECT_EQ(log.entries.back(), (RecordingLog::Entry{"data", "filePath", top / "missing/*"}));
  ASSERT_FALSE(it.open((top / "nothing*").c_str(), false, log));
  EXPECT_EQ(it.lastError(), platform::winerr::kFileNotFound);
  EXPECT_FALSE(it.isOpen());
}

}  // namespace
}  // namespace complib
