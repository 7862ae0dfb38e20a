// The random source: its distribution, the exact draws its operations
// take, the fallback seeding, the secure fill and the shutdown.
#include "complib/core/random_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/secure_random.h"
#include "complib/core/testing/random_testing.h"

namespace complib {
namespace {

using random_testing::ScopedSecureFillFailure;

// The chi-square value a count of `df` degrees of freedom exceeds with
// probability 1% (Wilson-Hilferty; within 0.1% of the tables from 5
// degrees on).
double chiSquareCritical1(double df) {
  const double z = 2.326347874;  // the normal distribution's 99% point
  const double a = 2.0 / (9.0 * df);
  // For 5 degrees a is 0.0444, the bracket comes to about 1.446, its cube to 3.023, and the result
  // to 15.12 against 15.086 in the tables.
  return df * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

// Pearson's statistic: squared distance from the expected count, divided by that count, summed
// over the buckets. With 10,000 expected, a count of 10,100 adds 1. The expected count must not be
// zero, and the degrees of freedom are one less than the number of buckets.
double chiSquare(const std::vector<std::uint64_t>& counts, double expected) {
  double sum = 0;
  for (std::uint64_t c : counts) {
    const double d = static_cast<double>(c) - expected;
    sum += d * d / expected;
  }
  return sum;
}

// The distribution tests run on a fixed fallback seed, so that they give
// the same answer on every run (the 1% level would otherwise fail one run
// in a hundred).
class FixedSeed : public ::testing::Test {
 protected:
  // The member failure_ is constructed before SetUp runs, so the secure fill already fails here
  // and the reseed really depends on its argument. It stays in force until the fixture is
  // destroyed.
  void SetUp() override { RandomSource::reseed(20261212); }
  ScopedSecureFillFailure failure_;
};

TEST(RandomSourceChiSquare, CriticalValuesMatchTheTables) {
  EXPECT_NEAR(chiSquareCritical1(5), 15.086, 0.05);
  EXPECT_NEAR(chiSquareCritical1(255), 310.457, 0.2);
}

TEST_F(FixedSeed, DieIsUniform) {
  std::vector<std::uint64_t> counts(6);
  const int n = 60000;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t v = RandomSource::randomInt(1, 6);
    // The range checks must stop the test before v - 1 is used as an index.
    ASSERT_GE(v, 1u);
    ASSERT_LE(v, 6u);
    ++counts[v - 1];
  }
  // Each face is expected 10,000 times. Six counts with a fixed total leave 5 degrees of freedom.
  EXPECT_LT(chiSquare(counts, n / 6.0), chiSquareCritical1(5));
}

TEST_F(FixedSeed, FullRangeHalvesAreUniform) {
  std::vector<std::uint64_t> low(65536), high(65536);
  const int n = 65536 * 32;
  for (int i = 0; i < n; ++i) {
    // The number of values, high - low + 1, wraps to 0 in 32 bits, so this range is a case of its
    // own.
    const std::uint32_t v = RandomSource::randomInt(0, 0xFFFFFFFF);
    ++low[v & 0xFFFF];
    ++high[v >> 16];
  }
  // The halves are tested apart because a bias in one would not show in the counts of the other.
  // Each of the 65,536 buckets expects 32 hits.
  EXPECT_LT(chiSquare(low, 32.0), chiSquareCritical1(65535));
  EXPECT_LT(chiSquare(high, 32.0), chiSquareCritical1(65535));
}

TEST_F(FixedSeed, WideSpansReachTheirLowBits) {
  // Spans of 2^31 values or more. Scaling a draw with too few random bits would leave gaps in the
  // low bits of the result.
  struct Span {
    std::uint32_t low, high;
  } spans[] = {{0, 0x7FFFFFFF}, {1000, 0xFFFFFFFE}, {0x80000000u, 0xFFFFFFFF}};
  for (const Span& s : spans) {
    std::vector<std::uint64_t> counts(256);
    const int n = 256 * 200;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t v = RandomSource::randomInt(s.low, s.high);
      ASSERT_GE(v, s.low);
      ASSERT_LE(v, s.high);
      // Taking off the lower bound first makes the buckets count the offset within the span;
      // 51,200 draws over 256 buckets give 200 each.
      ++counts[(v - s.low) & 0xFF];
    }
    EXPECT_LT(chiSquare(counts, 200.0), chiSquareCritical1(255)) << s.low << ".." << s.high;
  }
}

TEST_F(FixedSeed, SmallSpansStayInRangeAndReachBothEnds) {
  struct Span {
    // The second span ends at the largest 32-bit value, where a careless upper bound would wrap.
    std::uint32_t low, high;
  } spans[] = {{0, 1}, {0xFFFFFFFE, 0xFFFFFFFF}, {7, 9}, {100, 199}};
  for (const Span& s : spans) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 5000; ++i) {
      const std::uint32_t v = RandomSource::randomInt(s.low, s.high);
      ASSERT_GE(v, s.low);
      ASSERT_LE(v, s.high);
      seen.insert(v);
    }
    // The count of distinct values must equal the span, so each value in it was drawn, both ends
    // included. With 5000 draws over at most 100 values, a miss is extremely unlikely.
    EXPECT_EQ(seen.size(), s.high - s.low + 1);
  }
}

