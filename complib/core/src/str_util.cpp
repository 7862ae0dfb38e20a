/*
 * Text and number helpers without any state of their own: comparing, searching and wildcard
 * matching on C strings, integer parsing and formatting, byte-order access, and case mapping of
 * 16-bit characters. Case folding of char strings covers ASCII letters only, while 16-bit
 * characters also go through lookup tables. The ordering compares read a null string as empty, but
 * the equality tests and the parsers treat it as no match or no number. The decimal parsers check
 * the limit before they take each digit, so their accumulator cannot wrap.
 */
#include "complib/core/str_util.h"

#include <climits>
#include <cstring>

#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

// Plain char is signed on some platforms and unsigned on others, so the compares fix it: byte 0xE9
// is -23 through sc() and 233 through uc().
inline signed char sc(char c) { return static_cast<signed char>(c); }
inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }
// Folding of the C library's no-case compares in the C locale: ASCII
// letters to lower case. Done here so that a locale set by the host
// program can never change the result.
inline unsigned char lowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* const kEmpty = "";
inline const char* orEmpty(const char* s) { return s ? s : kEmpty; }

} // namespace

// ---- comparisons ------------------------------------------------------------

char StrUtil::toUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Null equals nothing, not even another null, unlike in the ordering compares below.
bool StrUtil::equalsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (;; ++a, ++b) {
    if (toUpperAscii(*a) != toUpperAscii(*b)) return false;
    if (*a == '\0') return true;
  }
}

bool StrUtil::equalsNoCaseN(const char* a, const char* b, std::size_t n) {
  if (a == nullptr || b == nullptr) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // Stopping at the end of a keeps the loop from reading past it. If b ends first, the
    // characters differ and the next check returns false.
    if (a[i] == '\0') return b[i] == '\0';
    if (toUpperAscii(a[i]) != toUpperAscii(b[i])) return false;
  }
  return true;
}

namespace {
// Folds to upper case and compares signed bytes, while compareNoCaseN() folds to lower case and
// compares unsigned ones. The orders differ: '_' (95) comes after "a" here, folded to 65, but
// before it there, where 'a' stays 97.
int compareFolded(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    signed char ca = sc(StrUtil::toUpperAscii(a[i]));
    signed char cb = sc(StrUtil::toUpperAscii(b[i]));
    if (ca != cb) {
      // The string that ends first is a prefix of the other: it orders first.
      if (ca == 0) return -1;
      // Without the two end checks, "a" would order after "a" followed by byte 0xE9, because -23
      // is less than 0.
      if (cb == 0) return 1;
      return ca < cb ? -1 : 1;
    }
    if (ca == 0) return 0;
  }
  return 0;
}
} // namespace

int StrUtil::compareNoCase3(const char* a, const char* b) {
  // The largest size_t serves as no limit; the terminator ends the loop.
  return compareFolded(orEmpty(a), orEmpty(b), static_cast<std::size_t>(-1));
}

int StrUtil::compareNoCaseN3(const char* a, const char* b, std::size_t n) {
  return compareFolded(orEmpty(a), orEmpty(b), n);
}

int StrUtil::compareCase(const char* a, const char* b) { return std::strcmp(orEmpty(a), orEmpty(b)); }

int StrUtil::compareN(const char* a, const char* b, std::size_t n) { return std::strncmp(orEmpty(a), orEmpty(b), n); }

