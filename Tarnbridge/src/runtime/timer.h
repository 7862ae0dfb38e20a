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

namespace tarnbridge {

constexpr int kTimerSlots = 10240;

struct TimerSlot {
  std::atomic<std::uint8_t> use{0};        // 0 free, 1 taken
  std::atomic<std::uint8_t> direction{0};  // 0 counts down, else up
  std::atomic<std::uint32_t> value{0};     // milliseconds
};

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

} // namespace tarnbridge
