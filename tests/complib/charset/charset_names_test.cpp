// Charset names: every canonical name and every alias key of the tables in
// charset_names.tsv resolves as listed, in any case, with '_' for '-' and
// with surrounding white space; CharsetSpec's special names.
#include "complib/charset/charset_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "complib/core/library_globals.h"

using namespace complib;

namespace {

struct NameRow {
  int page;
  std::string name;
};

struct AliasRow {
  std::string key;
  int page;
};

// Rows keep their file order in the vectors, duplicates included, so their sizes can be checked as
// row counts. nameOf finds a canonical name by page and can miss: a page may have aliases and no
// name, as 51950 does.
struct Tables {
  std::vector<NameRow> names;
  std::vector<AliasRow> aliases;
  std::map<int, std::string> nameOf;
};

// The static local is filled on the first call and shared by the tests afterwards. A table file
// that does not open fails an expectation during that first call only and leaves the vectors
// empty, so later users would loop over nothing.
const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    std::ifstream in(CHARSET_NAMES_TABLE);
    EXPECT_TRUE(in) << CHARSET_NAMES_TABLE;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string kind, a, b;
      std::getline(fields, kind, '\t');
      std::getline(fields, a, '\t');
      std::getline(fields, b, '\t');
      if (kind == "name") {
        // The two kinds of row order their columns differently: a name row has the page first, an
        // alias row has the key first. std::stoi throws if the page column is not a number.
        t.names.push_back({std::stoi(a), b});
        t.nameOf[std::stoi(a)] = b;
      } else if (kind == "alias") {
        t.aliases.push_back({a, std::stoi(b)});
      }
    }
    return t;
  }();
  return t;
}

// Keeps the process-wide code pages at their defaults around each test.
class CharsetNamesTest : public ::testing::Test {
protected:
  // The expectations for "ansi" and "oem" rest on these two pages. TearDown sets them again
  // because a test may change them, and it runs even when the test body stops at a failed
  // assertion.
  void SetUp() override { ASSERT_TRUE(LibraryGlobals::setCodePages(1252, 437)); }
  void TearDown() override { LibraryGlobals::setCodePages(1252, 437); }
};

TEST_F(CharsetNamesTest, TablesAreComplete) {
  const auto& t = tables();
  EXPECT_EQ(t.names.size(), 140u);
  EXPECT_EQ(t.aliases.size(), 422u);
  std::set<int> aliasPages;
  for (const auto& a : t.aliases) aliasPages.insert(a.page);
  // With 148 pages reached by aliases and only 140 name rows, at least eight alias pages have no
  // canonical name.
  EXPECT_EQ(aliasPages.size(), 148u);

  // The library lists exactly the same rows.
  ASSERT_EQ(CharsetNames::pageNameCount(), int(t.names.size()));
  ASSERT_EQ(CharsetNames::aliasCount(), int(t.aliases.size()));
  // Sets make the comparison independent of the order in which the library lists its rows. They
  // also drop duplicates, which is why the counts are asserted first: with distinct rows in the
  // file, a library row listed twice would leave its set one short.
  std::set<std::pair<int, std::string>> expectNames, gotNames;
  std::set<std::pair<std::string, int>> expectAliases, gotAliases;
  for (const auto& n : t.names) expectNames.insert({n.page, n.name});
  for (const auto& a : t.aliases) expectAliases.insert({a.key, a.page});
  for (int i = 0; i < CharsetNames::pageNameCount(); ++i) {
    int page = 0;
    const char* name = nullptr;
    ASSERT_TRUE(CharsetNames::pageNameAt(i, page, name));
    gotNames.insert({page, name});
  }
  for (int i = 0; i < CharsetNames::aliasCount(); ++i) {
    int page = 0;
    const char* key = nullptr;
    ASSERT_TRUE(CharsetNames::aliasAt(i, key, page));
    gotAliases.insert({key, page});
  }
  EXPECT_EQ(gotNames, expectNames);
  EXPECT_EQ(gotAliases, expectAliases);
  int page;
  const char* text;
  // The valid indexes run from 0 to 139, so these two calls probe just past the end and just
  // before the start.
  EXPECT_FALSE(CharsetNames::pageNameAt(140, page, text));
  EXPECT_FALSE(CharsetNames::aliasAt(-1, text, page));
}

