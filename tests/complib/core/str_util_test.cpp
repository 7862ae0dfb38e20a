/*
 * Exercises the StrUtil helpers for matching, comparing, searching, byte order, number parsing and
 * allocation. Most tests walk a table of inputs with expected results and print the failing row.
 * Where an outside authority exists, the C library's comparison functions or Python's struct
 * module supply the expected answer instead. The parsers take an inclusive end pointer and return
 * the position after what they consumed, or null, so the tables record the consumed length along
 * with the value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>

#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/str_util.h"
#include "test_util.h"

using namespace complib;

namespace {
// Reduces a comparison result to -1, 0 or 1, because strcmp and its relatives promise just the
// sign.
int sign(int v) { return (v > 0) - (v < 0); }
} // namespace

TEST(Wildcard, TableOfCases) {
  struct Case { const char* text; const char* pattern; bool caseSensitive; bool expect; };
  // The rows aim at greedy mistakes. For "abxbc" against "a*bc*b" the piece "bc" ends the text and
  // nothing is left for the final b, so there is no match. For "aa" against "a*a*a" three literal
  // characters cannot share two.
  const Case cases[] = {
      {"abcabd", "*ab*d", true, true},
      {"ab", "a*b*c", true, false},
      {"", "**", true, true},
      {"", "", true, true},
      {"", "*a", true, false},
      {"x", "", true, false},
      {"aXb", "a*B", false, true},
      {"aXb", "a*B", true, false},
      {"abc", "abc", true, true},
      {"abc", "ABC", false, true},
      {"abc", "ab", true, false},
      {"abc", "*", true, true},
      {"abc", "a*", true, true},
      {"abc", "*c", true, true},
      {"abc", "*b*", true, true},
      {"abc", "b*", true, false},   // prefix must match
      {"ab", "abc*", true, false},  // prefix longer than the text
      {"abc", "a**c", true, true},
      {"aaa", "a*a*a", true, true},
      {"aa", "a*a*a", true, false},
      {"abxbc", "a*b*xbc", true, true},
      {"abxbc", "a*bc*b", true, false},
      {"abxbc", "a*bxb*c", true, true},
      {"file.TXT", "*.txt", false, true},
      {"file.TXT", "*.txt", true, false},
      {"\xC4" "bc", "\xE4*", false, false},  // only ASCII folds
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrUtil::wildcardMatch(c.text, c.pattern, c.caseSensitive), c.expect)
        << "'" << c.text << "' vs '" << c.pattern << "' cs=" << c.caseSensitive;
  // A null text or pattern does not match, not even against a lone star.
  EXPECT_FALSE(StrUtil::wildcardMatch(nullptr, "*", true));
  EXPECT_FALSE(StrUtil::wildcardMatch("a", nullptr, true));
}

TEST(NoCase, EqualityTable) {
  struct Case { const char* a; const char* b; bool eq; };
  // '[' is 0x5B and '{' is 0x7B, 0x20 apart just like 'A' and 'a', so folding by flipping that bit
  // without a letter check would call them equal.
  const Case cases[] = {
      {"abc", "ABC", true}, {"abc", "abd", false}, {"abc", "ab", false}, {"", "", true},
      {"a[", "A{", false},  // '[' and '{' are not a case pair
      {"\xE9", "\xC9", false}, {"Mixed_09", "mIXED_09", true},
  };
  for (const Case& c : cases) EXPECT_EQ(StrUtil::equalsNoCase(c.a, c.b), c.eq) << c.a << "/" << c.b;
  // Here null differs from an empty string, whereas compareNoCase treats the two as equal.
  EXPECT_FALSE(StrUtil::equalsNoCase(nullptr, ""));
  EXPECT_FALSE(StrUtil::equalsNoCase("", nullptr));

  struct NCase { const char* a; const char* b; std::size_t n; bool eq; };
  // The limit is an upper bound: "ab" and "AB" are equal with n = 5 because both end at the same
  // place. With n = 0 nothing is compared and the strings count as equal.
  const NCase ncases[] = {
      {"abcX", "ABCy", 3, true}, {"abcX", "ABCy", 4, false}, {"ab", "AB", 5, true},
      {"ab", "ABC", 5, false},  // a ends first: is b ending there too?
      {"abc", "AB", 5, false}, {"x", "y", 0, true},
  };
  for (const NCase& c : ncases)
    EXPECT_EQ(StrUtil::equalsNoCaseN(c.a, c.b, c.n), c.eq) << c.a << "/" << c.b << "/" << c.n;
  EXPECT_FALSE(StrUtil::equalsNoCaseN(nullptr, "a", 1));
}

TEST(NoCase, ThreeWayOrderTable) {
  struct Case { const char* a; const char* b; int expect; };
  // These functions return exactly -1, 0 or 1. They compare signed bytes, so 0x80 counts as -128
  // and sorts before 'A'.
  const Case cases[] = {
      {"abc", "ABC", 0}, {"abc", "abd", -1}, {"abd", "ABC", 1},
      {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"", "a", -1},
      {"\x80", "a", -1},  // high bytes order below ASCII (signed)
      {"a", "\xFF", 1}, {"_", "a", 1},  // fold to upper: '_' (0x5F) > 'A' (0x41)
  };
  for (const Case& c : cases) EXPECT_EQ(StrUtil::compareNoCase3(c.a, c.b), c.expect) << c.a << "/" << c.b;
  // The strings first differ at the fourth byte, X against Y, so a limit of 3 hides the difference
  // and 4 reveals it.
  EXPECT_EQ(StrUtil::compareNoCaseN3("abcX", "ABCY", 3), 0);
  EXPECT_EQ(StrUtil::compareNoCaseN3("abcX", "ABCY", 4), -1);
  EXPECT_EQ(StrUtil::compareNoCaseN3("ab", "abc", 3), -1);
}

TEST(NoCase, CLibraryOrdersMatchStrcasecmpAndStrcmp) {
  // The C library in the C locale is the reference.
  const char* words[] = {"", "a", "A", "ab", "aB", "Abc", "abd", "_", "[", "`", "{", "Z", "z",
                         "\x80", "\xC9", "\xE9", "a\xFF", "0", "9"};
  // Each word is paired with each, itself included, in both directions. The bytes above 0x7F
  // matter because the C functions compare unsigned bytes, the opposite of the three-way
  // functions.
  for (const char* a : words)
    for (const char* b : words) {
      EXPECT_EQ(sign(StrUtil::compareNoCase(a, b)), sign(strcasecmp(a, b))) << a << "/" << b;
      EXPECT_EQ(sign(StrUtil::compareCase(a, b)), sign(std::strcmp(a, b))) << a << "/" << b;
      // Limits 0, 1 and 2 cover no comparison, a cut inside the longer words and a stop at the end
      // of the short ones.
      for (std::size_t n : {0u, 1u, 2u}) {
        EXPECT_EQ(sign(StrUtil::compareNoCaseN(a, b, n)), sign(strncasecmp(a, b, n)));
        EXPECT_EQ(sign(StrUtil::compareN(a, b, n)), sign(std::strncmp(a, b, n)));
      }
    }
  // Null is ordered like an empty string: equal to it and below any longer text.
  EXPECT_EQ(StrUtil::compareNoCase(nullptr, ""), 0);
  EXPECT_LT(StrUtil::compareNoCase(nullptr, "a"), 0);
  EXPECT_GT(StrUtil::compareCase("a", nullptr), 0);
}

TEST(Search, FindFunctions) {
  const char* s = "a;b,c";
  EXPECT_EQ(StrUtil::findEitherChar(s, ',', ';'), s + 3);  // first c1 anywhere wins
  // The second character is used just when the first does not occur.
  EXPECT_EQ(StrUtil::findEitherChar(s, '!', ';'), s + 1);
  EXPECT_EQ(StrUtil::findEitherChar(s, '!', '?'), nullptr);
  EXPECT_EQ(StrUtil::findEitherChar(nullptr, ',', ';'), nullptr);

  EXPECT_EQ(StrUtil::findChar(nullptr, 'a'), nullptr);
  // The terminator can be searched for, as with strchr; the five characters put it at offset 5.
  EXPECT_EQ(StrUtil::findChar(s, '\0'), s + 5);

  const char* h = "Hello World";
  EXPECT_EQ(StrUtil::findNoCase(h, "WORLD"), h + 6);
  EXPECT_EQ(StrUtil::findNoCase(h, "lo w"), h + 3);
  EXPECT_EQ(StrUtil::findNoCase(h, "worlds"), nullptr);
  // An empty needle is found at the start, but a null needle is not found.
  EXPECT_EQ(StrUtil::findNoCase(h, ""), h);
  EXPECT_EQ(StrUtil::findNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(StrUtil::findNoCase(h, nullptr), nullptr);

  EXPECT_EQ(StrUtil::findText(h, "World"), h + 6);
  EXPECT_EQ(StrUtil::findText(h, "world"), nullptr);
  // This function gives an empty string, not null, when both arguments are null, so its callers
  // see a different failure value than those of findNoCase.
  EXPECT_STREQ(StrUtil::findText(nullptr, nullptr), "");

  const unsigned char data[] = {'x', 0, 'a', 'b', 0, 'a', 'b', 'c'};
  // The "ab" at offset 2 is a false start, followed by 0 instead of 'c'; the search has to go on
  // to offset 5.
  EXPECT_EQ(StrUtil::findBytes(data, sizeof data, "abc"), data + 5);  // past NUL bytes
  EXPECT_EQ(StrUtil::findBytes(data, 7, "abc"), nullptr);             // not beyond len
  EXPECT_EQ(StrUtil::findBytes(data, sizeof data, ""), data);
  EXPECT_EQ(StrUtil::findBytes(data, 0, "a"), nullptr);
  EXPECT_EQ(StrUtil::findBytes(nullptr, 4, "a"), nullptr);
  EXPECT_EQ(StrUtil::findBytes(data, 4, nullptr), nullptr);
}

TEST(ByteOrder, PackingInBothOrdersMatchesPythonStruct) {
  unsigned char le[8], be[8];
  StrUtil::putUInt32(true, 0x11223344u, le);
  StrUtil::putUInt32(false, 0x11223344u, be);
  EXPECT_EQ(0, std::memcmp(le, "\x44\x33\x22\x11", 4));
  EXPECT_EQ(0, std::memcmp(be, "\x11\x22\x33\x44", 4));

  // Python's struct module writes the same bytes.
  std::string ref = testutil::run(
      "python3 -c \"import struct;print((struct.pack('<HIQ',0xA1B2,0xDEADBEEF,0x0102030405060708)+"
      "struct.pack('>HIQ',0xA1B2,0xDEADBEEF,0x0102030405060708)).hex())\"");
  // Each order takes 2 + 4 + 8 = 14 bytes without padding, so the little-endian half starts at 0
  // and the big-endian half at 14.
  unsigned char buf[28];
  StrUtil::putUInt16(true, 0xA1B2, buf);
  StrUtil::putUInt32(true, 0xDEADBEEFu, buf + 2);
  // The 64-bit value is passed as two words with the low one first, in either byte order.
  StrUtil::putUInt64(true, 0x05060708u, 0x01020304u, buf + 6);
  StrUtil::putUInt16(false, 0xA1B2, buf + 14);
  StrUtil::putUInt32(false, 0xDEADBEEFu, buf + 16);
  StrUtil::putUInt64(false, 0x05060708u, 0x01020304u, buf + 20);
  // Two digits for each of 28 bytes and one terminator. Each snprintf overwrites the terminator
  // left by the one before it.
  char hex[57];
  for (int i = 0; i < 28; ++i) std::snprintf(hex + 2 * i, 3, "%02x", buf[i]);
  EXPECT_EQ(ref, hex);

  for (bool order : {true, false}) {
    EXPECT_EQ(StrUtil::readUInt16(order, order ? buf : buf + 14), 0xA1B2);
    // Same bytes as the unsigned read, but the top bit now counts as the sign: 0xA1B2 is 41394
    // unsigned and -24142 signed.
    EXPECT_EQ(StrUtil::readInt16(order, order ? buf : buf + 14), static_cast<std::int16_t>(0xA1B2));
    EXPECT_EQ(StrUtil::readUInt32(order, order ? buf + 2 : buf + 16), 0xDEADBEEFu);
    EXPECT_EQ(StrUtil::readUInt64(order, order ? buf + 6 : buf + 20), 0x0102030405060708ull);
  }
  EXPECT_EQ(StrUtil::readUInt32(true, nullptr), 0u);
  StrUtil::putUInt32(true, 1, nullptr);  // nothing happens
  EXPECT_NE(StrUtil::hostIsLittleEndian(), StrUtil::hostIsBigEndian());
  std::uint32_t one = 1;
  // Looks at the first byte in memory of the integer 1, which is 1 on a little-endian machine and
  // 0 on a big-endian one.
  EXPECT_EQ(StrUtil::hostIsLittleEndian(), *reinterpret_cast<unsigned char*>(&one) == 1);
}

TEST(ParseUInt, WhiteSpaceDigitsAndLimits) {
  struct Case { const char* text; bool ok; std::uint32_t value; std::size_t consumed; };
  // In the first row 5 white-space bytes and 2 digits give 7 consumed, and the x is left unread.
  const Case cases[] = {
      {"  \t\r\n42x", true, 42, 7}, {"0", true, 0, 1}, {"4294967295", true, 4294967295u, 10},
      {"4294967296", false, 0, 0},  // does not fit: refused, not wrapped
      {"99999999999", false, 0, 0}, {"   ", false, 0, 0}, {"-1", false, 0, 0}, {"x1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts from a value no row expects, so the test proves that a refused parse stores 0 and
    // does not leave the variable alone.
    std::uint32_t v = 77;
    // The bound is the last byte of the text, so a row must not be empty: the pointer would fall
    // before the string.
    const char* end = c.text + std::strlen(c.text) - 1;
    const char* r = StrUtil::parseUInt(c.text, end, v);
    EXPECT_EQ(r != nullptr, c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    if (r != nullptr) {
      EXPECT_EQ(static_cast<std::size_t>(r - c.text), c.consumed) << c.text;
    }
  }
  // The end bound is honoured: only "12" of "1234" is read.
  const char* t = "1234";
  std::uint32_t v = 0;
  // t + 1 is the last byte that may be read, and the result is the one after it.
  EXPECT_EQ(StrUtil::parseUInt(t, t + 1, v), t + 2);
  EXPECT_EQ(v, 12u);
}

TEST(ParseInt64, SignsAndLimits) {
  struct Case { const char* text; bool ok; std::int64_t value; std::size_t consumed; };
  // The negative limit is one larger in magnitude than the positive one, so 9223372036854775808 is
  // accepted with a minus sign and refused without.
  const Case cases[] = {
      {" -42;", true, -42, 4}, {"+7", true, 7, 2}, {"9223372036854775807", true, INT64_MAX, 19},
      {"-9223372036854775808", true, INT64_MIN, 20},
      {"9223372036854775808", false, 0, 0}, {"-9223372036854775809", false, 0, 0},
      {"-x", true, 0, 1},  // sign with no digit after it: value 0, after the sign
      {"-", false, 0, 0},  // the sign is the last byte
      {"x5", false, 0, 0}, {" ", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::int64_t v = 77;
    const char* end = c.text + std::strlen(c.text) - 1;
    const char* r = StrUtil::parseInt64(c.text, end, v);
    EXPECT_EQ(r != nullptr, c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    if (r != nullptr) {
      EXPECT_EQ(static_cast<std::size_t>(r - c.text), c.consumed) << c.text;
    }
  }
}

TEST(AllocOrNull, ZeroAndFailureGiveNull) {
  // A request for zero bytes gives null even though memory is available, so null alone does not
  // prove exhaustion.
  EXPECT_EQ(StrUtil::allocOrNull(0), nullptr);
  void* p = StrUtil::allocOrNull(16);
  ASSERT_NE(p, nullptr);
  // Memory from allocOrNull goes back through libFree.
  libFree(p);
  alloc_testing::failAfter(0);
  EXPECT_EQ(StrUtil::allocOrNull(16), nullptr);
  alloc_testing::reset();
}
