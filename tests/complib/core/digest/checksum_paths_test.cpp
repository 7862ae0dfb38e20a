// Every CRC-32 and Adler-32 path this processor can run, each forced on its
// own, against zlib: every length from 0 to 2,000 bytes at every alignment
// from 0 to 63, random lengths up to 4 MiB, each fed whole and in random
// pieces. A processor without the wide instructions still runs the
// portable and 128-bit paths here; one with them runs all.
#include "complib/core/checksum.h"
#include "complib/core/testing/checksum_testing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace complib;
using checksum_testing::Checksum;

namespace {

struct PathCase {
  Checksum which;
  std::string path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << (c.which == Checksum::Crc32 ? "CRC-32 " : "Adler-32 ") << c.path;
}

std::string caseName(const ::testing::TestParamInfo<PathCase>& info) {
  return std::string(info.param.which == Checksum::Crc32 ? "Crc32_" : "Adler32_") + info.param.path;
}

// Every path either checksum has on this processor.
std::vector<PathCase> allPaths() {
  std::vector<PathCase> cases;
  for (Checksum which : {Checksum::Crc32, Checksum::Adler32})
    for (const std::string& path : checksum_testing::usablePaths(which)) cases.push_back({which, path});
  return cases;
}

constexpr std::size_t kMaxLength = 4u << 20;

// Random bytes with a long run of 0xFF (the largest Adler-32 sums between
// reductions), 64-byte aligned so that offset k is alignment k. Made once
// for the whole program.
const unsigned char* testData() {
  static const std::vector<unsigned char> storage = [] {
    std::vector<unsigned char> d(kMaxLength + 2 * 64);
    std::mt19937_64 gen(20261212);
    for (auto& b : d) b = static_cast<unsigned char>(gen() >> 56);
    std::fill(d.begin() + (1u << 20), d.begin() + (2u << 20), 0xFF);
    return d;
  }();
  const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
  return storage.data() + (64 - at % 64) % 64;
}

class ChecksumPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(checksum_testing::forcePath(GetParam().which, GetParam().path));
    ASSERT_EQ(checksum_testing::currentPath(GetParam().which), GetParam().path);
  }
  void TearDown() override { checksum_testing::useBestPath(GetParam().which); }

  bool isCrc() const { return GetParam().which == Checksum::Crc32; }

  std::uint32_t zlibOf(const unsigned char* p, std::size_t n) const {
    return static_cast<std::uint32_t>(isCrc() ? crc32_z(0, p, n) : adler32_z(1, p, n));
  }

  // Pieces that add up to length: mostly short (around the 16- and 64-byte
  // steps and the masked last step), now and then long.
  std::vector<std::size_t> randomSplit(std::size_t length) {
    std::vector<std::size_t> pieces;
    while (length > 0) {
      std::size_t n;
      switch (gen_() % 4) {
        case 0:
          n = gen_() % 17;
          break;
        case 1:
          n = gen_() % 300;
          break;
        case 2:
          n = gen_() % 40000;
          break;
        default:
          n = gen_() % (length + 1);
          break;
      }
      n = std::min(n, length);
      pieces.push_back(n);
      length -= n;
    }
    return pieces;
  }

  // Ours against zlib for one block, fed whole, and when split is set also
  // in random pieces and (CRC-32) through the one-shot call.
  void check(std::size_t offset, std::size_t length, bool split) {
    const unsigned char* p = testData() + offset;
    const std::uint32_t expected = zlibOf(p, length);
    if (isCrc()) {
      Crc32 crc;
      crc.update(p, length);
      ASSERT_EQ(crc.getValue(), expected) << "offset " << offset << ", length " << length;
      if (split) {
        ASSERT_EQ(crc32WithTextGuess(p, static_cast<std::int32_t>(length)), length ? expected : 0u)
            << "one-shot, offset " << offset << ", length " << length;
      }
    } else {
      ASSERT_EQ(Adler32::checksum(p, length), expected) << "offset " << offset << ", length " << length;
    }
    if (!split) return;
    Crc32 crc;
    std::uint32_t adler = 1;
    std::size_t at = 0;
    for (std::size_t n : randomSplit(length)) {
      if (isCrc())
        crc.update(p + at, n);
      else
        adler = Adler32::update(adler, p + at, n);
      at += n;
    }
    ASSERT_EQ(isCrc() ? crc.getValue() : adler, expected)
        << "in pieces, offset " << offset << ", length " << length;
  }

  std::mt19937 gen_{12345};
};

}  // namespace

