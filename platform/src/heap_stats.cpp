#include "platform/heap_stats.h"

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLATFORM_HEAP_FROM_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLATFORM_HEAP_FROM_SANITIZER 1
#endif

#ifdef PLATFORM_HEAP_FROM_SANITIZER
// clang ships the sanitizers' interface headers; gcc (12 on Debian 12) does
// not, though its sanitizer runtimes have the same function. Without the
// header it is declared here, weak, so that a runtime without it leaves it
// null and the C library's figures answer.
#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define PLATFORM_HAVE_ALLOCATOR_INTERFACE 1
#endif
#endif
#ifndef PLATFORM_HAVE_ALLOCATOR_INTERFACE
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#endif
#endif

namespace platform {

std::uint64_t heapBytesInUse() {
#ifdef PLATFORM_HEAP_FROM_SANITIZER
  // Under AddressSanitizer or ThreadSanitizer the sanitizer's own allocator
  // serves malloc and keeps the statistics (the C library's are all zero).
#ifndef PLATFORM_HAVE_ALLOCATOR_INTERFACE
  if (&__sanitizer_get_current_allocated_bytes != nullptr)
#endif
    return __sanitizer_get_current_allocated_bytes();
#endif
  struct mallinfo2 mi = mallinfo2();
  return static_cast<std::uint64_t>(mi.uordblks) + static_cast<std::uint64_t>(mi.hblkhd);
}

} // namespace platform
