// What small texts hold on the heap: made in numbers (names, paths, list
// entries, log and XML node texts), an empty or short text must not carry
// the growth room of a buffer that keeps growing. Measured from the
// allocator's statistics over many live objects.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "complib/core/byte_buffer.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "platform/heap_stats.h"

namespace complib {
namespace {

// Dividing by many objects spreads out any fixed cost, so the result is close to what one object
// holds.
constexpr int kCount = 2000;
const char kText20[] = "abcdefghij0123456789";
// With the ending zero this is 21 units, 42 bytes, which is the amount added to the limit of the
// UTF-16 case.
const char16_t kWide20[] = u"abcdefghij0123456789";

// Heap bytes per live object for `make`.
template <typename T, typename Make>
double heapPerObject(Make make) {
  std::vector<std::unique_ptr<T>> kept;
  // Reserved before the first reading, so that the array of pointers is not counted as part of the
  // texts.
  kept.reserve(kCount);
  const std::uint64_t before = platform::heapBytesInUse();
  for (int i = 0; i < kCount; ++i) kept.emplace_back(make());
  // Read while the objects are still alive in the vector. The result includes the object itself as
  // well as its buffers, since make() creates it on the heap.
  const std::uint64_t after = platform::heapBytesInUse();
  for (const auto& p : kept) EXPECT_NE(p, nullptr);
  return static_cast<double>(after - before) / kCount;
}

TEST(SmallTextMemory, ShortTextsHoldNoGrowthRoom) {
  struct Case {
    const char* what;
    double (*measure)();
    // Limit in heap bytes per object.
    double atMost;
  } cases[] = {
      {"empty MultiFormText", [] { return heapPerObject<MultiFormText>([] { return MultiFormText::create(); }); },
       256},
      {"MultiFormText of 20 characters in UTF-8",
       [] {
         return heapPerObject<MultiFormText>([] {
           MultiFormText* t = MultiFormText::create();
           t->setUtf8(kText20);
           return t;
         });
       },
       256 + 20},
      {"MultiFormText of 20 characters in UTF-16",
       [] {
         return heapPerObject<MultiFormText>([] {
           MultiFormText* t = MultiFormText::create();
           t->setUtf16(kWide20);
           return t;
         });
       },
       256 + 42},
      {"emptied MultiFormText that was asked for its UTF-16 form",
       [] {
         return heapPerObject<MultiFormText>([] {
           MultiFormText* t = MultiFormText::create();
           t->setUtf8(kText20);
           t->getUtf16();
           t->clear();
           // Asks for the form again after the clear, so that whatever the empty UTF-16 form needs
           // is part of the measurement.
           t->utf16Buffer();
           return t;
         });
       },
       256 + 64},
      {"copy of a MultiFormText holding all three forms",
       [] {
         // Static, because a lambda without captures can use it only then. It is filled before the
         // measurement begins, so its own buffers are not counted.
         static MultiFormText source;
         source.setUtf8(kText20);
         source.getUtf16();
         source.getAnsi();
         return heapPerObject<MultiFormText>([] {
           MultiFormText* t = MultiFormText::create();
           t->copyFrom(source);
           return t;
         });
       },
       256 + 160 + 64},
      {"TextBuffer of 20 characters", [] { return heapPerObject<TextBuffer>([] { return TextBuffer::createFrom(kText20); }); },
       160},
      {"TextBuffer adopting 20 bytes without a terminator",
       [] {
         return heapPerObject<TextBuffer>([] {
           TextBuffer* t = TextBuffer::create();
           ByteBuffer b;
           // The size 20 leaves out the zero that ends kText20, so the adopted bytes have no
           // terminator. The local buffer is gone when the lambda returns, which leaves only what
           // the text keeps.
           b.assignBytes(kText20, 20);
           t->adoptByteBuffer(b);
           return t;
         });
       },
       160 + 64},
  };
  for (const Case& c : cases) {
    const double each = c.measure();
    EXPECT_LE(each, c.atMost) << c.what;
  }
}

// The texts still read as they should after all that.
TEST(SmallTextMemory, EmptyFormsReadAsEmpty) {
  MultiFormText t;
  EXPECT_STREQ(t.getUtf8(), "");
  // Even an empty form must give a readable pointer to a zero unit.
  EXPECT_EQ(t.getUtf16()[0], 0);
  EXPECT_EQ(t.getUtf16Length(), 0u);
  EXPECT_EQ(t.utf16Buffer().getSize(), 2u);
  t.setUtf8(kText20);
  EXPECT_EQ(t.getUtf16Length(), 20u);
  MultiFormText copy;
  copy.copyFrom(t);
  EXPECT_TRUE(copy.equalsText(t));
  t.clear();
  // Appending an empty text succeeds and changes nothing. The copy also still reads as before
  // although its source has been cleared.
  EXPECT_TRUE(copy.appendText(t));
  EXPECT_STREQ(copy.getUtf8(), kText20);
  MultiFormText other;
  // One text is empty because it is new and the other because it was cleared; they must be equal
  // from either side.
  other.getUtf16();
  EXPECT_TRUE(other.equalsText(t));
  EXPECT_TRUE(t.equalsText(other));
  ByteBuffer out;
  EXPECT_TRUE(other.getEncodedByName("utf-16", out));
}

}  // namespace
}  // namespace complib
