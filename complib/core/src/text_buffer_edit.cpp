// TextBuffer in-place edits: byte classes, line ends, case, English word
// forms, indentation and file names.
#include <cstring>
#include <utility>

#include "complib/core/lib_alloc.h"
#include "complib/core/md5.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Byte rule of the case changes for the Western code page: 0xC0-0xDE and
// 0xE0-0xFE pair up 32 apart, except the multiplication and division signs
// (0xD7, 0xF7) and the sharp s and y with diaeresis (0xDF, 0xFF), which are
// not case pairs of each other.
unsigned char lowerByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  return c;
}

unsigned char upperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  return c;
}

bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

}  // namespace

// ---- removing and keeping classes of bytes -----------------------------------------

void TextBuffer::removeChar(char c) { removeCharFrom(c, 0); }

void TextBuffer::removeWhitespace() {
  check();
  uint32_t w = 0;
  for (uint32_t r = 0; r < length_; ++r) {
    char c = text_[r];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text_[w++] = c;
  }
  setLength(w);
}

void TextBuffer::collapseWhitespace() {
  check();
  uint32_t w = 0;
  for (uint32_t r = 0; r < length_; ++r) {
    char c = text_[r];
    if (c == '\r' || c == '\t' || c == '\n') c = ' ';
    if (c == ' ' && w && text_[w - 1] == ' ') continue;
    text_[w++] = c;
  }
  setLength(w);
}

void TextBuffer::keepNameChars() {
  check();
  uint32_t w = 0;
  for (uint32_t r = 0; r < length_; ++r) {
    unsigned char c = static_cast<unsigned char>(text_[r]);
    if (isAsciiAlnum(c) || c >= 0x80 || (c && std::strchr("!-.:_", c))) text_[w++] = text_[r];
  }
  setLength(w);
}

void TextBuffer::removeFileNameUnsafe() {
  check();
  uint32_t w = 0;
  for (uint32_t r = 0; r < length_; ++r) {
    char c = text_[r];
    if (!c || !std::strchr("*<>?|", c)) text_[w++] = c;
  }
  setLength(w);
}

void TextBuffer::toAsciiAlnum() {
  check();
  for (uint32_t i = 0; i < length_; ++i) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (isAsciiAlnum(c)) continue;
    if ((c >= 0xC1 && c <= 0xDA) || (c >= 0xE1 && c <= 0xFA) || (c >= 0xB0 && c <= 0xB9))
      text_[i] = static_cast<char>(c - 0x80);
    else
      text_[i] = '0';
  }
}

void TextBuffer::shorten(uint32_t n) {
  check();
  setLength(n >= length_ ? 0 : length_ - n);
}

void TextBuffer::removeRange(uint32_t index, uint32_t count) {
  check();
  if (index >= length_ || count > length_ - index) return;
  std::memmove(text_ + index, text_ + index + count, length_ - index - count);
  setLength(length_ - count);
}

char TextBuffer::charAt(uint32_t index) const {
  check();
  return index < length_ ? text_[index] : 0;
}

char TextBuffer::lastChar() const {
  check();
  return length_ ? text_[length_ - 1] : 0;
}

uint32_t TextBuffer::countChar(char c) const {
  check();
  uint32_t n = 0;
  for (uint32_t i = 0; i < length_; ++i) n += text_[i] == c;
  return n;
}

bool TextBuffer::isAllDigits() const {
  check();
  for (uint32_t i = 0; i < length_; ++i)
    if (text_[i] < '0' || text_[i] > '9') return false;
  return true;
}

bool TextBuffer::hasNoLowercase() const {
  check();
  for (uint32_t i = 0; i < length_; ++i)
    if (text_[i] >= 'a' && text_[i] <= 'z') return false;
  return true;
}

// ---- line ends and case ----------------------------------------------------------

int TextBuffer::toCrlf() {
  check();
  removeChar('\r');
  return replaceAll("\n", "\r\n");
}

int TextBuffer::toLf() { return replaceStringWithChar("\r\n", '\n'); }

void TextBuffer::toLower() {
  check();
  for (uint32_t i = 0; i < length_; ++i)
    text_[i] = static_cast<char>(lowerByte(static_cast<unsigned char>(text_[i])));
}

void TextBuffer::toUpper() {
  check();
  for (uint32_t i = 0; i < length_; ++i)
    text_[i] = static_cast<char>(upperByte(static_cast<unsigned char>(text_[i])));
}

void TextBuffer::lowercaseFirst() {
  check();
  if (length_) text_[0] = static_cast<char>(lowerByte(static_cast<unsigned char>(text_[0])));
}

