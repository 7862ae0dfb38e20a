// TextBuffer: the library's growable 8-bit text.
//
// The text is always NUL-terminated; its length excludes the terminator.
// Texts shorter than 82 bytes live in an inline area inside the object;
// longer ones move to a heap block that grows with a slack beyond the need,
// so that the number of reallocations stays logarithmic in the final size.
// The slack is half the block, capped at 500,000 bytes; once the block is
// larger than 16 MiB it is at least an eighth of the block, so that a large
// text still grows in amortised constant time with at most 12.5 % to spare.
//
// Every operation that reads or changes the storage checks the magic byte
// first and ends the process when it is wrong (use of a destroyed object).
// No operation throws. Storage comes from the library allocator (libAlloc);
// a failed allocation is reported by a false (or null) result, and texts
// rebuilt in a temporary keep their old content when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "complib/core/lib_object.h"

namespace complib {

class ByteBuffer;
class PtrArray;
class LogSink;
class MultiFormText;

class TextBuffer : public LibObject {
public:
  static constexpr uint8_t kMagic = 0xAA;
  // Size of the inline area; texts up to kInlineLimit - 1 bytes stay there.
  static constexpr uint32_t kInlineSize = 84;
  static constexpr uint32_t kInlineLimit = 82;
  // Growth slack of a new or emptied buffer, and the cap the slack grows to.
  static constexpr uint32_t kDefaultSlack = 202;
  static constexpr uint32_t kMaxSlack = 500000;
  // Above this capacity the slack is at least an eighth of the capacity.
  static constexpr uint32_t kLargeCapacity = 16u << 20;

  // Character classes of appendLeading.
  enum class LeadClass { Digits, HexDigits, Whitespace, Identifier, Letters, LettersDigits };

  TextBuffer();
  explicit TextBuffer(const char* str);
  TextBuffer(const TextBuffer& other);
  TextBuffer& operator=(const TextBuffer& other) { return assign(other); }
  ~TextBuffer() override;

  // Copy assignment: empties and frees, then appends the other's text.
  TextBuffer& assign(const TextBuffer& other);

  // Factories: a new heap object, or null when memory runs out.
  static TextBuffer* create();
  static TextBuffer* createFrom(const char* str);
  static TextBuffer* createCopy(const TextBuffer& other);
  static TextBuffer* createWithSlack(uint32_t slack);

  // --- Files (compiled into complib_io; a program using them links it).
  // Appends the whole file; a UTF-16 file (FF FE or FE FF first) is
  // converted to UTF-8, a leading UTF-8 byte-order mark dropped (a file of
  // the mark alone keeps it). 64-bit sizes: a file too large for the text
  // is refused before anything is allocated.
  bool loadFile(const MultiFormText& path, LogSink* log);
  bool loadFileAnsiPath(const char* ansiPath, LogSink* log);
  // A new buffer holding the file; "file://" URLs are taken ("file:///x"
  // is "/x", "file:///C|/x" is "C:/x"). Null when it cannot be read.
  static TextBuffer* createFromFile(const char* utf8Path, LogSink* log);
  // Writes the text as the whole file (atomically).
  bool saveToFile(const char* utf8Path, LogSink* log) const;
  bool equalsFileContent(const char* utf8Path) const;

  // Empties and frees this buffer, then takes over the other's storage; the
  // other is left empty.
  void takeFrom(TextBuffer& other);

  uint32_t getGrowthSlack() const { return slack_; }
  TextBuffer& setGrowthSlack(uint32_t n);

  // Plain accessors (no magic check).
  const char* getString() const { return text_; }
  uint32_t getSize() const { return length_; }
  const char* pointerAt(uint32_t offset) const { return text_ + offset; }
  char* pointerAt(uint32_t offset) { return text_ + offset; }
  bool isValid() const { return magic_ == kMagic; }
  uint32_t getCapacity() const { return capacity_; }
  bool hasHeapBlock() const { return heap_ != nullptr; }

  bool containsChar(char c) const;

  // Emptying.
  void clear();
  void clearAndFree();
  void secureClear();

  // Storage.
  bool ensureRoom(uint32_t n);
  // Room for n more bytes and the terminator, without slack: a writer that
  // knows how much it will append reserves once and then grows no more.
  // The slack stays as it was. False (unchanged) when memory is short or
  // the size passes the 32-bit limit.
  bool reserveRoom(uint32_t n);
  void shrinkToFit();

