/*
 * Provides a growable array of object pointers, a growable array of 32-bit integers and a linked
 * first-in, first-out queue of untyped pointers. In both arrays growByOne() makes room and raises
 * count_, and its caller then fills the new last slot. The growth step follows the capacity up to
 * a cap, so blocks roughly double while small and later grow by a fixed amount. Out-of-range reads
 * give null or 0 instead of failing. PtrArray deletes its objects by itself only when owns_ is
 * set, and the queue frees its nodes but not the items.
 */
#include "complib/core/ptr_array.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "complib/core/log_sink.h"
#include "complib/core/object_pool.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {
constexpr std::int32_t kDefaultStep = 5;
constexpr std::int32_t kPtrStepCap = 100000;
constexpr std::int32_t kResetKeepLimit = 2000;
constexpr std::int32_t kIntStepCap = 500000;
} // namespace

// ---- PtrArray -----------------------------------------------------------------

PtrArray::PtrArray(int capacity, int step) {
  step_ = step <= 0 ? kDefaultStep : step;
  int cap = capacity <= 0 ? kDefaultStep : capacity;
  // A failed allocation leaves an empty array with capacity 0; ensureLazyStorage() tries again at
  // the first growth.
  items_ = allocateItems(static_cast<std::size_t>(cap));
  capacity_ = items_ != nullptr ? cap : 0;
}

PtrArray::~PtrArray() {
  if (owns_) deleteAll();
  releaseItems(items_);
  items_ = nullptr;
  step_ = capacity_ = count_ = 0;
}

LibObject** PtrArray::allocateItems(std::size_t count) const {
  if (!store_) return static_cast<LibObject**>(libAllocZeroed(count, sizeof(LibObject*)));
  if (count > static_cast<std::size_t>(-1) / sizeof(LibObject*)) return nullptr;
  auto* items = static_cast<LibObject**>(store_->allocate(count * sizeof(LibObject*)));
  if (items) std::memset(items, 0, count * sizeof(LibObject*));
  return items;
}

void PtrArray::releaseItems(LibObject** items) const {
  if (!items) return;
  if (store_) {
    store_->release(items);
  } else {
    libFree(items);
  }
}

// Refused once a block exists, because releaseItems() must give a block back to the allocator it
// came from. A store must outlive any block taken from it.
bool PtrArray::setItemStore(const PtrArrayItemStore* store) {
  if (items_) return false;
  store_ = store;
  return true;
}

// On success the array owns the block and later gives it to store_->release(), so it must come
// from that store. On false the caller keeps it.
bool PtrArray::adoptItemBlock(LibObject** items, int count, int capacity) {
  if (!store_ || items_ || !items || count < 0 || capacity <= 0 || count > capacity) return false;
  items_ = items;
  count_ = count;
  capacity_ = capacity;
  stepFollowsRoom();
  return true;
}

PtrArray* PtrArray::create() { return new (std::nothrow) PtrArray(); }

bool PtrArray::ensureLazyStorage() {
  if (items_ != nullptr) return true;
  items_ = allocateItems(kDefaultStep);
  if (items_ == nullptr) return false;
  capacity_ = kDefaultStep;
  return true;
}

// The new slot is counted but not cleared, and it can hold an old pointer left by removeAll(), so
// the caller must write it. On failure count_ is unchanged.
bool PtrArray::growByOne() {
  if (!ensureLazyStorage()) return false;
  if (count_ == INT32_MAX) return false;
  std::int32_t newCount = count_ + 1;
  if (capacity_ >= newCount) {
    count_ = newCount;
    return true;
  }
  std::int64_t newCap = static_cast<std::int64_t>(capacity_) + step_;
  // Guarantees a spare slot when the step is tiny: capacity 5 with step 1 gives 6, which the sixth
  // item would fill, so 7 is used.
  if (newCount >= newCap) newCap = static_cast<std::int64_t>(newCount) + 1;
  if (newCap > INT32_MAX) newCap = INT32_MAX;
  if (!moveToNewBlock(static_cast<std::int32_t>(newCap))) return false;
  count_ = newCount;
  return true;
}

// The old block is released only after the new one is filled, so a failed allocation leaves the
// array as it was.
bool PtrArray::moveToNewBlock(std::int32_t capacity) {
  LibObject** block = allocateItems(static_cast<std::size_t>(capacity));
  if (block == nullptr) return false;
  if (count_ > 0) std::memcpy(block, items_, static_cast<std::size_t>(count_) * sizeof(LibObject*));
  releaseItems(items_);
  items_ = block;
  capacity_ = capacity;
  stepFollowsRoom();
  return true;
}

// Starting from capacity 5, blocks go 10, 20, 40 and so on, until the step stays at kPtrStepCap. A
// step already at or above the cap is left alone.
void PtrArray::stepFollowsRoom() {
  if (step_ < kPtrStepCap) step_ = capacity_ < kPtrStepCap ? capacity_ : kPtrStepCap;
}

