/*
 * Checks ByteBuffer through its public operations: how it grows, what it keeps when memory runs
 * out, how it edits, searches and compares, and who owns its block. Most tests are tables whose
 * rows hold an operation and the expected contents, length or capacity, run by a loop on a new
 * buffer per row. Capacity and data pointer are compared as well as contents, since they show
 * whether a block was moved, copied or kept. Many rows begin with a buffer that has no spare room,
 * which makes an operation that adds bytes allocate. Allocation failures come from ScopedFailNth,
 * which counts from its own creation and so has to be created after the setup.
 */
#include "complib/core/byte_buffer.h"

#include "complib/core/testing/alloc_testing.h"
#include "complib/core/text_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace complib {
namespace {

using alloc_testing::ScopedFailNth;

// The size is tested first because an empty buffer may have a null data pointer. Building the
// string from pointer and length keeps zero bytes inside the contents, which many 16-bit cases
// depend on.
std::string contents(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize())
                     : std::string();
}

// A buffer holding the text with no room to spare, so the next append grows.
void fill(ByteBuffer& b, const std::string& text) {
  // appendExact adds no spare room, so on a new buffer capacity equals length. A failing ASSERT
  // leaves just this helper; the calling test goes on.
  ASSERT_TRUE(b.appendExact(text.data(), static_cast<std::uint32_t>(text.size())));
  ASSERT_EQ(b.getCapacity(), text.size());
}

// A full buffer of n zero bytes.
void fillZeros(ByteBuffer& b, std::uint32_t n) {
  std::vector<std::uint8_t> zeros(n);
  ASSERT_TRUE(b.appendExact(zeros.data(), n));
  ASSERT_EQ(b.getCapacity(), n);
}

// A buffer filled (full) with `start`, changed by `op`, must hold `expected`.
struct EditCase {
  const char* name;
  std::string start;
  std::function<void(ByteBuffer&)> op;
  std::string expected;
};

