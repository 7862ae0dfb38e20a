// ApiString: the flag rule, the wide twins, the result buffer, files,
// charsets, splitting and the forwards to the text object.
#include "complib/io/api_string.h"

#include <cstring>
#include <new>
#include <string>

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/transfer_codec.h"
#include "complib/charset/url_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/object_pool.h"
#include "complib/core/ptr_array.h"
#include "complib/core/random_source.h"
#include "complib/core/text_buffer.h"
#include "complib/core/win_types.h"
#include "complib/io/api_string_list.h"
#include "complib/io/file_ops.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "complib/markup/string_list.h"

namespace complib {

namespace {

// The other's best valid form into text (ANSI, else UTF-8, else UTF-16).
void copyBestForm(MultiFormText& other, MultiFormText& text) {
  // Picks a form already marked valid, so the UTF-16 getter is called only when neither narrow
  // form can be used.
  if (other.ansiIsValid())
    text.setAnsi(other.ansiBuffer().getString());
  else if (other.utf8IsValid())
    text.setUtf8(other.utf8Buffer().getString());
  else
    text.setUtf16(other.getUtf16());
}

// The getters that produce a form are not const, so reading another string's UTF-8 needs this
// mutable access. It dereferences without a test: callers check text_ first.
MultiFormText& mut(const ApiString& s) {
  return *s.textObject();
}

// loadFile treats a result of 0 as no usable page.
int charsetPage(const char* name) {
  CharsetSpec spec;
  spec.setByName(name);
  return spec.codePage();
}

void encodedIn(MultiFormText& text, const char* charsetName, ByteBuffer& out) {
  CharsetSpec spec;
  spec.setByName(charsetName);
  text.getEncoded(spec, out);
}

}  // namespace

// --- Lifetime ------------------------------------------------------------------

ApiString::ApiString() : text_(ObjectPool::takeMultiFormText()) {}

// Just the text is copied. The UTF-8 flag and the getEncoded buffer are not taken from the other
// string.
ApiString::ApiString(const ApiString& other) : OwnedBlockHolder(), text_(MultiFormText::create()) {
  if (text_ != nullptr && other.text_ != nullptr) copyBestForm(*other.text_, *text_);
}

// The text object goes back to the pool instead of being deleted; the encoded result belongs to
// this object alone.
ApiString::~ApiString() {
  ObjectPool::releaseMultiFormText(text_);
  delete result_;
}

// Gives null if the object cannot be allocated. The text object inside can be missing too, so
// callers that need it test both.
ApiString* ApiString::create() {
  return new (std::nothrow) ApiString();
}

// --- Arguments -----------------------------------------------------------------

const char* ApiString::asUtf8(const char* text, MultiFormText& scratch) const {
  // The result is either the argument itself or a pointer into scratch, so scratch must outlive
  // its use. Null stays null, which lets callers tell a missing argument from an empty one.
  if (text == nullptr) return nullptr;
  if (utf8_) return text;
  scratch.setAnsi(text);
  return scratch.getUtf8();
}

const char* ApiString::wideAsUtf8(const char16_t* text, MultiFormText& scratch) {
  if (text == nullptr) return nullptr;
  // Cleared first because the conversion works by appending.
  scratch.clear();
  scratch.appendUtf16(text);
  return scratch.getUtf8();
}

const char* ApiString::wideAsAnsi(const char16_t* text, MultiFormText& scratch) {
  if (text == nullptr) return nullptr;
  scratch.clear();
  scratch.appendUtf16(text);
  return scratch.getAnsi();
}

// Produces the form the narrow overload expects under the current flag, so that overload's own
// asUtf8 step reads it correctly.
const char* ApiString::fromWide(const char16_t* text, MultiFormText& scratch) const {
  return utf8_ ? wideAsUtf8(text, scratch) : wideAsAnsi(text, scratch);
}

// The wide twin of a narrow method: the argument converted by the flag.
#define WIDE1(call, a) \
  MultiFormText s1;    \
  return call(fromWide(a, s1))
// Two scratch objects are needed because both converted pointers must be alive during the one
// call.
#define WIDE2(call, a, b) \
  MultiFormText s1, s2;   \
  return call(fromWide(a, s1), fromWide(b, s2))

// --- Reading -------------------------------------------------------------------

const char* ApiString::getString() {
  // The flag settles which narrow form the caller sees; getAnsi and getUtf8 ignore it.
  if (text_ == nullptr) return nullptr;
  return utf8_ ? text_->getUtf8() : text_->getAnsi();
}
const char* ApiString::getAnsi() {
  return text_ ? text_->getAnsi() : nullptr;
}
const char* ApiString::getUtf8() {
  return text_ ? text_->getUtf8() : nullptr;
}
const char16_t* ApiString::getWide() {
  return text_ ? text_->getUtf16() : nullptr;
}

// Compares addresses, not contents, and recognises just the start of the ANSI or UTF-8 buffer: a
// pointer into the middle, or to the UTF-16 form, gives false. Validity is tested before a buffer
// is fetched.
bool ApiString::isOwnBuffer(const char* p) const {
  if (text_ == nullptr || p == nullptr) return false;
  if (text_->ansiIsValid() && p == text_->ansiBuffer().getString()) return true;
  return text_->utf8IsValid() && p == text_->utf8Buffer().getString();
}

// The bytes are kept in result_, so the returned pointer lasts until the next getEncoded on this
// object or its destruction. No text object gives null; failing to create the buffer gives an
// empty string.
const char* ApiString::getEncoded(const char* charsetName) {
  if (text_ == nullptr) return nullptr;
  ByteBuffer bytes;
  encodedIn(*text_, charsetName, bytes);
  if (result_ == nullptr) result_ = TextBuffer::create();
  if (result_ == nullptr) return "";
  // Emptied before the append, or the previous result would stay in front of the new bytes.
  result_->clearAndFree();
  result_->appendAllBytes(bytes.getData(), bytes.getSize());
  return result_->getString();
}

// The name goes over as UTF-8 whatever the flag, since the narrow overload uses it without
// converting.
const char* ApiString::getEncoded(const char16_t* charsetName) {
  MultiFormText s1;
  return getEncoded(wideAsUtf8(charsetName, s1));
}

// --- Setting -------------------------------------------------------------------

void ApiString::setString(const char* text) {
  // Null sets an empty text, whereas the append methods ignore null.
  if (text_ != nullptr) text_->setText(text != nullptr ? text : "", utf8_);
}
void ApiString::setString(const char16_t* text) {
  if (text_ != nullptr) text_->setUtf16(text != nullptr ? text : u"");
}
void ApiString::setAnsi(const char* text) {
  if (text_ != nullptr) text_->setAnsi(text != nullptr ? text : "");
}
void ApiString::setUtf8(const char* text) {
  if (text_ != nullptr) text_->setUtf8(text != nullptr ? text : "");
}
void ApiString::setFrom(const ApiString& other) {
  // Two strings sharing one text object are left alone; copying would set the text from its own
  // buffer.
  if (text_ != nullptr && other.text_ != nullptr && other.text_ != text_) copyBestForm(*other.text_, *text_);
}
// Goes through UTF-8 whatever forms the source holds, where setFrom takes the first valid one.
void ApiString::copyFrom(const ApiString& other) {
  if (text_ != nullptr && other.text_ != nullptr && other.text_ != text_)
    text_->setUtf8(mut(other).getUtf8());
}
// The caller owns the new string. Its content is copied through UTF-8; the flag is not carried
// over, unlike in substring.
ApiString* ApiString::clone() const {
  if (text_ == nullptr) return nullptr;
  ApiString* c = create();
  if (c != nullptr && c->text_ != nullptr) c->text_->setUtf8(text_->getUtf8());
  return c;
}
ApiString& ApiString::setInt(int value) {
  if (text_ != nullptr) {
    // The value is written by appending, so the old text has to go first.
    text_->clearAndFree();
    text_->appendInt(value);
  }
  return *this;
}
ApiString& ApiString::setBool(bool value) {
  if (text_ != nullptr) {
    text_->clearAndFree();
    text_->appendAnsi(value ? "true" : "false");
  }
  return *this;
}
ApiString& ApiString::setChar(char ansiChar) {
  if (text_ != nullptr) {
    text_->clearAndFree();
    // The second element terminates the string; a zero character therefore yields an empty text.
    const char s[2] = {ansiChar, 0};
    text_->appendAnsi(s);
  }
  return *this;
}
void ApiString::clear() {
  if (text_ != nullptr) text_->clearAndFree();
}

// --- Appending -----------------------------------------------------------------

void ApiString::append(const char* text) {
  // Null leaves the text unchanged. A narrow argument is turned into UTF-8 by the flag before it
  // is added.
  if (text_ == nullptr || text == nullptr) return;
  MultiFormText s;
  text_->appendUtf8(asUtf8(text, s));
}
void ApiString::append(const char16_t* text) {
  if (text_ == nullptr || text == nullptr) return;
  MultiFormText s1;
  append(fromWide(text, s1));
}
void ApiString::appendN(const char* text, int n) {
  if (text_ == nullptr || text == nullptr || n <= 0) return;
  // n is an upper limit in bytes: "abcdef" with 4 adds four, "ab" with 4 adds two. strnlen does
  // not look past n, so the text needs no terminator within that range.
  const std::uint32_t len = static_cast<std::uint32_t>(strnlen(text, static_cast<std::size_t>(n)));
  if (utf8_) {
    text_->appendUtf8Bytes(text, len);
  } else {
    // The cut piece is converted on its own, since ANSI bytes cannot be added as UTF-8.
    MultiFormText s;
    s.setAnsiBytes(text, len);
    text_->appendUtf8(s.getUtf8());
  }
}
void ApiString::appendN(const char16_t* text, int n) {
  if (text_ == nullptr || text == nullptr || n <= 0) return;
  // Here n counts 16-bit units, so a surrogate pair uses up two. The limit is tested before the
  // unit is read.
  std::uint32_t len = 0;
  while (len < static_cast<std::uint32_t>(n) && text[len] != 0) ++len;
  text_->appendUtf16Units(text, len);
}
void ApiString::appendUtf8(const char* text) {
  if (text_ != nullptr && text != nullptr) text_->appendUtf8(text);
}
void ApiString::appendAnsi(const char* text) {
  if (text_ != nullptr && text != nullptr) text_->appendAnsi(text);
}
void ApiString::appendAnsiChar(char c) {
  const char s[2] = {c, 0};
  appendAnsi(s);
}
void ApiString::appendApiString(const ApiString& other) {
  if (text_ == nullptr || other.text_ == nullptr) return;
  // Appending a string to itself works from a copy; otherwise the source buffer would be the one
  // being grown.
  if (other.text_ == text_) {
    MultiFormText copy;
    copy.copyFrom(*text_);
    text_->appendText(copy);
    return;
  }
  MultiFormText& o = *other.text_;
  // Same preference as copyBestForm: ANSI, then UTF-8, then UTF-16.
  if (o.ansiIsValid())
    text_->appendAnsi(o.ansiBuffer().getString());
  else if (o.utf8IsValid())
    text_->appendUtf8(o.utf8Buffer().getString());
  else
    text_->appendUtf16(o.getUtf16());
}
void ApiString::appendInt(int value) {
  if (text_ != nullptr) text_->appendInt(value);
}
void ApiString::appendHexDump(const void* bytes, int n) {
  // A negative count must be refused here, as the cast to unsigned would make it huge.
  if (text_ == nullptr || bytes == nullptr || n < 0) return;
  TextBuffer dump;
  dump.appendHexDump(bytes, static_cast<std::uint32_t>(n));
  text_->appendUtf8Buffer(dump);
}
void ApiString::appendCurrentDate() {
  if (text_ == nullptr) return;
  TextBuffer date;
  currentRfc822Date(date);
  text_->appendUtf8Buffer(date);
}
void ApiString::appendDate(const SystemTime& value) {
  // The second argument marks the value as local time (1); appendDateUtc passes 0.
  appendDateOf(value, 1);
}
void ApiString::appendDateUtc(const SystemTime& value) {
  appendDateOf(value, 0);
}
void ApiString::appendDateOf(const SystemTime& value, std::uint8_t isLocal) {
  if (text_ == nullptr) return;
  CalendarTime when;
  // isLocal is handed on with the system time, and the resulting moment is formatted as an RFC 822
  // date.
  when.setFromSystemTime(value, isLocal);
  TextBuffer date;
  formatRfc822Date(when, date);
  text_->appendUtf8Buffer(date);
}
void ApiString::appendFromCharset(const char* bytes, const char* charsetName) {
  if (text_ == nullptr || bytes == nullptr) return;
  // Converts from the named charset to 65001, the UTF-8 code page, with messages going to a silent
  // log. The length comes from strlen, so the input ends at its first zero byte. The charset name
  // is passed as given, without the flag's conversion.
  CodePageConverter converter;
  SilentLog log;
  ByteBuffer out;
  converter.convertFromNamedCharset(charsetName, 65001, bytes, static_cast<std::uint32_t>(std::strlen(bytes)),
                                    out, log);
  text_->appendUtf8Bytes(out.getData(), out.getSize());
}
void ApiString::appendRandom(int count, const char* encoding) {
  // count is the number of random bytes drawn, not of characters appended; the encoding decides
  // how long the text becomes.
  if (text_ == nullptr || count <= 0) return;
  ByteBuffer bytes;
  RandomSource::appendRandomBytes(count, bytes);
  TextBuffer encoded;
  bytes.encodeTo(encoding, encoded);
  text_->appendUtf8Buffer(encoded);
}
void ApiString::appendLastError() {
  if (text_ != nullptr) text_->appendLastErrorText();
}
void ApiString::prepend(const char* text) {
  if (text_ == nullptr || text == nullptr) return;
  // Under the ANSI flag the narrow form is prepended directly instead of being converted first, as
  // append does.
  if (utf8_)
    text_->prependUtf8(text);
  else
    text_->prependNarrow(text);
}
void ApiString::prepend(const char16_t* text) {
  if (text_ == nullptr || text == nullptr) return;
  MultiFormText s1;
  prepend(fromWide(text, s1));
}

// --- Tests and searches --------------------------------------------------------

bool ApiString::beginsWith(const char* text) {
  if (text_ == nullptr || text == nullptr) return false;
  // With the UTF-8 flag the UTF-8 prefix is tested as given. Otherwise the text's own ANSI form is
  // compared, so the argument needs no conversion.
  if (utf8_) return text_->beginsWith(text, false);
  return text_->ansiBuffer().beginsWith(text);
}
bool ApiString::beginsWith(const char16_t* text) {
  WIDE1(beginsWith, text);
}
bool ApiString::beginsWith(const ApiString& other) {
  if (text_ == nullptr || other.text_ == nullptr) return false;
  // Copied out first, so the pointer handed on stays good whatever the call does with the buffers,
  // even if other is this string.
  const std::string o = mut(other).getUtf8();
  return text_->beginsWith(o.c_str(), false);
}

bool ApiString::endsWith(const char* text) {
  if (text_ == nullptr) return false;
  // A null suffix counts as matched, while a null prefix in beginsWith does not.
  if (text == nullptr) return true;
  MultiFormText s;
  return text_->endsWith(asUtf8(text, s));
}
bool ApiString::endsWith(const char16_t* text) {
  // Keeps the narrow rule for null: true as long as there is a text.
  if (text == nullptr) return text_ != nullptr;
  WIDE1(endsWith, text);
}
bool ApiString::endsWith(const ApiString& other) {
  if (text_ == nullptr || other.text_ == nullptr) return false;
  const std::string o = mut(other).getUtf8();
  return text_->endsWith(o.c_str());
}

int ApiString::indexOf(const char* text) {
  // -1 stands for not found and also for a missing text or argument.
  if (text_ == nullptr || text == nullptr) return -1;
  MultiFormText s;
  // The needle is held in its own string because text may point into this object's buffer.
  const std::string t = asUtf8(text, s);
  return text_->indexOf(t.c_str());
}
int ApiString::indexOf(const char16_t* text) {
  if (text_ == nullptr || text == nullptr) return -1;
  WIDE1(indexOf, text);
}
int ApiString::indexOf(const ApiString& other) {
  if (text_ == nullptr || other.text_ == nullptr) return -1;
  const std::string o = mut(other).getUtf8();
  return text_->indexOf(o.c_str());
}

bool ApiString::contains(const char* text) {
  if (text_ == nullptr || text == nullptr) return false;
  if (utf8_) return text_->contains(text);
  MultiFormText s;
  const std::string t = asUtf8(text, s);
  return text_->contains(t.c_str());
}
bool ApiString::contains(const char16_t* text) {
  WIDE1(contains, text);
}
bool ApiString::containsNoCase(const char* text) {
  if (text_ == nullptr || text == nullptr) return false;
  if (utf8_) return text_->containsNoCase(text);
  // The ANSI case has its own comparison, so the argument is passed on unconverted.
  return text_->containsNoCaseAnsi(text);
}
bool ApiString::containsNoCase(const char16_t* text) {
  WIDE1(containsNoCase, text);
}

bool ApiString::equals(const char* text) {
  if (text_ == nullptr) return false;
  MultiFormText s;
  // A null argument stays null and is left to the text object's equals, where equalsNoCase answers
  // false itself.
  const char* t = asUtf8(text, s);
  return text_->equals(t);
}
bool ApiString::equals(const char16_t* text) {
  WIDE1(equals, text);
}
bool ApiString::equals(const ApiString& other) {
  if (text_ == nullptr || other.text_ == nullptr) return false;
  // Settles a comparison with the same text object without looking at its content.
  if (other.text_ == text_) return true;
  return text_->equalsText(*other.text_);
}
bool ApiString::equalsNoCase(const char* text) {
  if (text_ == nullptr || text == nullptr) return false;
  MultiFormText s;
  const std::string t = asUtf8(text, s);
  return text_->equalsNoCase(t.c_str());
}
bool ApiString::equalsNoCase(const char16_t* text) {
  WIDE1(equalsNoCase, text);
}
bool ApiString::equalsNoCase(const ApiString& other) {
  if (text_ == nullptr || other.text_ == nullptr) return false;
  const std::string o = mut(other).getUtf8();
  return text_->equalsNoCase(o.c_str());
}
int ApiString::compare(const ApiString& other) {
  // A missing text on either side gives 0, the same answer as for equal strings.
  if (text_ == nullptr || other.text_ == nullptr) return 0;
  return text_->compareUtf16(*other.text_);
}

bool ApiString::matchesWildcard(const char* pattern) {
  if (text_ == nullptr || pattern == nullptr) return false;
  MultiFormText s;
  const std::string p = asUtf8(pattern, s);
  // The last argument makes the match case-sensitive; the NoCase methods pass false.
  return text_->utf8Buffer().matchesWildcard(p.c_str(), true);
}
bool ApiString::matchesWildcard(const char16_t* pattern) {
  WIDE1(matchesWildcard, pattern);
}
bool ApiString::matchesWildcard(const ApiString& pattern) {
  if (text_ == nullptr || pattern.text_ == nullptr) return false;
  const std::string p = mut(pattern).getUtf8();
  return text_->utf8Buffer().matchesWildcard(p.c_str(), true);
}
bool ApiString::matchesWildcardNoCase(const char* pattern) {
  if (text_ == nullptr || pattern == nullptr) return false;
  MultiFormText s;
  const std::string p = asUtf8(pattern, s);
  return text_->utf8Buffer().matchesWildcard(p.c_str(), false);
}
bool ApiString::matchesWildcardNoCase(const char16_t* pattern) {
  WIDE1(matchesWildcardNoCase, pattern);
}

// --- Replacing -----------------------------------------------------------------

int ApiString::replaceAll(const char* from, const char* to) {
  // An empty search string is turned away with 0, since it has no definite place in the text.
  if (text_ == nullptr || from == nullptr || *from == 0) return 0;
  MultiFormText s1, s2;
  const std::string f = asUtf8(from, s1);
  // A null replacement means deletion, just as an empty one does.
  const std::string t = to != nullptr ? asUtf8(to, s2) : "";
  return text_->replaceAll(f.c_str(), t.c_str());
}
int ApiString::replaceAll(const char16_t* from, const char16_t* to) {
  WIDE2(replaceAll, from, to);
}
int ApiString::replaceAll(const ApiString& from, const ApiString& to) {
  if (text_ == nullptr || from.text_ == nullptr || to.text_ == nullptr) return 0;
  // Both operands are copied before the text changes, so either may be this very string.
  const std::string f = mut(from).getUtf8(), t = mut(to).getUtf8();
  if (f.empty()) return 0;
  return text_->replaceAll(f.c_str(), t.c_str());
}
bool ApiString::replaceFirst(const char* from, const char* to) {
  if (text_ == nullptr || from == nullptr || *from == 0) return false;
  MultiFormText s1, s2;
  const std::string f = asUtf8(from, s1);
  const std::string t = to != nullptr ? asUtf8(to, s2) : "";
  return text_->replaceFirst(f.c_str(), t.c_str());
}
bool ApiString::replaceFirst(const char16_t* from, const char16_t* to) {
  WIDE2(replaceFirst, from, to);
}
bool ApiString::replaceFirst(const ApiString& from, const ApiString& to) {
  if (text_ == nullptr || from.text_ == nullptr || to.text_ == nullptr) return false;
  const std::string f = mut(from).getUtf8(), t = mut(to).getUtf8();
  if (f.empty()) return false;
  return text_->replaceFirst(f.c_str(), t.c_str());
}
int ApiString::removeAll(const ApiString& what) {
  // Removal is replacement by an empty string. If the temporary has no text object, the replace
  // call returns 0 and changes nothing.
  ApiString empty;
  return replaceAll(what, empty);
}
bool ApiString::removeFirst(const ApiString& what) {
  ApiString empty;
  return replaceFirst(what, empty);
}
int ApiString::replaceInRegions(const char* begin, const char* end, const char* from, const char* to) {
  if (text_ == nullptr || begin == nullptr || end == nullptr || from == nullptr) return 0;
  MultiFormText a, b, c, d;
  // The four arguments are copied before editUtf8 opens the text for change, so they may point
  // into this object's buffers.
  const std::string sb = asUtf8(begin, a), se = asUtf8(end, b), sf = asUtf8(from, c);
  const std::string st = to != nullptr ? asUtf8(to, d) : "";
  TextBuffer& text = text_->editUtf8();
  return text.replaceBetween(sb.c_str(), se.c_str(), sf.c_str(), st.c_str());
}
int ApiString::replaceInRegions(const char16_t* begin, const char16_t* end, const char16_t* from,
                                const char16_t* to) {
  // Always UTF-8, whatever the flag.
  const bool flag = utf8_;
  MultiFormText a, b, c, d;
  // The arguments are converted to UTF-8 here, so the flag has to say so during the inner call;
  // with the ANSI flag asUtf8 would convert them a second time.
  utf8_ = true;
  const int n =
      replaceInRegions(wideAsUtf8(begin, a), wideAsUtf8(end, b), wideAsUtf8(from, c), wideAsUtf8(to, d));
  // The caller's flag must be back in place before returning, or later narrow arguments would be
  // misread.
  utf8_ = flag;
  return n;
}

// --- Characters and sizes ------------------------------------------------------

char ApiString::charAt(int i) {
  // The index counts in the ANSI form, while charAtWide counts 16-bit units; the same index can
  // mean different characters where ANSI uses more than one byte.
  return text_ ? text_->ansiCharAt(i) : 0;
}
char16_t ApiString::charAtWide(int i) {
  return text_ ? text_->unitAt(i) : 0;
}
char ApiString::lastChar() {
  return text_ ? text_->lastAnsiChar() : 0;
}
int ApiString::countChar(char c) {
  // Counts bytes of the ANSI form equal to c.
  return text_ ? static_cast<int>(text_->ansiBuffer().countChar(c)) : 0;
}
int ApiString::toInt() {
  return text_ ? text_->utf8Buffer().toInt() : 0;
}
double ApiString::toDouble() {
  return text_ ? text_->utf8Buffer().toDouble() : 0;
}
bool ApiString::isEmpty() {
  // A missing text object counts as empty.
  return text_ == nullptr || text_->isEmpty();
}
int ApiString::getLength() {
  return text_ ? static_cast<int>(text_->getLength()) : 0;
}
int ApiString::getAnsiLength() {
  return text_ ? static_cast<int>(text_->getAnsiLength()) : 0;
}
int ApiString::getUtf8Length() {
  // The lengths differ by form: an accented e is two bytes in UTF-8 but one unit in UTF-16.
  // Offsets must be measured in the form they are used with.
  return text_ ? static_cast<int>(text_->getUtf8Length()) : 0;
}
int ApiString::getUtf16Length() {
  return text_ ? static_cast<int>(text_->getUtf16Length()) : 0;
}
void ApiString::shrink() {
  if (text_ != nullptr) text_->dropExtraForms();
}

// --- Whole-text changes --------------------------------------------------------

void ApiString::trim() {
  if (text_ != nullptr) text_->trim();
}
void ApiString::trimBlanks() {
  // Editing goes through the UTF-8 buffer, as in the next few methods.
  if (text_ != nullptr) text_->editUtf8().trimBlanks();
}
void ApiString::collapseWhitespace() {
  if (text_ != nullptr) text_->editUtf8().collapseWhitespace();
}
void ApiString::toCrlf() {
  if (text_ != nullptr) text_->editUtf8().toCrlf();
}
void ApiString::toLf() {
  if (text_ != nullptr) text_->editUtf8().toLf();
}

// Case changes go through UTF-16 and the library's 16-bit case mapping on
// every code page, so letters outside the Latin-1 upper half change too.
void ApiString::toLower() {
  if (text_ != nullptr) text_->toLower();
}
void ApiString::toUpper() {
  if (text_ != nullptr) text_->toUpper();
}
void ApiString::entityDecode() {
  if (text_ != nullptr) text_->htmlDecode();
}
void ApiString::entityDecodeBasic() {
  if (text_ != nullptr) text_->xmlUnescape();
}
void ApiString::numericRefDecode() {
  if (text_ != nullptr) text_->decodeCharRefs();
}
void ApiString::entityEncode() {
  if (text_ != nullptr) text_->htmlEncodeAnsi();
}
void ApiString::shortenBy(int n) {
  // Zero and negative counts do nothing; a negative one must not reach the unsigned cast.
  if (text_ != nullptr && n > 0) text_->shortenBy(static_cast<std::uint32_t>(n));
}
void ApiString::removeRange(int start, int count) {
  // A negative start or an empty range is ignored, since the casts would turn negatives into very
  // large values.
  if (text_ != nullptr && start >= 0 && count > 0)
    text_->removeUnits(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count));
}
void ApiString::truncateUnits(int n) {
  if (text_ == nullptr || n < 0) return;
  const std::uint32_t len = text_->getUtf16Length();
  // Keeps the first n UTF-16 units: with 10 units and n = 4, six are removed from index 4. An n at
  // or past the end changes nothing.
  if (static_cast<std::uint32_t>(n) < len)
    text_->removeUnits(static_cast<std::uint32_t>(n), len - static_cast<std::uint32_t>(n));
}
void ApiString::removeChar(char c) {
  if (text_ != nullptr) text_->removeAnsiChar(c);
}
void ApiString::replaceChar(char from, char to) {
  if (text_ != nullptr) text_->replaceAnsiChar(from, to);
}
void ApiString::removeCharFrom(char c, int start) {
  // A negative start is ignored rather than counted from the end.
  if (text_ != nullptr && start >= 0) text_->removeAnsiCharFrom(c, static_cast<std::uint32_t>(start));
}

