// The RTP receive path: packets from an endpoint become its microphone
// data. Several sockets may share one port (the session's shared port, or
// sockets of devices that share it), and the system hands a datagram to
// any one of them, so every packet is routed by its sender: the device
// whose address and RTP port sent it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/device_record.h"

namespace tarnbridge {

// Results of processRTP.
constexpr int kRtpNotFromDevice = -1;
constexpr int kRtpMalformed = -2;

// One packet for the device, on its connection thread: from another
// sender kRtpNotFromDevice; not an RTP packet kRtpMalformed; else the
// payload goes to the microphone buffer when its audio code is the one the
// endpoint announced and the endpoint talks (the payload length is
// returned), otherwise 0 (a payload of the wrong type is logged).
int processRTP(DeviceRecord& d, const std::uint8_t* data, std::size_t length, const sockaddr_in& from);

// The device among these that takes RTP from this sender, or null.
DevicePtr rtpOwner(const std::vector<DevicePtr>& devices, const sockaddr_in& from);
// Appends a copy to the device's shared queue (the oldest go beyond its
// cap, with a line).
void queueSharedRTP(DeviceRecord& d, const std::uint8_t* data, std::size_t length, const sockaddr_in& from);
// Routes a packet to its device's shared queue; false (with a line) when
// no device takes it.
bool processSharedRTP(const std::vector<DevicePtr>& devices, const std::uint8_t* data, std::size_t length,
                      const sockaddr_in& from);
bool processSharedRTP(const std::uint8_t* data, std::size_t length, const sockaddr_in& from);

// The connection thread's RTP step: reads what waits on the device's RTP
// socket (a bounded number), passes its own packets to processRTP and
// routes the others, then takes its shared queue; microphone data that
// arrived is handed to the host at once.
void doRtpWork(DeviceRecord& d);

}  // namespace tarnbridge
