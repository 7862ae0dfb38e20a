// RFC 2047 encoded words and RFC 2231 extended parameter values.
#include "complib/charset/encoded_words.h"

#include <cstring>
#include <initializer_list>

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Printable ASCII that may stand for itself in Q text. Left out are '=' (0x3D), '?' (0x3F) and '_'
// (0x5F), which have a meaning in the word's syntax, as well as the space and everything from 0x7F
// up.
bool isQLiteral(std::uint8_t c) {
  return (c >= 0x21 && c <= 0x3C) || c == 0x3E || (c >= 0x40 && c <= 0x5E) || (c >= 0x60 && c <= 0x7E);
}

// Takes both letter cases; -1 marks a byte that is no hex digit, so callers must test the sign
// before combining two digits.
int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns a NUL-terminated block that the caller releases with libFree, or null with length 0 for
// empty input or a failed allocation. With commaSafe a comma is written as "=2C".
char* encodeQ(const void* data, std::uint32_t n, int* outLength, bool commaSafe) {
  if (!outLength) return nullptr;
  *outLength = 0;
  // At worst each byte becomes three characters, plus the final NUL. The limit keeps 3 * n + 1
  // within a signed 32-bit int, which the length is returned in.
  if (!data || n == 0 || n > (0x7FFFFFFFu - 1) / 3) return nullptr;
  char* out = static_cast<char*>(libAlloc(std::size_t(n) * 3 + 1));
  if (!out) return nullptr;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    // A space takes the short form '_'. A real underscore is not a literal and goes out as "=5F",
    // so the decoder can tell the two apart.
    if (c == ' ') {
      out[k++] = '_';
    } else if (isQLiteral(c) && !(commaSafe && c == ',')) {
      out[k++] = static_cast<char>(c);
    } else {
      out[k++] = '=';
      out[k++] = kHexDigits[c >> 4];
      out[k++] = kHexDigits[c & 15];
    }
  }
  out[k] = 0;
  *outLength = static_cast<int>(k);
  return out;
}

// The charsets written as B words.
bool isBCharset(const char* charset) {
  static const char* const kNames[] = {
      "shift_jis",   "shift-jis",    "Windows-31J", "iso-2022-jp",  "euc-jp",  "euc-kr",
      "iso-2022-kr", "gb2312",       "gbk",         "hz-gb-2312",   "euc-cn",  "cp-936",
      "euc-tw",      "big5",         "cp-950",      "cp-932",       "tis-620", "windows-874",
      "iso-8859-9",  "windows-1254", "iso-8859-6",  "windows-1256", "cp-1256"};
  // A null charset is no B charset, so encodeWord then writes a Q word, which can supply a default
  // label.
  if (!charset) return false;
  const TextBuffer given(charset);
  for (const char* name : kNames)
    if (given.equalsNoCase(name)) return true;
  return false;
}

// Appends a word's bytes converted to UTF-8 from its charset; "utf-8" and
// unknown charsets leave them as they are.
bool appendAsUtf8(const char* bytes, std::uint32_t n, TextBuffer& charset, ByteBuffer& out, LogSink& log) {
  // Trims the caller's charset in place. The check for a known name gets a copy, so the converter
  // still sees the name as the word spelled it.
  if (n == 0) return true;
  charset.trim();
  if (charset.equalsNoCase("8bit") || charset.equalsNoCase("utf-8")) return out.append(bytes, n);
  TextBuffer normalised(charset);
  if (!isKnownCharset(normalised)) return out.append(bytes, n);
  CodePageConverter converter;
  converter.convertFromCharset(charset, 65001, bytes, n, out, log);
  return true;
}

// The decoded bytes of one word's text; null (length 0) for empty text.
char* decodeWordText(bool bForm, const char* text, std::uint32_t n, int* length) {
  *length = 0;
  // This test must stay ahead of decodeQText, which takes a length of 0 as "measure to the NUL"
  // and would decode everything that follows the empty word.
  if (n == 0) return nullptr;
  return bForm ? decodeBase64Alloc(text, n, length) : decodeQText(text, n, length);
}

// Which words a scan accepts: one form, or either of them.
enum class Forms { Q, B, Both };

// Where decoded words go and how they are treated. Without a log the bytes are passed on
// unconverted and the commas setting has no effect.
struct WordSink {
  ByteBuffer& out;
  LogSink* log;  // null: raw bytes
  bool commas;   // ',' in a word becomes "_COMMA_"
  bool hadComma = false;
};

