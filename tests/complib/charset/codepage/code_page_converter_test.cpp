// The converter's paths, unmapped-character actions, by-name and ANSI/OEM
// entry points, and the faults it must not have (substitutes crossing the
// two steps, stray lead bytes, supplementary characters).
#include <gtest/gtest.h>

#include <random>

#include "codepage_test_support.h"
#include "complib/core/library_globals.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/utf8_util.h"

using namespace complib;
using namespace codepage_test;
using namespace std::string_literals;

namespace {

TEST(CodePageConverter, EqualOrZeroPagesCopyTheData) {
  for (auto [from, to] : {std::pair{0, 0}, {1252, 1252}, {1200, 0}, {0, 65001}}) {
    Result r = convert(from, to, "\xFF\xFE\x41\x00"s);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "\xFF\xFE\x41\x00"s) << from << " " << to;
  }
  EXPECT_TRUE(convert(1252, 65001, "").ok);
}

struct Case {
  int from, to;
  Bytes in, out;
  bool ok;
};

TEST(CodePageConverter, ByteOrderMarksAndUnicodeForms) {
  const Case cases[] = {
      {1200, 65001, "\xFF\xFE\x41\x00"s, "A", true},
      {1200, 65001, "\xFE\xFF\x00\x41"s, "A", true},
      {1201, 65001, "\x00\x41"s, "A", true},
      {1200, 65001, "\xFF\xFE"s, "", true},
      {65001, 1200, "\xEF\xBB\xBF" "A", "A\0"s, true},
      {65005, 65001, "\xFF\xFE\x00\x00\x41\x00\x00\x00"s, "A", true},
      {65006, 65001, "\x00\x00\xFE\xFF\x00\x00\x00\x41"s, "A", true},
      {65006, 65001, "\x00\x00\x00\x41"s, "A", true},
      {1252, 1201, "A", "\x00\x41"s, true},
      {1252, 65005, "A", "A\0\0\0"s, true},
      {1252, 65006, "A", "\0\0\0A"s, true},
      // Supplementary characters keep their one code point on every path.
      {65001, 1200, "\xF0\x9F\x98\x80"s, "\x3D\xD8\x00\xDE"s, true},
      {1200, 65001, "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"s, true},
      {1200, 65005, "\x3D\xD8\x00\xDE"s, "\x00\xF6\x01\x00"s, true},
      {65005, 1200, "\x00\xF6\x01\x00"s, "\x3D\xD8\x00\xDE"s, true},
      {1201, 65001, "\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"s, true},
      // Encoded surrogates (CESU-8) still read as the pair.
      {65001, 1200, "\xED\xA0\xBD\xED\xB8\x80"s, "\x3D\xD8\x00\xDE"s, true},
      // U+0000 is left out of UTF-8 made from UTF-16; an odd last byte
      // makes the result false.
      {1200, 65001, "A\0\0\0B\0"s, "AB", true},
      {1200, 65001, "A\0B"s, "A", false},
      {65001, 1252, "\xC3"s, ""s, true},
      {932, 1200, "\x82\xA0"s, "\x42\x30"s, true},
      {932, 1200, "A", "A\0"s, true},
      {1200, 1256, "\x61\x06"s, "1"s, true},
      {1200, 28596, "\xF5\x06"s, "5"s, true},
      {10004, 65001, "\xB1\xB2"s, "21"s, true},
  };
  for (const Case& c : cases) {
    Result r = convert(c.from, c.to, c.in);
    EXPECT_EQ(hex(r.out), hex(c.out)) << c.from << "->" << c.to << " " << hex(c.in);
    EXPECT_EQ(r.ok, c.ok) << c.from << "->" << c.to << " " << hex(c.in);
  }
}

