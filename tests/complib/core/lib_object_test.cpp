/*
 * Checks the serial-numbered base object, the holders that own objects or raw blocks, and the
 * re-entrant lock with its scope guard. Serials come from one counter shared by the process, so
 * tests compare neighbouring objects unless they set the counter first. Lock state is probed from
 * a second thread, since the owning thread can enter again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "complib/core/lib_object.h"
#include "complib/core/lock_section.h"
#include "complib/core/testing/alloc_testing.h"

using namespace complib;

TEST(LibObject, ConsecutiveObjectsGetConsecutiveSerials) {
  LibObject a;
  LibObject b;
  IntHolder c(7);
  EXPECT_EQ(b.serial(), a.serial() + 1);
  EXPECT_EQ(c.serial(), b.serial() + 1);
  // A copy draws a serial of its own instead of taking over the source's.
  LibObject copy(a);
  EXPECT_NE(copy.serial(), a.serial());
}

TEST(LibObject, SerialCarriesIntoHighHalf) {
  // The counter stays moved after this test, so later tests in the same process must not expect
  // small serials.
  LibObject::setNextSerialForTesting(0xFFFFFFFFull);
  LibObject a;
  LibObject b;
  EXPECT_EQ(a.serial(), 0xFFFFFFFFull);
  EXPECT_EQ(b.serial(), 0x100000000ull);
}

TEST(LibObject, SerialsStayUniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 2000;
  // Sized before the threads start. Each thread then appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        LibObject o;
        seen[t].push_back(o.serial());
      }
    });
  for (auto& th : threads) th.join();
  std::vector<std::uint64_t> all;
  for (auto& v : seen) all.insert(all.end(), v.begin(), v.end());
  // Sorting puts equal serials side by side, where adjacent_find can spot a repeat among the 8000.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(LibObject, FactoriesReturnNullWhenMemoryRunsOut) {
  // The failure stays in force until reset(), so all three factories meet it; reset() must come
  // before the creations that should succeed.
  alloc_testing::failAfter(0);
  EXPECT_EQ(LibObject::create(), nullptr);
  EXPECT_EQ(IntHolder::create(5), nullptr);
  EXPECT_EQ(LockSection::create(), nullptr);
  alloc_testing::reset();
  IntHolder* h = IntHolder::create(5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->value(), 5);
  delete h;
  IntHolder* z = IntHolder::create();
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->value(), 0);
  delete z;
}

namespace {
// Counts live instances in the caller's int, which must outlive every instance.
struct Counted : LibObject {
  explicit Counted(int& n) : n_(n) { ++n_; }
  ~Counted() override { --n_; }
  int& n_;
};
} // namespace

TEST(Holders, ObjectHolderDeletesThroughVirtualDestructor) {
  int live = 0;
  {
    ObjectHolder h;
    EXPECT_EQ(h.get(), nullptr);
    h.set(new Counted(live));
    EXPECT_EQ(live, 1);
    // The argument is built first, so the count touches 2 before the holder deletes the old object
    // and brings it back to 1.
    h.set(new Counted(live));  // the first one goes
    EXPECT_EQ(live, 1);
    // release() passes ownership to the caller; giving the object back lets the holder's
    // destructor delete it.
    LibObject* kept = h.release();
    EXPECT_EQ(h.get(), nullptr);
    h.set(kept);
  }
  EXPECT_EQ(live, 0);
}

TEST(Holders, BlockHoldersFreeTheirBlock) {
  // Leak detection (ASan) checks that the blocks are freed.
  OwnedBlockHolder a;
  a.setBlock(libAlloc(10));
  a.setBlock(libAlloc(20));
  BlockHolder b;
  b.setBlock(libAlloc(5));
  void* mine = b.releaseBlock();
  EXPECT_EQ(b.block(), nullptr);
  libFree(mine);
}

TEST(LockSection, IsReentrantAndExcludesOtherThreads) {
  LockSection* lock = LockSection::create();
  ASSERT_NE(lock, nullptr);
  lock->enter();
  lock->enter();
  std::atomic<bool> got{false};
  // Leaves only when the entry succeeded, since an unmatched leave() would upset the lock.
  std::thread other([&] { got = lock->tryEnter(); if (got) lock->leave(); });
  other.join();
  EXPECT_FALSE(got);
  // Two enters need two leaves before another thread can get in.
  lock->leave();
  lock->leave();
  std::thread again([&] { got = lock->tryEnter(); if (got) lock->leave(); });
  again.join();
  EXPECT_TRUE(got);
  delete lock;
}

TEST(LockSection, DestructionWaitsForTheHolder) {
  auto* lock = new LockSection();
  std::atomic<bool> entered{false}, left{false};
  std::thread holder([&] {
    lock->enter();
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set while the lock is still held, so a delete that waits for leave() must find it true.
    left = true;
    lock->leave();
  });
  while (!entered) std::this_thread::yield();
  delete lock;  // must not finish before the holder left
  EXPECT_TRUE(left);
  holder.join();
}

TEST(SectionGuard, NullGuardHoldsNothing) {
  SectionGuard none(nullptr);
  EXPECT_EQ(none.held(), nullptr);
  SectionGuard empty;
  EXPECT_EQ(empty.held(), nullptr);
  LockSection lock;
  {
    SectionGuard g(&lock);
    EXPECT_EQ(g.held(), &lock);
    // Starts at the opposite of the expected result, so the check cannot pass unless the probe has
    // run.
    std::atomic<bool> got{true};
    std::thread t([&] { got = lock.tryEnter(); if (got) lock.leave(); });
    t.join();
    EXPECT_FALSE(got);
  }
  std::atomic<bool> got{false};
  std::thread t([&] { got = lock.tryEnter(); if (got) lock.leave(); });
  t.join();
  EXPECT_TRUE(got);
}
