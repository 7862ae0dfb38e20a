// The emulated directory search: order, pattern matching, the names it
// passes over, attributes and the error codes, against Python's view of the
// same folders.
#include "platform/native_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fs/scratch_dir.h"

using namespace platform;

namespace {

// Gives the command's standard output. It is appended by length, so NUL bytes in it survive; a
// command that cannot be started gives "".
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

// Makes the file or replaces its contents. The default leaves one byte in it.
void touch(const std::string& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

// Every name a search gives, in order; the last error after the end.
std::vector<std::string> searchAll(const std::string& searchText, std::uint32_t* endError = nullptr) {
  std::vector<std::string> names;
  DirSearch s;
  NativeFindData d;
  // A successful open has already put the first entry into d. That is why the loop below stores a
  // name before it asks for the next.
  if (!s.open(searchText, d)) {
    if (endError) *endError = lastWindowsError();
    return names;
  }
  do names.push_back(d.name);
  while (s.next(d));
  if (endError) *endError = lastWindowsError();
  return names;
}

// Drive mappings belong to the process. The guard drops them even when an ASSERT leaves the test
// early, so later tests do not see them.
class DriveMapGuard {
 public:
  ~DriveMapGuard() { unmapAllDrives(); }
};

}  // namespace

TEST(DirSearchPattern, MatchesLikeTheWindowsSearchWithoutShortNames) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a.txt", "*.TXT", true},
      {"A.TXT", "a.txt", true},
      {"page.html", "*.htm", false},
      {"page.htm", "*.h*", true},
      {"noext", "*.*", true},
      {".", "*.*", true},
      {"..", "*", true},
      {".", "*.txt", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"a\xC3\xA9"
       "c",
       "a?c", true},                    // one 2-byte character
      {"\xF0\x9F\x98\x80", "?", true},  // one 4-byte character
      {"\xF0\x9F\x98\x80", "??", false},
      {"\xC3\x89", "\xC3\xA9", false},  // case is folded in ASCII only
      {"abcbd", "*b*d", true},
      {"abcbdx", "*b*d", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*b", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*b", false},
      {"x", "x**", true},
      {"name", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(searchPatternMatches(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// The bad strings cover different faults: E0 80 AF spells a slash in too many bytes, ED A0 80 is a
// surrogate, F4 90 80 80 lies above U+10FFFF, C3 and F0 9F 98 stop too soon, and 80 continues
// nothing.
TEST(DirSearchPattern, Utf8Validity) {
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3",
                          "\x80", "\xF0\x9F\x98"})
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

TEST(DirSearch, DotsFirstThenByteOrderAsPythonSortsTheNames) {
  ScratchDir dir("dirsearch");
  ASSERT_TRUE(dir.ok());
  for (const char* n : {"b", "A", "a", "Z.txt", ".hidden", "\xC3\xA9", "~x", " lead", "trail ", "a*b", "q?",
                        "with\\backslash", "bad\xFF"})
    touch(dir / n);
  ::mkdir((dir / "sub").c_str(), 0755);
  // Python's order of the raw names, less the two no library path can name.
  std::string py = shell(
      "python3 -c 'import os,sys\n"
      "for n in sorted(os.listdir(os.fsencode(sys.argv[1]))):\n"
      "  s = n.decode(\"utf-8\", \"surrogateescape\")\n"
      "  if b\"\\\\\" in n: continue\n"
      "  try: n.decode(\"utf-8\")\n"
      "  except UnicodeDecodeError: continue\n"
      "  sys.stdout.buffer.write(n + b\"\\0\")' " +
      dir.path());
  // The dots are put in by hand, because os.listdir leaves them out and the search gives them
  // first.
  std::vector<std::string> want = {".", ".."};
  for (std::size_t i = 0, j; (j = py.find('\0', i)) != std::string::npos; i = j + 1)
    want.push_back(py.substr(i, j - i));
  // Thirteen files less the two skipped names make eleven, and the folder sub is the twelfth.
  // Without a working python3 the list stops at two and the test ends here.
  ASSERT_EQ(want.size(), 2u + 12u);
  std::uint32_t end = 0;
  EXPECT_EQ(searchAll(dir / "*", &end), want);
  EXPECT_EQ(end, winerr::kNoMoreFiles);
  EXPECT_EQ(searchAll(dir.path() + "\\*.*"), want);

  DirSearch s;
  NativeFindData d;
  ASSERT_TRUE(s.open(dir / "*", d));
  // No next was called, so open alone has already met every name in the folder. The order of the
  // skipped names is not part of the contract, hence the sort.
  auto skipped = s.takeSkippedNames();
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"bad\xFF", "with\\backslash"}));
  // Taking the names empties the list.
  EXPECT_TRUE(s.takeSkippedNames().empty());

