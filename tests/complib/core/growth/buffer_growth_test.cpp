// Growth of ByteBuffer and TextBuffer past the sizes the basic growth tests
// pin: large buffers grow by a share of their length, so filling them a byte
// at a time costs a number of block allocations logarithmic in the size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/text_buffer.h"

namespace complib {
namespace {

using alloc_testing::attemptCount;
using alloc_testing::ScopedFailNth;

constexpr std::uint32_t kMiB = 1u << 20;

// A full buffer of n zero bytes.
void fillZeros(ByteBuffer& b, std::uint32_t n) {
  std::vector<std::uint8_t> zeros(n);
  ASSERT_TRUE(b.appendExact(zeros.data(), n));
  ASSERT_EQ(b.getCapacity(), n);
}

// The large fills repeat a table of a prime length, so a block lost,
// doubled or moved by a growth (whose sizes are round numbers) shows. No
// byte is 0, so the same bytes serve as text.
constexpr std::uint32_t kPeriod = 65521;

const std::vector<std::uint8_t>& fillTable() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(kPeriod);
    std::uint32_t x = 12345;
    for (auto& b : t) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(1 + (x >> 16) % 255);
    }
    return t;
  }();
  return table;
}

struct FillResult {
  std::uint64_t allocations = 0;          // block allocations of the whole fill
  std::vector<std::uint64_t> atDoubling;  // so far, at 1, 2, 4 ... MiB
};

// Appends `size` bytes of the table one at a time through `put`, counting
// the library allocator's allocations on the way.
template <class Put>
FillResult fillOneAtATime(std::uint32_t size, Put put) {
  const std::vector<std::uint8_t>& table = fillTable();
  FillResult r;
  const std::uint64_t start = attemptCount();
  std::uint32_t j = 0;
  for (std::uint32_t i = 1; i <= size; ++i) {
    if (!put(table[j])) {
      ADD_FAILURE() << "append failed at byte " << i;
      break;
    }
    if (++j == kPeriod) j = 0;
    if ((i & (i - 1)) == 0 && i >= kMiB) r.atDoubling.push_back(attemptCount() - start);
  }
  r.allocations = attemptCount() - start;
  return r;
}

// Offset of the first byte that is not the fill's; size when all are.
std::uint32_t firstWrongByte(const void* data, std::uint32_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::vector<std::uint8_t>& table = fillTable();
  for (std::uint32_t at = 0; at < size; at += kPeriod) {
    const std::uint32_t n = std::min(kPeriod, size - at);
    if (std::memcmp(p + at, table.data(), n) == 0) continue;
    for (std::uint32_t k = 0;; ++k)
      if (p[at + k] != table[k]) return at + k;
  }
  return size;
}

// ---------------------------------------------------------------------------
// ByteBuffer

