// Firmware image checks. Every read is bounded by the image's length: a
// field, table entry or section that would lie past the end makes the image
// invalid instead of being read.
#include "firmware/firmware_image.h"

#include <array>
#include <cstring>

namespace tarnbridge {

namespace {

// Eight tables for slicing by 8 bytes: table 0 is the bytewise table of the
// reflected polynomial, table k advances a byte through k further zero
// bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kCrc = makeCrcTables();

static_assert(kCrc[0][1] == 0x77073096u && kCrc[0][255] == 0x2D02EF8Du);

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}

bool startsWith(const std::uint8_t* image, std::size_t length, const char* sig) {
  std::size_t n = std::strlen(sig);
  return length >= n && std::memcmp(image, sig, n) == 0;
}

// "SSVK" layout.
constexpr std::size_t kSsvkFormatOffset = 8;
constexpr std::size_t kSsvkTableOffset = 32;
constexpr std::size_t kSsvkEntrySize = 12;

struct SsvkSection {
  std::uint32_t start;
  std::uint32_t length;
  std::uint32_t crc;
};

int ssvkFormat(const std::uint8_t* image) {
  return static_cast<std::int8_t>(image[kSsvkFormatOffset]);
}

std::size_t ssvkLeadingEntries(int format) {
  return format < 6 ? 2 : 6;
}

SsvkSection ssvkEntry(const std::uint8_t* image, std::size_t i) {
  const std::uint8_t* e = image + kSsvkTableOffset + i * kSsvkEntrySize;
  return {le32(e), le32(e + 4), le32(e + 8)};
}

bool checkWiznet(const std::uint8_t* image, std::size_t length) {
  // The signature and the two sum bytes at the least.
  if (length < 8) return false;
  std::uint16_t sum = 0;
  for (std::size_t i = 6; i < length - 2; ++i) sum = std::uint16_t(sum + image[i]);
  std::uint16_t stored = std::uint16_t(image[length - 2] << 8 | image[length - 1]);
  return sum == stored;
}

bool checkSsvk(const std::uint8_t* image, std::size_t length) {
  if (length <= kSsvkFormatOffset) return false;
  std::size_t entries = ssvkLeadingEntries(ssvkFormat(image));
  if (length < kSsvkTableOffset + entries * kSsvkEntrySize) return false;
  for (std::size_t i = 0; i < entries; ++i) {
    SsvkSection s = ssvkEntry(image, i);
    // The table ends before all its leading entries.
    if (s.start == 0 || s.start == 0xFFFFFFFFu) return false;
    if (std::uint64_t(s.start) + s.length > length) return false;
    if (firmwareCrc32(image + s.start, s.length) != s.crc) return false;
  }
  return true;
}

}  // namespace

std::uint32_t firmwareCrc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  if (!data) return crc;
  while (length >= 8) {
    std::uint32_t lo = crc ^ le32(data);
    std::uint32_t hi = le32(data + 4);
    crc = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
          kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    data += 8;
    length -= 8;
  }
  while (length--) crc = kCrc[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return crc;
}

EndpointImageInfo checkEndpointImage(const std::uint8_t* image, std::size_t length) {
  EndpointImageInfo info;
  if (!image || length == 0 || length > kMaxEndpointImage) return info;
  if (startsWith(image, length, "Wiznet")) {
    if (checkWiznet(image, length)) info.kind = EndpointImageKind::Wiznet;
  } else if (startsWith(image, length, "SSVK")) {
    if (checkSsvk(image, length)) {
      info.kind = EndpointImageKind::Ssvk;
      info.format = ssvkFormat(image);
    }
  }
  return info;
}

std::size_t endpointSendLength(const std::uint8_t* image, std::size_t length, int endpointVersion) {
  EndpointImageInfo info = checkEndpointImage(image, length);
  if (info.kind == EndpointImageKind::Invalid) return 0;
  if (info.kind != EndpointImageKind::Ssvk || info.format <= 5 || endpointVersion >= 6) return length;
  // An endpoint before version 6 takes the header, the table's leading
  // entries and the first two sections only.
  std::size_t entries = ssvkLeadingEntries(info.format);
  std::uint64_t reduced = 44;
  for (std::size_t i = 0; i < entries; ++i)
    if (ssvkEntry(image, i).length != 0) reduced += kSsvkEntrySize;
  reduced += ssvkEntry(image, 0).length;
  reduced += ssvkEntry(image, 1).length;
  return reduced <= length ? static_cast<std::size_t>(reduced) : 0;
}

bool checkDlvkImage(const std::uint8_t* image, std::size_t length) {
  constexpr std::size_t kHeader = 16;
  if (!image || length < kHeader || !startsWith(image, length, "DLVK")) return false;
  std::uint16_t dataOffset = le16(image + 4);
  std::uint32_t crc = le32(image + 6);
  std::uint32_t dataLength = le32(image + 12);
  if (std::uint64_t(dataOffset) + dataLength > length) return false;
  return firmwareCrc32(image + dataOffset, dataLength) == crc;
}

bool checkZoneControllerImage(const std::uint8_t* image, std::size_t length) {
  // The start frame carries the length in 16 bits.
  if (!image || length < 12 || length > 0xFFFF || length % 12 != 0) return false;
  if (image[0] != 0x8A) return false;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length - 2; ++i) sum += image[i];
  return le16(image + length - 2) == (sum & 0x3FFF);
}

}  // namespace tarnbridge
