// Hooks for tests of the object pool: recycling is off in the library and
// only a test turns it on, per kind and for the whole process.
#pragma once

#include "complib/core/object_pool.h"

namespace complib::pool_testing {

// The recycling switch of a kind (every switch starts off).
void setRecycling(ObjectPool::Kind kind, bool on);
void setRecyclingAll(bool on);
// Objects the kind's stack holds now.
int keptCount(ObjectPool::Kind kind);
// Deletes what the kind's stack holds.
void drain(ObjectPool::Kind kind);
const char* kindName(ObjectPool::Kind kind);

// Switches every kind on for its lifetime; afterwards every kind is off
// again and the stacks are emptied.
class ScopedRecycling {
 public:
  ScopedRecycling() { setRecyclingAll(true); }
  ~ScopedRecycling() {
    setRecyclingAll(false);
    for (int k = 0; k < ObjectPool::kKindCount; ++k) drain(static_cast<ObjectPool::Kind>(k));
  }
  ScopedRecycling(const ScopedRecycling&) = delete;
  ScopedRecycling& operator=(const ScopedRecycling&) = delete;
};

}  // namespace complib::pool_testing