// Transfer encodings in a charset: decoders read the decoded bytes in the
// charset, encoders encode the text's bytes in the charset.
#define IN_CHARSET(name, op)                      \
  void ApiString::name(const char* charsetName) { \
    if (text_ == nullptr) return;                 \
    MultiFormText s;                              \
    text_->op(asUtf8(charsetName, s));            \
  }
// Each line below defines one method that converts the charset name by the flag and passes it to
// the matching text operation. A null name is passed on as null.
IN_CHARSET(urlDecode, urlDecodeInCharset)
IN_CHARSET(urlEncode, urlEncodeInCharset)
IN_CHARSET(base64Decode, base64DecodeInCharset)
IN_CHARSET(base64Encode, base64EncodeInCharset)
IN_CHARSET(qpDecode, qpDecodeInCharset)
IN_CHARSET(qpEncode, qpEncodeInCharset)
IN_CHARSET(hexDecode, hexDecodeInCharset)
IN_CHARSET(hexEncode, hexEncodeInCharset)
#undef IN_CHARSET

// The charset conversions' wide twins always pass UTF-8.
#define WIDE_CHARSET(name)                        \
  void ApiString::name(const char16_t* charset) { \
    const bool flag = utf8_;                      \
    MultiFormText s1;                             \
    utf8_ = true;                                 \
    name(wideAsUtf8(charset, s1));                \
    utf8_ = flag;                                 \
  }
