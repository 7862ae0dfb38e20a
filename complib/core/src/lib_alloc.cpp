#include "complib/lib_alloc.h"

#include <atomic>
#include <cstdlib>

namespace complib {

namespace {
// Remaining allocations that may succeed; negative means no limit.
std::atomic<long> g_allowed{-1};
// Set: the next allocation fails (and clears it).
std::atomic<bool> g_failNext{false};

bool allocationAllowed() noexcept {
  if (g_failNext.load(std::memory_order_relaxed) && g_failNext.exchange(false)) return false;
  long cur = g_allowed.load(std::memory_order_relaxed);
  while (cur >= 0) {
    if (cur == 0) return false;
    if (g_allowed.compare_exchange_weak(cur, cur - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}
} // namespace

void* libAlloc(std::size_t n) noexcept {
  if (n == 0 || !allocationAllowed()) return nullptr;
  return std::malloc(n);
}

void* libAllocZeroed(std::size_t count, std::size_t size) noexcept {
  if (count == 0 || size == 0) return nullptr;
  if (count > static_cast<std::size_t>(-1) / size) return nullptr;
  if (!allocationAllowed()) return nullptr;
  return std::calloc(count, size);
}

void libFree(void* p) noexcept { std::free(p); }

void* LibHeapObject::operator new(std::size_t n) {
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
}
void failNext() noexcept { g_failNext.store(true); }
} // namespace alloc_testing

} // namespace complib