bool emitWord(WordSink& sink, TextBuffer& charset, const char* bytes, std::uint32_t n) {
  if (!sink.log) return sink.out.append(bytes, n);
  if (!sink.commas) return appendAsUtf8(bytes, n, charset, sink.out, *sink.log);
  // Commas are looked for after the conversion, since in UTF-8 the byte 0x2C is a comma and
  // nothing else, while in a charset such as ISO-2022-JP it can be half of a character.
  ByteBuffer utf8;
  if (!appendAsUtf8(bytes, n, charset, utf8, *sink.log)) return false;
  for (std::uint32_t i = 0; i < utf8.getSize(); ++i) {
    const std::uint8_t c = utf8.byteAt(i);
    if (c == ',') {
      sink.hadComma = true;
      if (!sink.out.append("_COMMA_", 7)) return false;
    } else if (!sink.out.appendByte(c)) {
      return false;
    }
  }
  return true;
}

// Scans the text; every well-formed word of the wanted forms is replaced by
// its bytes, everything else (a malformed "=?" included) is copied.
bool decodeWordsInto(const char* text, std::uint32_t length, Forms forms, WordSink& sink) {
  // One round copies the text before the next "=?", then decodes the word or passes the marker on.
  // For example "Hi =?utf-8?Q?a_b?=!" gives "Hi ", "a b" and "!". The sink may already hold part
  // of the output when false is returned.
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    const char* start = static_cast<const char*>(std::memchr(p, '=', std::size_t(end - p)));
    while (start && start + 1 < end && start[1] != '?')
      start = static_cast<const char*>(std::memchr(start + 1, '=', std::size_t(end - start - 1)));
    // No further "=?" with both its characters inside the text: the remainder is plain and ends
    // the scan.
    if (!start || start + 1 >= end) return sink.out.append(p, std::uint32_t(end - p));
    if (!sink.out.append(p, std::uint32_t(start - p))) return false;
    const char* charsetBegin = start + 2;
    const char* charsetEnd = nullptr;
    bool bForm = false;
    const char* encoded = nullptr;
    if (forms == Forms::Both) {
      // "=?" charset "?" letter "?" text "?="
      const char* q =
          static_cast<const char*>(std::memchr(charsetBegin, '?', std::size_t(end - charsetBegin)));
      // The bound is tested before q[1] and q[2] are read. A form letter other than B or b is
      // taken as Q.
      if (q && q + 2 < end && q[1] != 0 && q[2] == '?' && q[1] != '?') {
        charsetEnd = q;
        bForm = q[1] == 'B' || q[1] == 'b';
        encoded = q + 3;
      }
    } else {
      // The first "?Q?" (or "?B?"), in any case, after the "=?".
      const char letter = forms == Forms::B ? 'B' : 'Q';
      for (const char* q = charsetBegin; q + 2 < end; ++q) {
        // Adding 32 to the capital letter gives its lower-case form.
        if (q[0] == '?' && (q[1] == letter || q[1] == letter + 32) && q[2] == '?') {
          charsetEnd = q;
          encoded = q + 3;
          break;
        }
      }
      bForm = forms == Forms::B;
    }
    // The search for "?=" starts at the encoded text, not at the '?' before it. In
    // "=?utf-8?Q?=41?=" that earlier '?' and the '=' of "=41" would otherwise pass for the end of
    // the word.
    const char* close = nullptr;
    if (encoded)
      for (const char* q = encoded; q + 1 < end; ++q)
        if (q[0] == '?' && q[1] == '=') {
          close = q;
          break;
        }
    // Only text and words: a word needs its encoded text and its "?=".
    if (!close || (forms == Forms::Both && close == encoded)) {
      // Just the two marker characters are copied, and the scan resumes right behind them, so a
      // proper word later in the same stretch is still found.
      if (!sink.out.append(start, 2)) return false;
      p = start + 2;
      continue;
    }
    TextBuffer charset;
    charset.appendBytes(charsetBegin, std::uint32_t(charsetEnd - charsetBegin));
    if (forms != Forms::Both && charset.equalsNoCase("UNKNOWN")) charset.setString("ansi");
    int n = 0;
    char* bytes = decodeWordText(bForm, encoded, std::uint32_t(close - encoded), &n);
    // Null bytes mean that the word decoded to nothing; it is then skipped without an error. The
    // block is released before ok is tested, so a failed append does not leak it.
    const bool ok = !bytes || emitWord(sink, charset, bytes, std::uint32_t(n));
    libFree(bytes);
    if (!ok) return false;
    p = close + 2;
  }
  return true;
}

