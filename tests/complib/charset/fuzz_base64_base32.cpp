// Base64 and base32 decoders on arbitrary text, and encode-decode round
// trips of arbitrary bytes in every form.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/transfer_codec.h"
#include "fuzz_check.h"

using namespace complib;
using charset_fuzz::check;

namespace {

void roundTrip(const std::uint8_t* data, std::uint32_t n) {
  TransferCodec codec;
  codec.setLineLength(10 + data[0] % 80);
  TextBuffer wrapped, plain, url, b32;
  check(codec.encodeBase64(data, n, wrapped));
  check(encodeBase64NoWrap(data, n, plain));
  check(encodeBase64UrlNoWrap(data, n, url));
  check(encodeBase32(data, n, b32));
  check(isBase64Text(wrapped.getString(), wrapped.getSize()));
  // The heap-block forms hold the same text in blocks of the sizes the
  // bound gives (AddressSanitizer watches their ends).
  int len = -1;
  char* block = codec.encodeBase64Alloc(data, n, &len);
  check(block && wrapped.equals(block) && std::uint32_t(len) == wrapped.getSize());
  libFree(block);
  block = encodeBase64UrlAlloc(data, n, &len);
  check(block && url.equals(block));
  libFree(block);
  check(looksLikeBase64(plain.getString(), plain.getSize()));

  // Lines of the wrapped form hold the line length rounded up to 4.
  const std::uint32_t width = (codec.lineLength() + 3) / 4 * 4;
  std::uint32_t col = 0;
  for (std::uint32_t i = 0; i < wrapped.getSize(); ++i) {
    const char c = wrapped.getString()[i];
    col = (c == '\r' || c == '\n') ? 0 : col + 1;
    check(col <= width);
  }

  for (const TextBuffer* text : {&wrapped, &plain}) {
    ByteBuffer out;
    check(codec.decodeBase64ToBuffer(text->getString(), text->getSize(), out));
    check(out.getSize() == n && (n == 0 || std::memcmp(out.getData(), data, n) == 0));
  }
  // The URL-safe alphabet decodes once mapped back.
  TextBuffer mapped;
  mapped.setBuffer(url);
  mapped.replaceChar('-', '+');
  mapped.replaceChar('_', '/');
  check(mapped.equalsBuffer(plain));

  ByteBuffer out32;
  check(decodeBase32(b32.getString(), b32.getSize(), out32));
  check(out32.getSize() == n && (n == 0 || std::memcmp(out32.getData(), data, n) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const auto* text = reinterpret_cast<const char*>(data);
  const std::uint32_t n = std::uint32_t(size);

  int len = -1;
  char* block = decodeBase64Alloc(text, n, &len);
  check(block != nullptr && len >= 0 && std::uint64_t(len) <= std::uint64_t(n) * 3 / 4);
  check(block[len + 1] == 0);
  // Decoding the canonical text of the result gives the result again.
  TextBuffer again;
  check(encodeBase64NoWrap(block, std::uint32_t(len), again));
  int len2 = -1;
  char* block2 = decodeBase64Alloc(again.getString(), again.getSize(), &len2);
  check(len2 == len && (len == 0 || std::memcmp(block, block2, std::size_t(len)) == 0));
  libFree(block);
  libFree(block2);

  ByteBuffer out32;
  check(decodeBase32(text, n, out32));
  check(out32.getSize() <= n / 8 * 5);
  isBase64Text(text, n);
  looksLikeBase64(text, n);
  TransferCodec::isBase64Utf16Text(data, n);

  roundTrip(data, n);
  return 0;
}
