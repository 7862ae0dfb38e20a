/*
 * Gives library objects their serial numbers and implements the holders that own one object or one
 * raw block. A holder frees what it has when it is destroyed or given something else; releasing
 * hands ownership to the caller and leaves the holder empty.
 */
#include "complib/core/lib_object.h"

#include <atomic>

namespace complib {

namespace {
std::atomic<std::uint64_t> g_nextSerial{100};
} // namespace

LibObject::LibObject() : serial_(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}
// A copy takes a fresh serial, not its source's.
LibObject::LibObject(const LibObject&) : LibObject() {}
LibObject::~LibObject() = default;

LibObject* LibObject::create() { return new (std::nothrow) LibObject(); }

void LibObject::setNextSerialForTesting(std::uint64_t next) { g_nextSerial.store(next); }

IntHolder* IntHolder::create(std::int32_t v) { return new (std::nothrow) IntHolder(v); }
IntHolder* IntHolder::create() { return new (std::nothrow) IntHolder(); }

ObjectHolder::~ObjectHolder() { delete obj_; }

void ObjectHolder::set(LibObject* obj) {
  // Without this test, setting the held object again would delete it and keep a dangling pointer.
  if (obj == obj_) return;
  delete obj_;
  obj_ = obj;
}

LibObject* ObjectHolder::release() {
  LibObject* o = obj_;
  obj_ = nullptr;
  return o;
}

OwnedBlockHolder::~OwnedBlockHolder() { freeBlock(); }

void OwnedBlockHolder::setBlock(void* block) {
  if (block == block_) return;
  // The block must come from the libAlloc family, as libFree ends in std::free.
  libFree(block_);
  block_ = block;
}

void* OwnedBlockHolder::releaseBlock() {
  void* b = block_;
  block_ = nullptr;
  return b;
}

void OwnedBlockHolder::freeBlock() {
  libFree(block_);
  block_ = nullptr;
}

} // namespace complib
