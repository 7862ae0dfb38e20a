// Every way the converter looks characters up, forced in turn (the direct
// tables with UTF-8 taken straight to and from the multibyte pages, the
// direct tables through UTF-16, the hash tables alone): long texts of
// mostly double-byte characters against glibc's iconv, and every odd piece
// (unmapped characters and bytes, stray lead bytes, broken and four-byte
// UTF-8, encoded surrogates, U+0000) at every place around the runs, with
// every unmapped action, against the hash tables' answer. The direct tables
// themselves are checked against the reviewed mapping lists.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "codepage_test_support.h"
#include "complib/charset/code_page_tables.h"
#include "complib/charset/testing/code_page_testing.h"
#include "complib/charset/utf8_util.h"
#include "complib/core/testing/alloc_testing.h"

using namespace complib;
using namespace codepage_test;
using namespace std::string_literals;

namespace {

const int kMultibytePages[] = {932, 936, 949, 950, 51932, 51936, 51949, 1361, 10001};

Bytes utf8Of(std::uint32_t cp) {
  std::uint8_t b[4];
  return Bytes(reinterpret_cast<const char*>(b), std::size_t(Utf8Util::encodeCodePoint(cp, b)));
}

Bytes viaIconvOrFail(const char* to, const char* from, const Bytes& in) {
  Iconv ic(to, from);
  Bytes out;
  EXPECT_TRUE(ic.ok() && ic.run(in, out)) << from << " -> " << to;
  return out;
}

// Characters of a page that glibc's iconv maps to the same pair and back.
struct Common {
  std::vector<std::pair<Bytes, Bytes>> pairs;  // (pair, UTF-8)
};
const Common& commonWithIconv(int page, const char* iconvName) {
  static std::map<int, Common> cache;
  auto it = cache.find(page);
  if (it != cache.end()) return it->second;
  Common c;
  Iconv dec("UTF-8", iconvName), enc(iconvName, "UTF-8");
  if (dec.ok() && enc.ok()) {
    for (auto& [bytes, unit] : readMap(page).roundTrip) {
      if (bytes.size() != 2 || unit < 0x80) continue;
      Bytes u8 = utf8Of(unit), back, forth;
      if (dec.run(bytes, back) && back == u8 && enc.run(u8, forth) && forth == bytes) c.pairs.emplace_back(bytes, u8);
    }
  }
  return cache[page] = c;
}

// The pieces of a page's text and of its UTF-8 that need care.
struct Pieces {
  std::vector<Bytes> page, utf8;
};
const Pieces& oddPieces(int page) {
  static std::map<int, Pieces> cache;
  auto it = cache.find(page);
  if (it != cache.end()) return it->second;
  const MapList m = readMap(page);
  Pieces p;
  p.page = {"a", "\0"s, "\x80", "\xFF"};
  p.utf8 = {"a",
            "\0"s,
            "\x80",                              // a lone continuation byte
            "\xE3\x81",                          // a form cut short
            "\xE0\x80\x80",                      // overlong
            "\xC0\xAF",                          // overlong
            "\xF0\x9F\x98\x80",                  // a four-byte form
            "\xED\xA0\xBD\xED\xB8\x80",          // an encoded surrogate pair
            "\xED\xA0\x80",                      // a lone encoded surrogate
            "\xED\xB8\x80",                      //
            "\xF4\x90\x80\x80",                  // beyond U+10FFFF
            "\xFF",                              //
            utf8Of(0x0E01), utf8Of(0xFFFD)};     // (mapped on no such page)
  // A mapped pair, a mapped byte at or above 0x80, pairs without a mapping
  // (with a high and an ASCII trail), and the UTF-8 of characters given a
  // pair, a byte of their own and two-byte UTF-8.
  std::set<std::uint8_t> leads;
  for (auto& [bytes, unit] : m.decode) {
    if (bytes.size() == 2) leads.insert(std::uint8_t(bytes[0]));
    if (bytes.size() == 1 && std::uint8_t(bytes[0]) >= 0x80 && p.page.size() < 6) p.page.push_back(bytes);
  }
  for (auto& [bytes, unit] : m.roundTrip) {
    if (bytes.size() == 2) {
      p.page.push_back(bytes);
      break;
    }
  }
  bool high = false, ascii = false;
  for (std::uint8_t lead : leads) {
    for (int trail = 0x40; trail < 0x100 && !(high && ascii); ++trail) {
      Bytes pair{char(lead), char(trail)};
      if (m.decode.count(pair) || (trail >= 0x7F && trail < 0x80)) continue;
      if (trail >= 0x80 && !high) p.page.push_back(pair), high = true;
      if (trail < 0x7F && !ascii) p.page.push_back(pair), ascii = true;
    }
  }
  p.page.push_back(Bytes(1, char(*leads.begin())));  // a lead byte alone
  bool two = false, one = false;
  for (auto& [unit, bytes] : m.encode) {
    if (unit >= 0x80 && unit < 0x800 && bytes.size() == 2 && !two) p.utf8.push_back(utf8Of(unit)), two = true;
    if (unit >= 0x80 && bytes.size() == 1 && !one) p.utf8.push_back(utf8Of(unit)), one = true;
  }
  for (auto& [bytes, unit] : m.roundTrip) {
    if (bytes.size() == 2 && unit >= 0x800) {
      p.utf8.push_back(utf8Of(unit));
      break;
    }
  }
  return cache[page] = p;
}

// One conversion on a given path; the path in use before is kept.
Result onPath(const std::string& path, int from, int to, const Bytes& in, int action) {
  const std::string before = codepage_testing::currentPath();
  EXPECT_TRUE(codepage_testing::forcePath(path)) << path;
  Result r = convert(from, to, in, action, "[?]", action == 6 ? 1252 : 0);
  codepage_testing::forcePath(before);
  return r;
}

class CodePagePathTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(codepage_testing::forcePath(GetParam()));
    ASSERT_EQ(codepage_testing::currentPath(), GetParam());
  }
  void TearDown() override { codepage_testing::useBestPath(); }

  // The conversion on this test's path and on the hash tables alone give
  // the same bytes and the same result.
  void expectAsHash(int from, int to, const Bytes& in, int action) {
    Result mine = onPath(GetParam(), from, to, in, action);
    Result hash = onPath("hash", from, to, in, action);
    EXPECT_EQ(hex(mine.out), hex(hash.out)) << from << " -> " << to << " action " << action << " in " << hex(in);
    EXPECT_EQ(mine.ok, hash.ok) << from << " -> " << to << " action " << action << " in " << hex(in);
  }
};

