// Firmware images built for the transfer tests, with a CRC of their own
// (bitwise, independent of the library's table).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace fwtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

inline void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

inline Bytes pattern(std::size_t n, unsigned seed = 3) {
  Bytes b(n);
  std::mt19937 g(seed);
  for (auto& x : b) x = std::uint8_t(g());
  return b;
}

// "Wiznet", n - 8 payload bytes and their big-endian 16-bit sum.
inline Bytes wiznet(std::size_t n) {
  Bytes b = pattern(n, 5);
  std::memcpy(b.data(), "Wiznet", 6);
  std::uint16_t sum = 0;
  for (std::size_t i = 6; i + 2 < n; ++i) sum = std::uint16_t(sum + b[i]);
  b[n - 2] = std::uint8_t(sum >> 8);
  b[n - 1] = std::uint8_t(sum);
  return b;
}

// "SSVK" of `format`, its sections of `sizes` laid out after a table of
// 6 entries (2 for formats below 6), each entry with its section's CRC.
inline Bytes ssvk(int format, const std::vector<std::size_t>& sizes) {
  std::size_t entries = format < 6 ? 2 : 6;
  std::size_t at = 32 + 12 * entries;
  std::size_t total = at;
  for (auto s : sizes) total += s;
  Bytes b = pattern(total, 7);
  std::memset(b.data(), 0, at);
  std::memcpy(b.data(), "SSVK", 4);
  b[8] = std::uint8_t(std::int8_t(format));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    putLe32(b, 32 + 12 * i, std::uint32_t(at));
    putLe32(b, 36 + 12 * i, std::uint32_t(sizes[i]));
    putLe32(b, 40 + 12 * i, crc(b.data() + at, sizes[i]));
    at += sizes[i];
  }
  return b;
}

// "DLVK": a 16-byte header and n - 16 checked bytes.
inline Bytes dlvk(std::size_t n) {
  Bytes b = pattern(n, 9);
  std::memset(b.data(), 0, 16);
  std::memcpy(b.data(), "DLVK", 4);
  b[4] = 16;
  putLe32(b, 6, crc(b.data() + 16, n - 16));
  putLe32(b, 12, std::uint32_t(n - 16));
  return b;
}

// A zone controller's image of n bytes (a multiple of 12).
inline Bytes zone(std::size_t n) {
  Bytes b = pattern(n, 11);
  b[0] = 0x8A;
  unsigned sum = 0;
  for (std::size_t i = 0; i + 2 < n; ++i) sum += b[i];
  sum &= 0x3FFF;
  b[n - 2] = std::uint8_t(sum);
  b[n - 1] = std::uint8_t(sum >> 8);
  return b;
}

}  // namespace fwtest
