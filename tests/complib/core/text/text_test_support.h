// Shared helpers of the text tests.
#pragma once

#include <string>

#include "complib/core/testing/alloc_testing.h"
#include "complib/core/text_buffer.h"

namespace complib {

inline std::string str(const TextBuffer& t) {
  return std::string(t.getString(), t.getSize());
}

// Every library allocation of this thread fails while this lives.
class FailAllocations {
 public:
  FailAllocations() { alloc_testing::failNth(1, -1); }
  ~FailAllocations() { alloc_testing::failNth(0, 0); }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace complib
