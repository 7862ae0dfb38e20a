// ApiString: the string of the library's public interface. One text held
// in a MultiFormText, readable as ANSI, UTF-8 or UTF-16. Narrow (char)
// arguments and results are UTF-8 when the utf8 flag is set and ANSI (the
// library's ANSI page) when it is clear; every narrow method has a wide
// twin taking UTF-16, which converts its argument by the flag and calls
// the narrow one (the charset conversions, getEncoded, replaceInRegions and
// tokenize always pass UTF-8; splitAtAnyOf passes its set in ANSI).
//
// Character positions and counts (substring, charAtString, indexOf,
// truncateAtFirst, shortenBy, removeRange, truncateUnits) are UTF-16 units
// whatever form is current.
//
// Without a text object (none could be had) every method returns at once:
// null, false, 0, or -1 for indexOf.
#pragma once

#include <cstdint>

#include "complib/core/lib_object.h"

namespace complib {

class ApiStringList;
class MultiFormText;
class TextBuffer;
struct SystemTime;

class ApiString : public OwnedBlockHolder {
 public:
  ApiString();
  // A new text from the source's best valid form; the flag is not copied.
  ApiString(const ApiString& other);
  ApiString& operator=(const ApiString&) = delete;
  ~ApiString() override;
  static ApiString* create();

  // The text object itself (null only when none could be had).
  MultiFormText* textObject() const { return text_; }

  bool getUtf8Flag() const { return utf8_; }
  void setUtf8Flag(bool on) { utf8_ = on; }

  // --- Reading
  const char* getString();
  const char* getAnsi();
  const char* getUtf8();
  const char16_t* getWide();
  bool isOwnBuffer(const char* p) const;
  // The text in the charset (no byte-order mark); the bytes stay valid
  // until the next call or the object's end.
  const char* getEncoded(const char* charsetName);
  const char* getEncoded(const char16_t* charsetName);

  // --- Setting
  void setString(const char* text);
  void setString(const char16_t* text);
  void setAnsi(const char* text);
  void setUtf8(const char* text);
  void setFrom(const ApiString& other);
  void copyFrom(const ApiString& other);
  ApiString* clone() const;
  ApiString& setInt(int value);
  ApiString& setBool(bool value);
  ApiString& setChar(char ansiChar);
  void clear();

  // --- Appending
  void append(const char* text);
  void append(const char16_t* text);
  void appendN(const char* text, int n);
  void appendN(const char16_t* text, int n);
  void appendUtf8(const char* text);
  void appendAnsi(const char* text);
  void appendAnsiChar(char c);
  void appendApiString(const ApiString& other);
  void appendInt(int value);
  void appendHexDump(const void* bytes, int n);
  void appendHexDump2(const void* bytes, int n) { appendHexDump(bytes, n); }
  void appendCurrentDate();
  // RFC 822 text of a calendar record read as local time, or as UTC.
  void appendDate(const SystemTime& value);
  void appendDateUtc(const SystemTime& value);
  void appendFromCharset(const char* bytes, const char* charsetName);
  void appendRandom(int count, const char* encoding);
  void appendLastError();
  void prepend(const char* text);
  void prepend(const char16_t* text);

  // --- Tests and searches
  bool beginsWith(const char* text);
  bool beginsWith(const char16_t* text);
  bool beginsWith(const ApiString& other);
  bool endsWith(const char* text);
  bool endsWith(const char16_t* text);
  bool endsWith(const ApiString& other);
  int indexOf(const char* text);
  int indexOf(const char16_t* text);
  int indexOf(const ApiString& other);
  bool contains(const char* text);
  bool contains(const char16_t* text);
  bool containsNoCase(const char* text);
  bool containsNoCase(const char16_t* text);
  bool equals(const char* text);
  bool equals(const char16_t* text);
  bool equals(const ApiString& other);
  bool equalsNoCase(const char* text);
  bool equalsNoCase(const char16_t* text);
  bool equalsNoCase(const ApiString& other);
  int compare(const ApiString& other);
  bool matchesWildcard(const char* pattern);
  bool matchesWildcard(const char16_t* pattern);
  bool matchesWildcard(const ApiString& pattern);
  bool matchesWildcardNoCase(const char* pattern);
  bool matchesWildcardNoCase(const char16_t* pattern);

