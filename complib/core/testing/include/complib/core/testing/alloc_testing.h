// Hooks that make the library's allocations fail on purpose. Linux
// overcommits memory, so real allocation failures hardly ever show in a
// test. The hooks are compiled into complib_core; only test programs see
// this header (they link complib_core_testing).
#pragma once

#include <cstdint>

namespace complib::alloc_testing {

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

}  // namespace complib::alloc_testing