  // Appending: false only when the storage cannot grow; null or empty input
  // is success.
  bool append(const char* str);
  TextBuffer& appendChain(const char* str);
  bool appendBytes(const void* data, uint32_t n) {
    // The common case inline: a live heap text with room, and bytes that do
    // not end in NUL (those are dropped from the length).
    if (magic_ == kMagic && heap_ && data && n && n < capacity_ - length_ &&
        static_cast<const char*>(data)[n - 1] != 0) {
      std::memmove(text_ + length_, data, n);
      setLength(length_ + n);
      return true;
    }
    return appendBytesChecked(data, n);
  }
  // Appends the n bytes as they are, zero bytes at the end included
  // (appendBytes drops those): a UTF-16 or UTF-32 text, decoded binary.
  // False only when the storage cannot grow.
  bool appendAllBytes(const void* data, uint32_t n);
  bool appendExact(const char* str);
  bool appendStrings(const char* a, const char* b);
  bool appendStrings(const char* a, const char* b, const char* c);
  bool appendChar(char c) {
    if (magic_ == kMagic && heap_ && capacity_ - length_ > 1) {
      text_[length_] = c;
      setLength(length_ + 1);
      return true;
    }
    return appendRaw(&c, 1);
  }
  bool appendTwoChars(char a, char b);
  bool appendThreeChars(char a, char b, char c);
  bool appendRepeated(char c, uint32_t n);
  bool appendByteBuffer(const ByteBuffer& bytes);
  bool appendInt(int32_t v);
  bool appendUInt(uint32_t v);
  bool appendInt64(int64_t v);
  bool prepend(const char* str);
  // Appends the longest prefix of str made of the class; returns its length.
  uint32_t appendLeading(const char* str, LeadClass cls);

  bool isHex() const;
  bool padToEvenLength();

  // Trimming and cutting.
  void trim();
  void trimBlanks();
  void trimEnd();
  void trimTrailingCrLf();
  void trimPunctuation();
  void truncateAt(uint32_t pos);
  void truncateAtChar(char c);
  void truncateAtLastChar(char c);
  void truncateAfterLastChar(char c, bool drop);
  void truncateAtString(const char* str, bool keep);
  void dropBeforeChar(char c, bool drop);
  uint32_t removeCharFrom(char c, uint32_t start);
  void nulsToBlanks();
  int replaceChar(char from, char to);
  // Every byte equal to one of set[0..setLen) becomes `to` (sets of 5, 10
  // or 20 bytes in the callers).
  int replaceAnyOf(const char* set, uint32_t setLen, char to);

  // Comparisons.
  int compare(const char* str) const;
  int compareNoCase(const char* str) const;
  bool beginsWith(const char* str) const;
  bool beginsWithNoCase(const char* str) const;
  bool beginsWithBytes(const void* data, uint32_t n) const;
  bool beginsWithBytesNoCase(const void* data, uint32_t n) const;
  bool endsWith(const char* str) const;
  bool endsWithNoCase(const char* str) const;

  // Splitting.
  bool splitAtChar(char c, TextBuffer& left, TextBuffer& right) const;
  void splitNameValue(TextBuffer& nameOut, TextBuffer& valueOut, bool stripQuotes) const;
  bool getNamedValue(const char* name, TextBuffer& out) const;
  void getBetween(const char* start, const char* end, bool inclusive, TextBuffer& out) const;

  // Decimal text. The static forms write into a caller's array (at least
  // 40 characters; Int64Text::kFormatBufferSize for the 64-bit form) and
  // return the length.
  static int intToDecimal(int32_t v, char* out);
  static int uintToDecimal(uint32_t v, char* out);
  static int int64ToDecimal(int64_t v, char* out);

  // Number parsing (overflow wraps modulo 2^32 rather than being undefined).
  int32_t toInt() const;
  uint32_t toUInt() const;
  double toDouble() const;
  static uint32_t parseHexInt(const char* str);

  // Hex writers and readers.
  bool appendHexDump(const void* data, uint32_t n);
  // Appends the one-line text of a Windows error code ("x" for a code
  // without one), then trims the whole text of blanks, tabs, CR and LF.
  void appendErrorText(uint32_t code);
  // The same for the thread's last Windows error.
  void appendLastErrorText();
  bool appendHex(const void* data, uint32_t n);
  uint32_t appendHexSpaced(const void* data, uint32_t n);
  // Hex text to bytes, two characters a byte (an odd first character alone
  // gives one byte); characters are not validated.
  static void decodeHexToBytes(const char* text, uint32_t n, ByteBuffer& out);
  void decodeHex(ByteBuffer& out) const;

  // Links and environment.
  static void linkifyUrls(TextBuffer& buf);
  void linkifyHtmlBody();
  void expandEnvironment();

  // Template appends: the first "%s" (or "%d") of the template replaced.
  bool appendTemplateString(const char* tmpl, const char* value);
  bool appendTemplateInt(const char* tmpl, int32_t n);

