/*
 * Compares a record's guard words with the expected value and logs mismatches, for one given
 * record or across a snapshot of the list.
 */
#include "devices/guards.h"

#include <cstdio>
#include <cstring>

#include "devices/device_list.h"
#include "runtime/events.h"

namespace tarnbridge {

bool testBufferOverrunCheck(const char* label, const DeviceRecord& d) {
  static const std::uint8_t zero[4] = {0, 0, 0, 0};
  // Both conditions must hold: a record with a socket is checked even while these MAC bytes are
  // zero.
  if (d.socket.load() < 0 && std::memcmp(d.mac().data() + 2, zero, 4) == 0) return true;
  bool ok = true;
  for (int i = 1; i <= 8; ++i) {
    std::uint32_t g = 0;
    // An index for which guardValue returns false is skipped like an intact guard and does not
    // fail the record.
    if (!d.guardValue(i, g) || g == kGuardWord) continue;
    ok = false;
    std::uint8_t b[4];
    std::memcpy(b, &g, 4);  // the bytes as they lay in memory
    char which[8];
    if (i == 8)
      std::snprintf(which, sizeof which, "End");
    else
      std::snprintf(which, sizeof which, "%d", i);
    debugText("testBufferOverrunCheck():%s: Overrun for buffer %s %02x%02x%02x%02x for socket %d (%d)",
              label ? label : "", which, b[0], b[1], b[2], b[3], d.socket.load(), d.deviceId.load());
  }
  return ok;
}

bool doBufferOverrunCheck(const char* label, const DeviceRecord* d) {
  if (d) return testBufferOverrunCheck(label, *d);
  // Check a snapshot, so the lines are raised without the list held.
  bool ok = true;
  // The loop goes on after a failure so later records are logged too; an empty snapshot gives
  // true.
  for (auto& r : deviceSnapshot())
    if (!testBufferOverrunCheck(label, *r)) ok = false;
  return ok;
}

}  // namespace tarnbridge
