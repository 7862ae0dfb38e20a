/*
 * Exercises a growable pointer array, its integer counterpart and a linked queue through their
 * public calls. Most tests fill a container to a known capacity, force one more growth or one bad
 * argument, then read back size, capacity, growth step and contents. Ownership is checked by
 * counting live objects, so an owning array must delete what it holds while items handed back
 * belong to the test. Allocation failure is switched on through alloc_testing and has to be reset
 * before later allocations are expected to work.
 */
#include <gtest/gtest.h>

#include <vector>

#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/ptr_array.h"

using namespace complib;

namespace {
// Counts its own live instances through a reference, so the counter must outlive each object. The
// tests declare the counter before the array, which makes an owning array's destructor run while
// the counter still exists.
struct Tracked : LibObject {
  Tracked(int v, int& live) : value(v), live_(live) { ++live_; }
  ~Tracked() override { --live_; }
  int value;
  int& live_;
};
// The cast and the dereference are unchecked: use it only for an index that holds a non-null
// Tracked. An empty slot or an index past the end gives null from elementAt and would crash here.
int valueAt(const PtrArray& a, int i) { return static_cast<Tracked*>(a.elementAt(i))->value; }
} // namespace

TEST(PtrArray, GrowthDoublesFromFive) {
  int live = 0;
  PtrArray a;
  a.setOwnsItems(true);
  std::vector<std::pair<int, int>> capStep;
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(a.append(new Tracked(i, live)));
    capStep.emplace_back(a.getCapacity(), a.getGrowthStep());
  }
  // Entry i is the state after i + 1 appends. The fifth item still fits in 5 slots, the sixth
  // doubles them to 10 and the eleventh to 20, with the step following the capacity.
  EXPECT_EQ(capStep[4], std::make_pair(5, 5));
  EXPECT_EQ(capStep[5], std::make_pair(10, 10));
  EXPECT_EQ(capStep[10], std::make_pair(20, 20));
  for (int i = 0; i < 11; ++i) EXPECT_EQ(valueAt(a, i), i);
  a.reset();  // owning: deletes
  EXPECT_EQ(live, 0);
  // The step had reached 20; reset puts it back to the starting value.
  EXPECT_EQ(a.getGrowthStep(), 5);
}

TEST(PtrArray, StepIsCappedAtOneHundredThousand) {
  PtrArray a;
  // Null items are valid content and keep this long run free of object allocations.
  for (int i = 0; i < 150000; ++i) ASSERT_TRUE(a.append(nullptr));
  EXPECT_EQ(a.getGrowthStep(), 100000);
  EXPECT_EQ(a.getCapacity(), 163840);  // 5 doubled to 81920, then doubled once more
  ASSERT_TRUE(a.append(nullptr));
  // The start index is read once, at 150,001, and the bound is inclusive, so the loop ends with
  // 163,841 items: one more than fits, which forces exactly one further growth.
  for (int i = a.getSize(); i <= 163840; ++i) ASSERT_TRUE(a.append(nullptr));
  EXPECT_EQ(a.getCapacity(), 263840);  // now +100,000
}

TEST(PtrArray, ConstructorDefaults) {
  // A capacity of zero and a negative step are both replaced by 5, while positive values are taken
  // as given.
  PtrArray a(0, -3);
  EXPECT_EQ(a.getCapacity(), 5);
  EXPECT_EQ(a.getGrowthStep(), 5);
  PtrArray b(12, 7);
  EXPECT_EQ(b.getCapacity(), 12);
  EXPECT_EQ(b.getGrowthStep(), 7);
  // Capacity is not size: 12 slots are reported, but no item has been added, so both reads give
  // null.
  EXPECT_EQ(b.elementAt(0), nullptr);
  EXPECT_EQ(b.lastElement(), nullptr);
}

