// The component library's one heap allocator. Every block and object of the
// library comes from here, so blocks can change hands between its classes,
// and tests can make an allocation fail on purpose (testing/alloc_testing.h,
// for test programs only).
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
// Resizes a block from libAlloc to n bytes, keeping its first bytes (as
// many as both sizes hold); the heap may grow it in place instead of
// copying. Null when n is 0 or memory runs out: the block is then unchanged
// and still the caller's. A null block gives a new one.
void* libRealloc(void* p, std::size_t n) noexcept;
// Gives a block from libAlloc back; null is ignored.
void libFree(void* p) noexcept;

// Allocations of the calling thread that have failed so far. A routine that
// must know whether anything inside a call ran out of memory compares the
// count before and after it.
std::uint64_t libAllocFailures() noexcept;

// Base for library classes whose objects live on the library's heap: plain
// `new` throws std::bad_alloc on failure, `new (std::nothrow)` gives null.
struct LibHeapObject {
  static void* operator new(std::size_t n);
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
};

} // namespace complib
