// Encoders, decoders and converters asked to append a buffer's own contents
// to that same buffer: the output grows (and its storage moves) while the
// input is still being read, so the input must be taken from a stable copy.
// Each case compares with the same call made from a separate copy; under
// AddressSanitizer the unguarded form is a use after free.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/iso2022_codecs.h"
#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/transfer_codec.h"
#include "complib/charset/url_codec.h"
#include "complib/charset/utf7_codec.h"
#include "complib/charset/utf8_util.h"

using namespace complib;

namespace {

// Bytes of every value, long enough to live in a heap block.
std::string mixedBytes(std::size_t n) {
  std::string s;
  // 37 is odd, so multiplying by it modulo 256 repeats no value within 256 steps: the bytes run
  // 11, 48, 85 and so on, and 256 of them cover every value once.
  for (std::size_t i = 0; i < n; ++i) s += char((i * 37 + 11) & 0xFF);
  return s;
}

using TextOp = std::function<bool(const void*, std::uint32_t, TextBuffer&)>;

// An encoder under a printable name. The op appends to its TextBuffer and takes its input as
// pointer and length, so the same case can run on a separate copy or on the output's own storage.
struct TextCase {
  const char* name;
  TextOp op;
};

TEST(SelfAppend, TextEncodersReadTheirOwnOutput) {
  // Some of the lambdas below capture this codec by reference, so it has to outlive the table.
  const TransferCodec codec;
  const TextCase cases[] = {
      {"base64", [](const void* d, std::uint32_t n, TextBuffer& o) { return encodeBase64NoWrap(d, n, o); }},
      {"base64url", [](const void* d, std::uint32_t n, TextBuffer& o) { return encodeBase64UrlNoWrap(d, n, o); }},
      {"base64wrapped",
       [&](const void* d, std::uint32_t n, TextBuffer& o) { return codec.encodeBase64(d, n, o); }},
      {"base32", [](const void* d, std::uint32_t n, TextBuffer& o) { return encodeBase32(d, n, o); }},
      {"qp", [&](const void* d, std::uint32_t n, TextBuffer& o) { return codec.encodeQuotedPrintable(d, n, o); }},
      {"qpsemicolon",
       [&](const void* d, std::uint32_t n, TextBuffer& o) { return codec.encodeQuotedPrintableSemicolon(d, n, o); }},
      {"url", [](const void* d, std::uint32_t n, TextBuffer& o) { return urlEncode(d, n, o); }},
      {"urlform", [](const void* d, std::uint32_t n, TextBuffer& o) { return urlEncodeForm(d, n, o); }},
  };
  // Inline-sized and heap-sized texts (the text has no NUL inside).
  for (std::size_t len : {std::size_t(40), std::size_t(300), std::size_t(5000)}) {
    std::string source = mixedBytes(len);
    // A TextBuffer built from c_str() would end at the first NUL. That byte first appears at index
    // 145 (145 * 37 + 11 = 5376 = 21 * 256), so without this step the two longer texts would be
    // cut to 145 characters.
    for (char& c : source)
      if (c == 0) c = 'x';
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " length " + std::to_string(len));
      // The expected buffer starts with the source as well, because the encoders append: both
      // results are the source followed by its encoding.
      TextBuffer expected(source.c_str());
      const TextBuffer copy(source.c_str());
      ASSERT_TRUE(c.op(copy.getString(), copy.getSize(), expected));

      TextBuffer t(source.c_str());
      // Giving up spare capacity makes the following append grow the storage while the input
      // pointer still refers to the old block. With room left over, the case could pass without
      // testing that.
      t.shrinkToFit();
      ASSERT_TRUE(c.op(t.getString(), t.getSize(), t));
      EXPECT_EQ(std::string(t.getString(), t.getSize()),
                std::string(expected.getString(), expected.getSize()));
    }
  }
}

// A buffer holding exactly the bytes, so the first append reallocates.
void fill(ByteBuffer& b, const std::string& s) { ASSERT_TRUE(b.assignBytes(s.data(), std::uint32_t(s.size()))); }
// Built from pointer and size, so zero bytes, common in the UTF-16 and UTF-32 cases, take part in
// the comparison.
std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

using ByteOp = std::function<bool(const std::uint8_t*, std::uint32_t, ByteBuffer&)>;

// Like TextCase, but with an input of its own, since each decoder needs text in its own format and
// length to produce output worth comparing.
struct ByteCase {
  const char* name;
  std::string input;
  ByteOp op;
};

std::string repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

