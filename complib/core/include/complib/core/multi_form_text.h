// MultiFormText: one text held in up to three forms at once, UTF-16LE, the
// library's ANSI code page and UTF-8, converted lazily between them.
//
// A setter stores the text in the form it was given and marks the other
// forms invalid; a getter converts into the form asked for and keeps the
// result, so a second call costs nothing. The object also remembers whether
// the text converts to the ANSI code page exactly ("ANSI fit": 0 unknown,
// 1 exact, 2 lossy), which decides between ANSI and wide file names.
//
// Conversions go through the code-page converter (complib_charset): the
// class is declared here, but a program using it links complib_charset.
//
// Rules worth knowing:
// - At least one form is valid at all times, and every valid form holds the
//   same text. An empty text has all three forms valid and empty (the UTF-16
//   form, when asked for, is then exactly one zero unit).
// - A leading UTF-8 byte-order mark (EF BB BF) is skipped by the UTF-8
//   setters, appends and comparisons.
// - Malformed UTF-8 given to a UTF-8 setter stays in the UTF-8 form as
//   given; the conversions skip malformed bytes on the way to UTF-16 and
//   drop U+0000 on the way to UTF-8. The UTF-8 form is not repaired.
// - Every UTF-8 or UTF-16 append or edit resets the ANSI fit to unknown, so
//   fitsAnsi checks the new text. An ANSI append onto a text whose ANSI form
//   is lossy goes to the UTF-8 form instead, so no character is lost.
// - A conversion that runs out of memory leaves its form invalid: the
//   getter returns an empty text for that call and the next call tries
//   again. A truncated form is never taken for the text.
// - Arguments may point into this object's own forms.
#pragma once

#include <cstdint>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_object.h"
#include "complib/core/text_buffer.h"

namespace complib {

class CalendarTime;
class CharsetSpec;

class MultiFormText : public LibObject {
 public:
  MultiFormText();
  ~MultiFormText() override;
  MultiFormText(const MultiFormText&) = delete;
  MultiFormText& operator=(const MultiFormText&) = delete;

  // A new heap object; null when memory is short.
  static MultiFormText* create();

  // --- Emptying and copying
  void clear();
  void clearAndFree();
  void clearAndFree2() { clearAndFree(); }
  void clearAndFreeToHeap();
  // As clear, with the old bytes of every form overwritten first.
  void secureClear();
  // Keeps the first valid form of UTF-8, ANSI, UTF-16 and frees the others.
  void dropExtraForms();
  // Copies fit, flags and all three forms; copying from itself does nothing.
  void copyFrom(const MultiFormText& other);
  bool isValid() const { return (!ansi_ || ansi_->isValid()) && utf8_.isValid(); }

  // --- Setters: each leaves only its own form valid
  void setAnsi(const char* text);
  void setAnsiBytes(const void* bytes, std::uint32_t n);
  // The ANSI form takes the buffer's storage over (a terminating zero byte
  // is added when the bytes do not end in one).
  void setAnsiFromBuffer(ByteBuffer& bytes);
  void setUtf8(const char* text);
  void setUtf8Buffer(const TextBuffer& text);
  void setUtf8Bytes(const void* bytes, std::uint32_t n);
  // The UTF-8 form takes the buffer's storage over.
  void takeUtf8Buffer(TextBuffer& text);
  void setUtf16(const char16_t* text);
  void setUtf16Bytes(const char16_t* text) { setUtf16(text); }
  void setUtf16Units(const char16_t* units, std::uint32_t count);
  void setText(const char* text, bool utf8) { utf8 ? setUtf8(text) : setAnsi(text); }

  // --- Getters: each makes its form current and returns it; the result
  // stays valid until the next change. Never null.
  const char16_t* getUtf16();
  const char16_t* getUnicode() { return getUtf16(); }
  const char* getAnsi();
  const char* getUtf8();
  TextBuffer& utf8Buffer();
  TextBuffer& getUtf8Buffer() { return utf8Buffer(); }
  TextBuffer& ansiBuffer();
  // UTF-16LE units followed by one zero unit.
  ByteBuffer& utf16Buffer();
  // The UTF-8 form, current, for the caller to change: the other forms are
  // dropped and the ANSI fit reset.
  TextBuffer& editUtf8();
  // Whether the text converts to the ANSI code page exactly.
  bool fitsAnsi();
  // Empties out, then writes the text in the charset; false when some
  // character has no form there (or memory ran short). Code page 0 ("default"
  // or an unknown name) is read as the ANSI page.
  bool getEncoded(const CharsetSpec& charset, ByteBuffer& out);
  bool getEncodedByName(const char* charsetName, ByteBuffer& out);
  // As getEncoded, with the charset's byte-order mark first.
  bool getEncodedWithPreamble(const CharsetSpec& charset, ByteBuffer& out);
  // As getEncoded, always through the converter's general two-step path
  // (CodePageConverter::convertViaUnicode): the same bytes for the code
  // pages with tables, UTF-8 and UTF-16LE; false, with nothing written, for
  // the targets only the special paths write (UTF-16BE, UTF-7, ISO-2022).
  bool getEncodedGeneric(const CharsetSpec& charset, ByteBuffer& out);

