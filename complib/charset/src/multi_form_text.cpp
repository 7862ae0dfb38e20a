/*
 * Keeps one text in up to three forms, UTF-8, UTF-16 and ANSI, each with a flag that tells whether
 * it is current. A setter fills one form and leaveOnly marks the others stale; a getter calls
 * makeUtf8, makeUtf16 or makeAnsi, which convert from a current form and keep the result. An edit
 * first makes its form current, changes it, then drops the other flags, or a later getter would
 * return old text. ansiFit_ records what is known about ANSI: 0 unknown, 1 exact, 2 lossy.
 * Pointers from getters lead into these buffers and last only until the text changes.
 */
#include "complib/core/multi_form_text.h"

#include <cstring>

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/object_pool.h"
#include "complib/core/stable_input.h"
#include "complib/core/str_util.h"

namespace complib {

namespace {

constexpr int kUtf8 = 65001;
constexpr int kUtf16 = 1200;
// Stands in for a UTF-16 form without storage, so that callers receive a terminated empty string
// instead of null.
const char16_t kEmptyUtf16[1] = {0};

enum class Conversion { Exact, Lossy, Failed };

// Converts and tells whether the result is exact, lossy or incomplete
// because some allocation failed on the way (in the converter or in the
// output): an incomplete result must never be taken for the text.
Conversion convertBytes(int from, int to, const void* data, std::uint32_t n, ByteBuffer& out) {
  // Nothing to convert counts as exact and leaves out untouched, so callers may pass the null data
  // of an empty form.
  if (!data || n == 0) return Conversion::Exact;
  const std::uint64_t failuresBefore = libAllocFailures();
  CodePageConverter converter;
  SilentLog log;
  const bool exact = converter.convert(from, to, data, n, out, log);
  // The failure count is compared before exact is looked at, because the converter's own result
  // does not tell a lossy conversion from one cut short by lack of memory.
  if (libAllocFailures() != failuresBefore) return Conversion::Failed;
  return exact ? Conversion::Exact : Conversion::Lossy;
}

const char* skipBom(const char* s) {
  // The tests stop at the first mismatch, so a zero-terminated string shorter than three bytes is
  // not read past its end. Callers with counted bytes must check for three bytes themselves.
  if (s && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
      static_cast<unsigned char>(s[2]) == 0xBF)
    return s + 3;
  return s;
}

std::uint32_t unitLength(const char16_t* s) {
  std::uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

char16_t fold(char16_t c, bool noCase) {
  return noCase ? CharCase16::toLower16(c) : c;
}

// Orders by the numeric value of the units, after folding when noCase is set. The zero unit takes
// part in the comparison, so a prefix sorts first: "ab" against "abc" compares 0 with 'c' and
// gives -1.
int compareUnits(const char16_t* a, const char16_t* b, bool noCase) {
  for (;; ++a, ++b) {
    const char16_t x = fold(*a, noCase), y = fold(*b, noCase);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

}  // namespace

// ---- lifecycle --------------------------------------------------------------

MultiFormText::MultiFormText() = default;

MultiFormText::~MultiFormText() {
  delete ansi_;
}

// Lets readers treat a missing ANSI buffer as an empty one. The shared empty object is const; code
// that writes must go through ansiForWrite, which allocates the buffer on first use and may return
// null.
const TextBuffer& MultiFormText::ansiText() const {
  static const TextBuffer kNone;
  return ansi_ ? *ansi_ : kNone;
}

TextBuffer* MultiFormText::ansiForWrite() {
  if (!ansi_) ansi_ = new (std::nothrow) TextBuffer;
  return ansi_;
}

void MultiFormText::clearAnsi() {
  if (ansi_) ansi_->clear();
}

// Resetting the pointer keeps the destructor from deleting twice and lets ansiForWrite allocate
// again.
void MultiFormText::freeAnsi() {
  delete ansi_;
  ansi_ = nullptr;
}

// Each stored UTF-16 form that has any bytes ends in this zero unit, and utf16Units subtracts it.
// A path that shortens or extends the units has to put it back.
bool MultiFormText::terminateUtf16() {
  static const std::uint8_t kZeroUnit[2] = {0, 0};
  return utf16_.appendExact(kZeroUnit, 2);
}

// ---- pooling ---------------------------------------------------------------

MultiFormText* ObjectPool::takeMultiFormText() {
  // The pool holds untyped pointers made from LibObject*, so they are turned back into LibObject*
  // first and only then into the derived type. A direct cast from void* would be wrong if the base
  // lies at another address.
  if (void* p = popRecycled(Kind::MultiFormText))
    return static_cast<MultiFormText*>(static_cast<LibObject*>(p));
  return MultiFormText::create();
}

void ObjectPool::releaseMultiFormText(MultiFormText* text) {
  if (text == nullptr) return;
  // Long texts are not kept: their storage would stay taken.
  const bool keep = recyclingOn(Kind::MultiFormText) && text->getLength() <= kKeepLengthLimit &&
                    keepRecycled(Kind::MultiFormText, static_cast<LibObject*>(text),
                                 [](void* p) { static_cast<MultiFormText*>(static_cast<LibObject*>(p))->clear(); });
  // Reached with keep false when recycling is off, the text is too long or the pool declined it. A
  // kept object is cleared by the callback handed to the pool, not here.
  if (!keep) delete text;
}

MultiFormText* MultiFormText::create() {
  return new (std::nothrow) MultiFormText();
}

// The empty UTF-16 form: no units, and no storage is asked for (the zero
// unit is written when the buffer itself is wanted, see utf16Buffer).
void MultiFormText::resetUtf16() {
  utf16_.clear();
}

std::uint32_t MultiFormText::utf16Units() const {
  // The stored bytes include the zero unit: 8 bytes are 4 units, thus a length of 3. Fewer than 2
  // bytes means the form was never terminated and counts as empty; without that test the
  // subtraction would wrap around.
  return utf16_.getSize() >= 2 ? utf16_.getSize() / 2 - 1 : 0;
}

void MultiFormText::clear() {
  ansiFit_ = 0;
  clearAnsi();
  utf8_.clear();
  resetUtf16();
  // For an empty text all three forms agree, so all are current and the next getter need not
  // convert. Many failure paths end here too, which makes a failed setter leave an empty text
  // rather than the old one.
  utf16Valid_ = ansiValid_ = utf8Valid_ = true;
}

void MultiFormText::clearAndFree() {
  clear();
  freeAnsi();
  utf8_.clearAndFree();
  utf16_.freeStorage();
}

void MultiFormText::clearAndFreeToHeap() {
  clearAndFree();
}

void MultiFormText::secureClear() {
  if (ansi_) ansi_->secureClear();
  utf8_.secureClear();
  // The contents are wiped before clear runs, since clear itself only empties the buffers and
  // resets the flags.
  utf16_.wipe();
  clear();
}

// Saves memory by keeping a single form, in the order UTF-8, ANSI, UTF-16. Nothing is converted,
// so the form kept is one that is already current.
void MultiFormText::dropExtraForms() {
  // A lossy ANSI form is never the one kept while a full form exists.
  if (ansiValid_ && ansiFit_ == 2 && utf16Valid_ && !utf8Valid_) {
    freeAnsi();
    ansiValid_ = false;
  }
  if (utf8Valid_) {
    utf8_.shrinkToFit();
    freeAnsi();
    ansiValid_ = false;
    utf16_.freeStorage();
    utf16Valid_ = false;
    return;
  }
  if (ansiValid_) {
    if (ansi_) ansi_->shrinkToFit();
    utf8_.clearAndFree();
    utf8Valid_ = false;
    utf16_.freeStorage();
    utf16Valid_ = false;
    return;
  }
  // Only UTF-16 is left as a possible source here, so it is compacted and the storage of the other
  // two is released.
  freeAnsi();
  utf8_.clearAndFree();
  utf16_.compact();
}

void MultiFormText::copyFrom(const MultiFormText& other) {
  if (&other == this) return;
  // The flags are taken over together with the buffers, stale ones included. If any buffer cannot
  // be copied, the closing clear resets the flags as well, so a flag never vouches for a partial
  // copy.
  ansiFit_ = other.ansiFit_;
  utf16Valid_ = other.utf16Valid_;
  ansiValid_ = other.ansiValid_;
  utf8Valid_ = other.utf8Valid_;
  clearAnsi();
  utf8_.clear();
  utf16_.clear();
  const TextBuffer& otherAnsi = other.ansiText();
  // The ANSI buffer is allocated only when there are bytes to put in it.
  TextBuffer* ansi = otherAnsi.getSize() ? ansiForWrite() : nullptr;
  bool ok = (otherAnsi.getSize() == 0 || (ansi && ansi->appendBufferExact(otherAnsi))) &&
            utf8_.appendBufferExact(other.utf8_) &&
            (other.utf16_.getSize() == 0 || utf16_.appendExact(other.utf16_.getData(), other.utf16_.getSize()));
  if (!ok) clear();
}

// ---- setters ----------------------------------------------------------------

void MultiFormText::setAnsiBytes(const void* bytes, std::uint32_t n) {
  // A first byte of zero makes the text empty, whatever n says.
  if (!bytes || n == 0 || *static_cast<const char*>(bytes) == 0) return clear();
  // The input may point into this object's own ANSI form, which is replaced below; hence
  // StableInput gets that form, and the new text is built in fresh before the old one is touched.
  StableInput in(bytes, n, ansiText());
  TextBuffer fresh;
  if (!in.ok() || !fresh.appendBytes(in.bytes(), n)) return clear();
  TextBuffer* ansi = ansiForWrite();
  if (!ansi) return clear();
  ansi->takeFrom(fresh);
  leaveOnly(Form::Ansi);
}

void MultiFormText::setAnsi(const char* text) {
  setAnsiBytes(text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

void MultiFormText::setAnsiFromBuffer(ByteBuffer& bytes) {
  TextBuffer fresh;
  fresh.adoptByteBuffer(bytes);
  if (fresh.getSize() == 0) return clear();
  TextBuffer* ansi = ansiForWrite();
  if (!ansi) return clear();
  ansi->takeFrom(fresh);
  leaveOnly(Form::Ansi);
}

// Call this only after the new content is in its buffer: it declares that form current and empties
// or frees the other two. Calling it earlier would discard the old text with nothing to replace it
// if the copy then failed.
void MultiFormText::leaveOnly(Form form) {
  if (form == Form::Utf8)
    utf8_.shrinkToFit();
  else
    utf8_.clear();
  if (form != Form::Ansi)
    freeAnsi();
  else if (ansi_)
    ansi_->shrinkToFit();
  if (form != Form::Utf16) utf16_.freeStorage();
  utf8Valid_ = form == Form::Utf8;
  ansiValid_ = form == Form::Ansi;
  utf16Valid_ = form == Form::Utf16;
  // A text that arrived as ANSI fits ANSI by definition, so fitsAnsi can answer without
  // converting. For the other two forms the answer is open again.
  ansiFit_ = form == Form::Ansi ? 1 : 0;
}

void MultiFormText::setUtf8Bytes(const void* bytes, std::uint32_t n) {
  const char* s = static_cast<const char*>(bytes);
  if (!s || n == 0 || s[0] == 0) return clear();
  // The byte order mark is dropped here so it never counts as part of the text. The length test
  // comes first because the bytes need not be zero-terminated.
  if (n >= 3 && skipBom(s) != s) {
    s += 3;
    n -= 3;
  }
  TextBuffer fresh;
  // The copy is finished before utf8_ changes, so bytes that lie in the present UTF-8 form are
  // still intact while being read.
  if (!fresh.appendBytes(s, n)) return clear();
  utf8_.takeFrom(fresh);
  leaveOnly(Form::Utf8);
}

void MultiFormText::setUtf8(const char* text) {
  setUtf8Bytes(text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

void MultiFormText::setUtf8Buffer(const TextBuffer& text) {
  setUtf8Bytes(text.getString(), text.getSize());
}

void MultiFormText::takeUtf8Buffer(TextBuffer& text) {
  // A caller may have filled the buffer obtained from utf8Buffer and now hand it back. There is
  // nothing to move then, but the other forms still have to be dropped; a stale UTF-8 form is not
  // accepted as the text.
  if (&text == &utf8_) {
    if (!utf8Valid_) return;
  } else {
    utf8_.takeFrom(text);
  }
  if (skipBom(utf8_.getString()) != utf8_.getString()) utf8_.removeRange(0, 3);
  leaveOnly(Form::Utf8);
}

void MultiFormText::setUtf16Units(const char16_t* units, std::uint32_t count) {
  if (!units || count == 0 || units[0] == 0) return clear();
  ByteBuffer fresh;
  // The limit keeps count * 2 + 2 within 32 bits: the largest count allowed is 2147483646, which
  // needs 4294967294 bytes. The two extra bytes are for the zero unit.
  if (count > (UINT32_MAX - 2) / 2 || !fresh.reserveRoom(count * 2 + 2) || !fresh.append(units, count * 2) ||
      !fresh.appendRepeated(0, 2))
    return clear();
  utf16_.moveFrom(fresh);
  leaveOnly(Form::Utf16);
}

void MultiFormText::setUtf16(const char16_t* text) {
  setUtf16Units(text, text ? unitLength(text) : 0);
}

// ---- getters ----------------------------------------------------------------

bool MultiFormText::makeUtf16() {
  if (utf16Valid_) return true;
  // No current form at all is treated as an empty text, and clear makes the state consistent
  // again.
  if (!utf8Valid_ && !ansiValid_) {
    clear();
    return true;
  }
  // UTF-8 is preferred because an ANSI form next to it may be lossy.
  const TextBuffer& from = utf8Valid_ ? utf8_ : ansiText();
  const int page = utf8Valid_ ? kUtf8 : LibraryGlobals::ansiCodePage();
  utf16_.clear();
  if (from.getSize() == 0) {
    utf16Valid_ = true;
    return true;
  }
  if (convertBytes(page, kUtf16, from.getString(), from.getSize(), utf16_) == Conversion::Failed ||
      !terminateUtf16()) {
    // The flag stays false after a failure, so the partial result is discarded and the next call
    // tries again from the untouched source form.
    utf16_.clear();
    return false;
  }
  utf16Valid_ = true;
  return true;
}

bool MultiFormText::makeUtf8() {
  if (utf8Valid_) return true;
  // A lossy ANSI form (made by getAnsi) is no source while the UTF-16 form
  // holds the whole text.
  if (ansiValid_ && !(ansiFit_ == 2 && utf16Valid_)) {
    const TextBuffer& ansi = ansiText();
    const std::uint32_t n = ansi.getSize();
    if (n == 0) {
      utf8_.clear();
      utf8Valid_ = true;
      return true;
    }
    static const std::uint8_t kZero = 0;
    ByteBuffer out;
    // Reserves somewhat more than the ANSI length up front, 174 bytes for a text of 160, since
    // characters beyond ASCII take more bytes in UTF-8.
    if (!out.ensureCapacity(n + n / 16 + 4) ||
        convertBytes(LibraryGlobals::ansiCodePage(), kUtf8, ansi.getString(), n, out) ==
            Conversion::Failed ||
        !out.appendExact(&kZero, 1)) {
      utf8_.clear();
      return false;
    }
    // The zero byte was appended just above, so the buffer is already a terminated string when
    // utf8_ adopts it.
    utf8_.adoptByteBuffer(out);
    utf8_.shrinkToFit();
    utf8Valid_ = true;
    return true;
  }
  if (!utf16Valid_) {
    clear();
    return true;
  }
  ByteBuffer out;
  // The byte count comes from utf16Units and so leaves out the zero unit; otherwise a zero
  // character would end up inside the UTF-8 text.
  if (convertBytes(kUtf16, kUtf8, utf16_.getData(), utf16Units() * 2, out) == Conversion::Failed) {
    utf8_.clear();
    return false;
  }
  utf8_.clear();
  if (out.getSize() && !utf8_.appendBytes(out.getData(), out.getSize())) {
    utf8_.clear();
    return false;
  }
  utf8_.shrinkToFit();
  utf8Valid_ = true;
  return true;
}

// Unlike the other two conversions this one can lose characters, so it also notes in ansiFit_
// whether it did. The source form stays current, which lets later calls go back to the full text.
bool MultiFormText::makeAnsi() {
  if (ansiValid_) return true;
  if (!utf8Valid_ && !utf16Valid_) {
    clear();
    return true;
  }
  ByteBuffer out;
  const Conversion c =
      utf8Valid_
          ? convertBytes(kUtf8, LibraryGlobals::ansiCodePage(), utf8_.getString(), utf8_.getSize(), out)
          : convertBytes(kUtf16, LibraryGlobals::ansiCodePage(), utf16_.getData(), utf16Units() * 2, out);
  if (c == Conversion::Failed) {
    clearAnsi();
    return false;
  }
  if (out.getSize() == 0) {
    clearAnsi();
  } else {
    TextBuffer* ansi = ansiForWrite();
    if (!ansi) return false;
    ansi->clear();
    if (!ansi->appendBytes(out.getData(), out.getSize())) {
      ansi->clear();
      return false;
    }
    ansi->shrinkToFit();
  }
  ansiValid_ = true;
  // With 2 stored here, makeUtf8 and dropExtraForms avoid this form as a source while UTF-16 is
  // current, and appendAnsiBytes switches to UTF-8.
  ansiFit_ = c == Conversion::Exact ? 1 : 2;
  return true;
}

const char16_t* MultiFormText::getUtf16() {
  // An empty form may be current without any storage, and a failed conversion leaves none, so both
  // get the static empty string.
  if (!makeUtf16() || utf16_.getSize() < 2) return kEmptyUtf16;
  return reinterpret_cast<const char16_t*>(utf16_.getData());
}

const char* MultiFormText::getUtf8() {
  return makeUtf8() ? utf8_.getString() : "";
}

const char* MultiFormText::getAnsi() {
  return makeAnsi() ? ansiText().getString() : "";
}

// Gives access without marking anything as edited. A caller that changes the buffer must hand it
// to takeUtf8Buffer or start from editUtf8, or the other forms will keep the old text.
TextBuffer& MultiFormText::utf8Buffer() {
  makeUtf8();
  return utf8_;
}

TextBuffer& MultiFormText::ansiBuffer() {
  makeAnsi();
  if (TextBuffer* ansi = ansiForWrite()) return *ansi;
  // No memory for the form: the caller gets an empty scratch text that
  // stands for nothing.
  static thread_local TextBuffer scratch;
  // The scratch text is shared by all objects on the thread, so whatever an earlier caller wrote
  // is removed first.
  scratch.clearAndFree();
  return scratch;
}

ByteBuffer& MultiFormText::utf16Buffer() {
  // The form as a buffer always ends in its zero unit.
  if (makeUtf16() && utf16_.getSize() < 2) {
    utf16_.clear();
    terminateUtf16();
  }
  return utf16_;
}

TextBuffer& MultiFormText::editUtf8() {
  // The other forms are declared stale before the caller makes its change, because this object
  // does not learn when the edit happens.
  if (makeUtf8()) editedUtf8();
  return utf8_;
}

// Answers from ansiFit_ when it is known, otherwise by a trial conversion. A successful trial is
// kept as the ANSI form, so a following getAnsi costs nothing.
bool MultiFormText::fitsAnsi() {
  if (ansiFit_ == 1) return true;
  if (ansiFit_ == 2) return false;
  // With neither full form current the text is either ANSI already or empty, and both fit.
  if (!utf16Valid_ && !utf8Valid_) return true;
  ByteBuffer out;
  const int page = LibraryGlobals::ansiCodePage();
  const Conversion c = utf16Valid_ ? convertBytes(kUtf16, page, utf16_.getData(), utf16Units() * 2, out)
                                   : convertBytes(kUtf8, page, utf8_.getString(), utf8_.getSize(), out);
  if (c == Conversion::Failed) {
    // Unknown: answer as for a lossy text (wide names work for every text)
    // without remembering it.
    if (!ansiValid_) clearAnsi();
    return false;
  }
  if (c == Conversion::Lossy) {
    clearAnsi();
    // The lossy result is thrown away, but the answer is remembered; getAnsi converts again if it
    // is asked for.
    ansiValid_ = false;
    ansiFit_ = 2;
    return false;
  }
  clearAnsi();
  if (out.trimmedLength()) {
    TextBuffer* ansi = ansiForWrite();
    if (!ansi || !ansi->appendBytes(out.getData(), out.trimmedLength())) {
      clearAnsi();
      ansiValid_ = false;
    } else {
      ansiValid_ = true;
    }
  } else {
    ansiValid_ = true;
  }
  // The text is known to fit even when storing the ANSI form failed; in that case only the form is
  // missing, not the answer.
  ansiFit_ = 1;
  return true;
}

// Returns true only for an exact conversion without allocation failures; false may therefore leave
// usable but lossy bytes in out. UTF-16 is the source when current, otherwise UTF-8, and never
// ANSI directly. Page 0 selects the ANSI code page.
bool MultiFormText::encodeTo(int codePage, bool preamble, ByteBuffer& out) {
  if (codePage == 0) codePage = LibraryGlobals::ansiCodePage();
  out.clear();
  const std::uint64_t failuresBefore = libAllocFailures();
  CodePageConverter converter;
  SilentLog log;
  bool exact;
  if (utf16Valid_) {
    // An empty text without preamble needs no conversion. With a preamble the converter still has
    // to run, because the mark itself is output.
    if (!preamble && utf16Units() == 0) return true;
    // An empty form may hold no storage at all.
    const void* units = utf16_.getData() ? static_cast<const void*>(utf16_.getData()) : kEmptyUtf16;
    exact = preamble ? converter.convertWithPreamble(kUtf16, codePage, units, utf16Units() * 2, out, log)
                     : converter.convert(kUtf16, codePage, units, utf16Units() * 2, out, log);
  } else {
    if (!makeUtf8()) return false;
    exact = preamble
                ? converter.convertWithPreamble(kUtf8, codePage, utf8_.getString(), utf8_.getSize(), out, log)
                : converter.convert(kUtf8, codePage, utf8_.getString(), utf8_.getSize(), out, log);
  }
  return exact && libAllocFailures() == failuresBefore;
}

bool MultiFormText::getEncoded(const CharsetSpec& charset, ByteBuffer& out) {
  return encodeTo(charset.codePage(), false, out);
}

bool MultiFormText::getEncodedByName(const char* charsetName, ByteBuffer& out) {
  CharsetSpec spec;
  spec.setByName(charsetName);
  return getEncoded(spec, out);
}

bool MultiFormText::getEncodedWithPreamble(const CharsetSpec& charset, ByteBuffer& out) {
  return encodeTo(charset.codePage(), true, out);
}

// ---- lengths and characters -------------------------------------------------

std::uint32_t MultiFormText::getLength() {
  // The unit depends on the forms held: bytes when ANSI is current, UTF-16 units otherwise. In a
  // multi-byte ANSI code page the two can differ for the same text.
  return ansiValid_ ? ansiText().getSize() : getUtf16Length();
}

std::uint32_t MultiFormText::getUtf16Length() {
  return makeUtf16() ? utf16Units() : 0;
}

std::uint32_t MultiFormText::getAnsiLength() {
  return makeAnsi() ? ansiText().getSize() : 0;
}

std::uint32_t MultiFormText::getUtf8Length() {
  return makeUtf8() ? utf8_.getSize() : 0;
}

// Counts the bytes of whichever form is current and converts nothing, so it can be const. The
// value is good for an emptiness test but changes with the form: "é" is 2 bytes in UTF-8, 1 in
// many ANSI pages.
std::uint32_t MultiFormText::currentLength() const {
  if (utf8Valid_) return utf8_.getSize();
  if (ansiValid_) return ansiText().getSize();
  return utf16Units() * 2;
}

bool MultiFormText::isEmpty() const {
  return currentLength() == 0;
}

char16_t MultiFormText::unitAt(std::int32_t i) {
  // The sign is tested before the cast, since a negative index would turn into a huge unsigned
  // one. The length call also makes the UTF-16 form that the next line reads.
  if (i < 0 || static_cast<std::uint32_t>(i) >= getUtf16Length()) return 0;
  return getUtf16()[i];
}

char MultiFormText::ansiCharAt(std::int32_t i) {
  const char c = (i < 0 || static_cast<std::uint32_t>(i) >= getAnsiLength()) ? 0 : ansiText().charAt(i);
  // The character is read before this call, which may empty the ANSI form.
  dropLossyAnsi();
  return c;
}

char MultiFormText::lastAnsiChar() {
  const char c = getAnsiLength() ? ansiText().lastChar() : 0;
  dropLossyAnsi();
  return c;
}

// Methods that need ANSI only for a moment call this afterwards. If the lossy form stayed current,
// getLength would count it instead of the full text. It is dropped only while another form is
// current, so the text itself is not lost.
void MultiFormText::dropLossyAnsi() {
  if (ansiFit_ == 2 && ansiValid_ && (utf8Valid_ || utf16Valid_)) {
    clearAnsi();
    ansiValid_ = false;
  }
}

// ---- appending --------------------------------------------------------------

void MultiFormText::editedUtf8() {
  ansiValid_ = utf16Valid_ = false;
  utf8Valid_ = true;
  ansiFit_ = 0;
}

void MultiFormText::editedUtf16() {
  ansiValid_ = utf8Valid_ = false;
  utf16Valid_ = true;
  ansiFit_ = 0;
}

bool MultiFormText::appendUtf8Raw(const char* bytes, std::uint32_t n) {
  if (!bytes || n == 0) return true;
  // StableInput is set up before makeUtf8, which may rewrite the very buffer the bytes point into.
  StableInput in(bytes, n, utf8_);
  if (!in.ok() || !makeUtf8() || !utf8_.appendBytes(in.bytes(), n)) return false;
  editedUtf8();
  return true;
}

bool MultiFormText::appendUtf16Raw(const char16_t* units, std::uint32_t count) {
  if (!units || count == 0) return true;
  // Keeps the later count * 2 + 2 from overflowing 32 bits.
  if (count > UINT32_MAX / 2 - 2) return false;
  StableInput in(units, count * 2, utf16_);
  if (!in.ok() || !makeUtf16()) return false;
  // An empty form holds no zero unit yet: it gets one, the units go before it.
  if (utf16_.getSize() < 2) {
    utf16_.clear();
    if (!utf16_.reserveRoom(count * 2 + 2) || !terminateUtf16()) return false;
  }
  const std::uint32_t before = utf16_.getSize();
  // All the room is reserved before the zero unit is cut off. The new units plus a fresh zero unit
  // take exactly count * 2 bytes more, so the steps below need no further memory and cannot leave
  // the form unterminated.
  if (!utf16_.reserveRoom(count * 2)) return false;
  // Appending "c" to "ab": 6 bytes shrink to 4, the new unit makes 6, the zero unit 8, which
  // utf16Units reads as 3.
  utf16_.setSize(before - 2);
  utf16_.append(in.bytes(), count * 2);
  terminateUtf16();
  editedUtf16();
  return true;
}

bool MultiFormText::appendAnsiBytes(const void* bytes, std::uint32_t n) {
  if (!bytes || n == 0) return true;
  StableInput in(bytes, n, ansiText());
  if (!in.ok() || !makeAnsi()) return false;
  // Known only after makeAnsi has run, hence the order of the tests.
  if (ansiFit_ == 2) {
    // The ANSI form lost characters: the appended bytes join the full text
    // in UTF-8 instead.
    ByteBuffer utf8;
    if (!makeUtf8() ||
        convertBytes(LibraryGlobals::ansiCodePage(), kUtf8, in.bytes(), n, utf8) == Conversion::Failed ||
        !appendUtf8Raw(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize()))
      return false;
    clearAnsi();
    editedUtf8();
    return true;
  }
  TextBuffer* ansi = ansiForWrite();
  if (!ansi || !ansi->appendBytes(in.bytes(), n)) return false;
  // ansiFit_ needs no change: the old text was not lossy and the added bytes are ANSI themselves.
  utf8Valid_ = utf16Valid_ = false;
  ansiValid_ = true;
  return true;
}

bool MultiFormText::appendAnsi(const char* text) {
  return appendAnsiBytes(text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

bool MultiFormText::appendUtf8Bytes(const void* bytes, std::uint32_t n) {
  const char* s = static_cast<const char*>(bytes);
  if (!s || n == 0) return true;
  if (n >= 3 && skipBom(s) != s) {
    s += 3;
    n -= 3;
  }
  return appendUtf8Raw(s, n);
}

bool MultiFormText::appendUtf8(const char* text) {
  if (!text) return true;
  text = skipBom(text);
  return appendUtf8Raw(text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool MultiFormText::appendUtf8Buffer(const TextBuffer& text) {
  const char* s = skipBom(text.getString());
  // The length shrinks by the number of bytes skipped, 3 with a byte order mark and 0 without.
  return appendUtf8Raw(s, text.getSize() - static_cast<std::uint32_t>(s - text.getString()));
}

bool MultiFormText::appendUtf16Units(const char16_t* units, std::uint32_t count) {
  return appendUtf16Raw(units, count);
}

bool MultiFormText::appendUtf16(const char16_t* text) {
  return text ? appendUtf16Raw(text, unitLength(text)) : true;
}

bool MultiFormText::appendText(const MultiFormText& other) {
  // Appending a text to itself would read from buffers that are being changed, so it works from a
  // copy.
  if (&other == this) {
    MultiFormText copy;
    copy.copyFrom(other);
    return appendText(copy);
  }
  // The forms are tried from full to possibly lossy, so ANSI is used only when it is the sole
  // current form. The other text is const and is not converted; this one adapts to its form.
  if (other.utf8Valid_) return appendUtf8Raw(other.utf8_.getString(), other.utf8_.getSize());
  if (other.utf16Valid_)
    return appendUtf16Raw(reinterpret_cast<const char16_t*>(other.utf16_.getData()), other.utf16Units());
  return appendAnsiBytes(other.ansiText().getString(), other.ansiText().getSize());
}

bool MultiFormText::appendInCharset(const char* bytes, const char* charsetName) {
  TextBuffer name(charsetName);
  name.trim();
  // A blank charset name means UTF-8. These two names go straight to the matching append and need
  // no converter.
  if (name.getSize() == 0 || name.equalsNoCase("utf-8")) return appendUtf8(bytes);
  if (name.equalsNoCase("ansi")) return appendAnsi(bytes);
  if (!bytes || !*bytes) return true;
  ByteBuffer utf8;
  CodePageConverter converter;
  SilentLog log;
  const std::uint64_t failuresBefore = libAllocFailures();
  converter.convertFromCharset(name, kUtf8, bytes, static_cast<std::uint32_t>(std::strlen(bytes)), utf8, log);
  // Only failed allocations stop the append; a conversion that merely lost characters is accepted.
  if (libAllocFailures() != failuresBefore) return false;
  return appendUtf8Bytes(utf8.getData(), utf8.getSize());
}

bool MultiFormText::appendInt(std::int32_t v) {
  // Large enough for the longest value, "-2147483648" with 11 characters plus a terminator.
  char digits[16];
  const int n = TextBuffer::intToDecimal(v, digits);
  return appendUtf8Raw(digits, static_cast<std::uint32_t>(n));
}

bool MultiFormText::appendInt64(std::int64_t v) {
  char digits[24];
  const int n = TextBuffer::int64ToDecimal(v, digits);
  return appendUtf8Raw(digits, static_cast<std::uint32_t>(n));
}

bool MultiFormText::appendHex(const void* bytes, std::uint32_t n) {
  TextBuffer hex;
  return hex.appendHex(bytes, n) && appendUtf8Raw(hex.getString(), hex.getSize());
}

bool MultiFormText::appendHexDump(const void* bytes, std::uint32_t n) {
  TextBuffer hex;
  return hex.appendHexDump(bytes, n) && appendUtf8Raw(hex.getString(), hex.getSize());
}

bool MultiFormText::appendHex32(std::uint32_t v) {
  std::uint8_t bytes[4];
  // The digits follow the order of the bytes in memory, not that of the written number: on a
  // little-endian machine 0x12345678 gives 78563412.
  std::memcpy(bytes, &v, 4);
  TextBuffer hex;
  return hexEncodeToText(bytes, 4, hex) && appendUtf8Raw(hex.getString(), hex.getSize());
}

bool MultiFormText::prependUtf8(const char* text) {
  if (!text) return true;
  text = skipBom(text);
  if (!*text) return true;
  TextBuffer copy(text);  // the text may lie in this object
  // The text is known not to be empty here, so an empty copy means the allocation failed.
  if (copy.getSize() == 0 || !makeUtf8() || !utf8_.prepend(copy.getString())) return false;
  editedUtf8();
  return true;
}

bool MultiFormText::prependNarrow(const char* text) {
  if (!text || !*text) return true;
  TextBuffer copy(text);
  if (copy.getSize() == 0) return false;
  // 7-bit text is the same in ANSI and UTF-8, so only other text is converted.
  if (!copy.is7Bit()) copy.ansiToUtf8();
  return prependUtf8(copy.getString());
}

// ---- operations on the UTF-8 form -------------------------------------------

void MultiFormText::trim() {
  if (!makeUtf8()) return;
  utf8_.trim();
  editedUtf8();
}

int MultiFormText::replaceAll(const char* from, const char* to) {
  if (!makeUtf8()) return 0;
  const int n = utf8_.replaceAll(from, to);
  // Without a replacement the other forms are still right and stay current, which saves converting
  // them again.
  if (n > 0) editedUtf8();
  return n;
}

bool MultiFormText::replaceFirst(const char* from, const char* to) {
  if (!makeUtf8() || !utf8_.replaceFirst(from, to)) return false;
  editedUtf8();
  return true;
}

bool MultiFormText::replaceLast(const char* from, const char* to) {
  if (!makeUtf8() || !utf8_.replaceLast(from, to)) return false;
  editedUtf8();
  return true;
}

bool MultiFormText::endsWith(const char* text) {
  // A null text counts as an empty ending and matches, whereas endsWithUtf8 and beginsWith answer
  // false for null.
  if (!text) return true;
  return makeUtf8() && utf8_.endsWith(text);
}

bool MultiFormText::endsWithUtf8(const char* text) {
  return text && makeUtf8() && utf8_.endsWith(skipBom(text));
}

bool MultiFormText::beginsWith(const char* text, bool noCase) {
  if (!text || !makeUtf8()) return false;
  text = skipBom(text);
  return noCase ? utf8_.beginsWithNoCase(text) : utf8_.beginsWith(text);
}

bool MultiFormText::contains(const char* text) {
  return text && makeUtf8() && utf8_.contains(skipBom(text));
}

// Returns a position in UTF-16 units, not bytes, so it can be passed to substringTo or
// removeUnits. The result is -1 when the text is absent or null.
int MultiFormText::indexOf(const char* text) {
  if (!text || !makeUtf8()) return -1;
  const int at = utf8_.indexOf(skipBom(text));
  if (at <= 0) return at < 0 ? -1 : 0;
  MultiFormText prefix;
  // The bytes before the match are converted and counted: in "éb" the "b" is at byte 2, the prefix
  // "é" is one unit, and the result is 1.
  prefix.setUtf8Bytes(utf8_.getString(), static_cast<std::uint32_t>(at));
  return static_cast<int>(prefix.getUtf16Length());
}

bool MultiFormText::equals(const char* text) {
  if (!makeUtf8()) return false;
  // A null text equals an empty one.
  return text ? utf8_.equals(skipBom(text)) : utf8_.getSize() == 0;
}

bool MultiFormText::is7Bit() {
  return makeUtf8() && utf8_.is7Bit();
}

// ---- comparisons ------------------------------------------------------------

bool MultiFormText::containsNoCaseAnsi(const char* text) {
  if (!text || !makeAnsi()) return false;
  const bool found = ansiText().containsNoCase(text);
  dropLossyAnsi();
  return found;
}

bool MultiFormText::containsNoCase(const char* text) {
  if (!text) return false;
  MultiFormText ansi;
  ansi.setUtf8(text);
  // The pattern is brought into the ANSI code page because the search runs on the ANSI form.
  TextBuffer pattern(ansi.getAnsi());
  return containsNoCaseAnsi(pattern.getString());
}

bool MultiFormText::equalsNoCase(const char* text) {
  MultiFormText other;
  other.setUtf8(text);
  return compareUtf16(other, true) == 0;
}

bool MultiFormText::equalsText(const MultiFormText& other) {
  if (&other == this) return true;
  // The form in which the other text is current decides the comparison; only this object is
  // converted, as the other is const.
  if (other.utf8Valid_) return makeUtf8() && utf8_.equalsBuffer(other.utf8_);
  if (other.utf16Valid_)
    return makeUtf16() &&
           compareUnits(getUtf16(),
                        other.utf16Units() ? reinterpret_cast<const char16_t*>(other.utf16_.getData()) : kEmptyUtf16,
                        false) == 0;
  const bool same = makeAnsi() && ansiText().equalsBuffer(other.ansiText());
  dropLossyAnsi();
  return same;
}

int MultiFormText::compareUtf16(MultiFormText& other, bool noCase) {
  if (!makeUtf16() || !other.makeUtf16()) return 0;
  return compareUnits(getUtf16(), other.getUtf16(), noCase);
}

// ---- operations on the UTF-16 form ------------------------------------------

void MultiFormText::shortenBy(std::uint32_t n) {
  if (!makeUtf16()) return;
  const std::uint32_t units = utf16Units();
  if (n >= units) return clear();
  if (n == 0) return;
  // Shortening "hello" by 2 keeps 3 units, 6 bytes, which also cuts off the old zero unit; the
  // next line writes a new one.
  utf16_.setSize((units - n) * 2);
  terminateUtf16();
  editedUtf16();
}

void MultiFormText::removeUnitsInPlace(std::uint32_t start, std::uint32_t count) {
  if (!makeUtf16()) return;
  const std::uint32_t units = utf16Units();
  if (start >= units || count == 0) return;
  // Compared by subtraction, because start + count could overflow. With 5 units, start 3 and count
  // 10, count becomes 2 and bytes 6 to 9 go, while the zero unit behind them stays.
  if (count > units - start) count = units - start;
  utf16_.removeRange(static_cast<std::int32_t>(start * 2), static_cast<std::int32_t>(count * 2));
  editedUtf16();
  // When nothing is left, clear makes all forms current and empty instead of leaving only a bare
  // zero unit.
  if (utf16Units() == 0) clear();
}

void MultiFormText::removeUnits(std::uint32_t start, std::uint32_t count) {
  removeUnitsInPlace(start, count);
}

void MultiFormText::substringTo(std::int32_t start, std::int32_t count, MultiFormText& out) {
  // Writing the result into the source would destroy the units while they are read, so a temporary
  // takes it first.
  if (&out == this) {
    MultiFormText result;
    substringTo(start, count, result);
    copyFrom(result);
    return;
  }
  if (start < 0) start = 0;
  const std::uint32_t units = getUtf16Length();
  if (static_cast<std::uint32_t>(start) >= units) return out.clear();
  std::uint32_t n = units - static_cast<std::uint32_t>(start);
  // A negative count means up to the end: with 5 units, start 2 and count -1, n stays 3. A count
  // of 0 reaches setUtf16Units, which clears out.
  if (count >= 0 && static_cast<std::uint32_t>(count) < n) n = static_cast<std::uint32_t>(count);
  out.setUtf16Units(getUtf16() + start, n);
}

namespace {
// The UTF-16 units of one or two ANSI characters given as bytes.
void ansiUnits(const char* bytes, std::uint32_t n, char16_t units[2]) {
  MultiFormText t;
  t.setAnsiBytes(bytes, n);
  units[0] = t.unitAt(0);
  units[1] = t.unitAt(1);
}
}  // namespace

void MultiFormText::removeAnsiChar(char c) {
  char16_t u[2];
  ansiUnits(&c, 1, u);
  if (!u[0] || !makeUtf16()) return;
  utf16_.removeUnit16(u[0]);
  editedUtf16();
  if (utf16Units() == 0) clear();
}

void MultiFormText::replaceAnsiChar(char from, char to) {
  const char pair[2] = {from, to};
  char16_t u[2];
  ansiUnits(pair, 2, u);
  // Both units must exist: a zero replacement would put an end mark in the middle of the text.
  if (!u[0] || !u[1] || !makeUtf16()) return;
  utf16_.replaceUnit16(u[0], u[1]);
  editedUtf16();
}

void MultiFormText::truncateAtAnsiChar(char c) {
  char16_t u[2];
  ansiUnits(&c, 1, u);
  if (!u[0] || !makeUtf16()) return;
  // The unit found becomes the zero unit that ends the form.
  utf16_.truncateAtUnit16(u[0]);
  editedUtf16();
  if (utf16Units() == 0) clear();
}

// ---- scramble ---------------------------------------------------------------

void MultiFormText::scramble() {
  if (!makeUtf8() || utf8_.getSize() == 0) return;
  TextBuffer text;
  if (!encodeBase64NoWrap(utf8_.getString(), utf8_.getSize(), text)) return;
  text.scramble();
  setUtf8Bytes(text.getString(), text.getSize());
}

void MultiFormText::unscramble() {
  if (!makeUtf8() || utf8_.getSize() == 0) return;
  TextBuffer text(utf8_);
  // A copy of another size means it ran out of memory; decoding a part would give wrong content.
  if (text.getSize() != utf8_.getSize()) return;
  text.unscramble();
  ByteBuffer bytes;
  TransferCodec codec;
  // The steps of scramble are undone in reverse order. Since all work is done on copies, input
  // that is not valid base64 leaves the text as it was.
  if (!codec.decodeBase64ToBuffer(text.getString(), text.getSize(), bytes)) return;
  setUtf8Bytes(bytes.getData(), bytes.getSize());
}

}  // namespace complib
