#include "complib/core/object_pool.h"

#include <atomic>
#include <mutex>

#include "complib/core/lib_alloc.h"
#include "complib/core/lib_object.h"
#include "complib/core/lock_section.h"
#include "complib/core/ptr_array.h"
#include "complib/core/testing/pool_testing.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

void freeBlock(void* p) {
  libFree(p);
}
void deleteLibObject(void* p) {
  delete static_cast<LibObject*>(p);
}
void deleteQueueNode(void* p) {
  delete static_cast<PtrQueueNode*>(p);
}
void deletePtrArray(void* p) {
  delete static_cast<PtrArray*>(p);
}

struct KindInfo {
  const char* name;
  int capacity;
  // How teardown deletes a kept object (objects of the kinds whose class
  // lives above the core are kept as LibObject pointers).
  void (*destroy)(void*);
};

// One row per ObjectPool::Kind, in its order.
constexpr KindInfo kKinds[] = {
    {"small block", 50, freeBlock},         {"large block", 50, freeBlock},
    {"MultiFormText", 80, deleteLibObject}, {"PtrQueueNode", 50, deleteQueueNode},
    {"LogNode", 80, deleteLibObject},       {"TextBuffer", 80, deleteLibObject},
    {"PtrArray", 160, deletePtrArray},
};
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == ObjectPool::kKindCount, "every pool kind needs its row");

constexpr int kMaxCapacity = 160;

struct Stack {
  void* slots[kMaxCapacity] = {};
  int count = 0;
};

// The stacks are only touched under the lock. The switches and the
// shut-down flag are read without it.
Stack g_stacks[ObjectPool::kKindCount];
std::atomic<bool> g_switch[ObjectPool::kKindCount];
std::atomic<bool> g_shutDown{false};
// Made once, on first use; kept for the life of the process, so a late
// user racing the teardown never enters a freed lock.
std::once_flag g_lockOnce;
LockSection* g_lock = nullptr;

int index(ObjectPool::Kind kind) {
  return static_cast<int>(kind);
}

// The pool's lock, or null when the pool cannot be used (shut down, or the
// lock could not be made).
LockSection* usableLock() {
  if (g_shutDown.load(std::memory_order_acquire)) return nullptr;
  std::call_once(g_lockOnce, [] { g_lock = LockSection::create(); });
  return g_lock;
}

void resetSmallBlock(void* p) {
  static_cast<char*>(p)[0] = 0;
}

void resetQueueNode(void* p) {
  static_cast<PtrQueueNode*>(p)->clear();
}

void resetTextBuffer(void* p) {
  auto* t = static_cast<TextBuffer*>(static_cast<LibObject*>(p));
  if (t->getSize() > ObjectPool::kKeepLengthLimit)
    t->clearAndFree();
  else
    t->clear();
}

void resetPtrArray(void* p) {
  static_cast<PtrArray*>(p)->reset();
}

}  // namespace

bool ObjectPool::recyclingOn(Kind kind) {
  return g_switch[index(kind)].load(std::memory_order_relaxed) && !g_shutDown.load(std::memory_order_acquire);
}

int ObjectPool::capacity(Kind kind) {
  return kKinds[index(kind)].capacity;
}

bool ObjectPool::isShutDown() {
  return g_shutDown.load(std::memory_order_acquire);
}

void* ObjectPool::popRecycled(Kind kind) {
  if (!recyclingOn(kind)) return nullptr;
  LockSection* lock = usableLock();
  if (lock == nullptr) return nullptr;
  SectionGuard guard(lock);
  if (g_shutDown.load(std::memory_order_relaxed)) return nullptr;
  Stack& s = g_stacks[index(kind)];
  if (s.count <= 0) return nullptr;
  void* top = s.slots[--s.count];
  s.slots[s.count] = nullptr;
  return top;
}

bool ObjectPool::keepRecycled(Kind kind, void* object, void (*reset)(void*)) {
  if (object == nullptr || !recyclingOn(kind)) return false;
  LockSection* lock = usableLock();
  if (lock == nullptr) return false;
  // The reset may give parts back to the pool itself (a log node's
  // children): it runs before the lock is taken.
  if (reset != nullptr) reset(object);
  SectionGuard guard(lock);
  if (g_shutDown.load(std::memory_order_relaxed)) return false;
  Stack& s = g_stacks[index(kind)];
  if (s.count >= kKinds[index(kind)].capacity) return false;
  s.slots[s.count++] = object;
  return true;
}

