/*
 * Converts little-endian UTF-16 bytes to UTF-7 and back, in the standard form and in a modified
 * one that shifts with '&'. Both forms share one encoder and one decoder, steered by tables built
 * at compile time. The encoder copies direct characters and packs the others into base64 runs. The
 * decoder carries on past malformed input and reports it through its result, so out can hold text
 * even when decoding returns false.
 */
#include "complib/charset/utf7_codec.h"

#include <cstdint>

#include "complib/core/byte_buffer.h"

#include "output_stage.h"

namespace complib {

namespace {

struct Form {
  char shift;
  const char* alphabet;
  bool mustShift[128];   // 1: the character is encoded in a run
  std::int8_t value[128];  // base64 letter value, -1 for other characters
};

constexpr const char* kDirect = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:?";
constexpr const char* kDirectModified = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-.,:?_+!";
constexpr const char* kSpace = " \t\r\n";
constexpr const char* kOptional = "!\\\"#$%*;<=>@[]^`{|}";

constexpr Form makeForm(bool modified) {
  Form f{};
  f.shift = modified ? '&' : '+';
  f.alphabet = modified ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,"
                        : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Characters start out as needing a run, and the lists below exempt some. The shift character
  // must stay off those lists, because the encoder reaches its special case for it through
  // mustShift.
  for (int c = 0; c < 128; ++c) f.mustShift[c] = true, f.value[c] = -1;
  for (const char* p = modified ? kDirectModified : kDirect; *p; ++p) f.mustShift[int(*p)] = false;
  for (const char* p = kSpace; *p; ++p) f.mustShift[int(*p)] = false;
  if (modified)
    for (const char* p = kOptional; *p; ++p) f.mustShift[int(*p)] = false;
  for (int i = 0; i < 64; ++i) f.value[int(f.alphabet[i])] = std::int8_t(i);
  return f;
}

constexpr Form kStandard = makeForm(false);
constexpr Form kModified = makeForm(true);

bool encodeWith(const Form& f, const ByteBuffer& input, ByteBuffer& out) {
  const charset_detail::StableBuffer stable(input, out);
  if (!stable.ok()) return false;
  const ByteBuffer& in = stable.buffer();
  // An odd last byte is ignored.
  std::uint32_t units = in.getSize() / 2;
  if (units == 0) return true;
  const std::uint8_t* p = in.getData();
  std::uint32_t k = 0;
  // A byte order mark is dropped at the very start; later ones are encoded like other units.
  if ((p[0] | p[1] << 8) == 0xFEFF) k = 1;
  bool run = false;
  std::uint32_t bits = 0;
  int count = 0;
  auto closeRun = [&] {
    // The 2 or 4 bits left over are padded with zeros on the right. U+00E9 gives the letters A and
    // O, then 1001 becomes 100100 = 36, the letter k, so the output is "+AOk-".
    if (count > 0) out.appendByte(std::uint8_t(f.alphabet[(bits << (6 - count)) & 63]));
    out.appendByte('-');
    run = false;
    bits = 0;
    count = 0;
  };
  for (; k < units; ++k) {
    std::uint16_t u = std::uint16_t(p[2 * k] | p[2 * k + 1] << 8);
    // The range test comes first because mustShift has just 128 entries.
    bool shift = u > 0x7F || f.mustShift[u];
    if (!shift) {
      if (run) closeRun();
      out.appendByte(std::uint8_t(u));
      continue;
    }
    if (!run) {
      out.appendByte(std::uint8_t(f.shift));
      // Outside a run the shift character is written as itself plus '-'. Inside an open run it is
      // packed like any other unit.
      if (u == std::uint16_t(f.shift)) {
        out.appendByte('-');
        continue;
      }
      run = true;
    }
    // At most 4 bits are pending here, so 20 bits are the most the accumulator holds. Surrogates
    // are packed as separate units.
    bits = (bits << 16) | u;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out.appendByte(std::uint8_t(f.alphabet[(bits >> count) & 63]));
    }
    bits &= (1u << count) - 1;
  }
  if (run) closeRun();
  return true;
}

bool decodeWith(const Form& f, const ByteBuffer& input, ByteBuffer& out) {
  const charset_detail::StableBuffer stable(input, out);
  if (!stable.ok()) return false;
  const ByteBuffer& in = stable.buffer();
  const std::uint8_t* p = in.getData();
  std::uint32_t n = in.getSize();
  if (!p || n == 0) return true;
  bool ok = true;
  auto unit = [&](std::uint32_t u) {
    std::uint8_t b[2] = {std::uint8_t(u & 0xFF), std::uint8_t(u >> 8)};
    out.append(b, 2);
  };
  for (std::uint32_t i = 0; i < n;) {
    std::uint8_t c = p[i];
    if (c != std::uint8_t(f.shift)) {
      if (c > 0x7F) ok = false;  // not UTF-7; kept as the character of its value
      // Zero bytes outside a run are dropped without counting as an error.
      if (c != 0) unit(c);
      ++i;
      continue;
    }
    // A run: letters until anything else.
    ++i;
    // first stays true until a letter is read, which tells "+-" from a real run; wrote records
    // that the run gave at least one unit.
    bool first = true, wrote = false;
    std::uint32_t bits = 0;
    int count = 0;
    while (i < n && p[i] < 0x80 && f.value[p[i]] >= 0) {
      bits = (bits << 6) | std::uint32_t(f.value[p[i]]);
      count += 6;
      first = false;
      if (count >= 16) {
        count -= 16;
        unit((bits >> count) & 0xFFFF);
        wrote = true;
      }
      bits &= (1u << count) - 1;
      ++i;
    }
    // The closing '-' is consumed, and so is a shift character. In the standard form '+' is itself
    // a base64 letter, so that second case arises for '&' alone. Other characters are left for the
    // outer loop.
    if (i < n && (p[i] == '-' || p[i] == std::uint8_t(f.shift))) {
      if (p[i] == '-' && first)
        unit(std::uint8_t(f.shift));
      else if (!wrote)
        ok = false;
      ++i;
    } else if (!wrote) {
      ok = false;
    }
    // The encoder pads with zero bits, so a set bit left over marks a damaged run. Their value is
    // tested, not their number.
    if (bits != 0) ok = false;
  }
  return ok;
}

} // namespace

bool Utf7Codec::encode(const ByteBuffer& utf16, ByteBuffer& out) { return encodeWith(kStandard, utf16, out); }
bool Utf7Codec::encodeModified(const ByteBuffer& utf16, ByteBuffer& out) { return encodeWith(kModified, utf16, out); }
bool Utf7Codec::decode(const ByteBuffer& utf7, ByteBuffer& out) { return decodeWith(kStandard, utf7, out); }
bool Utf7Codec::decodeModified(const ByteBuffer& utf7, ByteBuffer& out) { return decodeWith(kModified, utf7, out); }

} // namespace complib