  EXPECT_EQ(searchAll(dir / "*.TXT"), (std::vector<std::string>{"Z.txt"}));
  // A name without wildcards is still a pattern and case is folded, so one search can give two
  // files here.
  EXPECT_EQ(searchAll(dir / "A"), (std::vector<std::string>{"A", "a"}));
}

TEST(DirSearch, EntriesCarryAttributesSizesAndTimes) {
  ScratchDir dir("dirsearch");
  ASSERT_TRUE(dir.ok());
  touch(dir / "f", "12345");
  ::mkdir((dir / "d").c_str(), 0755);
  ASSERT_EQ(::symlink("d", (dir / "ld").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "lb").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0644), 0);
  struct Want {
    std::string name;
    std::uint32_t attributes;
    std::uint64_t size;
  };
  // The list is in search order and is walked in step with the search. A link's size is the length
  // of its target's text: 7 for "missing", 1 for "d". The link to a folder carries the folder's
  // 0x10 beside the link's 0x400, while the broken one has 0x400 alone. Folders have size 0.
  std::vector<Want> want = {{".", 0x10, 0},   {"..", 0x10, 0},  {"d", 0x10, 0}, {"f", 0x20, 5},
                            {"lb", 0x400, 7}, {"ld", 0x410, 1}, {"p", 0x80, 0}};
  DirSearch s;
  NativeFindData d;
  ASSERT_TRUE(s.open(dir / "*", d));
  for (const Want& w : want) {
    EXPECT_EQ(d.name, w.name);
    EXPECT_EQ(d.attributes, w.attributes) << w.name;
    EXPECT_EQ(d.size, w.size) << w.name;
    struct stat st {};
    // lstat, as the times wanted for ld and lb are those of the links and not of what they point
    // to.
    ASSERT_EQ(::lstat((dir / w.name).c_str(), &st), 0);
    EXPECT_EQ(d.lastWrite.seconds, st.st_mtim.tv_sec) << w.name;
    EXPECT_EQ(d.lastWrite.nanoseconds, st.st_mtim.tv_nsec) << w.name;
    EXPECT_EQ(d.lastAccess.seconds, st.st_atim.tv_sec) << w.name;
    bool more = s.next(d);
    // The addresses are compared to find the last row: next must succeed after each row but that
    // one.
    EXPECT_EQ(more, &w != &want.back());
  }
  EXPECT_EQ(lastWindowsError(), winerr::kNoMoreFiles);
  // A next after the end stays at the end.
  EXPECT_FALSE(s.next(d));
  s.close();
  EXPECT_FALSE(s.next(d));
  // A closed search fails with 6, where one that ran to its end reports kNoMoreFiles.
  EXPECT_EQ(lastWindowsError(), 6u);
}

TEST(DirSearch, ErrorCodes) {
  ScratchDir dir("dirsearch");
  ASSERT_TRUE(dir.ok());
  touch(dir / "file");
  DriveMapGuard guard;
  // Mapped as 'q' and searched for as both Q: and q: below, so the letter's case must not matter.
  // R: leads to a folder that does not exist, which gives kNotReady, while M: is not mapped at all
  // and gives kPathNotFound.
  ASSERT_TRUE(mapDrive('q', dir.path()));
  ASSERT_TRUE(mapDrive('R', dir / "gone"));
  // A folder that is there without a match gives kFileNotFound, and so does a text that ends in a
  // slash and has no pattern. A missing folder, or a file in a folder's place, gives
  // kPathNotFound.
  struct Case {
    std::string searchText;
    std::uint32_t code;
  } cases[] = {
      {dir / "*.none", winerr::kFileNotFound},
      {dir / "missing/*", winerr::kPathNotFound},
      {dir / "file/*", winerr::kPathNotFound},
      {dir.path() + "/", winerr::kFileNotFound},
      {"\\\\server\\share\\*", winerr::kBadNetPath},
      {"\\\\?\\UNC\\server\\share\\*", winerr::kBadNetPath},
      {"M:\\*", winerr::kPathNotFound},
      {"R:\\*", winerr::kNotReady},
  };
  for (const Case& c : cases) {
    DirSearch s;
    NativeFindData d;
    // Cleared first, so that the code checked below can only come from this open.
    setLastWindowsError(0);
    EXPECT_FALSE(s.open(c.searchText, d)) << c.searchText;
    EXPECT_EQ(lastWindowsError(), c.code) << c.searchText;
    EXPECT_FALSE(s.isOpen());
  }
  // A mapped drive, with and without a separator after the colon, and the
  // long-path form.
  for (const char* searchText : {"Q:\\fi*", "q:fi*", "Q:/fi*", "\\\\?\\Q:\\fi*"})
    EXPECT_EQ(searchAll(searchText), (std::vector<std::string>{"file"})) << searchText;
}

