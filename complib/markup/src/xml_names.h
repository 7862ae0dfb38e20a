// The byte rule of XML tag and attribute names as the tree keeps them:
// ASCII letters and digits, bytes 0x80-0xFF and "!-.:_" (the rule of
// TextBuffer::keepNameChars), looked up in a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace complib::xmlnames {

struct NameByteTable {
  bool keep[256];
  constexpr NameByteTable() : keep() {
    for (int c = 0; c < 256; ++c)
      keep[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                c == '!' || c == '-' || c == '.' || c == ':' || c == '_';
  }
};
inline constexpr NameByteTable kNameBytes;

inline bool isNameByte(char c) {
  return kNameBytes.keep[static_cast<unsigned char>(c)];
}

// A name that begins with a digit, '-' or '.' gets an "A" in front.
inline bool needsLetterPrefix(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Copies the name bytes of the first length bytes of from, up to a NUL, to
// to; returns how many were copied. Every byte is stored and kept only when
// it is a name byte, so the loop does not branch on the byte's class: to
// must have room for length bytes.
inline std::uint32_t copyNameBytes(char* to, const char* from, std::uint32_t length) {
  std::uint32_t w = 0;
  for (std::uint32_t r = 0; r < length; ++r) {
    const char c = from[r];
    if (!c) break;
    to[w] = c;
    w += isNameByte(c) ? 1u : 0u;
  }
  return w;
}

// The XML entity at p (p[0] is '&'), one of "&amp;", "&lt;", "&gt;",
// "&quot;" and "&apos;", within n bytes: its length, its character in c;
// 0 when there is none. (The comparisons are of fixed sizes: no call.)
inline std::uint32_t matchEntity(const char* p, std::size_t n, char& c) {
  if (n >= 4 && p[2] == 't' && p[3] == ';' && (p[1] == 'l' || p[1] == 'g')) {
    c = p[1] == 'l' ? '<' : '>';
    return 4;
  }
  if (n >= 5 && std::memcmp(p, "&amp;", 5) == 0) {
    c = '&';
    return 5;
  }
  if (n >= 6 && std::memcmp(p, "&quot;", 6) == 0) {
    c = '"';
    return 6;
  }
  if (n >= 6 && std::memcmp(p, "&apos;", 6) == 0) {
    c = '\'';
    return 6;
  }
  return 0;
}

// Decodes those five entities of the n bytes at text in place, left to
// right, a decoded '&' not read again; returns the new length and, when
// asked, how many were decoded. (The same as replacing each entity in turn
// over the whole text, "&amp;" last: no two occurrences overlap and no
// decoded character is part of one.)
inline std::uint32_t decodeEntities(char* text, std::uint32_t n, int* decoded = nullptr) {
  std::uint32_t w = 0, r = 0;
  int count = 0;
  while (r < n) {
    // The run up to the next '&' moves down as a whole.
    const char* amp = static_cast<const char*>(std::memchr(text + r, '&', n - r));
    const std::uint32_t runEnd = amp ? static_cast<std::uint32_t>(amp - text) : n;
    if (w != r) std::memmove(text + w, text + r, runEnd - r);
    w += runEnd - r;
    r = runEnd;
    if (r >= n) break;
    char c = '&';
    if (const std::uint32_t k = matchEntity(text + r, n - r, c)) {
      r += k;
      ++count;
    } else {
      ++r;
    }
    text[w++] = c;
  }
  if (decoded) *decoded = count;
  return w;
}

}  // namespace complib::xmlnames