// The result is the difference of the folded bytes, so only its sign has a meaning to rely on: "a"
// against "C" gives 97 - 99 = -2.
int StrUtil::compareNoCaseN(const char* a, const char* b, std::size_t n) {
  a = orEmpty(a);
  b = orEmpty(b);
  for (std::size_t i = 0; i < n; ++i) {
    int ca = lowerAscii(uc(a[i]));
    int cb = lowerAscii(uc(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int StrUtil::compareNoCase(const char* a, const char* b) { return compareNoCaseN(a, b, static_cast<std::size_t>(-1)); }

// ---- searching ----------------------------------------------------------------

const char* StrUtil::findText(const char* haystack, const char* needle) {
  // A null or empty needle matches at the start. With a null haystack the result then points at
  // kEmpty, not into a string of the caller.
  return std::strstr(orEmpty(haystack), orEmpty(needle));
}

const char* StrUtil::findChar(const char* s, char c) { return s == nullptr ? nullptr : std::strchr(s, c); }

// c1 wins over position: c2 is searched only if c1 occurs nowhere. In "a;b,c" with ',' as c1 and
// ';' as c2, the result is the comma at index 3.
const char* StrUtil::findEitherChar(const char* s, char c1, char c2) {
  if (s == nullptr) return nullptr;
  const char* p = std::strchr(s, c1);
  return p != nullptr ? p : std::strchr(s, c2);
}

const char* StrUtil::findNoCase(const char* haystack, const char* needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  std::size_t n = std::strlen(needle);
  for (const char* p = haystack;; ++p) {
    // Tried before the end check, so an empty needle is found even in an empty haystack. Near the
    // end, equalsNoCaseN() stops at the terminator, so a needle longer than the rest fails without
    // reading on.
    if (equalsNoCaseN(p, needle, n) || n == 0) return p;
    if (*p == '\0') return nullptr;
  }
}

// The data may contain zero bytes, but s ends at its terminator, which is not part of the match.
// An empty s matches at the start, except that a len of 0 gives null first.
const unsigned char* StrUtil::findBytes(const void* data, std::size_t len, const char* s) {
  if (data == nullptr || s == nullptr || len == 0) return nullptr;
  const auto* d = static_cast<const unsigned char*>(data);
  std::size_t n = std::strlen(s);
  if (n == 0) return d;
  if (n > len) return nullptr;
  const void* found = memmem(d, len, s, n);
  return static_cast<const unsigned char*>(found);
}

// ---- wildcard -----------------------------------------------------------------

namespace {

bool segmentEquals(const char* text, const char* seg, std::size_t n, bool caseSensitive) {
  return caseSensitive ? std::strncmp(text, seg, n) == 0 : StrUtil::compareNoCaseN(text, seg, n) == 0;
}

// Leftmost position in text where the n bytes of seg match; null when none.
const char* findSegment(const char* text, const char* seg, std::size_t n, bool caseSensitive) {
  std::size_t len = std::strlen(text);
  if (n > len) return nullptr;
  for (std::size_t i = 0; i + n <= len; ++i)
    if (segmentEquals(text + i, seg, n, caseSensitive)) return text + i;
  return nullptr;
}

} // namespace

// A '*' stands for any run of characters, also none; all others are literal. The part before the
// first star must begin the text, the part after the last must end it, and those between are found
// in order. For "report.old.txt" and "re*o*.txt", "re" leaves "port.old.txt", "o" leaves
// "rt.old.txt", and ".txt" ends that.
bool StrUtil::wildcardMatch(const char* text, const char* pattern, bool caseSensitive) {
  if (text == nullptr || pattern == nullptr) return false;
  if (*text == '\0') {
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
  }
  if (*pattern == '\0') return false;

  const char* star = std::strchr(pattern, '*');
  if (star == nullptr) return caseSensitive ? std::strcmp(text, pattern) == 0 : compareNoCase(text, pattern) == 0;

  std::size_t prefix = static_cast<std::size_t>(star - pattern);
  if (prefix > 0) {
    if (std::strlen(text) < prefix || !segmentEquals(text, pattern, prefix, caseSensitive)) return false;
    text += prefix;
  }
  const char* p = star;
  for (;;) {
    while (*p == '*') ++p;
    if (*p == '\0') return true;
    const char* next = std::strchr(p, '*');
    if (next == nullptr) {
      std::size_t segLen = std::strlen(p);
      // Only the text left by earlier parts counts, so parts cannot overlap: "ab*ba" does not
      // match "aba", where just "a" is left for "ba".
      std::size_t rest = std::strlen(text);
      return rest >= segLen && segmentEquals(text + rest - segLen, p, segLen, caseSensitive);
    }
    std::size_t segLen = static_cast<std::size_t>(next - p);
    // The leftmost match leaves the most text for the parts that follow, so no other position has
    // to be tried.
    const char* at = findSegment(text, p, segLen, caseSensitive);
    if (at == nullptr) return false;
    text = at + segLen;
    p = next;
  }
}

// ---- number parsing -------------------------------------------------------------

const char* StrUtil::parseUInt(const char* p, const char* end, std::uint32_t& out) {
  // `end` is the last character that may be read, not one past it, so a result can point to end +
  // 1. On failure the result is null and out stays 0.
  out = 0;
  if (p == nullptr || end == nullptr) return nullptr;
  while (p <= end && isBlank(*p)) ++p;
  if (p > end || !isDigit(*p)) return nullptr;
  std::uint32_t v = 0;
  for (; p <= end && isDigit(*p); ++p) {
    std::uint32_t d = static_cast<std::uint32_t>(*p - '0');
    // Asks whether v * 10 + d would pass the maximum without computing it. At v = 429496729, a
    // digit 5 gives a bound of 429496729 and is accepted, while 6 gives 429496728 and fails.
    if (v > (UINT32_MAX - d) / 10) return nullptr;
    v = v * 10 + d;
  }
  out = v;
  return p;
}

const char* StrUtil::parseInt64(const char* p, const char* end, std::int64_t& out) {
  out = 0;
  if (p == nullptr || end == nullptr) return nullptr;
  while (p <= end && isBlank(*p)) ++p;
  if (p > end) return nullptr;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    // A sign in the last readable position has no room for a digit after it.
    if (p == end) return nullptr;
    negative = *p == '-';
    ++p;
  } else if (!isDigit(*p)) {
    return nullptr;
  }
  // The negative side reaches one further, so that -9223372036854775808 can be parsed.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t v = 0;
  for (; p <= end && isDigit(*p); ++p) {
    std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
    if (v > (limit - d) / 10) return nullptr;
    v = v * 10 + d;
  }
  // Negated while still unsigned, because the magnitude of INT64_MIN does not fit the signed type.
  out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return p;
}

// ---- byte order -----------------------------------------------------------------

bool StrUtil::hostIsLittleEndian() {
  const std::uint32_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

bool StrUtil::hostIsBigEndian() { return !hostIsLittleEndian(); }

namespace {
// Shifting makes the result independent of the host's byte order, and out needs no alignment.
// 0x1234 in two bytes is 34 12 in little-endian order and 12 34 otherwise.
void putBytes(bool littleEndian, std::uint64_t v, int n, void* out) {
  if (out == nullptr) return;
  auto* o = static_cast<unsigned char*>(out);
  for (int i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(v >> (8 * i));
    o[littleEndian ? i : n - 1 - i] = b;
  }
}

std::uint64_t readBytes(bool littleEndian, const void* p, int n) {
  if (p == nullptr) return 0;
  const auto* b = static_cast<const unsigned char*>(p);
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(b[littleEndian ? i : n - 1 - i]) << (8 * i);
  return v;
}
} // namespace

void StrUtil::putUInt16(bool le, std::uint16_t v, void* out) { putBytes(le, v, 2, out); }
void StrUtil::putUInt32(bool le, std::uint32_t v, void* out) { putBytes(le, v, 4, out); }
void StrUtil::putUInt64(bool le, std::uint32_t low, std::uint32_t high, void* out) {
  putBytes(le, (static_cast<std::uint64_t>(high) << 32) | low, 8, out);
}
std::uint16_t StrUtil::readUInt16(bool le, const void* p) { return static_cast<std::uint16_t>(readBytes(le, p, 2)); }
std::int16_t StrUtil::readInt16(bool le, const void* p) { return static_cast<std::int16_t>(readBytes(le, p, 2)); }
std::uint32_t StrUtil::readUInt32(bool le, const void* p) { return static_cast<std::uint32_t>(readBytes(le, p, 4)); }
std::uint64_t StrUtil::readUInt64(bool le, const void* p) { return readBytes(le, p, 8); }

void* StrUtil::allocOrNull(std::size_t n) { return libAlloc(n); }

// ---- Int64Text ------------------------------------------------------------------

std::int64_t Int64Text::fromHalves(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

void Int64Text::toHalves(std::int64_t v, std::uint32_t& low, std::uint32_t& high) {
  auto u = static_cast<std::uint64_t>(v);
  low = static_cast<std::uint32_t>(u);
  high = static_cast<std::uint32_t>(u >> 32);
}

std::int32_t Int64Text::highHalf(std::int64_t v) { return static_cast<std::int32_t>(v >> 32); }
// True for all negative values too, since their upper bits are set.
bool Int64Text::hasHighBits(std::int64_t v) { return (static_cast<std::uint64_t>(v) >> 32) != 0; }
bool Int64Text::outsideInt31(std::int64_t v) { return v < 0 || v > 0x7FFFFFFF; }
std::int32_t Int64Text::toInt32OrMinus1(std::int64_t v) {
  // The test is for 32 unsigned bits: 0x80000000 passes and comes out as -2147483648, and
  // 0xFFFFFFFF gives -1 just as a value that does not fit.
  return hasHighBits(v) ? -1 : static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::int64_t Int64Text::parseDecimal(const char* text) {
  // Unlike parseInt64(), this reports no failure: null or text without digits gives 0, and a value
  // out of range ends at the nearest 64-bit limit.
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t v = 0;
  for (; isDigit(*p); ++p) {
    std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
    if (v > (limit - d) / 10) {
      v = limit;  // saturate, keep reading nothing more
      break;
    }
    v = v * 10 + d;
  }
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

void Int64Text::parseDecimalHalves(const char* text, std::uint32_t& low, std::uint32_t& high) {
  toHalves(parseDecimal(text), low, high);
}

namespace {
// What "%x" stores: white space, an optional sign, an optional 0x, hex
// digits; the value keeps its low 32 bits; no digits give 0.
std::uint32_t scanHex32(const char* p, const char* end) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // The prefix is skipped only when a hex digit follows it; otherwise the scan takes the 0 and
  // stops at the x.
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    char c = p[2];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) p += 2;
  }
  std::uint32_t v = 0;
  for (; p < end; ++p) {
    char c = *p;
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else break;
    v = (v << 4) | d;
  }
  return negative ? 0u - v : v;
}
} // namespace

std::int64_t Int64Text::parseHex64(const char* text) {
  if (text == nullptr) return 0;
  const char* b = text;
  const char* e = text + std::strlen(text);
  while (b < e && isBlank(*b)) ++b;
  while (e > b && isBlank(e[-1])) --e;
  std::size_t len = static_cast<std::size_t>(e - b);
  if (len > 47) return 0;
  if (len <= 8) return fromHalves(scanHex32(b, e), 0);
  // The last eight characters form the low half and those before them the high half: "123456789"
  // splits into "1" and "23456789", giving 0x123456789.
  return fromHalves(scanHex32(e - 8, e), scanHex32(b, e - 8));
}

std::int64_t Int64Text::parseOctal(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  const char* e = text;
  while (*e != '\0' && *e != ' ' && *e != '\t') ++e;
  // Reads the first word from its last character back, with weights 1, 8, 64 and so on: "644" is 4
  // + 32 + 384 = 420.
  std::uint64_t sum = 0, weight = 1;
  for (const char* p = e; p > text; weight *= 8) {
    --p;
    sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(uc(*p)) - '0') * weight;
  }
  return static_cast<std::int64_t>(sum);
}

char* Int64Text::formatInt64(std::int64_t v, char* out, int base) {
  if (out == nullptr) return nullptr;
  out[0] = '\0';
  if (base < 2 || base > 36) return out;
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Only base 10 writes a sign. Other bases show the 64-bit pattern, so -1 in base 16 is sixteen
  // times f.
  bool negative = base == 10 && v < 0;
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (negative) u = 0 - u;
  // Base 2 needs the most room, up to 64 digits. The caller's buffer must hold the digits, a
  // possible sign and the terminator.
  char tmp[72];
  int n = 0;
  // Digits come out lowest first and are reversed below. The loop runs at least once, so that 0
  // gives "0".
  do {
    tmp[n++] = digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  char* o = out;
  if (negative) *o++ = '-';
  while (n > 0) *o++ = tmp[--n];
  *o = '\0';
  return out;
}

bool Int64Text::appendDecimal(std::int64_t v, TextBuffer& out) {
  char buf[kFormatBufferSize];
  return out.append(formatInt64(v, buf, 10));
}

// ---- CharCase16 -----------------------------------------------------------------

namespace {
#include "case_tables.inc"

// The remainder by 100 picks the page, so 0x0101 (257) is looked for in page 57. A pair starting
// with 0 ends the search, so used pairs must stand in front without gaps. A character that is not
// listed maps to itself.
std::uint16_t lookup(const std::uint16_t (&pages)[100][50][2], std::uint16_t c) {
  const auto& page = pages[c % 100];
  for (const auto& pair : page) {
    if (pair[0] == 0) break;
    if (pair[0] == c) return pair[1];
  }
  return c;
}
} // namespace

std::uint16_t CharCase16::toLower16(std::uint16_t c) {
  if (c == 0) return 0;
  if (c <= 0x7F) return (c >= 'A' && c <= 'Z') ? static_cast<std::uint16_t>(c + 0x20) : c;
  // Capitals in this Latin-1 range lie 0x20 below their small letters: 0xC9 becomes 0xE9. 0xD7 is
  // the multiplication sign and must not be shifted.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<std::uint16_t>(c + 0x20);
  return lookup(kLowerCasePages, c);
}

std::uint16_t CharCase16::toUpper16(std::uint16_t c) {
  if (c == 0) return 0;
  if (c <= 0x7F) return (c >= 'a' && c <= 'z') ? static_cast<std::uint16_t>(c - 0x20) : c;
  // 0xF7 is the division sign. 0xDF and 0xFF stay outside the range because they have no capital
  // 0x20 below them, and are left to the table.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<std::uint16_t>(c - 0x20);
  return lookup(kUpperCasePages, c);
}

} // namespace complib
