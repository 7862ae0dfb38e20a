// A device's RTP sender: the paced sender of the record (DeviceAudio::rtp)
// attached to the device's RTP socket. Host audio to an endpoint that
// takes RTP is posted here instead of going over its TCP connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

struct ZuSession;

// The endpoint reports both RTP capability bits and the record has an RTP
// socket (the session asked for one per connection, or shares a port).
bool deviceTakesRtpAudio(const DeviceRecord& d);
// Decides the RTP-audio flag again (at the banner, when the capability word
// arrives, once the connection runs) and starts the sender when it is set.
void decideRtpAudio(DeviceRecord& d);

// Starts the sender thread (at once true when it runs already); false when
// the device has no RTP socket, is going away, or the thread could not be
// made. A new stream's SSRC (start seconds | session handle) and payload
// type are taken either way: payloadType (0 u-law, 100 linear), or with -1
// that of the device's own audio type (0 for u-law audio, else 100).
bool startRTPthread(DeviceRecord& d, int payloadType = -1);
// Ends the sender thread and waits for it (not from the sender's own thread).
void endRTPthread(DeviceRecord& d);
// Drops what is queued for the sender and what the shared socket queued
// for the device.
void clearRtpSendList(DeviceRecord& d);
// Queues a copy of the bytes (an empty node with last: the stream closes
// once the queue runs empty); false when the sender does not run (a line
// at most once a second).
bool postRTPdata(DeviceRecord& d, const std::uint8_t* data, std::size_t length, bool last);
// Queues at most kRtpPacedPiece bytes once the sender's queue has room
// for them (RtpSender::postPaced); false, with nothing queued, when the
// sender does not run or the record goes away first.
bool postRTPdataPaced(DeviceRecord& d, const std::uint8_t* data, std::size_t length);
// True when the sender has nothing left to send, or does not run.
bool rtpSendDone(DeviceRecord& d);
// Waits in 10 ms steps until the sender has sent what it holds, has ended,
// the record goes away or `bound` milliseconds passed; true when it drained.
bool waitRtpDrained(DeviceRecord& d, int boundMs);
// The device is going away: its sender ends and its queues are emptied.
void releaseRTPthread(DeviceRecord& d);

// The 11-byte command that makes the endpoint play RTP: 10 60, the audio
// code (1, or 7 for u-law), the endpoint's RTP port, the address (0 for a
// device), the library's port; ports low byte first.
void buildRtpStartFrame(std::uint8_t out[11], int code, int toPort, std::uint32_t address, int fromPort);

}  // namespace tarnbridge