TEST(CodePageConverter, PreambleComesFirst) {
  SilentLog log;
  CodePageConverter c;
  ByteBuffer out;
  EXPECT_TRUE(c.convertWithPreamble(1252, 65001, "", 0, out, log));
  EXPECT_EQ(toBytes(out), "\xEF\xBB\xBF");
  out.clear();
  EXPECT_TRUE(c.convertWithPreamble(1252, 1200, "A", 1, out, log));
  EXPECT_EQ(toBytes(out), "\xFF\xFE\x41\x00"s);
  out.clear();
  EXPECT_TRUE(c.convertWithPreamble(1252, 1201, "A", 1, out, log));
  EXPECT_EQ(toBytes(out), "\xFE\xFF\x00\x41"s);
}

// An unencodable character gives each action's result, byte for byte,
// whether it is met on the way to UTF-16 or on the way out of it.
TEST(CodePageConverter, UnmappedActions) {
  struct A {
    int from, to;
    Bytes in;
    int action;
    Bytes out;
  };
  const A cases[] = {
      // The euro sign has no place in Latin-1.
      {1252, 28591, "a\x80z", 0, "az"},
      {1252, 28591, "a\x80z", 1, "a?z"},
      {1252, 28591, "a\x80z", 2, "a&#x20AC;z"},
      {1252, 28591, "a\x80z", 6, "a\x80z"},  // alternate page 1252
      {1252, 28591, "a\x80z", 7, "a\x80z"},
      {1252, 28591, "a\x80z", 8, "az"},
      {1252, 28591, "a\x80z", 5, "az"},
      {65001, 1252, "a\xE3\x81\x82z", 2, "a&#x3042;z"},
      {65001, 1252, "a\xF0\x9F\x98\x80z", 2, "a&#x1F600;z"},
      {65001, 1252, "a\xF0\x9F\x98\x80z", 1, "a?z"},
      {65001, 1252, "a\xE3\x81\x82z", 7, "a\xE3\x81\x82z"},
      {932, 1252, "a\x82\xA0z", 2, "a&#x3042;z"},
      {932, 1252, "a\x82\xA0z", 7, "a\x82\xA0z"},
      {1200, 1252, "a\0\x42\x30z\0"s, 2, "a&#x3042;z"},
      {1200, 1252, "a\0\x42\x30z\0"s, 7, "a\x42\x30z"},
      {1200, 932, "\xAC\x20"s, 6, "\x80"},  // alternate 1252
      // Bytes with no character in the source page.
      {1253, 65001, "a\xD2z", 0, "az"},
      {1253, 65001, "a\xD2z", 1, "a?z"},
      {1253, 65001, "a\xD2z", 2, "a&#xD2;z"},
      {1253, 65001, "a\xD2z", 7, "a\xD2z"},
      {1253, 65001, "a\xD2z", 8, "a\xC3\x92z"},
      {1253, 1200, "\xD2", 8, "\xD2\x00"s},
      {1253, 1200, "\xD2", 2, utf16(u"&#xD2;")},
      {65001, 1252, "a\xFFz", 1, "a?z"},
      {65001, 1252, "a\xFFz", 2, "a&#xFF;z"},
  };
  for (const A& c : cases) {
    Result r = convert(c.from, c.to, c.in, c.action, "?", 1252);
    EXPECT_EQ(hex(r.out), hex(c.out)) << c.from << "->" << c.to << " action " << c.action;
    // A source byte that is not UTF-8 reads as nothing, not as a failure.
    if (c.from != 65001 || c.in.find('\xFF') == Bytes::npos) {
      EXPECT_FALSE(r.ok) << c.from << "->" << c.to;
    }
  }
}

