// XmlAttrSet: escaping, duplicates and the two switches, lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_attr_set.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

using complib::TextBuffer;
using complib::XmlAttrSet;

namespace {

// Returned as a std::string so that the text is copied before the local buffer goes, and the cases
// can compare it by content.
std::string escaped(const std::string& value) {
  TextBuffer out;
  XmlAttrSet::escapeValue(out, value.data(), static_cast<std::uint32_t>(value.size()));
  return out.getString();
}

// The set may rewrite the name buffer it is given, so each call wraps the name in a fresh one. The
// value must be a terminated string, since strlen measures it.
bool add(XmlAttrSet& set, const char* name, const char* value) {
  TextBuffer n(name);
  return set.add(n, value, static_cast<std::uint32_t>(std::strlen(value)));
}

// Switches are process-wide: every test leaves them off.
struct SwitchesOff {
  // A failed ASSERT returns from the test, and the destructor still runs then, so a switch left on
  // cannot change what later tests in the process see.
  ~SwitchesOff() {
    XmlAttrSet::setLowerCaseNames(0);
    XmlAttrSet::setReplaceDuplicateNames(0);
  }
};

// The range of a reference is tried on both sides: &#x10FFFF; passes, while &#1114112;, which is
// 0x110000, is escaped, as are zero and the surrogate 0xD800. The row of many nines does not fit
// in 64 bits, so a parser that let its number wrap could take it for a valid one. Named references
// get no special treatment: the ampersand of &amp; is escaped again.
TEST(XmlAttrSetEscape, CharactersAndNumericReferences) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
      {"it's >", "it&apos;s &gt;"},
      // Complete references naming a character pass; everything else is escaped.
      {"&#169; &#x41; &#X41;", "&#169; &#x41; &amp;#X41;"},
      {"&#x1F600;", "&#x1F600;"},
      {"&#12 ", "&amp;#12 "},
      {"&#x;", "&amp;#x;"},
      {"&#;", "&amp;#;"},
      {"&#", "&amp;#"},
      {"&", "&amp;"},
      {"&#0;", "&amp;#0;"},
      {"&#xD800;", "&amp;#xD800;"},
      {"&#1114112;", "&amp;#1114112;"},
      {"&#99999999999999999999999;", "&amp;#99999999999999999999999;"},
      {"&#x10FFFF;", "&#x10FFFF;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.value), c.expected) << c.value;
}

TEST(XmlAttrSetEscape, StopsAtLengthAndAtNul) {
  TextBuffer out;
  // Three bytes take in a, b and the bracket; the rest of the literal must not appear.
  XmlAttrSet::escapeValue(out, "ab<cd", 3);
  EXPECT_STREQ(out.getString(), "ab&lt;");
  out.clear();
  // The zero at index 1 lies within the given length of 4, yet it ends the value, so the bracket
  // behind it is not written.
  XmlAttrSet::escapeValue(out, "a\0<b", 4);
  EXPECT_STREQ(out.getString(), "a");
  // A reference cut by the length is not complete.
  out.clear();
  // The first four bytes are &#65 and the semicolon is the fifth. Without it the ampersand is
  // escaped and the digits are copied as they are.
  XmlAttrSet::escapeValue(out, "&#65;", 4);
  EXPECT_STREQ(out.getString(), "&amp;#65");
}

TEST(XmlAttrSet, DuplicatesKeptByDefaultAndReplacedBySwitch) {
  SwitchesOff off;
  XmlAttrSet set;
  ASSERT_TRUE(add(set, "id", "1"));
  ASSERT_TRUE(add(set, "x", "y"));
  ASSERT_TRUE(add(set, "id", "2"));
  EXPECT_EQ(set.count(), 3);
  TextBuffer v;
  ASSERT_TRUE(set.valueOf("id", v));
  // With duplicates kept, a lookup by name answers the earliest pair.
  EXPECT_STREQ(v.getString(), "1");
  // removeAll answers its last removeFirst, which found nothing more.
  EXPECT_FALSE(set.removeAll("id"));
  EXPECT_EQ(set.count(), 1);
  EXPECT_FALSE(set.hasName("id"));

  XmlAttrSet::setReplaceDuplicateNames(1);
  XmlAttrSet other;
  add(other, "id", "1");
  add(other, "x", "y");
  add(other, "id", "2");
  // The second id takes out the first and is then appended instead of taking over its place. The
  // order is therefore x, id, and index 1 holds the new value.
  ASSERT_EQ(other.count(), 2);
  TextBuffer name, value;
  ASSERT_TRUE(other.pairAt(1, name, value));
  EXPECT_STREQ(name.getString(), "id");
  EXPECT_STREQ(value.getString(), "2");
}

TEST(XmlAttrSet, LowerCaseNamesSwitchAndExactLookups) {
  SwitchesOff off;
  XmlAttrSet::setLowerCaseNames(1);
  XmlAttrSet set;
  TextBuffer name("ID");
  ASSERT_TRUE(set.add(name, "v", 1));
  EXPECT_STREQ(name.getString(), "id");  // the caller's buffer changed in place
  EXPECT_TRUE(set.hasName("id"));
  // The switch folds names as they are stored, not the name being looked up, so the spelling the
  // caller used no longer matches.
  EXPECT_FALSE(set.hasName("ID"));
  ASSERT_TRUE(set.addBytes("ABC", 3, "w", 1));
  EXPECT_TRUE(set.hasName("abc"));
}

TEST(XmlAttrSet, EmptyNames) {
  XmlAttrSet set;
  // addBytes reports success for an empty name but stores nothing, and a null name counts as empty
  // whatever length comes with it. Callers can't take true to mean that the count grew.
  EXPECT_TRUE(set.addBytes("", 0, "v", 1));
  EXPECT_TRUE(set.addBytes(nullptr, 3, "v", 1));
  EXPECT_EQ(set.count(), 0);
  TextBuffer empty;
  // Unlike addBytes, add does store a pair with an empty name. The lookup below still does not
  // find it, so it can be reached by index only.
  EXPECT_TRUE(set.add(empty, "v", 1));
  EXPECT_EQ(set.count(), 1);
  EXPECT_FALSE(set.hasName(""));
}

TEST(XmlAttrSet, LookupsByIndexAndName) {
  XmlAttrSet set;
  EXPECT_EQ(set.count(), 0);
  TextBuffer out("junk");
  EXPECT_FALSE(set.valueOf("a", out));
  // A failed lookup empties the output buffer, so a caller never reads a value left from an
  // earlier call.
  EXPECT_STREQ(out.getString(), "");
  set.addBytes("a", 1, "one", 3);
  // A null value of length 0 is kept as an empty value, so this pair still takes index 1.
  set.addBytes("bb", 2, nullptr, 0);
  set.addBytes("c", 1, "three", 5);
  TextBuffer name, value;
  ASSERT_TRUE(set.pairAt(2, name, value));
  EXPECT_STREQ(name.getString(), "c");
  EXPECT_STREQ(value.getString(), "three");
  // Three pairs make 0 to 2 the valid indexes; 3 and -1 try the first index outside at each end.
  EXPECT_FALSE(set.pairAt(3, name, value));
  EXPECT_FALSE(set.pairAt(-1, name, value));
  set.nameAt(1, name);
  EXPECT_STREQ(name.getString(), "bb");
  ASSERT_TRUE(set.valueAt(1, value));
  EXPECT_STREQ(value.getString(), "");
  // Taking out the middle pair moves the one behind it, so the next lookup shows that c still
  // finds its own value.
  EXPECT_TRUE(set.removeFirst("bb"));
  ASSERT_TRUE(set.valueOf("c", value));
  EXPECT_STREQ(value.getString(), "three");
  TextBuffer written;
  set.write(written);
  EXPECT_STREQ(written.getString(), " a=\"one\" c=\"three\"");
}

TEST(XmlAttrSet, HasValueAndWildcards) {
  XmlAttrSet set;
  set.addBytes("k", 1, "ab", 2);
  set.addBytes("e", 1, "", 0);
  const struct {
    const char* name;
    // The values abc and a are one character longer and shorter than the stored ab, so a
    // comparison that stops at the shorter length would fail here. A null value equals an empty
    // one, but does not stand for a missing name or match a value with text.
    const char* value;
    bool expected;
  } values[] = {{"k", "ab", true}, {"k", "abc", false},  {"k", "a", false}, {"k", nullptr, false},
                {"e", "", true},   {"e", nullptr, true}, {"e", "x", false}, {"z", "ab", false}};
  for (const auto& c : values)
    EXPECT_EQ(set.hasValue(c.name, c.value), c.expected) << c.name << "=" << (c.value ? c.value : "(null)");

  // The value is 603 characters long, so the star has to run over hundreds of them before the tail
  // matches.
  std::string longValue(600, 'x');
  longValue += "end";
  set.addBytes("long", 4, longValue.data(), static_cast<std::uint32_t>(longValue.size()));
  EXPECT_TRUE(set.valueMatches("long", "x*end"));
  EXPECT_FALSE(set.valueMatches("long", "y*"));
  EXPECT_TRUE(set.valueMatches("k", "a*"));
  EXPECT_TRUE(set.valueMatches("e", nullptr));
  EXPECT_FALSE(set.valueMatches("k", "A*"));
}

TEST(XmlAttrSet, RemoveAllStopsAfter101) {
  XmlAttrSet set;
  for (int i = 0; i < 105; ++i) set.addBytes("d", 1, "v", 1);
  // One call takes out 101 of the 105 pairs and leaves 4. It answers true because its last removal
  // still found a pair, so true here means that more may be left.
  EXPECT_TRUE(set.removeAll("d"));
  EXPECT_EQ(set.count(), 4);
  set.clear();
  EXPECT_EQ(set.count(), 0);
  EXPECT_FALSE(set.removeAll("d"));
}

}  // namespace