std::string pathName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

INSTANTIATE_TEST_SUITE_P(Paths, CodePagePathTest, ::testing::ValuesIn(codepage_testing::usablePaths()), pathName);

TEST(CodePagePaths, TheWaysAreListedBestFirstAndUnknownNamesRefused) {
  EXPECT_EQ(codepage_testing::usablePaths(), (std::vector<std::string>{"direct", "tables", "hash"}));
  EXPECT_EQ(codepage_testing::currentPath(), "direct");
  EXPECT_FALSE(codepage_testing::forcePath("fastest"));
  EXPECT_EQ(codepage_testing::currentPath(), "direct");
  {
    codepage_testing::ScopedPath hash("hash");
    EXPECT_EQ(codepage_testing::currentPath(), "hash");
  }
  EXPECT_EQ(codepage_testing::currentPath(), "direct");
}

// 90 % pairs iconv agrees on, 10 % ASCII, at lengths around the runs' and
// the output blocks' edges: UTF-8 and UTF-16 to the page and back.
TEST_P(CodePagePathTest, DoubleByteTextsMatchIconv) {
  struct Page {
    int page;
    const char* iconv;
  };
  const Page pages[] = {{932, "CP932"},     {936, "CP936"},     {949, "CP949"}, {950, "CP950"},
                        {51932, "EUC-JP"}, {51949, "EUC-KR"}, {1361, "JOHAB"}};
  for (const Page& p : pages) {
    const Common& common = commonWithIconv(p.page, p.iconv);
    ASSERT_GT(common.pairs.size(), 2000u) << p.page;
    for (std::size_t chars : {1, 2, 15, 16, 17, 170, 171, 255, 256, 257, 5500, 70000}) {
      SCOPED_TRACE(std::to_string(p.page) + ", " + std::to_string(chars) + " characters");
      std::mt19937 gen(unsigned(p.page + chars));
      Bytes text, utf8;
      for (std::size_t k = 0; k < chars; ++k) {
        if (gen() % 10) {
          auto& [pair, u8] = common.pairs[gen() % common.pairs.size()];
          text += pair, utf8 += u8;
        } else {
          char c = "abcdefghijklmnopqrstuvwxyz .,\n"[gen() % 30];
          text += c, utf8 += c;
        }
      }
      const Bytes utf16 = viaIconvOrFail("UTF-16LE", "UTF-8", utf8);
      Result r = convert(65001, p.page, utf8);
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.out == viaIconvOrFail(p.iconv, "UTF-8", utf8));
      EXPECT_TRUE(r.out == text);
      r = convert(p.page, 65001, text);
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.out == viaIconvOrFail("UTF-8", p.iconv, text));
      r = convert(1200, p.page, utf16);
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.out == text);
      r = convert(p.page, 1200, text);
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.out == utf16);
    }
  }
}