// Wraps an operation on a whole ByteBuffer as one on bytes.
ByteOp onBuffer(bool (*f)(const ByteBuffer&, ByteBuffer&)) {
  return [f](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
    // The converter can only notice aliasing if it is handed the same object twice. When the bytes
    // are the whole output buffer, o is therefore passed as both source and destination. Copying
    // into a separate buffer here would hide the very situation under test; the copy below serves
    // the expected run.
    if (d == o.getData() && n == o.getSize()) return f(o, o);
    ByteBuffer in;
    in.assignBytes(d, n);
    return f(in, o);
  };
}

TEST(SelfAppend, ByteDecodersAndConvertersReadTheirOwnOutput) {
  const TransferCodec codec;
  LogSink log;
  // Little-endian units for A, e acute, the euro sign and a surrogate pair, D83D DE00. The
  // explicit length 10 keeps the zero bytes, and 40 repeats give 400 bytes.
  const std::string utf16 = repeat(std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE", 10), 40);
  // One character each of 1, 2, 3 and 4 bytes, so a repeat is 10 bytes and the input 800.
  const std::string utf8 = repeat("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 80);
  // Mixes ASCII, two double-byte characters and the single byte B1, so the converters have to
  // switch between character sets again and again.
  const std::string sjis = repeat("ab\x82\xA0\x88\x9F\xB1", 100);
  const ByteCase cases[] = {
      {"base32", repeat("MZXW6YTBOI======", 60),
       [](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         return decodeBase32(reinterpret_cast<const char*>(d), n, o);
       }},
      {"qp", repeat("caf=C3=A9 au lait=\r\nmore text\r\n", 40),
       [&](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         return codec.decodeQuotedPrintable(reinterpret_cast<const char*>(d), n, o);
       }},
      {"qpcompact", repeat("caf=C3=A9 au lait\r\n", 40),
       [](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         return decodeQuotedPrintableCompact(reinterpret_cast<const char*>(d), n, o);
       }},
      {"convert1252to8", mixedBytes(700),
       [&](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         CodePageConverter cv;
         return cv.convert(1252, 65001, d, n, o, log);
       }},
      {"convert8to16be", utf8,
       [&](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         CodePageConverter cv;
         return cv.convert(65001, 1201, d, n, o, log);
       }},
      {"viaUnicode8to1252", utf8,
       [&](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         CodePageConverter cv;
         // The conversion's own result is not passed on. This case reports true both times, so
         // only the bytes decide it.
         cv.convertViaUnicode(65001, 1252, d, n, o, log);
         return true;
       }},
      {"utf7encode", utf16, onBuffer(&Utf7Codec::encode)},
      {"utf7decode", repeat("Hi Mom -+Jjo--! A+ImIDkQ.", 30), onBuffer(&Utf7Codec::decode)},
      {"utf8to16", utf8, onBuffer(&Utf8Util::utf8ToUtf16)},
      {"utf8to32", utf8, onBuffer(&Utf8Util::utf8ToUtf32LE)},
      {"utf16to8", utf16, onBuffer(&Utf8Util::utf16ToUtf8)},
      {"utf32to8", repeat(std::string("\x41\0\0\0\xAC\x20\0\0\x00\xF6\x01\0", 12), 40),
       onBuffer(&Utf8Util::utf32ToUtf8)},
      {"sjisToIso2022Jp", sjis,
       [](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         JapaneseCodec().sjisToIso2022Jp(d, n, o);
         return true;
       }},
      {"sjisToEucJp", sjis,
       [](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         JapaneseCodec().sjisToEucJp(d, n, o, true);
         return true;
       }},
      {"toIso2022Kr", repeat("ab\xB0\xA1\xC7\xD1 ", 100),
       [](const std::uint8_t* d, std::uint32_t n, ByteBuffer& o) {
         Iso2022KrCodec().toIso2022Kr(d, n, o);
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer expected;
    fill(expected, c.input);
    // Success is not required here: whatever the call returns on separate input, the aliased call
    // must return too.
    const bool expectedOk =
        c.op(reinterpret_cast<const std::uint8_t*>(c.input.data()), std::uint32_t(c.input.size()), expected);
    // Without this check a case whose operation appends nothing would pass, as both buffers would
    // just hold the input.
    ASSERT_GT(expected.getSize(), c.input.size());

    ByteBuffer b;
    fill(b, c.input);
    // Pointer and size are taken from b before the call, so they describe the contents as they
    // were before anything is appended.
    EXPECT_EQ(c.op(b.getData(), b.getSize(), b), expectedOk);
    EXPECT_EQ(str(b), str(expected));
  }
}

}  // namespace
