// The multi-form text's charset, HTML and date operations: the form rules of the ANSI and UTF-8 operations,
// the markers of extractBetween, hex helpers, references and dates.
#include <string>

#include <gtest/gtest.h>

#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/markup/calendar_time.h"

namespace complib {
namespace {

// Replaces the text and returns the same object, so a test can load and query it in one
// expression. Any earlier content of m is gone afterwards.
MultiFormText& utf8(MultiFormText& m, const char* s) {
  m.setUtf8(s);
  return m;
}

// The markers are searched in order: "<a>" after "key:", then "</a>" after that, leaving "value".
// A null second marker is skipped and an empty end marker takes the rest of the text. When a
// marker is missing the call fails and empties the output.
TEST(MultiFormTextOperations, ExtractBetweenMarkers) {
  MultiFormText t, out;
  utf8(t, "key: <a>value</a> tail");
  EXPECT_TRUE(t.extractBetween("key:", "<a>", "</a>", out));
  EXPECT_STREQ(out.getUtf8(), "value");
  EXPECT_TRUE(t.extractBetween("<a>", nullptr, "", out));
  EXPECT_STREQ(out.getUtf8(), "value</a> tail");
  out.setUtf8("stale");
  EXPECT_FALSE(t.extractBetween("x", "y", "z", out));
  EXPECT_STREQ(out.getUtf8(), "");
  EXPECT_FALSE(t.extractBetween("<a>", nullptr, "<b>", out));
}

TEST(MultiFormTextOperations, HexHelpers) {
  MultiFormText t;
  // The digit pairs are bytes with the lowest first, so 78 56 34 12 reads as 0x12345678. Seven
  // digits are not a full value and give 0.
  EXPECT_EQ((utf8(t, "78563412")).parseHex32(), 0x12345678);
  EXPECT_EQ((utf8(t, "7856341")).parseHex32(), 0);
  utf8(t, "abc");
  // An odd number of digits gets a zero in front, so the value stays the same.
  t.padHexEven();
  EXPECT_STREQ(t.getUtf8(), "0abc");
  EXPECT_TRUE(t.isHex());
  EXPECT_FALSE((utf8(t, "0xg1")).isHex());
  EXPECT_EQ((utf8(t, "-42abc")).toInt(), -42);
  EXPECT_DOUBLE_EQ((utf8(t, "2.5")).toDouble(), 2.5);
}

TEST(MultiFormTextOperations, AnsiReadsKeepNoLossyForm) {
  MultiFormText t;
  utf8(t,
       "a\xE4\xB8\xAD"
       "b");  // U+4E2D has no 1252 form
  // The search needs an ANSI form, but this text has none without loss. That form must not be kept
  // as valid, or later reads could be served from it.
  EXPECT_TRUE(t.containsAnsi("b"));
  EXPECT_FALSE(t.ansiIsValid());
  EXPECT_STREQ(t.getUtf8(),
               "a\xE4\xB8\xAD"
               "b");
  MultiFormText e;
  utf8(e, "\xC3\xA4x");  // ä x
  // The index counts 1252 bytes, where the letter before x takes one; in UTF-8 it takes two and x
  // would be at 2.
  EXPECT_EQ(e.indexOfAnsi("x"), 1);
  EXPECT_TRUE(e.equalsAnsiNoCase("\xE4X"));
  EXPECT_LT(e.compareAnsi("\xE5"), 0);
  EXPECT_TRUE(e.beginsWithAnsi("\xE4", true));
  EXPECT_EQ(e.replaceAllAnsi("x", "yy"), 1);
  EXPECT_STREQ(e.getUtf8(), "\xC3\xA4yy");
  MultiFormText other;
  other.setUtf16(u"\u00c4YY");
  EXPECT_TRUE(e.equalsTextNoCase(other));
  // The UTF-8 bytes are C3 A4 79 79, so the last y is at byte 3.
  EXPECT_EQ(e.findLastByte('y'), e.getUtf8() + 3);
}

// Neither page holds all of these letters: 1252 lacks the Cyrillic one and 932 the accented ones.
// A case change by way of the narrow form would lose some, so the result is compared as UTF-16.
TEST(MultiFormTextOperations, CaseThroughUtf16OnEveryPage) {
  for (int page : {1252, 932}) {
    ASSERT_TRUE(LibraryGlobals::setCodePages(page, page == 932 ? 932 : 437));
    MultiFormText t;
    t.setUtf16(u"\u0160\u0178\u00c9 \u0416\u0141");
    t.toLower();
    EXPECT_EQ(std::u16string(t.getUtf16()), u"\u0161\u00ff\u00e9 \u0436\u0142") << page;
    t.toUpper();
    EXPECT_EQ(std::u16string(t.getUtf16()), u"\u0160\u0178\u00c9 \u0416\u0141") << page;
  }
  LibraryGlobals::setCodePages(1252, 437);
}

TEST(MultiFormTextOperations, ReferencesAndDates) {
  MultiFormText t;
  // Decimal, hexadecimal and named references, the last one beyond FFFF, which takes four bytes in
  // UTF-8.
  utf8(t, "A&#66;&#x43;&amp;&#x1F600;");
  t.decodeCharRefs();
  EXPECT_STREQ(t.getUtf8(), "ABC&\xF0\x9F\x98\x80");
  CalendarTime when;
  ASSERT_TRUE((utf8(t, "2024-05-10T14:05:09Z")).parseIso8601Into(when));
  MultiFormText back;
  back.setIso8601Utc(when);
  EXPECT_STREQ(back.getUtf8(), "2024-05-10T14:05:09Z");
}

// Each edit works on the result of the one before. Collapsing leaves one blank per run, also at
// both ends, and trimBlanks then removes those two.
TEST(MultiFormTextOperations, Utf8Edits) {
  MultiFormText t;
  utf8(t, "  a \t b\r\nc  ");
  t.collapseWhitespace();
  EXPECT_STREQ(t.getUtf8(), " a b c ");
  t.trimBlanks();
  EXPECT_STREQ(t.getUtf8(), "a b c");
  utf8(t, "x\ny\r\n");
  // Only the bare line feed gains a carriage return; the existing pair must not be doubled.
  t.toCrlf();
  EXPECT_STREQ(t.getUtf8(), "x\r\ny\r\n");
  t.toLf();
  EXPECT_STREQ(t.getUtf8(), "x\ny\n");
  utf8(t, "keep<cut>rest");
  t.truncateAtString("<cut>", false);
  EXPECT_STREQ(t.getUtf8(), "keep");
  t.shorten(2);
  EXPECT_STREQ(t.getUtf8(), "ke");
  // A UTF-8 mark in front of the pattern is ignored. The last argument asks for exact case, so h*O
  // fits "Hello" with false and not with true.
  EXPECT_TRUE((utf8(t, "Hello")).matchesWildcard("\xEF\xBB\xBFh*O", false));
  EXPECT_FALSE(t.matchesWildcard("h*O", true));
  utf8(t, "[a-a] a [a]");
  // Only text between the markers changes, so the a in the middle stays. The result counts marker
  // pairs, not replacements: three letters change but the answer is 2.
  EXPECT_EQ(t.replaceBetween("[", "]", "a", "b"), 2);
  EXPECT_STREQ(t.getUtf8(), "[b-b] a [b]");
}

}  // namespace
}  // namespace complib