WIDE_CHARSET(urlDecode)
WIDE_CHARSET(urlEncode)
WIDE_CHARSET(base64Decode)
WIDE_CHARSET(base64Encode)
WIDE_CHARSET(qpDecode)
WIDE_CHARSET(qpEncode)
WIDE_CHARSET(hexDecode)
WIDE_CHARSET(hexEncode)
#undef WIDE_CHARSET

void ApiString::scramble() {
  if (text_ != nullptr) text_->scramble();
}
void ApiString::unscramble() {
  if (text_ != nullptr) text_->unscramble();
}

// --- Files ---------------------------------------------------------------------

bool ApiString::loadFile(const char* path, const char* charsetName) {
  if (text_ == nullptr || path == nullptr) return false;
  MultiFormText p;
  p.setText(path, utf8_);
  ByteBuffer bytes;
  // The text is untouched until the file has been read, so a failed load keeps the old content.
  if (!bytes.loadFile(p.getUtf8(), nullptr)) return false;
  MultiFormText c;
  // No charset name means the ANSI page. The name is brought to UTF-8 by the flag before the
  // lookup.
  int page = charsetPage(charsetName != nullptr ? asUtf8(charsetName, c) : "ansi");
  // A name that yields no page falls back to ANSI too, so loading goes on instead of failing.
  if (page == 0) page = LibraryGlobals::ansiCodePage();
  if (page == LibraryGlobals::ansiCodePage()) {
    text_->setAnsiBytes(bytes.getData(), bytes.getSize());
  } else if (page == 65001) {
    const std::uint8_t* d = bytes.getData();
    std::uint32_t n = bytes.getSize();
    // Drops a UTF-8 byte order mark, so EF BB BF 41 loads as "A". The size test comes first
    // because a shorter file has no third byte to read.
    if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
      d += 3;
      n -= 3;
    }
    text_->setUtf8Bytes(d, n);
  } else {
    CodePageConverter converter;
    SilentLog log;
    ByteBuffer utf8;
    // An empty file skips the converter; utf8 stays empty and so does the text.
    if (bytes.getSize() != 0) converter.convert(page, 65001, bytes.getData(), bytes.getSize(), utf8, log);
    text_->setUtf8Bytes(utf8.getData(), utf8.getSize());
  }
  // True says that the file was read; the converter's own outcome is not part of the answer.
  return true;
}