TEST_F(CharsetNamesTest, EveryPageHasItsCanonicalName) {
  for (const auto& n : tables().names) {
    // The old text shows that a successful call replaces the buffer's content instead of appending
    // to it.
    TextBuffer out("stale");
    EXPECT_TRUE(CharsetNames::codePageToName(n.page, out)) << n.page;
    EXPECT_STREQ(out.getString(), n.name.c_str());
    CharsetSpec spec;
    spec.setByCodePage(n.page);
    EXPECT_EQ(spec.codePage(), n.page);
    EXPECT_TRUE(spec.nameEquals(n.name.c_str()));
  }
  // Pages without a canonical name are refused here even if aliases lead to them. For example,
  // setByCodePage(51950) leaves page 0, while setByName("euc-tw") does give 51950.
  for (int page : {0, 1, 28600, 28601, 51950, 54935, 65002, -1}) {
    TextBuffer out("stale");
    EXPECT_FALSE(CharsetNames::codePageToName(page, out)) << page;
    EXPECT_EQ(out.getSize(), 0u);
    CharsetSpec spec;
    spec.setByCodePage(page);
    EXPECT_EQ(spec.codePage(), 0);
    EXPECT_STREQ(spec.charsetName(), "");
  }
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so a char that may be signed is made
  // unsigned first.
  for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string underscores(std::string s) {
  for (auto& c : s)
    if (c == '-') c = '_';
  return s;
}

TEST_F(CharsetNamesTest, EveryAliasResolvesInEveryForm) {
  const auto& t = tables();
  for (const auto& a : t.aliases) {
    // For the key "euc-jp" the forms are "euc-jp", "EUC-JP", "euc_jp" and "EUC_JP" with white
    // space on both sides. All four must come back as the key itself.
    const std::string forms[] = {a.key, upper(a.key), underscores(a.key), " \t" + upper(underscores(a.key)) + "\r\n "};
    for (const auto& form : forms) {
      // nameToCodePage rewrites its argument, so each form needs a fresh buffer. The calls below
      // take the raw form and have to normalise it themselves.
      TextBuffer name(form.c_str());
      EXPECT_EQ(CharsetNames::nameToCodePage(name), a.page) << '"' << form << '"';
      EXPECT_STREQ(name.getString(), a.key.c_str()) << "normalised in place";
      EXPECT_EQ(CharsetNames::codePageFromName(form.c_str()), a.page) << form;
      EXPECT_TRUE(CharsetNames::isKnownName(form.c_str())) << form;

      CharsetSpec spec;
      EXPECT_TRUE(spec.setByName(form.c_str())) << form;
      const auto canonical = t.nameOf.find(a.page);
      // Only this exact spelling is caught before the alias lookup. Its upper-case and underscore
      // forms still resolve to the alias page, 50000.
      if (form == "x-user-defined") {
        EXPECT_EQ(spec.codePage(), 0) << "the exact name clears";
        continue;
      }
      EXPECT_EQ(spec.codePage(), a.page) << form;
      EXPECT_STREQ(spec.charsetName(), canonical == t.nameOf.end() ? "" : canonical->second.c_str()) << form;
    }
  }
}

// These rows show that a name's page need not lead back to the same name: "gb18030" gives page
// 936, whose canonical name is "gb2312". An empty third column marks a page that is set although
// it has no canonical name.
TEST_F(CharsetNamesTest, TellingRows) {
  struct Case {
    const char* name;
    int page;
    const char* canonical;
  } cases[] = {
      {"gb18030", 936, "gb2312"},        {"gb18030-2000", 936, "gb2312"},
      {"euc-jp", 51932, "euc-jp"},       {"csiso2022jp", 50220, "iso-2022-jp"},
      {"iso-2022-jp", 50220, "iso-2022-jp"}, {"iso-2022-jp-1", 50221, "csiso2022jp"},
      {"iso-2022-jp-2", 50222, "iso-2022-jp"}, {"euc-tw", 51950, ""},
      {"x-cp21027", 21027, ""},          {"cp930", 50930, ""},
      {"x-ebcdic-japaneseanduscanada", 50931, ""}, {"iso-2022-kr-8bit", 51949, "euc-kr"},
      {"iso-2022-jpeuc", 51932, "euc-jp"}, {"x-ms-cp932", 932, "shift_jis"},
      {"shift_jis", 932, "shift_jis"},   {"Shift-JIS", 932, "shift_jis"},
      {"iso-8859-8 visual", 28598, "iso-8859-8"}, {"ISO_8859-8 Visual", 28598, "iso-8859-8"},
      {"ebcdic-latin9--euro", 20924, "ibm00924"}, {"X-User-Defined", 50000, ""},
  };
  for (const auto& c : cases) {
    CharsetSpec spec;
    EXPECT_TRUE(spec.setByName(c.name)) << c.name;
    EXPECT_EQ(spec.codePage(), c.page) << c.name;
    EXPECT_STREQ(spec.charsetName(), c.canonical) << c.name;
  }
  // Canonical names that lead to another page.
  for (int page : {20932, 50221, 50222, 54936}) {
    TextBuffer name;
    ASSERT_TRUE(CharsetNames::codePageToName(page, name));
    // Page 50222, for instance, is named "iso-2022-jp", but that name resolves to 50220. Code that
    // stores the name in place of the number would therefore change the page.
    EXPECT_NE(CharsetNames::nameToCodePage(name), page) << page;
  }
}

TEST_F(CharsetNamesTest, SpecialNames) {
  CharsetSpec spec;
  EXPECT_TRUE(spec.setByName(" UTF_8 "));
  EXPECT_EQ(spec.codePage(), 65001);
  EXPECT_STREQ(spec.charsetName(), "utf-8");

  // Null, the empty string, "ansi" in any case and one- or two-character names unknown to the
  // alias table all select the library's ANSI page, and setByName reports success.
  for (const char* ansi : {static_cast<const char*>(nullptr), "", "ansi", "ANSI", " Ansi ", "xx", "A", "%"}) {
    CharsetSpec s;
    EXPECT_TRUE(s.setByName(ansi)) << (ansi ? ansi : "(null)");
    EXPECT_EQ(s.codePage(), 1252);
    EXPECT_STREQ(s.charsetName(), "windows-1252");
  }
  // Short names the alias table knows are not taken for the ANSI page.
  const std::pair<const char*, int> shortNames[] = {{"us", 20127}, {"L1", 28591}, {"l2", 28592}, {"l5", 28599},
                                                    {"L9", 28605}};
  for (auto [name, page] : shortNames) {
    CharsetSpec s;
    EXPECT_TRUE(s.setByName(name));
    EXPECT_EQ(s.codePage(), page) << name;
  }

  EXPECT_TRUE(spec.setByName("oem"));
  EXPECT_EQ(spec.codePage(), 437);
  EXPECT_STREQ(spec.charsetName(), "ibm437");

  for (const char* clears : {"default", "x-user-defined"}) {
    CharsetSpec s;
    // Starting from a real page makes the clearing visible, as a new spec could already hold page
    // 0.
    s.setByCodePage(65001);
    EXPECT_TRUE(s.setByName(clears));
    EXPECT_EQ(s.codePage(), 0);
    EXPECT_STREQ(s.charsetName(), "");
  }
  // Unknown names also clear the spec, so only the return value tells them from "default". That
  // word is matched by exact case, and a space inside a name is not dropped, so "utf 8" stays
  // unknown.
  for (const char* unknown : {"Default", "no-such-charset", "utf-9", "utf 8"}) {
    CharsetSpec s;
    s.setByCodePage(65001);
    EXPECT_FALSE(s.setByName(unknown)) << unknown;
    EXPECT_EQ(s.codePage(), 0);
    EXPECT_STREQ(s.charsetName(), "");
    EXPECT_FALSE(CharsetNames::isKnownName(unknown));
  }
  EXPECT_EQ(CharsetNames::codePageFromName(nullptr), 0);

  TextBuffer name("  Windows_1250\t");
  EXPECT_TRUE(isKnownCharset(name));
  EXPECT_STREQ(name.getString(), "windows-1250");
}

// The pages are changed before the names are resolved, so a result fixed at 1252 or 437 would
// fail. The short-name rule follows the setting too: "zz" gives 1251.
TEST_F(CharsetNamesTest, FollowsTheLibraryCodePages) {
  ASSERT_TRUE(LibraryGlobals::setCodePages(1251, 866));
  CharsetSpec spec;
  EXPECT_TRUE(spec.setByName(nullptr));
  EXPECT_EQ(spec.codePage(), 1251);
  EXPECT_STREQ(spec.charsetName(), "windows-1251");
  EXPECT_TRUE(spec.setByName("OEM"));
  EXPECT_EQ(spec.codePage(), 866);
  EXPECT_STREQ(spec.charsetName(), "cp866");
  TextBuffer out;
  EXPECT_TRUE(CharsetNames::ansiCharsetName(out));
  EXPECT_STREQ(out.getString(), "windows-1251");
  EXPECT_EQ(CharsetNames::codePageFromName("zz"), 1251);
}

TEST_F(CharsetNamesTest, CopiesAreIndependent) {
  CharsetSpec a;
  a.setByCodePage(1200);
  CharsetSpec b(a);
  CharsetSpec c;
  c = a;
  a.setByCodePage(1201);
  EXPECT_EQ(b.codePage(), 1200);
  EXPECT_STREQ(b.charsetName(), "unicode");
  EXPECT_STREQ(c.charsetName(), "unicode");
  EXPECT_STREQ(a.charsetName(), "unicodefffe");
  // Assigning a spec to itself must not lose the name, which would happen if the target were
  // cleared before the source was read.
  EXPECT_TRUE(c.assign(c));
  EXPECT_STREQ(c.charsetName(), "unicode");
  c.clear();
  EXPECT_EQ(c.codePage(), 0);
  // A cleared spec has an empty name, and null compares equal to it just as "" does.
  EXPECT_TRUE(c.nameEquals(nullptr));
  EXPECT_TRUE(c.nameEquals(""));
}

}  // namespace
