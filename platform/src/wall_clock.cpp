/*
 * Reads the wall clock and converts between epoch seconds and local time. A test can pin the
 * reading, which wallClockNow then returns in place of the system clock until it is released. Both
 * conversions load the time zone first, once per process.
 */
#include "platform/wall_clock.h"

#include <time.h>
#include <atomic>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> clockFixed{false};
std::atomic<std::int64_t> fixedSeconds{0};
std::atomic<std::int32_t> fixedMilliseconds{0};
std::once_flag zoneLoaded;

}  // namespace

WallClockReading wallClockNow() {
  WallClockReading r;
  if (clockFixed.load(std::memory_order_acquire)) {
    r.seconds = fixedSeconds.load(std::memory_order_relaxed);
    r.milliseconds = fixedMilliseconds.load(std::memory_order_relaxed);
    return r;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  r.seconds = static_cast<std::int64_t>(ts.tv_sec);
  r.milliseconds = static_cast<std::int32_t>(ts.tv_nsec / 1000000);
  return r;
}

void fixWallClockForTesting(std::int64_t seconds, std::int32_t milliseconds) {
  fixedSeconds.store(seconds, std::memory_order_relaxed);
  fixedMilliseconds.store(milliseconds, std::memory_order_relaxed);
  // Stored last with release, so a reader that sees the flag with acquire also sees both values.
  clockFixed.store(true, std::memory_order_release);
}

void releaseWallClockForTesting() {
  clockFixed.store(false, std::memory_order_release);
}

void loadTimeZoneOnce() {
  // localtime_r need not read the zone settings itself, so tzset has to run before it.
  std::call_once(zoneLoaded, [] { tzset(); });
}

bool localTimeOf(std::int64_t seconds, std::tm& out, std::int32_t* offsetSeconds) {
  static_assert(sizeof(time_t) == 8, "64-bit time_t");
  loadTimeZoneOnce();
  time_t t = static_cast<time_t>(seconds);
  std::tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return false;
  out = fields;
  if (offsetSeconds != nullptr) *offsetSeconds = static_cast<std::int32_t>(fields.tm_gmtoff);
  return true;
}

// mktime also normalises the caller's fields: 32 January becomes 1 February. On failure seconds is
// left unchanged.
bool makeLocalTime(std::tm& fields, std::int64_t& seconds) {
  loadTimeZoneOnce();
  // mktime answers -1 both for an error and for 1969-12-31 23:59:59 UTC;
  // a weekday it filled in tells the two apart.
  fields.tm_wday = -1;
  time_t t = mktime(&fields);
  if (t == static_cast<time_t>(-1) && fields.tm_wday == -1) return false;
  seconds = static_cast<std::int64_t>(t);
  return true;
}

}  // namespace platform
