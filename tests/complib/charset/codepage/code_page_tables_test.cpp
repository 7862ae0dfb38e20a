// Every supported page against its reviewed mapping list (every byte, every
// lead/trail pair, every BMP code point), glibc's iconv as a live outside
// reference where it holds the page, and the store's lifecycle: lazy
// building, publication once per cycle under 16 threads, clean-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "codepage_test_support.h"
#include "complib/charset/char_map_hash.h"
#include "complib/charset/code_page_tables.h"
#include "complib/core/testing/alloc_testing.h"

using namespace complib;
using namespace codepage_test;

namespace {

const int kSinglePages[] = {
    37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,
    862,   863,   864,   865,   866,   869,   870,   874,   875,   1026,  1047,  1140,  1141,  1142,
    1143,  1144,  1145,  1146,  1147,  1148,  1149,  1250,  1251,  1252,  1253,  1254,  1255,  1256,
    1257,  1258,  10000, 10004, 10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082,
    20105, 20106, 20107, 20108, 20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290,
    20297, 20420, 20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592,
    28593, 28594, 28595, 28596, 28597, 28598, 28599, 28600, 28601, 28603, 28605, 38598};
const int kMultiPages[] = {932, 936, 949, 950, 51932, 51936, 51949, 1361, 10001};

SilentLog gLog;

Bytes tableLookup(const CharMapHash& t, const Bytes& key) {
  std::uint8_t v[255];
  int n = 0;
  t.lookup(key.data(), int(key.size()), v, n);
  return Bytes(reinterpret_cast<char*>(v), n);
}

// From Unicode: the table and the converter against the list, every unit.
void checkEncode(int page, const MapList& m) {
  ensureHashFromUnicode(page, gLog);
  const CharMapHash* t = fromUnicodeTable(page);
  ASSERT_NE(t, nullptr) << page;
  // The list as a flat array: length and bytes per unit.
  std::vector<std::uint8_t> wantLen(0x10000, 0), want(0x20000, 0);
  for (auto& [u, b] : m.encode) {
    wantLen[u] = std::uint8_t(b.size());
    std::memcpy(&want[2 * u], b.data(), b.size());
  }
  Bytes encodable, expected, unencodable;
  int bad = 0;
  std::uint8_t got[255];
  for (std::uint32_t u = 1; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    std::uint8_t key[2] = {std::uint8_t(u), std::uint8_t(u >> 8)};
    int n = 0;
    if (t->isAsciiCompatible() && u < 0x80)
      got[0] = std::uint8_t(u), n = 1;
    else
      t->lookup(key, 2, got, n);
    if ((n != wantLen[u] || std::memcmp(got, &want[2 * u], n) != 0) && ++bad <= 5)
      ADD_FAILURE() << "page " << page << " U+" << std::hex << u << " gives " << n << " bytes";
    // Arabic-Indic digits are written as ASCII digits by the converter.
    bool digit =
        (page == 1256 || page == 28596) && ((u >= 0x660 && u <= 0x669) || (u >= 0x6F0 && u <= 0x6F9));
    if (digit) continue;
    if (wantLen[u])
      encodable.append(reinterpret_cast<char*>(key), 2),
          expected.append(reinterpret_cast<char*>(&want[2 * u]), wantLen[u]);
    else
      unencodable.append(reinterpret_cast<char*>(key), 2);
  }
  Result r = convert(1200, page, encodable);
  EXPECT_TRUE(r.ok) << page;
  EXPECT_TRUE(r.out == expected) << page;
  r = convert(1200, page, unencodable);
  EXPECT_FALSE(r.ok) << page;
  EXPECT_EQ(r.out, "") << page;
}

TEST(CodePageTables, SingleBytePagesMatchTheirListsInBothDirections) {
  for (int page : kSinglePages) {
    SCOPED_TRACE(page);
    MapList m = readMap(page);
    ensureHashToUnicode(page, gLog);
    const CharsetTableBlock* block = singleByteToUnicode(page);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->values[0], 0);
    for (int b = 1; b < 256; ++b) {
      auto it = m.decode.find(Bytes(1, char(b)));
      std::uint16_t want = it == m.decode.end() ? 0 : it->second;
      EXPECT_EQ(block->values[b], want) << "byte " << b;
      // The converter, one byte at a time.
      // (Mac Arabic input is reordered before the lookup.)
      if (page != 10004) {
        Result r = convert(page, 1200, Bytes(1, char(b)));
        EXPECT_EQ(r.ok, want != 0);
        EXPECT_EQ(r.out, want ? unit(want) : Bytes());
      }
    }
    checkEncode(page, m);
  }
}