bool ApiString::loadFile(const char16_t* path, const char16_t* charsetName) {
  MultiFormText s1, s2;
  // Null survives fromWide, so a null path still fails and a null charset still means ANSI.
  return loadFile(fromWide(path, s1), fromWide(charsetName, s2));
}

bool ApiString::saveFile(const char* path, const char* charsetName) {
  if (text_ == nullptr || path == nullptr) return false;
  MultiFormText p;
  p.setText(path, utf8_);
  MultiFormText c;
  // The same default as in loadFile: no name selects ANSI.
  const char* name = charsetName != nullptr ? asUtf8(charsetName, c) : "ansi";
  ByteBuffer bytes;
  bool complete = true;
  // The name is compared without regard to case. This branch writes the bare ANSI bytes; the other
  // one may put a preamble in front, as its charset calls for.
  if (TextBuffer(name).equalsNoCase("ansi")) {
    // A text the ANSI page cannot hold is written as it converts.
    complete = text_->fitsAnsi();
    const TextBuffer& a = text_->ansiBuffer();
    bytes.append(a.getString(), a.getSize());
  } else {
    CharsetSpec spec;
    spec.setByName(name);
    complete = text_->getEncodedWithPreamble(spec, bytes);
  }
  // The file is written even when some characters did not fit the charset.
  const bool written = FileOps::writeWholeFile(p, bytes.getData(), bytes.getSize(), nullptr);
  // False can therefore mean either that the write failed or that the file exists but its text was
  // not fully representable.
  return written && complete;
}

