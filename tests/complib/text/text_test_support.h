// Shared helpers of the text tests.
#pragma once

#include "complib/lib_alloc.h"

namespace complib {

// Every library allocation fails while this lives.
class FailAllocations {
public:
  FailAllocations() { alloc_testing::failAfter(0); }
  ~FailAllocations() { alloc_testing::reset(); }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

}  // namespace complib
