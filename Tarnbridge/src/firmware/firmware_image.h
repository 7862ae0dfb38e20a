// Firmware image checks: pure functions over (bytes, length), run before a
// single byte of an image leaves the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnbridge {

// The images' CRC-32: reflected, polynomial 0xEDB88320, initial value 0,
// no final XOR ("123456789" gives 0x2DFD2D88). `crc` continues a running
// value.
std::uint32_t firmwareCrc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);

// Largest endpoint image ("Wiznet" or "SSVK").
constexpr std::size_t kMaxEndpointImage = 0x80000;

enum class EndpointImageKind { Invalid, Wiznet, Ssvk };

struct EndpointImageInfo {
  EndpointImageKind kind = EndpointImageKind::Invalid;
  int format = 0;  // "SSVK": the signed format number at byte 8
};

// Checks a "Wiznet" or "SSVK" image whole (null, empty, over 0x80000,
// short tables, sections past the end and bad sums or CRCs are invalid).
EndpointImageInfo checkEndpointImage(const std::uint8_t* image, std::size_t length);

// The bytes to send of a valid endpoint image: the whole image, or for an
// "SSVK" image of format above 5 going to an endpoint below version 6 the
// reduced length (header, leading table entries, sections 0 and 1). 0
// when the image is invalid or the reduced length would pass its end.
std::size_t endpointSendLength(const std::uint8_t* image, std::size_t length, int endpointVersion);

// Largest WiFi endpoint image ("DLVK"): 1 MiB, 1024 blocks of 1024 bytes.
// A WiFi module's firmware is a fraction of that; a larger file is not one
// of its images, and would hold the connection for many minutes.
constexpr std::size_t kMaxDlvkImage = 0x100000;

// A WiFi endpoint's "DLVK" image: 16-byte header, CRC over the data range
// it names, which must lie inside the image (ranges added in 64 bits); at
// most kMaxDlvkImage bytes.
bool checkDlvkImage(const std::uint8_t* image, std::size_t length);

// A zone controller's image: first byte 0x8A, length a multiple of 12,
// at least 12 bytes and at most 65535, last 16-bit little-endian word ==
// (sum of the bytes before it) & 0x3FFF.
bool checkZoneControllerImage(const std::uint8_t* image, std::size_t length);

}  // namespace tarnbridge
