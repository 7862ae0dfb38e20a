/*
 * Checks libAlloc, libRealloc and libFree, along with the hook that makes chosen allocations fail.
 * A ScopedFailNth arms the hook for its own thread until the scope ends and counts attempts from
 * that point: (3) fails the third, (2, 2) fails the second and third, and (1, -1) fails all of
 * them. The attempt and failure counters are compared as differences, so tests do not depend on
 * what ran earlier.
 */
#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace complib {
namespace {

using alloc_testing::ScopedFailNth;

TEST(LibAllocFailNth, ZeroBytesGiveNullAndCountNothing) {
  auto before = alloc_testing::attemptCount();
  EXPECT_EQ(libAlloc(0), nullptr);
  EXPECT_EQ(alloc_testing::attemptCount(), before);
  libFree(nullptr);  // accepted
}

TEST(LibAllocFailNth, HookFailsExactlyTheNthAllocation) {
  ScopedFailNth fail(3);
  void* a = libAlloc(8);
  void* b = libAlloc(8);
  void* c = libAlloc(8);
  void* d = libAlloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  libFree(a);
  libFree(b);
  libFree(d);
}

TEST(LibAllocFailNth, HookFailsARunOrEverythingFromTheNth) {
  {
    ScopedFailNth fail(2, 2);
    void* p[4];
    for (auto& q : p) q = libAlloc(4);
    EXPECT_NE(p[0], nullptr);
    EXPECT_EQ(p[1], nullptr);
    EXPECT_EQ(p[2], nullptr);
    EXPECT_NE(p[3], nullptr);
    for (auto& q : p) libFree(q);
  }
  {
    ScopedFailNth fail(1, -1);
    auto failedBefore = alloc_testing::failedCount();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(libAlloc(16), nullptr);
    EXPECT_EQ(alloc_testing::failedCount() - failedBefore, 100u);
  }
  void* p = libAlloc(16);  // the scope ended: allocations work again
  EXPECT_NE(p, nullptr);
  libFree(p);
}

TEST(LibAllocFailNth, HookOnlyAffectsTheThreadThatArmedIt) {
  ScopedFailNth fail(1, -1);
  void* other = nullptr;
  std::thread t([&] { other = libAlloc(32); });
  t.join();
  EXPECT_NE(other, nullptr);
  libFree(other);
  // Shows that the hook was still armed here while the other thread's allocation succeeded.
  EXPECT_EQ(libAlloc(32), nullptr);
}

TEST(LibAllocFailNth, ResizingKeepsTheBytesAndAFailureKeepsTheBlock) {
  auto* p = static_cast<char*>(libAlloc(6));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "hello", 6);
  // Read after the first allocation, so the difference of 2 covers the failed resize and the
  // successful one.
  auto before = alloc_testing::attemptCount();
  {
    ScopedFailNth fail(1);
    EXPECT_EQ(libRealloc(p, 1 << 20), nullptr);  // p is still ours, unchanged
  }
  EXPECT_STREQ(p, "hello");
  auto* q = static_cast<char*>(libRealloc(p, 1 << 20));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "hello");
  EXPECT_EQ(alloc_testing::attemptCount() - before, 2u) << "each resize is one attempt";
  // Size 0 does not free the block, so the caller still owns q and has to release it.
  EXPECT_EQ(libRealloc(q, 0), nullptr);  // refused; q stays valid
  EXPECT_STREQ(q, "hello");
  libFree(q);
  void* fresh = libRealloc(nullptr, 8);  // null: a new block
  EXPECT_NE(fresh, nullptr);
  libFree(fresh);
}

struct Counted : LibHeapObject {
  int value = 7;
};

TEST(LibAllocFailNth, LibraryObjectsGoThroughTheHook) {
  Counted* ok = new (std::nothrow) Counted;
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->value, 7);
  delete ok;
  // Armed after the first object is gone, so the next object is attempt 1. The nothrow form turns
  // the failure into a null pointer.
  ScopedFailNth fail(1);
  EXPECT_EQ(new (std::nothrow) Counted, nullptr);
}

}  // namespace
}  // namespace complib