// The words a freshly reseeded register gives.
std::vector<std::uint32_t> wordsAfterReseed(std::uint32_t seed, int n) {
  // Changes the shared register and leaves it n words past the seeding. The words repeat for a
  // seed only while the secure fill is made to fail.
  RandomSource::reseed(seed);
  std::vector<std::uint32_t> w;
  for (int i = 0; i < n; ++i) w.push_back(RandomSource::nextWord());
  return w;
}

TEST_F(FixedSeed, EqualBoundsDrawNothingAndReversedBoundsGiveHigh) {
  const std::vector<std::uint32_t> expected = wordsAfterReseed(5, 2);
  // Rewinds to the same start, so any word taken by the next two calls would show as a shift in
  // the final comparison.
  RandomSource::reseed(5);
  EXPECT_EQ(RandomSource::randomInt(5, 5), 5u);
  EXPECT_EQ(RandomSource::randomInt(9, 3), 3u);
  EXPECT_EQ(RandomSource::nextWord(), expected[0]);
}

TEST_F(FixedSeed, ByteCountsAndTheWordsTheyTake) {
  const std::vector<std::uint32_t> expected = wordsAfterReseed(77, 3);
  // Seeding again replays the three words recorded above.
  RandomSource::reseed(77);
  ByteBuffer b;
  // The existing bytes must survive, and they put the first random word at the unaligned offset 3,
  // hence the memcpy below.
  b.append("abc", 3);
  RandomSource::appendRandomBytes(5, b);
  ASSERT_EQ(b.getSize(), 8u);
  std::uint32_t first;
  std::memcpy(&first, b.getData() + 3, 4);
  EXPECT_EQ(first, expected[0]);  // whole words in memory order
  // The fifth byte is the low byte of the second word.
  EXPECT_EQ(b.getData()[7], static_cast<std::uint8_t>(expected[1]));
  EXPECT_EQ(RandomSource::nextWord(), expected[2]);  // two words drawn, 3 bytes dropped

  // Zero and negative counts append nothing in either form.
  for (int count : {0, -4}) {
    ByteBuffer none;
    RandomSource::appendRandomBytes(count, none);
    RandomSource::appendNonZeroRandomBytes(count, none);
    EXPECT_EQ(none.getSize(), 0u);
  }
}

TEST_F(FixedSeed, NonZeroBytes) {
  // In 10,000 uniform bytes about 39 would be zero, so the longest run would expose a missing
  // check. The size comparison shows that zeros are replaced, not dropped.
  for (int count : {1, 8, 13, 10000}) {
    ByteBuffer b;
    RandomSource::appendNonZeroRandomBytes(count, b);
    ASSERT_EQ(b.getSize(), static_cast<std::uint32_t>(count));
    for (std::uint32_t i = 0; i < b.getSize(); ++i) ASSERT_NE(b.getData()[i], 0) << count << " at " << i;
  }
}

TEST_F(FixedSeed, FallbackSeedingIsDeterministicAndNotConstant) {
  const std::vector<std::uint32_t> a = wordsAfterReseed(1, 500);
  const std::vector<std::uint32_t> b = wordsAfterReseed(1, 500);
  const std::vector<std::uint32_t> c = wordsAfterReseed(2, 500);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Among 500 random 32-bit words a repeat is rare; a stuck or short-cycled register would fall
  // far below 490.
  EXPECT_GT(std::set<std::uint32_t>(a.begin(), a.end()).size(), 490u);
}