  // --- Replacing
  int replaceAll(const char* from, const char* to);
  int replaceAll(const char16_t* from, const char16_t* to);
  int replaceAll(const ApiString& from, const ApiString& to);
  bool replaceFirst(const char* from, const char* to);
  bool replaceFirst(const char16_t* from, const char16_t* to);
  bool replaceFirst(const ApiString& from, const ApiString& to);
  int removeAll(const ApiString& what);
  bool removeFirst(const ApiString& what);
  int replaceInRegions(const char* begin, const char* end, const char* from, const char* to);
  int replaceInRegions(const char16_t* begin, const char16_t* end, const char16_t* from, const char16_t* to);

  // --- Characters and sizes
  char charAt(int i);
  char16_t charAtWide(int i);
  char lastChar();
  int countChar(char c);
  int toInt();
  double toDouble();
  bool isEmpty();
  int getLength();
  int getAnsiLength();
  int getUtf8Length();
  int getUtf16Length();
  void shrink();

  // --- Whole-text changes
  void trim();
  void trimBlanks();
  void collapseWhitespace();
  void toCrlf();
  void toLf();
  void toLower();
  void toUpper();
  void entityDecode();
  void entityDecodeBasic();
  void numericRefDecode();
  void entityEncode();
  void shortenBy(int n);
  void removeRange(int start, int count);
  void truncateUnits(int n);
  void removeChar(char c);
  void replaceChar(char from, char to);
  void removeCharFrom(char c, int start);
  void urlDecode(const char* charsetName);
  void urlDecode(const char16_t* charsetName);
  void urlEncode(const char* charsetName);
  void urlEncode(const char16_t* charsetName);
  void base64Decode(const char* charsetName);
  void base64Decode(const char16_t* charsetName);
  void base64Encode(const char* charsetName);
  void base64Encode(const char16_t* charsetName);
  void qpDecode(const char* charsetName);
  void qpDecode(const char16_t* charsetName);
  void qpEncode(const char* charsetName);
  void qpEncode(const char16_t* charsetName);
  void hexDecode(const char* charsetName);
  void hexDecode(const char16_t* charsetName);
  void hexEncode(const char* charsetName);
  void hexEncode(const char16_t* charsetName);
  void scramble();
  void unscramble();

  // --- Files. A null charset name means "ansi"; an unknown one reads as
  // "ansi". saveFile puts the charset's byte-order mark first (none for
  // "ansi") and answers false, writing what converts, when the charset
  // cannot hold every character.
  bool loadFile(const char* path, const char* charsetName);
  bool loadFile(const char16_t* path, const char16_t* charsetName);
  bool saveFile(const char* path, const char* charsetName);
  bool saveFile(const char16_t* path, const char16_t* charsetName);

  // --- Lists and pieces (new objects owned by the caller; null without
  // text or when one cannot be made)
  ApiStringList* split(char delimiter, bool quotes, bool escapes, bool keepEmpty);
  ApiStringList* splitAtAnyOf(const char* set, bool quotes, bool escapes, bool keepEmpty);
  ApiStringList* splitAtAnyOf(const char16_t* set, bool quotes, bool escapes, bool keepEmpty);
  ApiStringList* splitWords();
  ApiStringList* tokenize(const char* punctuation);
  ApiStringList* tokenize(const char16_t* punctuation);
  ApiString* substring(int start, int count);
  ApiString* charAtString(int i);
  ApiString* between(const char* first, const char* second, const char* end);
  ApiString* between(const char16_t* first, const char16_t* second, const char16_t* end);
  int truncateAtFirst(const ApiString& other);

 private:
  void appendDateOf(const SystemTime& value, std::uint8_t isLocal);
  // A narrow argument as UTF-8 (converted from ANSI when the flag is clear).
  const char* asUtf8(const char* text, MultiFormText& scratch) const;
  // A wide argument as a narrow one by the flag, or always as UTF-8.
  const char* fromWide(const char16_t* text, MultiFormText& scratch) const;
  static const char* wideAsUtf8(const char16_t* text, MultiFormText& scratch);
  static const char* wideAsAnsi(const char16_t* text, MultiFormText& scratch);
  ApiStringList* listFromParts(void* parts, bool keepEmpty);

  MultiFormText* text_ = nullptr;
  bool utf8_ = false;
  TextBuffer* result_ = nullptr;
};

}  // namespace complib