bool ApiString::saveFile(const char16_t* path, const char16_t* charsetName) {
  MultiFormText s1, s2;
  return saveFile(fromWide(path, s1), fromWide(charsetName, s2));
}

// --- Lists and pieces ----------------------------------------------------------

ApiStringList* ApiString::listFromParts(void* partsArg, bool keepEmpty) {
  // Takes over the TextBuffer pieces in the array: afterwards each is owned by the list or
  // deleted, and the array is empty. The caller owns the returned list.
  PtrArray& parts = *static_cast<PtrArray*>(partsArg);
  ApiStringList* list = ApiStringList::create();
  if (list == nullptr || list->list() == nullptr) {
    delete list;
    // On failure the pieces have no other owner, so the array is made to own them and deletes
    // them.
    parts.setOwnsItems(true);
    parts.deleteAll();
    return nullptr;
  }
  list->SetUniqueMode(false);
  StringList* impl = list->list();
  for (int i = 0; i < parts.getSize(); ++i) {
    auto* part = static_cast<TextBuffer*>(parts.elementAt(i));
    if (part == nullptr) continue;
    // An empty piece, such as the one between the commas in "a,,b", is freed here unless it is
    // wanted; the others pass to the list without being copied.
    if (part->getSize() == 0 && !keepEmpty)
      delete part;
    else
      impl->appendOwned(part);
  }
  // Just forgets the pointers. Deleting here would free pieces the list now owns.
  parts.removeAll();
  return list;
}