void ObjectPool::teardown() {
  if (g_shutDown.exchange(true, std::memory_order_acq_rel)) return;
  // No lock was ever made: nothing was ever kept.
  LockSection* lock = nullptr;
  std::call_once(g_lockOnce, [] {});
  lock = g_lock;
  if (lock == nullptr) return;
  // Everything kept is taken off the stacks under the lock and deleted
  // after it: deleting a log node gives its parts back to the pool, which
  // now deletes them at once.
  Stack taken[kKindCount];
  {
    SectionGuard guard(lock);
    for (int k = 0; k < kKindCount; ++k) {
      taken[k] = g_stacks[k];
      g_stacks[k] = Stack{};
    }
  }
  for (int k = 0; k < kKindCount; ++k)
    for (int i = 0; i < taken[k].count; ++i) kKinds[k].destroy(taken[k].slots[i]);
}

// ---- blocks ---------------------------------------------------------------

void* ObjectPool::takeSmallBlock() {
  if (void* p = popRecycled(Kind::SmallBlock)) return p;
  return libAlloc(kSmallBlockSize);
}

void ObjectPool::releaseSmallBlock(void* block) {
  if (block != nullptr && !keepRecycled(Kind::SmallBlock, block, resetSmallBlock)) libFree(block);
}

void* ObjectPool::takeLargeBlock() {
  if (void* p = popRecycled(Kind::LargeBlock)) return p;
  return libAlloc(kLargeBlockSize);
}

void ObjectPool::releaseLargeBlock(void* block) {
  if (block != nullptr && !keepRecycled(Kind::LargeBlock, block)) libFree(block);
}

// ---- queue nodes ----------------------------------------------------------

PtrQueueNode* ObjectPool::takeQueueNode(void* item) {
  if (void* p = popRecycled(Kind::QueueNode)) {
    auto* node = static_cast<PtrQueueNode*>(p);
    node->setItem(item);
    return node;
  }
  return PtrQueueNode::create(item);
}

void ObjectPool::releaseQueueNode(PtrQueueNode* node) {
  if (node != nullptr && !keepRecycled(Kind::QueueNode, node, resetQueueNode)) delete node;
}

// ---- text buffers ---------------------------------------------------------

TextBuffer* ObjectPool::takeTextBuffer() {
  if (void* p = popRecycled(Kind::TextBuffer)) return static_cast<TextBuffer*>(static_cast<LibObject*>(p));
  return TextBuffer::create();
}

TextBuffer* ObjectPool::takeTextBuffer(const char* text) {
  TextBuffer* t = takeTextBuffer();
  if (t != nullptr && text != nullptr && !t->append(text)) {
    releaseTextBuffer(t);
    return nullptr;
  }
  return t;
}

void ObjectPool::releaseTextBuffer(TextBuffer* text) {
  if (text != nullptr && !keepRecycled(Kind::TextBuffer, static_cast<LibObject*>(text), resetTextBuffer))
    delete text;
}

// ---- pointer arrays -------------------------------------------------------

PtrArray* ObjectPool::takePtrArray() {
  if (void* p = popRecycled(Kind::PtrArray)) return static_cast<PtrArray*>(p);
  return PtrArray::create();
}

void ObjectPool::releasePtrArray(PtrArray* array) {
  if (array != nullptr && !keepRecycled(Kind::PtrArray, array, resetPtrArray)) delete array;
}

// ---- hooks for tests ------------------------------------------------------

namespace pool_testing {

void setRecycling(ObjectPool::Kind kind, bool on) {
  g_switch[index(kind)].store(on, std::memory_order_relaxed);
}

void setRecyclingAll(bool on) {
  for (int k = 0; k < ObjectPool::kKindCount; ++k) setRecycling(static_cast<ObjectPool::Kind>(k), on);
}

int keptCount(ObjectPool::Kind kind) {
  LockSection* lock = usableLock();
  if (lock == nullptr) return 0;
  SectionGuard guard(lock);
  return g_stacks[index(kind)].count;
}

void drain(ObjectPool::Kind kind) {
  Stack taken;
  if (LockSection* lock = usableLock()) {
    SectionGuard guard(lock);
    taken = g_stacks[index(kind)];
    g_stacks[index(kind)] = Stack{};
  }
  for (int i = 0; i < taken.count; ++i) kKinds[index(kind)].destroy(taken.slots[i]);
}

const char* kindName(ObjectPool::Kind kind) {
  return kKinds[index(kind)].name;
}

}  // namespace pool_testing

}  // namespace complib