TEST(ByteBufferLargeGrowth, SmallAppendsTakeTheRowStepAndHalfTheLengthAbove12Million) {
  struct Case {
    const char* name;
    std::uint32_t fullLength;  // a full buffer of this many bytes
    std::function<bool(ByteBuffer&)> op;
    std::uint32_t capacity;  // has this capacity afterwards
  } cases[] = {
      // Below the first row the small appends keep their own room.
      {"appendByte below 50,000", 49999, [](ByteBuffer& b) { return b.appendByte(1); }, 59999},
      {"appendRepeated below 50,000", 49999, [](ByteBuffer& b) { return b.appendRepeated(1, 5); }, 60004},
      {"appendUtf8Char below 50,000", 49999, [](ByteBuffer& b) { return b.appendUtf8Char(0x20AC) == 3; },
       69999},
      // From the first row on they take the row's step.
      {"appendByte at 50,000", 50000, [](ByteBuffer& b) { return b.appendByte(1); }, 100000},
      {"appendByte at 150,000", 150000, [](ByteBuffer& b) { return b.appendByte(1); }, 250000},
      {"appendByte at 1,000,000", 1000000, [](ByteBuffer& b) { return b.appendByte(1); }, 2000000},
      {"appendByte at 12,000,000", 12000000, [](ByteBuffer& b) { return b.appendByte(1); }, 24000000},
      {"appendRepeated at 60,000", 60000, [](ByteBuffer& b) { return b.appendRepeated(1, 5); }, 110005},
      {"appendRepeated of a row's size keeps its own room", 60000,
       [](ByteBuffer& b) { return b.appendRepeated(1, 50000); }, 120000},
      {"appendUtf8Char at 60,000", 60000, [](ByteBuffer& b) { return b.appendUtf8Char(0x20AC) == 3; },
       110000},
      // Above 12,000,000 every step is at least half the length.
      {"appendByte at 30,000,000", 30000000, [](ByteBuffer& b) { return b.appendByte(1); }, 45000000},
      {"appendRepeated at 30,000,000", 30000000, [](ByteBuffer& b) { return b.appendRepeated(1, 5); },
       45000005},
      {"appendUtf8Char at 30,000,000", 30000000, [](ByteBuffer& b) { return b.appendUtf8Char(0x41) == 1; },
       45000000},
      {"append at 30,000,000", 30000000, [](ByteBuffer& b) { return b.append("0123456789", 10); }, 45000000},
      {"append of 12,000,000 at 30,000,000", 30000000,
       [](ByteBuffer& b) {
         std::vector<std::uint8_t> more(12000000, 7);
         return b.append(more.data(), 12000000);
       },
       45000000},
      {"append larger than half the length", 30000000,
       [](ByteBuffer& b) {
         std::vector<std::uint8_t> more(20000000, 7);
         return b.append(more.data(), 20000000);
       },
       50000000},
      {"appendInt32 at 30,000,000", 30000000, [](ByteBuffer& b) { return b.appendInt32(7); }, 45000000},
      // The exact forms stay exact.
      {"appendExact at 30,000,000", 30000000, [](ByteBuffer& b) { return b.appendExact("1234567", 7); },
       30000007},
      {"reserveRoom at 30,000,000", 30000000, [](ByteBuffer& b) { return b.reserveRoom(9); }, 30000009},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    fillZeros(b, c.fullLength);
    const std::uint32_t before = b.getSize();
    EXPECT_TRUE(c.op(b)) << c.name;
    EXPECT_EQ(b.getCapacity(), c.capacity) << c.name;
    EXPECT_GE(b.getSize(), before) << c.name;
  }
}

TEST(ByteBufferLargeGrowth, AFailedLargeStepFallsBackToTheSmallRoom) {
  struct Case {
    const char* name;
    std::uint32_t fullLength;
    std::function<bool(ByteBuffer&)> op;
    std::uint32_t capacity;  // after the first allocation failed
  } cases[] = {
      {"appendByte", 60000, [](ByteBuffer& b) { return b.appendByte(1); }, 70000},
      {"appendRepeated", 60000, [](ByteBuffer& b) { return b.appendRepeated(1, 5); }, 70005},
      {"appendUtf8Char", 60000, [](ByteBuffer& b) { return b.appendUtf8Char(0xE9) == 2; }, 80000},
      {"appendByte above 12,000,000", 13000000, [](ByteBuffer& b) { return b.appendByte(1); }, 13010000},
      {"append above 12,000,000", 13000000, [](ByteBuffer& b) { return b.append("abc", 3); }, 13000403},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    fillZeros(b, c.fullLength);
    {
      ScopedFailNth fail(1);
      EXPECT_TRUE(c.op(b)) << c.name;
    }
    EXPECT_EQ(b.getCapacity(), c.capacity) << c.name;
    EXPECT_GT(b.getSize(), c.fullLength) << c.name;
  }
  // When the small room cannot be had either, nothing changes.
  ByteBuffer b;
  fillZeros(b, 60000);
  {
    ScopedFailNth fail(1, 2);
    EXPECT_FALSE(b.appendByte(1));
  }
  EXPECT_EQ(b.getSize(), 60000u);
  EXPECT_EQ(b.getCapacity(), 60000u);
}

