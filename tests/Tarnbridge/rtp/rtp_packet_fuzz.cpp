// The RTP reader takes any bytes: the input is copied into a buffer of
// exactly its length, so a read past it is caught; what it accepts lies
// inside the input and, rebuilt with the same header fields, reads back
// the same.
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/rtp_packet.h"

using namespace tarnbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> exact(data, data + size);
  RtpPacket p;
  if (!parseRtpPacket(exact.data(), exact.size(), &p)) return 0;
  if (size < kRtpHeaderSize) __builtin_trap();
  if (p.payload < exact.data() || p.payload + p.payloadLength > exact.data() + exact.size()) __builtin_trap();
  std::vector<std::uint8_t> again(kRtpHeaderSize + p.payloadLength);
  std::size_t n = buildRtpPacket(p.header, p.payload, p.payloadLength, again.data(), again.size());
  if (n != again.size()) __builtin_trap();
  RtpPacket q;
  if (!parseRtpPacket(again.data(), n, &q)) __builtin_trap();
  if (q.payloadLength != p.payloadLength || q.header.sequence != p.header.sequence ||
      q.header.timestamp != p.header.timestamp || q.header.ssrc != p.header.ssrc ||
      q.header.marker != p.header.marker || q.header.payloadType != p.header.payloadType)
    __builtin_trap();
  if (p.payloadLength && std::memcmp(q.payload, p.payload, p.payloadLength) != 0) __builtin_trap();
  return 0;
}
