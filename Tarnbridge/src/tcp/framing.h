// The endpoints' TCP command stream: DLE-framed commands (0x10, a code,
// the code's data) mixed with microphone audio and plain text. The reader
// splits each received chunk into commands, audio and out-of-band text,
// keeps an incomplete command for the next chunk, and advances the
// connection through identification, banner, authentication and the
// reconnect test.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "devices/device_record.h"

namespace tarnbridge {

constexpr std::uint8_t DLE = 0x10;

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
  int header = 0;   // data bytes needed before the length is known
  int length = 0;   // data bytes of the command, valid when known
  bool known = false;
};
CommandLength commandLength(std::uint8_t code, const std::uint8_t* data, int available);

// The status word composed from a base audio state (advances the status
// sequence; base 0 gives 0).
std::uint32_t makeDeviceStatus(DeviceRecord& d, std::uint32_t base);
void bumpStatusSequence(DeviceIdentity& identity);
std::uint32_t sipInviteStatusWord(DeviceRecord& d, std::uint32_t value);
std::uint32_t sipRegisterStatusWord(DeviceRecord& d, std::uint32_t value);

// Microphone audio: append a byte (handing a full buffer over first), and
// hand the buffer to the host as EVENT_MIC_DATA.
void putMicData(DeviceRecord& d, std::uint8_t b);
void sendMicData(DeviceRecord& d);

// The 10-byte device time frame for a moment: 0x10 0x5C, day of year
// (16-bit), year since 1900, day of week, seconds since midnight (24-bit),
// all from UTC, then the local daylight-saving flag.
void deviceTimeFrame(std::time_t now, bool dst, std::uint8_t out[10]);
// Sends the device time when forced or when daylight saving changed since
// the last one sent; only to devices of major version 5 or later.
void sendDeviceTime(DeviceRecord& d, bool force);

// Doubles every 0x10 of the count bytes at buffer, in place; the buffer
// holds limit bytes. When the encoded form would not fit, only as many
// whole samples as fit are encoded (never half a doubled pair) and
// *samplesTaken tells the caller how many it must send later. Returns the
// encoded length.
int DLEencodeBuffer(std::uint8_t* buffer, int limit, int count, int deviceId, int* samplesTaken = nullptr);

// Version banner fields read by the reader (for tests).
struct Banner {
  int ver[5] = {0, 0, 0, 0, 0};
  std::uint8_t opHi = 0, opLo = 0, ftHi = 0, ftLo = 0;
};
// Parses the banner from text[0..length); a parsed banner's eighth byte is
// rewritten to '='. False when it is not complete yet; *certain is false
// when the text may have stopped in the middle of its last number.
bool parseBanner(char* text, int length, Banner& out, bool* certain = nullptr);

}  // namespace tarnbridge
