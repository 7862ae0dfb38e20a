// The MultiFormText operations that need the codecs, the HTML helpers or
// the dates: encodings in a charset, transformations, and the
// UTF-8 and ANSI form operations of a MultiFormText.
#include "complib/core/multi_form_text.h"

#include <cstring>
#include <initializer_list>

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/transfer_codec.h"
#include "complib/charset/url_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "complib/markup/html_helper.h"

namespace complib {

namespace {

// Bytes read in the charset ("ansi" for an unknown one), set as UTF-8.
void setFromCharset(MultiFormText& text, const ByteBuffer& bytes, const char* charset) {
  CharsetSpec spec;
  spec.setByName(charset);
  int page = spec.codePage();
  if (page == 0) page = LibraryGlobals::ansiCodePage();
  CodePageConverter converter;
  // Conversion errors are not reported to the caller: they go to a log local to this call, and
  // whatever bytes were produced become the text.
  SilentLog log;
  ByteBuffer utf8;
  if (bytes.getSize() != 0) converter.convert(page, 65001, bytes.getData(), bytes.getSize(), utf8, log);
  text.setUtf8Bytes(utf8.getData(), utf8.getSize());
}

// Counterpart of setFromCharset: out receives the text's bytes in the named charset, ready for a
// transfer encoding.
void encodedIn(MultiFormText& text, const char* charset, ByteBuffer& out) {
  CharsetSpec spec;
  spec.setByName(charset);
  text.getEncoded(spec, out);
}

// Runs fn on the ANSI form without keeping a lossy one.
template <class F>
auto onAnsi(MultiFormText& text, F&& fn) {
  // An ANSI form already at hand is used directly, which saves the copy and the test below.
  if (text.ansiIsValid()) return fn(text.ansiBuffer());
  MultiFormText copy;
  copy.copyFrom(text);
  // The test runs on the copy, so that text itself gains no lossy form from a mere comparison.
  if (copy.fitsAnsi()) {
    // An exact ANSI form may be kept.
    text.ansiBuffer();
    return fn(text.ansiBuffer());
  }
  // This buffer belongs to the local copy and dies on return, so fn must not return a pointer into
  // it.
  return fn(copy.ansiBuffer());
}

void mapCase(MultiFormText& text, bool upper) {
  ByteBuffer units;
  const ByteBuffer& u = text.utf16Buffer();
  // Works on a copy, because setUtf16Units replaces the very buffer that u refers to.
  units.append(u.getData(), u.getSize());
  if (upper)
    units.upperCaseUtf16();
  else
    units.lowerCaseUtf16();
  // The size includes the terminating zero unit: "Ab" takes 6 bytes, so count is 3 and the length
  // passed on is 2. The test for zero keeps the unsigned subtraction from wrapping.
  const std::uint32_t count = units.getSize() / 2;
  text.setUtf16Units(reinterpret_cast<const char16_t*>(units.getData()), count > 0 ? count - 1 : 0);
}

}  // namespace

// --- Encodings in a charset --------------------------------------------------

void MultiFormText::urlDecodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  urlDecode(text.utf8Buffer(), bytes);
  setFromCharset(text, bytes, charset);
}

void MultiFormText::urlEncodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  // The charset step comes before the escaping and decides which bytes get escaped: é is one byte
  // in windows-1252 and two in UTF-8.
  encodedIn(text, charset, bytes);
  TextBuffer out;
  urlEncodeBuffer(bytes, out);
  text.setUtf8(out.getString());
}

void MultiFormText::base64DecodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  TransferCodec codec;
  // t refers to the text's own buffer, so the decoded bytes must be complete in a separate buffer
  // before setFromCharset replaces the text.
  const TextBuffer& t = text.utf8Buffer();
  codec.decodeBase64ToBuffer(t.getString(), t.getSize(), bytes);
  setFromCharset(text, bytes, charset);
}

void MultiFormText::base64EncodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  encodedIn(text, charset, bytes);
  TextBuffer out;
  // The result is a single line without breaks, whatever its length.
  encodeBase64NoWrap(bytes.getData(), bytes.getSize(), out);
  text.setUtf8(out.getString());
}