// rand() gives 31 bits here: unmasked draws would overlap and set the high
// bits of the register three times in four.
TEST_F(FixedSeed, FallbackWordsHaveBalancedBits) {
  std::uint64_t ones = 0, bits = 0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    // The first 147 words each combine two words of the seeding.
    for (std::uint32_t w : wordsAfterReseed(seed, 147)) {
      for (int bit = 0; bit < 32; ++bit) ones += (w >> bit) & 1;
      bits += 32;
    }
  }
  // Twenty seeds of 147 words give 94,080 bits. For independent bits the standard deviation is
  // about 0.0016, so the tolerance is roughly six of them.
  EXPECT_NEAR(static_cast<double>(ones) / static_cast<double>(bits), 0.5, 0.01);
}

// No fixture here, so the secure fill works and the same seed must give different words.
TEST(RandomSourceSecure, SeededFromTheSecureGeneratorTheSeedDoesNotMatter) {
  const std::vector<std::uint32_t> a = wordsAfterReseed(1, 8);
  const std::vector<std::uint32_t> b = wordsAfterReseed(1, 8);
  EXPECT_NE(a, b);
}

TEST(RandomSourceSecure, FillSecureRandom) {
  unsigned char buf[64] = {};
  // A negative count and a null target for a positive count are refused; a count of zero succeeds.
  EXPECT_FALSE(SecureRandom::fillSecureRandom(-1, buf));
  EXPECT_FALSE(SecureRandom::fillSecureRandom(4, nullptr));
  EXPECT_TRUE(SecureRandom::fillSecureRandom(0, buf));
  ASSERT_TRUE(SecureRandom::fillSecureRandom(sizeof buf, buf));
  int zeros = 0;
  for (unsigned char c : buf) zeros += c == 0;
  // The buffer starts as zeros, so an untouched one would count 64. Random content gives 0.25
  // zeros on average.
  EXPECT_LT(zeros, 10);
  {
    // The forced failure ends with this scope, and the call after it shows that the fill recovers.
    ScopedSecureFillFailure failure;
    EXPECT_FALSE(SecureRandom::fillSecureRandom(sizeof buf, buf));
  }
  EXPECT_TRUE(SecureRandom::fillSecureRandom(sizeof buf, buf));
}

// Shutdown cannot be undone, even by reseeding, so it runs in a child to keep the source alive for
// the other tests. Afterwards words are 0, ranges give their lower bound and byte requests append
// nothing. The exit code carries the verdict to the parent.
TEST(RandomSourceShutdown, OffForGoodInAChildProcess) {
  EXPECT_EXIT(
      {
        RandomSource::nextWord();
        RandomSource::shutdown();
        RandomSource::shutdown();
        ByteBuffer b;
        RandomSource::appendRandomBytes(5, b);
        RandomSource::appendNonZeroRandomBytes(5, b);
        RandomSource::reseed(3);
        RandomSource::reseedFromTicks();
        const bool ok = RandomSource::nextWord() == 0 && RandomSource::randomInt(3, 9) == 3 &&
                        RandomSource::randomInt(0, 0xFFFFFFFF) == 0 && b.getSize() == 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The death tests below re-run the test program for the child ("threadsafe"
// style), so the child's source has not started yet.
TEST(RandomSourceStart, StartsWithoutTheSecureGenerator) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure is switched on inside the child, so the parent's generator is unaffected. More
  // than 95 distinct words in 100 rule out an unseeded register that repeats itself.
  EXPECT_EXIT(
      {
        random_testing::setSecureFillFails(true);
        std::set<std::uint32_t> words;
        for (int i = 0; i < 100; ++i) words.insert(RandomSource::nextWord());
        ByteBuffer b;
        RandomSource::appendRandomBytes(16, b);
        const std::uint32_t v = RandomSource::randomInt(1, 6);
        std::exit(words.size() > 95 && b.getSize() == 16 && v >= 1 && v <= 6 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A shutdown that comes first must also stop a later draw from starting the source.
TEST(RandomSourceShutdown, ShutdownBeforeFirstUseNeverStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RandomSource::shutdown();
        std::exit(RandomSource::nextWord() == 0 && RandomSource::randomInt(4, 8) == 4 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RandomSourceStack, MemberlessFormSharesTheState) {
  ScopedSecureFillFailure failure;
  const std::vector<std::uint32_t> expected = wordsAfterReseed(9, 2);
  // The instance takes the first word and the static call the second, so both advance one
  // register.
  RandomSource source;
  source.reseed(9);
  EXPECT_EQ(source.nextWord(), expected[0]);
  EXPECT_EQ(RandomSource::nextWord(), expected[1]);
  // An empty class has size 1 in C++, so a data member would break this.
  static_assert(sizeof(RandomSource) == 1, "no members");
}

}  // namespace
}  // namespace complib
