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

// ---- names as they are written

// XML 1.0 (fifth edition) NameStartChar and NameChar.
inline bool isXmlNameStart(std::uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool isXmlNameChar(std::uint32_t c) {
  return isXmlNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The UTF-8 sequence at p (n bytes left, n > 0): its code point and length;
// length 0 for a byte that starts no well-formed sequence.
inline std::uint32_t decodeUtf8(const unsigned char* p, std::uint32_t n, std::uint32_t& c) {
  const unsigned char b = p[0];
  std::uint32_t len = 0;
  if (b < 0x80) {
    c = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    c = b & 0x07u;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (std::uint32_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3Fu);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are no characters.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  return len;
}

// Whether the n bytes are a name XML accepts as they stand: the common case
// of ASCII names, checked before anything is copied.
inline bool isPlainXmlName(const char* name, std::uint32_t n) {
  if (n == 0) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (first >= 0x80 || !isXmlNameStart(first)) return false;
  for (std::uint32_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80 || !isXmlNameChar(c)) return false;
  }
  return true;
}

// The name as XML allows it to be written, into out (emptied first):
// characters no name may hold are left out (bytes that form no UTF-8
// character with them), and a name whose first character cannot begin a
// name gets an "A" in front, as XmlNode::fixTagStart gives one to a tag
// that begins with a digit. Empty when nothing is left.
template <typename Text>
void writtenXmlName(const char* name, std::uint32_t n, Text& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  bool first = true;
  for (std::uint32_t i = 0; i < n;) {
    std::uint32_t c = 0;
    const std::uint32_t len = decodeUtf8(p + i, n - i, c);
    if (len == 0) {
      ++i;
      continue;
    }
    if (isXmlNameChar(c)) {
      if (first && !isXmlNameStart(c)) out.push_back('A');
      first = false;
      out.append(name + i, len);
    }
    i += len;
  }
}

}  // namespace complib::xmlnames
