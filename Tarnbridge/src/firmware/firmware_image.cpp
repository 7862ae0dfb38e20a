// Firmware image checks. Every read is bounded by the image's length: a
// field, table entry or section that would lie past the end makes the image
// invalid instead of being read.
#include "firmware/firmware_image.h"

#include <array>
#include <cstring>

namespace tarnbridge {

namespace {

// Sixteen tables for slicing by 16 bytes: table 0 is the bytewise table of
// the reflected polynomial, table k advances a byte through k further zero
// bytes.
constexpr std::size_t kSlice = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, kSlice>;

constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < kSlice; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kCrc = makeCrcTables();

static_assert(kCrc[0][1] == 0x77073096u && kCrc[0][255] == 0x2D02EF8Du);

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// One step of 16 bytes.
inline std::uint32_t sliceStep(std::uint32_t crc, const std::uint8_t* p) {
  std::uint32_t w0 = crc ^ le32(p), w1 = le32(p + 4), w2 = le32(p + 8), w3 = le32(p + 12);
  return kCrc[15][w0 & 0xFF] ^ kCrc[14][(w0 >> 8) & 0xFF] ^ kCrc[13][(w0 >> 16) & 0xFF] ^ kCrc[12][w0 >> 24] ^
         kCrc[11][w1 & 0xFF] ^ kCrc[10][(w1 >> 8) & 0xFF] ^ kCrc[9][(w1 >> 16) & 0xFF] ^ kCrc[8][w1 >> 24] ^
         kCrc[7][w2 & 0xFF] ^ kCrc[6][(w2 >> 8) & 0xFF] ^ kCrc[5][(w2 >> 16) & 0xFF] ^ kCrc[4][w2 >> 24] ^
         kCrc[3][w3 & 0xFF] ^ kCrc[2][(w3 >> 8) & 0xFF] ^ kCrc[1][(w3 >> 16) & 0xFF] ^ kCrc[0][w3 >> 24];
}

// Joining streams. With no initial value and no final XOR the CRC is
// linear: the CRC of A then B, started from c, is the CRC of B started
// from 0 XOR c carried through |B| zero bytes, and carrying through n zero
// bytes is a multiplication by x^(8n) modulo the polynomial (bit-reflected,
// x^0 in the top bit).
constexpr std::size_t kLanes = 3;
constexpr std::size_t kLaneMinimum = 512;

constexpr std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, k = 0..63.
constexpr std::array<std::uint32_t, 64> makePowers() {
  std::array<std::uint32_t, 64> p{};
  p[0] = 1u << 30;  // x^1
  for (std::size_t k = 1; k < p.size(); ++k) p[k] = multiplyModP(p[k - 1], p[k - 1]);
  return p;
}
constexpr std::array<std::uint32_t, 64> kPowers = makePowers();

// x^(8n) modulo the polynomial.
std::uint32_t zeroBytesOperator(std::uint64_t n) {
  std::uint32_t r = 1u << 31;  // x^0
  for (std::size_t k = 3; n != 0 && k < kPowers.size(); n >>= 1, ++k)
    if (n & 1) r = multiplyModP(kPowers[k], r);
  return r;
}

static_assert(multiplyModP(1u << 31, 0x12345678u) == 0x12345678u);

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
  // Long inputs run as three independent streams over three equal parts,
  // so the processor overlaps their table look-ups; the parts' CRCs are
  // joined at the end.
  if (length >= kLanes * kLaneMinimum) {
    std::size_t part = length / kLanes / kSlice * kSlice;
    std::uint32_t c0 = crc, c1 = 0, c2 = 0;
    for (std::size_t i = 0; i < part; i += kSlice) {
      c0 = sliceStep(c0, data + i);
      c1 = sliceStep(c1, data + part + i);
      c2 = sliceStep(c2, data + 2 * part + i);
    }
    std::uint32_t shift = zeroBytesOperator(part);
    crc = multiplyModP(shift, multiplyModP(shift, c0) ^ c1) ^ c2;
    data += kLanes * part;
    length -= kLanes * part;
  }
  for (; length >= kSlice; data += kSlice, length -= kSlice) crc = sliceStep(crc, data);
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
  if (!image || length < kHeader || length > kMaxDlvkImage || !startsWith(image, length, "DLVK")) return false;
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