void MultiFormText::qpDecodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  TransferCodec codec;
  const TextBuffer& t = text.utf8Buffer();
  codec.decodeQuotedPrintable(t.getString(), t.getSize(), bytes);
  setFromCharset(text, bytes, charset);
}

// Encodes to the charset first, so é in iso-8859-1 comes out as =E9 and in UTF-8 as =C3=A9.
void MultiFormText::qpEncodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  encodedIn(text, charset, bytes);
  TextBuffer out;
  TransferCodec codec;
  codec.encodeQuotedPrintable(bytes.getData(), bytes.getSize(), out);
  text.setUtf8(out.getString());
}

void MultiFormText::hexDecodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  // Decodes into a separate buffer before the text is overwritten with those bytes read in the
  // charset.
  text.utf8Buffer().decodeHex(bytes);
  setFromCharset(text, bytes, charset);
}

void MultiFormText::hexEncodeInCharset(const char* charset) {
  MultiFormText& text = *this;
  ByteBuffer bytes;
  encodedIn(text, charset, bytes);
  TextBuffer out;
  // The digits describe the bytes in the charset, not the characters: é gives two digits in
  // iso-8859-1 and four in UTF-8.
  bytes.appendHexTo(out);
  text.setUtf8(out.getString());
}

// --- Transformations ---------------------------------------------------------

void MultiFormText::linkifyHtml() {
  MultiFormText& text = *this;
  // Edits a copy and stores it back through setUtf8 once the body is finished.
  TextBuffer t(text.utf8Buffer());
  t.linkifyHtmlBody();
  text.setUtf8(t.getString());
}

void MultiFormText::decodeCharRefs() {
  MultiFormText& text = *this;
  TextBuffer named(text.utf8Buffer());
  // Named entities go first, so a numeric reference that this pass uncovers is decoded by the next
  // one.
  named.decodeHtmlEntitiesUtf8();
  ByteBuffer out;
  SilentLog log;
  // Page 65001 lets the text between references pass through byte for byte, and the result can be
  // set as UTF-8 directly.
  decodeNumericCharRefs(named, out, 65001, log);
  text.setUtf8Bytes(out.getData(), out.getSize());
}

void MultiFormText::htmlEncodeAnsi() {
  MultiFormText& text = *this;
  // Goes through the ANSI form, so the text afterwards is limited to what that form can hold.
  TextBuffer a(text.ansiBuffer());
  a.encodeHtmlEntities();
  text.setAnsi(a.getString());
}

void MultiFormText::htmlDecode() {
  MultiFormText& text = *this;
  // Decodes in a form that is already valid. Without an ANSI one the UTF-8 text is edited in
  // place, which avoids a possibly lossy conversion.
  if (text.ansiIsValid()) {
    TextBuffer a(text.ansiBuffer());
    a.decodeHtmlEntitiesAnsi();
    text.setAnsi(a.getString());
  } else {
    text.editUtf8().decodeHtmlEntitiesUtf8();
  }
}

void MultiFormText::xmlUnescape() {
  MultiFormText& text = *this;
  // Same choice as in htmlDecode: the ANSI form is used if it exists and is not created for this.
  if (text.ansiIsValid()) {
    TextBuffer a(text.ansiBuffer());
    a.unescapeBasicXml();
    text.setAnsi(a.getString());
  } else {
    text.editUtf8().unescapeBasicXml();
  }
}

void MultiFormText::toLower() {
  MultiFormText& text = *this;
  mapCase(text, false);
}
void MultiFormText::toUpper() {
  MultiFormText& text = *this;
  mapCase(text, true);
}

bool MultiFormText::parseIso8601Into(CalendarTime& out) {
  MultiFormText& text = *this;
  return parseIso8601Date(text.utf8Buffer(), out);
}

void MultiFormText::setIso8601Utc(CalendarTime& value) {
  MultiFormText& text = *this;
  TextBuffer out;
  formatIso8601Utc(value, out);
  text.setUtf8(out.getString());
}

