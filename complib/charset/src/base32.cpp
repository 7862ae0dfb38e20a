// Base32 (RFC 4648) encoder and decoder.
#include <initializer_list>
#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/transfer_codec.h"
#include "output_stage.h"

namespace complib {

using charset_detail::OutputStage;
using charset_detail::StableInput;

namespace {

// The 33rd character is the pad, selected by the value 32.
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=";
constexpr std::uint8_t kPad = 32;
constexpr std::uint8_t kNotBase32 = 0xFF;

struct Base32Table {
  std::uint8_t v[256];
  constexpr Base32Table() : v{} {
    for (int c = 0; c < 256; ++c) v[c] = kNotBase32;
    for (int k = 0; k < 26; ++k) {
      v['A' + k] = std::uint8_t(k);
      v['a' + k] = std::uint8_t(k);
    }
    for (int k = 0; k < 6; ++k) v['2' + k] = std::uint8_t(26 + k);
    v[std::uint8_t('=')] = kPad;
  }
};
constexpr Base32Table kBase32Decode;

}  // namespace

std::uint32_t base32EncodedSize(std::uint32_t n) {
  const std::uint64_t size = ((std::uint64_t(n) + 4) / 5) * 8;
  return size >= UINT32_MAX ? UINT32_MAX : std::uint32_t(size);
}

bool encodeBase32(const void* data, std::uint32_t n, TextBuffer& out) {
  if (!data || n == 0) return true;
  const std::uint32_t size = base32EncodedSize(n);
  if (size == UINT32_MAX) return false;
  const StableInput stable(data, n, out);
  if (!stable.ok() || !out.ensureRoom(size)) return false;
  const std::uint8_t* in = stable.bytes();
  OutputStage<TextBuffer> stage(out);
  // Characters kept for a last group of 1-4 bytes; the rest are pads.
  static constexpr int kKept[5] = {0, 2, 4, 5, 7};
  for (std::uint32_t i = 0; i < n; i += 5) {
    const std::uint32_t left = n - i;
    std::uint8_t b[5] = {};
    const int count = left < 5 ? int(left) : 5;
    for (int k = 0; k < count; ++k) b[k] = in[i + k];
    std::uint8_t c[8] = {
        std::uint8_t(b[0] >> 3),
        std::uint8_t(((b[0] & 7) << 2) | (b[1] >> 6)),
        std::uint8_t((b[1] >> 1) & 31),
        std::uint8_t(((b[1] & 1) << 4) | (b[2] >> 4)),
        std::uint8_t(((b[2] & 15) << 1) | (b[3] >> 7)),
        std::uint8_t((b[3] >> 2) & 31),
        std::uint8_t(((b[3] & 3) << 3) | (b[4] >> 5)),
        std::uint8_t(b[4] & 31),
    };
    if (count < 5)
      for (int k = kKept[count]; k < 8; ++k) c[k] = kPad;
    std::uint8_t* dst = stage.reserve(8);
    if (!dst) return false;
    for (int k = 0; k < 8; ++k) dst[k] = std::uint8_t(kBase32Alphabet[c[k]]);
    stage.commit(8);
  }
  return stage.flush();
}

bool decodeBase32(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0) return true;
  const StableInput stable(text, n, out);
  if (!stable.ok()) return false;
  text = stable.chars();
  // Every eight characters give at most five bytes.
  if (!out.reserveRoom(n / 8 * 5)) return false;
  OutputStage<ByteBuffer> stage(out);
  std::uint8_t c[8];
  int have = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Characters outside the alphabet (line breaks, blanks, anything else)
    // are passed over, so wrapped text decodes too.
    const std::uint8_t v = kBase32Decode.v[std::uint8_t(text[i])];
    if (v == kNotBase32) continue;
    c[have++] = v;
    if (have < 8) continue;
    have = 0;
    std::uint8_t d[8];
    for (int k = 0; k < 8; ++k) d[k] = c[k] == kPad ? 0 : c[k];
    const std::uint8_t b[5] = {
        std::uint8_t((d[0] << 3) | (d[1] >> 2)),
        std::uint8_t((d[1] << 6) | (d[2] << 1) | (d[3] >> 4)),
        std::uint8_t((d[3] << 4) | (d[4] >> 1)),
        std::uint8_t((d[4] << 7) | (d[5] << 2) | (d[6] >> 3)),
        std::uint8_t((d[6] << 5) | d[7]),
    };
    // One byte fewer for each pad among c7, c5, c4, c2, counted while all
    // before it in that order are pads.
    std::uint32_t bytes = 5;
    for (int k : {7, 5, 4, 2}) {
      if (c[k] != kPad) break;
      --bytes;
    }
    if (!stage.put(b, bytes)) return false;
  }
  // A final group of fewer than eight characters is ignored.
  return stage.flush();
}

}  // namespace complib
