// Output staging shared by the encoders and decoders: bytes are collected
// in a local block and appended to the TextBuffer or ByteBuffer in pieces,
// so a long run does not grow the buffer byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "complib/core/byte_buffer.h"
#include "complib/core/stable_input.h"
#include "complib/core/text_buffer.h"

namespace complib::charset_detail {

template <class Out, std::uint32_t Size = 2048>
class OutputStage {
public:
  // The most reserve takes.
  static constexpr std::uint32_t kRoom = Size;
  explicit OutputStage(Out& out) : out_(out) {}
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  // False once an append of the target failed; every later call is then a
  // no-op returning false.
  bool put(const void* bytes, std::uint32_t n) {
    if (used_ + n > Size && !flush()) return false;
    if (n > Size) return ok_ = ok_ && write(bytes, n);
    std::memcpy(block_ + used_, bytes, n);
    used_ += n;
    return ok_;
  }
  bool put(std::uint8_t b) {
    if (used_ == Size && !flush()) return false;
    block_[used_++] = b;
    return ok_;
  }
  bool put2(std::uint8_t a, std::uint8_t b) {
    if (used_ + 2 > Size && !flush()) return false;
    block_[used_++] = a;
    block_[used_++] = b;
    return ok_;
  }
  bool put3(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    if (used_ + 3 > Size && !flush()) return false;
    block_[used_++] = a;
    block_[used_++] = b;
    block_[used_++] = c;
    return ok_;
  }
  // Room for at least n bytes at the end of the block (n <= Size); the
  // caller writes them and then calls commit.
  std::uint8_t* reserve(std::uint32_t n) {
    if (used_ + n > Size && !flush()) return nullptr;
    return block_ + used_;
  }
  void commit(std::uint32_t n) { used_ += n; }
  bool flush() {
    if (used_) ok_ = ok_ && write(block_, used_);
    used_ = 0;
    return ok_;
  }
  bool ok() const { return ok_; }

private:
  bool write(const void* bytes, std::uint32_t n) {
    if constexpr (std::is_same_v<Out, TextBuffer>)
      return out_.appendBytes(bytes, n);
    else
      return out_.append(bytes, n);
  }

  Out& out_;
  std::uint8_t block_[Size];
  std::uint32_t used_ = 0;
  bool ok_ = true;
};

// Input that may lie inside the output is read through StableInput.
using complib::StableBuffer;
using complib::StableInput;

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Value of a hexadecimal digit (either case), -1 for anything else.
inline int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace complib::charset_detail
