#include "complib/core/alloc.h"

#include <cstdlib>

namespace complib {
namespace {

// Per thread, so a test arming the hook is not disturbed by allocations of
// other threads (timers, workers) running at the same time.
struct FailureHook {
  std::uint64_t attempts = 0;   // allocations attempted so far
  std::uint64_t failFrom = 0;   // first attempt number that fails; 0 = off
  std::int64_t failCount = 0;   // how many fail from there; < 0 = all
  std::uint64_t failed = 0;     // allocations failed by the hook
};

thread_local FailureHook tHook;

bool hookFails() noexcept {
  FailureHook& h = tHook;
  std::uint64_t attempt = ++h.attempts;
  if (h.failFrom == 0 || attempt < h.failFrom) return false;
  if (h.failCount >= 0 &&
      attempt - h.failFrom >= static_cast<std::uint64_t>(h.failCount))
    return false;
  ++h.failed;
  return true;
}

}  // namespace

void* allocBlock(std::size_t n) noexcept {
  if (n == 0) return nullptr;
  if (hookFails()) return nullptr;
  return std::malloc(n);
}

void freeBlock(void* p) noexcept { std::free(p); }

namespace testing {

void failAllocations(std::uint64_t nth, std::int64_t count) noexcept {
  FailureHook& h = tHook;
  if (nth == 0 || count == 0) {
    h.failFrom = 0;
    return;
  }
  h.failFrom = h.attempts + nth;
  h.failCount = count;
}

void clearAllocationFailures() noexcept { tHook.failFrom = 0; }

std::uint64_t allocationCount() noexcept { return tHook.attempts; }

std::uint64_t failedAllocationCount() noexcept { return tHook.failed; }

}  // namespace testing
}  // namespace complib