  bool utf16IsValid() const { return utf16Valid_; }
  bool ansiIsValid() const { return ansiValid_; }
  bool utf8IsValid() const { return utf8Valid_; }
  // 0 unknown, 1 exact, 2 lossy.
  int ansiFit() const { return ansiFit_; }

  // --- Files (compiled into complib_io; a program using them links it).
  // Replaces the text by the file's bytes read in the charset (an unknown
  // name counts as "ansi").
  bool loadFile(const MultiFormText& path, const MultiFormText& charsetName, LogSink* log);
  bool loadFileNamed(const char* utf8Path, const char* charsetName, LogSink* log);
  // Writes the text in the charset (no byte-order mark). Characters the
  // charset lacks: the rest is written, the count logged, and the answer
  // is false.
  bool saveFile(const MultiFormText& path, const MultiFormText& charsetName, LogSink* log);
  // The ANSI form for "ansi" (or null), else the charset with its mark.
  bool saveFileWithPreamble(const char* utf8Path, const char* charsetName);

  // --- Lengths and characters
  // ANSI bytes when the ANSI form is valid, else UTF-16 units.
  std::uint32_t getLength();
  std::uint32_t getUtf16Length();
  std::uint32_t getAnsiLength();
  std::uint32_t getUtf8Length();
  // Without converting: UTF-8 bytes, else ANSI bytes, else UTF-16 bytes.
  std::uint32_t currentLength() const;
  bool isEmpty() const;
  // 0 when i is out of range.
  char16_t unitAt(std::int32_t i);
  char ansiCharAt(std::int32_t i);
  char lastAnsiChar();

  // --- Appending: the form appended to is made current first, the others
  // are marked invalid. False when memory ran short (the text unchanged).
  bool appendAnsi(const char* text);
  MultiFormText& appendAnsiChain(const char* text) {
    appendAnsi(text);
    return *this;
  }
  bool appendAnsiBytes(const void* bytes, std::uint32_t n);
  bool appendUtf8(const char* text);
  bool appendUtf8Bytes(const void* bytes, std::uint32_t n);
  bool appendUtf8Buffer(const TextBuffer& text);
  bool appendUtf16(const char16_t* text);
  bool appendUtf16Units(const char16_t* units, std::uint32_t count);
  bool appendText(const MultiFormText& other);
  // Null or empty name: UTF-8; "ansi": the ANSI page; else converted from
  // the named charset.
  bool appendInCharset(const char* bytes, const char* charsetName);
  bool appendInt(std::int32_t v);
  bool appendInt64(std::int64_t v);
  bool appendHex(const void* bytes, std::uint32_t n);
  bool appendHexDump(const void* bytes, std::uint32_t n);
  // The value's 4 bytes in memory order (little-endian) as 8 hex digits.
  bool appendHex32(std::uint32_t v);
  bool prependUtf8(const char* text);
  // An ANSI string (a 7-bit one is taken as it is).
  bool prependNarrow(const char* text);

  // --- Operations on the UTF-8 form. Edits reset the other forms; the
  // replace family only when something was replaced.
  void trim();
  int replaceAll(const char* from, const char* to);
  bool replaceFirst(const char* from, const char* to);
  bool replaceLast(const char* from, const char* to);
  // Null gives true.
  bool endsWith(const char* text);
  // Null gives false; byte-order mark skipped.
  bool endsWithUtf8(const char* text);
  bool beginsWith(const char* text, bool noCase);
  bool contains(const char* text);
  // Characters (UTF-16 units) before the first match; -1 for null or absent.
  int indexOf(const char* text);
  // Null tests for an empty text.
  bool equals(const char* text);
  bool is7Bit();

  // --- Comparisons
  // Through the ANSI form (a lossy ANSI form is dropped again afterwards).
  bool containsNoCaseAnsi(const char* text);
  // The UTF-8 string converted to ANSI first.
  bool containsNoCase(const char* text);
  // UTF-16 forms compared with the library's own case folding.
  bool equalsNoCase(const char* text);
  // In the other's first valid form of UTF-8, UTF-16, ANSI.
  bool equalsText(const MultiFormText& other);
  // Unit order of both UTF-16 forms (<0, 0, >0), optionally case-folded.
  int compareUtf16(MultiFormText& other, bool noCase = false);