// The operations return nothing, so a case that cares about a result has to check it inside its
// own lambda. The case name is printed on failure, as the line number is the same for the whole
// table.
void runEditCases(const std::vector<EditCase>& cases) {
  for (const auto& c : cases) {
    ByteBuffer b;
    fill(b, c.start);
    c.op(b);
    EXPECT_EQ(contents(b), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Layout and growth

TEST(ByteBufferLayout, Constants) {
  EXPECT_EQ(ByteBuffer::kMagic, 0xDB);
  EXPECT_EQ(ByteBuffer::kLargeBlockSize, 20000u);
  // A new buffer has no block at all: the data pointer stays null until something such as append
  // or ensureStorage allocates one.
  ByteBuffer b;
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_EQ(b.getCapacity(), 0u);
  EXPECT_EQ(b.getData(), nullptr);
  EXPECT_FALSE(b.isBorrowed());
}

// Since the starting buffer is full, the new capacity minus the old length is the step that was
// chosen. With 60,000 bytes and 10 more the step is 50,000, giving 110,000. With 100,000 bytes and
// 150,000 more, the addition is larger than the row's 100,000, so the step is the addition itself
// and the capacity 250,000.
TEST(ByteBufferGrowth, GrowthRuleFigures) {
  struct Case {
    std::uint32_t fullLength;  // a full buffer of this many bytes
    std::uint32_t added;       // receives this many
    std::uint32_t capacity;    // and then has this capacity
  } cases[] = {
      {0, 1, 20000},                           // first growth: one large block
      {0, 20000, 20000},
      {0, 30000, 30000},                       // an append bigger than a block
      {20000, 1, 40000},                       // below 50,000: step 20,000
      {49999, 1, 69999},
      {50000, 1, 100000},                      // 50,000 row
      {60000, 10, 110000},
      {60000, 50000, 110000},                  // n not below the row: max(n, 20000)
      {100000, 99999, 200000},                 // 100,000 row
      {100000, 150000, 250000},
      {1000000, 10, 2000000},                  // 1,000,000 row
      {2500000, 10, 4500000},                  // 2,000,000 row
      {3000000, 10, 6000000},                  // 3,000,000 row
      {4000000, 10, 8000000},                  // 4,000,000 row
      {8000000, 10, 16000000},                 // 8,000,000 row
      {12000000, 10, 24000000},                // 12,000,000 row
      {12000000, 12000000, 24000000},          // last row: step = n
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    // A length of zero leaves the buffer without a block, so those rows test the first allocation
    // and not a regrowth.
    if (c.fullLength) fillZeros(b, c.fullLength);
    // The filler differs from the zero bytes already there, so lastByte() below shows that the new
    // bytes really reached the end.
    std::vector<std::uint8_t> more(c.added, 0x5A);
    ASSERT_TRUE(b.append(more.data(), c.added));
    EXPECT_EQ(b.getCapacity(), c.capacity) << c.fullLength << " + " << c.added;
    EXPECT_EQ(b.getSize(), c.fullLength + c.added);
    EXPECT_EQ(b.lastByte(), 0x5A);
  }
}

// From a full 20,000 bytes, the resulting capacity tells which amount of room an operation asks
// for. appendRepeated of 5 bytes asks for 5 + 10,000 and ends at 30,005, while appendExact of 7
// ends at 20,007. The argument of ensureCapacity is a total, not an addition. appendUtf8Char
// returns a byte count, so its row compares with 3 to get a bool.
TEST(ByteBufferGrowth, OtherAppendsUseTheirOwnRoom) {
  struct Case {
    const char* name;
    std::function<bool(ByteBuffer&)> op;
    std::uint32_t capacity;  // after the op on a full buffer of 20,000 bytes
  } cases[] = {
      {"appendByte adds 10,000", [](ByteBuffer& b) { return b.appendByte(1); }, 30000},
      {"appendRepeated adds count + 10,000",
       [](ByteBuffer& b) { return b.appendRepeated(1, 5); }, 30005},
      {"appendUtf8Char adds 20,000", [](ByteBuffer& b) { return b.appendUtf8Char(0x20AC) == 3; },
       40000},
      {"appendExact adds exactly n", [](ByteBuffer& b) { return b.appendExact("1234567", 7); },
       20007},
      {"appendInt32 follows the growth rule", [](ByteBuffer& b) { return b.appendInt32(7); },
       40000},
      {"prepend makes exactly length + n", [](ByteBuffer& b) { return b.prepend("ab", 2); },
       20002},
      {"ensureCapacity makes exactly n",
       [](ByteBuffer& b) { return b.ensureCapacity(25000); }, 25000},
      {"ensureCapacity below the capacity does nothing",
       [](ByteBuffer& b) { return b.ensureCapacity(100); }, 20000},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    fillZeros(b, 20000);
    EXPECT_TRUE(c.op(b)) << c.name;
    EXPECT_EQ(b.getCapacity(), c.capacity) << c.name;
  }
}

TEST(ByteBufferGrowth, CompactAndEnsureStorage) {
  ByteBuffer b;
  // On an empty buffer this allocates four zeroed bytes but leaves the length at 0, so a caller
  // gets a valid pointer without any contents.
  ASSERT_NE(b.ensureStorage(), nullptr);
  EXPECT_EQ(b.getCapacity(), 4u);
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_EQ(std::memcmp(b.getData(), "\0\0\0\0", 4), 0);
  ASSERT_TRUE(b.append("0123456789", 10));
  // Ten bytes do not fit in four, so the buffer grows. The step is added to the length 0 and not
  // to the capacity 4, hence 20,000 and not 20,004.
  EXPECT_EQ(b.getCapacity(), 20000u);
  EXPECT_TRUE(b.compact());
  // compact keeps four bytes beyond the length: 10 + 4 = 14. This is also the limit below which a
  // second call leaves the block alone.
  EXPECT_EQ(b.getCapacity(), 14u);
  EXPECT_EQ(contents(b), "0123456789");
  EXPECT_TRUE(b.compact());  // not larger than length + 4: nothing to do
  EXPECT_EQ(b.getCapacity(), 14u);
}

TEST(ByteBufferGrowth, FailedStepRetriesWithLengthPlusNPlus400) {
  ByteBuffer b;
  fillZeros(b, 60000);
  // Armed after the buffer is filled, so allocation number one is the growth step. Just that one
  // fails; the smaller second try for 60,000 + 10 + 400 = 60,410 bytes succeeds.
  ScopedFailNth fail(1);  // the 110,000-byte step fails
  ASSERT_TRUE(b.append("0123456789", 10));
  EXPECT_EQ(b.getCapacity(), 60410u);
  EXPECT_EQ(b.getSize(), 60010u);
  EXPECT_EQ(contents(b).substr(60000), "0123456789");
}

// ---------------------------------------------------------------------------
// A failed allocation leaves the buffer exactly as it was

TEST(ByteBufferAllocationFailure, EveryGrowingOperationLeavesTheBufferUnchanged) {
  // The rows turn counts into bool, so that false means failure for each operation. Replacing "l"
  // by "L" keeps the length, yet belongs here because replaceAll builds its result in a new block.
  struct Case {
    const char* name;
    std::function<bool(ByteBuffer&)> op;
  } cases[] = {
      {"append", [](ByteBuffer& b) { return b.append("xyz", 3); }},
      {"append own bytes", [](ByteBuffer& b) { return b.append(b.getData(), b.getSize()); }},
      {"appendExact", [](ByteBuffer& b) { return b.appendExact("xyz", 3); }},
      {"appendByte", [](ByteBuffer& b) { return b.appendByte('x'); }},
      {"appendRepeated", [](ByteBuffer& b) { return b.appendRepeated('x', 3); }},
      {"appendUtf8Char", [](ByteBuffer& b) { return b.appendUtf8Char(0xE9) != 0; }},
      {"appendCString", [](ByteBuffer& b) { return b.appendCString("xyz"); }},
      {"appendUtf16String", [](ByteBuffer& b) { return b.appendUtf16String(u"xy"); }},
      {"appendBuffer self", [](ByteBuffer& b) { return b.appendBuffer(b); }},
      {"appendRange", [](ByteBuffer& b) { return b.appendRange(b, 1, 2); }},
      {"appendWithOrder reversed",
       [](ByteBuffer& b) { return b.appendWithOrder(false, "xyz", 3); }},
      {"appendUInt64BE", [](ByteBuffer& b) { return b.appendUInt64BE(1); }},
      {"prepend", [](ByteBuffer& b) { return b.prepend("xyz", 3); }},
      {"prepend own bytes", [](ByteBuffer& b) { return b.prepend(b.getData(), 2); }},
      {"ensureCapacity", [](ByteBuffer& b) { return b.ensureCapacity(100); }},
      {"widenToUtf16", [](ByteBuffer& b) { return b.widenToUtf16(); }},
      {"replaceAll", [](ByteBuffer& b) { return b.replaceAll("l", 1, "L", 1) != 0; }},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    // Capacity is exactly 5, so even a single added byte needs an allocation.
    fill(b, "hello");
    const std::uint8_t* data = b.getData();
    {
      // The run has no end because append makes a second, smaller try after a failed step; failing
      // just one allocation would let it succeed.
      ScopedFailNth fail(1, -1);
      EXPECT_FALSE(c.op(b)) << c.name;
    }
    EXPECT_EQ(contents(b), "hello") << c.name;
    EXPECT_EQ(b.getCapacity(), 5u) << c.name;
    // The same pointer shows that the old block was neither freed nor exchanged before the new one
    // was secured.
    EXPECT_EQ(b.getData(), data) << c.name;
    // The scope has ended here. Running the same operation again shows that the failure left the
    // buffer usable, not just unchanged.
    EXPECT_TRUE(c.op(b)) << c.name << " works once memory is back";
  }
}

TEST(ByteBufferAllocationFailure, ReplaceAllFailingMidwayKeepsBorrowedOriginal) {
  char memory[] = "abab";
  ByteBuffer b;
  b.borrow(memory, 4);
  {
    // The first block (4 bytes) is granted; growing it for the longer
    // replacement fails.
    ScopedFailNth fail(2, -1);
    // The full result would be 2 * 10 + 2 = 22 bytes, more than the first block holds. A return of
    // 0 also means no match, so the checks below are what show that the borrowed state was kept
    // until the end.
    EXPECT_EQ(b.replaceAll("a", 1, "0123456789", 10), 0u);
  }
  EXPECT_TRUE(b.isBorrowed());
  EXPECT_EQ(b.getData(), reinterpret_cast<std::uint8_t*>(memory));
  EXPECT_EQ(contents(b), "abab");
}

TEST(ByteBufferAllocationFailure, FactoryAndCopyGiveNullOrEmpty) {
  {
    ScopedFailNth fail(1);
    // The failing allocation here is the one for the ByteBuffer object itself, which create()
    // reports as null.
    EXPECT_EQ(ByteBuffer::create(), nullptr);
  }
  ByteBuffer* b = ByteBuffer::create();
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->append("abc", 3));
  {
    ScopedFailNth fail(1);
    // A constructor has no result to report failure with, so a failed copy is an empty buffer. A
    // caller who needs to know has to compare sizes or use assignCopy, which returns bool.
    ByteBuffer copy(*b);
    EXPECT_EQ(copy.getSize(), 0u);
    EXPECT_EQ(copy.getData(), nullptr);
  }
  delete b;
}

TEST(ByteBufferAllocationFailure, LengthsNearTheFourGigabyteLimitAreRefusedNotWrapped) {
  // A borrowed buffer that claims to be nearly 4 GB long; none of these
  // operations may touch its memory, as each has to refuse before.
  char memory[8] = {};
  // Adding 5 to this length in 32 bits would give 2, and adding 3 would give exactly 0. A size
  // check done on the wrapped sum would pass and the copy would then run far outside the eight
  // real bytes.
  const std::uint32_t huge = UINT32_MAX - 2;
  struct Case {
    const char* name;
    std::function<bool(ByteBuffer&)> op;
  } cases[] = {
      {"append", [](ByteBuffer& b) { return b.append("12345", 5); }},
      {"appendExact", [](ByteBuffer& b) { return b.appendExact("12345", 5); }},
      {"appendRepeated", [](ByteBuffer& b) { return b.appendRepeated('x', 5); }},
      {"appendUtf8Char", [](ByteBuffer& b) { return b.appendUtf8Char(0x20AC) != 0 &&
                                                      b.appendUtf8Char(0x20AC) != 0; }},
      {"appendUInt64", [](ByteBuffer& b) { return b.appendUInt64(1); }},
      {"appendUtf16String", [](ByteBuffer& b) { return b.appendUtf16String(u"ab"); }},
      {"prepend", [](ByteBuffer& b) { return b.prepend("12345", 5); }},
      {"widenToUtf16", [](ByteBuffer& b) { return b.widenToUtf16(); }},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    b.borrow(memory, huge);
    // A refusal has to happen before any copying, as a move to new storage would read the claimed
    // length from an eight-byte array.
    EXPECT_FALSE(c.op(b)) << c.name;
    EXPECT_EQ(b.getSize(), huge) << c.name;
    EXPECT_EQ(b.getData(), reinterpret_cast<std::uint8_t*>(memory)) << c.name;
    // Leaves the destructor no pointer to an array whose recorded length is not real.
    b.forgetStorage();
  }
}

// ---------------------------------------------------------------------------
// Self-aliasing: sources inside the buffer's own storage

TEST(ByteBufferAliasing, OwnBytesAsSourceSurviveTheStorageMoving) {
  // In these rows the source pointer lies in the block that the operation may replace or shift, so
  // the source must stay readable until it is copied. In the last row the pattern is "bc" and the
  // replacement "abcdef", both in the buffer itself: "a" + "abcdef" + "def" gives "aabcdefdef". In
  // the appendCString row the planted zero ends the source after three bytes, so 6 + 3 = 9 bytes
  // result.
  struct Case {
    const char* name;
    std::function<bool(ByteBuffer&)> op;
    std::string expected;
  } cases[] = {
      {"append all", [](ByteBuffer& b) { return b.append(b.getData(), b.getSize()); },
       "abcdefabcdef"},
      {"append tail", [](ByteBuffer& b) { return b.append(b.getData() + 4, 2); }, "abcdefef"},
      {"appendExact", [](ByteBuffer& b) { return b.appendExact(b.getData(), 3); }, "abcdefabc"},
      {"appendBuffer self", [](ByteBuffer& b) { return b.appendBuffer(b); }, "abcdefabcdef"},
      {"appendRange self", [](ByteBuffer& b) { return b.appendRange(b, 2, 100); },
       "abcdefcdef"},
      {"appendExactRange self", [](ByteBuffer& b) { return b.appendExactRange(b, 1, 5); },
       "abcdefbcdef"},
      {"appendMaybeReversed", [](ByteBuffer& b) { return b.appendMaybeReversed(b.getData(), 6, true); },
       "abcdeffedcba"},
      {"appendCString", [](ByteBuffer& b) {
         b.getData()[3] = 0;  // "abc" NUL "ef"
         return b.appendCString(reinterpret_cast<const char*>(b.getData()));
       }, std::string("abc\0efabc", 9)},
      {"prepend all", [](ByteBuffer& b) { return b.prepend(b.getData(), b.getSize()); },
       "abcdefabcdef"},
      {"prepend tail", [](ByteBuffer& b) { return b.prepend(b.getData() + 3, 3); }, "defabcdef"},
      {"assignBytes from own middle",
       [](ByteBuffer& b) { return b.assignBytes(b.getData() + 1, 3); }, "bcd"},
      {"assignCopy self", [](ByteBuffer& b) { return b.assignCopy(b); }, "abcdef"},
      {"assignXor self", [](ByteBuffer& b) { return b.assignXor(b, b); },
       std::string(6, '\0')},
      {"replaceAll pattern and replacement from own bytes",
       [](ByteBuffer& b) { return b.replaceAll(b.getData() + 1, 2, b.getData(), 6) == 1; },
       "aabcdefdef"},
  };
  for (const auto& c : cases) {
    // Full buffer: the operation has to move the storage.
    ByteBuffer full;
    fill(full, "abcdef");
    EXPECT_TRUE(c.op(full)) << c.name << " (full)";
    EXPECT_EQ(contents(full), c.expected) << c.name << " (full)";
    // Roomy buffer: the storage stays where it is.
    ByteBuffer roomy;
    // append on an empty buffer allocates 20,000 bytes, so appends and prepends of a few bytes fit
    // in place. Here the danger is overlapping source and target, not a freed source.
    ASSERT_TRUE(roomy.append("abcdef", 6));
    EXPECT_TRUE(c.op(roomy)) << c.name << " (roomy)";
    EXPECT_EQ(contents(roomy), c.expected) << c.name << " (roomy)";
  }
}

TEST(ByteBufferAliasing, Utf16StringFromOwnStorage) {
  ByteBuffer b;
  // Two characters and the zero unit make 6 bytes.
  ASSERT_TRUE(b.appendUtf16String(u"hi"));
  ASSERT_TRUE(b.compact());
  // Changes nothing, since the compacted block already has room for 6 bytes. That room is at most
  // 6 + 4 = 10, so the next append, which needs 12, must move the block while reading from it.
  ASSERT_TRUE(b.ensureCapacity(6));
  // getData() is suitably aligned (heap block) for char16_t.
  ASSERT_TRUE(b.appendUtf16String(reinterpret_cast<const char16_t*>(b.getData())));
  // The first zero unit stays in the middle: the append goes after the recorded length and does
  // not overwrite a terminator.
  EXPECT_EQ(contents(b), std::string("h\0i\0\0\0h\0i\0\0\0", 12));
}

// ---------------------------------------------------------------------------
// Appending

TEST(ByteBufferAppend, Cases) {
  // Each operation starts on an empty buffer. Null or zero-length input to append counts as
  // success with nothing added, whereas a null 16-bit string still adds its zero unit. The units
  // are stored low byte first, so 0x20AC becomes AC 20.
  struct Case {
    const char* name;
    std::function<bool(ByteBuffer&)> op;
    std::string expected;
  } cases[] = {
      {"append null", [](ByteBuffer& b) { return b.append(nullptr, 5); }, ""},
      {"append zero", [](ByteBuffer& b) { return b.append("x", 0); }, ""},
      {"appendCString null", [](ByteBuffer& b) { return b.appendCString(nullptr); }, ""},
      {"appendCString drops terminator", [](ByteBuffer& b) { return b.appendCString("ab"); },
       "ab"},
      {"appendUtf16String null gives a zero unit",
       [](ByteBuffer& b) { return b.appendUtf16String(nullptr); }, std::string(2, '\0')},
      {"appendUtf16String keeps the zero unit",
       [](ByteBuffer& b) { return b.appendUtf16String(u"a\u20AC"); },
       std::string("a\0\xAC\x20\0\0", 6)},
      {"appendRepeated zero", [](ByteBuffer& b) { return b.appendRepeated('x', 0); }, ""},
      {"appendRepeated", [](ByteBuffer& b) { return b.appendRepeated('x', 3); }, "xxx"},
      {"appendMaybeReversed", [](ByteBuffer& b) { return b.appendMaybeReversed("abc", 3, true); },
       "cba"},
      {"appendWithOrder keep", [](ByteBuffer& b) { return b.appendWithOrder(true, "abc", 3); },
       "abc"},
      {"appendWithOrder reversed 40",
       [](ByteBuffer& b) {
         // Forty bytes is the longest input that can be reversed.
         return b.appendWithOrder(false, "0123456789012345678901234567890123456789", 40);
       },
       "9876543210987654321098765432109876543210"},
      {"appendWithOrder keep 41 is fine",
       [](ByteBuffer& b) {
         // The limit belongs to reversing; in the given order a longer input is accepted.
         return b.appendWithOrder(true, "01234567890123456789012345678901234567890", 41);
       },
       "01234567890123456789012345678901234567890"},
      // Byte orders as Python's struct.pack('<H', ...), '>H', '<I', '>I', '<Q', '>Q' give.
      {"appendUInt16", [](ByteBuffer& b) { return b.appendUInt16(0x1234); }, "\x34\x12"},
      {"appendUInt16BE", [](ByteBuffer& b) { return b.appendUInt16BE(0x1234); }, "\x12\x34"},
      {"appendInt32", [](ByteBuffer& b) { return b.appendInt32(0x11223344); },
       "\x44\x33\x22\x11"},
      {"appendUInt32BE", [](ByteBuffer& b) { return b.appendUInt32BE(0x11223344); },
       "\x11\x22\x33\x44"},
      {"appendUInt64", [](ByteBuffer& b) { return b.appendUInt64(0x0102030405060708ull); },
       "\x08\x07\x06\x05\x04\x03\x02\x01"},
      {"appendUInt64BE", [](ByteBuffer& b) { return b.appendUInt64BE(0x0102030405060708ull); },
       "\x01\x02\x03\x04\x05\x06\x07\x08"},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    EXPECT_TRUE(c.op(b)) << c.name;
    EXPECT_EQ(contents(b), c.expected) << c.name;
  }
}

TEST(ByteBufferAppend, WithOrderRefusesToReverseMoreThan40) {
  ByteBuffer b;
  // One byte over the limit is refused as a whole: nothing is appended, not even the first 40
  // bytes.
  EXPECT_FALSE(b.appendWithOrder(false, "01234567890123456789012345678901234567890", 41));
  EXPECT_EQ(b.getSize(), 0u);
  // With a length of zero the null pointer is not an error, even when reversing.
  EXPECT_TRUE(b.appendWithOrder(false, nullptr, 0));
}

TEST(ByteBufferAppend, Utf8CharMatchesPythonEncoder) {
  // Expected bytes from Python: chr(u).encode('utf-8', 'surrogatepass').
  struct Case {
    // The values sit on both sides of each change in encoded length: 0x7F and 0x80, 0x7FF and
    // 0x800. For 0x1F600 the low 16 bits are 0xF600, which encode as EF 98 80, three bytes and not
    // four.
    std::uint32_t unit;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')}, {0x41, "A"},           {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},           {0xE9, "\xC3\xA9"},    {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},      {0x20AC, "\xE2\x82\xAC"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0xD800, "\xED\xA0\x80"},     // a lone surrogate is encoded on its own
      {0x1F600, "\xEF\x98\x80"},    // only the low 16 bits count
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    // The return value is the number of bytes added, so a zero unit still returns 1 and 0 is left
    // free to mean failure.
    EXPECT_EQ(b.appendUtf8Char(c.unit), static_cast<int>(c.bytes.size())) << std::hex << c.unit;
    EXPECT_EQ(contents(b), c.bytes) << std::hex << c.unit;
  }
}

TEST(ByteBufferAppend, Ranges) {
  // appendRange cuts a range to what the source has, while appendExactRange refuses it. From
  // "abcde", start 3 and count 10 give "de" with the first and false with the second. Start 1 with
  // count UINT32_MAX has a 32-bit sum of 0, so a plain test of start + count against the length
  // would wrongly accept it.
  ByteBuffer src;
  ASSERT_TRUE(src.append("abcde", 5));
  struct Case {
    std::uint32_t start, count;
    bool exactOk;           // appendExactRange result
    std::string appended;   // by appendRange
  } cases[] = {
      {0, 5, true, "abcde"},  {1, 2, true, "bc"},   {3, 10, false, "de"},
      {4, 1, true, "e"},      {5, 1, false, ""},    {99, 1, false, ""},
      {2, 0, true, ""},       {1, UINT32_MAX, false, "bcde"},
      {UINT32_MAX, UINT32_MAX, false, ""},
  };
  for (const auto& c : cases) {
    ByteBuffer a, e;
    // Succeeds in all rows, even where the start lies beyond the source and nothing is added.
    EXPECT_TRUE(a.appendRange(src, c.start, c.count));
    EXPECT_EQ(contents(a), c.appended) << c.start << "," << c.count;
    EXPECT_EQ(e.appendExactRange(src, c.start, c.count), c.exactOk) << c.start << "," << c.count;
    // A refused exact range must leave the target empty and not hold the part that did exist.
    EXPECT_EQ(contents(e), c.exactOk ? c.appended : "") << c.start << "," << c.count;
  }
}

TEST(ByteBufferRead, WithOrder) {
  ByteBuffer b;
  std::string data;
  // The 45 bytes all differ, so a read from a wrong offset cannot match by chance.
  for (int i = 0; i < 45; ++i) data += static_cast<char>('A' + i);
  ASSERT_TRUE(b.append(data.data(), 45));
  char out[41] = {};
  // 5 + 40 = 45 is exactly the length, the last start at which 40 bytes can be read.
  EXPECT_TRUE(b.readWithOrder(true, 5, 40, out));  // 40 bytes ending at the very end
  EXPECT_EQ(std::string(out, 40), data.substr(5));
  EXPECT_TRUE(b.readWithOrder(false, 0, 4, out));
  EXPECT_EQ(std::string(out, 4), "DCBA");
  EXPECT_FALSE(b.readWithOrder(true, 6, 40, out));   // one beyond the end
  EXPECT_FALSE(b.readWithOrder(true, 0, 41, out));   // too long
  EXPECT_FALSE(b.readWithOrder(true, 0, 4, nullptr));
  // The 32-bit sum would be 1, well inside the contents, so the range must be checked without
  // wrapping.
  EXPECT_FALSE(b.readWithOrder(true, UINT32_MAX, 2, out));  // start + n wraps in 32 bits
}

// ---------------------------------------------------------------------------
// Editing in place

TEST(ByteBufferEdit, Cases) {
  // removeRange takes signed values: a negative position or a zero count changes nothing, and 3 +
  // INT32_MAX, too big for an int, still cuts the tail. swap16 leaves an odd last byte alone.
  // swap32 reverses a short tail as a group of its own, so "123456" becomes "4321" + "65".
  // setSize(100) is held to the capacity, which is 3 on this full buffer.
  runEditCases({
      {"removeRange past the end cuts", "12345", [](ByteBuffer& b) { b.removeRange(2, 100); },
       "12"},
      {"removeRange beyond the end", "12345", [](ByteBuffer& b) { b.removeRange(10, 1); },
       "12345"},
      {"removeRange at the end", "12345", [](ByteBuffer& b) { b.removeRange(5, 1); }, "12345"},
      {"removeRange middle", "12345", [](ByteBuffer& b) { b.removeRange(1, 2); }, "145"},
      {"removeRange exact tail", "12345", [](ByteBuffer& b) { b.removeRange(3, 2); }, "123"},
      {"removeRange negative pos", "12345", [](ByteBuffer& b) { b.removeRange(-1, 2); },
       "12345"},
      {"removeRange zero count", "12345", [](ByteBuffer& b) { b.removeRange(1, 0); }, "12345"},
      {"removeRange pos + n overflows", "12345",
       [](ByteBuffer& b) { b.removeRange(3, INT32_MAX); }, "123"},
      {"removeFirst", "12345", [](ByteBuffer& b) { b.removeFirst(2); }, "345"},
      {"removeFirst all", "12345", [](ByteBuffer& b) { b.removeFirst(5); }, ""},
      {"dropLast", "12345", [](ByteBuffer& b) { EXPECT_EQ(b.dropLast(2), 3u); }, "123"},
      {"dropLast more", "12345", [](ByteBuffer& b) { EXPECT_EQ(b.dropLast(9), 0u); }, ""},
      {"reverse", "12345", [](ByteBuffer& b) { b.reverse(); }, "54321"},
      {"swap16 odd", "12345", [](ByteBuffer& b) { b.swap16(); }, "21435"},
      {"swap32 tail 3", "\x01\x02\x03\x04\x05\x06\x07", [](ByteBuffer& b) { b.swap32(); },
       "\x04\x03\x02\x01\x07\x06\x05"},
      {"swap32 tail 2", "123456", [](ByteBuffer& b) { b.swap32(); }, "432165"},
      {"swap32 tail 1", "12345", [](ByteBuffer& b) { b.swap32(); }, "43215"},
      {"replaceByte", "a.b.c", [](ByteBuffer& b) { b.replaceByte('.', '/'); }, "a/b/c"},
      {"prepend", "cd", [](ByteBuffer& b) { EXPECT_TRUE(b.prepend("ab", 2)); }, "abcd"},
      {"prepend null", "cd", [](ByteBuffer& b) { EXPECT_TRUE(b.prepend(nullptr, 2)); }, "cd"},
      {"setSize clamps to capacity", "abc", [](ByteBuffer& b) { b.setSize(100); }, "abc"},
      {"setSize shortens", "abc", [](ByteBuffer& b) { b.setSize(1); }, "a"},
      {"wipe", "abc", [](ByteBuffer& b) {
         // Taken before the wipe, because the memory itself is checked afterwards. wipe sets the
         // length to 0 but keeps the block, so the pointer can still be read.
         const std::uint8_t* p = b.getData();
         b.wipe();
         EXPECT_EQ(std::memcmp(p, "\0\0\0", 3), 0);
       }, ""},
  });
}

TEST(ByteBufferEdit, Xor) {
  ByteBuffer a, b, out, shorter;
  ASSERT_TRUE(a.append("\x0F\xF0\xAA", 3));
  ASSERT_TRUE(b.append("\xFF\xFF\x55", 3));
  ASSERT_TRUE(shorter.append("\x01", 1));
  EXPECT_TRUE(out.assignXor(a, b));
  // Byte by byte: 0F ^ FF = F0, F0 ^ FF = 0F, AA ^ 55 = FF.
  EXPECT_EQ(contents(out), "\xF0\x0F\xFF");
  // Inputs of different length are refused before the target is touched, so the earlier result is
  // still there.
  EXPECT_FALSE(out.assignXor(a, shorter));
  EXPECT_EQ(contents(out), "\xF0\x0F\xFF");
  ByteBuffer e1, e2;
  // Two empty inputs have equal lengths, so this succeeds and replaces the old result with
  // nothing.
  EXPECT_TRUE(out.assignXor(e1, e2));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(ByteBufferReplaceAll, Cases) {
  // The search goes on after the end of a match: in "aaa" the pair at 0 is replaced and the scan
  // resumes at 2, where a single "a" is left, giving "ba". Replacements are not searched again.
  // Lengths are passed explicitly, so a zero byte is a pattern like any other.
  struct Case {
    std::string text, pattern;
    const char* replacement;  // null: remove
    std::uint32_t count;
    std::string expected;
  } cases[] = {
      {"abab", "ab", "", 2, ""},
      {"abab", "ab", nullptr, 2, ""},
      {"aaa", "aa", "b", 1, "ba"},             // matches do not overlap
      {"xabyab", "ab", "123", 2, "x123y123"},
      {"abx", "ab", "Z", 1, "Zx"},
      {"xab", "ab", "Z", 1, "xZ"},
      {"abc", "zz", "Q", 0, "abc"},
      {"abc", "abcd", "Q", 0, "abc"},           // longer than the contents
      {"aaaa", "a", "bbbbb", 4, "bbbbbbbbbbbbbbbbbbbb"},
      {std::string("a\0b\0", 4), std::string(1, '\0'), "-", 2, "a-b-"},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    fill(b, c.text);
    // strlen must not be given null, so a missing replacement is passed with length 0, which
    // removes the matches.
    std::uint32_t rlen = c.replacement ? static_cast<std::uint32_t>(std::strlen(c.replacement)) : 0;
    EXPECT_EQ(b.replaceAll(c.pattern.data(), static_cast<std::uint32_t>(c.pattern.size()),
                           c.replacement, rlen),
              c.count)
        << c.text << " / " << c.pattern;
    EXPECT_EQ(contents(b), c.expected) << c.text << " / " << c.pattern;
  }
  ByteBuffer b;
  fill(b, "abc");
  // Nothing to look for, or nothing to look in, gives a count of 0 and no change; an empty pattern
  // does not match between bytes.
  EXPECT_EQ(b.replaceAll(nullptr, 1, "x", 1), 0u);
  EXPECT_EQ(b.replaceAll("a", 0, "x", 1), 0u);
  ByteBuffer empty;
  EXPECT_EQ(empty.replaceAll("a", 1, "x", 1), 0u);
}

TEST(ByteBufferReplaceAll, BorrowedBufferOwnsItsNewStorage) {
  char memory[] = "abab";
  ByteBuffer b;
  b.borrow(memory, 4);
  // The result is built in a new block that the buffer then owns, so the caller's array keeps its
  // text and the borrowed flag is cleared.
  EXPECT_EQ(b.replaceAll("b", 1, "XY", 2), 2u);
  EXPECT_FALSE(b.isBorrowed());
  EXPECT_NE(b.getData(), reinterpret_cast<std::uint8_t*>(memory));
  EXPECT_EQ(contents(b), "aXYaXY");
  EXPECT_STREQ(memory, "abab");
}

// ---------------------------------------------------------------------------
// Searching and comparing

TEST(ByteBufferSearch, Cases) {
  ByteBuffer b;
  // Eleven ASCII bytes and then 0x80 at index 11, so that limits of 11 and 12 fall on either side
  // of the one byte that is not ASCII.
  ASSERT_TRUE(b.append("hello world\x80", 12));
  bool found = false;
  EXPECT_EQ(b.indexOf("world", 5, found), 6u);
  EXPECT_TRUE(found);
  // The offset is 0 on failure, which is also a valid position, so callers must look at the flag.
  EXPECT_EQ(b.indexOf("worlds", 6, found), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(b.find("h", 1), b.getData());
  EXPECT_EQ(b.find("", 0), nullptr);
  EXPECT_EQ(b.find(nullptr, 3), nullptr);
  EXPECT_EQ(b.find("hello world\x80!", 13), nullptr);  // longer than the contents

  EXPECT_TRUE(b.startsWith("hell", 4));
  EXPECT_FALSE(b.startsWith("help", 4));
  EXPECT_FALSE(b.startsWith("hello world\x80!", 13));
  EXPECT_FALSE(b.startsWith(nullptr, 1));

  // The second argument limits how many leading bytes are searched, and 0 means the whole
  // contents. "world" fills bytes 6 to 10, so a limit of 11 just includes it and 10 cuts off its
  // last letter. A limit beyond the end is reduced to the length.
  EXPECT_TRUE(b.containsText("world", 0));
  EXPECT_TRUE(b.containsText("world", 11));
  EXPECT_FALSE(b.containsText("world", 10));  // not wholly within the limit
  EXPECT_TRUE(b.containsText("world", 500));
  EXPECT_FALSE(b.containsText(nullptr, 0));
  EXPECT_FALSE(ByteBuffer().containsText("a", 0));

  // Here too 0 stands for the whole contents, so the 0x80 at the end is found. An empty buffer has
  // no byte to object to and counts as ASCII.
  EXPECT_FALSE(b.isAscii(0));
  EXPECT_TRUE(b.isAscii(11));
  EXPECT_FALSE(b.isAscii(12));
  EXPECT_TRUE(ByteBuffer().isAscii(0));

  EXPECT_TRUE(b.containsByte(0x80));
  EXPECT_FALSE(b.containsByte(0));
  EXPECT_EQ(b.byteAt(4), 'o');
  // Out of range gives 0, the same as a stored zero byte; pointerAt tells the two apart by
  // returning null.
  EXPECT_EQ(b.byteAt(12), 0);
  EXPECT_EQ(b.firstByte(), 'h');
  EXPECT_EQ(b.lastByte(), 0x80);
  EXPECT_EQ(b.pointerAt(11), b.getData() + 11);
  EXPECT_EQ(b.pointerAt(12), nullptr);
  EXPECT_EQ(ByteBuffer().pointerAt(0), nullptr);
}

TEST(ByteBufferSearch, FindBytesScansForward) {
  const char mem[] = "aaab";
  // At offset 0 the first two bytes match and the third does not. The search must then resume at
  // offset 1 and not after the matched part, or it would miss this result.
  EXPECT_EQ(findBytes(mem, 4, "aab", 3), reinterpret_cast<const std::uint8_t*>(mem + 1));
  EXPECT_EQ(findBytes(mem, 4, "b", 1), reinterpret_cast<const std::uint8_t*>(mem + 3));
  // The length passed in is the limit: the "b" at index 3 lies just outside the first 3 bytes.
  EXPECT_EQ(findBytes(mem, 3, "b", 1), nullptr);
  EXPECT_EQ(findBytes(mem, 2, "aaa", 3), nullptr);
  EXPECT_EQ(findBytes(nullptr, 4, "a", 1), nullptr);
}

TEST(ByteBufferCompare, Cases) {
  ByteBuffer a, b, empty1, empty2;
  ASSERT_TRUE(a.append("abc", 3));
  ASSERT_TRUE(b.append("abd", 3));
  EXPECT_TRUE(empty1.equals(empty2));
  EXPECT_FALSE(a.equals(b));
  // Shortens b to "ab", so the next check fails on length alone; the byte appended afterwards
  // makes the two equal.
  b.dropLast(1);
  EXPECT_FALSE(a.equals(b));
  ASSERT_TRUE(b.appendByte('c'));
  EXPECT_TRUE(a.equals(b));
  EXPECT_TRUE(a.equalsBytes("abc", 3));
  EXPECT_FALSE(a.equalsBytes("ab", 2));
  EXPECT_FALSE(a.equalsBytes(nullptr, 3));
  // Null with length 0 is equal to an empty buffer, but null with a real length, as above, is
  // equal to nothing here.
  EXPECT_TRUE(empty1.equalsBytes(nullptr, 0));
  EXPECT_FALSE(a.equalsBytes("", 0));
  b.appendRepeated(0, 3);
  // Trailing zero bytes are not counted: the length is 6, the trimmed length 3. Contents made up
  // wholly of zeros trim to 0.
  EXPECT_EQ(b.trimmedLength(), 3u);
  ByteBuffer zeros;
  zeros.appendRepeated(0, 4);
  EXPECT_EQ(zeros.trimmedLength(), 0u);
}

// ---------------------------------------------------------------------------
// 16-bit units

TEST(ByteBufferUnits, Cases) {
  // Units are two bytes, low byte first, and the operations treat an odd last byte differently.
  // removeUnit16 drops it from a longer buffer but leaves a buffer of one byte alone,
  // truncateAtUnit16 drops it, and narrowUtf16 keeps it. narrowUtf16 takes the low byte of each
  // unit, so 0x0162 becomes "b". The bytes 00 62 are the unit 0x6200 and so do not match 'b'. Some
  // literals are split because a following "b" or "c" would be read as part of the hex escape.
  runEditCases({
      {"removeUnit16", std::string("a\0b\0a\0c", 7),
       [](ByteBuffer& b) { b.removeUnit16('a'); }, std::string("b\0", 2)},
      {"removeUnit16 zero unit does nothing", std::string("a\0\0\0", 4),
       [](ByteBuffer& b) { b.removeUnit16(0); }, std::string("a\0\0\0", 4)},
      {"removeUnit16 on one byte", "a", [](ByteBuffer& b) { b.removeUnit16('a'); }, "a"},
      {"replaceUnit16", std::string("a\0b\0a\0", 6),
       [](ByteBuffer& b) { b.replaceUnit16('a', 0x20AC); }, std::string("\xAC\x20" "b\0\xAC\x20", 6)},
      {"replaceUnit16 to zero refused", std::string("a\0", 2),
       [](ByteBuffer& b) { b.replaceUnit16('a', 0); }, std::string("a\0", 2)},
      {"truncateAtUnit16 keeps a zero unit", std::string("a\0b\0c\0", 6),
       [](ByteBuffer& b) { b.truncateAtUnit16('b'); }, std::string("a\0\0\0", 4)},
      {"truncateAtUnit16 not found drops odd byte", std::string("a\0b\0c", 5),
       [](ByteBuffer& b) { b.truncateAtUnit16('z'); }, std::string("a\0b\0", 4)},
      {"truncateAtUnit16 unit is whole, not a byte", std::string("\0b", 2),
       [](ByteBuffer& b) { b.truncateAtUnit16('b'); }, std::string("\0b", 2)},
      {"narrowUtf16", std::string("a\0b\x01" "c", 5), [](ByteBuffer& b) { b.narrowUtf16(); },
       "abc"},
      {"widenToUtf16", "ab", [](ByteBuffer& b) {
         EXPECT_TRUE(b.widenToUtf16());
         // Two bytes widen to four, and the new block is made to fit exactly.
         EXPECT_EQ(b.getCapacity(), 4u);
       }, std::string("a\0b\0", 4)},
  });
  ByteBuffer latin, notLatin, empty;
  // The units are 0x61 and 0xE9, both below 0x100; the odd fifth byte is not a unit and does not
  // count against the result. An empty buffer, by contrast, gives false.
  ASSERT_TRUE(latin.append("a\0\xE9\0x", 5));
  ASSERT_TRUE(notLatin.append("a\0\xAC\x20", 4));
  EXPECT_TRUE(latin.isLatin1Utf16());
  EXPECT_FALSE(notLatin.isLatin1Utf16());
  EXPECT_FALSE(empty.isLatin1Utf16());
}

TEST(ByteBufferUnits, CaseMappingGoesThroughTheUnicodeTables) {
  // Simple case mappings of UnicodeData.txt (fields 12 and 13); the
  // multiplication and division signs (0xD7, 0xF7) have none.
  const std::u16string mixed = u"a\u00E9\u00FF\u00B5\u00D7\u00F7\u0131Z\u0130\u212A";
  // Both tables keep one unit per unit, so the length does not change. 0xFF maps up to 0x178 and
  // 0x212A maps down to 0x6B, so a mapping can cross the 0xFF border in either direction and must
  // write both bytes.
  const std::u16string upper = u"A\u00C9\u0178\u039C\u00D7\u00F7IZ\u0130\u212A";
  const std::u16string lower = u"a\u00E9\u00FF\u00B5\u00D7\u00F7\u0131zi\u006B";
  auto bytesOf = [](const std::u16string& s) {
    ByteBuffer b;
    // EXPECT and not ASSERT, since a fatal check returns without a value and this lambda has to
    // return a buffer.
    EXPECT_TRUE(b.append(s.data(), static_cast<std::uint32_t>(s.size() * 2)));
    return b;
  };
  ByteBuffer up = bytesOf(mixed);
  // A mapped "q" would turn into "Q", so the comparison would show if the lone byte were treated
  // as a character.
  up.appendByte('q');  // an odd last byte stays as it is
  up.upperCaseUtf16();
  ByteBuffer expectedUp = bytesOf(upper);
  expectedUp.appendByte('q');
  EXPECT_TRUE(up.equals(expectedUp));
  ByteBuffer down = bytesOf(mixed);
  down.lowerCaseUtf16();
  EXPECT_TRUE(down.equals(bytesOf(lower)));
}

// ---------------------------------------------------------------------------
// Ownership

TEST(ByteBufferOwnership, EachBufferIsALibraryObjectWithItsOwnSerial) {
  ByteBuffer a;
  ByteBuffer b(a);
  // The copy is constructed directly after a and takes the next number; the serial is not copied
  // with the contents.
  EXPECT_EQ(b.serial(), a.serial() + 1);
  LibObject* base = ByteBuffer::create();
  ASSERT_NE(base, nullptr);
  delete base;  // through the virtual destructor
}

TEST(ByteBufferOwnership, BorrowedMemoryIsNeverFreed) {
  char memory[8] = "abcdefg";
  {
    ByteBuffer b;
    b.borrow(memory, 7);
    EXPECT_TRUE(b.isBorrowed());
    EXPECT_EQ(contents(b), "abcdefg");
    // Lets go of the array without freeing it. The flag outlasts the pointer here, unlike with
    // clear().
    b.freeStorage();           // forgets, keeps the flag
    EXPECT_EQ(b.getData(), nullptr);
    EXPECT_TRUE(b.isBorrowed());
    // Borrows again so that the destructor meets a non-null pointer that it must not free.
    b.borrow(memory, 3);
  }  // destroyed while borrowing: ASan would report a bad free
  EXPECT_STREQ(memory, "abcdefg");
}

TEST(ByteBufferOwnership, ClearForgetsBorrowedKeepsOwned) {
  char memory[] = "abc";
  ByteBuffer borrowed;
  borrowed.borrow(memory, 3);
  // A borrowed array is dropped and the buffer returns to its initial state. An owned block is
  // kept and just its length set to 0, so refilling it needs no new allocation.
  borrowed.clear();
  EXPECT_EQ(borrowed.getData(), nullptr);
  EXPECT_EQ(borrowed.getCapacity(), 0u);
  EXPECT_FALSE(borrowed.isBorrowed());

  ByteBuffer owned;
  ASSERT_TRUE(owned.append("abc", 3));
  const std::uint8_t* p = owned.getData();
  owned.clear();
  EXPECT_EQ(owned.getData(), p);
  EXPECT_EQ(owned.getCapacity(), 20000u);
  EXPECT_EQ(owned.getSize(), 0u);
}

TEST(ByteBufferOwnership, GrowingABorrowedBufferCopiesAndOwns) {
  char memory[] = "abc";
  ByteBuffer b;
  b.borrow(memory, 3);
  // The array has a fourth byte, its terminator. Writing "d" in place would overwrite it, which
  // the string comparison at the end would show.
  ASSERT_TRUE(b.append("d", 1));
  EXPECT_FALSE(b.isBorrowed());
  EXPECT_EQ(contents(b), "abcd");
  EXPECT_STREQ(memory, "abc");
}

TEST(ByteBufferOwnership, MoveTakeReleaseAndCopy) {
  ByteBuffer a;
  ASSERT_TRUE(a.append("abc", 3));
  const std::uint8_t* p = a.getData();

  ByteBuffer b;
  ASSERT_TRUE(b.append("old", 3));
  b.moveFrom(a);
  // The pointer itself changes hands, so no bytes are copied, and the source is left without
  // storage.
  EXPECT_EQ(b.getData(), p);
  EXPECT_EQ(contents(b), "abc");
  EXPECT_EQ(a.getData(), nullptr);
  EXPECT_EQ(a.getSize(), 0u);
  EXPECT_EQ(a.getCapacity(), 0u);
  // Without a check for this case the buffer would free or empty the block it is about to take.
  b.moveFrom(b);  // moving from itself keeps everything
  EXPECT_EQ(contents(b), "abc");
  b.moveFromOrClear(nullptr);
  EXPECT_EQ(b.getSize(), 0u);

  ByteBuffer copy;
  ASSERT_TRUE(b.append("xyz", 3));
  ASSERT_TRUE(copy.assignCopy(b));
  // A copy takes over the capacity as well as the contents, so it has the same spare room in a
  // block of its own.
  EXPECT_EQ(copy.getCapacity(), b.getCapacity());
  EXPECT_NE(copy.getData(), b.getData());
  ByteBuffer copied(b);
  EXPECT_EQ(contents(copied), "xyz");
  EXPECT_EQ(copied.getCapacity(), b.getCapacity());

  // The block now belongs to the caller, who must free it or hand it on; here takeOwnership passes
  // it to another buffer.
  std::uint8_t* released = b.releaseStorage();
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(b.getData(), nullptr);
  ByteBuffer taker;
  taker.takeOwnership(released, 3);
  EXPECT_EQ(contents(taker), "xyz");
  EXPECT_EQ(taker.getCapacity(), 3u);
  // The old block is normally freed when a new one is taken. Here they are the same, so freeing it
  // would leave the buffer pointing at freed memory; just the length changes, from 3 to 2.
  taker.takeOwnership(taker.getData(), 2);  // taking its own block again frees nothing
  EXPECT_EQ(contents(taker), "xy");
  // A null pointer overrides the length given with it, so the buffer becomes empty instead of
  // claiming 5 bytes.
  taker.takeOwnership(nullptr, 5);
  EXPECT_EQ(taker.getSize(), 0u);
  EXPECT_EQ(taker.getCapacity(), 0u);

  // The block comes from libAlloc because the buffer takes it over and will release it itself.
  void* block = libAlloc(10);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "12345", 5);
  ByteBuffer adopted;
  adopted.adoptWithCapacity(block, 5, 10);
  EXPECT_EQ(contents(adopted), "12345");
  EXPECT_EQ(adopted.getCapacity(), 10u);
  ByteBuffer forgetting;
  void* other = libAlloc(4);
  forgetting.takeOwnership(other, 4);
  forgetting.forgetStorage();
  EXPECT_EQ(forgetting.getData(), nullptr);
  // forgetStorage drops the pointer without freeing, so the block is the test's to free again.
  libFree(other);
}

TEST(ByteBufferOwnership, TextBuffers) {
  // A long text lives in a heap block, which the byte buffer takes over.
  std::string longText(300, 'k');
  TextBuffer text(longText.c_str());
  const char* block = text.getString();
  ByteBuffer b;
  ASSERT_TRUE(b.append("old", 3));
  ASSERT_TRUE(b.takeTextBuffer(text));
  // The same address shows that the heap block was taken over and not copied.
  EXPECT_EQ(reinterpret_cast<const char*>(b.getData()), block);
  EXPECT_EQ(contents(b), longText);
  // 300 characters and the terminator: the block is one byte longer than the contents, since the
  // length leaves the terminator out.
  EXPECT_GE(b.getCapacity(), 301u);
  EXPECT_EQ(text.getSize(), 0u);
  // A short one is copied out of the text's inline area.
  TextBuffer shortText("hi");
  // The inline area is part of the text object and ends with it, so the bytes need a block of
  // their own. This is also why the failure case below uses a short text: taking it requires an
  // allocation.
  ASSERT_TRUE(b.takeTextBuffer(shortText));
  EXPECT_EQ(contents(b), "hi");
  EXPECT_FALSE(b.isBorrowed());
  // Failure leaves both as they were.
  TextBuffer again("again");
  {
    alloc_testing::ScopedFailNth fail(1, -1);
    EXPECT_FALSE(b.takeTextBuffer(again));
  }
  EXPECT_EQ(contents(b), "hi");
  EXPECT_STREQ(again.getString(), "again");

  ASSERT_TRUE(b.appendText(again));
  ASSERT_TRUE(b.appendText(TextBuffer()));
  EXPECT_EQ(contents(b), "hiagain");  // no terminator
}

TEST(ByteBufferOwnership, ReleasingBorrowedStorageHandsOutACopy) {
  char memory[] = "abc";
  ByteBuffer b;
  b.borrow(memory, 3);
  // The caller will pass the result to libFree, which must not be given an array on the stack. For
  // borrowed memory the buffer therefore allocates a copy to hand out.
  std::uint8_t* released = b.releaseStorage();
  ASSERT_NE(released, nullptr);
  EXPECT_NE(released, reinterpret_cast<std::uint8_t*>(memory));
  EXPECT_EQ(std::memcmp(released, "abc", 3), 0);
  EXPECT_FALSE(b.isBorrowed());
  EXPECT_EQ(b.getData(), nullptr);
  libFree(released);  // the caller's to free, as for owned storage
}

// ---------------------------------------------------------------------------
// Bad magic stops the process

TEST(ByteBufferDeathTest, ZeroedMagicStopsTheProcess) {
  // In this style the test program is started again for the child process instead of continuing
  // from a bare fork, which is the sounder choice when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, so the damaged buffer does not exist in this process. The
  // pattern is matched against what the child writes to stderr and includes the value found, 0x00.
  EXPECT_DEATH(
      {
        ByteBuffer b;
        byte_buffer_testing::zeroMagic(b);
        b.append("x", 1);
      },
      "ByteBuffer .*: bad magic byte 0x00");
  // clear() needs no memory, so this shows that the check is not confined to operations that grow
  // the buffer.
  EXPECT_DEATH(
      {
        ByteBuffer* b = ByteBuffer::create();
        byte_buffer_testing::zeroMagic(*b);
        b->clear();
      },
      "bad magic");
}

}  // namespace
}  // namespace complib
