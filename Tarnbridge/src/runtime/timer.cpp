#include "runtime/timer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace tarnbridge {

namespace {
// Holds of the timer table's lock by the calling thread (plain data, so the
// library can still be unloaded).
thread_local int t_holds = 0;
}  // namespace

// The table's lock for a scope; lines logged meanwhile go out as the
// outermost hold ends, after the lock is released.
class TimerTable::Hold {
 public:
  explicit Hold(TimerTable& t) : t_(t) {
    t_.lock_.enter();
    ++t_holds;
  }
  ~Hold() {
    std::vector<std::string> lines;
    if (--t_holds == 0) lines.swap(t_.pending_);
    t_.lock_.leave();
    if (t_.log_)
      for (const std::string& l : lines) t_.log_(l);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  TimerTable& t_;
};

TimerTable::TimerTable(LogFn log, std::function<int()> deviceCount)
    : log_(std::move(log)),
      deviceCount_(std::move(deviceCount)),
      slots_(std::make_unique<TimerSlot[]>(kTimerSlots)) {}

void TimerTable::log(const char* format, ...) {
  if (!log_) return;
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (t_holds > 0)
    pending_.push_back(line);  // this thread holds the lock
  else
    log_(line);
}

// Lowers the high-water count to the last slot in use + 1.
void TimerTable::lowerHighWater() {
  int hw = highWater_.load();
  while (hw > 0 && slots_[hw - 1].use.load() == 0) --hw;
  highWater_ = hw;
}

void TimerTable::tick(unsigned elapsedMs) {
  int hw = highWater_.load();
  for (int i = 0; i < hw; ++i) {
    TimerSlot& s = slots_[i];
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

void TimerTable::start() {
  Hold g(*this);
  if (started_.load()) {
    log("StartTimer: Already started - no need to start again");
    return;
  }
  unsigned period = platform::PeriodicTimer::minimumPeriodMs();
  if (!periodic_.start(period, [this](unsigned elapsed) { tick(elapsed); })) {
    log("StartTimer: timeSetEvent returned with NULL");
    return;
  }
  started_ = true;
  own_ = get(1);
}

void TimerTable::stop() {
  Hold g(*this);
  if (!started_.load()) return;
  started_ = false;
  if (TimerSlot* own = own_.exchange(nullptr)) release(own);
  periodic_.stop();
  // The table itself stays for the life of the library; slots still held by
  // a caller stay theirs.
  lowerHighWater();
}

std::uint32_t TimerTable::uptimeMs() const {
  TimerSlot* own = own_.load();
  return (started_.load() && own) ? own->value.load() : 0;
}

TimerSlot* TimerTable::get(int direction) {
  TimerSlot* found = nullptr;
  {
    Hold g(*this);
    ++nesting_;
    int hw = highWater_.load();
    // Every slot below the hint is taken, so the search starts there.
    for (int i = freeHint_; i < hw && !found; ++i)
      if (slots_[i].use.load() == 0) found = &slots_[i];
    for (int i = std::max(hw, freeHint_); i < kTimerSlots && !found; ++i) {
      if (slots_[i].use.load() == 0) {
        found = &slots_[i];
        highWater_ = i + 1;
      }
    }
    if (found) {
      freeHint_ = static_cast<int>(found - slots_.get()) + 1;
      found->direction = direction ? 1 : 0;
      found->value = 1;
      found->use = 1;
    }
    --nesting_;
  }
  if (!found) log("getTimer: Ran out of timers %d", deviceCount_ ? deviceCount_() : 0);
  return found;
}

int TimerTable::release(TimerSlot* slot) {
  int index = slotIndex(slot);
  if (index < 0) return 0;
  std::uint8_t use = slot->use.load();
  if (use == 0) {
    log("releaseTimer: Timer %d was already ZERO", index);
    return 0;
  }
  if (use >= 2) {
    log("releaseTimer: Timer %d was used %d times", index, use);
    slot->use = static_cast<std::uint8_t>(use - 1);
    return 0;
  }
  bool guarded = false;
  {
    Hold g(*this);
    ++nesting_;
    slot->use = 0;
    slot->value = 0;
    freeHint_ = std::min(freeHint_, index);
    if (nesting_ > 1)
      guarded = true;
    else
      lowerHighWater();
    --nesting_;
  }
  if (guarded) log("releaseTimer: Guarded out of garbage collection");
  return 1;
}

int TimerTable::slotIndex(const TimerSlot* slot) const {
  const TimerSlot* base = slots_.get();
  if (!slot || slot < base || slot >= base + kTimerSlots) return -1;
  return static_cast<int>(slot - base);
}

void StartTimer() {
  timers().start();
}
void StopTimer() {
  timers().stop();
}
bool timerRunning() {
  return timers().running();
}
std::uint32_t timerUptimeMs() {
  return timers().uptimeMs();
}
TimerSlot* getTimer(int direction) {
  return timers().get(direction);
}
int releaseTimer(TimerSlot* slot) {
  return timers().release(slot);
}
int timerHighWater() {
  return timers().highWater();
}
int timerSlotIndex(const TimerSlot* slot) {
  return timers().slotIndex(slot);
}
void timerTick(unsigned elapsedMs) {
  timers().tick(elapsedMs);
}

}  // namespace tarnbridge