void TextBuffer::capitalizeWords() {
  check();
  for (uint32_t i = 0; i < length_; ++i) {
    char prev = i ? text_[i - 1] : ' ';
    if (prev == ' ' || prev == '\n' || prev == '-' || prev == '\t')
      text_[i] = static_cast<char>(upperByte(static_cast<unsigned char>(text_[i])));
  }
}

// ---- English word forms ------------------------------------------------------------

void TextBuffer::pluralize() {
  check();
  if (!length_) return;
  char c = text_[length_ - 1];
  char p = length_ > 1 ? text_[length_ - 2] : 0;
  if (c == 's') return;
  if ((c == 'h' && (p == 'c' || p == 's')) || c == 'x' || c == 'z') {
    append("es");
  } else if (c == 'y' && p && !isVowel(p)) {
    shorten(1);
    append("ies");
  } else if (c == 'f') {
    shorten(1);
    append("ves");
  } else if (c == 'e' && p == 'f') {
    shorten(2);
    append("ves");
  } else {
    appendChar('s');
  }
}

void TextBuffer::singularize() {
  check();
  uint32_t n = length_;
  if (!n || text_[n - 1] != 's') return;
  if (n >= 2) {
    char b = text_[n - 2];
    if ((b >= '0' && b <= '9') || b == 'u' || b == 'i' || b == 'o' || b == 'a') return;
  }
  if (n > 3) {
    const char* last3 = text_ + n - 3;
    char before = text_[n - 4];
    if (std::strcmp(last3, "ves") == 0) {
      if (n < 5 || (before != 'i' && before != 'o' && before != 'e')) {
        shorten(3);
        appendChar('f');
        return;
      }
    } else if (!std::strcmp(last3, "oss") || !std::strcmp(last3, "ess") || !std::strcmp(last3, "iss") ||
               !std::strcmp(last3, "ass") || !std::strcmp(last3, "uss")) {
      return;
    } else if (std::strcmp(last3, "ies") == 0) {
      if (n == 4 && text_[0] == 't') {
        shorten(1);
      } else {
        shorten(3);
        appendChar('y');
      }
      return;
    } else if (!std::strcmp(last3, "hes") || !std::strcmp(last3, "xes")) {
      shorten(2);
      return;
    } else if (std::strcmp(last3, "zes") == 0) {
      if (before != 'i') {
        shorten(2);
        return;
      }
    } else if (std::strcmp(last3, "oes") == 0 || equalsNoCase("always")) {
      return;
    }
  }
  shorten(1);
}

// ---- indentation and file names ----------------------------------------------------

void TextBuffer::indentLines(char c, uint32_t count) {
  check();
  if (!count) return;
  TextBuffer out;
  if (!out.appendRepeated(c, count)) return;
  for (uint32_t i = 0; i < length_; ++i) {
    if (!out.appendChar(text_[i])) return;
    if (text_[i] == '\n' && !out.appendRepeated(c, count)) return;
  }
  takeFrom(out);
}

void TextBuffer::stripToFileName() {
  check();
  uint32_t cut = 0;
  bool found = false;
  for (uint32_t i = 0; i < length_; ++i)
    if (text_[i] == '/' || text_[i] == '\\') {
      cut = i + 1;
      found = true;
    }
  if (!found) return;
  std::memmove(text_, text_ + cut, length_ - cut);
  setLength(length_ - cut);
}

// ---- scramble ------------------------------------------------------------------------

void TextBuffer::permute(bool forward) {
  check();
  uint32_t n = length_;
  if (n < 2) return;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(text_[i]);
  uint64_t key = sum * n;
  uint8_t keyBytes[8];
  for (int i = 0; i < 8; ++i) keyBytes[i] = static_cast<uint8_t>(key >> (8 * i));
  uint8_t digest[Md5Context::kDigestSize];
  Md5Context md5;
  md5.digestBytes(keyBytes, sizeof keyBytes, digest);
  uint32_t* items = static_cast<uint32_t*>(libAllocZeroed(n, sizeof(uint32_t)));
  if (!items) return;
  for (uint32_t i = 0; i < n; ++i) items[i] = i;
  uint64_t j = 0;
  for (uint32_t i = 0; i < n; ++i) {
    j = (j + items[i] + digest[i % 16]) % n;
    std::swap(items[i], items[j]);
  }
  if (forward) {
    for (uint32_t i = 0; i < n; ++i) std::swap(text_[i], text_[items[i]]);
  } else {
    for (uint32_t i = n; i-- > 0;) std::swap(text_[i], text_[items[i]]);
  }
  libFree(items);
}

void TextBuffer::scramble() { permute(true); }
void TextBuffer::unscramble() { permute(false); }

}  // namespace complib
