// The wall clock and the machine's time zone.
//
// The wall clock is the real-time clock (seconds since 1970-01-01 00:00 UTC
// with milliseconds). The zone is read from TZ (or the system's default)
// once per process; local-time conversions use 64-bit seconds throughout,
// so years after 2038 and before 1970 convert like any other.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

struct WallClockReading {
  std::int64_t seconds = 0;       // since 1970-01-01 00:00:00 UTC
  std::int32_t milliseconds = 0;  // 0-999
};

// The current wall-clock time (or the fixed time a test has set).
WallClockReading wallClockNow();

// Tests only: every later wallClockNow() returns this reading until
// releaseWallClockForTesting() lets the real clock through again.
void fixWallClockForTesting(std::int64_t seconds, std::int32_t milliseconds);
void releaseWallClockForTesting();

// Reads the zone the first time only; every call below does this itself.
void loadTimeZoneOnce();

// The local broken-down time of an instant. offsetSeconds (when not null)
// receives local time minus UTC at that instant, daylight saving included.
// False when the instant cannot be represented.
bool localTimeOf(std::int64_t seconds, std::tm& out, std::int32_t* offsetSeconds = nullptr);

// mktime: the instant of a local broken-down time (tm_isdst -1 lets the
// zone decide); the tm comes back normalised. False when the fields cannot
// be converted.
bool makeLocalTime(std::tm& fields, std::int64_t& seconds);

}  // namespace platform
