// Stateless helpers over NUL-terminated 8-bit strings and raw bytes
// (StrUtil), 64-bit integer helpers (Int64Text) and 16-bit case mapping
// (CharCase16).
//
// "No case" means ASCII only: 'a'-'z' fold to 'A'-'Z', every other byte is
// compared as it is. Where the library's own loops order bytes, they compare
// them as signed chars, so 0x80-0xFF order below 0x00-0x7F.
#pragma once

#include <cstddef>
#include <cstdint>

namespace complib {

class TextBuffer;

class StrUtil {
public:
  static char toUpperAscii(char c);

  // False when either is null; true when both end together and every
  // position is equal after folding.
  static bool equalsNoCase(const char* a, const char* b);
  // As equalsNoCase, but true once n positions matched (n 0: true).
  static bool equalsNoCaseN(const char* a, const char* b, std::size_t n);
  // -1, 0 or 1 after folding; a prefix orders first; null counts as "".
  static int compareNoCase3(const char* a, const char* b);
  static int compareNoCaseN3(const char* a, const char* b, std::size_t n);

  // strcmp / strcasecmp / strncmp / strncasecmp orders (negative, 0 or
  // positive); a null argument counts as "".
  static int compareCase(const char* a, const char* b);
  static int compareNoCase(const char* a, const char* b);
  static int compareN(const char* a, const char* b, std::size_t n);
  static int compareNoCaseN(const char* a, const char* b, std::size_t n);
  // strstr; a null argument counts as "" (a null haystack gives null unless
  // the needle is empty too, then "" is returned).
  static const char* findText(const char* haystack, const char* needle);

  // strchr; null for a null string (byte 0 finds the terminator).
  static const char* findChar(const char* s, char c);
  // The first c1 anywhere in s; only when there is none, the first c2.
  static const char* findEitherChar(const char* s, char c1, char c2);
  // First occurrence of needle in haystack ignoring ASCII case; null when
  // either is null or there is none. An empty needle matches at the start.
  static const char* findNoCase(const char* haystack, const char* needle);
  // First occurrence of the C string s inside len bytes of data; null for
  // null data, null s or len 0; an empty s matches at data.
  static const unsigned char* findBytes(const void* data, std::size_t len, const char* s);

  // Whole-text match where '*' stands for any run of bytes (the only
  // wildcard). False when text or pattern is null. Segments are matched at
  // their leftmost occurrence without backtracking.
  static bool wildcardMatch(const char* text, const char* pattern, bool caseSensitive);

  // Decimal parse between p and end (end is the last byte that may be read,
  // inclusive). out = 0 first; skips blanks, tabs, CR and LF; null when the
  // skip passes end, when no digit follows, or when the value does not fit
  // 32 bits unsigned. Returns the position after the digits.
  static const char* parseUInt(const char* p, const char* end, std::uint32_t& out);
  // 64-bit signed twin: skips the same white space, takes one optional '+'
  // or '-', then digits. Null when end is passed during the skip, when a
  // byte other than white space, sign or digit comes first, when the sign is
  // the last byte, or when the value does not fit a signed 64-bit number. A
  // sign with no digit after it gives value 0 and the position after the
  // sign.
  static const char* parseInt64(const char* p, const char* end, std::int64_t& out);

  // Byte order of this host, tested at run time.
  static bool hostIsBigEndian();
  static bool hostIsLittleEndian();

  // Packing: `littleEndian` true writes least significant byte first, false
  // most significant first. Nothing for a null output.
  static void putUInt16(bool littleEndian, std::uint16_t v, void* out);
  static void putUInt32(bool littleEndian, std::uint32_t v, void* out);
  static void putUInt64(bool littleEndian, std::uint32_t low, std::uint32_t high, void* out);
  // Reading with the same flag; 0 for a null pointer.
  static std::uint16_t readUInt16(bool littleEndian, const void* p);
  static std::int16_t readInt16(bool littleEndian, const void* p);
  static std::uint32_t readUInt32(bool littleEndian, const void* p);
  static std::uint64_t readUInt64(bool littleEndian, const void* p);

  // n bytes from the library heap; null when n is 0 or memory runs out.
  static void* allocOrNull(std::size_t n);
};

class Int64Text {
public:
  static std::int64_t fromHalves(std::uint32_t low, std::uint32_t high);
  static void toHalves(std::int64_t v, std::uint32_t& low, std::uint32_t& high);
  // The high 32 bits, signed (the arithmetic shift of v by 32).
  static std::int32_t highHalf(std::int64_t v);
  static bool hasHighBits(std::int64_t v);
  // False only for 0 <= v <= 0x7FFFFFFF.
  static bool outsideInt31(std::int64_t v);
  // The low 32 bits, or -1 when the high half is not zero.
  static std::int32_t toInt32OrMinus1(std::int64_t v);

  // Leading white space, optional sign, decimal digits; stops at the first
  // other byte. Values beyond the 64-bit range give the nearest limit; null
  // gives 0.
  static std::int64_t parseDecimal(const char* text);
  static void parseDecimalHalves(const char* text, std::uint32_t& low, std::uint32_t& high);
  // Hexadecimal text with blanks, tabs, CR and LF trimmed at both ends; the
  // last 8 characters give the low half, those before them the high half
  // (each read like "%x", keeping 32 bits). A trimmed text longer than 47
  // characters, or null, gives 0.
  static std::int64_t parseHex64(const char* text);
  // Skips leading blanks and tabs, takes the token up to the next blank, tab
  // or end, and sums (byte - '0') * 8^k from the rightmost byte; bytes are
  // not checked; the sum wraps at 64 bits. 0 for null.
  static std::int64_t parseOctal(const char* text);

  // Digits of v in base 2..36 ("0"-"9" then "a"-"z"), NUL-terminated, into
  // out (at least kFormatBufferSize bytes); returns out. In base 10 a
  // negative value gets '-' and its magnitude; in other bases v is written
  // as its unsigned 64-bit pattern. A base outside 2..36 writes "". Null out
  // gives null.
  static constexpr std::size_t kFormatBufferSize = 76;
  static char* formatInt64(std::int64_t v, char* out, int base);
  // Appends the base-10 text of v; false when the text cannot grow.
  static bool appendDecimal(std::int64_t v, TextBuffer& out);
};

class CharCase16 {
public:
  // Simple case mapping of a 16-bit code unit as Unicode 5.0 gives it for
  // the Basic Multilingual Plane; units without a mapping come back
  // unchanged.
  static std::uint16_t toLower16(std::uint16_t c);
  static std::uint16_t toUpper16(std::uint16_t c);
};

} // namespace complib