// A set made by create keeps its first stores in its own block; they must
// give way to larger ones, come back after a clear and never be handed to
// the pages as blocks of their own (AddressSanitizer sees that).
TEST(XmlAttrSet, OwnStoresGiveWayToLargerOnesAndComeBackAfterClear) {
  // Each round adds 26 characters of names and 462 of values, 488 together: more than the first
  // four sizes and less than 5000.
  for (std::uint32_t firstChars : {0u, 10u, 48u, 100u, 5000u}) {
    XmlAttrSet* set = XmlAttrSet::create(firstChars);
    ASSERT_NE(set, nullptr);
    // The second round fills the same set again after the clear.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (int i = 0; i < 12; ++i) {
        // Lengths run 0, 7, 14 up to 77 and each value has its own letter, so a wrong offset or
        // length shows up as wrong text.
        pairs.emplace_back("n" + std::to_string(i), std::string(static_cast<std::size_t>(i * 7), 'a' + i));
        ASSERT_TRUE(set->addBytes(pairs.back().first.data(), static_cast<std::uint32_t>(pairs.back().first.size()),
                                  pairs.back().second.data(),
                                  static_cast<std::uint32_t>(pairs.back().second.size())));
      }
      // The model drops the same index as the set, so every pair from n4 on must have moved down
      // by one with its text intact.
      ASSERT_TRUE(set->removeFirst("n3"));
      pairs.erase(pairs.begin() + 3);
      ASSERT_EQ(set->count(), static_cast<int>(pairs.size())) << firstChars;
      TextBuffer name, value;
      for (int i = 0; i < set->count(); ++i) {
        ASSERT_TRUE(set->pairAt(i, name, value));
        EXPECT_EQ(name.getString(), pairs[static_cast<std::size_t>(i)].first) << firstChars;
        EXPECT_EQ(value.getString(), pairs[static_cast<std::size_t>(i)].second) << firstChars;
      }
      set->clear();
      EXPECT_EQ(set->count(), 0);
    }
    delete set;
  }
}