LibObject* PtrArray::elementAt(int i) const {
  if (items_ == nullptr || i < 0 || i >= count_) return nullptr;
  return items_[i];
}

// The cast is unchecked, so the caller must know that the entry is a TextBuffer.
TextBuffer* PtrArray::stringAt(int i) const { return static_cast<TextBuffer*>(elementAt(i)); }

LibObject* PtrArray::lastElement() const { return count_ > 0 ? elementAt(count_ - 1) : nullptr; }

bool PtrArray::append(LibObject* item) {
  if (!growByOne()) return false;
  items_[count_ - 1] = item;
  return true;
}

// Grows at most once, to the exact size needed. The source must not lie in this array's own block,
// because a move releases that block before the copy.
bool PtrArray::appendAll(LibObject* const* items, int count) {
  if (count <= 0) return true;
  if (items == nullptr || count > INT32_MAX - count_) return false;
  const std::int32_t newCount = count_ + count;
  if (newCount > capacity_ && !moveToNewBlock(newCount)) return false;
  std::memcpy(items_ + count_, items, static_cast<std::size_t>(count) * sizeof(LibObject*));
  count_ = newCount;
  return true;
}

void PtrArray::insertAt(int i, LibObject* item) {
  if (i < 0) i = 0;
  if (i > count_) i = count_;
  if (!growByOne()) return;
  // count_ already includes the new slot, hence the minus 1: inserting at 1 among 4 items moves 3
  // pointers.
  std::memmove(items_ + i + 1, items_ + i, static_cast<std::size_t>(count_ - 1 - i) * sizeof(LibObject*));
  items_[i] = item;
}

// Fills any gap with nulls: with 2 items, setting index 4 appends three nulls and then writes the
// last of them. The pointer that was there before is not deleted, even when owns_ is set.
void PtrArray::setAt(int i, LibObject* item) {
  if (i < 0) return;
  while (count_ <= i)
    if (!append(nullptr)) return;
  items_[i] = item;
}

// Hands the pointer to the caller without deleting the object, even when owns_ is set.
LibObject* PtrArray::removeAt(int i) {
  if (items_ == nullptr || i < 0 || i >= count_) return nullptr;
  LibObject* item = items_[i];
  std::memmove(items_ + i, items_ + i + 1, static_cast<std::size_t>(count_ - 1 - i) * sizeof(LibObject*));
  --count_;
  items_[count_] = nullptr;
  return item;
}

LibObject* PtrArray::pop() { return count_ > 0 ? removeAt(count_ - 1) : nullptr; }

// Forgets the pointers without deleting the objects or clearing the slots; deleteAll() is the call
// that destroys them.
void PtrArray::removeAll() { count_ = 0; }

void PtrArray::swap(int i, int j) {
  if (i == j || i < 0 || j < 0 || i >= count_ || j >= count_) return;
  LibObject* t = items_[i];
  items_[i] = items_[j];
  items_[j] = t;
}

int PtrArray::indexOf(const LibObject* item) const {
  for (int i = 0; i < count_; ++i)
    if (items_[i] == item) return i;
  return -1;
}

void PtrArray::removeAllEqual(const LibObject* item) {
  int out = 0;
  for (int i = 0; i < count_; ++i)
    if (items_[i] != item) items_[out++] = items_[i];
  for (int i = out; i < count_; ++i) items_[i] = nullptr;
  count_ = out;
}

void PtrArray::deleteAll() {
  for (int i = 0; i < count_; ++i) {
    LibObject* item = items_[i];
    // Cleared before the delete, so code run by the destructor cannot find the dying object in
    // this slot.
    items_[i] = nullptr;
    delete item;
  }
  count_ = 0;
}

void PtrArray::releaseAllStrings() {
  for (int i = 0; i < count_; ++i) {
    auto* text = static_cast<TextBuffer*>(items_[i]);
    items_[i] = nullptr;
    ObjectPool::releaseTextBuffer(text);
  }
  count_ = 0;
}

void PtrArray::logStrings(LogSink& log, const char* tag) const {
  for (int i = 0; i < count_; ++i)
    if (TextBuffer* t = stringAt(i)) log.logData(tag, t->getString());
}

void PtrArray::reset() {
  if (owns_) deleteAll();
  // With more than kResetKeepLimit entries still counted, the block is given back and the next
  // growth allocates a small one. Otherwise it is kept for reuse.
  if (count_ > kResetKeepLimit) {
    releaseItems(items_);
    items_ = nullptr;
    capacity_ = 0;
  }
  step_ = kDefaultStep;
  count_ = 0;
}

void PtrArray::copyTo(LibObject** dest) const {
  if (dest == nullptr || count_ == 0) return;
  std::memcpy(dest, items_, static_cast<std::size_t>(count_) * sizeof(LibObject*));
}

