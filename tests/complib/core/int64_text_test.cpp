/*
 * Checks the Int64Text helpers: splitting and joining 32-bit halves, formatting in several bases,
 * and parsing decimal, hex and octal text. Expected values come from literals, from the C
 * library's strtoll and from a python3 process run through testutil::run, so the format test needs
 * python3 on the machine. The cases gather at the ends of the signed 64-bit range and at null,
 * empty or malformed text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "complib/core/str_util.h"
#include "test_util.h"

using namespace complib;

TEST(Int64Text, Halves) {
  EXPECT_EQ(Int64Text::fromHalves(0xFFFFFFFFu, 0x7FFFFFFFu), INT64_MAX);
  EXPECT_EQ(Int64Text::fromHalves(0, 0x80000000u), INT64_MIN);
  std::uint32_t lo = 0, hi = 0;
  Int64Text::toHalves(-2, lo, hi);
  EXPECT_EQ(lo, 0xFFFFFFFEu);
  EXPECT_EQ(hi, 0xFFFFFFFFu);
  // The high half is signed: -1 is all ones in both halves and gives -1, while 0x500000000 shifted
  // down by 32 bits gives 5.
  EXPECT_EQ(Int64Text::highHalf(-1), -1);
  EXPECT_EQ(Int64Text::highHalf(0x500000000ll), 5);
  EXPECT_FALSE(Int64Text::hasHighBits(0xFFFFFFFFll));
  EXPECT_TRUE(Int64Text::hasHighBits(0x100000000ll));
  EXPECT_TRUE(Int64Text::hasHighBits(-1));
  EXPECT_FALSE(Int64Text::outsideInt31(0));
  EXPECT_FALSE(Int64Text::outsideInt31(0x7FFFFFFF));
  EXPECT_TRUE(Int64Text::outsideInt31(0x80000000ll));
  EXPECT_TRUE(Int64Text::outsideInt31(-1));
  // A value whose high half is zero passes its low 32 bits through, so 0xFFFFFFFF reads as -1 and
  // 0x80000000 as INT32_MIN. 0x100000005 has a high bit and is refused with -1, so a result of -1
  // alone does not prove a refusal.
  EXPECT_EQ(Int64Text::toInt32OrMinus1(0xFFFFFFFFll), -1);
  EXPECT_EQ(Int64Text::toInt32OrMinus1(0x80000000ll), INT32_MIN);
  EXPECT_EQ(Int64Text::toInt32OrMinus1(0x100000005ll), -1);
  EXPECT_EQ(Int64Text::toInt32OrMinus1(12), 12);
}

TEST(Int64Text, FormatMatchesPythonAtTheLimits) {
  const std::vector<std::int64_t> values = {0, 1, -1, 42, -42, 255, INT64_MAX, INT64_MIN, INT64_MIN + 1,
                                            0x7FFFFFFF, -0x80000000ll, 1234567890123456789ll};
  // Must list the same bases in the same order as the loop inside the script, because the output
  // is matched line by line.
  const int bases[] = {2, 8, 10, 16, 36};
  // Reference: Python's own conversion (for bases other than 10 the
  // unsigned 64-bit pattern of the value).
  std::ostringstream script;
  // Python's modulo is never negative for a positive divisor, so -1 becomes 2^64 - 1 and prints in
  // base 16 as sixteen f's.
  script << "python3 -c \"\nD='0123456789abcdefghijklmnopqrstuvwxyz'\n"
            "def f(v,b):\n if b==10: return str(v)\n u=v%(1<<64)\n s=''\n"
            " while True:\n  s=D[u%b]+s; u//=b\n  if u==0: return s\n"
            "for v in [";
  for (auto v : values) script << v << ",";
  script << "]:\n for b in [2,8,10,16,36]: print(f(v,b))\n\"";
  std::istringstream ref(testutil::run(script.str()));
  for (auto v : values)
    for (int b : bases) {
      std::string expect;
      std::getline(ref, expect);
      // The longest output here is base 2 of a negative value: 64 digits and the terminator.
      char buf[Int64Text::kFormatBufferSize];
      EXPECT_STREQ(Int64Text::formatInt64(v, buf, b), expect.c_str()) << v << " base " << b;
    }
  char buf[Int64Text::kFormatBufferSize];
  EXPECT_STREQ(Int64Text::formatInt64(0, buf, 10), "0");
  EXPECT_STREQ(Int64Text::formatInt64(-42, buf, 10), "-42");
  EXPECT_STREQ(Int64Text::formatInt64(255, buf, 16), "ff");
  // A base outside 2 to 36 yields an empty string, and a null buffer yields null.
  EXPECT_STREQ(Int64Text::formatInt64(5, buf, 1), "");
  EXPECT_STREQ(Int64Text::formatInt64(5, buf, 37), "");
  EXPECT_EQ(Int64Text::formatInt64(5, nullptr, 10), nullptr);
}

TEST(Int64Text, ParseDecimalAgreesWithStrtoll) {
  const char* texts[] = {"0", "  +17abc", "-42", "9223372036854775807", "-9223372036854775808",
                         "9223372036854775808", "-9223372036854775809", "99999999999999999999999",
                         "\t\n 12", "x12", "", "- 5", "007"};
  for (const char* t : texts) {
    errno = 0;
    long long expect = std::strtoll(t, nullptr, 10);
    // strtoll clamps on overflow, so 9223372036854775808 must parse as INT64_MAX and
    // -9223372036854775809 as INT64_MIN.
    EXPECT_EQ(Int64Text::parseDecimal(t), expect) << "'" << t << "'";
    std::uint32_t lo, hi;
    Int64Text::parseDecimalHalves(t, lo, hi);
    EXPECT_EQ(Int64Text::fromHalves(lo, hi), expect);
  }
  EXPECT_EQ(Int64Text::parseDecimal(nullptr), 0);
}

TEST(Int64Text, ParseHex64Table) {
  struct Case { const char* text; std::int64_t value; };
  // Blanks around the digits and a 0x prefix are skipped, and sixteen F digits fill all 64 bits,
  // which reads as -1.
  const Case cases[] = {
      {"  1FFFFFFFF ", 0x1FFFFFFFFll},
      {"ff", 0xFF},
      {"\t0x10\r\n", 0x10},
      {"FFFFFFFFFFFFFFFF", -1},
      {"7fffffffffffffff", INT64_MAX},
      {"123456789abcdef0", 0x123456789ABCDEF0ll},
      {"", 0},
      {"zz", 0},
      {"12345678", 0x12345678},
      {"0000000000000000000000000000000000000000000000a", 0xA},  // 47 characters
      {"00000000000000000000000000000000000000000000000a", 0},   // 48: refused
  };
  for (const Case& c : cases) EXPECT_EQ(Int64Text::parseHex64(c.text), c.value) << "'" << c.text << "'";
  EXPECT_EQ(Int64Text::parseHex64(nullptr), 0);
}

TEST(Int64Text, ParseOctalTable) {
  EXPECT_EQ(Int64Text::parseOctal("755"), 0755);
  EXPECT_EQ(Int64Text::parseOctal(" \t17 rest"), 017);
  EXPECT_EQ(Int64Text::parseOctal("0"), 0);
  EXPECT_EQ(Int64Text::parseOctal(""), 0);
  EXPECT_EQ(Int64Text::parseOctal(nullptr), 0);
  // Twenty-one octal sevens are 63 one bits, exactly INT64_MAX, the largest result without
  // wrapping.
  EXPECT_EQ(Int64Text::parseOctal("777777777777777777777"), 0777777777777777777777ll);
  EXPECT_EQ(Int64Text::parseOctal("8"), 8);  // bytes are not checked
  // A long token wraps instead of overflowing.
  Int64Text::parseOctal("77777777777777777777777777777777777777");
}
