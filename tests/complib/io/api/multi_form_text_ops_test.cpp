// MultiFormTextOps: the form rules of the ANSI and UTF-8 operations, the
// markers of extractBetween, hex helpers, references and dates.
#include "complib/markup/multi_form_text_ops.h"

#include <string>

#include <gtest/gtest.h>

#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/markup/calendar_time.h"

namespace complib {
namespace {

using Ops = MultiFormTextOps;

MultiFormText& utf8(MultiFormText& m, const char* s) {
  m.setUtf8(s);
  return m;
}

TEST(MultiFormTextOps, ExtractBetweenMarkers) {
  MultiFormText t, out;
  utf8(t, "key: <a>value</a> tail");
  EXPECT_TRUE(Ops::extractBetween(t, "key:", "<a>", "</a>", out));
  EXPECT_STREQ(out.getUtf8(), "value");
  EXPECT_TRUE(Ops::extractBetween(t, "<a>", nullptr, "", out));
  EXPECT_STREQ(out.getUtf8(), "value</a> tail");
  out.setUtf8("stale");
  EXPECT_FALSE(Ops::extractBetween(t, "x", "y", "z", out));
  EXPECT_STREQ(out.getUtf8(), "");
  EXPECT_FALSE(Ops::extractBetween(t, "<a>", nullptr, "<b>", out));
}

TEST(MultiFormTextOps, HexHelpers) {
  MultiFormText t;
  EXPECT_EQ(Ops::parseHex32(utf8(t, "78563412")), 0x12345678);
  EXPECT_EQ(Ops::parseHex32(utf8(t, "7856341")), 0);
  utf8(t, "abc");
  Ops::padHexEven(t);
  EXPECT_STREQ(t.getUtf8(), "0abc");
  EXPECT_TRUE(Ops::isHex(t));
  EXPECT_FALSE(Ops::isHex(utf8(t, "0xg1")));
  EXPECT_EQ(Ops::toInt(utf8(t, "-42abc")), -42);
  EXPECT_DOUBLE_EQ(Ops::toDouble(utf8(t, "2.5")), 2.5);
}

TEST(MultiFormTextOps, AnsiReadsKeepNoLossyForm) {
  MultiFormText t;
  utf8(t,
       "a\xE4\xB8\xAD"
       "b");  // U+4E2D has no 1252 form
  EXPECT_TRUE(Ops::containsAnsi(t, "b"));
  EXPECT_FALSE(t.ansiIsValid());
  EXPECT_STREQ(t.getUtf8(),
               "a\xE4\xB8\xAD"
               "b");
  MultiFormText e;
  utf8(e, "\xC3\xA4x");  // ä x
  EXPECT_EQ(Ops::indexOfAnsi(e, "x"), 1);
  EXPECT_TRUE(Ops::equalsAnsiNoCase(e, "\xE4X"));
  EXPECT_LT(Ops::compareAnsi(e, "\xE5"), 0);
  EXPECT_TRUE(Ops::beginsWithAnsi(e, "\xE4", true));
  EXPECT_EQ(Ops::replaceAllAnsi(e, "x", "yy"), 1);
  EXPECT_STREQ(e.getUtf8(), "\xC3\xA4yy");
  MultiFormText other;
  other.setUtf16(u"\u00c4YY");
  EXPECT_TRUE(Ops::equalsTextNoCase(e, other));
  EXPECT_EQ(Ops::findLastByte(e, 'y'), e.getUtf8() + 3);
}

TEST(MultiFormTextOps, CaseThroughUtf16OnEveryPage) {
  for (int page : {1252, 932}) {
    ASSERT_TRUE(LibraryGlobals::setCodePages(page, page == 932 ? 932 : 437));
    MultiFormText t;
    t.setUtf16(u"\u0160\u0178\u00c9 \u0416\u0141");
    Ops::toLower(t);
    EXPECT_EQ(std::u16string(t.getUtf16()), u"\u0161\u00ff\u00e9 \u0436\u0142") << page;
    Ops::toUpper(t);
    EXPECT_EQ(std::u16string(t.getUtf16()), u"\u0160\u0178\u00c9 \u0416\u0141") << page;
  }
  LibraryGlobals::setCodePages(1252, 437);
}

TEST(MultiFormTextOps, ReferencesAndDates) {
  MultiFormText t;
  utf8(t, "A&#66;&#x43;&amp;&#x1F600;");
  Ops::decodeCharRefs(t);
  EXPECT_STREQ(t.getUtf8(), "ABC&\xF0\x9F\x98\x80");
  CalendarTime when;
  ASSERT_TRUE(Ops::parseIso8601Into(utf8(t, "2024-05-10T14:05:09Z"), when));
  MultiFormText back;
  Ops::setIso8601Utc(back, when);
  EXPECT_STREQ(back.getUtf8(), "2024-05-10T14:05:09Z");
}

TEST(MultiFormTextOps, Utf8Edits) {
  MultiFormText t;
  utf8(t, "  a \t b\r\nc  ");
  Ops::collapseWhitespace(t);
  EXPECT_STREQ(t.getUtf8(), " a b c ");
  Ops::trimBlanks(t);
  EXPECT_STREQ(t.getUtf8(), "a b c");
  utf8(t, "x\ny\r\n");
  Ops::toCrlf(t);
  EXPECT_STREQ(t.getUtf8(), "x\r\ny\r\n");
  Ops::toLf(t);
  EXPECT_STREQ(t.getUtf8(), "x\ny\n");
  utf8(t, "keep<cut>rest");
  Ops::truncateAtString(t, "<cut>", false);
  EXPECT_STREQ(t.getUtf8(), "keep");
  Ops::shorten(t, 2);
  EXPECT_STREQ(t.getUtf8(), "ke");
  EXPECT_TRUE(Ops::matchesWildcard(utf8(t, "Hello"), "\xEF\xBB\xBFh*O", false));
  EXPECT_FALSE(Ops::matchesWildcard(t, "h*O", true));
  utf8(t, "[a-a] a [a]");
  EXPECT_EQ(Ops::replaceBetween(t, "[", "]", "a", "b"), 2);
  EXPECT_STREQ(t.getUtf8(), "[b-b] a [b]");
}

}  // namespace
}  // namespace complib