namespace {

// The set's pairs as "name=value;" texts.
std::string listed(const XmlAttrSet& set) {
  // Pairs are listed in stored order, so a single comparison of texts covers count, order, names
  // and values.
  std::string out;
  TextBuffer name, value;
  for (int i = 0; i < set.count(); ++i) {
    EXPECT_TRUE(set.pairAt(i, name, value));
    out += std::string(name.getString()) + "=" + value.getString() + ";";
  }
  return out;
}

}  // namespace

// A set made with its pairs holds them in its own block (the lengths too
// beyond three pairs); the stores give way to larger ones as pairs are
// added, and the set stays whole through removal and clearing.
TEST(XmlAttrSet, ASetMadeWithItsPairsGrowsShrinksAndClears) {
  // The counts lie on both sides of the three-pair limit.
  for (int count : {1, 3, 4, 9}) {
    std::vector<std::string> names, values;
    std::vector<complib::XmlAttrSpan> spans;
    std::string expected;
    for (int i = 0; i < count; ++i) {
      names.push_back("name" + std::to_string(i));
      values.push_back(std::string(static_cast<std::size_t>(i * 5), static_cast<char>('a' + i)));
    }
    // The spans point into the strings, so they are taken only once both vectors are full. A
    // vector that grows moves its strings, and short strings keep their characters inside
    // themselves, which would leave earlier spans dangling.
    for (int i = 0; i < count; ++i) {
      spans.push_back({names[static_cast<std::size_t>(i)].data(),
                       static_cast<std::uint32_t>(names[static_cast<std::size_t>(i)].size()),
                       values[static_cast<std::size_t>(i)].data(),
                       static_cast<std::uint32_t>(values[static_cast<std::size_t>(i)].size())});
      expected += names[static_cast<std::size_t>(i)] + "=" + values[static_cast<std::size_t>(i)] + ";";
    }
    XmlAttrSet* set = XmlAttrSet::createWithPairs(spans.data(), count);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(listed(*set), expected) << count;
    for (int i = 0; i < 6; ++i) {
      const std::string name = "more" + std::to_string(i), value(40, 'z');
      ASSERT_TRUE(set->addBytes(name.data(), static_cast<std::uint32_t>(name.size()), value.data(), 40));
      expected += name + "=" + value + ";";
    }
    EXPECT_EQ(listed(*set), expected) << count;
    ASSERT_TRUE(set->removeFirst("name0"));
    // The expected text is cut after its first semicolon, which drops just the pair of name0:
    // "name0=;name1=bbbbb;" becomes "name1=bbbbb;".
    EXPECT_EQ(listed(*set), expected.substr(expected.find(';') + 1)) << count;
    set->clear();
    EXPECT_EQ(set->count(), 0);
    ASSERT_TRUE(set->addBytes("x", 1, "y", 1));
    EXPECT_EQ(listed(*set), "x=y;");
    delete set;
  }
  // A null array with a count above zero gives no set.
  EXPECT_EQ(XmlAttrSet::createWithPairs(nullptr, 1), nullptr);
}