TEST(DirSearch, UnreadableDirectoryIsAccessDenied) {
  ScratchDir dir("dirsearch");
  ASSERT_TRUE(dir.ok());
  ::mkdir((dir / "locked").c_str(), 0755);
  // Through the fault hook (permission bits do not bind a privileged run).
  dir_testing::failSearchOf(dir / "locked/", EACCES);
  DirSearch s;
  NativeFindData d;
  EXPECT_FALSE(s.open(dir / "locked/*", d));
  EXPECT_EQ(lastWindowsError(), winerr::kAccessDenied);
  // Takes the fault away again. The open that follows shows that the refusal came from the hook,
  // and that a search object can be used again after a failed open.
  dir_testing::failSearchOf("", 0);
  EXPECT_TRUE(s.open(dir / "locked/*", d));

  // The real thing, where permission bits bind.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  // Tries whether mode 0 really shuts this process out. If the folder still opens, the rest would
  // test nothing and is skipped.
  int probe = ::open((dir / "locked").c_str(), O_RDONLY | O_DIRECTORY);
  if (probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "privileged: permission bits do not bind";
  }
  // s is still open from the search before the chmod, so the refusal here meets an object already
  // in use.
  EXPECT_FALSE(s.open(dir / "locked/*", d));
  EXPECT_EQ(lastWindowsError(), winerr::kAccessDenied);
}

TEST(DirSearch, RelativeSearchesAreReadFromTheCurrentDirectoryWhenOpened) {
  ScratchDir dir("dirsearch");
  ASSERT_TRUE(dir.ok());
  ::mkdir((dir / "one").c_str(), 0755);
  touch(dir / "one/x1");
  touch(dir / "y");
  std::string old = currentDirectory();
  ASSERT_TRUE(setCurrentDirectory(dir.path()));
  EXPECT_EQ(searchAll("one\\*"), (std::vector<std::string>{".", "..", "x1"}));
  EXPECT_EQ(searchAll("y*"), (std::vector<std::string>{"y"}));
  DirSearch s;
  NativeFindData d;
  ASSERT_TRUE(s.open("one/*", d));
  // Moved away while the search stands at ".". The two nexts then give ".." and "x1".
  ASSERT_TRUE(setCurrentDirectory(old));
  // The search goes on in the folder it opened.
  ASSERT_TRUE(s.next(d));
  ASSERT_TRUE(s.next(d));
  EXPECT_EQ(d.name, "x1");
  // The attributes must come from the opened folder as well: the current directory is now another
  // one, and a lookup of "x1" from there would miss this file.
  EXPECT_EQ(d.attributes, 0x20u);
}

namespace {

// What a search and a listing are compared by. Times count in whole seconds, and the access time
// is left out, as reading a folder may itself change it.
struct Seen {
  std::string name;
  std::uint32_t attributes;
  std::uint64_t size;
  std::int64_t creation;
  std::int64_t lastWrite;
  bool operator==(const Seen&) const = default;
};

// Used by gtest to print a mismatch. The times are not printed, so two entries that differ only in
// those look alike in the message.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.name << " attr " << s.attributes << " size " << s.size;
}

// A search that cannot open gives an empty list. For a pattern without a match that equals a
// listing with no entries.
std::vector<Seen> searched(const std::string& searchText) {
  std::vector<Seen> out;
  DirSearch s;
  NativeFindData d;
  if (!s.open(searchText, d)) return out;
  do out.push_back({d.name, d.attributes, d.size, d.creation.seconds, d.lastWrite.seconds});
  while (s.next(d));
  return out;
}

std::vector<Seen> listed(const DirListing& l) {
  std::vector<Seen> out;
  for (std::size_t i = 0; i < l.size(); ++i) {
    const DirListing::Entry& e = l.entry(i);
    // Both ways to get a name must agree for every entry, so each comparison made through here
    // checks this too.
    EXPECT_EQ(std::string(l.name(i)), std::string(l.nameView(i)));
    out.push_back({l.name(i), e.attributes, e.size, e.creation.seconds, e.lastWrite.seconds});
  }
  return out;
}

}  // namespace

