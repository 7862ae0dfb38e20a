// Every CRC-32 and Adler-32 path this processor can run, each forced on its
// own, against zlib: every size up to 1,100 bytes at every alignment within
// 16, long blocks around the points where the paths and the sums change
// step, whole and in pieces.
#include "complib/core/checksum.h"
#include "complib/core/testing/checksum_testing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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

class ChecksumPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(checksum_testing::forcePath(GetParam().which, GetParam().path));
    ASSERT_EQ(checksum_testing::currentPath(GetParam().which), GetParam().path);
    data_.resize(300000);
    std::mt19937 gen(4242);
    for (auto& b : data_) b = static_cast<unsigned char>(gen());
    // A long run of 0xFF: the largest Adler-32 sums between reductions.
    std::fill(data_.begin() + 100000, data_.begin() + 200000, 0xFF);
  }
  void TearDown() override { checksum_testing::useBestPath(GetParam().which); }

  // Ours against zlib for one block, fed whole and in two pieces.
  void check(std::size_t offset, std::size_t length) {
    const unsigned char* p = data_.data() + offset;
    const std::size_t cut = length / 3;
    if (GetParam().which == Checksum::Crc32) {
      const auto expected = static_cast<std::uint32_t>(crc32_z(0, p, length));
      Crc32 crc;
      crc.update(p, length);
      EXPECT_EQ(crc.getValue(), expected) << "offset " << offset << ", length " << length;
      crc.reset();
      crc.update(p, cut);
      crc.update(p + cut, length - cut);
      EXPECT_EQ(crc.getValue(), expected) << "in pieces, offset " << offset << ", length " << length;
      if (length <= 0x7FFFFFFF) {
        EXPECT_EQ(crc32WithTextGuess(p, static_cast<std::int32_t>(length)), length ? expected : 0u);
      }
    } else {
      const auto expected = static_cast<std::uint32_t>(adler32_z(1, p, length));
      EXPECT_EQ(Adler32::checksum(p, length), expected) << "offset " << offset << ", length " << length;
      EXPECT_EQ(Adler32::update(Adler32::checksum(p, cut), p + cut, length - cut), expected)
          << "in pieces, offset " << offset << ", length " << length;
    }
  }

  std::vector<unsigned char> data_;
};

}  // namespace

TEST_P(ChecksumPathTest, EverySizeAndAlignmentAgainstZlib) {
  for (std::size_t length = 0; length <= 1100; ++length)
    for (std::size_t offset = 0; offset < 16; ++offset) check(offset, length);
}

TEST_P(ChecksumPathTest, LongBlocksAgainstZlib) {
  for (std::size_t length : {4095, 4096, 4097, 5535, 5536, 5551, 5552, 5553, 11104, 11105, 65536, 99999})
    for (std::size_t offset : {0, 1, 7, 100003, 150000}) check(offset, length);
  check(0, data_.size());
}

INSTANTIATE_TEST_SUITE_P(Paths, ChecksumPathTest, ::testing::ValuesIn(allPaths()), caseName);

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