// Whole at every alignment; in pieces at an alignment that goes round all 64.
TEST_P(ChecksumPathTest, EveryLengthTo2000AtEveryAlignment) {
  for (std::size_t length = 0; length <= 2000; ++length) {
    for (std::size_t offset = 0; offset < 64; ++offset) ASSERT_NO_FATAL_FAILURE(check(offset, length, false));
    ASSERT_NO_FATAL_FAILURE(check(length * 7 % 64, length, true));
  }
}

TEST_P(ChecksumPathTest, RandomLengthsTo4MiB) {
  std::vector<std::size_t> lengths = {kMaxLength, 1u << 20, 4095,  4096,  4097,      5552,
                                      5553,       32767,    32768, 32769, 65536 + 63};
  for (int i = 0; i < 12; ++i) lengths.push_back(gen_() % (kMaxLength + 1));
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    // Alignments round all 64, and the run of 0xFF bytes now and then.
    const std::size_t length = lengths[k];
    const std::size_t offset = k * 23 % 64 + (k % 3 == 0 && length <= 1u << 20 ? 1u << 20 : 0);
    ASSERT_NO_FATAL_FAILURE(check(offset, length, true));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ChecksumPathTest, ::testing::ValuesIn(allPaths()), caseName);

// Sums not yet reduced in the starting value give what reducing after
// every byte gives, on every Adler-32 path, for blocks ending in each of
// the ways the paths end (short, masked, whole steps, several runs).
TEST(ChecksumPaths, AdlerUnreducedStartOnEveryPath) {
  const unsigned char* ff = testData() + (1u << 20);  // 0xFF bytes
  for (const std::string& path : checksum_testing::usablePaths(Checksum::Adler32)) {
    checksum_testing::ScopedPath scoped(Checksum::Adler32, path);
    ASSERT_TRUE(scoped.forced());
    for (std::size_t length : {1, 15, 63, 64, 65, 200, 5553, 70000})
      for (std::uint32_t start : {0xFFFFFFFFu, 0xFFF1FFF1u, 0xFFF0FFF0u, 0x0000FFF1u}) {
        std::uint32_t a = start & 0xFFFF, b = start >> 16;
        for (std::size_t i = 0; i < length; ++i) {
          a = (a + ff[i]) % 65521;
          b = (b + a) % 65521;
        }
        EXPECT_EQ(Adler32::update(start, ff, length), (b << 16) | a)
            << path << ": " << std::hex << start << std::dec << " + " << length;
      }
  }
}

TEST(ChecksumPaths, PortableIsAlwaysThereAndLast) {
  for (Checksum which : {Checksum::Crc32, Checksum::Adler32}) {
    const auto paths = checksum_testing::usablePaths(which);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "portable");
    // The normal choice is the best usable path, the first listed.
    checksum_testing::useBestPath(which);
    EXPECT_EQ(checksum_testing::currentPath(which), paths.front());
  }
}

TEST(ChecksumPaths, UnknownPathIsRefusedAndNothingChanges) {
  for (Checksum which : {Checksum::Crc32, Checksum::Adler32}) {
    const std::string before = checksum_testing::currentPath(which);
    EXPECT_FALSE(checksum_testing::forcePath(which, "no-such-path"));
    EXPECT_FALSE(checksum_testing::forcePath(which, ""));
    EXPECT_EQ(checksum_testing::currentPath(which), before);
    checksum_testing::ScopedPath scoped(which, "no-such-path");
    EXPECT_FALSE(scoped.forced());
  }
}

TEST(ChecksumPaths, SwitchesChooseAndRestore) {
  const auto crcPaths = checksum_testing::usablePaths(Checksum::Crc32);
  const auto adlerPaths = checksum_testing::usablePaths(Checksum::Adler32);
  EXPECT_TRUE(checksum_testing::allowHardware(false));
  EXPECT_EQ(checksum_testing::currentPath(Checksum::Crc32), "portable");
  EXPECT_EQ(checksum_testing::currentPath(Checksum::Adler32), "portable");
  // Held to the portable code: on processors with a faster path that is not
  // the best choice any more.
  EXPECT_EQ(checksum_testing::allowHardware(true), crcPaths.size() == 1 && adlerPaths.size() == 1);
  EXPECT_EQ(checksum_testing::currentPath(Checksum::Crc32), crcPaths.front());
  EXPECT_EQ(checksum_testing::currentPath(Checksum::Adler32), adlerPaths.front());
  {
    checksum_testing::ScopedPath scoped(Checksum::Crc32, "portable");
    EXPECT_TRUE(scoped.forced());
    EXPECT_EQ(checksum_testing::currentPath(Checksum::Crc32), "portable");
    EXPECT_EQ(checksum_testing::currentPath(Checksum::Adler32), adlerPaths.front());
  }
  EXPECT_EQ(checksum_testing::currentPath(Checksum::Crc32), crcPaths.front());
}
