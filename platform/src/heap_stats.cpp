#include "platform/heap_stats.h"

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLATFORM_HEAP_FROM_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLATFORM_HEAP_FROM_SANITIZER 1
#endif

#ifdef PLATFORM_HEAP_FROM_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace platform {

std::uint64_t heapBytesInUse() {
#ifdef PLATFORM_HEAP_FROM_SANITIZER
  // Under AddressSanitizer or ThreadSanitizer the sanitizer's own allocator
  // serves malloc and keeps the statistics (the C library's are all zero).
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 mi = mallinfo2();
  return static_cast<std::uint64_t>(mi.uordblks) + static_cast<std::uint64_t>(mi.hblkhd);
#endif
}

} // namespace platform