// qsort hands compare the addresses of the slots, not the object pointers that sortStable()
// passes, so the two comparators are not interchangeable. Equal items may change order.
void PtrArray::sort(int (*compare)(const void*, const void*)) {
  if (count_ == 0 || compare == nullptr) return;
  std::qsort(items_, static_cast<std::size_t>(count_), sizeof(LibObject*), compare);
}

void PtrArray::sortStable(int (*compare)(const LibObject*, const LibObject*, void*), void* context) {
  if (count_ < 2 || compare == nullptr) return;
  const std::size_t n = static_cast<std::size_t>(count_);
  auto* scratch = static_cast<LibObject**>(libAlloc(n * sizeof(LibObject*)));
  // Without scratch memory an insertion sort does the work in place. It shifts only strictly
  // greater items, so equal ones keep their order here too.
  if (scratch == nullptr) {
    for (std::size_t i = 1; i < n; ++i) {
      LibObject* item = items_[i];
      std::size_t j = i;
      for (; j > 0 && compare(items_[j - 1], item, context) > 0; --j) items_[j] = items_[j - 1];
      items_[j] = item;
    }
    return;
  }
  // Bottom-up merge sort between the items and the scratch block.
  LibObject** from = items_;
  LibObject** to = scratch;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = lo + width < n ? lo + width : n;
      const std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      // Merges the sorted runs lo..mid and mid..hi. The right item is taken only when strictly
      // smaller, which keeps the sort stable. With 5 items and width 1, the last run has mid and
      // hi both at 5 and is simply copied.
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = compare(from[j], from[i], context) < 0 ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    LibObject** t = from;
    from = to;
    to = t;
  }
  // The runs swap blocks after each pass. Five items take widths 1, 2 and 4, so the result ends in
  // the scratch block and must be copied back.
  if (from != items_) std::memcpy(items_, from, n * sizeof(LibObject*));
  libFree(scratch);
}

// Stores raw memory under an object pointer type. Such arrays must be emptied with
// freeAllBlocks(), never deleteAll(), and owns_ must stay off, since delete on these pointers
// would be invalid.
bool PtrArray::appendBlock(void* block) { return append(reinterpret_cast<LibObject*>(block)); }

void* PtrArray::blockAt(int i) const { return reinterpret_cast<void*>(elementAt(i)); }

void PtrArray::freeAllBlocks() {
  for (int i = 0; i < count_; ++i) {
    libFree(reinterpret_cast<void*>(items_[i]));
    items_[i] = nullptr;
  }
  count_ = 0;
}

// ---- IntArray -----------------------------------------------------------------

IntArray::~IntArray() { libFree(items_); }

IntArray* IntArray::create() { return new (std::nothrow) IntArray(); }

// An existing block is kept whatever capacity is asked for; only the step changes then.
bool IntArray::initCapacity(int capacity, int step) {
  step_ = step;
  if (items_ != nullptr) return true;
  int cap = capacity <= 0 ? 2 : capacity;
  items_ = static_cast<std::int32_t*>(libAllocZeroed(static_cast<std::size_t>(cap), sizeof(std::int32_t)));
  capacity_ = items_ != nullptr ? cap : 0;
  return items_ != nullptr;
}

bool IntArray::growByOne() {
  if (count_ == INT32_MAX) return false;
  std::int32_t newCount = count_ + 1;
  if (capacity_ >= newCount) {
    count_ = newCount;
    return true;
  }
  if (step_ < 4) step_ = 4;
  auto tryAlloc = [this](std::int64_t step) -> std::int32_t* {
    std::int64_t cap = static_cast<std::int64_t>(capacity_) + step;
    if (cap > INT32_MAX) return nullptr;
    return static_cast<std::int32_t*>(libAlloc(static_cast<std::size_t>(cap) * sizeof(std::int32_t)));
  };
  std::int32_t* block = tryAlloc(step_);
  // A large step can fail for lack of memory or by passing INT32_MAX, so a small one is tried:
  // capacity 2147483000 cannot take 500000 more but can take 20. After success the step follows
  // the capacity again.
  if (block == nullptr && step_ > 1000) {
    step_ = 20;
    block = tryAlloc(step_);
  }
  if (block == nullptr) return false;
  if (count_ > 0) std::memcpy(block, items_, static_cast<std::size_t>(count_) * sizeof(std::int32_t));
  libFree(items_);
  items_ = block;
  capacity_ += step_;
  count_ = newCount;
  if (step_ < kIntStepCap) step_ = capacity_ < kIntStepCap ? capacity_ : kIntStepCap;
  return true;
}

bool IntArray::append(std::int32_t v) {
  if (!growByOne()) return false;
  items_[count_ - 1] = v;
  return true;
}