TEST(CodePageTables, MultibytePagesMatchTheirListsInBothDirections) {
  for (int page : kMultiPages) {
    SCOPED_TRACE(page);
    MapList m = readMap(page);
    ensureHashToUnicode(page, gLog);
    const CharMapHash* t = multibyteToUnicode(page);
    ASSERT_NE(t, nullptr);
    int bad = 0;
    std::vector<std::uint16_t> pairs(0x10000, 0), singles(0x100, 0);
    for (auto& [b, u] : m.decode)
      (b.size() == 1 ? singles[std::uint8_t(b[0])] : pairs[std::uint8_t(b[0]) << 8 | std::uint8_t(b[1])]) = u;
    std::uint8_t got[255];
    for (int lead = 1; lead < 256; ++lead) {
      std::uint8_t one = std::uint8_t(lead);
      int n = 0;
      if (t->isAsciiCompatible() && lead < 0x80)
        got[0] = one, got[1] = 0, n = 2;
      else
        t->lookup(&one, 1, got, n);
      std::uint16_t v = n == 2 ? std::uint16_t(got[0] | got[1] << 8) : 0;
      if ((n != 0 && n != 2) || v != singles[lead]) {
        if (++bad <= 5) ADD_FAILURE() << "byte " << lead;
      }
      for (int trail = 0; lead >= 0x80 && trail < 256; ++trail) {
        std::uint8_t two[2] = {one, std::uint8_t(trail)};
        t->lookup(two, 2, got, n);
        std::uint16_t w = n == 2 ? std::uint16_t(got[0] | got[1] << 8) : 0;
        if (((n != 0 && n != 2) || w != pairs[lead << 8 | trail]) && ++bad <= 5)
          ADD_FAILURE() << "pair " << lead << " " << trail;
      }
    }
    // The converter over every mapped sequence at once.
    Bytes all, units;
    for (auto& [bytes, u] : m.decode) all += bytes, units += unit(u);
    Result r = convert(page, 1200, all);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out == units);
    checkEncode(page, m);
  }
}

