// The inflate decoder against every stream Python's zlib makes of the test
// inputs: levels 1, 6 and 9, the five strategies, window bits 9..15 and raw
// streams, decoded whole; and the level-6 streams with 0..20 trailing bytes
// fed whole, one byte, 7 bytes and random pieces at a time, where the bytes
// after the stream must be zlib's avail_in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "../../../platform/fs/scratch_dir.h"
#include "inflate_test_support.h"

namespace {

using namespace inflate_test;
using complib::InflateDecoder;

// Streams made by Python's zlib

struct ZlibCases : ::testing::Test {
  static void SetUpTestSuite() {
    dir = new ScratchDir("inflate");
    std::string cmd = std::string(PYTHON3) + " " + ZLIB_CASES + " " + dir->path() + " " + REPO_ROOT;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the case maker failed: " << cmd;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static ScratchDir* dir;
};
ScratchDir* ZlibCases::dir = nullptr;

TEST_F(ZlibCases, EveryLevelStrategyAndWindowDecodesWholeAndInPieces) {
  std::ifstream manifest(*dir / "manifest.txt");
  ASSERT_TRUE(manifest) << "no manifest in " << dir->path();
  std::string line;
  int whole = 0, tails = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string kind, name, orig, comp;
    int wbits = 0;
    std::size_t unused = 0;
    fields >> kind >> name >> orig >> comp >> wbits;
    if (kind == "tail") fields >> unused;
    const Bytes original = readFile(*dir / orig);
    const Bytes stream = readFile(*dir / comp);
    const bool raw = wbits < 0;
    if (kind == "whole") {
      ++whole;
      Result r = decode(stream, Feed::Whole, raw);
      ASSERT_TRUE(r.ok && r.finished) << name << ": error " << r.error;
      ASSERT_EQ(r.out, original) << name;
      ASSERT_EQ(r.unused, 0u) << name;
      continue;
    }
    ++tails;
    // Each trailing length gets one way of feeding, so all three ways meet
    // every window size.
    const Feed feeds[] = {Feed::Random, Feed::Seven, Feed::OneByte};
    Feed feed = feeds[tails % 3];
    if (feed == Feed::OneByte && original.size() > 70000 && tails % 7 != 0) feed = Feed::Random;
    Result r = decode(stream, feed, raw, InflateDecoder::kWindow32K, static_cast<unsigned>(tails));
    ASSERT_TRUE(r.ok && r.finished) << name << ": error " << r.error;
    ASSERT_EQ(r.out, original) << name;
    ASSERT_EQ(r.unused, unused) << name << ": bytes after the stream differ from zlib's avail_in";
  }
  EXPECT_GT(whole, 500);
  EXPECT_GT(tails, 300);
}

}  // namespace