// Substitutes cross the two steps out of band: no genuine character and no
// replacement length can disturb the output.
TEST(CodePageConverter, SubstitutesCrossTwoStepsIntact) {
  // U+EFFD followed by U+3000: the bytes FD EF 00 30 in the UTF-16 between
  // the steps.
  Result r = convert(65001, 932, "a\xEE\xBF\xBD\xE3\x80\x80z", 1, "?");
  EXPECT_EQ(hex(r.out), hex("a?\x81\x40z"));
  r = convert(65001, 1252, "\xEE\xBF\xBD\xE4\xB8\x80", 2);
  EXPECT_EQ(r.out, "&#xEFFD;&#x4E00;");
  // A long replacement for bytes the source cannot read.
  r = convert(932, 1252, "A\x85", 1, "[unmapped]");
  EXPECT_EQ(r.out, "A[unmapped]");
  EXPECT_FALSE(r.ok);
  r = convert(65001, 1252, "x\xC3", 1, "<bad utf-8>");
  EXPECT_EQ(r.out, "x<bad utf-8>");
  r = convert(51949, 1252, "\xFF" "A\xB0\xA1", 1, "0123456789");
  EXPECT_EQ(r.out, "0123456789A0123456789");
}

TEST(CodePageConverter, StrayLeadBytesNeverSwallowOrOverread) {
  // A lead at the very end: one substitute for one byte.
  Result r = convert(932, 65001, "A\x81"s, 1, "?");
  EXPECT_EQ(r.out, "A?");
  EXPECT_FALSE(r.ok);
  // A stray lead before an ASCII byte keeps the ASCII byte.
  r = convert(932, 65001, "\x85" "A", 1, "?");
  EXPECT_EQ(r.out, "?A");
  r = convert(51936, 65001, "\xFF" "A", 7);
  EXPECT_EQ(r.out, "\xFF" "A");
  // An unmapped pair is one substitute; an ASCII trail is read as ASCII.
  r = convert(932, 65001, "\x85\x9F" "A", 1, "?");
  EXPECT_EQ(r.out, "?A");
  r = convert(932, 65001, "\x85\x40" "A", 1, "?");
  EXPECT_EQ(r.out, "?@A");
}

TEST(CodePageConverter, ByNameAnsiAndOem) {
  SilentLog log;
  CodePageConverter c;
  ByteBuffer out;
  EXPECT_TRUE(c.convertFromNamedCharset("Shift_JIS", 65001, "\x82\xA0", 2, out, log));
  EXPECT_EQ(toBytes(out), "\xE3\x81\x82");
  out.clear();
  EXPECT_TRUE(c.convertToNamedCharset(65001, " UTF_16LE ", "A", 1, out, log));
  EXPECT_EQ(toBytes(out), "A\0"s);
  out.clear();
  EXPECT_FALSE(c.convertToNamedCharset(65001, "no-such-charset", "A", 1, out, log));
  EXPECT_EQ(out.getSize(), 0u);
  TextBuffer koi("koi8-r"), utf8("utf-8");
  EXPECT_TRUE(c.convertBetweenCharsets(koi, utf8, "\xC1", 1, out, log));
  EXPECT_EQ(toBytes(out), "\xD0\xB0");
  out.clear();
  EXPECT_TRUE(c.convertToCharsetWithPreamble(1252, utf8, "\xE9", 1, out, log));
  EXPECT_EQ(toBytes(out), "\xEF\xBB\xBF\xC3\xA9");
  out.clear();
  EXPECT_TRUE(c.convertFromCharset(koi, 1200, "\xC1", 1, out, log));
  EXPECT_EQ(toBytes(out), "\x30\x04");
  out.clear();
  EXPECT_TRUE(c.convertToCharset(1251, koi, "\xE0", 1, out, log));
  EXPECT_EQ(toBytes(out), "\xC1");

  // ANSI and OEM follow the library setting, 1252 and 437 by default.
  out.clear();
  EXPECT_TRUE(c.convertFromAnsi(65001, "\x80", 1, out, log));
  EXPECT_EQ(toBytes(out), "\xE2\x82\xAC");
  out.clear();
  EXPECT_TRUE(c.convertToOem(65001, "\xC3\xA9", 2, out, log));
  EXPECT_EQ(toBytes(out), "\x82");
  ASSERT_TRUE(LibraryGlobals::setCodePages(1251, 866));
  out.clear();
  EXPECT_TRUE(c.convertToAnsi(65001, "\xD0\xB0", 2, out, log));
  EXPECT_EQ(toBytes(out), "\xE0");
  out.clear();
  EXPECT_TRUE(c.convertFromOem(65001, "\xA0", 1, out, log));
  EXPECT_EQ(toBytes(out), "\xD0\xB0");
  ASSERT_TRUE(LibraryGlobals::setCodePages(1252, 437));
}