TEST(ByteBufferLargeGrowth, ReserveRoomMakesExactlyTheRoomAsked) {
  ByteBuffer b;
  ASSERT_TRUE(b.append("abc", 3));
  EXPECT_EQ(b.getCapacity(), 20000u);
  EXPECT_TRUE(b.reserveRoom(100));  // there is room already
  EXPECT_EQ(b.getCapacity(), 20000u);
  EXPECT_TRUE(b.reserveRoom(30000));
  EXPECT_EQ(b.getCapacity(), 30003u);
  EXPECT_EQ(b.getSize(), 3u);
  EXPECT_EQ(std::memcmp(b.getData(), "abc", 3), 0);
  // A size past 32 bits is refused, not wrapped.
  EXPECT_FALSE(b.reserveRoom(UINT32_MAX));
  EXPECT_EQ(b.getCapacity(), 30003u);
  {
    ScopedFailNth fail(1);
    EXPECT_FALSE(b.reserveRoom(40000));
  }
  EXPECT_EQ(b.getCapacity(), 30003u);
  EXPECT_EQ(std::memcmp(b.getData(), "abc", 3), 0);
}

// Fills 64 MiB a byte at a time. The library allocator sees each growth;
// their number must grow like the logarithm of the size: each doubling of
// the length past 16 MiB costs a small constant number of them.
TEST(ByteBufferLargeGrowth, SixtyFourMebibytesAByteAtATime) {
  constexpr std::uint32_t kSize = 64 * kMiB;
  ByteBuffer b;
  const FillResult r = fillOneAtATime(kSize, [&b](std::uint8_t c) { return b.appendByte(c); });
  RecordProperty("allocations", std::to_string(r.allocations));
  ASSERT_EQ(b.getSize(), kSize);
  EXPECT_EQ(firstWrongByte(b.getData(), kSize), kSize);
  // 10,000-byte steps took 6,711 allocations here.
  EXPECT_LE(r.allocations, 40u);
  ASSERT_EQ(r.atDoubling.size(), 7u);
  for (std::size_t k = 5; k < r.atDoubling.size(); ++k)  // 16 -> 32 and 32 -> 64 MiB
    EXPECT_LE(r.atDoubling[k] - r.atDoubling[k - 1], 3u) << "doubling to " << (1u << k) << " MiB";
  // The spare room left is at most half the length.
  EXPECT_LE(b.getCapacity() - b.getSize(), kSize / 2);
}

// ---------------------------------------------------------------------------
// TextBuffer

TEST(TextBufferLargeGrowth, SlackIsAnEighthOfTheCapacityAbove16MiB) {
  TextBuffer t;
  ASSERT_TRUE(t.appendRepeated('x', 16000000));
  EXPECT_EQ(t.getCapacity(), 16000203u);  // the first move keeps the slack
  EXPECT_EQ(t.getGrowthSlack(), 202u);
  struct Step {
    std::uint32_t capacity;  // after appending as many bytes as the block holds
    std::uint32_t slack;
  } steps[] = {
      {16000406, 500000},        // up to 16 MiB the capped half stays
      {16500407, 500000},        // 16,500,407 is still below 16 MiB
      {17000408, 17000408 / 8},  // above: an eighth
      {19125460, 19125460 / 8}, {21516143, 21516143 / 8},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(t.appendRepeated('y', t.getCapacity() - t.getSize()));
    EXPECT_EQ(t.getCapacity(), s.capacity);
    EXPECT_EQ(t.getGrowthSlack(), s.slack);
  }
  // A slack set larger than the eighth is kept.
  t.setGrowthSlack(5000000);
  ASSERT_TRUE(t.appendRepeated('z', t.getCapacity() - t.getSize()));
  EXPECT_EQ(t.getCapacity(), 21516143u + 5000000 + 1);
  EXPECT_EQ(t.getGrowthSlack(), 5000000u);
  EXPECT_EQ(t.getString()[t.getSize()], 0);
}