ApiStringList* ApiString::split(char delimiter, bool quotes, bool escapes, bool keepEmpty) {
  if (text_ == nullptr) return nullptr;
  // The splitter works on a copy, so this string's text is left as it was.
  TextBuffer copy(text_->utf8Buffer());
  PtrArray parts;
  copy.split(parts, delimiter, quotes, escapes);
  return listFromParts(&parts, keepEmpty);
}

ApiStringList* ApiString::splitAtAnyOf(const char* set, bool quotes, bool escapes, bool keepEmpty) {
  if (text_ == nullptr || set == nullptr) return nullptr;
  TextBuffer copy(text_->utf8Buffer());
  PtrArray parts;
  // The delimiter set goes over as given, without the flag's conversion; the wide twin hands it an
  // ANSI string.
  copy.splitAtAnyOf(parts, set, quotes, escapes);
  return listFromParts(&parts, keepEmpty);
}

ApiStringList* ApiString::splitAtAnyOf(const char16_t* set, bool quotes, bool escapes, bool keepEmpty) {
  MultiFormText s1;
  return splitAtAnyOf(wideAsAnsi(set, s1), quotes, escapes, keepEmpty);
}

ApiStringList* ApiString::splitWords() {
  // A run of blanks produces empty pieces between its characters, so keepEmpty is false to leave
  // just the words.
  return splitAtAnyOf(" \t\r\n", true, true, false);
}

