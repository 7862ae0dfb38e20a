// StableInput and StableBuffer: input for routines that append to a buffer
// while they read. Growing the buffer may move or free its storage, so
// input lying inside that storage (a buffer encoded or decoded onto its own
// end) is copied aside first; any other input is read where it is.
#pragma once

#include <cstdint>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"

namespace complib {

class StableInput {
public:
  StableInput(const void* data, std::uint32_t n, const TextBuffer& out)
      : StableInput(data, n, out.getString(),
                    out.hasHeapBlock() ? out.getCapacity() : TextBuffer::kInlineSize) {}
  StableInput(const void* data, std::uint32_t n, const ByteBuffer& out)
      : StableInput(data, n, out.getData(), out.getCapacity()) {}
  StableInput(const StableInput&) = delete;
  StableInput& operator=(const StableInput&) = delete;
  ~StableInput() { libFree(copy_); }

  // False when the input needed a copy and memory ran out.
  bool ok() const { return data_ != nullptr || n_ == 0; }
  const std::uint8_t* bytes() const { return data_; }
  const char* chars() const { return reinterpret_cast<const char*>(data_); }

private:
  StableInput(const void* data, std::uint32_t n, const void* storage, std::uint64_t size)
      : data_(static_cast<const std::uint8_t*>(data)), n_(data ? n : 0) {
    const auto a = reinterpret_cast<std::uintptr_t>(data);
    const auto lo = reinterpret_cast<std::uintptr_t>(storage);
    if (!data || n == 0 || !storage || !(a < lo + size && lo < a + n)) return;
    copy_ = static_cast<std::uint8_t*>(libAlloc(n));
    if (copy_) std::memcpy(copy_, data, n);
    data_ = copy_;
  }

  const std::uint8_t* data_;
  std::uint32_t n_;
  std::uint8_t* copy_ = nullptr;
};

// The same for a routine reading one ByteBuffer while appending to another
// (or to itself): buffer() is the input, or a view of its copy.
class StableBuffer {
public:
  StableBuffer(const ByteBuffer& in, const ByteBuffer& out)
      : in_(in), input_(in.getData(), in.getSize(), out) {
    if (input_.bytes() != in.getData())
      view_.borrow(const_cast<std::uint8_t*>(input_.bytes()), input_.bytes() ? in.getSize() : 0);
  }
  bool ok() const { return input_.ok(); }
  const ByteBuffer& buffer() const { return input_.bytes() == in_.getData() ? in_ : view_; }

private:
  const ByteBuffer& in_;
  StableInput input_;
  ByteBuffer view_;
};

}  // namespace complib
