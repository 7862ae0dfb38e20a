// Long texts through the converter's bulk paths: runs of ASCII taken
// sixteen and eight bytes at a time, the reused window of UTF-16 between
// the two steps, and the output reserved up front. glibc's iconv is the
// reference for whole texts; substitutes are checked at every position
// around the block and window edges.
#include <gtest/gtest.h>

#include <random>

#include "codepage_test_support.h"
#include "complib/core/testing/alloc_testing.h"

using namespace complib;
using namespace codepage_test;
using namespace std::string_literals;

namespace {

// Random words in a page: `percent` of the letters outside ASCII, drawn by
// `other`; words end with a space or, now and then, a line feed.
template <typename Other>
Bytes words(unsigned seed, std::size_t size, unsigned percent, Other other) {
  std::mt19937 gen(seed);
  Bytes s;
  while (s.size() < size) {
    for (unsigned k = 0, len = 1 + gen() % 9; k < len; ++k)
      s += gen() % 100 < percent ? other(gen) : Bytes(1, char('a' + gen() % 26));
    s += gen() % 10 ? ' ' : '\n';
  }
  return s;
}

Bytes latin(std::mt19937& g) {
  return Bytes(1, char(g() % 6 ? 0xC0 + g() % 0x40 : 0x91 + g() % 4));
}
Bytes cyrillic(std::mt19937& g) {
  return Bytes(1, char(0xC0 + g() % 0x40));
}
// Hiragana and level-1 kanji, which every Shift_JIS table maps alike.
Bytes japanese(std::mt19937& g) {
  if (g() % 2) return {'\x82', char(0x9F + g() % 0x50)};
  return {char(0x89 + g() % 6), char(0x9F + g() % 0x5D)};
}
// GB2312 level-1 hanzi.
Bytes chinese(std::mt19937& g) {
  return {char(0xB0 + g() % 0x27), char(0xA1 + g() % 0x5E)};
}

Bytes viaIconv(const char* to, const char* from, const Bytes& in) {
  Iconv ic(to, from);
  Bytes out;
  EXPECT_TRUE(ic.ok() && ic.run(in, out)) << from << " -> " << to;
  return out;
}

struct Path {
  int from, to;
  const char *iconvFrom, *iconvTo;
};

// Every path of the benchmark, on texts that are mostly ASCII and mostly
// not, cut at lengths around the block and window edges.
TEST(CodePageBulk, LongTextsMatchIconvOnEveryPath) {
  struct Text {
    int page;
    const char* name;
    Bytes (*other)(std::mt19937&);
  };
  const Text texts[] = {
      {1252, "CP1252", latin}, {1251, "CP1251", cyrillic}, {932, "CP932", japanese}, {936, "GBK", chinese}};
  const std::size_t sizes[] = {1, 15, 16, 17, 31, 33, 200, 16383, 16385, 40000};
  for (const Text& t : texts) {
    for (unsigned percent : {5u, 80u}) {
      for (std::size_t size : sizes) {
        SCOPED_TRACE(std::to_string(t.page) + " " + std::to_string(percent) + "% " + std::to_string(size));
        Bytes text = words(t.page + size, size, percent, t.other);
        Bytes utf8 = viaIconv("UTF-8", t.name, text), utf16 = viaIconv("UTF-16LE", t.name, text);
        const Path paths[] = {{t.page, 65001, t.name, "UTF-8"},   {65001, t.page, "UTF-8", t.name},
                              {t.page, 1200, t.name, "UTF-16LE"}, {1200, t.page, "UTF-16LE", t.name},
                              {65001, 1200, "UTF-8", "UTF-16LE"}, {1200, 65001, "UTF-16LE", "UTF-8"}};
        for (const Path& p : paths) {
          const Bytes& in = p.from == t.page ? text : p.from == 65001 ? utf8 : utf16;
          Result r = convert(p.from, p.to, in);
          EXPECT_TRUE(r.ok) << p.from << " -> " << p.to;
          EXPECT_TRUE(r.out == viaIconv(p.iconvTo, p.iconvFrom, in)) << p.from << " -> " << p.to;
        }
      }
    }
  }
}

// A character the target lacks, at every place in and around a run of
// ASCII: its substitute lands exactly there on every path, one step or two.
TEST(CodePageBulk, SubstitutesLandInPlaceAroundRunsOfAscii) {
  struct Sub {
    int from, to;
    Bytes bad;  // the character in the source's form
    int action;
    Bytes sub;
    Bytes ascii(const Bytes& s) const { return from == 1200 ? utf16(std::u16string(s.begin(), s.end())) : s; }
  };
  const Sub subs[] = {
      {1252, 28591, "\x80", 1, "?"},          // single-byte to single-byte
      {1252, 28591, "\x80", 2, "&#x20AC;"},   //
      {65001, 1252, "\xE3\x81\x82", 1, "?"},  // UTF-8 to a page
      {65001, 1252, "\xE3\x81\x82", 7, "\xE3\x81\x82"},
      {1200, 1252, "\x42\x30"s, 2, "&#x3042;"},  // UTF-16 to a page
      {932, 65001, "\x85\x9F", 1, "<>"},         // multibyte to UTF-8
      {1253, 65001, "\xD2", 2, "&#xD2;"},        // single-byte to UTF-8
      {65001, 932, "\xF0\x9F\x98\x80", 1, "?"},  // UTF-8 to multibyte
  };
  for (const Sub& s : subs) {
    for (std::size_t len : {0, 1, 7, 8, 15, 16, 17, 40}) {
      for (std::size_t at = 0; at <= len; ++at) {
        Bytes a(at, 'a'), z(len - at, 'z');
        Result r =
            convert(s.from, s.to, s.ascii(a) + s.bad + s.ascii(z), s.action, s.action == 1 ? s.sub : "");
        Bytes want = a + s.sub + z;
        if (s.to == 1200) want = utf16(std::u16string(want.begin(), want.end()));
        EXPECT_EQ(hex(r.out), hex(want)) << s.from << " -> " << s.to << " len " << len << " at " << at;
        EXPECT_FALSE(r.ok);
      }
    }
  }
}

// The same among characters outside ASCII (with some ASCII between them),
// where a single-byte target looks every unit up.
TEST(CodePageBulk, SubstitutesLandInPlaceAmongOtherCharacters) {
  struct Filler {
    int page;
    char16_t unit;
    char byte;
  };
  for (const Filler& f : {Filler{1252, u'\u00E9', '\xE9'}, Filler{1251, u'\u0436', '\xE6'}}) {
    for (std::size_t len : {15, 16, 17, 31, 32, 40}) {
      for (std::size_t at = 0; at <= len; ++at) {
        std::u16string in;
        Bytes want;
        for (std::size_t i = 0; i <= len; ++i) {
          if (i == at) in += u'\u3042', want += "?";
          if (i == len) break;
          bool space = i % 7 == 6;
          in += space ? u' ' : f.unit;
          want += space ? ' ' : f.byte;
        }
        Result r = convert(1200, f.page, utf16(in), 1, "?");
        EXPECT_EQ(hex(r.out), hex(want)) << f.page << " len " << len << " at " << at;
        EXPECT_FALSE(r.ok);
      }
    }
  }
}

// Two-step conversions read their input a window at a time: characters,
// sequences and substitutes at the window edge, and a multibyte text with
// no place to cut, come through whole.
TEST(CodePageBulk, WindowEdgesKeepCharactersWhole) {
  constexpr std::size_t kEdge = 16384;
  for (std::size_t shift : {0, 1, 2, 3}) {
    SCOPED_TRACE(shift);
    // A Shift_JIS pair, a UTF-8 sequence and an unmapped byte across the edge.
    Bytes sjis = Bytes(kEdge - 1 - shift, 'x') + "\x82\xA0\x88\x9F" + Bytes(100, 'y');
    EXPECT_TRUE(convert(932, 65001, sjis).out == viaIconv("UTF-8", "CP932", sjis));
    Bytes utf8 = Bytes(kEdge - 2 - shift, 'x') + "\xF0\x9F\x98\x80\xC3\xA9" + Bytes(100, 'y');
    Result r = convert(65001, 1252, utf8, 1, "?");
    EXPECT_EQ(r.out, Bytes(kEdge - 2 - shift, 'x') + "?\xE9" + Bytes(100, 'y'));
    Bytes latin1 = Bytes(kEdge - shift, 'x') + "\x80" + Bytes(100, 'y');
    r = convert(1252, 28591, latin1, 2);
    EXPECT_EQ(r.out, Bytes(kEdge - shift, 'x') + "&#x20AC;" + Bytes(100, 'y'));
  }
  // No space, control or line feed anywhere: one window for the whole text.
  Bytes dense;
  std::mt19937 gen(7);
  while (dense.size() < 3 * kEdge) dense += japanese(gen);
  EXPECT_TRUE(convert(932, 65001, dense).out == viaIconv("UTF-8", "CP932", dense));
}

// A window on a multibyte page may end before any byte below 0x21: no page
// has such a byte as the second byte of a pair, nor a pair whose first byte
// is ASCII.
TEST(CodePageBulk, NoPairOfAnyMultibytePageEndsBelow0x21) {
  for (int page : {932, 936, 949, 950, 51932, 51936, 51949, 1361, 10001}) {
    for (auto& [bytes, unit] : readMap(page).decode) {
      if (bytes.size() != 2) continue;
      EXPECT_GE(std::uint8_t(bytes[0]), 0x80) << page << " " << hex(bytes);
      EXPECT_GE(std::uint8_t(bytes[1]), 0x21) << page << " " << hex(bytes);
    }
  }
}

// The output is reserved once before converting: a conversion makes as many
// allocations for a long text as for a short one, where growing step by
// step would reallocate again and again.
TEST(CodePageBulk, OutputIsReservedOnceWhateverTheLength) {
  struct Case {
    int from, to, textPage;  // the text is written in textPage, then converted to from
    Bytes (*other)(std::mt19937&);
  };
  const Case paths[] = {
      {1252, 65001, 1252, latin}, {65001, 1252, 1252, latin},   {1252, 1200, 1252, latin},
      {1200, 1252, 1252, latin},  {932, 65001, 932, japanese},  {65001, 932, 932, japanese},
      {936, 65001, 936, chinese}, {65001, 1200, 932, japanese}, {1200, 65001, 932, japanese}};
  for (const Case& p : paths) {
    auto allocations = [&](std::size_t size) {
      Bytes text = words(3, size, 30, p.other);
      if (p.from != p.textPage) text = convert(p.textPage, p.from, text).out;
      SilentLog log;
      CodePageConverter c;
      ByteBuffer out;
      // The tables are built before counting.
      c.convert(p.from, p.to, text.data(), std::uint32_t(text.size()), out, log);
      out.freeStorage();
      std::uint64_t before = alloc_testing::attemptCount();
      EXPECT_TRUE(c.convert(p.from, p.to, text.data(), std::uint32_t(text.size()), out, log));
      return alloc_testing::attemptCount() - before;
    };
    EXPECT_EQ(allocations(64 * 1024), allocations(400 * 1024)) << p.from << " -> " << p.to;
  }
}

}  // namespace
