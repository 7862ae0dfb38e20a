#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "complib/core/str_util.h"
#include "test_util.h"

using namespace complib;

TEST(CharCase16, EdgeRowsAndTellingRows) {
  struct Case { std::uint16_t c, lower, upper; };
  const Case cases[] = {
      {0x0000, 0x0000, 0x0000}, {0x0041, 0x0061, 0x0041}, {0x0061, 0x0061, 0x0041},
      {0x00A0, 0x00A0, 0x00A0}, {0x00D7, 0x00D7, 0x00D7}, {0x00F7, 0x00F7, 0x00F7},
      {0x00DF, 0x00DF, 0x00DF}, {0x00FF, 0x00FF, 0x0178}, {0x00B5, 0x00B5, 0x039C},
      {0x00C0, 0x00E0, 0x00C0}, {0x00DE, 0x00FE, 0x00DE}, {0x00FE, 0x00FE, 0x00DE},
      {0x0130, 0x0069, 0x0130}, {0x0131, 0x0131, 0x0049}, {0x017F, 0x017F, 0x0053},
      {0x2126, 0x03C9, 0x2126}, {0x212A, 0x006B, 0x212A}, {0x03C2, 0x03C2, 0x03A3},
      {0x1FBE, 0x1FBE, 0x0399}, {0x1F80, 0x1F80, 0x1F88}, {0x1F87, 0x1F87, 0x1F8F},
      {0x10A0, 0x2D00, 0x10A0}, {0x10C5, 0x2D25, 0x10C5}, {0x2D00, 0x2D00, 0x10A0},
      {0x2D25, 0x2D25, 0x10C5}, {0xFF21, 0xFF41, 0xFF21}, {0xFF3A, 0xFF5A, 0xFF3A},
      {0xFF41, 0xFF41, 0xFF21},
      // No entries for combining marks, circled letters, Roman numerals.
      {0x0345, 0x0345, 0x0345}, {0x24B6, 0x24B6, 0x24B6}, {0x24D0, 0x24D0, 0x24D0},
      {0x2160, 0x2160, 0x2160}, {0x2170, 0x2170, 0x2170},
      // Title case letters are only targets.
      {0x01C5, 0x01C5, 0x01C5}, {0x01C4, 0x01C6, 0x01C4}, {0x01C6, 0x01C6, 0x01C4},
      // Mappings that came after version 5.0 are not there.
      {0x023F, 0x023F, 0x023F}, {0x2C70, 0x2C70, 0x2C70}, {0xA640, 0xA640, 0xA640},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharCase16::toLower16(c.c), c.lower) << std::hex << c.c;
    EXPECT_EQ(CharCase16::toUpper16(c.c), c.upper) << std::hex << c.c;
  }
}

TEST(CharCase16, PairCountsOverTheWholePlane) {
  int lowered = 0, uppered = 0;
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    if (CharCase16::toLower16(static_cast<std::uint16_t>(c)) != c) ++lowered;
    if (CharCase16::toUpper16(static_cast<std::uint16_t>(c)) != c) ++uppered;
  }
  EXPECT_EQ(lowered, 809);
  EXPECT_EQ(uppered, 844);
}

TEST(CharCase16, EveryMappingAgreesWithPython) {
  // Python's Unicode data is newer than the tables, and case pairs never
  // change once assigned, so every mapping of ours must be Python's simple
  // mapping too.
  std::istringstream ref(testutil::run(
      "python3 -c \"\nfor c in range(0x10000):\n"
      " s=chr(c); l=s.lower(); u=s.upper()\n"
      " print(ord(l) if len(l)==1 else -1, ord(u) if len(u)==1 else -1)\n\""));
  int checked = 0;
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    // -1: Python's full mapping has several characters; no simple one to
    // compare with.
    long pl = 0, pu = 0;
    ASSERT_TRUE(ref >> pl >> pu) << "python output ended at " << c;
    std::uint16_t l = CharCase16::toLower16(static_cast<std::uint16_t>(c));
    std::uint16_t u = CharCase16::toUpper16(static_cast<std::uint16_t>(c));
    if (l != c && pl >= 0) {
      EXPECT_EQ(l, pl) << std::hex << c;
      ++checked;
    }
    if (u != c && pu >= 0) {
      EXPECT_EQ(u, pu) << std::hex << c;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1600);  // all but the few with longer full mappings
}