  // ---- fields and tokens --------------------------------------------------
  char* detachStorage(uint32_t* outLength);
  char* detachStorageSized(uint32_t* outLength, uint32_t* outBlockSize);
  uint32_t copyTo(char* out, uint32_t size) const;
  char* duplicate(uint32_t* outLength) const;
  void tokenize(PtrArray& out, const char* punctuation) const;
  void tokenizeDefault(PtrArray& out) const;
  uint32_t countParts(char delim, bool quotes, bool escapes) const;
  void getPart(uint32_t index, char delim, bool quotes, bool escapes, TextBuffer& out) const;
  void replacePart(uint32_t index, char delim, bool quotes, bool escapes,
                   const TextBuffer& replacement);
  bool removePart(uint32_t index, char delim, bool quotes, bool escapes);
  bool split(PtrArray& out, char delim, bool quotes, bool escapes) const;
  bool splitAtAnyOf(PtrArray& out, const char* delims, bool quotes, bool escapes) const;
  bool splitLines(PtrArray& out) const;
  bool splitAtString(const TextBuffer& delim, PtrArray& out, uint32_t maxParts) const;
  void removeBackslashEscapes();

  // ---- markup escapes and HTML entities ------------------------------------
  int unescapeXmlFrom(uint32_t start);
  int unescapeBasicXml();
  void escapeXml();
  int replaceWithCp1252Char(const char* str, int code);
  void encodeHtmlEntities();
  void escapeBareMarkup();
  void decodeHtmlEntitiesUtf8();
  void decodeHtmlEntitiesAnsi();
  static int decodeHexRefsUtf8(const char* text, uint32_t n, TextBuffer& out);
  static int decodeDecimalRefsUtf8(const char* text, uint32_t n, TextBuffer& out);
  static int decodeHexRefsAnsi(const char* text, uint32_t n, TextBuffer& out);
  static int decodeDecimalRefsAnsi(const char* text, uint32_t n, TextBuffer& out);
  void appendXmlEscaped(const char* str);
  void appendXmlEscapedN(const char* str, uint32_t maxBytes);
  void appendXmlValue(const char* str);
  void appendStartTag(const char* name, const PtrArray* attributes);
  void appendEndTag(const char* name);
  void appendElement(const char* name, const PtrArray& attributes, const char* content);
  // The UTF-8 form of a Windows-1252 byte 0x80-0xFF.
  static const char* cp1252ToUtf8(uint8_t byte);

  // ---- search, replace and compare -----------------------------------------
  bool contains(const char* str) const;
  bool containsNoCase(const char* str) const;
  int indexOf(const char* str) const;
  int indexOfNoCase(const char* str) const;
  bool matchesWildcard(const char* pattern, bool caseSensitive) const;
  const char* findLastChar(char c) const;
  bool copyUntil(const char* needle, uint32_t start, uint32_t* outOffset, TextBuffer& out) const;
  bool extractBetween(const char* begin, const char* end, TextBuffer& out) const;
  bool replaceFirst(const char* pattern, const char* replacement);
  bool replaceLast(const char* pattern, const char* replacement);
  bool replaceFirstWholeWord(const char* pattern, const char* replacement, bool urlClass);
  int replaceAll(const char* pattern, const char* replacement);
  int replaceAllNoCase(const char* pattern, const char* replacement);
  int replaceAllWholeWord(const char* pattern, const char* replacement, bool urlClass);
  int replaceAllWholeWordNoCase(const char* pattern, const char* replacement);
  int replaceStringWithChar(const char* str, char c);
  int replaceCharInMatches(const char* pattern, char from, char to);
  int replaceBetween(const char* begin, const char* end, const char* pattern,
                     const char* replacement);
  bool removeBetween(const char* begin, const char* end, bool caseSensitive);
  bool setString(const char* str);
  bool setBuffer(const TextBuffer& other);
  // Every byte of the other text (zero bytes at its end included, as in
  // copies and assignment).
  bool appendBuffer(const TextBuffer& other);
  bool appendBufferExact(const TextBuffer& other);
  bool equals(const char* str) const;
  bool equalsNoCase(const char* str) const;
  bool equalsNoCaseN(const char* str, uint32_t n) const;
  bool equalsBuffer(const TextBuffer& other) const;
  bool equalsBufferNoCase(const TextBuffer& other) const;

  // ---- edits, case and word forms ------------------------------------------
  void removeChar(char c);
  void removeWhitespace();
  void collapseWhitespace();
  void keepNameChars();
  void removeFileNameUnsafe();
  void toAsciiAlnum();
  void shorten(uint32_t n);
  void removeRange(uint32_t index, uint32_t count);
  char charAt(uint32_t index) const;
  char lastChar() const;
  uint32_t countChar(char c) const;
  bool isAllDigits() const;
  bool hasNoLowercase() const;
  int toCrlf();
  int toLf();
  void toLower();
  void toUpper();
  void lowercaseFirst();
  void capitalizeWords();
  void pluralize();
  void singularize();
  void indentLines(char c, uint32_t count);
  void stripToFileName();
  // A reversible permutation of the bytes derived from the bytes themselves;
  // unscramble undoes scramble.
  void scramble();
  void unscramble();

