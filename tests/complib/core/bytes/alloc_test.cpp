/*
 * Checks allocBlock, freeBlock and the scope object that makes chosen allocations return null
 * while it lives. Its first argument is the 1-based number of the first call to fail, counted from
 * the creation of the scope. The second is how many calls in a row fail: one if left out, no end
 * at -1.
 */
#include "complib/core/alloc.h"

#include <gtest/gtest.h>

#include <thread>

namespace complib {
namespace {

using testing::AllocationFailureScope;

TEST(AllocBlock, ZeroBytesGiveNullAndCountNothing) {
  auto before = testing::allocationCount();
  EXPECT_EQ(allocBlock(0), nullptr);
  EXPECT_EQ(testing::allocationCount(), before);
  freeBlock(nullptr);  // accepted
}

TEST(AllocBlock, HookFailsExactlyTheNthAllocation) {
  AllocationFailureScope fail(3);
  void* a = allocBlock(8);
  void* b = allocBlock(8);
  void* c = allocBlock(8);
  void* d = allocBlock(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  freeBlock(a);
  freeBlock(b);
  freeBlock(d);
}

TEST(AllocBlock, HookFailsARunOrEverythingFromTheNth) {
  {
    AllocationFailureScope fail(2, 2);
    void* p[4];
    for (auto& q : p) q = allocBlock(4);
    EXPECT_NE(p[0], nullptr);
    EXPECT_EQ(p[1], nullptr);
    EXPECT_EQ(p[2], nullptr);
    EXPECT_NE(p[3], nullptr);
    for (auto& q : p) freeBlock(q);
  }
  {
    AllocationFailureScope fail(1, -1);
    // The failure counter carries on from earlier tests, so the check uses the difference and not
    // the plain value.
    auto failedBefore = testing::failedAllocationCount();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(allocBlock(16), nullptr);
    EXPECT_EQ(testing::failedAllocationCount() - failedBefore, 100u);
  }
  void* p = allocBlock(16);  // the scope ended: allocations work again
  EXPECT_NE(p, nullptr);
  freeBlock(p);
}

TEST(AllocBlock, HookOnlyAffectsTheThreadThatArmedIt) {
  AllocationFailureScope fail(1, -1);
  void* other = nullptr;
  std::thread t([&] { other = allocBlock(32); });
  t.join();
  EXPECT_NE(other, nullptr);
  freeBlock(other);
  // The arming thread still fails here, so the other thread's success did not come from an ended
  // scope.
  EXPECT_EQ(allocBlock(32), nullptr);
}

struct Counted : LibAllocated {
  int value = 7;
};

TEST(AllocBlock, LibraryObjectsGoThroughTheHook) {
  Counted* ok = new (std::nothrow) Counted;
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->value, 7);
  delete ok;
  // Armed after the first object exists, so the second Counted is allocation number one and fails.
  AllocationFailureScope fail(1);
  EXPECT_EQ(new (std::nothrow) Counted, nullptr);
}

}  // namespace
}  // namespace complib