// Finds start, then second behind it, and returns what lies before the next end. In "a=1;b=2;" the
// markers "b", "=" and ";" give "2". Null or empty markers are skipped. A marker that is not found
// returns false with out empty.
bool MultiFormText::extractBetween(const char* start, const char* second, const char* end,
                                   MultiFormText& out) {
  MultiFormText& text = *this;
  // The source is read after this, so out must be a different object from the text.
  out.clear();
  const char* p = text.getUtf8();
  for (const char* marker : {start, second}) {
    if (marker == nullptr || *marker == 0) continue;
    const char* at = std::strstr(p, marker);
    if (at == nullptr) return false;
    p = at + std::strlen(marker);
  }
  if (end != nullptr && *end != 0) {
    const char* stop = std::strstr(p, end);
    if (stop == nullptr) return false;
    out.setUtf8Bytes(p, static_cast<std::uint32_t>(stop - p));
  } else {
    // Without an end marker the result runs to the end of the text.
    out.setUtf8(p);
  }
  return true;
}

// Reads eight hex digits as four bytes, lowest first: "01000000" gives 1 and "FFFFFFFF" gives -1.
// Bad input returns 0, which callers cannot tell from a real zero.
std::int32_t MultiFormText::parseHex32() {
  MultiFormText& text = *this;
  if (text.getLength() != 8) return 0;
  ByteBuffer bytes;
  bytes.appendDecoded(text.getUtf8(), "hex");
  if (bytes.getSize() < 4) return 0;
  const std::uint8_t* d = bytes.getData();
  // The bytes are widened to unsigned before shifting, since moving a high byte into the sign bit
  // of a signed int would be a problem.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
                                   static_cast<std::uint32_t>(d[2]) << 16 |
                                   static_cast<std::uint32_t>(d[3]) << 24);
}

void MultiFormText::padHexEven() {
  MultiFormText& text = *this;
  // Hex is decoded in pairs, so an odd text gets a leading zero that keeps its value: "ABC"
  // becomes "0ABC".
  if (text.getLength() % 2 != 0) text.prependUtf8("0");
}

bool MultiFormText::isHex() {
  MultiFormText& text = *this;
  // Hex digits are ASCII and look the same in both forms, so the one at hand serves.
  return text.ansiIsValid() ? text.ansiBuffer().isHex() : text.utf8Buffer().isHex();
}

std::int32_t MultiFormText::toInt() {
  MultiFormText& text = *this;
  return text.utf8Buffer().toInt();
}
double MultiFormText::toDouble() {
  MultiFormText& text = *this;
  return text.utf8Buffer().toDouble();
}

// --- UTF-8 form --------------------------------------------------------------

void MultiFormText::trimBlanks() {
  MultiFormText& text = *this;
  // This and the next three methods edit the UTF-8 form in place through editUtf8, without a copy.
  text.editUtf8().trimBlanks();
}
void MultiFormText::collapseWhitespace() {
  MultiFormText& text = *this;
  text.editUtf8().collapseWhitespace();
}
void MultiFormText::toCrlf() {
  MultiFormText& text = *this;
  text.editUtf8().toCrlf();
}
void MultiFormText::toLf() {
  MultiFormText& text = *this;
  text.editUtf8().toLf();
}

int MultiFormText::replaceBetween(const char* begin, const char* end, const char* from, const char* to) {
  MultiFormText& text = *this;
  TextBuffer t(text.utf8Buffer());
  const int n = t.replaceBetween(begin, end, from, to);
  // The text is set again only if something was replaced; otherwise it is left exactly as it was.
  if (n > 0) text.setUtf8(t.getString());
  return n;
}

void MultiFormText::truncateAtString(const char* str, bool keep) {
  MultiFormText& text = *this;
  text.editUtf8().truncateAtString(str, keep);
}

void MultiFormText::shorten(std::uint32_t n) {
  MultiFormText& text = *this;
  // n counts bytes of the UTF-8 form, so é takes two.
  text.editUtf8().shorten(n);
}

bool MultiFormText::matchesWildcard(const char* pattern, bool caseSensitive) {
  MultiFormText& text = *this;
  if (pattern == nullptr) return false;
  // Skips a UTF-8 byte order mark at the start of the pattern, which would otherwise have to match
  // in the text.
  if (std::strncmp(pattern, "\xEF\xBB\xBF", 3) == 0) pattern += 3;
  return text.utf8Buffer().matchesWildcard(pattern, caseSensitive);
}

const char* MultiFormText::findLastByte(char c) {
  MultiFormText& text = *this;
  // The pointer leads into the text's own UTF-8 buffer and is good only until that buffer changes.
  // The search is by byte, so c should be ASCII.
  return text.utf8Buffer().findLastChar(c);
}

