// ByteBuffer's named transfer encodings and the conversions of its UTF-16
// contents.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/transfer_codec.h"
#include "complib/charset/url_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/stable_input.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

// appendDecoded acts on Base64, Qp, Hex and Url only; the remaining values matter to encodeBytes
// alone.
enum class Encoding { None, Base64, QpLength, Qp, Hex, Ansi, Url, Url1738, Url2396, Url3986, UrlOAuth };

struct Named {
  Encoding encoding;
  int lineLength;  // for "qp-<n>"
};

// The name trimmed and matched without case against the whole names, "qp-"
// as a prefix before "qp".
Named parseEncodingName(const char* name) {
  TextBuffer n(name);
  n.trim();
  auto is = [&](const char* s) { return n.equalsNoCase(s); };
  if (is("base64") || is("base-64")) return {Encoding::Base64, 0};
  if (n.beginsWithNoCase("qp-")) {
    // Read like "%d": optional sign, then digits; anything else is 0.
    const char* p = n.getString() + 3;
    while (*p == ' ' || *p == '\t') ++p;
    const long v = std::strtol(p, nullptr, 10);
    // strtol returns its largest or smallest value on overflow, and both fall outside this range.
    // So "qp-60" gives 60, while "qp-", "qp-x", "qp--5" and a number too long to hold all end at
    // the default length.
    int length = v > 0 && v < 1000000000 ? static_cast<int>(v) : 0;
    return {Encoding::QpLength, length <= 0 ? static_cast<int>(TransferCodec::kDefaultLineLength) : length};
  }
  if (is("qp") || is("quoted-printable")) return {Encoding::Qp, 0};
  if (is("hex") || is("hexidecimal")) return {Encoding::Hex, 0};
  if (is("asc") || is("ansi")) return {Encoding::Ansi, 0};
  if (is("url")) return {Encoding::Url, 0};
  if (is("url_rfc1738")) return {Encoding::Url1738, 0};
  if (is("url_rfc2396")) return {Encoding::Url2396, 0};
  if (is("url_rfc3986")) return {Encoding::Url3986, 0};
  if (is("url_oauth")) return {Encoding::UrlOAuth, 0};
  // The callers treat None differently: appendDecoded ignores the text and reports success, while
  // encodeBytes empties its output.
  return {Encoding::None, 0};
}

}  // namespace

// The codecs write to a separate buffer, so this one changes only in the final append. The result
// is false only when that append fails; null text, and text that decodes to nothing, count as
// success.
bool ByteBuffer::appendDecoded(const char* text, const char* encoding) {
  checkMagic();
  if (!text) return true;
  const Named named = parseEncodingName(encoding);
  ByteBuffer decoded;
  TextBuffer trimmed(text);
  trimmed.trim();
  switch (named.encoding) {
    case Encoding::Base64: {
      TransferCodec codec;
      codec.decodeBase64ToBuffer(trimmed.getString(), trimmed.getSize(), decoded);
      break;
    }
    case Encoding::Qp: {
      TransferCodec codec;
      codec.decodeQuotedPrintable(trimmed.getString(), trimmed.getSize(), decoded);
      break;
    }
    case Encoding::Hex:
      trimmed.decodeHex(decoded);
      break;
    case Encoding::Url: {
      // URL decoding starts from the untrimmed text, so blanks at either end remain part of the
      // data.
      TextBuffer whole(text);
      urlDecode(whole, decoded);
      break;
    }
    // Names that can only be encoded end here too, "qp-60" among them: nothing is appended and the
    // result is true.
    default:
      return true;
  }
  return decoded.getSize() == 0 || appendBuffer(decoded);
}

void ByteBuffer::encodeBytes(const char* encoding, const void* bytes, std::uint32_t n,
                             TextBuffer& out) const {
  const Named named = parseEncodingName(encoding);
  // Tested before the empty input, so an unknown name clears out even when there are no bytes,
  // whereas a known name with no bytes leaves out as it was.
  if (named.encoding == Encoding::None) {
    out.clear();
    return;
  }
  if (!bytes || n == 0) return;
  // The bytes may lie in out.
  StableInput in(bytes, n, out);
  if (!in.ok()) return;
  const std::uint8_t* p = in.bytes();
  switch (named.encoding) {
    case Encoding::Base64:
      encodeBase64NoWrap(p, n, out);
      break;
    case Encoding::QpLength:
    case Encoding::Qp: {
      // The line length must be set before encoding. Plain "qp" leaves the codec at its own
      // setting.
      TransferCodec codec;
      if (named.encoding == Encoding::QpLength)
        codec.setLineLength(static_cast<std::uint32_t>(named.lineLength));
      codec.encodeQuotedPrintable(p, n, out);
      break;
    }
    case Encoding::Hex:
      hexEncodeToText(p, n, out);
      break;
    case Encoding::Ansi:
      out.appendBytes(p, n);
      break;
    case Encoding::Url:
    case Encoding::Url3986:
      urlEncode(p, n, out);
      break;
    case Encoding::UrlOAuth:
      urlEncodeOAuth(p, n, out);
      break;
    case Encoding::Url1738:
      urlEncodeRfc1738(p, n, out);
      break;
    case Encoding::Url2396:
      urlEncodeRfc2396(p, n, out);
      break;
    // Already handled at the top; listed so that the switch covers each value of the enum.
    case Encoding::None:
      break;
  }
}

