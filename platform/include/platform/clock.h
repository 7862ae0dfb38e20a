// Millisecond clocks.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds from a monotonic clock, as a 32-bit count that wraps.
std::uint32_t tickCount();
// Milliseconds from a monotonic clock, 64-bit.
std::uint64_t monotonicMs();
// Microseconds from the same clock.
std::uint64_t monotonicUs();

}  // namespace platform
