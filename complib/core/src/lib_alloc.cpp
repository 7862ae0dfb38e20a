/*
 * Wraps malloc, calloc, realloc and free so that tests can make allocations fail on purpose. An
 * allocation first passes allocationAllowed, which asks the calling thread's hook, then the
 * one-shot flag, then the process-wide allowance; counted then tallies null results per thread.
 * LibHeapObject sends its operator new and delete through the same functions.
 */
#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"

#include <atomic>
#include <cstdlib>

namespace complib {

namespace {
// Remaining allocations that may succeed; negative means no limit.
std::atomic<long> g_allowed{-1};

// The calling thread's failNth setting.
struct ThreadHook {
  std::uint64_t attempts = 0;  // allocations attempted so far
  std::uint64_t failFrom = 0;  // first attempt number that fails; 0 = off
  long failCount = 0;          // how many fail from there; < 0 = all
  std::uint64_t failed = 0;    // refused so far
};
thread_local ThreadHook t_hook;

bool threadHookAllows() noexcept {
  ThreadHook& h = t_hook;
  std::uint64_t attempt = ++h.attempts;
  if (h.failFrom == 0 || attempt < h.failFrom) return true;
  // With failFrom 7 and failCount 3, attempts 7, 8 and 9 are refused and attempt 10 passes, since
  // 10 - 7 is no longer below 3.
  if (h.failCount >= 0 && attempt - h.failFrom >= static_cast<std::uint64_t>(h.failCount))
    return true;
  ++h.failed;
  return false;
}

// Allocations of this thread that came back null.
thread_local std::uint64_t t_failures = 0;

void* counted(void* p) noexcept {
  if (!p) ++t_failures;
  return p;
}

// Set: the next allocation fails (and clears it).
std::atomic<bool> g_failNext{false};

bool allocationAllowed() noexcept {
  if (!threadHookAllows()) return false;
  // The cheap load skips the exchange in the usual case; the exchange lets just one thread consume
  // the flag.
  if (g_failNext.load(std::memory_order_relaxed) && g_failNext.exchange(false)) return false;
  long cur = g_allowed.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the limit is tested again. At 0 it stays there and refuses
  // until it is set anew.
  while (cur >= 0) {
    if (cur == 0) return false;
    if (g_allowed.compare_exchange_weak(cur, cur - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}
} // namespace

void* libAlloc(std::size_t n) noexcept {
  if (n == 0) return nullptr;
  return counted(allocationAllowed() ? std::malloc(n) : nullptr);
}

void* libAllocZeroed(std::size_t count, std::size_t size) noexcept {
  if (count == 0 || size == 0) return nullptr;
  // A product that would overflow returns null before the hooks, so it counts neither as an
  // attempt nor as a failure.
  if (count > static_cast<std::size_t>(-1) / size) return nullptr;
  return counted(allocationAllowed() ? std::calloc(count, size) : nullptr);
}

// On a null result p is still allocated and still the caller's, also when n is 0.
void* libRealloc(void* p, std::size_t n) noexcept {
  if (n == 0) return nullptr;
  return counted(allocationAllowed() ? std::realloc(p, n) : nullptr);
}

std::uint64_t libAllocFailures() noexcept { return t_failures; }

void libFree(void* p) noexcept { std::free(p); }

void* LibHeapObject::operator new(std::size_t n) {
  // libAlloc returns null for 0 bytes, which would pass for a failure here, so one byte is asked
  // for.
  void* p = libAlloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* LibHeapObject::operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return libAlloc(n == 0 ? 1 : n);
}

void LibHeapObject::operator delete(void* p) noexcept { libFree(p); }
void LibHeapObject::operator delete(void* p, const std::nothrow_t&) noexcept { libFree(p); }

namespace alloc_testing {
void failAfter(long okCount) noexcept { g_allowed.store(okCount < 0 ? -1 : okCount); }

void reset() noexcept {
  g_allowed.store(-1);
  g_failNext.store(false);
  t_hook.failFrom = 0;
}

void failNext() noexcept { g_failNext.store(true); }

void failNth(std::uint64_t nth, long count) noexcept {
  ThreadHook& h = t_hook;
  if (nth == 0 || count == 0) {
    h.failFrom = 0;
    return;
  }
  // Counted from the attempts made so far: after 5 attempts, nth 2 refuses the 7th.
  h.failFrom = h.attempts + nth;
  h.failCount = count;
}

std::uint64_t attemptCount() noexcept { return t_hook.attempts; }
std::uint64_t failedCount() noexcept { return t_hook.failed; }
} // namespace alloc_testing

} // namespace complib