TEST(PtrArray, InsertSetRemoveAndSwap) {
  int live = 0;
  PtrArray a;
  a.setOwnsItems(true);
  for (int i = 0; i < 3; ++i) a.append(new Tracked(i, live));
  a.insertAt(99, new Tracked(3, live));   // clamped to the end
  a.insertAt(-4, new Tracked(-1, live));  // clamped to the front
  ASSERT_EQ(a.getSize(), 5);
  EXPECT_EQ(valueAt(a, 0), -1);
  EXPECT_EQ(valueAt(a, 4), 3);
  // Items from index 2 on move up one place: -1, 0, 1, 2, 3 becomes -1, 0, 9, 1, 2, 3.
  a.insertAt(2, new Tracked(9, live));
  std::vector<int> got;
  for (int i = 0; i < a.getSize(); ++i) got.push_back(valueAt(a, i));
  EXPECT_EQ(got, (std::vector<int>{-1, 0, 9, 1, 2, 3}));

  // Removal hands the item to the caller even though the array owns its items, so the test has to
  // delete it.
  LibObject* removed = a.removeAt(2);
  EXPECT_EQ(static_cast<Tracked*>(removed)->value, 9);
  delete removed;
  // Five items remain, so index 5 is the first one out of range.
  EXPECT_EQ(a.removeAt(5), nullptr);
  EXPECT_EQ(a.removeAt(-1), nullptr);
  a.swap(0, 4);
  EXPECT_EQ(valueAt(a, 0), 3);
  EXPECT_EQ(valueAt(a, 4), -1);
  a.swap(0, 5);  // out of range: nothing
  EXPECT_EQ(valueAt(a, 0), 3);
  // Like removeAt, pop passes ownership out; without the delete the object would leak.
  LibObject* last = a.pop();
  EXPECT_EQ(static_cast<Tracked*>(last)->value, -1);
  delete last;
  EXPECT_EQ(a.getSize(), 4);
}

TEST(PtrArray, SetAtFillsWithNull) {
  int live = 0;
  PtrArray a;
  a.setOwnsItems(true);
  // Writing past the end extends the array: index 4 on an empty array gives size 5, with slots 0
  // to 3 set to null. A negative index is ignored.
  a.setAt(4, new Tracked(4, live));
  EXPECT_EQ(a.getSize(), 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.elementAt(i), nullptr);
  EXPECT_EQ(valueAt(a, 4), 4);
  a.setAt(-1, nullptr);
  EXPECT_EQ(a.getSize(), 5);
}

TEST(PtrArray, IndexOfRemoveAllEqualAndSort) {
  // These objects live on the stack, so the array must stay in its default state of not owning
  // items; deleting them would be invalid.
  LibObject x, y, z;
  PtrArray a;
  for (LibObject* p : {&x, &y, &x, &z, &x}) a.append(p);
  EXPECT_EQ(a.indexOf(&y), 1);
  EXPECT_EQ(a.indexOf(nullptr), -1);
  // Removes the matches at 0, 2 and 4 and closes the gaps, keeping y before z.
  a.removeAllEqual(&x);
  ASSERT_EQ(a.getSize(), 2);
  EXPECT_EQ(a.elementAt(0), &y);
  EXPECT_EQ(a.elementAt(1), &z);

  int live = 0;
  PtrArray s;
  s.setOwnsItems(true);
  for (int v : {5, 3, 9, 1}) s.append(new Tracked(v, live));
  // The comparator gets pointers to the slots, not the items, hence one dereference before the
  // downcast. Subtracting two comparisons gives -1, 0 or 1 without the overflow that a - b could
  // cause; 5 against 3 gives 1 - 0 = 1.
  s.sort([](const void* l, const void* r) {
    int a = static_cast<const Tracked*>(*static_cast<LibObject* const*>(l))->value;
    int b = static_cast<const Tracked*>(*static_cast<LibObject* const*>(r))->value;
    return (a > b) - (a < b);
  });
  std::vector<int> got;
  for (int i = 0; i < s.getSize(); ++i) got.push_back(valueAt(s, i));
  EXPECT_EQ(got, (std::vector<int>{1, 3, 5, 9}));
  // copyTo writes one pointer per item, so the target needs room for getSize() entries. The
  // objects are shared, and the array still owns them.
  LibObject* copy[4];
  s.copyTo(copy);
  EXPECT_EQ(copy[3], s.elementAt(3));
}

