// The reconnect test of a connection that identified (and authenticated):
// an endpoint that connects again takes over its older connection's record
// id, an older connection gives way to a newer one, and the host hears of
// the connection once.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

// Runs the test under CriticalSectionReconnect and announces the
// connection (EVENT_NEW_CONNECTION or EVENT_RECONNECT) unless it was
// aborted.
void testReconnect(DeviceRecord& d);
// True when an older running record of the same MAC was taken over.
bool reconnect(DeviceRecord& d);
// Resets aborted records (other than d) with this device id to state 0.
void clearDeviceState(DeviceRecord& d, int deviceId);
// The highest connection number among the records with d's MAC.
std::uint64_t highestConnectionNumber(const DeviceRecord& d);

}  // namespace tarnbridge