// Each odd piece between runs of ASCII or of pairs of every length around
// the sixteen-byte steps, with every unmapped action, both ways between
// UTF-8 (and UTF-16) and every multibyte page.
TEST_P(CodePagePathTest, OddPiecesAroundRunsGiveWhatTheHashTablesGive) {
  if (GetParam() == "hash") GTEST_SKIP() << "the reference itself";
  for (int page : kMultibytePages) {
    SCOPED_TRACE(page);
    const Pieces& pieces = oddPieces(page);
    const MapList m = readMap(page);
    Bytes pairRun, pairRunUtf8;
    for (auto& [bytes, unit] : m.roundTrip) {
      if (bytes.size() != 2 || unit < 0x800) continue;
      pairRun += bytes, pairRunUtf8 += utf8Of(unit);
      if (pairRun.size() >= 2 * 17) break;
    }
    for (int action : {0, 1, 2, 6, 7, 8}) {
      for (std::size_t before : {0, 1, 15, 16, 17}) {
        for (std::size_t after : {0, 1, 16}) {
          for (bool asciiRun : {true, false}) {
            const Bytes a = asciiRun ? Bytes(before, 'a') : pairRun.substr(0, 2 * before);
            const Bytes z = asciiRun ? Bytes(after, 'z') : pairRun.substr(0, 2 * after);
            const Bytes a8 = asciiRun ? a : pairRunUtf8.substr(0, 3 * before);
            const Bytes z8 = asciiRun ? z : pairRunUtf8.substr(0, 3 * after);
            for (const Bytes& piece : pieces.page) {
              expectAsHash(page, 65001, a + piece + z, action);
              expectAsHash(page, 1200, a + piece + z, action);
            }
            for (const Bytes& piece : pieces.utf8) expectAsHash(65001, page, a8 + piece + z8, action);
          }
        }
      }
    }
  }
}

// Random mixtures of the odd pieces, mapped characters and random bytes,
// every way between UTF-8, UTF-16 and the pages.
TEST_P(CodePagePathTest, RandomMixturesGiveWhatTheHashTablesGive) {
  if (GetParam() == "hash") GTEST_SKIP() << "the reference itself";
  for (int page : kMultibytePages) {
    SCOPED_TRACE(page);
    const Pieces& pieces = oddPieces(page);
    const MapList m = readMap(page);
    std::vector<std::pair<Bytes, Bytes>> mapped;  // (bytes, UTF-8)
    for (auto& [bytes, unit] : m.roundTrip)
      if (unit) mapped.emplace_back(bytes, utf8Of(unit));
    std::mt19937 gen{unsigned(page)};
    for (int round = 0; round < 60; ++round) {
      Bytes text, utf8;
      for (std::size_t k = 0, len = gen() % 600; k < len; ++k) {
        const unsigned r = gen() % 20;
        if (r < 12) {
          auto& [bytes, u8] = mapped[gen() % mapped.size()];
          text += bytes, utf8 += u8;
        } else if (r < 15) {
          text += char('a' + gen() % 26), utf8 += char('a' + gen() % 26);
        } else if (r < 17) {
          text += pieces.page[gen() % pieces.page.size()];
          utf8 += pieces.utf8[gen() % pieces.utf8.size()];
        } else {
          text += char(gen()), utf8 += char(gen());
        }
      }
      const int action = int(gen() % 9);
      expectAsHash(page, 65001, text, action);
      expectAsHash(page, 1200, text, action);
      expectAsHash(65001, page, utf8, action);
      const Bytes utf16 = onPath("hash", 65001, 1200, utf8, 8).out;
      expectAsHash(1200, page, utf16, action);
      expectAsHash(page, 936, text, action);
    }
  }
}