TEST(TextBufferLargeGrowth, ExactFormsAndSlackSettersStillRuleLargeTexts) {
  std::string big(17 * kMiB, 'q');
  TextBuffer* t = TextBuffer::createFrom(big.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getCapacity(), big.size() + 1);
  EXPECT_EQ(t->getGrowthSlack(), 202u);
  // The next growth takes the given slack, then the eighth.
  ASSERT_TRUE(t->appendChar('r'));
  EXPECT_EQ(t->getCapacity(), big.size() + 1 + 202 + 1);
  EXPECT_EQ(t->getGrowthSlack(), t->getCapacity() / 8);
  delete t;
  // A slack below the eighth, set on a large text, gives way to it after
  // one growth.
  TextBuffer u;
  ASSERT_TRUE(u.appendExact(big.c_str()));
  u.setGrowthSlack(7);
  ASSERT_TRUE(u.appendChar('s'));
  EXPECT_EQ(u.getCapacity(), big.size() + 1 + 7 + 1);
  EXPECT_EQ(u.getGrowthSlack(), u.getCapacity() / 8);
}

TEST(TextBufferLargeGrowth, AFailedLargeSlackFallsBackToHalfAMillion) {
  TextBuffer t;
  ASSERT_TRUE(t.appendRepeated('x', 17 * kMiB));
  ASSERT_TRUE(t.appendRepeated('y', t.getCapacity() - t.getSize()));  // slack now the eighth
  const std::uint32_t full = t.getCapacity();
  ASSERT_GT(t.getGrowthSlack(), TextBuffer::kMaxSlack);
  ASSERT_TRUE(t.appendRepeated('z', full - 1 - t.getSize()));  // the block is full
  {
    ScopedFailNth fail(1);
    ASSERT_TRUE(t.appendChar('!'));
  }
  EXPECT_EQ(t.getCapacity(), full + TextBuffer::kMaxSlack + 1);
  EXPECT_EQ(t.getSize(), full);
  EXPECT_EQ(t.getString()[full - 1], '!');
  // Both failing leaves the text as it was.
  ASSERT_TRUE(t.appendRepeated('z', t.getCapacity() - 1 - t.getSize()));
  const std::uint32_t size = t.getSize();
  {
    ScopedFailNth fail(1, 2);
    EXPECT_FALSE(t.appendChar('?'));
  }
  EXPECT_EQ(t.getSize(), size);
  EXPECT_EQ(t.getString()[size], 0);
}

TEST(TextBufferLargeGrowth, ReserveRoomIsExactAndKeepsTheSlack) {
  TextBuffer t("abc");
  EXPECT_TRUE(t.reserveRoom(10));  // fits inline
  EXPECT_FALSE(t.hasHeapBlock());
  EXPECT_TRUE(t.reserveRoom(1000));
  EXPECT_EQ(t.getCapacity(), 3u + 1000 + 1);
  EXPECT_EQ(t.getGrowthSlack(), 202u);
  EXPECT_STREQ(t.getString(), "abc");
  const std::uint64_t before = attemptCount();
  ASSERT_TRUE(t.appendRepeated('d', 1000));
  EXPECT_EQ(attemptCount(), before);  // no further growth
  EXPECT_EQ(t.getCapacity(), 1004u);
  EXPECT_FALSE(t.reserveRoom(UINT32_MAX));
  EXPECT_EQ(t.getSize(), 1003u);
}

