// UTF-8 validation and the UTF conversions on arbitrary bytes.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/charset/utf8_util.h"
#include "fuzz_check.h"

using namespace complib;
using charset_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::uint32_t n = std::uint32_t(size);
  ByteBuffer in;
  check(in.append(data, n));

  // Walking by sequenceLength consumes every byte exactly.
  std::uint32_t pos = 0;
  while (pos < n) {
    const int len = Utf8Util::sequenceLength(data + pos, int(n - pos));
    check(len >= 1 && std::uint32_t(len) <= n - pos);
    pos += std::uint32_t(len);
  }
  Utf8Codec codec;
  for (pos = 0; pos < n;) {
    std::uint32_t cp = 0;
    const int r = codec.decodeScalar(data + pos, int(n - pos), cp);
    check(r >= -2 && r <= 6 && r != 0);
    check(r < 0 || cp <= 0x10FFFF);
    pos += r > 0 ? std::uint32_t(r) : 1;
  }

  // The filter keeps a subsequence whose every sequence has a proper shape,
  // and filtering again changes nothing.
  std::vector<std::uint8_t> kept(n + 1), twice(n + 1);
  const std::uint32_t k = Utf8Util::dropInvalidUtf8(data, n, kept.data());
  check(k <= n && (n == 0 || kept[k] == 0));
  check(Utf8Util::dropInvalidUtf8(kept.data(), k, twice.data()) == k);
  check(k == 0 || std::memcmp(kept.data(), twice.data(), k) == 0);

  // Whatever the UTF-8 readers accept converts back and forth stably.
  ByteBuffer u16, u32le, u32be;
  const bool ok16 = Utf8Util::utf8ToUtf16(in, u16);
  const bool ok32 = Utf8Util::utf8ToUtf32LE(in, u32le);
  check(Utf8Util::utf8ToUtf32BE(in, u32be) == ok32);
  check(ok16 == ok32 && u32le.getSize() == u32be.getSize());
  ByteBuffer back8, again16;
  check(Utf8Util::utf16ToUtf8(u16, back8));
  check(Utf8Util::utf8ToUtf16(back8, again16));
  check(again16.equals(u16));
  if (ok16 && n) {
    ByteBuffer from32;
    check(Utf8Util::utf32ToUtf8(u32le, from32));
    check(from32.equals(back8));
  }

  // Any 16-bit or 32-bit input gives UTF-8 the reader accepts.
  ByteBuffer raw8, raw16;
  if (n != 1) check(Utf8Util::utf16ToUtf8(in, raw8));
  check(Utf8Util::utf8ToUtf16(raw8, raw16));
  ByteBuffer w8, w16;
  if (n == 0 || n >= 4) check(Utf8Util::utf32ToUtf8(in, w8));
  check(Utf8Util::utf8ToUtf16(w8, w16));
  return 0;
}
