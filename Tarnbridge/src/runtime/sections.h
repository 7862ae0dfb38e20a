// Locks of the device list and of the adapter and new-device paths.
//
// The device list is read under shared holds and changed under an exclusive
// hold of its ProtectedSection; a writer that waits keeps new readers out.
// Named sections are re-entrant critical sections that remember who holds
// them, for diagnostics.
//
// Lock order: reconnect section, then the garbage section, then the device
// list; adapter list, then new-device section, then the device list. Never
// take the adapter list while holding the device list.
//
// Nothing here raises host events while a lock is held: a diagnostic line
// found while holding is raised by the leave that releases it.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "platform/sync.h"

namespace tarnbridge {

class ProtectedSection {
 public:
  void enterShared(const char* name);
  void leaveShared();
  void enterExclusive(const char* name);
  void leaveExclusive();

  // Diagnostics.
  int sharedCount() const { return shared_.load(); }
  int exclusiveCount() const { return exclusive_.load(); }  // waiting or holding
  std::string holderName() const;
  // How many holds (shared or exclusive, of any protected section) the
  // calling thread has now.
  static int holdsOnThisThread();

 private:
  platform::RwLock lock_;
  platform::CriticalSection names_;
  std::atomic<int> shared_{0};
  std::atomic<int> exclusive_{0};
  std::string waiting_ = "Empty";
  std::string holder_ = "Empty";
  std::time_t entered_ = 0;
  int depth_ = 0;  // nesting of the exclusive holder
};

// Shared (exclusive = 0) or exclusive (1) hold of a protected section.
void ZuEnterProtectedSection(ProtectedSection& section, const char* name, int exclusive);
void ZuLeaveProtectedSection(ProtectedSection& section, int exclusive);

// Scoped holds.
class SharedHold {
 public:
  SharedHold(ProtectedSection& s, const char* name) : s_(s) { s_.enterShared(name); }
  ~SharedHold() { s_.leaveShared(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  ProtectedSection& s_;
};

class ExclusiveHold {
 public:
  ExclusiveHold(ProtectedSection& s, const char* name) : s_(s) { s_.enterExclusive(name); }
  ~ExclusiveHold() { s_.leaveExclusive(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  ProtectedSection& s_;
};

class NamedSection {
 public:
  // Tries first, then waits.
  void enter(const char* name, const char* message);
  void leave();
  bool inUse() const { return inUse_.load() > 0; }
  std::string holderName() const;
  std::string message() const;

 private:
  platform::CriticalSection cs_;
  mutable platform::CriticalSection info_;
  std::atomic<int> inUse_{0};
  std::string holder_;
  std::string message_;
};

class NamedHold {
 public:
  NamedHold(NamedSection& s, const char* name, const char* message) : s_(s) { s_.enter(name, message); }
  ~NamedHold() { s_.leave(); }
  NamedHold(const NamedHold&) = delete;
  NamedHold& operator=(const NamedHold&) = delete;

 private:
  NamedSection& s_;
};

}  // namespace tarnbridge
