// The endpoints' TCP command stream: DLE-framed commands (0x10, a code,
// the code's data) mixed with microphone audio and plain text. The reader
// splits each received chunk into commands (run through the dispatch
// table), audio and out-of-band text, keeps an incomplete command for the
// next chunk, and then takes the connection's next handshake step.
#pragma once

#include <cstdint>

#include "devices/device_record.h"
#include "protocol/commands.h"

namespace tarnbridge {

// Largest frame (DLE, code and data) the reader can hold whole: the receive
// buffer. A longer frame is skipped by its length.
constexpr int kMaxFrame = kRecvBufferSize;

// Reads the chunk in the record's receive buffer (recvFill bytes).
void processRecv(DeviceRecord& d);
// n bytes were received into the receive buffer behind the carried-over
// bytes: moves the carry-over in front of them and reads the whole chunk.
void processReceived(DeviceRecord& d, int n);
// Receives n bytes from elsewhere (at most kRecvBufferSize minus the
// carried-over bytes are taken at a time) and reads them.
void processChunk(DeviceRecord& d, const std::uint8_t* data, int n);

// For a command whose data starts at position of the receive buffer and
// needs needed bytes: needed when they are there; else keeps the incomplete
// command in the carry-over area and returns 1 minus the bytes kept (a
// negative number the caller hands back to the dispatcher).
int doCheckBuffer(DeviceRecord& d, int position, int needed);

// Size of a command's data, as far as the bytes at hand tell it.
struct CommandLength {
  int header = 0;  // data bytes needed before the length is known
  int length = 0;  // data bytes of the command, valid when known
  bool known = false;
};
CommandLength commandLength(std::uint8_t code, const std::uint8_t* data, int available);

// Doubles every 0x10 of the count bytes at buffer, in place; the buffer
// holds limit bytes. When the encoded form would not fit, only as many
// whole samples as fit are encoded (never half a doubled pair) and
// *samplesTaken tells the caller how many it must send later. Returns the
// encoded length.
int DLEencodeBuffer(std::uint8_t* buffer, int limit, int count, int deviceId, int* samplesTaken = nullptr);

}  // namespace tarnbridge
