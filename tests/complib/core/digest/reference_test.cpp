// CRC-32, Adler-32 and MD5 against Python's zlib and hashlib, for every size
// from 0 to 2,000 bytes and for random sizes up to 4 MiB, each fed whole and
// in random pieces.
#include "complib/core/checksum.h"
#include "complib/core/md5.h"
#include "complib/core/testing/checksum_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace complib;

namespace {

struct Segment {
  std::size_t offset;
  std::size_t length;
};

struct Expected {
  std::uint32_t crc;
  std::uint32_t adler;
  std::string md5;
};

constexpr std::size_t kMaxRandomSize = 4u << 20;

// Run with the vector paths allowed (where the processor has them) and with
// the portable code only.
class ReferenceTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    previous_ = checksum_testing::allowHardware(GetParam());
    // Random bytes with a long run of 0xFF in the middle: the worst case for
    // the Adler-32 sums before they are reduced.
    data_.resize(kMaxRandomSize + 64);
    std::mt19937_64 gen(20261212);
    for (auto& b : data_)
      b = static_cast<unsigned char>(gen() >> 56);
    std::fill(data_.begin() + (2u << 20), data_.begin() + (3u << 20), 0xFF);
  }

  // Runs the reference script over the segments.
  std::vector<Expected> reference(const std::vector<Segment>& segments) {
    char dir[] = "/tmp/digest-reference-XXXXXX";
    if (!mkdtemp(dir)) {
      ADD_FAILURE() << "cannot make a temporary folder";
      return {};
    }
    const std::string dataPath = std::string(dir) + "/data";
    const std::string segPath = std::string(dir) + "/segments";
    {
      std::ofstream d(dataPath, std::ios::binary);
      d.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
      std::ofstream s(segPath);
      for (const auto& seg : segments)
        s << seg.offset << ' ' << seg.length << '\n';
    }
    const std::string cmd =
        std::string("/usr/bin/python3 '") + DIGEST_REFERENCE_SCRIPT + "' '" + dataPath + "' '" + segPath + "'";
    std::vector<Expected> out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[128];
      while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        Expected e;
        in >> std::hex >> e.crc >> e.adler >> e.md5;
        out.push_back(e);
      }
      EXPECT_EQ(pclose(p), 0) << cmd;
    } else {
      ADD_FAILURE() << "cannot run " << cmd;
    }
    std::remove(dataPath.c_str());
    std::remove(segPath.c_str());
    rmdir(dir);
    EXPECT_EQ(out.size(), segments.size());
    return out;
  }

  // Piece lengths that split a block at random points: mostly short pieces
  // (around the 16-byte and 64-byte steps), now and then a long one.
  std::vector<std::size_t> randomSplit(std::size_t length) {
    std::vector<std::size_t> pieces;
    while (length > 0) {
      std::size_t n;
      switch (gen_() % 4) {
        case 0: n = gen_() % 17; break;
        case 1: n = gen_() % 130; break;
        case 2: n = gen_() % 5000; break;
        default: n = gen_() % (length + 1); break;
      }
      n = std::min(n, length);
      pieces.push_back(n);
      length -= n;
    }
    return pieces;
  }

  void check(const Segment& seg, const Expected& e) {
    const unsigned char* p = data_.data() + seg.offset;
    SCOPED_TRACE("offset " + std::to_string(seg.offset) + ", length " + std::to_string(seg.length));

    Crc32 crc;
    crc.update(p, seg.length);
    EXPECT_EQ(crc.getValue(), e.crc);
    EXPECT_EQ(crc32WithTextGuess(p, static_cast<std::int32_t>(seg.length)), e.crc);
    EXPECT_EQ(Adler32::checksum(p, seg.length), e.adler);
    Md5Context md5;
    std::uint8_t d[16];
    md5.digestBytes(p, seg.length, d);
    std::string hex;
    appendLowerHex(d, 16, hex);
    EXPECT_EQ(hex, e.md5);

    crc.reset();
    md5.restart();
    std::uint32_t adler = 1;
    std::size_t at = 0;
    for (std::size_t n : randomSplit(seg.length)) {
      crc.update(p + at, n);
      adler = Adler32::update(adler, p + at, n);
      md5.update(p + at, n);
      at += n;
    }
    md5.finish(d);
    hex.clear();
    appendLowerHex(d, 16, hex);
    EXPECT_EQ(crc.getValue(), e.crc) << "split";
    EXPECT_EQ(adler, e.adler) << "split";
    EXPECT_EQ(hex, e.md5) << "split";
  }

  void TearDown() override { checksum_testing::allowHardware(previous_); }

  std::vector<unsigned char> data_;
  std::mt19937 gen_{12345};
  bool previous_ = true;
};

}  // namespace

TEST_P(ReferenceTest, EverySizeUpTo2000) {
  std::vector<Segment> segments;
  for (std::size_t n = 0; n <= 2000; ++n)
    segments.push_back({(n * 7919) % 64, n});  // varying alignment
  // The same sizes inside the run of 0xFF bytes.
  for (std::size_t n = 0; n <= 2000; n += 37)
    segments.push_back({(2u << 20) + n % 8, n});
  auto expected = reference(segments);
  ASSERT_EQ(expected.size(), segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i)
    check(segments[i], expected[i]);
}

TEST_P(ReferenceTest, RandomSizesUpTo4MiB) {
  std::vector<Segment> segments;
  segments.push_back({2u << 20, 1u << 20});  // exactly the 0xFF run
  segments.push_back({0, kMaxRandomSize});
  // Around the lengths where the code changes method or reduces its sums.
  for (std::size_t n : {4095, 4096, 4097, 4103, 4111, 5535, 5536, 5537, 5551, 5552, 5553,
                        11103, 11104, 11105, 12295, 65536, 65537})
    segments.push_back({gen_() % 64, n});
  segments.push_back({(2u << 20) + 3, 5553});
  for (int i = 0; i < 10; ++i) {
    std::size_t length = gen_() % (kMaxRandomSize + 1);
    std::size_t offset = gen_() % (data_.size() - length + 1);
    segments.push_back({offset, length});
  }
  auto expected = reference(segments);
  ASSERT_EQ(expected.size(), segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i)
    check(segments[i], expected[i]);
}

INSTANTIATE_TEST_SUITE_P(ChecksumPaths, ReferenceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Hardware" : "Portable";
                         });
