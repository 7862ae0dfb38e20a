// RTP packets (the fixed header of RFC 3550 and its payload): one function
// builds them, one reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnbridge {

constexpr std::size_t kRtpHeaderSize = 12;
constexpr std::size_t kRtpPayloadSize = 160;  // 20 ms at 8000 bytes/s
// Payload types.
constexpr std::uint8_t kRtpTypeULaw = 0;
constexpr std::uint8_t kRtpTypeLinear = 100;
constexpr std::uint8_t kRtpTypeClosing = 126;
constexpr std::uint8_t kRtpTypeGreeting = 127;

struct RtpHeader {
  bool marker = false;
  std::uint8_t payloadType = 0;  // 0..127
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

// Writes a version 2 header (no padding, extension or CSRC list) and the
// payload to out; the packet's length, or 0 when it does not fit in
// capacity.
std::size_t buildRtpPacket(const RtpHeader& header, const std::uint8_t* payload, std::size_t length,
                           std::uint8_t* out, std::size_t capacity);

struct RtpPacket {
  RtpHeader header;
  const std::uint8_t* payload = nullptr;  // inside the bytes read
  std::size_t payloadLength = 0;
};

// Reads a packet: version 2, at least the fixed header, the CSRC list, a
// header extension and padding skipped as their lengths say. False for
// anything shorter or inconsistent (the packet is then dropped).
bool parseRtpPacket(const std::uint8_t* data, std::size_t length, RtpPacket* out);

// The endpoint's microphone audio code a payload type carries: 7 for
// u-law, 1 for linear, 0 for any other.
int rtpMicCode(std::uint8_t payloadType);

}  // namespace tarnbridge