ApiStringList* ApiString::tokenize(const char* punctuation) {
  if (text_ == nullptr) return nullptr;
  TextBuffer copy(text_->utf8Buffer());
  PtrArray parts;
  copy.tokenize(parts, punctuation);
  // Empty tokens are dropped.
  return listFromParts(&parts, false);
}

ApiStringList* ApiString::tokenize(const char16_t* punctuation) {
  MultiFormText s1;
  return tokenize(wideAsUtf8(punctuation, s1));
}

// start and count are UTF-16 units and the caller owns the result. Null means there is no text or
// an allocation failed; a range outside the text gives an empty string.
ApiString* ApiString::substring(int start, int count) {
  if (text_ == nullptr) return nullptr;
  ApiString* out = create();
  if (out == nullptr || out->text_ == nullptr) {
    delete out;
    return nullptr;
  }
  // The piece answers getString in the same form as its source.
  out->utf8_ = utf8_;
  const int len = static_cast<int>(text_->getUtf16Length());
  if (start < 0) start = 0;
  if (start >= len) return out;
  // A negative count means up to the end. Comparing with len - start avoids the overflow that
  // start + count could have: with 5 units, start 3 and count 10 become count 2.
  if (count < 0 || count > len - start) count = len - start;
  out->text_->setUtf16Units(text_->getUtf16() + start, static_cast<std::uint32_t>(count));
  return out;
}

