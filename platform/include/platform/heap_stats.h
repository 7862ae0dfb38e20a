// What the C library's allocator reports about the heap.
#pragma once

#include <cstdint>

namespace platform {

// Bytes handed out by the allocator and not yet freed (ordinary blocks plus
// blocks mapped on their own), as the allocator's statistics give them.
std::uint64_t heapBytesInUse();

} // namespace platform