  // --- Operations on the UTF-16 form (units, not getLength)
  void shortenBy(std::uint32_t n);
  void removeUnits(std::uint32_t start, std::uint32_t count);
  void removeUnitsInPlace(std::uint32_t start, std::uint32_t count);
  void substringTo(std::int32_t start, std::int32_t count, MultiFormText& out);
  void removeAnsiChar(char c);
  void replaceAnsiChar(char from, char to);
  // TextBuffer::appendLastErrorText on the UTF-8 form.
  void appendLastErrorText();
  void truncateAtAnsiChar(char c);
  void removeQuotes() { removeAnsiChar('"'); }

  // --- The reversible text scramble (base64 of the UTF-8 bytes, permuted).
  void scramble();
  void unscramble();

 private:
  enum class Form { Utf8, Ansi, Utf16 };

  bool makeUtf16();
  bool makeAnsi();
  bool makeUtf8();
  // After an edit of one form: only that form stays valid, the fit is
  // unknown.
  void editedUtf8();
  void editedUtf16();
  // After a setter: only the form given is valid, the others are emptied;
  // the fit is known (1) for ANSI text, unknown otherwise.
  void leaveOnly(Form form);
  bool appendUtf8Raw(const char* bytes, std::uint32_t n);
  bool appendUtf16Raw(const char16_t* units, std::uint32_t count);
  void resetUtf16();
  std::uint32_t utf16Units() const;
  // Drops a lossy ANSI form made for a read-only operation.
  void dropLossyAnsi();
  bool encodeTo(int codePage, bool preamble, ByteBuffer& out);

  // The ANSI form, read-only: an empty text while none is held.
  const TextBuffer& ansiText() const;
  // The ANSI form to write, made when first needed; null when memory is
  // short.
  TextBuffer* ansiForWrite();
  // Empties the ANSI form (its storage kept) / gives the form up entirely.
  void clearAnsi();
  void freeAnsi();
  // Appends the zero unit that ends the UTF-16 form, without spare room.
  bool terminateUtf16();

  std::int32_t ansiFit_ = 0;
  bool utf16Valid_ = true;
  bool ansiValid_ = true;
  bool utf8Valid_ = true;
  // Small texts stay small: the UTF-8 form lives in the object (a short text
  // in its inline area), the ANSI form is made only when a text is given or
  // asked for in ANSI, and an empty UTF-16 form holds no storage (its zero
  // unit is made when the buffer itself is asked for).
  TextBuffer* ansi_ = nullptr;
  ByteBuffer utf16_;
  TextBuffer utf8_;

 public:
  // --- Operations compiled into complib_markup (they need the charset
  // codecs, the HTML helpers or the dates; a program using them links it).
  // The UTF-8 operations make the UTF-8 form current and edits leave only it
  // valid; the ANSI read-only operations never keep a lossy ANSI form made
  // for them; case changes map through UTF-16 on every code page.

  // --- Transfer encodings in a charset (the result set as UTF-8).
  void urlDecodeInCharset(const char* charset);
  void urlEncodeInCharset(const char* charset);
  void base64DecodeInCharset(const char* charset);
  void base64EncodeInCharset(const char* charset);
  void qpDecodeInCharset(const char* charset);
  void qpEncodeInCharset(const char* charset);
  void hexDecodeInCharset(const char* charset);
  void hexEncodeInCharset(const char* charset);

  // --- Whole-text transformations
  void linkifyHtml();
  // Named entities, then numeric references, into UTF-8.
  void decodeCharRefs();
  void htmlEncodeAnsi();
  void htmlDecode();
  void xmlUnescape();
  void toLower();
  void toUpper();
  bool parseIso8601Into(CalendarTime& out);
  void setIso8601Utc(CalendarTime& value);
  bool extractBetween(const char* start, const char* second, const char* end, MultiFormText& out);
  std::int32_t parseHex32();
  void padHexEven();
  bool isHex();
  std::int32_t toInt();
  double toDouble();

  // --- UTF-8 form
  void trimBlanks();
  void collapseWhitespace();
  void toCrlf();
  void toLf();
  int replaceBetween(const char* begin, const char* end, const char* from, const char* to);
  void truncateAtString(const char* str, bool keep);
  void shorten(std::uint32_t n);
  bool matchesWildcard(const char* pattern, bool caseSensitive);
  const char* findLastByte(char c);

  // --- ANSI form
  bool equalsAnsi(const char* s);
  bool equalsAnsiNoCase(const char* s);
  int compareAnsi(const char* s);
  bool beginsWithAnsi(const char* s, bool noCase);
  bool matchesWildcardAnsi(const char* pattern, bool caseSensitive);
  bool containsAnsi(const char* s);
  int indexOfAnsi(const char* s);
  int replaceAllAnsi(const char* from, const char* to);
  bool replaceFirstAnsi(const char* from, const char* to);
  void removeAnsiCharFrom(char c, std::uint32_t start);

  // --- Two texts
  bool equalsTextNoCase(MultiFormText& other);
};

}  // namespace complib