// glibc holds most of the pages Python does not; compare every byte and
// pair with it live, except the differences the exceptions file records.
TEST(CodePageTables, PagesAgreeWithGlibcIconvExceptForRecordedChoices) {
  struct Ref {
    int page;
    const char* name;
  };
  const Ref refs[] = {
      {708, "ASMO-708"},     {870, "IBM870"},        {1047, "IBM1047"},       {1141, "IBM1141"},
      {1142, "IBM1142"},     {1143, "IBM1143"},      {1144, "IBM1144"},       {1145, "IBM1145"},
      {1146, "IBM1146"},     {1147, "IBM1147"},      {1148, "IBM1148"},       {1149, "IBM1149"},
      {10017, "MAC-UK"},     {20106, "DIN_66003"},   {20107, "SEN_850200_B"}, {20108, "NS_4551-1"},
      {20261, "T.61-8BIT"},  {20269, "ISO_6937"},    {20277, "IBM277"},       {20278, "IBM278"},
      {20280, "IBM280"},     {20284, "IBM284"},      {20285, "IBM285"},       {20290, "IBM290"},
      {20297, "IBM297"},     {20420, "IBM420"},      {20423, "IBM423"},       {20871, "IBM871"},
      {20880, "IBM880"},     {20905, "IBM905"},      {21025, "IBM1025"},      {37, "IBM037"},
      {500, "IBM500"},       {1140, "IBM1140"},      {875, "IBM875"},         {1026, "IBM1026"},
      {20273, "IBM273"},     {20424, "IBM424"},      {10000, "MACINTOSH"},    {20866, "KOI8-R"},
      {21866, "KOI8-U"},     {1250, "CP1250"},       {1251, "CP1251"},        {1252, "CP1252"},
      {1253, "CP1253"},      {1254, "CP1254"},       {1256, "CP1256"},        {1257, "CP1257"},
      {28591, "ISO-8859-1"}, {28605, "ISO-8859-15"}, {932, "CP932"},          {936, "GBK"},
      {949, "CP949"},        {950, "BIG5"},          {51932, "EUC-JP-MS"},
  };
  auto exceptions = readExceptions();
  for (const Ref& ref : refs) {
    SCOPED_TRACE(ref.name);
    Iconv ic("UTF-16LE", ref.name);
    if (!ic.ok()) {
      ADD_FAILURE() << "glibc lacks " << ref.name;
      continue;
    }
    std::vector<Bytes> seqs;
    for (int b = 1; b < 256; ++b) seqs.push_back(Bytes(1, char(b)));
    if (isMultibytePage(ref.page))
      for (int l = 0x80; l < 256; ++l)
        for (int t = 1; t < 256; ++t) seqs.push_back(Bytes{char(l), char(t)});
    ensureHashToUnicode(ref.page, gLog);
    const CharMapHash* mb = multibyteToUnicode(ref.page);
    const CharsetTableBlock* sb = singleByteToUnicode(ref.page);
    int bad = 0;
    for (const Bytes& s : seqs) {
      Bytes ours;
      if (sb) {
        std::uint16_t v = sb->values[std::uint8_t(s[0])];
        if (v) ours = unit(v);
      } else if (s.size() == 1 && mb->isAsciiCompatible() && std::uint8_t(s[0]) < 0x80) {
        ours = unit(std::uint8_t(s[0]));
      } else {
        ours = tableLookup(*mb, s);
      }
      Bytes theirs;
      if (!ic.run(s, theirs) || theirs.size() != 2) theirs.clear();
      // A pair glibc reads as two characters is no pair.
      if (s.size() == 2 && theirs.empty() && ours.empty()) continue;
      if (ours != theirs && !exceptions[ref.page].count(s) && ++bad <= 5)
        ADD_FAILURE() << hex(s) << ": ours " << hex(ours) << ", glibc " << hex(theirs);
    }
  }
}

// Pages no source here holds, checked entry by entry against the standards
// they follow.
TEST(CodePageTables, DerivedPagesFollowTheirStandards) {
  // IA5 IRV: ISO 646 IRV:1983, ASCII except the currency sign and overline.
  ensureHashToUnicode(20105, gLog);
  const CharsetTableBlock* irv = singleByteToUnicode(20105);
  ASSERT_NE(irv, nullptr);
  for (int b = 1; b < 256; ++b) {
    std::uint16_t want = b >= 0x80 ? 0 : b == 0x24 ? 0x00A4 : b == 0x7E ? 0x203E : std::uint16_t(b);
    EXPECT_EQ(irv->values[b], want) << b;
  }
  // 20924: glibc's 1047 with the eight Latin-9 characters in place of the
  // Latin-1 ones.
  Iconv ibm1047("UTF-16LE", "IBM1047");
  ASSERT_TRUE(ibm1047.ok());
  ensureHashToUnicode(20924, gLog);
  const CharsetTableBlock* latin9 = singleByteToUnicode(20924);
  ASSERT_NE(latin9, nullptr);
  const std::map<std::uint16_t, std::uint16_t> subst = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161},
                                                        {0xB4, 0x017D}, {0xB8, 0x017E}, {0xBC, 0x0152},
                                                        {0xBD, 0x0153}, {0xBE, 0x0178}};
  int replaced = 0;
  for (int b = 1; b < 256; ++b) {
    Bytes u;
    ASSERT_TRUE(ibm1047.run(Bytes(1, char(b)), u));
    std::uint16_t v = std::uint16_t(std::uint8_t(u[0]) | std::uint8_t(u[1]) << 8);
    auto it = subst.find(v);
    if (it != subst.end()) v = it->second, ++replaced;
    EXPECT_EQ(latin9->values[b], v) << b;
  }
  EXPECT_EQ(replaced, 8);
}

