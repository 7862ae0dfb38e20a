// StringList: lines, normalisation, the index and unique mode, the serial
// form against a Python model, set operations, sorting, shuffling and the
// line files against Python's codecs.
#include "complib/markup/string_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../platform/fs/scratch_dir.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/csv_table.h"
#include "lists_test_support.h"

namespace complib {
namespace {

using lists_test::Utf8;

std::vector<std::string> entries(StringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) {
    const char* s = list.cstrAt(i);
    out.push_back(s ? std::string(s, static_cast<std::size_t>(list.lengthAt(i))) : "(null)");
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(StringListLines, LoadFromTextSplitsAtLineFeeds) {
  struct Case {
    std::string text;
    Strings want;
  } cases[] = {
      {"", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\n\n", {"a", ""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\n", {"ab"}},
      {"a\n\r", {"a"}},  // the CR goes first: the text ends in its LF
      {"\r", {}},
  };
  for (const auto& c : cases) {
    StringList list;
    EXPECT_TRUE(list.LoadFromText(Utf8(c.text)));
    EXPECT_EQ(entries(list), c.want) << lists_test::hex(c.text);
  }
}

TEST(StringListLines, LineEndsInsideStringsFollowTheCrlfFlag) {
  StringList list;
  list.Append(Utf8("a\nb"));
  list.Append(Utf8("c\r\nd\re"));
  EXPECT_EQ(entries(list), (Strings{"a\r\nb", "c\r\nde"}));
  StringList lf;
  lf.SetCrlf(false);
  lf.Append(Utf8("c\r\nd\re"));
  EXPECT_EQ(entries(lf), (Strings{"c\nd\re"}));
  // Switching the flag normalises what is held.
  list.SetCrlf(false);
  EXPECT_EQ(entries(list), (Strings{"a\nb", "c\nde"}));
}

TEST(StringListIndex, UniqueModeAndTrimMakeOneString) {
  StringList list;
  list.SetUniqueMode(true);
  list.SetTrim(true);
  EXPECT_TRUE(list.Append(Utf8("word")));
  // A string refused as a duplicate is no success.
  EXPECT_FALSE(list.Append(Utf8("word ")));
  EXPECT_FALSE(list.Append(Utf8("word")));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.Contains(Utf8("word")));
}

// The three additions say what happened to the string: added, or refused
// as a duplicate in unique mode (with a log entry saying so).
TEST(StringListIndex, UniqueModeAdditionsSayWhetherTheyAdded) {
  StringList list;
  list.SetUniqueMode(true);
  EXPECT_TRUE(list.Append(Utf8("a")));
  EXPECT_TRUE(list.Prepend(Utf8("b")));
  EXPECT_TRUE(list.InsertAt(1, Utf8("c")));
  EXPECT_FALSE(list.Append(Utf8("a")));
  EXPECT_NE(lists_test::logText(list).find("Not added: the list holds this string already (unique mode)."),
            std::string::npos)
      << lists_test::logText(list);
  EXPECT_FALSE(list.Prepend(Utf8("c")));
  EXPECT_FALSE(list.InsertAt(0, Utf8("b")));
  EXPECT_EQ(entries(list), (Strings{"b", "c", "a"}));
  // The internal additions answer the same.
  EXPECT_FALSE(list.appendString("a"));
  EXPECT_TRUE(list.appendString("d"));
  // Without unique mode a duplicate is added.
  list.SetUniqueMode(false);
  EXPECT_TRUE(list.Append(Utf8("a")));
  EXPECT_EQ(list.Count(), 5);
}

TEST(StringListIndex, CountsFollowAdditionsAndRemovals) {
  StringList list;
  list.Append(Utf8("x"));
  list.Append(Utf8("x"));
  list.Append(Utf8("y"));
  TextBuffer key("x");
  ASSERT_NE(list.indexEntry(key), nullptr);
  EXPECT_EQ(list.indexEntry(key)->value(), 2);
  EXPECT_TRUE(list.RemoveAt(0));
  EXPECT_TRUE(list.Contains(Utf8("x")));
  EXPECT_EQ(list.indexEntry(key)->value(), 1);
  list.Append(Utf8("x"));
  EXPECT_TRUE(list.Remove(Utf8("x")));
  EXPECT_FALSE(list.Contains(Utf8("x")));
  EXPECT_EQ(entries(list), (Strings{"y"}));
  EXPECT_FALSE(list.RemoveAt(5));
  EXPECT_FALSE(list.RemoveAt(-1));
}

// Remove says whether it removed anything: a string the list does not hold
// (nor one it holds only as the start of an entry with a zero byte) is
// false, and the list stays as it was; with or without the index.
TEST(StringListEdits, RemoveSaysWhetherItRemoved) {
  for (bool indexed : {true, false}) {
    StringList list;
    list.setHashIndex(indexed);
    EXPECT_FALSE(list.Remove(Utf8("x"))) << indexed;
    ASSERT_TRUE(list.AppendSerialized(Utf8("eA==,eAB5,eQ==")));  // "x", "x\0y", "y"
    EXPECT_TRUE(list.Remove(Utf8("x"))) << indexed;
    EXPECT_EQ(entries(list), (Strings{std::string("x\0y", 3), "y"})) << indexed;
    EXPECT_FALSE(list.Remove(Utf8("x"))) << indexed;
    EXPECT_FALSE(list.Remove(Utf8("z"))) << indexed;
    EXPECT_EQ(entries(list), (Strings{std::string("x\0y", 3), "y"})) << indexed;
    EXPECT_TRUE(list.Contains(Utf8("y"))) << indexed;
    EXPECT_TRUE(list.Remove(Utf8("y"))) << indexed;
    EXPECT_FALSE(list.Contains(Utf8("y"))) << indexed;
    EXPECT_EQ(list.Count(), 1) << indexed;
  }
}

TEST(StringListIndex, WithoutTheIndexMembershipScans) {
  StringList list;
  list.setHashIndex(false);
  list.Append(Utf8("x"));
  EXPECT_TRUE(list.Contains(Utf8("x")));
  EXPECT_FALSE(list.Contains(Utf8("z")));
  // A fresh index does not know what was held before it.
  list.setHashIndex(true);
  EXPECT_FALSE(list.Contains(Utf8("x")));
}

TEST(StringListEdits, InsertAtClampsThePosition) {
  StringList list;
  list.Append(Utf8("b"));
  EXPECT_TRUE(list.InsertAt(99, Utf8("c")));
  EXPECT_TRUE(list.InsertAt(-5, Utf8("a")));
  EXPECT_TRUE(list.Prepend(Utf8("0")));
  EXPECT_EQ(entries(list), (Strings{"0", "a", "b", "c"}));
  MultiFormText out;
  EXPECT_TRUE(list.Pop(out));
  EXPECT_EQ(lists_test::text(out), "c");
  EXPECT_TRUE(list.LastString(out));
  EXPECT_EQ(lists_test::text(out), "b");
  EXPECT_FALSE(list.GetString(3, out));
  EXPECT_EQ(lists_test::text(out), "");
}

TEST(StringListEdits, PopOfAnEmptyListOpensNoContext) {
  StringList list;
  list.Append(Utf8("x"));  // leaves "Append" in the log
  list.RemoveAt(0);
  MultiFormText out;
  EXPECT_FALSE(list.Pop(out));
  EXPECT_EQ(lists_test::logText(list).find("Pop"), std::string::npos);
}

TEST(StringListSearch, FindFirstMatchPrefersTheCaseSensitivePass) {
  StringList list;
  list.Append(Utf8("AB1"));
  list.Append(Utf8("ab2"));
  EXPECT_EQ(list.FindFirstMatch(Utf8("ab*"), 0), 1);
  EXPECT_EQ(list.FindFirstMatch(Utf8("AB*"), 0), 0);
  EXPECT_EQ(list.FindFirstMatch(Utf8("aB1"), 0), 0);
  EXPECT_EQ(list.FindFirstMatch(Utf8("zz*"), 0), -1);
  EXPECT_EQ(list.FindStr(Utf8("ab2"), 0), 1);
  EXPECT_EQ(list.FindStr(Utf8("ab2"), 2), -1);
}

TEST(StringListSerial, EdgeCases) {
  StringList two;
  two.Append(Utf8(""));
  two.Append(Utf8(""));
  MultiFormText serial;
  two.Serialize(serial);
  EXPECT_EQ(lists_test::text(serial), ",");
  StringList back;
  back.AppendSerialized(Utf8(","));
  EXPECT_EQ(entries(back), (Strings{"", ""}));
  StringList one;
  one.Append(Utf8(""));
  one.Serialize(serial);
  EXPECT_EQ(lists_test::text(serial), "");
  StringList none;
  none.AppendSerialized(Utf8(""));
  EXPECT_EQ(none.Count(), 0);
  // A decoded string keeps its zero bytes.
  StringList nul;
  nul.AppendSerialized(Utf8("YQBi"));  // "a\0b"
  EXPECT_EQ(entries(nul), (Strings{std::string("a\0b", 3)}));
}

// The serial form carries every byte of an entry, zero bytes included:
// what Python's base64 encodes comes back whole, and serialises again to
// the same text.
TEST(StringListSerial, ZeroBytesComeBackWhole) {
  ScratchDir dir("strlistnul");
  ASSERT_TRUE(dir.ok());
  const Strings strings = {std::string("ab\0cd", 5), std::string("ab\0", 3), std::string("\0", 1),
                           std::string("\0\0x", 3), "plain", std::string("x\0y\xC3\xA9", 5)};
  std::string hexLines;
  for (const std::string& e : strings) hexLines += lists_test::hex(e) + "\n";
  lists_test::writeBytes(dir / "in", hexLines);
  const std::string serial = lists_test::unhex(lists_test::lines(lists_test::oracle({"serialize", dir / "in"}))[0]);
  StringList list;
  EXPECT_TRUE(list.AppendSerialized(Utf8(serial)));
  EXPECT_EQ(entries(list), strings);
  MultiFormText again;
  list.Serialize(again);
  EXPECT_EQ(lists_test::text(again), serial);
  // Each entry read back through GetString, as a caller meets it.
  MultiFormText one;
  ASSERT_TRUE(list.GetString(0, one));
  EXPECT_EQ(lists_test::text(one), std::string("ab\0cd", 5));
}

// In unique mode entries that differ only after a zero byte are different
// strings; the C-string lookups compare what they are given with the whole
// entry.
TEST(StringListSerial, ZeroBytesAndUniqueMode) {
  StringList list;
  list.SetUniqueMode(true);
  // "ab\0cd", "ab\0xy", "ab\0cd" again, "ab".
  EXPECT_TRUE(list.AppendSerialized(Utf8("YWIAY2Q=,YWIAeHk=,YWIAY2Q=,YWI=")));
  EXPECT_EQ(entries(list), (Strings{std::string("ab\0cd", 5), std::string("ab\0xy", 5), "ab"}));
  EXPECT_TRUE(list.Contains(Utf8("ab")));
  EXPECT_EQ(list.FindStr(Utf8("ab"), 0), 2);
  EXPECT_TRUE(list.Remove(Utf8("ab")));
  EXPECT_FALSE(list.Contains(Utf8("ab")));
  EXPECT_EQ(entries(list), (Strings{std::string("ab\0cd", 5), std::string("ab\0xy", 5)}));
  EXPECT_TRUE(list.Append(Utf8("ab")));
  EXPECT_FALSE(list.Append(Utf8("ab")));
  list.Sort(true);
  EXPECT_EQ(entries(list), (Strings{"ab", std::string("ab\0cd", 5), std::string("ab\0xy", 5)}));
}

TEST(StringListSerial, RandomListsMatchThePythonModelAndReadBack) {
  ScratchDir dir("strlist");
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(28);
  constexpr int kRounds = 20;
  std::vector<std::unique_ptr<StringList>> lists;
  std::vector<std::string> files;
  for (int round = 0; round < kRounds; ++round) {
    auto list = std::make_unique<StringList>();
    list->SetCrlf(round % 2 == 0);
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      std::string s;
      const int len = static_cast<int>(rng() % (round < 10 ? 40 : 300));
      for (int k = 0; k < len; ++k) s += static_cast<char>(1 + rng() % 255);
      list->Append(Utf8(s));
    }
    // The model encodes the strings as stored (normalised).
    std::string hexLines;
    for (const auto& s : entries(*list)) hexLines += lists_test::hex(s) + "\n";
    files.push_back(dir / ("in" + std::to_string(round)));
    lists_test::writeBytes(files.back(), hexLines);
    lists.push_back(std::move(list));
  }
  std::vector<std::string> args = {"serialize"};
  args.insert(args.end(), files.begin(), files.end());
  const auto want = lists_test::lines(lists_test::oracle(args));
  ASSERT_EQ(want.size(), static_cast<std::size_t>(kRounds));
  for (int round = 0; round < kRounds; ++round) {
    StringList& list = *lists[static_cast<std::size_t>(round)];
    MultiFormText serial;
    list.Serialize(serial);
    EXPECT_EQ(lists_test::hex(lists_test::text(serial)), want[static_cast<std::size_t>(round)]) << round;
    StringList back;
    back.SetCrlf(list.GetCrlf());
    back.AppendSerialized(serial);
    EXPECT_EQ(entries(back), entries(list)) << round;
  }
}

TEST(StringListSets, SubtractKeepsTheKeptEntriesExactly) {
  // An indexed other list takes the fast path; a lone empty string and a
  // lone CR in a list without CR LF normalisation survive it.
  for (bool indexed : {true, false}) {
    StringList list;
    list.SetCrlf(false);
    list.Append(Utf8(""));
    list.Append(Utf8("a\rb"));
    list.Append(Utf8("gone"));
    list.Append(Utf8("line\nbreak"));
    StringList other;
    other.setHashIndex(indexed);
    other.Append(Utf8("gone"));
    list.Subtract(other);
    EXPECT_EQ(entries(list), (Strings{"", "a\rb", "line\nbreak"})) << indexed;
    EXPECT_TRUE(list.Contains(Utf8("a\rb"))) << indexed;
    EXPECT_FALSE(list.Contains(Utf8("gone"))) << indexed;
  }
}

TEST(StringListSets, UnionAppendsDuplicatesUnlessUnique) {
  StringList a, b;
  a.Append(Utf8("x"));
  b.Append(Utf8("x"));
  b.Append(Utf8("y"));
  a.Union(b);
  EXPECT_EQ(entries(a), (Strings{"x", "x", "y"}));
  StringList u;
  u.SetUniqueMode(true);
  u.Append(Utf8("x"));
  u.Union(b);
  EXPECT_EQ(entries(u), (Strings{"x", "y"}));
}

TEST(StringListOrder, SortIsStableAndPutsMissingEntriesFirst) {
  StringList list;
  for (const char* s : {"b", "a", "c", "a"}) list.Append(Utf8(s));
  TextBuffer* firstA = list.bufferAt(1);
  TextBuffer* secondA = list.bufferAt(3);
  list.items().append(nullptr);
  list.Sort(true);
  EXPECT_EQ(entries(list), (Strings{"(null)", "a", "a", "b", "c"}));
  EXPECT_EQ(list.bufferAt(1), firstA);
  EXPECT_EQ(list.bufferAt(2), secondA);
  list.Sort(false);
  EXPECT_EQ(entries(list), (Strings{"c", "b", "a", "a", "(null)"}));
  EXPECT_EQ(list.bufferAt(2), firstA);
  list.items().removeAt(4);
}

TEST(StringListOrder, ShuffleGivesAPermutation) {
  StringList empty;
  empty.Shuffle(10);
  EXPECT_EQ(empty.Count(), 0);
  StringList list;
  Strings want;
  for (int i = 0; i < 200; ++i) {
    want.push_back(std::to_string(i));
    list.Append(Utf8(want.back()));
  }
  list.Shuffle(1000);
  Strings got = entries(list);
  EXPECT_NE(got, want);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(StringListTokens, JoinSplitAndTokens) {
  StringList list;
  list.SplitAndAppend(Utf8("a--b----c--"), Utf8("--"));
  EXPECT_EQ(entries(list), (Strings{"a", "b", "c"}));
  MultiFormText joined;
  list.join(", ", joined);
  EXPECT_EQ(lists_test::text(joined), "a, b, c");
  StringList tokens;
  TextBuffer text("f(x, \"a b\")");
  tokens.appendTokens(text, "(),");
  EXPECT_EQ(entries(tokens), (Strings{"f", "(", "x", ",", "\"a b\"", ")"}));
  TextBuffer found;
  EXPECT_TRUE(list.findContainedIn(TextBuffer("xxBxx"), false, found));
  EXPECT_STREQ(found.getString(), "b");
  EXPECT_FALSE(list.findContainedIn(TextBuffer("xxBxx"), true, found));
}

TEST(StringListCsv, ColumnWithPlaceholders) {
  CsvTable table;
  TextBuffer csv("a,b\nc\n\"d,1\",e\n");
  SilentLog log;
  ASSERT_EQ(table.loadFromText(csv, ',', log), 3);
  StringList list;
  list.appendCsvColumn(table, 1, true);
  EXPECT_EQ(entries(list), (Strings{"b", "", "e"}));
  StringList first;
  first.appendCsvColumn(table, 0, false);
  EXPECT_EQ(entries(first), (Strings{"a", "c", "d,1"}));
  StringList marks;
  marks.appendCsvColumn(table, -1, true);
  EXPECT_EQ(entries(marks), (Strings{"#!$!(_0", "#!$!(_1", "#!$!(_2"}));
  StringList nothing;
  nothing.appendCsvColumn(table, -1, false);
  EXPECT_EQ(nothing.Count(), 0);
}

// --- Files ---------------------------------------------------------------

class StringListFiles : public ::testing::Test {
 protected:
  ScratchDir dir_{"strlistf"};
  Utf8 path(const std::string& name) { return Utf8(dir_ / name); }
};

TEST_F(StringListFiles, SaveToFileReplacesALongerFileExactly) {
  lists_test::writeBytes(dir_ / "out.txt", std::string(1000, 'z'));
  StringList list;
  list.Append(Utf8("one"));
  list.Append(Utf8("two"));
  EXPECT_TRUE(list.SaveToFile(path("out.txt")));
  EXPECT_EQ(lists_test::readAll(dir_ / "out.txt"), "one\r\ntwo\r\n");
  list.SetCrlf(false);
  EXPECT_TRUE(list.SaveToFile(path("out.txt")));
  EXPECT_EQ(lists_test::readAll(dir_ / "out.txt"), "one\ntwo\n");
  EXPECT_TRUE(list.SaveNthToFile(1, path("nth.txt")));
  EXPECT_EQ(lists_test::readAll(dir_ / "nth.txt"), "two");
  EXPECT_FALSE(list.SaveNthToFile(2, path("none.txt")));
}

// Like every writer of the library, SaveToFile creates no missing folder:
// the save fails with the system's reason and nothing appears on disk.
TEST_F(StringListFiles, SaveToFileCreatesNoFolder) {
  StringList list;
  list.Append(Utf8("one"));
  EXPECT_FALSE(list.SaveToFile(path("sub/dir/out.txt")));
  struct stat st;
  EXPECT_NE(::stat((dir_ / "sub").c_str(), &st), 0);
  const std::string log = lists_test::logText(list);
  EXPECT_NE(log.find("Failed."), std::string::npos) << log;
  EXPECT_NE(log.find("A folder on the path does not exist."), std::string::npos) << log;
  // The same with the other savers.
  EXPECT_FALSE(list.SaveToFile2(path("sub/out.txt"), Utf8("utf-8")));
  EXPECT_FALSE(list.SaveNthToFile(0, path("sub/out.txt")));
  EXPECT_NE(::stat((dir_ / "sub").c_str(), &st), 0);
}

// SaveToFile2 reports what it could not write: an unknown charset writes
// nothing (the old file stays), a character the charset lacks is left out
// of the file and the save is false, with the count of such characters.
TEST_F(StringListFiles, SaveToFile2SaysWhatItCouldNotWrite) {
  StringList list;
  list.Append(Utf8("caf\xC3\xA9"));
  list.Append(Utf8("\xE6\x97\xA5 x"));
  lists_test::writeBytes(dir_ / "keep.txt", "old content");
  EXPECT_FALSE(list.SaveToFile2(path("keep.txt"), Utf8("no-such-charset")));
  EXPECT_EQ(lists_test::readAll(dir_ / "keep.txt"), "old content");
  EXPECT_NE(lists_test::logText(list).find("Unknown charset."), std::string::npos);
  for (const char* charset : {"windows-1252", "ansi"}) {
    EXPECT_FALSE(list.SaveToFile2(path("lossy.txt"), Utf8(charset))) << charset;
    EXPECT_EQ(lists_test::readAll(dir_ / "lossy.txt"), "caf\xE9\r\n x\r\n") << charset;
    const std::string log = lists_test::logText(list);
    EXPECT_NE(log.find("Some characters cannot be written in this charset."), std::string::npos) << log;
    EXPECT_NE(log.find("unconvertibleCount: 1"), std::string::npos) << log;
  }
  // What the charset holds is a success.
  EXPECT_TRUE(list.SaveToFile2(path("whole.txt"), Utf8("utf-16le")));
}

TEST_F(StringListFiles, SaveToFile2MatchesPythonEncode) {
  const std::string lines[] = {"caf\xC3\xA9", "\xE2\x82\xAC 5", "plain"};
  std::string joined;
  StringList list;
  for (const auto& l : lines) {
    list.Append(Utf8(l));
    joined += l + "\r\n";
  }
  struct Case {
    const char* ours;
    const char* python;
  } cases[] = {{"utf-8", "utf-8"},        {"windows-1252", "cp1252"}, {"utf-16le", "utf-16-le"},
               {"utf-16be", "utf-16-be"}, {"ansi", "cp1252"},         {"iso-8859-15", "iso8859-15"}};
  std::vector<std::string> args = {"encode", lists_test::hex(joined)};
  for (const auto& c : cases) args.push_back(c.python);
  const auto want = lists_test::lines(lists_test::oracle(args));
  ASSERT_EQ(want.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(list.SaveToFile2(path("c.txt"), Utf8(cases[i].ours))) << cases[i].ours;
    EXPECT_EQ(lists_test::hex(lists_test::readAll(dir_ / "c.txt")), want[i]) << cases[i].ours;
  }
  EXPECT_NE(lists_test::logText(list).find("saveToFile2"), std::string::npos);
}

TEST_F(StringListFiles, EveryByteOrderMarkLoadsToTheSameStrings) {
  const std::string utf8 = "caf\xC3\xA9\r\n\xE2\x82\xAC\r\nend";
  const Strings want = {"caf\xC3\xA9", "\xE2\x82\xAC", "end"};
  struct Case {
    const char* name;
    std::string prefix;
  } cases[] = {{"utf8bom", "\xEF\xBB\xBF"}, {"utf16le", "\xFF\xFE"}, {"utf16be", "\xFE\xFF"}};
  const auto bodies = lists_test::lines(
      lists_test::oracle({"encode", lists_test::hex(utf8), "utf-8", "utf-16-le", "utf-16-be"}));
  ASSERT_EQ(bodies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    lists_test::writeBytes(dir_ / c.name, c.prefix + lists_test::unhex(bodies[i]));
    StringList list;
    ASSERT_TRUE(list.LoadFromFile(path(c.name))) << c.name;
    EXPECT_EQ(entries(list), want) << c.name;
  }
  // Without a mark the bytes are ANSI (1252).
  lists_test::writeBytes(dir_ / "ansi", "caf\xE9\n\x80\nend");
  StringList ansi;
  ASSERT_TRUE(ansi.LoadFromFile(path("ansi")));
  EXPECT_EQ(entries(ansi), want);
  StringList named;
  lists_test::writeBytes(dir_ / "latin", "caf\xE9\n\xA4\nend");
  ASSERT_TRUE(named.LoadFromFile2(path("latin"), Utf8("iso-8859-15")));
  EXPECT_EQ(entries(named), want);
  StringList missing;
  EXPECT_FALSE(missing.LoadFromFile(path("nope")));
  EXPECT_NE(lists_test::logText(missing).find("Failed."), std::string::npos);
}

TEST_F(StringListFiles, SavedFilesReadBack) {
  StringList list;
  list.Append(Utf8("\xC3\xA9t\xC3\xA9"));
  list.Append(Utf8(""));
  list.Append(Utf8("x"));
  ASSERT_TRUE(list.SaveToFile2(path("rt.txt"), Utf8("utf-16")));
  StringList back;
  ASSERT_TRUE(back.LoadFromFile(path("rt.txt")));
  // The line end after the last entry ends it; it adds no empty entry.
  EXPECT_EQ(entries(back), (Strings{"\xC3\xA9t\xC3\xA9", "", "x"}));
}

// A file that SaveToFile wrote (the entries' UTF-8) loads as it was saved,
// and a list kept in a file stays the same over many loads and saves; a
// file in the ANSI code page still loads from ANSI. The one kind of ANSI
// text taken otherwise is text whose bytes are also UTF-8 with characters
// beyond ASCII ("\xC3\xA9" is "\xC3\x83\xC2\xA9" in 1252 but reads as
// U+00E9).
TEST_F(StringListFiles, SaveToFileAndLoadFromFileKeepNonAsciiEntries) {
  StringList list;
  for (const char* e : {"caf\xC3\xA9", "two", "", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 x"})
    list.Append(Utf8(e));
  const Strings want = entries(list);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(list.SaveToFile(path("keep.txt")));
    list.Clear();
    ASSERT_TRUE(list.LoadFromFile(path("keep.txt")));
    EXPECT_EQ(entries(list), want) << "round " << round;
  }
  EXPECT_EQ(lists_test::readAll(dir_ / "keep.txt"),
            "caf\xC3\xA9\r\ntwo\r\n\r\n\xE6\x97\xA5\xE6\x9C\xAC\r\n\xF0\x9F\x98\x80 x\r\n");
  struct Case {
    std::string bytes;
    Strings want;
  } cases[] = {
      {"caf\xE9\r\n", {"caf\xC3\xA9"}},                            // 1252
      {"\xE9t\xE9\n\x80\n", {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}},  // 1252
      {"\xC3\xA9\n\xE9\n", {"\xC3\x83\xC2\xA9", "\xC3\xA9"}},       // not UTF-8 as a whole: 1252
      {"\xC0\xA9\n", {"\xC3\x80\xC2\xA9"}},                          // an overlong form is no UTF-8
      {"\xE2\x82\n", {"\xC3\xA2\xE2\x80\x9A"}},                     // nor a cut-short sequence
      {"\xC3\xA9\n", {"\xC3\xA9"}},                                  // UTF-8
      {"plain\n", {"plain"}},
      {"", {}},
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    lists_test::writeBytes(dir_ / "in.txt", c.bytes);
    StringList in;
    ASSERT_TRUE(in.LoadFromFile(path("in.txt")));
    EXPECT_EQ(entries(in), c.want) << lists_test::hex(c.bytes);
    StringList viaLog;
    SilentLog log;
    ASSERT_TRUE(viaLog.loadFromFileUtf8((dir_ / "in.txt").c_str(), log));
    EXPECT_EQ(entries(viaLog), c.want) << lists_test::hex(c.bytes);
  }
}

// Random lists of 0-20 entries (empty ones anywhere, the last included;
// text beyond ASCII, characters outside 1252 and outside the BMP) saved in
// every form the list writes and loaded into a fresh list, entry for entry
// the same.
TEST_F(StringListFiles, RandomListsReadBackAsSaved) {
  std::mt19937 gen(5120);
  struct Piece {
    const char* utf8;
    bool in1252;
  };
  const Piece pieces[] = {{"a", true},
                          {"word", true},
                          {" x y ", true},
                          {"\t", true},
                          {",;\"", true},
                          {"\xC3\xA9", true},                  // e acute
                          {"\xE2\x82\xAC", true},              // euro sign (0x80 in 1252)
                          {"\xC5\x92", true},                  // OE ligature (0x8C)
                          {"\xC3\x9F", true},                  // sharp s
                          {"\xD0\x96", false},                 // Cyrillic
                          {"\xE6\x97\xA5\xE6\x9C\xAC", false},  // CJK
                          {"\xF0\x9F\x98\x80", false}};        // beyond the BMP
  const int nPieces = static_cast<int>(std::size(pieces));
  int fitted = 0, withEmptyLast = 0;
  for (int round = 0; round < 200; ++round) {
    StringList list;
    bool fits = true;
    const int n = static_cast<int>(gen() % 21);
    for (int i = 0; i < n; ++i) {
      std::string e;
      if (gen() % 4 != 0) {
        const int k = 1 + static_cast<int>(gen() % 4);
        for (int j = 0; j < k; ++j) {
          const Piece& p = pieces[gen() % nPieces];
          e += p.utf8;
          fits = fits && p.in1252;
        }
      }
      list.Append(Utf8(e));
    }
    if (n > 0 && list.lengthAt(n - 1) == 0) ++withEmptyLast;
    const Strings want = entries(list);
    ASSERT_EQ(static_cast<int>(want.size()), n);
    auto check = [&](const char* how, auto&& load) {
      StringList back;
      ASSERT_TRUE(load(back)) << how;
      EXPECT_EQ(entries(back), want) << how << " round " << round;
    };
    for (bool crlf : {true, false}) {
      list.SetCrlf(crlf);
      ASSERT_TRUE(list.SaveToFile(path("l.txt")));
      check(crlf ? "SaveToFile crlf" : "SaveToFile lf",
            [&](StringList& b) { return b.LoadFromFile(path("l.txt")); });
      MultiFormText text;
      ASSERT_TRUE(list.SaveToText(text));
      check("SaveToText", [&](StringList& b) { return b.LoadFromText(text); });
    }
    struct Named {
      const char* charset;
      bool needsFit;
      bool plainLoad;  // LoadFromFile reads it too (UTF-16 is written without a mark)
    } named[] = {{"utf-8", false, true}, {"utf-16", false, false}, {"windows-1252", true, false}};
    for (const Named& c : named) {
      if (c.needsFit && !fits) continue;
      if (c.needsFit) ++fitted;
      ASSERT_TRUE(list.SaveToFile2(path("n.txt"), Utf8(c.charset))) << c.charset;
      check(c.charset, [&](StringList& b) { return b.LoadFromFile2(path("n.txt"), Utf8(c.charset)); });
      if (c.plainLoad) check(c.charset, [&](StringList& b) { return b.LoadFromFile(path("n.txt")); });
    }
  }
  EXPECT_GT(fitted, 20);
  EXPECT_GT(withEmptyLast, 20);
}

}  // namespace
}  // namespace complib
