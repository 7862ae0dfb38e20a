// The image checks take any bytes: the input is copied into a buffer of
// exactly its length, so a read past it is caught. What a check accepts
// has its header, table and sections inside the image, their CRCs and
// sums hold when recomputed bit by bit here, and the send length lies
// inside the image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/firmware_image.h"

using namespace tarnbridge;

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint32_t bitwiseCrc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void checkEndpoint(const std::vector<std::uint8_t>& img) {
  const std::uint8_t* p = img.data();
  const std::size_t n = img.size();
  EndpointImageInfo info = checkEndpointImage(p, n);
  const int versions[] = {-1, 0, 3, 5, 6, 7};
  if (info.kind == EndpointImageKind::Invalid) {
    for (int v : versions) require(endpointSendLength(p, n, v) == 0);
    return;
  }
  require(n > 0 && n <= kMaxEndpointImage);
  if (info.kind == EndpointImageKind::Wiznet) {
    require(n >= 8 && std::memcmp(p, "Wiznet", 6) == 0);
    std::uint16_t sum = 0;
    for (std::size_t i = 6; i < n - 2; ++i) sum = std::uint16_t(sum + p[i]);
    require(sum == (p[n - 2] << 8 | p[n - 1]));
  } else {
    require(n > 8 && std::memcmp(p, "SSVK", 4) == 0 && info.format == static_cast<std::int8_t>(p[8]));
    std::size_t entries = info.format < 6 ? 2 : 6;
    require(32 + 12 * entries <= n);
    for (std::size_t i = 0; i < entries; ++i) {
      std::uint32_t start = le32(p + 32 + 12 * i), length = le32(p + 36 + 12 * i);
      require(start != 0 && start != 0xFFFFFFFFu && std::uint64_t(start) + length <= n);
      require(bitwiseCrc(p + start, length) == le32(p + 40 + 12 * i));
    }
  }
  for (int v : versions) {
    std::size_t send = endpointSendLength(p, n, v);
    require(send <= n);
    bool reduced = info.kind == EndpointImageKind::Ssvk && info.format > 5 && v < 6;
    if (!reduced) require(send == n);
  }
}

void checkDlvk(const std::vector<std::uint8_t>& img) {
  const std::uint8_t* p = img.data();
  const std::size_t n = img.size();
  if (!checkDlvkImage(p, n)) return;
  require(n >= 16 && std::memcmp(p, "DLVK", 4) == 0);
  std::size_t offset = std::size_t(p[4] | p[5] << 8);
  std::uint32_t length = le32(p + 12);
  require(std::uint64_t(offset) + length <= n);
  require(bitwiseCrc(p + offset, length) == le32(p + 6));
}

void checkZone(const std::vector<std::uint8_t>& img) {
  const std::uint8_t* p = img.data();
  const std::size_t n = img.size();
  if (!checkZoneControllerImage(p, n)) return;
  require(n >= 12 && n <= 0xFFFF && n % 12 == 0 && p[0] == 0x8A);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 2 < n; ++i) sum += p[i];
  require((p[n - 2] | p[n - 1] << 8) == int(sum & 0x3FFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> exact(data, data + size);
  checkEndpoint(exact);
  checkDlvk(exact);
  checkZone(exact);
  // The table-driven CRC agrees with the bitwise one over the same bytes.
  require(firmwareCrc32(exact.data(), size) == bitwiseCrc(exact.data(), size));
  return 0;
}