// --- ANSI form ---------------------------------------------------------------

bool MultiFormText::equalsAnsi(const char* s) {
  MultiFormText& text = *this;
  // s is compared as ANSI bytes. Like the other queries through onAnsi, this leaves no lossy form
  // behind in the text.
  return onAnsi(text, [&](const TextBuffer& a) { return a.equals(s); });
}
bool MultiFormText::equalsAnsiNoCase(const char* s) {
  MultiFormText& text = *this;
  return onAnsi(text, [&](const TextBuffer& a) { return a.equalsNoCase(s); });
}
int MultiFormText::compareAnsi(const char* s) {
  MultiFormText& text = *this;
  return onAnsi(text, [&](const TextBuffer& a) { return a.compare(s); });
}
bool MultiFormText::beginsWithAnsi(const char* s, bool noCase) {
  MultiFormText& text = *this;
  if (s == nullptr) return false;
  return onAnsi(text, [&](const TextBuffer& a) { return noCase ? a.beginsWithNoCase(s) : a.beginsWith(s); });
}
bool MultiFormText::matchesWildcardAnsi(const char* pattern, bool caseSensitive) {
  MultiFormText& text = *this;
  return onAnsi(text, [&](const TextBuffer& a) { return a.matchesWildcard(pattern, caseSensitive); });
}
bool MultiFormText::containsAnsi(const char* s) {
  MultiFormText& text = *this;
  return onAnsi(text, [&](const TextBuffer& a) { return a.contains(s); });
}
int MultiFormText::indexOfAnsi(const char* s) {
  MultiFormText& text = *this;
  if (s == nullptr) return -1;
  return onAnsi(text, [&](const TextBuffer& a) {
    // This is a byte offset in the ANSI form; the result is in UTF-16 units. They differ where the
    // code page uses two bytes for a character: with two such characters ahead of the match, 4
    // becomes 2.
    const int at = a.indexOf(s);
    // Not found and a match at the very start need no conversion.
    if (at <= 0) return at;
    MultiFormText prefix;
    prefix.setAnsiBytes(a.getString(), static_cast<std::uint32_t>(at));
    return static_cast<int>(prefix.getUtf16Length());
  });
}
int MultiFormText::replaceAllAnsi(const char* from, const char* to) {
  MultiFormText& text = *this;
  // Unlike the queries above, the replacing methods ask the text itself for its ANSI form. They
  // store the edited copy only when something was replaced.
  TextBuffer a(text.ansiBuffer());
  const int n = a.replaceAll(from, to);
  if (n > 0) text.setAnsi(a.getString());
  return n;
}
bool MultiFormText::replaceFirstAnsi(const char* from, const char* to) {
  MultiFormText& text = *this;
  TextBuffer a(text.ansiBuffer());
  const bool done = a.replaceFirst(from, to);
  if (done) text.setAnsi(a.getString());
  return done;
}
void MultiFormText::removeAnsiCharFrom(char c, std::uint32_t start) {
  MultiFormText& text = *this;
  TextBuffer a(text.ansiBuffer());
  // start is a byte position in the ANSI form. The result is stored back even if no character was
  // removed.
  a.removeCharFrom(c, start);
  text.setAnsi(a.getString());
}

// --- Two texts ---------------------------------------------------------------

bool MultiFormText::equalsTextNoCase(MultiFormText& other) {
  MultiFormText& text = *this;
  // With an ANSI form on the other side, the comparison is made in ANSI and that text needs no
  // conversion.
  if (other.ansiIsValid()) {
    const TextBuffer& o = other.ansiBuffer();
    return onAnsi(text, [&](const TextBuffer& a) {
      // Sizes are compared first, which also tells apart texts that agree up to an embedded zero.
      return a.getSize() == o.getSize() && a.equalsNoCase(o.getString());
    });
  }
  const char16_t* a = text.getUtf16();
  const char16_t* b = other.getUtf16();
  for (;; ++a, ++b) {
    // Compares single 16-bit units in lower case. A shorter text ends with a zero that differs
    // from the other's unit, so the loop returns before either pointer passes its terminator.
    const std::uint16_t x = CharCase16::toLower16(*a), y = CharCase16::toLower16(*b);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace complib
