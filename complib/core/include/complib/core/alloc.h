// The component library's one allocation function.
//
// Every heap block the library hands between its objects (text and byte
// storage, detached blocks, decoded output) comes from allocBlock and goes
// back through freeBlock, so a block may change owners freely. Neither
// function throws: a failed allocation is a null result that the caller
// reports and recovers from.
//
// Linux overcommits memory, so a real allocation failure almost never shows
// in a test. The testing hooks below make the Nth allocation of the calling
// thread fail on purpose, so that "a failed allocation leaves the object
// unchanged" can be checked rather than assumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace complib {

// n bytes from the heap; null when n is 0 or memory is short.
void* allocBlock(std::size_t n) noexcept;

// Gives a block from allocBlock back; null is accepted and ignored.
void freeBlock(void* p) noexcept;

// Base for heap objects of the library: `new (std::nothrow) T` and `delete`
// of a class derived from it go through allocBlock/freeBlock, so factories
// see the failure hook as well. Carries no data.
class LibAllocated {
public:
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocBlock(n);
  }
  static void* operator new(std::size_t n) {
    void* p = allocBlock(n);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void operator delete(void* p) noexcept { freeBlock(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { freeBlock(p); }
};

namespace testing {

// Makes allocations of the calling thread fail: the nth allocation from now
// (1 = the very next one) and the count - 1 after it; a negative count
// fails every allocation from the nth on. Replaces an earlier setting.
void failAllocations(std::uint64_t nth, std::int64_t count = 1) noexcept;

// Lets every allocation of the calling thread succeed again.
void clearAllocationFailures() noexcept;

// Allocations the calling thread has attempted so far (failed ones too).
std::uint64_t allocationCount() noexcept;

// Allocations the hook has failed on the calling thread so far.
std::uint64_t failedAllocationCount() noexcept;

// Scoped form: fails as failAllocations says while it lives.
class AllocationFailureScope {
public:
  explicit AllocationFailureScope(std::uint64_t nth, std::int64_t count = 1) noexcept {
    failAllocations(nth, count);
  }
  ~AllocationFailureScope() { clearAllocationFailures(); }
  AllocationFailureScope(const AllocationFailureScope&) = delete;
  AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;
};

}  // namespace testing
}  // namespace complib
