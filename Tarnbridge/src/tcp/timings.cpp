/*
 * Keeps one process-wide set of time-outs, shared by reference and reset in place.
 */
#include "tcp/timings.h"

namespace tarnbridge {

namespace {
ConnectionTimings g_timings;
}  // namespace

ConnectionTimings& connectionTimings() {
  return g_timings;
}
void resetConnectionTimings() {
  g_timings = ConnectionTimings{};
}

}  // namespace tarnbridge