TEST(CodePageTables, AuxiliaryIso2022JpBlockInvertsTheIbmRemap) {
  const std::uint8_t* aux = getIso2022JpTable();
  ASSERT_NE(aux, nullptr);
  EXPECT_EQ(aux, getIso2022JpTable());
  // Cell 7C71 comes from FA 40, cell 7921 from FA 5C; 7C6F is outside the
  // remap and takes the standard arithmetic.
  EXPECT_EQ(hex(Bytes(reinterpret_cast<const char*>(aux) + 2 * (3 * 94 + 0x50), 2)), "FA40");
  EXPECT_EQ(hex(Bytes(reinterpret_cast<const char*>(aux), 2)), "FA5C");
  EXPECT_EQ(hex(Bytes(reinterpret_cast<const char*>(aux) + 2 * (3 * 94 + 0x4E), 2)), "EEED");
}

TEST(CodePageTables, StoredTextFormats) {
  // 'x' + base64 of: 'a' 'c', byte +0x41 -> U+0041, byte +1 -> +1, end;
  // pair 0x8140 -> U+3000, end.
  Bytes payload =
      Bytes("ac", 2) + Bytes("\x41\x41\x00\x01\x01\x00\x00", 7) + Bytes("\x40\x81\x00\x30\x00\x00", 6);
  std::string b64 = "x";
  {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < payload.size(); i += 3) {
      unsigned v = std::uint8_t(payload[i]) << 16;
      if (i + 1 < payload.size()) v |= std::uint8_t(payload[i + 1]) << 8;
      if (i + 2 < payload.size()) v |= std::uint8_t(payload[i + 2]);
      b64 += abc[(v >> 18) & 63];
      b64 += abc[(v >> 12) & 63];
      b64 += i + 1 < payload.size() ? abc[(v >> 6) & 63] : '=';
      b64 += i + 2 < payload.size() ? abc[v & 63] : '=';
    }
  }
  CharMapHash bytesKeyed, unicodeKeyed;
  ASSERT_TRUE(bytesKeyed.init(31));
  ASSERT_TRUE(unicodeKeyed.init(31));
  loadCodePageTable(b64.c_str(), bytesKeyed, false, gLog);
  loadCodePageTable(b64.c_str(), unicodeKeyed, true, gLog);
  EXPECT_TRUE(bytesKeyed.isAsciiCompatible());
  EXPECT_EQ(tableLookup(bytesKeyed, "A"), Bytes("A\0", 2));
  EXPECT_EQ(tableLookup(bytesKeyed, "B"), Bytes("B\0", 2));
  EXPECT_EQ(tableLookup(bytesKeyed, "\x81\x40"), Bytes("\x00\x30", 2));
  EXPECT_EQ(tableLookup(unicodeKeyed, Bytes("\x00\x30", 2)), "\x81\x40");

  // An ASCII-compatible table fills 1-127 as themselves, whatever the text
  // says ('A' is mapped to U+0041 and 'B' to U+0042 here, 0x81 0x40 is no
  // single byte).
  CharsetTableBlock block;
  bytesKeyed.insert("\x01", 1, "\x99\x00", 2);
  fillCharsetTableBlock(bytesKeyed, block, gLog);
  EXPECT_EQ(block.values[0], 0);
  for (int b = 1; b < 128; ++b) EXPECT_EQ(block.values[b], b);
  for (int b = 128; b < 256; ++b) EXPECT_EQ(block.values[b], 0);
  bytesKeyed.setAsciiCompatible(false);
  fillCharsetTableBlock(bytesKeyed, block, gLog);
  EXPECT_EQ(block.values[1], 0x99);
  EXPECT_EQ(block.values[0x41], 'A');
  EXPECT_EQ(block.values[0x43], 0);

  // A diff body: remove U+0042, change U+0041 -> byte 0x5C and U+3000 -> 8142.
  Bytes diff =
      Bytes("\x42\x00\x00\x00", 4) + Bytes("\x5C\x41\x00\x00", 4) + Bytes("\x81\x42\x00\x30\x00\x00", 6);
  buildFromDiffs(reinterpret_cast<const std::uint8_t*>(diff.data()), std::uint32_t(diff.size()), unicodeKeyed,
                 gLog);
  EXPECT_EQ(tableLookup(unicodeKeyed, Bytes("B\0", 2)), "");
  EXPECT_EQ(tableLookup(unicodeKeyed, Bytes("A\0", 2)), "\x5C");
  EXPECT_EQ(tableLookup(unicodeKeyed, Bytes("\x00\x30", 2)), "\x81\x42");

  // Bodies cut anywhere never read past their end.
  for (std::size_t cut = 0; cut < payload.size() - 2; ++cut) {
    CharMapHash t;
    ASSERT_TRUE(t.init(5));
    Bytes body = payload.substr(2, cut);
    buildFromComplete(reinterpret_cast<const std::uint8_t*>(body.data()), std::uint32_t(body.size()), t,
                      false, gLog);
    buildFromDiffs(reinterpret_cast<const std::uint8_t*>(body.data()), std::uint32_t(body.size()), t, gLog);
  }
  // A diff payload for a byte-keyed table changes nothing but the flag.
  CharMapHash t;
  ASSERT_TRUE(t.init(5));
  loadCodePageTable("xLWQAAAAAAA==", t, false, gLog);  // "-d" + empty sections
  EXPECT_FALSE(t.isAsciiCompatible());
  EXPECT_EQ(
      t.bucketEntries(0) + t.bucketEntries(1) + t.bucketEntries(2) + t.bucketEntries(3) + t.bucketEntries(4),
      0u);
}

