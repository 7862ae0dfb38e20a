/*
 * Reads the monotonic clock, which setting the wall clock does not move, in whole units rounded
 * down.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

std::uint64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t monotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
std::uint32_t tickCount() {
  return static_cast<std::uint32_t>(monotonicMs());
}

}  // namespace platform
