// Root of the library's internal objects and the small owning holders.
#pragma once

#include <cstdint>

#include "complib/core/lib_alloc.h"

namespace complib {

// Every internal object carries a process-wide serial number: the first
// object made in a process gets 100, each further one the next number.
class LibObject : public LibHeapObject {
public:
  LibObject();
  virtual ~LibObject();
  LibObject(const LibObject&);  // a copy is a new object with its own serial
  LibObject& operator=(const LibObject&) { return *this; }

  // A plain marker object on the heap; null when memory runs out.
  static LibObject* create();

  std::uint64_t serial() const { return serial_; }

  // Tests only: the serial the next object will get.
  static void setNextSerialForTesting(std::uint64_t next);

private:
  std::uint64_t serial_;
};

// A 32-bit value kept as an object (e.g. as a hash-table value).
class IntHolder : public LibObject {
public:
  IntHolder() = default;
  explicit IntHolder(std::int32_t v) : value_(v) {}
  static IntHolder* create(std::int32_t v);
  static IntHolder* create();
  std::int32_t value() const { return value_; }
  void setValue(std::int32_t v) { value_ = v; }

private:
  std::int32_t value_ = 0;
};

// Owns one object and deletes it through its virtual destructor.
class ObjectHolder {
public:
  ObjectHolder() = default;
  virtual ~ObjectHolder();
  ObjectHolder(const ObjectHolder&) = delete;
  ObjectHolder& operator=(const ObjectHolder&) = delete;

  LibObject* get() const { return obj_; }
  // Deletes the held object (when it differs) and holds `obj`.
  void set(LibObject* obj);
  // Hands the object to the caller; the holder holds nothing.
  LibObject* release();

private:
  LibObject* obj_ = nullptr;
};

// Owns one heap block (from libAlloc) and frees it when destroyed.
class OwnedBlockHolder {
public:
  OwnedBlockHolder() = default;
  virtual ~OwnedBlockHolder();
  OwnedBlockHolder(const OwnedBlockHolder&) = delete;
  OwnedBlockHolder& operator=(const OwnedBlockHolder&) = delete;

  void* block() const { return block_; }
  // Frees the held block (when it differs) and holds `block`.
  void setBlock(void* block);
  // Hands the block to the caller; the holder holds nothing.
  void* releaseBlock();
  // Frees the held block now.
  void freeBlock();

private:
  void* block_ = nullptr;
};

// The block holder that sits beside ObjectHolder; same behaviour.
class BlockHolder : public OwnedBlockHolder {};

} // namespace complib
