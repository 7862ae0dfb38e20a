/*
 * Holds one shared set of timings; a reset overwrites it in place.
 */
#include "protocol/command_timings.h"

namespace tarnbridge {

namespace {
CommandTimings timings;
}

CommandTimings& commandTimings() {
  return timings;
}

void resetCommandTimings() {
  timings = CommandTimings{};
}

}  // namespace tarnbridge
