// The component library's one heap allocator. Every block and object of the
// library comes from here, so blocks can change hands between its classes,
// and tests can make an allocation fail on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace complib {

// n bytes, or null when n is 0 or memory runs out. Never throws.
void* libAlloc(std::size_t n) noexcept;
// count * size zeroed bytes; null when either is 0, the product overflows or
// memory runs out.
void* libAllocZeroed(std::size_t count, std::size_t size) noexcept;
// Gives a block from libAlloc back; null is ignored.
void libFree(void* p) noexcept;

// Base for library classes whose objects live on the library's heap: plain
// `new` throws std::bad_alloc on failure, `new (std::nothrow)` gives null.
struct LibHeapObject {
  static void* operator new(std::size_t n);
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
};

// Linux overcommits memory, so real allocation failures hardly ever show in
// a test; these hooks make them happen on purpose.
namespace alloc_testing {
// After `okCount` further successful allocations, every allocation fails
// until reset() (a negative count switches failing off). Process-wide.
void failAfter(long okCount) noexcept;
void reset() noexcept;
// Only the next allocation (of any thread) fails.
void failNext() noexcept;

// Fails allocations of the calling thread only: the nth allocation from now
// (1 = the very next one) and the count - 1 after it; a negative count fails
// every one from the nth on. Replaces an earlier failNth setting; reset()
// clears it too. Other threads (timers, workers) are not disturbed.
void failNth(std::uint64_t nth, long count = 1) noexcept;

// Allocations the calling thread has attempted so far, failed ones included.
std::uint64_t attemptCount() noexcept;
// Allocations the calling thread had refused by failNth so far.
std::uint64_t failedCount() noexcept;

// failNth for the life of a scope.
class ScopedFailNth {
public:
  explicit ScopedFailNth(std::uint64_t nth, long count = 1) noexcept { failNth(nth, count); }
  ~ScopedFailNth() { failNth(0, 0); }
  ScopedFailNth(const ScopedFailNth&) = delete;
  ScopedFailNth& operator=(const ScopedFailNth&) = delete;
};
} // namespace alloc_testing

} // namespace complib