ApiString* ApiString::charAtString(int i) {
  // An index past the end gives an empty string, and a negative one is raised to 0, giving the
  // first unit.
  return substring(i, 1);
}

ApiString* ApiString::between(const char* first, const char* second, const char* end) {
  if (text_ == nullptr) return nullptr;
  MultiFormText a, b, c;
  // Null markers become empty ones, which the search below skips.
  const std::string f = first ? asUtf8(first, a) : "", s = second ? asUtf8(second, b) : "",
                    e = end ? asUtf8(end, c) : "";
  const std::string text = text_->getUtf8();
  std::size_t at = 0;
  // The markers are sought in turn, the second from where the first ends. In "a=[x];" with "=",
  // "[" and "]", at moves to 2 and then 3, the end marker is found at 4, and the result is "x".
  for (const std::string* marker : {&f, &s}) {
    if (marker->empty()) continue;
    const std::size_t p = text.find(*marker, at);
    // A marker that is given but absent yields null, which differs from the empty string returned
    // when nothing lies between the markers.
    if (p == std::string::npos) return nullptr;
    at = p + marker->size();
  }
  std::size_t stop = text.size();
  if (!e.empty()) {
    // The end marker is looked for after the opening ones, so earlier occurrences do not count.
    // Without an end marker the piece runs to the end of the text.
    stop = text.find(e, at);
    if (stop == std::string::npos) return nullptr;
  }
  ApiString* out = create();
  if (out == nullptr || out->text_ == nullptr) {
    delete out;
    return nullptr;
  }
  out->utf8_ = utf8_;
  // Offsets here are UTF-8 bytes, unlike the UTF-16 units of substring, which is why the piece is
  // set from bytes.
  out->text_->setUtf8Bytes(text.data() + at, static_cast<std::uint32_t>(stop - at));
  return out;
}

ApiString* ApiString::between(const char16_t* first, const char16_t* second, const char16_t* end) {
  MultiFormText s1, s2, s3;
  return between(fromWide(first, s1), fromWide(second, s2), fromWide(end, s3));
}

int ApiString::truncateAtFirst(const ApiString& other) {
  // A non-negative result implies that text_ exists, so it is used below without another test.
  // When nothing is found the text stays whole and the negative value is returned.
  const int at = indexOf(other);
  if (at < 0) return at;
  const int len = static_cast<int>(text_->getUtf16Length());
  // Cuts from the match to the end: "abcdef" with "cd" matches at 2, loses 4 units and becomes
  // "ab".
  shortenBy(len - at);
  return at;
}

#undef WIDE1
#undef WIDE2

}  // namespace complib
