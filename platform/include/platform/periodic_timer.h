// A periodic millisecond timer: one thread that wakes on absolute deadlines
// and reports how many milliseconds went by since its last call, so a late
// wake is made up at once rather than lost.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>

#include "platform/thread.h"

namespace platform {

class PeriodicTimer {
public:
  using Tick = std::function<void(unsigned elapsedMs)>;
  PeriodicTimer() = default;
  ~PeriodicTimer() { stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Calls tick every periodMs (at least 1) with the milliseconds elapsed
  // since the previous call. False if already running or no thread.
  bool start(unsigned periodMs, Tick tick);
  // Ends the timer thread; no tick runs after stop returns.
  void stop();
  bool running() const { return running_.load(); }

  // The finest period this platform offers, in milliseconds.
  static unsigned minimumPeriodMs() { return 1; }

private:
  void run(timespec origin);
  Thread thread_;
  Tick tick_;
  unsigned period_ = 1;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
};

} // namespace platform
