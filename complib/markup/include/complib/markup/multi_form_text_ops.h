// MultiFormTextOps: the operations on a MultiFormText that need the charset
// codecs, the HTML helpers or the dates: transfer encodings in a named
// charset, whole-text transformations, and the searches, comparisons and
// edits on its UTF-8 or ANSI form. Each takes the text first.
//
// Forms: the UTF-8 operations make the UTF-8 form current; edits leave
// only it valid. The ANSI read-only operations never keep a lossy ANSI
// form made for them. Case changes map through UTF-16 on every code page.
#pragma once

#include <cstdint>

namespace complib {

class CalendarTime;
class MultiFormText;

class MultiFormTextOps {
 public:
  virtual ~MultiFormTextOps() = default;

  // --- Transfer encodings in a charset (the result set as UTF-8).
  static void urlDecodeInCharset(MultiFormText& text, const char* charset);
  static void urlEncodeInCharset(MultiFormText& text, const char* charset);
  static void base64DecodeInCharset(MultiFormText& text, const char* charset);
  static void base64EncodeInCharset(MultiFormText& text, const char* charset);
  static void qpDecodeInCharset(MultiFormText& text, const char* charset);
  static void qpEncodeInCharset(MultiFormText& text, const char* charset);
  static void hexDecodeInCharset(MultiFormText& text, const char* charset);
  static void hexEncodeInCharset(MultiFormText& text, const char* charset);

  // --- Whole-text transformations
  static void linkifyHtml(MultiFormText& text);
  // Named entities, then numeric references, into UTF-8.
  static void decodeCharRefs(MultiFormText& text);
  static void htmlEncodeAnsi(MultiFormText& text);
  static void htmlDecode(MultiFormText& text);
  static void xmlUnescape(MultiFormText& text);
  static void toLower(MultiFormText& text);
  static void toUpper(MultiFormText& text);
  static bool parseIso8601Into(MultiFormText& text, CalendarTime& out);
  static void setIso8601Utc(MultiFormText& text, CalendarTime& value);
  static bool extractBetween(MultiFormText& text, const char* start, const char* second, const char* end,
                             MultiFormText& out);
  static std::int32_t parseHex32(MultiFormText& text);
  static void padHexEven(MultiFormText& text);
  static bool isHex(MultiFormText& text);
  static std::int32_t toInt(MultiFormText& text);
  static double toDouble(MultiFormText& text);

  // --- UTF-8 form
  static void trimBlanks(MultiFormText& text);
  static void collapseWhitespace(MultiFormText& text);
  static void toCrlf(MultiFormText& text);
  static void toLf(MultiFormText& text);
  static int replaceBetween(MultiFormText& text, const char* begin, const char* end, const char* from,
                            const char* to);
  static void truncateAtString(MultiFormText& text, const char* str, bool keep);
  static void shorten(MultiFormText& text, std::uint32_t n);
  static bool matchesWildcard(MultiFormText& text, const char* pattern, bool caseSensitive);
  static const char* findLastByte(MultiFormText& text, char c);

  // --- ANSI form
  static bool equalsAnsi(MultiFormText& text, const char* s);
  static bool equalsAnsiNoCase(MultiFormText& text, const char* s);
  static int compareAnsi(MultiFormText& text, const char* s);
  static bool beginsWithAnsi(MultiFormText& text, const char* s, bool noCase);
  static bool matchesWildcardAnsi(MultiFormText& text, const char* pattern, bool caseSensitive);
  static bool containsAnsi(MultiFormText& text, const char* s);
  static int indexOfAnsi(MultiFormText& text, const char* s);
  static int replaceAllAnsi(MultiFormText& text, const char* from, const char* to);
  static bool replaceFirstAnsi(MultiFormText& text, const char* from, const char* to);
  static void removeAnsiCharFrom(MultiFormText& text, char c, std::uint32_t start);

  // --- Two texts
  static bool equalsTextNoCase(MultiFormText& text, MultiFormText& other);
};

}  // namespace complib