  // --- Code pages. The operations below whose work needs the code-page
  // converter or a transfer codec are compiled into complib_charset.
  // In-place conversions of the whole text. The text becomes the
  // converter's output byte for byte, the zero bytes of a UTF-16 or UTF-32
  // output included (its length says where it ends; getString() stops at
  // the first zero). The result is the converter's: false when a character
  // has no form in the target page (it is left out, the rest converted) or
  // when a page has no conversion here (the text is then left as it was).
  void ansiToUtf8();
  bool utf8ToAnsi();
  // True and nothing done for an empty text or a page 0, and from 437 to
  // 1252, 28591 or 65001 when the text is 7-bit.
  bool convertCodePage(int from, int to);
  bool convertToAnsi(int from);
  bool convertFromAnsi(int to);
  bool convertToOem(int from);
  bool convertFromOem(int to);
  // Empties out, then the text as UTF-16LE (no terminator).
  void ansiToUtf16(ByteBuffer& out) const;
  void utf8ToUtf16(ByteBuffer& out) const;
  // UTF-16 units up to the zero unit as UTF-8; null is success.
  bool appendUtf16(const char16_t* text);
  // Replaces the byte from by to: directly in 7-bit text, else as the
  // ANSI characters they stand for in the text's UTF-16 form.
  void replaceCharUtf8(char from, char to);
  // The string unscrambled, base64-decoded and appended.
  bool appendUnscrambledBase64(const char* text);
  // The text becomes the buffer's bytes, taking its storage over (a
  // terminating zero byte is added when the bytes do not end in one;
  // borrowed bytes are copied). The buffer is left empty.
  void adoptByteBuffer(ByteBuffer& bytes);
  // No byte with the high bit among the first n (0 or beyond: all).
  bool is7Bit(uint32_t n = 0) const;
  // Counts the high bytes and, among them, 0x81, 0x83, 0x85-0x8C,
  // 0xA4-0xA8, 0xAA-0xAD and 0xAF-0xBF; returns the length.
  uint32_t countHighBytes(uint32_t& high, uint32_t& marked) const;

private:
  friend struct TextBufferTestPeer;

  void check() const {
    if (magic_ != kMagic) trapBadMagic();
  }
  [[noreturn]] static void trapBadMagic();
  static void freeHeapBlock(char* block, uint32_t capacity);
  void giveUpBlock();
  // Appends n bytes that may lie inside this buffer's own storage.
  bool appendRaw(const char* data, uint32_t n);
  bool appendBytesChecked(const void* data, uint32_t n);
  bool fits(uint32_t n) const;
  // reserveRoom for a count that may pass 32 bits (false then).
  bool reserveExactly(uint64_t n);
  void setLength(uint32_t n) {
    length_ = n;
    text_[n] = 0;
  }
  void resetToInline();
  int replaceAllWith(const char* pattern, const char* replacement, int mode, bool urlClass);
  bool replaceAt(const char* match, uint32_t matchLen, const char* replacement);
  void decodeHtmlEntities(bool utf8);
  void trimBothEnds(bool (*isTrim)(unsigned char));
  void permute(bool forward);
  bool isOwnText(const char* p) const { return p >= text_ && p <= text_ + length_; }
  // Runs op on a copy of str, for a str that lies inside this buffer's text.
  bool viaCopy(const char* str, uint32_t n, bool (TextBuffer::*op)(const char*));
  // Appends the text from `rest` to the end to `out`, then takes `out` over.
  bool takeRebuilt(TextBuffer& out, const char* rest);
  // Replaces the text by n bytes lying outside this buffer; a failed
  // allocation keeps the old text (and false).
  bool replaceText(const char* str, uint32_t n);
  static bool measure(const char* str, uint32_t& n);

  // The counters and the magic byte sit before the inline area, so that no
  // padding is spent between them: the object stays within 136 bytes.
  char* text_;
  char* heap_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t slack_ = kDefaultSlack;
  uint8_t magic_ = kMagic;
  char inline_[kInlineSize];
};

// Word classes of the whole-word search.
bool isWordCharAnsi(unsigned char c);
bool isUrlWordChar(unsigned char c);
// First match of pattern in text that is a whole word; null when none.
const char* findWholeWord(const char* text, const char* pattern, bool caseSensitive,
                          bool urlClass);

}  // namespace complib