TEST(CodePageTables, UnsupportedPagesTouchNothingAnd52936SharesTablesWith936) {
  std::uint64_t before = codePageTablesPublished();
  ensureHashToUnicode(1259, gLog);
  ensureHashFromUnicode(1259, gLog);
  ensureHashToUnicode(0, gLog);
  EXPECT_EQ(codePageTablesPublished(), before);
  EXPECT_EQ(singleByteToUnicode(1259), nullptr);
  EXPECT_FALSE(isSupportedCodePage(1259));
  ensureHashToUnicode(52936, gLog);
  EXPECT_EQ(multibyteToUnicode(52936), multibyteToUnicode(936));
  EXPECT_NE(multibyteToUnicode(936), nullptr);
  // The converter refuses 52936: its HZ text is not GBK.
  EXPECT_FALSE(convert(52936, 65001, "abc").ok);
}

// A table that cannot be built leaves its slot empty: conversions through
// the page fail and nothing is written; the next attempt builds it.
TEST(CodePageTables, AllocationFailureLeavesTheSlotEmpty) {
  freeCodePageTables();
  {
    alloc_testing::ScopedFailNth fail(1, -1);
    SilentLog log;
    ensureHashToUnicode(1251, log);
    ensureHashFromUnicode(932, log);
  }
  EXPECT_EQ(singleByteToUnicode(1251), nullptr);
  EXPECT_EQ(fromUnicodeTable(932), nullptr);
  EXPECT_EQ(convert(1251, 65001, "\xE0").out, "\xD0\xB0");
  EXPECT_EQ(convert(65001, 932, "\xE3\x81\x82").out, "\x82\xA0");
}

