/*
 * Converts between RTP packets and a header with its payload. Multi-byte fields pass through the
 * big-endian helpers, so the host's byte order does not matter. Both directions check lengths
 * before touching the bytes they cover.
 */
#include "protocol/rtp_packet.h"

#include <cstring>

namespace tarnbridge {

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
std::uint16_t get16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t get32(const std::uint8_t* p) {
  // Widened before shifting, because a byte of 128 or more shifted by 24 would not fit a signed
  // int.
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

std::size_t buildRtpPacket(const RtpHeader& header, const std::uint8_t* payload, std::size_t length,
                           std::uint8_t* out, std::size_t capacity) {
  // The capacity test comes first, so the subtraction cannot wrap.
  if (!out || capacity < kRtpHeaderSize || length > capacity - kRtpHeaderSize) return 0;
  if (length > 0 && !payload) return 0;
  out[0] = 0x80;
  out[1] = std::uint8_t((header.marker ? 0x80 : 0) | (header.payloadType & 0x7f));
  put16(out + 2, header.sequence);
  put32(out + 4, header.timestamp);
  put32(out + 8, header.ssrc);
  // The payload may overlap out, but not its first 12 bytes, which the header has already
  // overwritten.
  if (length > 0) std::memmove(out + kRtpHeaderSize, payload, length);
  return kRtpHeaderSize + length;
}

bool parseRtpPacket(const std::uint8_t* data, std::size_t length, RtpPacket* out) {
  if (!data || length < kRtpHeaderSize) return false;
  if ((data[0] >> 6) != 2) return false;
  bool padding = data[0] & 0x20, extension = data[0] & 0x10;
  // Each CSRC entry takes four bytes: a first byte of 0x82 puts the payload at 12 + 8 = 20.
  std::size_t at = kRtpHeaderSize + 4 * std::size_t(data[0] & 0x0f);
  if (at > length) return false;
  if (extension) {
    if (length - at < 4) return false;
    // The length counts 32-bit words after the extension's own four bytes: from 20, one word moves
    // the payload to 28.
    std::size_t words = get16(data + at + 2);
    at += 4;
    if (words * 4 > length - at) return false;
    at += words * 4;
  }
  std::size_t end = length;
  if (padding) {
    // The last byte counts the padding, itself included.
    std::size_t pad = data[length - 1];
    // Padding may use up the payload but never reach into the headers. With at 28, length 200 and
    // pad 4, the payload is 168 bytes.
    if (pad == 0 || pad > end - at) return false;
    end -= pad;
  }
  // A null out only checks the packet. The payload points into data, so it is valid only as long
  // as that buffer.
  if (out) {
    out->header.marker = data[1] & 0x80;
    out->header.payloadType = data[1] & 0x7f;
    out->header.sequence = get16(data + 2);
    out->header.timestamp = get32(data + 4);
    out->header.ssrc = get32(data + 8);
    out->payload = data + at;
    out->payloadLength = end - at;
  }
  return true;
}

int rtpMicCode(std::uint8_t payloadType) {
  if (payloadType == kRtpTypeULaw) return 7;
  if (payloadType == kRtpTypeLinear) return 1;
  return 0;
}

}  // namespace tarnbridge
