#include "platform/periodic_timer.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {
constexpr long kNsPerMs = 1000000L;

void addNs(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
}

long long msBetween(const timespec& a, const timespec& b) {
  return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1000LL + (b.tv_nsec - a.tv_nsec) / kNsPerMs;
}
} // namespace

bool PeriodicTimer::start(unsigned periodMs, Tick tick) {
  if (running_) return false;
  period_ = periodMs ? periodMs : 1;
  tick_ = std::move(tick);
  stop_ = false;
  running_ = true;
  // Time counts from this call, not from when the thread first runs: on a
  // busy machine the thread may start late, and that delay is made up.
  timespec origin;
  clock_gettime(CLOCK_MONOTONIC, &origin);
  if (!thread_.start([this, origin] { run(origin); }, 256 * 1024, 15)) {
    running_ = false;
    return false;
  }
  return true;
}

void PeriodicTimer::stop() {
  if (!running_) return;
  stop_ = true;
  thread_.join();
  running_ = false;
}

void PeriodicTimer::run(timespec origin) {
  timespec deadline = origin;
  long long reported = 0;  // milliseconds already handed to the tick
  while (!stop_) {
    addNs(deadline, static_cast<long>(period_) * kNsPerMs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    if (stop_) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long elapsed = msBetween(origin, now) - reported;
    if (elapsed <= 0) continue;
    reported += elapsed;
    // After a late wake, catch the deadline up so the next sleep is short.
    if (msBetween(deadline, now) > static_cast<long long>(period_)) deadline = now;
    tick_(static_cast<unsigned>(elapsed));
  }
}

} // namespace platform
