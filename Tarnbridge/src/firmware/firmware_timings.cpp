/*
 * Keeps one process-wide set of timings, handed out by reference and resettable to defaults.
 */
#include "firmware/firmware_timings.h"

namespace tarnbridge {

namespace {
FirmwareTimings g_timings;
}

FirmwareTimings& firmwareTimings() {
  return g_timings;
}

void resetFirmwareTimings() {
  g_timings = FirmwareTimings{};
}

}  // namespace tarnbridge