TEST(TextBufferLargeGrowth, SixtyFourMebibytesACharacterAtATime) {
  constexpr std::uint32_t kSize = 64 * kMiB;
  TextBuffer t;
  const FillResult r =
      fillOneAtATime(kSize, [&t](std::uint8_t c) { return t.appendChar(static_cast<char>(c)); });
  RecordProperty("allocations", std::to_string(r.allocations));
  ASSERT_EQ(t.getSize(), kSize);
  EXPECT_EQ(t.getString()[kSize], 0);
  EXPECT_EQ(firstWrongByte(t.getString(), kSize), kSize);
  // Half-million slack steps took 154 allocations here; up to 16 MiB they
  // still make about 50 of the ones left.
  EXPECT_LE(r.allocations, 72u);
  ASSERT_EQ(r.atDoubling.size(), 7u);
  for (std::size_t k = 6; k < r.atDoubling.size(); ++k)  // 32 -> 64 MiB
    EXPECT_LE(r.atDoubling[k] - r.atDoubling[k - 1], 7u) << "doubling to " << (1u << k) << " MiB";
  // At most an eighth of the block is spare (12.5 %).
  EXPECT_LE(t.getCapacity() - t.getSize(), t.getCapacity() / 8 + 1);
}

// ---------------------------------------------------------------------------
// Writers that know their output size reserve it once.

TEST(KnownSizeWriters, ReserveTheirOutputOnce) {
  std::vector<std::uint8_t> bytes(300000);
  for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = fillTable()[i % kPeriod];
  const auto n = static_cast<std::uint32_t>(bytes.size());
  struct Case {
    const char* name;
    std::function<bool(TextBuffer&)> op;
    std::uint32_t size;  // output length, and the capacity less the terminator
  } cases[] = {
      {"appendHex", [&](TextBuffer& t) { return t.appendHex(bytes.data(), n); }, 2 * n},
      {"appendHexDump", [&](TextBuffer& t) { return t.appendHexDump(bytes.data(), n); }, 2 * n + n / 2},
      {"appendHexDump of an odd count", [&](TextBuffer& t) { return t.appendHexDump(bytes.data(), 33); },
       66 + 16},
      {"appendHexSpaced", [&](TextBuffer& t) { return t.appendHexSpaced(bytes.data(), n) == n; }, 3 * n},
  };
  for (const auto& c : cases) {
    TextBuffer t;
    const std::uint64_t before = attemptCount();
    ASSERT_TRUE(c.op(t)) << c.name;
    EXPECT_EQ(attemptCount() - before, 1u) << c.name;
    EXPECT_EQ(t.getSize(), c.size) << c.name;
    EXPECT_EQ(t.getCapacity(), c.size + 1) << c.name;
  }

  TextBuffer hex;
  ASSERT_TRUE(hex.appendHex(bytes.data(), n));
  for (std::uint32_t odd : {0u, 1u}) {  // an odd count's first digit is a byte alone
    ByteBuffer out;
    const std::uint64_t before = attemptCount();
    TextBuffer::decodeHexToBytes(hex.getString() + odd, hex.getSize() - odd, out);
    EXPECT_EQ(attemptCount() - before, 1u) << odd;
    EXPECT_EQ(out.getSize(), n) << odd;
    EXPECT_EQ(out.getCapacity(), out.getSize()) << odd;
    if (!odd) { EXPECT_EQ(std::memcmp(out.getData(), bytes.data(), n), 0); }
  }
}

TEST(KnownSizeWriters, AFailedReservationOfTheDumpAppendsNothing) {
  TextBuffer t("keep");
  const std::uint8_t bytes[200] = {1, 2, 3};
  {
    ScopedFailNth fail(1);
    EXPECT_FALSE(t.appendHexDump(bytes, sizeof bytes));
  }
  EXPECT_STREQ(t.getString(), "keep");
  EXPECT_TRUE(t.appendHexDump(bytes, sizeof bytes));
  EXPECT_TRUE(t.beginsWith("keep0102 0300 "));
}

}  // namespace
}  // namespace complib
