// The byte rule of XML tag and attribute names as the tree keeps them:
// ASCII letters and digits, bytes 0x80-0xFF and "!-.:_" (the rule of
// TextBuffer::keepNameChars), looked up in a table.
#pragma once

#include <cstdint>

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

}  // namespace complib::xmlnames