// 16 threads converting through different pages build each table once;
// after the clean-up the next round builds them again.
TEST(CodePageTables, ThreadsShareTablesBuiltOncePerCycle) {
  const int pages[] = {1252,  932,   936,   949, 950,  437,   850,   1251,
                       51932, 10001, 28605, 866, 1361, 51949, 20273, 874};
  for (int cycle = 0; cycle < 2; ++cycle) {
    freeCodePageTables();
    std::uint64_t before = codePageTablesPublished();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&, i] {
        // Every thread converts through two pages, so each page is wanted
        // by two threads at once.
        for (int k = 0; k < 2; ++k) {
          int page = pages[(i + k) % 16];
          Result a = convert(65001, page, "Az09");
          Result b = convert(page, 65001, a.out);
          if (!a.ok || !b.ok || b.out != "Az09") ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Both directions of 16 pages; 10001's encoder also serves as the
    // source of its decoder.
    EXPECT_EQ(codePageTablesPublished() - before, 32u);
  }
  freeCodePageTables();
  EXPECT_EQ(singleByteToUnicode(1252), nullptr);
  EXPECT_EQ(convert(1252, 65001, "\x80").out, "\xE2\x82\xAC");
}

}  // namespace

namespace {

// Runs uconv over a file and returns its output.
Bytes runUconv(const std::string& args, const Bytes& input) {
  const std::string dir = ::testing::TempDir();
  const std::string stem = dir + "/uconv_" + std::to_string(getpid());
  const std::string in = stem + ".in", out = stem + ".out";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(input.data(), std::streamsize(input.size()));
  }
  std::string cmd = "uconv " + args + " -o " + out + " " + in;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary | std::ios::ate);
  Bytes result(std::size_t(f.tellg()), '\0');
  f.seekg(0);
  f.read(result.data(), std::streamsize(result.size()));
  std::remove(in.c_str());
  std::remove(out.c_str());
  return result;
}

// Splits text at a line feed: a byte, or a UTF-16LE unit (step 2).
std::vector<Bytes> split(const Bytes& s, std::size_t step) {
  std::vector<Bytes> parts;
  std::size_t at = 0;
  const char* d = s.data();
  for (std::size_t i = 0; i + step <= s.size(); i += step) {
    if (d[i] == '\n' && (step == 1 || d[i + 1] == 0)) {
      parts.emplace_back(d + at, i - at);
      at = i + step;
    }
  }
  parts.emplace_back(d + at, s.size() - at);
  return parts;
}

}  // namespace

