#include "runtime/timer.h"

#include <algorithm>

#include "runtime/app.h"
#include "devices/device_record.h"
#include "runtime/events.h"

namespace tarnbridge {

namespace {

// Lowers the high-water count to the last slot in use + 1.
void lowerHighWater(CTarnbridgeApp& app) {
  int hw = app.timerHighWater.load();
  while (hw > 0 && app.timerSlots[hw - 1].use.load() == 0) --hw;
  app.timerHighWater = hw;
}

} // namespace

void timerTick(unsigned elapsedMs) {
  CTarnbridgeApp& app = theApp();
  int hw = app.timerHighWater.load();
  for (int i = 0; i < hw; ++i) {
    TimerSlot& s = app.timerSlots[i];
    if (!s.use.load(std::memory_order_relaxed)) continue;
    bool up = s.direction.load(std::memory_order_relaxed) != 0;
    std::uint32_t v = s.value.load(std::memory_order_relaxed);
    // The owner may store a new value meanwhile; only apply the step to the
    // value it was computed from.
    // elapsedMs is a run of 1 ms ticks: counting down each takes one
    // millisecond until 0; counting up each adds one (a slot at 0 stays 0).
    while (v != 0) {
      std::uint32_t next = up ? v + elapsedMs : v - std::min<std::uint32_t>(elapsedMs, v);
      if (s.value.compare_exchange_weak(v, next, std::memory_order_relaxed)) break;
    }
  }
}

void StartTimer() {
  CTarnbridgeApp& app = theApp();
  platform::CsGuard g(app.timerLock);
  if (app.timerStarted.load()) {
    debugText("StartTimer: Already started - no need to start again");
    return;
  }
  unsigned period = platform::PeriodicTimer::minimumPeriodMs();
  if (!app.periodicTimer.start(period, [](unsigned elapsed) { timerTick(elapsed); })) {
    debugText("StartTimer: timeSetEvent returned with NULL");
    return;
  }
  app.timerStarted = true;
  app.ownTimer = getTimer(1);
}

void StopTimer() {
  CTarnbridgeApp& app = theApp();
  platform::CsGuard g(app.timerLock);
  if (!app.timerStarted.load()) return;
  app.timerStarted = false;
  if (TimerSlot* own = app.ownTimer.exchange(nullptr)) releaseTimer(own);
  app.periodicTimer.stop();
  // The table itself stays for the life of the library; slots still held by
  // a caller stay theirs.
  lowerHighWater(app);
}

bool timerRunning() { return theApp().timerStarted.load(); }

std::uint32_t timerUptimeMs() {
  CTarnbridgeApp& app = theApp();
  TimerSlot* own = app.ownTimer.load();
  return (app.timerStarted.load() && own) ? own->value.load() : 0;
}

TimerSlot* getTimer(int direction) {
  CTarnbridgeApp& app = theApp();
  TimerSlot* found = nullptr;
  {
    platform::CsGuard g(app.timerLock);
    ++app.timerNesting;
    int hw = app.timerHighWater.load();
    // Every slot below the hint is taken, so the search starts there.
    for (int i = app.timerFreeHint; i < hw && !found; ++i)
      if (app.timerSlots[i].use.load() == 0) found = &app.timerSlots[i];
    for (int i = std::max(hw, app.timerFreeHint); i < kTimerSlots && !found; ++i) {
      if (app.timerSlots[i].use.load() == 0) {
        found = &app.timerSlots[i];
        app.timerHighWater = i + 1;
      }
    }
    if (found) {
      app.timerFreeHint = static_cast<int>(found - app.timerSlots.get()) + 1;
      found->direction = direction ? 1 : 0;
      found->value = 1;
      found->use = 1;
    }
    --app.timerNesting;
  }
  if (!found) debugText("getTimer: Ran out of timers %d", deviceCount());
  return found;
}

int releaseTimer(TimerSlot* slot) {
  CTarnbridgeApp& app = theApp();
  int index = timerSlotIndex(slot);
  if (index < 0) return 0;
  std::uint8_t use = slot->use.load();
  if (use == 0) {
    debugText("releaseTimer: Timer %d was already ZERO", index);
    return 0;
  }
  if (use >= 2) {
    debugText("releaseTimer: Timer %d was used %d times", index, use);
    slot->use = static_cast<std::uint8_t>(use - 1);
    return 0;
  }
  bool guarded = false;
  {
    platform::CsGuard g(app.timerLock);
    ++app.timerNesting;
    slot->use = 0;
    slot->value = 0;
    app.timerFreeHint = std::min(app.timerFreeHint, index);
    if (app.timerNesting > 1)
      guarded = true;
    else
      lowerHighWater(app);
    --app.timerNesting;
  }
  if (guarded) debugText("releaseTimer: Guarded out of garbage collection");
  return 1;
}

int timerHighWater() { return theApp().timerHighWater.load(); }

int timerSlotIndex(const TimerSlot* slot) {
  const TimerSlot* base = theApp().timerSlots.get();
  if (!slot || slot < base || slot >= base + kTimerSlots) return -1;
  return static_cast<int>(slot - base);
}

} // namespace tarnbridge
