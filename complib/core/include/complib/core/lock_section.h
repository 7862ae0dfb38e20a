// The library's lock: a re-entrant critical section and its scoped guard.
#pragma once

#include "complib/core/lib_alloc.h"
#include "platform/sync.h"

namespace complib {

// Re-entrant for the thread that holds it. Destroying it first waits until
// a current holder has left.
class LockSection : public LibHeapObject {
public:
  LockSection() = default;
  virtual ~LockSection();
  LockSection(const LockSection&) = delete;
  LockSection& operator=(const LockSection&) = delete;

  // A heap lock; null when memory runs out.
  static LockSection* create();

  void enter() { cs_.enter(); }
  void leave() { cs_.leave(); }
  bool tryEnter() { return cs_.tryEnter(); }

private:
  platform::CriticalSection cs_;
};

// Enters the given lock (when not null) for the guard's lifetime.
class SectionGuard {
public:
  SectionGuard() = default;
  explicit SectionGuard(LockSection* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->enter();
  }
  virtual ~SectionGuard() {
    if (lock_ != nullptr) lock_->leave();
    lock_ = nullptr;
  }
  SectionGuard(const SectionGuard&) = delete;
  SectionGuard& operator=(const SectionGuard&) = delete;

  LockSection* held() const { return lock_; }

private:
  LockSection* lock_ = nullptr;
};

} // namespace complib