// The one read a walk makes of a folder gives what the search of the same
// text gives, in the same order.
TEST(DirListing, AgreesWithTheSearchOfTheSameText) {
  // The folder read sits in a folder of its own: its ".." is listed with
  // its times, which the shared temporary folder's other users change.
  ScratchDir top("dirlisting");
  ASSERT_TRUE(top.ok());
  const std::string base = top / "d";
  ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
  const auto at = [&base](const std::string& name) { return base + "/" + name; };
  for (const char* n : {"b", "A", "a", "Z.txt", ".hidden", "\xC3\xA9", "~x", " lead", "trail ", "+plus", "-dash",
                        "abc", "a\xC3\xA9"
                               "c",
                        "with\\backslash", "bad\xFF"})
    touch(at(n), n);
  ::mkdir(at("sub").c_str(), 0755);
  ::mkdir(at(".dotdir").c_str(), 0755);
  ASSERT_EQ(::symlink("sub", at("ld").c_str()), 0);
  ASSERT_EQ(::symlink("missing", at("lb").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("p").c_str(), 0644), 0);
  // Many names: more than one read of the directory's records.
  for (int i = 0; i < 700; ++i) touch(at("many-" + std::string(60, 'n') + std::to_string(i)));

  // "many-*9" picks 70 of the 700 numbered files, those whose number ends in 9, spread over the
  // whole folder. "a?c" takes "abc" and the name with a 2-byte letter in the middle.
  for (const char* pattern : {"*", "*.*", "*.TXT", "a?c", "A", "many-*9", ".*", "nothing*"}) {
    DirListing l;
    // "nothing*" succeeds here with no entries, where the search's open fails: a listing without a
    // match is not an error.
    ASSERT_TRUE(l.read(at(pattern))) << pattern;
    EXPECT_EQ(listed(l), searched(at(pattern))) << pattern;
    DirSearch s;
    NativeFindData d;
    std::vector<std::string> skipped;
    // When the open fails, skipped stays empty, so for "nothing*" the listing must report no
    // skipped names either.
    if (s.open(at(pattern), d)) skipped = s.takeSkippedNames();
    std::vector<std::string> got = l.skippedNames();
    std::sort(got.begin(), got.end());
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(got, skipped) << pattern;
  }
  // The same listing object reads again from scratch.
  DirListing l;
  ASSERT_TRUE(l.read(at("*")));
  // The second folder is far smaller, so entries left over from the first read would show in the
  // comparison.
  ASSERT_TRUE(l.read(at("sub/*")));
  EXPECT_EQ(listed(l), searched(at("sub/*")));
}

TEST(DirListing, FailuresAndEntriesThatCannotBeRead) {
  ScratchDir dir("dirlisting");
  ASSERT_TRUE(dir.ok());
  touch(dir / "file");
  touch(dir / "other");
  ::mkdir((dir / "locked").c_str(), 0755);
  DirListing l;
  setLastWindowsError(0);
  EXPECT_FALSE(l.read(dir / "missing/*"));
  EXPECT_EQ(lastWindowsError(), winerr::kPathNotFound);
  EXPECT_FALSE(l.read(dir / "file/*"));
  EXPECT_EQ(lastWindowsError(), winerr::kPathNotFound);
  // A failed read leaves the listing without entries.
  EXPECT_EQ(l.size(), 0u);
  dir_testing::failSearchOf(dir / "locked/", EACCES);
  EXPECT_FALSE(l.read(dir / "locked/*"));
  EXPECT_EQ(lastWindowsError(), winerr::kAccessDenied);
  dir_testing::failSearchOf("", 0);
  EXPECT_TRUE(l.read(dir / "locked/*"));
  // An entry that cannot be looked at (gone since the names were read) is
  // passed over: here the third one, "file".
  fs_testing::failAt(FaultPoint::Stat, ENOENT, 1, 2);
  // The read succeeds although one entry failed. The third one looked at is "file" only because
  // entries are looked at in sorted order, after "." and ".."; in the order the file system hands
  // them out it could be another.
  ASSERT_TRUE(l.read(dir / "*"));
  fs_testing::clearFaults();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < l.size(); ++i) names.push_back(l.name(i));
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "locked", "other"}));
}