void IntArray::insertAt(int i, std::int32_t v) {
  if (i < 0) i = 0;
  if (i > count_) i = count_;
  if (!growByOne()) return;
  std::memmove(items_ + i + 1, items_ + i, static_cast<std::size_t>(count_ - 1 - i) * sizeof(std::int32_t));
  items_[i] = v;
}

bool IntArray::setAt(int i, std::int32_t v) {
  if (i < 0) return false;
  while (count_ <= i)
    if (!append(0)) return false;
  items_[i] = v;
  return true;
}

bool IntArray::addAt(int i, std::int32_t delta) {
  if (i < 0) return false;
  while (count_ <= i)
    if (!append(0)) return false;
  // Unsigned addition makes overflow wrap, so 2147483647 plus 1 gives -2147483648 instead of
  // undefined behaviour.
  items_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(items_[i]) + static_cast<std::uint32_t>(delta));
  return true;
}

// An index out of range gives 0, which cannot be told from a stored 0.
std::int32_t IntArray::elementAt(int i) const {
  if (items_ == nullptr || i < 0 || i >= count_) return 0;
  return items_[i];
}

std::int32_t IntArray::lastValue() const { return count_ > 0 ? items_[count_ - 1] : 0; }

std::int32_t IntArray::pop() {
  if (count_ == 0) return 0;
  return items_[--count_];
}

void IntArray::removeAt(int i) {
  if (items_ == nullptr || i < 0 || i >= count_) return;
  std::memmove(items_ + i, items_ + i + 1, static_cast<std::size_t>(count_ - 1 - i) * sizeof(std::int32_t));
  --count_;
}

int IntArray::indexOfFrom(std::int32_t v, int start) const {
  if (start < 0) start = 0;
  for (int i = start; i < count_; ++i)
    if (items_[i] == v) return i;
  return -1;
}

int IntArray::countGreaterThan(std::int32_t v) const {
  int n = 0;
  for (int i = 0; i < count_; ++i)
    if (items_[i] > v) ++n;
  return n;
}

void IntArray::removeAllEqual(std::int32_t v) {
  int out = 0;
  for (int i = 0; i < count_; ++i)
    if (items_[i] != v) items_[out++] = items_[i];
  count_ = out;
}

void IntArray::copyTo(std::int32_t* dest) const {
  if (dest == nullptr || items_ == nullptr || count_ == 0) return;
  std::memcpy(dest, items_, static_cast<std::size_t>(count_) * sizeof(std::int32_t));
}

// A failed allocation leaves this array unchanged. The other's capacity is taken over even when
// the block here is larger, so capacity_ may understate the block but does not exceed it.
bool IntArray::copyFrom(const IntArray& other) {
  if (&other == this) return true;
  if (other.capacity_ > capacity_ || (items_ == nullptr && other.capacity_ > 0)) {
    auto* block = static_cast<std::int32_t*>(libAlloc(static_cast<std::size_t>(other.capacity_) * sizeof(std::int32_t)));
    if (block == nullptr) return false;
    libFree(items_);
    items_ = block;
  }
  step_ = other.step_;
  capacity_ = other.capacity_;
  count_ = other.count_;
  if (count_ > 0) std::memcpy(items_, other.items_, static_cast<std::size_t>(count_) * sizeof(std::int32_t));
  return true;
}

// ---- PtrQueue -------------------------------------------------------------------

PtrQueueNode* PtrQueueNode::create(void* item) { return new (std::nothrow) PtrQueueNode(item); }

namespace {
// Queue nodes are recycled objects of the library: a node is taken when an
// item is pushed and given back when it leaves the queue.
PtrQueueNode* takeQueueNode(void* item) { return ObjectPool::takeQueueNode(item); }
void releaseQueueNode(PtrQueueNode* node) { ObjectPool::releaseQueueNode(node); }
} // namespace

PtrQueue::~PtrQueue() {
  while (head_ != nullptr) dropHead();
}

// Returns null with the queue unchanged when no node can be had.
PtrQueueNode* PtrQueue::push(void* item) {
  PtrQueueNode* node = takeQueueNode(item);
  if (node == nullptr) return nullptr;
  if (tail_ != nullptr)
    tail_->setNext(node);
  else
    head_ = node;
  tail_ = node;
  return node;
}

// Null means an empty queue or a stored null item.
void* PtrQueue::pop() {
  if (head_ == nullptr) return nullptr;
  void* item = head_->item();
  dropHead();
  return item;
}

void PtrQueue::dropHead() {
  PtrQueueNode* node = head_;
  if (node == nullptr) return;
  // The link is read before the node is cleared and given back. An emptied queue must also drop
  // tail_, or the next push() would link onto a released node.
  head_ = node->next();
  if (head_ == nullptr) tail_ = nullptr;
  node->clear();
  releaseQueueNode(node);
}

} // namespace complib
