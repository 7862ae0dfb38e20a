// TextBuffer operations between text and raw bytes that need no code page.
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"

namespace complib {

void TextBuffer::adoptByteBuffer(ByteBuffer& bytes) {
  check();
  clearAndFree();
  // Without a terminator the last byte would be taken for one and lost. It
  // is added without the spare room of a byte append: the text adopts the
  // block as it is.
  static const uint8_t kZero = 0;
  if (bytes.getSize() && bytes.lastByte() != 0 && !bytes.appendExact(&kZero, 1)) {
    bytes.clear();
    return;
  }
  if (bytes.getSize() < 2) {
    bytes.clear();
    return;
  }
  const uint32_t length = bytes.getSize() - 1;
  if (bytes.isBorrowed()) {
    // Borrowed bytes are not the buffer's to hand on.
    appendBytes(bytes.getData(), length);
    bytes.clear();
    return;
  }
  heap_ = text_ = reinterpret_cast<char*>(bytes.getData());
  capacity_ = bytes.getCapacity();
  length_ = length;
  bytes.forgetStorage();
}

bool TextBuffer::is7Bit(uint32_t n) const {
  check();
  if (n == 0 || n > length_) n = length_;
  for (uint32_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(text_[i]) & 0x80) return false;
  return true;
}

uint32_t TextBuffer::countHighBytes(uint32_t& high, uint32_t& marked) const {
  check();
  high = marked = 0;
  for (uint32_t i = 0; i < length_; ++i) {
    const unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c < 0x80) continue;
    ++high;
    if (c == 0x81 || c == 0x83 || (c >= 0x85 && c <= 0x8C) || (c >= 0xA4 && c <= 0xA8) ||
        (c >= 0xAA && c <= 0xAD) || (c >= 0xAF && c <= 0xBF))
      ++marked;
  }
  return length_;
}

}  // namespace complib
