/*
 * Percent-encodes bytes into text and decodes such text back into bytes, and maps protocol version
 * names to numbers and back. The encoders share one loop and differ in the set of bytes they copy
 * and in whether a blank becomes a plus. Output passes through a stage whose closing flush gives
 * the result. The in-place forms build their result in a second buffer and hand it over once
 * everything has succeeded.
 */
#include "complib/charset/url_codec.h"

#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"
#include "output_stage.h"

namespace complib {

using charset_detail::hexValue;
using charset_detail::kUpperHex;
using charset_detail::OutputStage;
using charset_detail::StableInput;

namespace {

// One bit per byte value: set for the bytes an encoder copies.
struct SafeSet {
  // Byte c is bit c & 63 of word c >> 6: '_' is 95, so it sits in word 1 at bit 31.
  std::uint64_t bits[4] = {};
  constexpr explicit SafeSet(const char* extra) {
    // The counter is an int because a byte-sized one would wrap at 255 and the loop would not end.
    for (int c = 0; c < 256; ++c) {
      const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (alnum) bits[c >> 6] |= std::uint64_t(1) << (c & 63);
    }
    for (; *extra; ++extra) {
      // Where char is signed, a byte from 0x80 up would be negative and index outside bits; the
      // cast prevents that.
      const auto c = std::uint8_t(*extra);
      bits[c >> 6] |= std::uint64_t(1) << (c & 63);
    }
  }
  constexpr bool has(std::uint8_t c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

constexpr SafeSet kPlain("-.,_~");
constexpr SafeSet kOAuth("-._~");
constexpr SafeSet kRfc1738("$-_.+!*'(),");
constexpr SafeSet kRfc2396("-_.!~*'()");
// Keeping '=' and '&' lets a whole form string go through in one call: "a=b c" becomes "a=b+c",
// and a literal plus becomes "%2B".
constexpr SafeSet kForm("=&");

bool encodeWith(const void* data, std::uint32_t n, const SafeSet& safe, bool blankAsPlus, TextBuffer& out) {
  if (!data || n == 0) return true;
  const StableInput stable(data, n, out);
  if (!stable.ok()) return false;
  const std::uint8_t* s = stable.bytes();
  OutputStage<TextBuffer> stage(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = s[i];
    if (safe.has(c))
      stage.put(c);
    else if (blankAsPlus && c == ' ')
      stage.put('+');
    else
      stage.put3('%', std::uint8_t(kUpperHex[c >> 4]), std::uint8_t(kUpperHex[c & 15]));
  }
  return stage.flush();
}

// The value of a character after '%', unchecked: a-f and A-F give 10-15.
int looseDigit(std::uint8_t c) { return c < 0x41 || c >= 0x80 ? c - 0x30 : (c & 0x4F) - 0x37; }

}  // namespace

bool urlEncode(const void* data, std::uint32_t n, TextBuffer& out) { return encodeWith(data, n, kPlain, false, out); }

bool urlEncodeOAuth(const void* data, std::uint32_t n, TextBuffer& out) {
  return encodeWith(data, n, kOAuth, false, out);
}

bool urlEncodeRfc1738(const void* data, std::uint32_t n, TextBuffer& out) {
  return encodeWith(data, n, kRfc1738, false, out);
}

bool urlEncodeRfc2396(const void* data, std::uint32_t n, TextBuffer& out) {
  return encodeWith(data, n, kRfc2396, false, out);
}

bool urlEncodeForm(const void* data, std::uint32_t n, TextBuffer& out) { return encodeWith(data, n, kForm, true, out); }

bool urlEncodeBuffer(const ByteBuffer& in, TextBuffer& out) { return urlEncode(in.getData(), in.getSize(), out); }

bool urlEncodeInPlace(TextBuffer& text) {
  TextBuffer encoded;
  if (!urlEncode(text.getString(), text.getSize(), encoded)) return false;
  text.takeFrom(encoded);
  return true;
}

// The result reports whether the output could be stored. Malformed escapes show up in wellFormed
// alone, which may be null.
bool urlDecode(const TextBuffer& text, ByteBuffer& out, bool* wellFormed) {
  if (wellFormed) *wellFormed = true;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.getString());
  // The length comes from strlen, so decoding ends at the first zero byte even if the text holds
  // more.
  const std::uint32_t n = std::uint32_t(std::strlen(text.getString()));
  // No character gives more than one byte.
  if (!out.reserveRoom(n)) return false;
  OutputStage<ByteBuffer> stage(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = s[i];
    if (c == '+') {
      stage.put(' ');
    } else if (c == '%') {
      // An escape needs three characters. For "a%4" the remainder at '%' is 2, so decoding stops
      // there with "a" as the output.
      if (n - i < 3) {
        if (wellFormed) *wellFormed = false;
        break;
      }
      // Bad digits are noted but still decoded: "%G1" gives 16 * 16 + 1 = 257, stored as byte 1. A
      // proper "%4a" gives 4 * 16 + 10 = 74, the letter J.
      if (wellFormed && (hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)) *wellFormed = false;
      stage.put(std::uint8_t(looseDigit(s[i + 1]) * 16 + looseDigit(s[i + 2])));
      i += 2;
    } else {
      stage.put(c);
    }
  }
  return stage.flush();
}

bool urlDecodeInPlace(TextBuffer& text, bool* wellFormed) {
  ByteBuffer bytes;
  if (!urlDecode(text, bytes, wellFormed)) return false;
  // A malformed text still reaches this point and is replaced by what was decoded; just a failure
  // to store the bytes leaves it as it was.
  TextBuffer decoded;
  if (!decoded.appendByteBuffer(bytes)) return false;
  text.takeFrom(decoded);
  return true;
}

namespace {

// A keyword must be lower case without blanks or dots, since tlsVersionFromName brings its
// argument to that form before comparing.
struct TlsVersion {
  const char* keyword;
  int number;
  const char* display;
};

constexpr TlsVersion kTlsVersions[] = {
    {"ssl20", 20, "SSL 2.0"}, {"ssl30", 30, "SSL 3.0"}, {"tls10", 31, "TLS 1.0"},
    {"tls11", 32, "TLS 1.1"}, {"tls12", 33, "TLS 1.2"},
};

}  // namespace

int tlsVersionFromName(const char* name) {
  if (!name) return 0;
  // Works on a copy, so " TLS 1.2 " becomes "tls12" and gives 33. The display names reduce to
  // their keywords in the same way.
  TextBuffer key(name);
  key.trim();
  key.toLower();
  key.removeChar(' ');
  key.removeChar('.');
  for (const auto& v : kTlsVersions)
    if (key.equals(v.keyword)) return v.number;
  return 0;
}

void tlsVersionName(int version, TextBuffer& out) {
  // Stays in place for a number outside the table, including the 0 that tlsVersionFromName returns
  // for an unknown name.
  const char* display = "DEFAULT";
  for (const auto& v : kTlsVersions)
    if (v.number == version) display = v.display;
  out.setString(display);
}

}  // namespace complib