// With either switch on, the reader adds a tag's pairs one by one as add
// would; with both off, more pairs than it gathers at once still come in
// order.
TEST(XmlAttrSet, TheReaderHonoursTheSwitchesAndKeepsEveryPair) {
  SwitchesOff off;
  std::string text = "<a ID=\"1\" x=\"2\" Id=\"3\"";
  for (int i = 0; i < 20; ++i) text += " b" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  // The value is written as a reference and expected as a plain bracket, so each case also shows
  // that the reader decodes values.
  text += " X=\"&lt;\"/>";
  std::string many;
  for (int i = 0; i < 20; ++i) many += "b" + std::to_string(i) + "=" + std::to_string(i) + ";";
  // With both switches on, Id=3 removes ID=1 and the final X removes x=2, which leaves id first
  // and x last. Replacement alone compares exact names, so ID and Id both stay.
  const struct {
    bool lower, replace;
    std::string expected;
  } cases[] = {
      {false, false, "ID=1;x=2;Id=3;" + many + "X=<;"},
      {true, false, "id=1;x=2;id=3;" + many + "x=<;"},
      {true, true, "id=3;" + many + "x=<;"},
      {false, true, "ID=1;x=2;Id=3;" + many + "X=<;"},
  };
  for (const auto& c : cases) {
    XmlAttrSet::setLowerCaseNames(c.lower ? 1 : 0);
    XmlAttrSet::setReplaceDuplicateNames(c.replace ? 1 : 0);
    complib::XmlNode* root = nullptr;
    ASSERT_TRUE(complib::XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, &root,
                                               false));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(listed(*root->attributeSet()), c.expected) << c.lower << c.replace;
    root->deleteDocument();
  }
}
