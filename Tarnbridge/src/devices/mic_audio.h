// Microphone audio from the endpoint, collected while it talks and handed
// to the host as EVENT_MIC_DATA.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

// Appends a byte (handing a full buffer over first).
void putMicData(DeviceRecord& d, std::uint8_t b);
// Hands the buffer to the host (nothing when it is empty) and empties it.
void sendMicData(DeviceRecord& d);

}  // namespace tarnbridge
