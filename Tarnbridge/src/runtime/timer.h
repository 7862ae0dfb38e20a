// Millisecond timer slots.
//
// One table of 10240 slots, stepped every millisecond by one periodic
// timer thread. A user takes a slot with getTimer, stores a number of
// milliseconds in value and waits until it reads 0 (counting down), or reads
// how many milliseconds went by (counting up), and gives it back with
// releaseTimer. The table lives as long as the library, so a slot pointer
// never dangles; values are atomics shared by the owner and the tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/periodic_timer.h"
#include "platform/sync.h"

namespace tarnbridge {

constexpr int kTimerSlots = 10240;

struct TimerSlot {
  std::atomic<std::uint8_t> use{0};        // 0 free, 1 taken
  std::atomic<std::uint8_t> direction{0};  // 0 counts down, else up
  std::atomic<std::uint32_t> value{0};     // milliseconds
};

class TimerTable {
 public:
  using LogFn = std::function<void(const std::string&)>;
  // The log takes the table's diagnostic lines, always once the table's
  // lock is released (a host callback may wait for another thread that
  // needs a slot); deviceCount is printed when the slots run out.
  TimerTable(LogFn log, std::function<int()> deviceCount);
  TimerTable(const TimerTable&) = delete;
  TimerTable& operator=(const TimerTable&) = delete;

  void start();
  void stop();
  bool running() const { return started_.load(); }
  std::uint32_t uptimeMs() const;
  TimerSlot* get(int direction);
  int release(TimerSlot* slot);
  int highWater() const { return highWater_.load(); }
  int slotIndex(const TimerSlot* slot) const;
  void tick(unsigned elapsedMs);

 private:
  class Hold;
  void lowerHighWater();
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  LogFn log_;
  std::function<int()> deviceCount_;
  std::unique_ptr<TimerSlot[]> slots_;
  std::atomic<int> highWater_{0};
  platform::CriticalSection lock_;
  std::vector<std::string> pending_;  // lines logged under lock_, raised as it is left
  int nesting_ = 0;
  int freeHint_ = 0;  // every slot below it is taken
  std::atomic<TimerSlot*> own_{nullptr};
  std::atomic<bool> started_{false};
  platform::PeriodicTimer periodic_;
};

// The library's timer table (the application object holds it).
TimerTable& timers();

// Starts the service (logs "StartTimer: Already started ..." when it runs).
void StartTimer();
// Stops the service: releases the library's own slot and ends the tick.
void StopTimer();
bool timerRunning();
// Milliseconds since the service started (the library's own count-up slot);
// 0 when it is not running.
std::uint32_t timerUptimeMs();

// A free slot with the given direction and value 1, or null (with the log
// line "getTimer: Ran out of timers %d") when all are taken.
TimerSlot* getTimer(int direction);
// 1 when the slot was freed, 0 otherwise (with a log line).
int releaseTimer(TimerSlot* slot);

// Diagnostics and tests.
int timerHighWater();
int timerSlotIndex(const TimerSlot* slot);
// Applies elapsed milliseconds to every slot in use (what the tick does).
void timerTick(unsigned elapsedMs);

}  // namespace tarnbridge