// ICU's windows-* converters follow the tables Windows itself uses: every
// byte, lead/trail pair and BMP code point of every page they cover agrees
// with ours, except the choices the exceptions file records.
TEST(CodePageTables, PagesAgreeWithIcuWindowsTablesExceptForRecordedChoices) {
  ASSERT_EQ(std::system("uconv --version > /dev/null 2>&1"), 0) << "uconv (icu-devtools) is needed";
  const int pages[] = {437,   720,   737,   775,   850,   852,   855,   857,   858,   861,   862,   866,
                       869,   874,   1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  10000,
                       10006, 10007, 10029, 10081, 20127, 20866, 21866, 28592, 28593, 28594, 28595, 28596,
                       28597, 28598, 28599, 28603, 28605, 932,   936,   949,   950,   51949};
  auto exceptions = readExceptionPairs();
  auto listed = [&](int page, const Bytes& b, long cp) { return exceptions[page].count({b, cp}) > 0; };
  std::vector<std::uint16_t> units;
  Bytes text;
  for (std::uint32_t u = 1; u < 0x10000; ++u) {
    if ((u >= 0xD800 && u <= 0xDFFF) || u == 0x0A) continue;
    units.push_back(std::uint16_t(u));
    text += unit(std::uint16_t(u)) + unit('\n');
  }
  for (int page : pages) {
    SCOPED_TRACE(page);
    const std::string name = "windows-" + std::to_string(page);
    const bool multi = isMultibytePage(page);
    // Bytes to Unicode: one sequence a line (the line feed itself left out).
    std::vector<Bytes> seqs;
    for (int b = 1; b < 256; ++b)
      if (b != 0x0A) seqs.push_back(Bytes(1, char(b)));
    for (int l = 0x80; multi && l < 256; ++l)
      for (int t = 0x40; t < 256; ++t) seqs.push_back(Bytes{char(l), char(t)});
    Bytes input;
    for (const Bytes& s : seqs) input += s + "\n";
    std::vector<Bytes> lines =
        split(runUconv("--from-callback escape -f " + name + " -t UTF-16LE", input), 2);
    ASSERT_GE(lines.size(), seqs.size());
    ensureHashToUnicode(page, gLog);
    const CharMapHash* mb = multibyteToUnicode(page);
    const CharsetTableBlock* sb = singleByteToUnicode(page);
    ASSERT_TRUE(mb || sb);
    int bad = 0;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
      const Bytes& s = seqs[i];
      Bytes ours;
      if (sb) {
        if (std::uint16_t v = sb->values[std::uint8_t(s[0])]) ours = unit(v);
      } else if (s.size() == 1 && mb->isAsciiCompatible() && std::uint8_t(s[0]) < 0x80) {
        ours = unit(std::uint8_t(s[0]));
      } else {
        ours = tableLookup(*mb, s);
      }
      Bytes theirs = lines[i].size() == 2 && lines[i] != unit(0xFFFD) ? lines[i] : Bytes();
      long kept = ours.size() == 2 ? long(std::uint8_t(ours[0]) | std::uint8_t(ours[1]) << 8) : -1L;
      if (ours != theirs && !listed(page, s, kept) && ++bad <= 5)
        ADD_FAILURE() << hex(s) << ": ours " << hex(ours) << ", ICU " << hex(theirs);
    }
    // Unicode to bytes: every BMP code point, one a line.
    lines = split(runUconv("--no-fallback --to-callback escape -f UTF-16LE -t " + name, text), 1);
    ASSERT_GE(lines.size(), units.size());
    ensureHashFromUnicode(page, gLog);
    const CharMapHash* from = fromUnicodeTable(page);
    ASSERT_NE(from, nullptr);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::uint16_t u = units[i];
      Bytes ours = from->isAsciiCompatible() && u < 0x80 ? Bytes(1, char(u)) : tableLookup(*from, unit(u));
      const Bytes& line = lines[i];
      Bytes theirs = !line.empty() && line.size() <= 2 && line.compare(0, 2, "%U") != 0 ? line : Bytes();
      if (ours != theirs && !listed(page, theirs, u) && !listed(page, ours, u) && ++bad <= 5)
        ADD_FAILURE() << "U+" << std::hex << u << ": ours " << hex(ours) << ", ICU " << hex(theirs);
    }
  }
}

// Every byte of every Windows single-byte page comes back unchanged through
// UTF-16 and UTF-8 with action 0, except the bytes the exceptions file lists
// as having no character, which give nothing and a failure.
TEST(CodePageTables, WindowsSingleBytePagesRoundTripEveryByte) {
  auto exceptions = readExceptionPairs();
  for (int page : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    SCOPED_TRACE(page);
    Bytes all;
    for (int b = 1; b < 256; ++b) {
      Bytes one(1, char(b));
      if (exceptions[page].count({one, -1L})) {
        Result r = convert(page, 1200, one);
        EXPECT_FALSE(r.ok) << b;
        EXPECT_EQ(r.out, "") << b;
        continue;
      }
      all += one;
    }
    EXPECT_GE(all.size(), 240u);
    for (int middle : {1200, 65001}) {
      Result there = convert(page, middle, all);
      EXPECT_TRUE(there.ok) << middle;
      Result back = convert(middle, page, there.out);
      EXPECT_TRUE(back.ok) << middle;
      EXPECT_EQ(hex(back.out), hex(all)) << middle;
    }
  }
}
