// Sequence containers: the growable pointer array, its integer twin and the
// first-in first-out pointer queue. None of them locks; their owners do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "complib/core/lib_alloc.h"
#include "complib/core/lib_object.h"

namespace complib {

class LogSink;
class TextBuffer;

// Growable array of object pointers. While it owns its items (the owner
// sets that) it deletes them through their virtual destructors when it is
// reset or destroyed. An array may instead hold plain heap blocks from
// libAlloc (appendBlock, blockAt, freeAllBlocks); the two kinds of item are
// not mixed in one array.
//
// The item storage comes from the heap unless the array is given a store of
// its own (setItemStore, before the first item): a container that keeps its
// small objects in pages of its own keeps its lists there too.
struct PtrArrayItemStore {
  void* (*allocate)(std::size_t bytes);  // null when memory runs out
  void (*release)(void* block);
};

class PtrArray : public LibHeapObject {
public:
  // Step 5, no storage yet, not owning.
  PtrArray() = default;
  // A zeroed block of `capacity` slots (capacity 0 when it cannot be
  // allocated); a capacity or step <= 0 becomes 5.
  PtrArray(int capacity, int step);
  virtual ~PtrArray();
  PtrArray(const PtrArray&) = delete;
  PtrArray& operator=(const PtrArray&) = delete;

  static PtrArray* create();

  int getSize() const { return count_; }
  int getCapacity() const { return capacity_; }
  int getGrowthStep() const { return step_; }
  bool ownsItems() const { return owns_; }
  // Takes effect only while the array has no storage yet; false otherwise.
  bool setItemStore(const PtrArrayItemStore* store);
  // With an item store and no storage yet: the array takes a block of
  // `capacity` slots whose first `count` hold its items, and gives it back
  // through the store when it grows or goes (the block may lie inside a
  // larger one of the owner's: the store's release then knows it). False,
  // nothing taken, otherwise.
  bool adoptItemBlock(LibObject** items, int count, int capacity);
  void setOwnsItems(bool owns) { owns_ = owns; }

  // Null when i is out of range or there is no storage.
  LibObject* elementAt(int i) const;
  // The items themselves (getSize of them); null before the first.
  LibObject* const* items() const { return items_; }
  // The same lookup for arrays of TextBuffers.
  TextBuffer* stringAt(int i) const;
  LibObject* lastElement() const;

  // Grows by one and stores at the end; false when growth fails.
  bool append(LibObject* item);
  // Stores count items at the end, growing at most once (to exactly the
  // room they need); false, nothing changed, when growth fails.
  bool appendAll(LibObject* const* items, int count);
  // i clamped to 0..count; nothing happens when growth fails.
  void insertAt(int i, LibObject* item);
  // For i >= 0: null items are appended until count is i+1, then item is
  // stored at i (an item already there is not deleted). Stops silently when
  // growth fails.
  void setAt(int i, LibObject* item);

  // Removes and returns the item (not deleted); null when out of range.
  LibObject* removeAt(int i);
  LibObject* pop();
  // Count 0; items not deleted; block kept.
  void removeAll();
  void swap(int i, int j);
  int indexOf(const LibObject* item) const;
  void removeAllEqual(const LibObject* item);

  // Deletes every non-null item through its virtual destructor; count 0.
  void deleteAll();
  // For arrays of TextBuffers: gives every non-null item back to the
  // library's recycling (which deletes it); count 0.
  void releaseAllStrings();
  // For arrays of TextBuffers: log.logData(tag, text) for each non-null
  // item.
  void logStrings(LogSink& log, const char* tag) const;
  // Pooling reset: deleteAll when owning; an array still holding more than
  // 2000 items gives its block back; step back to 5; count 0.
  void reset();

  // Copies the count item pointers into dest.
  void copyTo(LibObject** dest) const;
  // qsort of the item pointers; the comparison receives two pointers to
  // item slots (each a `LibObject* const*`).
  void sort(int (*compare)(const void*, const void*));
  // Stable sort of the items; the comparison receives two items and the
  // caller's context. A merge sort, or an insertion sort in place when no
  // scratch block can be had.
  void sortStable(int (*compare)(const LibObject* a, const LibObject* b, void* context), void* context);

