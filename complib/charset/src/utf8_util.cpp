/*
 * Converts whole buffers between UTF-8, UTF-16 and UTF-32, filters and checks UTF-8, and codes
 * single characters. Buffer conversions collect their output in a stage and end with its flush.
 * Those reading UTF-8 stop at the first illegal or cut-short sequence and return false, with the
 * characters before it still delivered. UTF-16 is in host byte order; UTF-32 is written in either
 * order and read as little-endian. Utf8Codec has its own decoder, which also takes five- and
 * six-byte forms.
 */
#include "complib/charset/utf8_util.h"

#include <cstring>

#include "complib/core/byte_buffer.h"
#include "output_stage.h"

namespace complib {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// Sum of the marker bits a sequence with t trailing bytes accumulates in
// the decoding loop; subtracting it leaves the scalar value.
constexpr std::uint32_t kOffsets[6] = {0x00000000, 0x00003080, 0x000E2080,
                                       0x03C82080, 0xFA082080, 0x82082080};
// Lead-byte marker by total sequence length.
constexpr std::uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

bool isContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

using Stager = charset_detail::OutputStage<ByteBuffer>;

void store16(std::uint8_t* p, std::uint32_t unit) {
  const auto u = std::uint16_t(unit);
  std::memcpy(p, &u, 2);  // host order
}

// Decodes the sequence at s (avail bytes left, at least 1) into ch; returns
// its length, or 0 when it is cut short or illegal.
int decodeLegal(const std::uint8_t* s, std::uint32_t avail, std::uint32_t& ch) {
  const int t = Utf8Util::trailingCount(s[0]);
  // The length test must come first, because isLegalSequence reads up to t + 1 bytes without
  // knowing how many there are.
  if (std::uint32_t(t) + 1 > avail || !Utf8Util::isLegalSequence(s, t + 1)) return 0;
  ch = 0;
  // Whole bytes are added, markers included, and the markers are subtracted at the end. C3 A9
  // gives 0xC3 << 6 = 0x30C0, plus 0xA9 = 0x3169, less 0x3080 = 0xE9.
  for (int k = 0; k <= t; ++k) {
    ch += s[k];
    if (k < t) ch <<= 6;
  }
  ch -= kOffsets[t];
  return t + 1;
}

// Walks UTF-8 input sequence by sequence, handing each scalar to emit.
// Stops with false at a cut-short or illegal sequence. With combinePairs an
// encoded high surrogate directly followed by an encoded low surrogate is
// read as the one code point the pair stands for.
template <class Emit>
bool walkUtf8(const ByteBuffer& in, bool combinePairs, Emit&& emit) {
  const std::uint8_t* s = in.getData();
  const std::uint32_t n = in.getSize();
  std::uint32_t i = 0;
  while (i < n) {
    std::uint32_t ch;
    const int len = decodeLegal(s + i, n - i, ch);
    if (len == 0) return false;
    i += std::uint32_t(len);
    // i already stands behind the high surrogate, so the three bytes tested are those of the low
    // one. ED A0 BD ED B8 80 holds D83D and DE00, which combine to U+1F600.
    if (combinePairs && ch >= 0xD800 && ch <= 0xDBFF && n - i >= 3 && s[i] == 0xED &&
        (s[i + 1] & 0xF0) == 0xB0 && isContinuation(s[i + 2])) {
      const std::uint32_t low = 0xDC00 + ((s[i + 1] & 0x0F) << 6) + (s[i + 2] & 0x3F);
      ch = ((ch - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
      i += 3;
    }
    if (!emit(ch)) return false;
  }
  return true;
}

bool utf8ToUtf32(const ByteBuffer& input, ByteBuffer& out, bool bigEndian) {
  const charset_detail::StableBuffer stable(input, out);
  if (!stable.ok()) return false;
  const ByteBuffer& in = stable.buffer();
  if (in.getSize() == 0 || !in.getData()) return true;
  Stager stage(out);
  bool ok = walkUtf8(in, true, [&](std::uint32_t ch) {
    std::uint8_t b[4];
    // Byte k holds bits 8k and up; big-endian order stores it at 3 - k. U+20AC becomes AC 20 00 00
    // or 00 00 20 AC.
    for (int k = 0; k < 4; ++k) b[bigEndian ? 3 - k : k] = std::uint8_t(ch >> (8 * k));
    return stage.put(b, 4);
  });
  // The flush stands first so that it runs even when ok is false; the other way round, the
  // characters before a bad sequence would not be flushed.
  return stage.flush() && ok;
}

}  // namespace

int Utf8Util::trailingCount(std::uint8_t lead) {
  // Continuation bytes count as 0 here as ASCII does, so a caller has to reject them separately.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// The caller passes the length that belongs to the lead byte; the two are not compared here.
// Encoded surrogates such as ED A0 80 are accepted, which walkUtf8 relies on to combine pairs.
bool Utf8Util::isLegalSequence(const std::uint8_t* s, int length) {
  if (!s || length < 1 || length > 4) return false;
  if (length == 4 && !isContinuation(s[3])) return false;
  if (length >= 3 && !isContinuation(s[2])) return false;
  if (length >= 2) {
    const std::uint8_t a = s[1];
    if (a > 0xBF) return false;
    // After E0 and F0 a low second byte would spell a value that fits a shorter form, and after F4
    // a high one would pass 0x10FFFF. E0 80 80 is refused because 0x80 is below 0xA0.
    switch (s[0]) {
      case 0xE0:
        if (a < 0xA0) return false;
        break;
      case 0xF0:
        if (a < 0x90) return false;
        break;
      case 0xF4:
        if (a > 0x8F) return false;
        break;
      default:
        if (a < 0x80) return false;
    }
  }
  return !(s[0] >= 0x80 && s[0] < 0xC2) && s[0] <= 0xF4;
}

int Utf8Util::sequenceLength(const std::uint8_t* s, int available) {
  if (!s || available <= 0) return 0;
  const int len = trailingCount(s[0]) + 1;
  // A cut-short sequence takes whatever is left and an illegal one takes 1, so with input present
  // the result is at least 1 and a caller's loop advances.
  if (len > available) return available;
  return isLegalSequence(s, len) ? len : 1;
}

// dst needs room for n + 1 bytes because of the closing zero, and may be src itself since the
// write position does not pass the read position. Sequences are judged by lead and continuation
// bytes, without the second-byte ranges of isLegalSequence. The early return writes no zero.
std::uint32_t Utf8Util::dropInvalidUtf8(const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst) {
  if (!src || !dst || n == 0) return 0;
  std::uint32_t kept = 0;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t c = src[i];
    if ((c >= 0x80 && c <= 0xC1) || c >= 0xF5) {
      ++i;
      continue;
    }
    const int t = trailingCount(c);
    // Comparing with the bytes left keeps the loop below inside the input. For C3 41 the lead is
    // dropped and 41 is then kept as a character.
    bool whole = std::uint32_t(t) < n - i;
    for (int k = 1; whole && k <= t; ++k) whole = isContinuation(src[i + k]);
    if (!whole) {
      // A broken or cut-short sequence loses its lead only; what follows
      // is judged on its own.
      ++i;
      continue;
    }
    std::memmove(dst + kept, src + i, std::size_t(t) + 1);
    kept += std::uint32_t(t) + 1;
    i += std::uint32_t(t) + 1;
  }
  dst[kept] = 0;
  return kept;
}

int Utf8Util::encodeCodePoint(std::uint32_t cp, std::uint8_t out[4]) {
  // Values past the Unicode range become U+FFFD; surrogates are not replaced and come out as three
  // bytes.
  if (cp > kMaxCodePoint) cp = kReplacement;
  const int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  // Fills from the last byte back, six bits at a time, and what remains goes into the lead. For
  // 0x20AC this gives AC, then 82, then E0 | 2 = E2.
  for (int k = len - 1; k > 0; --k) {
    out[k] = std::uint8_t((cp & 0x3F) | 0x80);
    cp >>= 6;
  }
  out[0] = std::uint8_t(kFirstByteMark[len] | cp);
  return len;
}

bool Utf8Util::utf8ToUtf16(const ByteBuffer& input, ByteBuffer& out) {
  const charset_detail::StableBuffer stable(input, out);
  if (!stable.ok()) return false;
  const ByteBuffer& in = stable.buffer();
  const std::uint8_t* s = in.getData();
  const std::uint32_t n = in.getSize();
  if (n == 0 || !s) return true;
  Stager stage(out);
  // Units are written straight into the staging block, a chunk at a time.
  constexpr std::uint32_t kChunk = 1024;
  std::uint32_t i = 0;
  bool ok = true;
  while (i < n && ok) {
    std::uint8_t* const dst = stage.reserve(kChunk);
    if (!dst) return false;
    std::uint8_t* p = dst;
    // A turn writes at most 4 bytes, so starting no later than here keeps it inside the chunk.
    std::uint8_t* const last = dst + kChunk - 4;  // room for a pair
    while (i < n && p <= last) {
      std::uint32_t ch = s[i];
      if (ch < 0x80) {
        ++i;
      } else {
        const int len = decodeLegal(s + i, n - i, ch);
        if (len == 0) {
          ok = false;
          break;
        }
        i += std::uint32_t(len);
      }
      // Encoded surrogates pass through as single units, so a pair spelled as two three-byte
      // sequences becomes a proper UTF-16 pair without being combined first.
      if (ch <= 0xFFFF) {
        store16(p, ch);
        p += 2;
      } else {
        // U+10437 leaves 0x0437: the upper ten bits are 1 and the lower ten 0x37, giving D801
        // DC37.
        ch -= 0x10000;
        store16(p, 0xD800 + (ch >> 10));
        store16(p + 2, 0xDC00 + (ch & 0x3FF));
        p += 4;
      }
    }
    // This also runs after the break above, so the units before a bad sequence are kept.
    stage.commit(std::uint32_t(p - dst));
  }
  return stage.flush() && ok;
}

bool Utf8Util::utf8ToUtf32LE(const ByteBuffer& in, ByteBuffer& out) { return utf8ToUtf32(in, out, false); }

bool Utf8Util::utf8ToUtf32BE(const ByteBuffer& in, ByteBuffer& out) { return utf8ToUtf32(in, out, true); }

bool Utf8Util::utf16ToUtf8(const ByteBuffer& input, ByteBuffer& out) {
  const charset_detail::StableBuffer stable(input, out);
  if (!stable.ok()) return false;
  const ByteBuffer& in = stable.buffer();
  const std::uint8_t* s = in.getData();
  if (in.getSize() == 0 || !s) return true;
  // A lone byte is an error, whereas the odd last byte of a longer input is ignored.
  if (in.getSize() == 1) return false;
  const std::uint32_t units = in.getSize() / 2;
  auto unitAt = [s](std::uint32_t k) {
    std::uint16_t u;
    // Copied with memcpy because the input need not be aligned for 16-bit reads.
    std::memcpy(&u, s + 2 * std::size_t(k), 2);
    return u;
  };
  Stager stage(out);
  for (std::uint32_t k = 0; k < units; ++k) {
    std::uint32_t ch = unitAt(k);
    // A surrogate without its partner, also one in the last unit, falls through and is encoded on
    // its own.
    if (ch >= 0xD800 && ch <= 0xDBFF && k + 1 < units) {
      const std::uint32_t w = unitAt(k + 1);
      if (w >= 0xDC00 && w <= 0xDFFF) {
        ch = ((ch - 0xD800) << 10) + (w - 0xDC00) + 0x10000;
        ++k;
      }
    }
    // Four bytes is the longest encoding; the commit then counts just those written.
    std::uint8_t* b = stage.reserve(4);
    if (!b) return false;
    stage.commit(std::uint32_t(encodeCodePoint(ch, b)));
  }
  return stage.flush();
}

bool Utf8Util::utf32ToUtf8(const ByteBuffer& input, ByteBuffer& out) {
  const charset_detail::StableBuffer stable(input, out);
  if (!stable.ok()) return false;
  const ByteBuffer& in = stable.buffer();
  const std::uint8_t* s = in.getData();
  if (in.getSize() == 0 || !s) return true;
  // Fewer than 4 bytes is an error, but 1 to 3 bytes after the last whole unit are ignored.
  if (in.getSize() < 4) return false;
  const std::uint32_t count = in.getSize() / 4;
  Stager stage(out);
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint8_t* p = s + 4 * std::size_t(k);
    const std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                            (std::uint32_t(p[3]) << 24);
    std::uint8_t* b = stage.reserve(4);
    if (!b) return false;
    stage.commit(std::uint32_t(encodeCodePoint(v, b)));
  }
  return stage.flush();
}

// Returns the bytes used, -1 for an illegal sequence, or -2 when more bytes are needed. out is set
// on success alone.
int Utf8Codec::decodeScalar(const std::uint8_t* s, int n, std::uint32_t& out) const {
  if (!s || n <= 0) return -2;
  const std::uint8_t c = s[0];
  if (c < 0x80) {
    out = c;
    return 1;
  }
  if (c < 0xC2) return -1;
  int len;
  std::uint8_t minSecond;  // smallest second byte of a shortest form
  std::uint8_t leadFree;   // lead value from which any second byte is fine
  if (c < 0xE0) {
    len = 2, minSecond = 0x80, leadFree = 0xC2;
  } else if (c < 0xF0) {
    len = 3, minSecond = 0xA0, leadFree = 0xE1;
  } else if (c < 0xF8) {
    len = 4, minSecond = 0x90, leadFree = 0xF1;
  } else if (c < 0xFC) {
    len = 5, minSecond = 0x88, leadFree = 0xF9;
  } else if (c < 0xFE) {
    len = 6, minSecond = 0x84, leadFree = 0xFD;
  } else {
    return -1;
  }
  // Length is tested before the trailing bytes, so E2 41 with n = 2 gives -2, not -1.
  if (n < len) return -2;
  // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three.
  std::uint32_t v = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if (!isContinuation(s[k])) return -1;
    v = (v << 6) | (s[k] ^ 0x80u);
  }
  // Just the lowest lead of a length can start an overlong form. E0 9F BF would be 0x7FF, which
  // fits two bytes, and is refused as 0x9F is below 0xA0.
  if (c < leadFree && s[1] < minSecond) return -1;
  // A five- or six-byte form is consumed whole and read as U+FFFD.
  out = v > kMaxCodePoint ? kReplacement : v;
  return len;
}

int Utf8Codec::decodeChar(const std::uint8_t* s, int n, std::uint16_t& out) const {
  std::uint32_t v = 0;
  const int r = decodeScalar(s, n, v);
  // A character that needs a surrogate pair does not fit one unit and becomes U+FFFD, but the full
  // length is still returned so the caller steps over it.
  if (r > 0) out = std::uint16_t(v > 0xFFFF ? kReplacement : v);
  return r;
}

int Utf8Codec::encodeChar(std::uint16_t unit, ByteBuffer& out) const { return out.appendUtf8Char(unit); }

int Utf8Codec::encodeScalar(std::uint32_t cp, ByteBuffer& out) const {
  std::uint8_t b[4];
  const int len = Utf8Util::encodeCodePoint(cp, b);
  // 0 means the append failed, since an encoding has at least one byte.
  return out.append(b, std::uint32_t(len)) ? len : 0;
}

}  // namespace complib