void ByteBuffer::encodeTo(const char* encoding, TextBuffer& out) const {
  encodeBytes(encoding, data_, length_, out);
}

void ByteBuffer::encodeRange(const char* encoding, std::uint32_t start, std::uint32_t count,
                             TextBuffer& out) const {
  // Also keeps length_ - start below from wrapping. A start at or past the end leaves out alone,
  // even for an unknown encoding name, because encodeBytes is never reached.
  if (start >= length_) return;
  // The count is cut to what is left, without adding start and count, which could overflow. With
  // length 10, start 8 and count 0xFFFFFFFF, two bytes are encoded.
  encodeBytes(encoding, data_ + start, std::min(count, length_ - start), out);
}

void ByteBuffer::appendHexTo(TextBuffer& out) const {
  if (data_) hexEncodeToText(data_, length_, out);
}

namespace {
// Replaces the text of out; empty input leaves it empty. The result of convert isn't looked at, so
// when some characters have no mapping, whatever was converted is still delivered. Page 1200 is
// little-endian UTF-16, and convert drops a leading byte order mark.
void utf16ToText(const ByteBuffer& in, int page, TextBuffer& out) {
  out.clear();
  if (in.getSize() == 0) return;
  ByteBuffer converted;
  CodePageConverter converter;
  SilentLog log;
  converter.convert(1200, page, in.getData(), in.getSize(), converted, log);
  out.appendAllBytes(converted.getData(), converted.getSize());
}
}  // namespace

void ByteBuffer::utf16ToAnsiText(TextBuffer& out) const {
  utf16ToText(*this, LibraryGlobals::ansiCodePage(), out);
}
void ByteBuffer::utf16ToUtf8Text(TextBuffer& out) const {
  utf16ToText(*this, 65001, out);
}

// All of the input is read before out is replaced, so out may be this same buffer.
void ByteBuffer::utf16ToUtf8(ByteBuffer& out) const {
  ByteBuffer converted;
  if (length_) {
    CodePageConverter converter;
    SilentLog log;
    converter.convert(1200, 65001, data_, length_, converted, log);
  }
  out.moveFrom(converted);
}

void ByteBuffer::decodeCharsetTo(const char* charsetName, MultiFormText& out) const {
  out.clear();
  CharsetSpec spec;
  // A null or empty name selects the ANSI page inside setByName. "default" and "x-user-defined"
  // leave page 0 and so reach the ANSI page through the fallback below.
  spec.setByName(charsetName);
  // An unknown name (page 0) reads as the ANSI page: copying the bytes
  // unconverted would take them for UTF-16.
  const int page = spec.codePage() ? spec.codePage() : LibraryGlobals::ansiCodePage();
  if (length_ == 0) return;
  ByteBuffer units;
  CodePageConverter converter;
  SilentLog log;
  converter.convert(page, 1200, data_, length_, units, log);
  // Fewer than two bytes make no unit, and out then stays empty from the clear above. The setter
  // takes a count of units, hence the halved size.
  if (units.getSize() >= 2)
    out.setUtf16Units(reinterpret_cast<const char16_t*>(units.getData()), units.getSize() / 2);
}

// True when the bytes hold something like a two-byte UTF-8 form of U+0080 to U+00FF and also can't
// all be read as codePage. The bytes C3 A9 under page 1252 give false, since both are mapped
// there.
bool ByteBuffer::utf8PairsFailConversion(int codePage) const {
  if (length_ < 2) return false;
  bool pair = false;
  // A cheap scan for lead byte C2 or C3 followed by a high byte. It stops at the first hit and
  // spares other input the conversion.
  for (std::uint32_t i = 0; i + 1 < length_ && !pair; ++i)
    pair = (data_[i] == 0xC2 || data_[i] == 0xC3) && data_[i + 1] >= 0x80;
  if (!pair) return false;
  ByteBuffer discarded;
  CodePageConverter converter;
  SilentLog log;
  return !converter.convert(codePage, 65001, data_, length_, discarded, log);
}

}  // namespace complib