TEST(PtrArray, FailedGrowthLeavesTheArrayIntact) {
  int live = 0;
  PtrArray a;
  a.setOwnsItems(true);
  // Five items fill the first block, so each call below needs a new allocation.
  for (int i = 0; i < 5; ++i) a.append(new Tracked(i, live));
  // On the stack on purpose: if a failed call kept this pointer, the owning array would later
  // delete it.
  Tracked extra(99, live);
  alloc_testing::failAfter(0);
  EXPECT_FALSE(a.append(&extra));
  a.insertAt(0, &extra);
  // Index 7 needs eight slots, so this write has to grow the array too.
  a.setAt(7, &extra);
  alloc_testing::reset();
  EXPECT_EQ(a.getSize(), 5);
  EXPECT_EQ(a.getCapacity(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(valueAt(a, i), i);

  // A capacity of 5 is reported before any block exists, so even the first append can fail.
  PtrArray fresh;  // the lazy first block cannot be made either
  alloc_testing::failAfter(0);
  EXPECT_FALSE(fresh.append(nullptr));
  alloc_testing::reset();
  EXPECT_EQ(fresh.getSize(), 0);
}

// appendAll grows once, to exactly the room the items need, keeps the
// doubling for later appends, and changes nothing when it cannot grow.
TEST(PtrArray, AppendAllGrowsOnceToTheRoomNeeded) {
  int live = 0;
  std::vector<LibObject*> items;
  for (int i = 0; i < 7; ++i) items.push_back(new Tracked(i, live));
  PtrArray a;
  a.setOwnsItems(true);
  ASSERT_TRUE(a.append(items[0]));
  // One item is in already; six more make 7, over the initial 5. The block becomes 7 slots, not
  // the 10 that doubling would give.
  ASSERT_TRUE(a.appendAll(items.data() + 1, 6));
  EXPECT_EQ(a.getSize(), 7);
  EXPECT_EQ(a.getCapacity(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(valueAt(a, i), i);
  EXPECT_TRUE(a.appendAll(items.data(), 0));  // nothing to add
  ASSERT_TRUE(a.append(nullptr));
  EXPECT_EQ(a.getCapacity(), 14);
  // Takes out the null just appended, leaving seven objects in 14 slots.
  a.removeAt(7);

  Tracked extra(99, live);
  LibObject* more[8];
  // Eight references to one stack object: the owning array must refuse the whole batch, since a
  // partly accepted one would be deleted later.
  for (LibObject*& item : more) item = &extra;
  alloc_testing::failAfter(0);
  EXPECT_FALSE(a.appendAll(more, 8));  // 15 > 14: the block cannot grow
  alloc_testing::reset();
  EXPECT_EQ(a.getSize(), 7);
  EXPECT_EQ(a.getCapacity(), 14);
  // Allocation works again here, so the refusal comes from the null source with a positive count.
  EXPECT_FALSE(a.appendAll(nullptr, 2));
  a.reset();
  EXPECT_EQ(live, 1);  // the extra one, on the stack
}

TEST(PtrArray, ResetKeepsOrFreesTheBlock) {
  PtrArray small;
  for (int i = 0; i < 10; ++i) small.append(nullptr);
  small.reset();
  EXPECT_EQ(small.getCapacity(), 10);  // block kept
  PtrArray big;
  // 2001 is the smallest count above the limit; the next append then has to make a first block of
  // 5 again.
  for (int i = 0; i < 2001; ++i) big.append(nullptr);
  big.reset();  // not owning, more than 2000 items: block given back
  EXPECT_EQ(big.getCapacity(), 0);
  EXPECT_EQ(big.getSize(), 0);
  EXPECT_TRUE(big.append(nullptr));
  EXPECT_EQ(big.getCapacity(), 5);
}

TEST(PtrArray, NotOwningLeavesItemsAlone) {
  int live = 0;
  Tracked a1(1, live);
  {
    PtrArray a;
    a.append(&a1);
    a.removeAll();
    EXPECT_EQ(a.getSize(), 0);
    // Added again so that the destructor, and not only removeAll, meets an item it must leave
    // alone.
    a.append(&a1);
  }
  EXPECT_EQ(live, 1);
}

TEST(PtrArray, BlocksAreFreedAsBlocks) {
  PtrArray a;
  // The slots hold raw memory here, not LibObjects, so they must be released with freeAllBlocks
  // and not deleted as items. A null block still takes a slot.
  a.appendBlock(libAlloc(10));
  a.appendBlock(nullptr);
  a.appendBlock(libAlloc(20));
  EXPECT_NE(a.blockAt(0), nullptr);
  EXPECT_EQ(a.blockAt(1), nullptr);
  a.freeAllBlocks();  // leak checking confirms both went back
  EXPECT_EQ(a.getSize(), 0);
}

namespace {
// A store that hands out heap blocks and keeps count of what is out.
struct CountingStore {
  // Static because the store consists of two plain functions that receive no context. The counts
  // therefore carry over between tests, and each test using them sets them to zero first.
  static int allocations, live;
  static bool failNext;
  static void* allocate(std::size_t bytes) {
    if (failNext) {
      // Fails one request only, and a refused request is not counted.
      failNext = false;
      return nullptr;
    }
    ++allocations;
    ++live;
    return ::operator new(bytes);
  }
  static void release(void* block) {
    --live;
    ::operator delete(block);
  }
};
int CountingStore::allocations = 0;
int CountingStore::live = 0;
bool CountingStore::failNext = false;
constexpr PtrArrayItemStore kCountingStore{CountingStore::allocate, CountingStore::release};
}  // namespace

TEST(PtrArray, ItemStoreHoldsTheStorageFromFirstItemToDestruction) {
  CountingStore::allocations = CountingStore::live = 0;
  int live = 0;
  {
    PtrArray a;
    a.setOwnsItems(true);
    ASSERT_TRUE(a.setItemStore(&kCountingStore));
    // Forty items exactly fill the fourth block, so the insertion at the front makes the fifth and
    // must carry the shifted items along.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(a.append(new Tracked(i, live)));
    a.insertAt(0, new Tracked(-1, live));
    // Growth as on the heap: 5, 10, 20, 40, 80.
    EXPECT_EQ(a.getCapacity(), 80);
    EXPECT_EQ(CountingStore::allocations, 5);
    // Five blocks were made and one is out: each growth released the block it replaced.
    EXPECT_EQ(CountingStore::live, 1);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(valueAt(a, i + 1), i);
    EXPECT_EQ(valueAt(a, 0), -1);
    // A store cannot change under existing storage.
    EXPECT_FALSE(a.setItemStore(nullptr));
    // A failed growth leaves the items where they were.
    PtrArray b;
    ASSERT_TRUE(b.setItemStore(&kCountingStore));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(b.append(nullptr));
    CountingStore::failNext = true;
    EXPECT_FALSE(b.append(nullptr));
    EXPECT_EQ(b.getSize(), 5);
    // One block for each array; the refused request added none.
    EXPECT_EQ(CountingStore::live, 2);
  }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(CountingStore::live, 0);
}

// An owner may hand the array a block it made: the array keeps its items
// there, and gives it back through the store when it grows or goes.
TEST(PtrArray, AnAdoptedItemBlockIsUsedThenGivenBackThroughTheStore) {
  CountingStore::allocations = CountingStore::live = 0;
  int live = 0;
  {
    PtrArray a;
    a.setOwnsItems(true);
    // Taken from the store's own allocate because the array will return it through the matching
    // release.
    auto* block = static_cast<LibObject**>(CountingStore::allocate(3 * sizeof(LibObject*)));
    block[0] = new Tracked(0, live);
    block[1] = new Tracked(1, live);
    EXPECT_FALSE(a.adoptItemBlock(block, 2, 3));  // no store yet
    ASSERT_TRUE(a.setItemStore(&kCountingStore));
    EXPECT_FALSE(a.adoptItemBlock(block, 4, 3));  // more items than slots
    EXPECT_FALSE(a.adoptItemBlock(nullptr, 0, 3));
    // The arguments are block, item count and slot count. After this call the array owns both the
    // block and the two objects; the refused calls above left them with the test.
    ASSERT_TRUE(a.adoptItemBlock(block, 2, 3));
    EXPECT_FALSE(a.adoptItemBlock(block, 2, 3));  // it has storage now
    EXPECT_EQ(a.getSize(), 2);
    ASSERT_TRUE(a.append(new Tracked(2, live)));
    EXPECT_EQ(a.items(), block);  // room for the third
    ASSERT_TRUE(a.append(new Tracked(3, live)));
    EXPECT_NE(a.items(), block);
    EXPECT_EQ(CountingStore::live, 1);  // the adopted block went back
    for (int i = 0; i < 4; ++i) EXPECT_EQ(valueAt(a, i), i);
  }
  EXPECT_EQ(live, 0);
  EXPECT_EQ(CountingStore::live, 0);
}

TEST(IntArray, GrowthRule) {
  IntArray a;
  ASSERT_TRUE(a.initCapacity(0, 1));
  EXPECT_EQ(a.getCapacity(), 2);
  // 1 and 2 fill the two slots; 3 forces growth to 6, and the step then equals the new capacity.
  for (int v : {1, 2, 3}) ASSERT_TRUE(a.append(v));
  EXPECT_EQ(a.getCapacity(), 6);
  EXPECT_EQ(a.getGrowthStep(), 6);
  EXPECT_TRUE(a.initCapacity(100, 9));  // storage exists already: only the step
  EXPECT_EQ(a.getCapacity(), 6);
  EXPECT_EQ(a.getGrowthStep(), 9);
}

TEST(IntArray, DefaultGrowsFromNothing) {
  IntArray a;
  EXPECT_EQ(a.getGrowthStep(), 50);
  // There is no storage at first, so the default step of 50 becomes the first capacity.
  EXPECT_TRUE(a.append(7));
  EXPECT_EQ(a.getCapacity(), 50);
  EXPECT_EQ(a.elementAt(0), 7);
}

TEST(IntArray, Operations) {
  IntArray a;
  a.initCapacity(4, 4);
  for (int v : {5, 1, 5, 8}) a.append(v);
  // Out-of-range insert positions are clamped: -3 goes to the front, 100 to the end.
  a.insertAt(-3, 0);
  a.insertAt(100, 9);
  EXPECT_EQ(a.getSize(), 6);
  std::vector<int> got(a.data(), a.data() + a.getSize());
  EXPECT_EQ(got, (std::vector<int>{0, 5, 1, 5, 8, 9}));
  EXPECT_EQ(a.indexOf(5), 1);
  // The search starts at the given index, inclusive: from 2 it finds the second 5 at 3, from 4
  // there is none left.
  EXPECT_EQ(a.indexOfFrom(5, 2), 3);
  EXPECT_EQ(a.indexOfFrom(5, 4), -1);
  EXPECT_EQ(a.countGreaterThan(4), 4);
  a.removeAllEqual(5);
  EXPECT_EQ(a.getSize(), 4);
  EXPECT_EQ(a.elementAt(1), 1);
  // 0, 1, 8, 9 becomes 1, 8, 9; removing at 10 is ignored.
  a.removeAt(0);
  a.removeAt(10);
  EXPECT_EQ(a.elementAt(0), 1);
  // An invalid index reads as 0, which cannot be told from a stored zero.
  EXPECT_EQ(a.elementAt(-1), 0);
  EXPECT_EQ(a.lastValue(), 9);
  EXPECT_EQ(a.pop(), 9);
  // Two values are left after the pop, so slots 2 to 4 are filled with zero.
  EXPECT_TRUE(a.setAt(5, 42));
  EXPECT_EQ(a.getSize(), 6);
  EXPECT_EQ(a.elementAt(3), 0);
  EXPECT_TRUE(a.addAt(5, 1));
  // Adding past the end extends the array first, so the sum is 0 + -2.
  EXPECT_TRUE(a.addAt(7, -2));
  EXPECT_EQ(a.elementAt(5), 43);
  EXPECT_EQ(a.elementAt(7), -2);
  EXPECT_FALSE(a.setAt(-1, 1));
  EXPECT_TRUE(a.setAt(0, INT32_MAX));
  EXPECT_TRUE(a.addAt(0, 1));  // wraps, no overflow trap
  EXPECT_EQ(a.elementAt(0), INT32_MIN);
  a.removeAll();
  EXPECT_EQ(a.pop(), 0);
  EXPECT_EQ(a.lastValue(), 0);
  a.copyTo(nullptr);
}

TEST(IntArray, CopyFromAndFailedGrowth) {
  IntArray a, b;
  a.initCapacity(3, 3);
  for (int v : {1, 2, 3}) a.append(v);
  ASSERT_TRUE(b.copyFrom(a));
  EXPECT_EQ(b.getSize(), 3);
  EXPECT_EQ(b.elementAt(2), 3);
  // copyFrom carries over the growth step as well as the values.
  EXPECT_EQ(b.getGrowthStep(), 3);

  alloc_testing::failAfter(0);
  EXPECT_FALSE(a.append(4));
  alloc_testing::reset();
  EXPECT_EQ(a.getSize(), 3);
  EXPECT_EQ(a.elementAt(2), 3);

}

TEST(IntArray, LargeStepFallsBackToTwenty) {
  IntArray a;
  a.initCapacity(1, 5000);
  a.append(1);
  ASSERT_EQ(a.getCapacity(), 1);
  // The first attempt (capacity + 5000) fails; the retry with 20 succeeds.
  alloc_testing::failNext();
  EXPECT_TRUE(a.append(2));
  // The retry gives 1 + 20 = 21 slots, and the step becomes 21 instead of staying at 5000.
  EXPECT_EQ(a.getCapacity(), 21);
  EXPECT_EQ(a.getGrowthStep(), 21);
  EXPECT_EQ(a.elementAt(0), 1);
  EXPECT_EQ(a.elementAt(1), 2);
  // Both attempts failing changes nothing.
  IntArray b;
  b.initCapacity(1, 5000);
  b.append(1);
  // Unlike failNext, this makes the retry fail as well.
  alloc_testing::failAfter(0);
  EXPECT_FALSE(b.append(2));
  alloc_testing::reset();
  EXPECT_EQ(b.getSize(), 1);
  EXPECT_EQ(b.getCapacity(), 1);
}

TEST(PtrQueue, FirstInFirstOut) {
  // The queue stores addresses only; these variables are not its to free.
  int x = 1, y = 2, z = 3;
  PtrQueue q;
  EXPECT_FALSE(q.hasItems());
  EXPECT_EQ(q.pop(), nullptr);
  ASSERT_NE(q.push(&x), nullptr);
  q.push(&y);
  q.push(&z);
  EXPECT_EQ(q.pop(), &x);
  // Pushing between pops checks that the new item joins the tail: the order is now y, z, x.
  q.push(&x);
  EXPECT_EQ(q.pop(), &y);
  q.dropHead();  // z
  EXPECT_EQ(q.pop(), &x);
  EXPECT_FALSE(q.hasItems());
  q.push(&x);
  q.push(&y);  // the destructor drops these nodes; the items are untouched
  // A push needs memory for its node, so it reports failure by returning null.
  alloc_testing::failAfter(0);
  EXPECT_EQ(q.push(&z), nullptr);
  alloc_testing::reset();
}
