// Decoders whose output cannot be longer than a figure known up front
// reserve that room once: a large input costs one block allocation, not a
// growth every few kilobytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "charset_test_support.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/charset/transfer_codec.h"
#include "complib/charset/url_codec.h"

using namespace complib;
using namespace charset_test;

namespace {

TEST(DecoderReserve, LargeInputsTakeOneAllocation) {
  std::mt19937 gen(31);
  const Bytes data = randomBytes(gen, 100000);
  TextBuffer base32;
  ASSERT_TRUE(encodeBase32(data.data(), std::uint32_t(data.size()), base32));
  Bytes letters(150000, 'a');
  for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = char('a' + i % 26);
  Bytes lines;  // CR LF line ends, as mail has them
  while (lines.size() < 150000) lines += "a line of plain text\r\n";
  const TextBuffer urlText(letters.c_str());

  struct Case {
    const char* name;
    std::function<bool(ByteBuffer&)> decode;
    Bytes expected;
  } cases[] = {
      {"base32", [&](ByteBuffer& out) { return decodeBase32(base32.getString(), base32.getSize(), out); },
       data},
      {"quoted-printable lines",
       [&](ByteBuffer& out) {
         return TransferCodec().decodeQuotedPrintable(lines.data(), std::uint32_t(lines.size()), out);
       },
       lines},
      {"quoted-printable compact",
       [&](ByteBuffer& out) {
         return decodeQuotedPrintableCompact(letters.data(), std::uint32_t(letters.size()), out);
       },
       letters},
      {"url", [&](ByteBuffer& out) { return urlDecode(urlText, out); }, letters},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    const std::uint64_t before = alloc_testing::attemptCount();
    ASSERT_TRUE(c.decode(out)) << c.name;
    EXPECT_EQ(alloc_testing::attemptCount() - before, 1u) << c.name;
    EXPECT_EQ(toBytes(out), c.expected) << c.name;
    EXPECT_EQ(out.getCapacity(), out.getSize()) << c.name;

    // When the room cannot be had, nothing is written and the failure shows.
    ByteBuffer kept = byteBuffer("kept");
    {
      alloc_testing::ScopedFailNth fail(1);
      EXPECT_FALSE(c.decode(kept)) << c.name;
    }
    EXPECT_EQ(toBytes(kept), "kept") << c.name;
  }
}

}  // namespace
