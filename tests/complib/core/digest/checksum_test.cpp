/*
 * Pins CRC-32 and Adler-32 to known values and to plain byte-by-byte sums. The nine digits with
 * CRC 0xCBF43926 are the yardstick that split updates, copies and table releases must all still
 * reach. The CRC table is shared, so the table tests free it between and during computations and
 * expect unchanged results. The last Adler-32 test switches the hardware setting and puts it back.
 */
#include "complib/core/checksum.h"
#include "complib/core/testing/checksum_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace complib;

namespace {

const char kDigits[] = "123456789";

// Passes the string's own size, so NUL bytes inside a block count towards the CRC.
std::uint32_t crcOf(const std::string& s) {
  Crc32 crc;
  crc.update(s.data(), s.size());
  return crc.getValue();
}

}  // namespace

TEST(Crc32, CheckValues) {
  EXPECT_EQ(crcOf(kDigits), 0xCBF43926u);
  EXPECT_EQ(crcOf(""), 0u);
  EXPECT_EQ(crcOf("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(crc32WithTextGuess(kDigits, 9), 0xCBF43926u);
}

TEST(Crc32, RunningValueReadsWithoutDisturbing) {
  Crc32 crc;
  EXPECT_EQ(crc.getValue(), 0u);
  crc.update("12345", 5);
  std::uint32_t first = crc.getValue();
  EXPECT_EQ(crc.getValue(), first);
  // Null data with a length and real data with length 0 must both leave the running value alone,
  // or the last update could not complete the nine digits.
  crc.update(nullptr, 4);
  crc.update("6789", 0);
  EXPECT_EQ(crc.getValue(), first);
  crc.update("6789", 4);
  EXPECT_EQ(crc.getValue(), 0xCBF43926u);
  crc.reset();
  EXPECT_EQ(crc.getValue(), 0u);
}

TEST(Crc32, CopiesCarryTheRegister) {
  Crc32 a;
  a.update("1234", 4);
  Crc32 b(a);
  b.update("56789", 5);
  EXPECT_EQ(b.getValue(), 0xCBF43926u);
  Crc32 c;
  c = b;
  Crc32& same = c;
  c = same;  // self-assignment keeps the table
  EXPECT_EQ(c.getValue(), 0xCBF43926u);
  EXPECT_EQ(a.getValue(), crcOf("1234"));
}

// Only the low n bits take part: 0x1FF with n 8 loses bit 8 and gives 0xFF. A width over 32 acts
// as 32, so 0x3 with 40 gives 0xC0000000.
TEST(Crc32, ReflectBits) {
  struct Case {
    std::uint32_t value;
    unsigned n;
    std::uint32_t expected;
  } cases[] = {
      {0x01, 8, 0x80},          {0x80, 8, 0x01},         {0xF0, 8, 0x0F},
      {0x1FF, 8, 0xFF},         {0x04C11DB7, 32, 0xEDB88320},
      {0x1, 1, 0x1},            {0x2, 1, 0x0},           {0xABCD, 0, 0},
      {0x00000001, 32, 0x80000000}, {0x3, 40, 0xC0000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reflectBits(c.value, c.n), c.expected) << c.value << " / " << c.n;
}

// Zero length, negative length and null data return 0 and store no guess, so the flag keeps its 7.
TEST(Crc32TextGuess, EmptyBlockLeavesTheFlag) {
  std::uint16_t flag = 7;
  EXPECT_EQ(crc32WithTextGuess("abc", 0, &flag), 0u);
  EXPECT_EQ(crc32WithTextGuess("abc", -5, &flag), 0u);
  EXPECT_EQ(crc32WithTextGuess(nullptr, 3, &flag), 0u);
  EXPECT_EQ(flag, 7);
}

// Flag 1 means binary, chosen when four times the binary count exceeds the text count: one 0x80
// stays 0 beside 4 letters but gives 1 beside 3, and 10 NULs outweigh 30 letters because 40 > 30.
TEST(Crc32TextGuess, Classification) {
  struct Case {
    const char* what;
    std::string block;
    std::uint16_t flag;
  } cases[] = {
      {"100 letters", std::string(100, 'A'), 0},
      {"10 NULs and 30 letters", std::string(10, '\0') + std::string(30, 'x'), 1},
      {"bell and DEL are text", std::string(10, '\x07') + std::string(10, '\x7F'), 0},
      {"0x06 is binary", std::string(1, '\x06'), 1},
      {"0x80 is binary", std::string(1, '\x80'), 1},
      {"high bytes are binary", std::string(3, '\xFF'), 1},
      {"text exactly four times binary", std::string(1, '\x80') + "abcd", 0},
      {"text just under four times binary", std::string(1, '\x80') + "abc", 1},
  };
  for (const auto& c : cases) {
    std::uint16_t flag = 99;
    std::uint32_t crc = crc32WithTextGuess(c.block.data(), static_cast<std::int32_t>(c.block.size()), &flag);
    EXPECT_EQ(flag, c.flag) << c.what;
    EXPECT_EQ(crc, crcOf(c.block)) << c.what;
  }
}

// After a release the table comes back through the one-shot call, through a Crc32 object, or
// through ensureCrc32Table(), which may be called again when it is already built.
TEST(Crc32Table, RebuiltAfterRelease) {
  std::uint32_t before = crc32WithTextGuess(kDigits, 9);
  freeCrc32Table();
  freeCrc32Table();  // releasing twice is harmless
  EXPECT_EQ(crc32WithTextGuess(kDigits, 9), before);
  freeCrc32Table();
  EXPECT_EQ(crcOf(kDigits), before);
  freeCrc32Table();
  ensureCrc32Table();
  ensureCrc32Table();
  EXPECT_EQ(crcOf(kDigits), before);
}

TEST(Crc32Table, LiveObjectsSurviveARelease) {
  // A checksum in progress keeps working when the shared table is released
  // under it (AddressSanitizer reports any use of freed memory).
  Crc32 crc;
  crc.update("1234", 4);
  freeCrc32Table();
  // Copied after the release, so the copy must still be able to finish from the register for 1234.
  Crc32 copy(crc);
  crc.update("56789", 5);
  EXPECT_EQ(crc.getValue(), 0xCBF43926u);
  freeCrc32Table();
  copy.update("56789", 5);
  EXPECT_EQ(copy.getValue(), 0xCBF43926u);
}

TEST(Crc32Table, ConcurrentUseAndRelease) {
  std::vector<unsigned char> block(4096);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<unsigned char>(i * 131 + 7);
  const std::uint32_t expected = crcOf(std::string(block.begin(), block.end()));

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t)
    users.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if ((i + t) % 2) {
          if (crc32WithTextGuess(block.data(), static_cast<std::int32_t>(block.size())) != expected)
            ++wrong;
        } else {
          Crc32 crc;
          crc.update(block.data(), 1000);
          // Yielding between the two updates gives the releaser a chance to free the table while
          // this object is midway.
          std::this_thread::yield();
          crc.update(block.data() + 1000, block.size() - 1000);
          if (crc.getValue() != expected)
            ++wrong;
        }
      }
    });
  std::thread releaser([&] {
    while (!stop.load()) {
      freeCrc32Table();
      std::this_thread::yield();
    }
  });
  for (auto& u : users)
    u.join();
  // Set only after the users are joined, so releases can go on for as long as any user works.
  stop = true;
  releaser.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Adler32, CheckValues) {
  EXPECT_EQ(Adler32::checksum(kDigits, 9), 0x091E01DEu);
  EXPECT_EQ(Adler32::checksum("", 0), 1u);
  EXPECT_EQ(Adler32::checksum("Wikipedia", 9), 0x11E60398u);
  EXPECT_EQ(Adler32::update(0x12345678u, nullptr, 10), 0x12345678u);
  EXPECT_EQ(Adler32::update(0x12345678u, kDigits, 0), 0x12345678u);
  std::uint32_t v = Adler32::update(1, kDigits, 4);
  EXPECT_EQ(Adler32::update(v, kDigits + 4, 5), 0x091E01DEu);
}

TEST(Adler32, UnreducedStartingValue) {
  // A running value whose sums are not yet reduced gives what reducing after
  // every byte gives, on the vector path and on the portable one.
  std::string block(7000, '\xFF');
  for (bool hardware : {true, false}) {
    const bool previous = checksum_testing::allowHardware(hardware);
    // 0xFFF1 is 65521, the modulus itself, so it must act as 0: adding 0xFF gives 65776, which
    // reduces to 255. 0xFFF0 is the largest reduced sum: adding 0xFF gives 65775, which reduces to
    // 254.
    for (std::uint32_t start : {0xFFFFFFFFu, 0xFFF1FFF1u, 0x0000FFF0u}) {
      std::uint32_t a = start & 0xFFFF, b = start >> 16;
      for (unsigned char c : block) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
      }
      EXPECT_EQ(Adler32::update(start, block.data(), block.size()), (b << 16) | a)
          << start << (hardware ? " vector" : " portable");
    }
    checksum_testing::allowHardware(previous);
  }
}