// The result is built apart and moved into text at the end. On failure text keeps its old content
// and hadComma, if given, is false.
bool decodeInPlace(TextBuffer& text, Forms forms, LogSink& log, bool commas, bool* hadComma) {
  ByteBuffer out;
  WordSink sink{out, &log, commas};
  if (hadComma) *hadComma = false;
  if (!decodeWordsInto(text.getString(), text.getSize(), forms, sink)) return false;
  TextBuffer result;
  // An empty output is not appended, and text then becomes empty.
  if (out.getSize() && !result.appendBytes(out.getData(), out.getSize())) return false;
  text.takeFrom(result);
  if (hadComma) *hadComma = sink.hadComma;
  return true;
}

// Appends the words' bytes in their own charsets, so words of different charsets end up side by
// side unconverted.
bool decodeRaw(const TextBuffer& text, Forms forms, ByteBuffer& out) {
  // The text may not lie in out (different types), so it is read in place.
  WordSink sink{out, nullptr, false};
  return decodeWordsInto(text.getString(), text.getSize(), forms, sink);
}

// Percent-decoding of RFC 2231 values: "%XX" gives the byte; every other
// byte ('+' and a '%' without two hex digits included) stands for itself.
void percentDecode(const char* text, std::uint32_t n, ByteBuffer& out) {
  for (std::uint32_t i = 0; i < n; ++i) {
    // Both digits must lie inside the text: "a%20b" gives "a b", while the '%' in "100%" or in a
    // final "%4" is kept.
    if (text[i] == '%' && i + 2 < n) {
      const int hi = hexValue(static_cast<std::uint8_t>(text[i + 1]));
      const int lo = hexValue(static_cast<std::uint8_t>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.appendByte(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.appendByte(static_cast<std::uint8_t>(text[i]));
  }
}

}  // namespace

// ---- Q text -------------------------------------------------------------------

char* TransferCodec::encodeQText(const void* data, std::uint32_t n, int* outLength) {
  return encodeQ(data, n, outLength, false);
}

char* TransferCodec::encodeQTextCommaSafe(const void* data, std::uint32_t n, int* outLength) {
  return encodeQ(data, n, outLength, true);
}

// Lenient inverse of encodeQ. A length of 0 means that text is NUL-terminated and is measured
// here. The caller releases the result with libFree; null with length 0 stands for empty input or
// a failed allocation.
char* decodeQText(const char* text, std::uint32_t n, int* outLength) {
  if (outLength) *outLength = 0;
  if (!text || !outLength) return nullptr;
  if (n == 0) n = static_cast<std::uint32_t>(std::strlen(text));
  // The top value is refused because n + 1 would wrap to 0 where size_t has 32 bits.
  if (n == 0 || n == UINT32_MAX) return nullptr;
  // Decoding never lengthens the text, so n bytes and the NUL are enough.
  char* out = static_cast<char*>(libAlloc(std::size_t(n) + 1));
  if (!out) return nullptr;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    if (c == '_' || c == ' ') {
      out[k++] = ' ';
    } else if (c == '=') {
      // "=41" gives 'A'. If either digit is absent or invalid, just the '=' is written and the
      // bytes after it are read as ordinary text.
      const int hi = i + 2 < n ? hexValue(p[i + 1]) : -1;
      const int lo = i + 2 < n ? hexValue(p[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out[k++] = static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        out[k++] = '=';
      }
    } else if (isQLiteral(c) || c >= 0xA0) {
      // Bytes that reach no branch are dropped: raw control characters such as CR, LF and tab, a
      // bare '?', and 0x7F-0x9F.
      out[k++] = static_cast<char>(c);
    }
  }
  out[k] = 0;
  *outLength = static_cast<int>(k);
  return out;
}

// ---- encoders -----------------------------------------------------------------

void TransferCodec::encodeQWord(const void* data, std::uint32_t n, const char* charset,
                                TextBuffer& out) const {
  // The bytes are labelled, not converted, so they must already be in the charset named. The text
  // is encoded before anything is written, so a failure leaves no half word in out.
  if (!data || n == 0) return;
  int length = 0;
  char* text = commaSafeQ_ ? encodeQTextCommaSafe(data, n, &length) : encodeQText(data, n, &length);
  if (!text) return;
  out.append("=?");
  out.append(charset && *charset ? charset : "utf-8");
  out.append("?Q?");
  out.appendBytes(text, static_cast<std::uint32_t>(length));
  out.append("?=");
  libFree(text);
}

void TransferCodec::encodeBWord(const void* data, std::uint32_t n, const char* charset,
                                TextBuffer& out) const {
  // Unlike a Q word, a B word has no default label: without a charset nothing is written. It is
  // put together in a local buffer so that a failed base64 step leaves out as it was.
  if (!data || !charset || n == 0) return;
  TextBuffer word("=?");
  word.append(charset);
  word.append("?B?");
  if (!encodeBase64NoWrap(data, n, word)) return;
  word.append("?=");
  out.appendBuffer(word);
}

void TransferCodec::encodeWord(const void* data, std::uint32_t n, const char* charset,
                               TextBuffer& out) const {
  if (!data || n == 0) return;
  // Text that shows a word marker within its first 100 bytes counts as already encoded and is
  // copied, which avoids encoding it twice. The memchr spares text without a '?' the four
  // searches.
  const std::uint32_t head = n < 100 ? n : 100;
  if (std::memchr(data, '?', head)) {
    for (const char* marker : {"?Q?", "?B?", "?q?", "?b?"}) {
      if (findBytes(data, head, marker, 3)) {
        out.appendBytes(data, n);
        return;
      }
    }
  }
  if (isBCharset(charset))
    encodeBWord(data, n, charset, out);
  else
    encodeQWord(data, n, charset, out);
}

// Handles the simple cases first: blank text and, in B form, text that needs no encoding are
// copied, and up to 60 bytes make one word. Longer text is cut into several words joined by folds.
void TransferCodec::encodeWordsFolded(const void* data, std::uint32_t n, int codePage, const char* charset,
                                      bool bForm, TextBuffer& out) const {
  if (!data || n == 0) return;
  if (codePage == 0) codePage = 65001;
  const auto* p = static_cast<const std::uint8_t*>(data);
  bool allBlank = true;
  for (std::uint32_t i = 0; i < n && allBlank; ++i) allBlank = p[i] == ' ' || p[i] == '\t';
  if (allBlank) {
    out.appendBytes(data, n);
    return;
  }
  if (bForm) {
    // In the ISO-2022 pages non-ASCII text consists of 7-bit bytes, so the test for 0x80 cannot
    // see it; the escape byte and characters used in escape sequences are looked for instead.
    const bool iso2022 = codePage >= 50220 && codePage <= 50225;
    bool needed = false;
    for (std::uint32_t i = 0; i < n && !needed; ++i)
      needed = p[i] >= 0x80 ||
               (iso2022 ? (p[i] == 0x1B || p[i] == '[' || p[i] == '$') : (p[i] == '\r' || p[i] == '\n'));
    if (!needed) {
      out.appendBytes(data, n);
      return;
    }
  }
  auto word = [&](const void* bytes, std::uint32_t count) {
    if (bForm)
      encodeBWord(bytes, count, charset, out);
    else
      encodeQWord(bytes, count, charset, out);
  };
  if (n <= 60) {
    word(data, n);
    return;
  }
  // The text is cut as UTF-16, where a unit is two bytes in any page; cutting the original bytes
  // could split a multibyte character.
  ByteBuffer units;
  SilentLog log;
  {
    CodePageConverter converter;
    converter.convert(codePage, 1200, data, n, units, log);
  }
  // Rounds down to whole units so that the byte pairs read below stay in range.
  const std::uint32_t total = units.getSize() & ~1u;
  for (std::uint32_t at = 0; at < total;) {
    // A chunk starts with 60 bytes, or 30 units, and grows until its last unit is a space or the
    // text ends. If the first space from there on is unit 34, counted from 0, take grows to 70.
    // Ending after a space also keeps surrogate pairs whole.
    std::uint32_t take = total - at < 60 ? total - at : 60;
    // The chunk runs on to a blank, which it keeps.
    while (at + take < total && !(units.byteAt(at + take - 2) == ' ' && units.byteAt(at + take - 1) == 0))
      take += 2;
    // The fold goes between words, so the first chunk has none.
    if (at) out.append("\r\n\t");
    ByteBuffer chunk;
    // Each chunk is converted back on its own, so every word can be decoded without the one before
    // it.
    CodePageConverter converter;
    converter.convert(1200, codePage, units.getData() + at, take, chunk, log);
    if (chunk.getSize()) word(chunk.getData(), chunk.getSize());
    at += take;
  }
}

void TransferCodec::encodeQWordsFolded(const void* data, std::uint32_t n, int codePage, const char* charset,
                                       TextBuffer& out) const {
  encodeWordsFolded(data, n, codePage, charset, false, out);
}

void TransferCodec::encodeBWordsFolded(const void* data, std::uint32_t n, int codePage, const char* charset,
                                       TextBuffer& out) const {
  encodeWordsFolded(data, n, codePage, charset, true, out);
}

// ---- decoders -----------------------------------------------------------------

bool TransferCodec::decodeWords(const TextBuffer& text, ByteBuffer& out) const {
  return decodeRaw(text, Forms::Both, out);
}

bool TransferCodec::decodeWordsToUtf8(TextBuffer& text, LogSink& log) const {
  return decodeInPlace(text, Forms::Both, log, false, nullptr);
}

// As decodeWordsToUtf8, but a comma from inside a word is written as "_COMMA_", so a caller that
// splits an address list at commas does not cut a name in two. hadComma tells it that there are
// markers to turn back.
bool TransferCodec::decodeAddressWordsToUtf8(TextBuffer& text, LogSink& log, bool* hadComma) const {
  return decodeInPlace(text, Forms::Both, log, true, hadComma);
}

// Looks for Q words alone; complete B words are not decoded as such.
bool decodeQWords(const TextBuffer& text, ByteBuffer& out) {
  return decodeRaw(text, Forms::Q, out);
}
bool decodeBWords(const TextBuffer& text, ByteBuffer& out) {
  return decodeRaw(text, Forms::B, out);
}

bool decodeQWordsToUtf8(TextBuffer& text, LogSink& log) {
  return decodeInPlace(text, Forms::Q, log, false, nullptr);
}
bool decodeBWordsToUtf8(TextBuffer& text, LogSink& log) {
  return decodeInPlace(text, Forms::B, log, false, nullptr);
}

// "UTF-8''na%C3%AFve" sets charsetOut to "utf-8" and appends the UTF-8 text "naïve". charsetOut is
// emptied first and stays empty when the value names no charset; out is appended to, not cleared.
bool decodeRfc2231Value(const TextBuffer& value, const char* defaultCharset, TextBuffer& out,
                        TextBuffer& charsetOut) {
  charsetOut.clear();
  const char* v = value.getString();
  const std::uint32_t n = value.getSize();
  const char* quotes = nullptr;
  for (std::uint32_t i = 0; i + 1 < n; ++i)
    if (v[i] == '\'' && v[i + 1] == '\'') {
      quotes = v + i;
      break;
    }
  const char* text = v;
  int page;
  if (quotes) {
    // Cannot be null here, because the pair of quotes has just been found.
    const char* first = static_cast<const char*>(std::memchr(v, '\'', n));
    charsetOut.appendBytes(v, std::uint32_t(first - v));
    charsetOut.toLower();
    CharsetSpec spec;
    spec.setByName(charsetOut.getString());
    page = spec.codePage();
    text = quotes + 2;
  } else {
    CharsetSpec spec;
    spec.setByName(defaultCharset ? defaultCharset : "utf-8");
    page = spec.codePage();
  }
  // A name without a code page is treated as UTF-8, so the bytes pass through unconverted.
  if (page == 0) page = 65001;
  const std::uint32_t length = std::uint32_t(v + n - text);
  ByteBuffer bytes;
  if (std::memchr(text, '%', length))
    percentDecode(text, length, bytes);
  else
    bytes.append(text, length);
  // UTF-8 needs no conversion. For other pages the converted bytes replace the originals, and
  // messages go to a silent log because the caller passes none.
  if (page != 65001 && bytes.getSize()) {
    ByteBuffer utf8;
    CodePageConverter converter;
    SilentLog log;
    converter.convert(page, 65001, bytes.getData(), bytes.getSize(), utf8, log);
    bytes.moveFrom(utf8);
  }
  // An empty value is a success that leaves out untouched.
  return bytes.getSize() == 0 || out.appendBytes(bytes.getData(), bytes.getSize());
}

}  // namespace complib