TEST(CodePageConverter, OutputIsAppended) {
  SilentLog log;
  CodePageConverter c;
  ByteBuffer out;
  out.append("keep", 4);
  EXPECT_TRUE(c.convert(1252, 65001, "\xE9", 1, out, log));
  EXPECT_EQ(toBytes(out), "keep\xC3\xA9");
}

// Random strings of each page's round-trip characters go page -> UTF-8 ->
// page unchanged.
TEST(CodePageConverter, RandomTextRoundTripsThroughUtf8OnEveryPage) {
  const int pages[] = {
      37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,
      862,   863,   864,   865,   866,   869,   870,   874,   875,   1026,  1047,  1140,  1141,  1142,
      1143,  1144,  1145,  1146,  1147,  1148,  1149,  1250,  1251,  1252,  1253,  1254,  1255,  1256,
      1257,  1258,  10000, 10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082,
      20105, 20106, 20107, 20108, 20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290,
      20297, 20420, 20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592,
      28593, 28594, 28595, 28596, 28597, 28598, 28599, 28600, 28601, 28603, 28605, 38598,
      932,   936,   949,   950,   51932, 51936, 51949, 1361,  10001};
  std::mt19937 gen(12345);
  for (int page : pages) {
    MapList m = readMap(page);
    ASSERT_FALSE(m.roundTrip.empty()) << page;
    for (int round = 0; round < 20; ++round) {
      Bytes text;
      for (int k = 0; k < 40; ++k) {
        const auto& e = m.roundTrip[gen() % m.roundTrip.size()];
        // Arabic-Indic digits come back as ASCII digits on these pages.
        if ((page == 1256 || page == 28596) && ((e.second >= 0x660 && e.second <= 0x669) ||
                                                (e.second >= 0x6F0 && e.second <= 0x6F9)))
          continue;
        text += e.first;
      }
      Result utf8 = convert(page, 65001, text);
      Result back = convert(65001, page, utf8.out);
      ASSERT_TRUE(utf8.ok && back.ok) << page;
      ASSERT_EQ(hex(back.out), hex(text)) << page;
    }
  }
}

// The Unicode forms against glibc: UTF-16/32 in both byte orders and UTF-8.
TEST(CodePageConverter, UnicodeFormsAgreeWithGlibc) {
  std::mt19937 gen(7);
  Bytes text;
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t cp = gen() % 0x110000;
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFEFF) cp = 'x';
    std::uint8_t b[4];
    int n = Utf8Util::encodeCodePoint(cp, b);
    text.append(reinterpret_cast<char*>(b), n);
  }
  struct F {
    int page;
    const char* name;
  };
  for (F f : {F{1200, "UTF-16LE"}, F{1201, "UTF-16BE"}, F{65005, "UTF-32LE"}, F{65006, "UTF-32BE"},
              F{65000, "UTF-7"}}) {
    Iconv enc(f.name, "UTF-8"), dec("UTF-8", f.name);
    Bytes theirs, back;
    ASSERT_TRUE(enc.run(text, theirs)) << f.name;
    Result ours = convert(65001, f.page, text);
    EXPECT_TRUE(ours.ok) << f.name;
    if (f.page != 65000) {
      EXPECT_EQ(hex(ours.out), hex(theirs)) << f.name;
    }
    // Each side reads the other's output.
    ASSERT_TRUE(dec.run(ours.out, back)) << f.name;
    EXPECT_TRUE(back == text) << f.name;
    Result mine = convert(f.page, 65001, theirs);
    EXPECT_TRUE(mine.out == text) << f.name;
  }
}

} // namespace
