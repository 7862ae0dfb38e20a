// The collector: frees records whose connection ended more than a minute
// ago and that nothing uses any more, and threadWorker, which runs it every
// half second and a periodic step (the adapter check) every twelfth round.
#pragma once

#include <atomic>
#include <functional>

#include "platform/sync.h"

namespace tarnbridge {

struct ZuSession;

class Collector {
 public:
  // One collection at a time; the reconnect path takes it too
  // (CriticalSectionGarbage).
  platform::CriticalSection& lock() { return lock_; }
  // Run by threadWorker every twelfth round; set once by the application
  // before any thread starts.
  void setPeriodicStep(std::function<void()> step) { periodicStep_ = std::move(step); }
  void runPeriodicStep() {
    if (periodicStep_) periodicStep_();
  }

  int depth = 0;               // nesting of doGarbageCollection, under lock()
  std::atomic<int> where{-1};  // progress of the running collection, -1 when none

 private:
  platform::CriticalSection lock_;
  std::function<void()> periodicStep_;
};

// The library's collector (the application object holds it).
Collector& collector();

void doGarbageCollection();
// Starts threadWorker for the session (its handle goes into the session);
// the session's TCP listener does, as it starts.
bool startWorkerThread(ZuSession& session);
// The collector's own lock (the reconnect path takes it too).
platform::CriticalSection& garbageSection();

}  // namespace tarnbridge
