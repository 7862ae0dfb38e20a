// Serial pass-through: bytes for an endpoint's serial ports are queued on
// its record and sent by a sender thread in frames of at most 64 bytes of
// one channel (0x10 0x6C channel count bytes). The sender paces itself and
// ends after a long idle time; the next bytes start a new one.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

constexpr int kSerialBlock = 64;

// Queues bytes for a channel and starts a sender when none runs. 0, or
// ZU_ERR_THREAD when the sender could not start (nothing stays queued), or
// ZU_ERR_NO_DEVICE when the record is being released.
int queueSerialData(DeviceRecord& d, int channel, const std::uint8_t* bytes, int length);
// No sender starts any more; the running one is stopped and joined (never
// by itself). Any thread; called as the record is released.
void stopSerialSender(DeviceRecord& d);
// Bytes queued over the record's life (for tests).
std::uint64_t serialBytesQueued(DeviceRecord& d);

}  // namespace tarnbridge