// The direct tables hold what the reviewed lists say (0 where the
// converter asks the hash table instead).
TEST(CodePagePaths, DirectTablesHoldTheListedMappings) {
  SilentLog log;
  for (int page : kMultibytePages) {
    SCOPED_TRACE(page);
    const MapList m = readMap(page);
    const DirectToUnicode* to = directToUnicode(page, log);
    const DirectFromUnicode* from = directFromUnicode(page, log);
    ASSERT_NE(to, nullptr);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(to->asciiCompatible, m.ascii);
    EXPECT_EQ(from->asciiCompatible, m.ascii);
    std::size_t pairs = 0;
    int bad = 0;
    for (int lead = 0x80; lead < 0x100; ++lead) {
      for (int trail = 0; trail < 0x100; ++trail) {
        auto it = m.decode.find(Bytes{char(lead), char(trail)});
        const std::uint16_t want = it == m.decode.end() ? 0 : it->second;
        if (to->pair[lead - 0x80][trail] != want && ++bad <= 5)
          ADD_FAILURE() << "pair " << hex(Bytes{char(lead), char(trail)});
        pairs += want != 0;
      }
      auto it = m.decode.find(Bytes(1, char(lead)));
      if (to->single[lead] != (it == m.decode.end() ? 0 : it->second) && ++bad <= 5)
        ADD_FAILURE() << "byte " << lead;
    }
    EXPECT_GT(pairs, 5000u);
    for (std::uint32_t u = 0x80; u < 0x10000; ++u) {
      auto it = m.encode.find(std::uint16_t(u));
      std::uint16_t want = 0;
      if (it != m.encode.end())
        want = it->second.size() == 1 ? std::uint8_t(it->second[0])
                                      : std::uint16_t(std::uint8_t(it->second[0]) << 8 | std::uint8_t(it->second[1]));
      if (from->bmp[u] != want && ++bad <= 10) ADD_FAILURE() << "unit " << std::hex << u;
    }
  }
}

// Built once per page when first wanted, freed with the other tables and
// built again after; a direct table that cannot be built leaves its slot
// empty and conversions take the hash tables.
TEST(CodePagePaths, DirectTablesAreBuiltOnceAndFreedWithTheOthers) {
  const Bytes text = "\xD6\xD0\xCE\xC4 abc";  // GBK
  const Bytes utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc";
  for (int cycle = 0; cycle < 2; ++cycle) {
    freeCodePageTables();
    const std::uint64_t before = directTablesPublished();
    EXPECT_EQ(convert(65001, 936, utf8).out, text);
    EXPECT_EQ(convert(936, 65001, text).out, utf8);
    EXPECT_EQ(directTablesPublished() - before, 2u);
    EXPECT_EQ(convert(65001, 936, utf8).out, text);
    EXPECT_EQ(convert(936, 65001, text).out, utf8);
    EXPECT_EQ(directTablesPublished() - before, 2u);
  }
  SilentLog log;
  ensureHashToUnicode(949, log);
  ensureHashFromUnicode(949, log);
  freeCodePageTables();
  ensureHashToUnicode(949, log);
  ensureHashFromUnicode(949, log);
  {
    alloc_testing::ScopedFailNth fail(1, 1);
    EXPECT_EQ(directFromUnicode(949, log), nullptr);
  }
  {
    alloc_testing::ScopedFailNth fail(1, 1);
    EXPECT_EQ(directToUnicode(949, log), nullptr);
  }
  EXPECT_NE(directFromUnicode(949, log), nullptr);
  EXPECT_NE(directToUnicode(949, log), nullptr);
  EXPECT_EQ(convert(65001, 949, "\xEA\xB0\x80").out, "\xB0\xA1");
  // Pages without direct tables.
  EXPECT_EQ(directToUnicode(1252, log), nullptr);
  EXPECT_EQ(directFromUnicode(1259, log), nullptr);
}

}  // namespace