  // Arrays of plain heap blocks.
  bool appendBlock(void* block);
  void* blockAt(int i) const;
  // Frees every non-null item as a plain heap block (libFree); count 0.
  void freeAllBlocks();

private:
  bool ensureLazyStorage();
  bool growByOne();
  // The items move to a new block of that many slots; false, nothing
  // changed, when it cannot be had.
  bool moveToNewBlock(std::int32_t capacity);
  // The step grows with the room (doubling), up to its cap.
  void stepFollowsRoom();
  LibObject** allocateItems(std::size_t count) const;
  void releaseItems(LibObject** items) const;

  std::int32_t step_ = 5;
  std::int32_t capacity_ = 0;
  std::int32_t count_ = 0;
  LibObject** items_ = nullptr;
  bool owns_ = false;
  const PtrArrayItemStore* store_ = nullptr;
};

// Growable array of 32-bit ints (growth step 50 by default).
class IntArray : public LibHeapObject {
public:
  IntArray() = default;
  virtual ~IntArray();
  IntArray(const IntArray&) = delete;
  IntArray& operator=(const IntArray&) = delete;

  static IntArray* create();

  // Sets the step; without storage allocates max(capacity, 2 when
  // capacity <= 0) slots. True when storage exists afterwards.
  bool initCapacity(int capacity, int step);
  int getGrowthStep() const { return step_; }
  void setGrowthStep(int step) { step_ = step; }
  int getSize() const { return count_; }
  int getCapacity() const { return capacity_; }
  const std::int32_t* data() const { return items_; }

  bool append(std::int32_t v);
  void insertAt(int i, std::int32_t v);
  // For i >= 0: zeros are appended until count exceeds i, then the value is
  // stored (or added, wrapping at 32 bits). False for i < 0 or when growth
  // fails.
  bool setAt(int i, std::int32_t v);
  bool addAt(int i, std::int32_t delta);

  // 0 out of range or without storage.
  std::int32_t elementAt(int i) const;
  std::int32_t lastValue() const;
  std::int32_t lastElement() const { return lastValue(); }
  std::int32_t pop();
  void removeAt(int i);
  void removeAll() { count_ = 0; }

  int indexOf(std::int32_t v) const { return indexOfFrom(v, 0); }
  int indexOfFrom(std::int32_t v, int start) const;
  int countGreaterThan(std::int32_t v) const;
  void removeAllEqual(std::int32_t v);
  void copyTo(std::int32_t* dest) const;
  // Takes over the other's step, capacity, count and values; reallocates
  // only when the other's capacity is larger (false when that fails).
  bool copyFrom(const IntArray& other);

private:
  bool growByOne();

  std::int32_t step_ = 50;
  std::int32_t capacity_ = 0;
  std::int32_t count_ = 0;
  std::int32_t* items_ = nullptr;
};

// One node of a PtrQueue; it never owns its item.
class PtrQueueNode : public LibHeapObject {
public:
  explicit PtrQueueNode(void* item = nullptr) : item_(item) {}
  virtual ~PtrQueueNode() { clear(); }
  PtrQueueNode(const PtrQueueNode&) = delete;
  PtrQueueNode& operator=(const PtrQueueNode&) = delete;

  static PtrQueueNode* create(void* item);

  void* item() const { return item_; }
  void setItem(void* item) { item_ = item; }
  PtrQueueNode* next() const { return next_; }
  void setNext(PtrQueueNode* next) { next_ = next; }
  void clear() {
    item_ = nullptr;
    next_ = nullptr;
  }

private:
  void* item_ = nullptr;
  PtrQueueNode* next_ = nullptr;
};

// First-in first-out queue of borrowed pointers; it never deletes items.
class PtrQueue : public LibHeapObject {
public:
  PtrQueue() = default;
  virtual ~PtrQueue();
  PtrQueue(const PtrQueue&) = delete;
  PtrQueue& operator=(const PtrQueue&) = delete;

  // Appends at the tail; the node, or null when none could be had.
  PtrQueueNode* push(void* item);
  bool hasItems() const { return head_ != nullptr; }
  // Removes and returns the head item; null when empty.
  void* pop();
  // Removes the head without reading its item.
  void dropHead();

private:
  PtrQueueNode* head_ = nullptr;
  PtrQueueNode* tail_ = nullptr;
};

} // namespace complib
