// The device time the host sends an endpoint of major version 5 or later.
#pragma once

#include <cstdint>
#include <ctime>

#include "devices/device_record.h"

namespace tarnbridge {

// The 10-byte device time frame for a moment: 0x10 0x5C, day of year
// (16-bit), year since 1900, day of week, seconds since midnight (24-bit),
// all from UTC, then the local daylight-saving flag.
void deviceTimeFrame(std::time_t now, bool dst, std::uint8_t out[10]);
// Sends the device time when forced or when daylight saving changed since
// the last one sent; only to devices of major version 5 or later.
void sendDeviceTime(DeviceRecord& d, bool force);

}  // namespace tarnbridge
