// Shared helpers of the text tests.
#pragma once

#include "complib/core/testing/alloc_testing.h"

namespace complib {

// Every library allocation of this thread fails while this lives.
class FailAllocations {
public:
  FailAllocations() { alloc_testing::failNth(1, -1); }
  ~FailAllocations() { alloc_testing::failNth(0, 0); }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace complib
