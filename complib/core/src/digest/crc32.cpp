// CRC-32, portable: slicing by 16 over tables worked out at compile time,
// three pieces side by side for long blocks. The processor-specific paths
// (x86/ and the like) hand their last few bytes to crc32Portable.
#include "complib/core/checksum.h"

#include <bit>
#include <cstring>

#include "digest/checksum_paths.h"
#include "digest/crc32_constants.h"

namespace complib {

namespace {

using digest::kPolynomial;
using digest::kReflectedPolynomial;

constexpr std::uint32_t reflect(std::uint32_t value, unsigned n) {
  std::uint32_t out = 0;
  for (unsigned k = 0; k < n; ++k)
    if (value & (1u << k)) out |= 1u << (n - 1 - k);
  return out;
}

// a * b modulo the polynomial, both bit-reflected (x^0 in the top bit).
constexpr std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kReflectedPolynomial : b >> 1;  // b * x
  }
  return product;
}

// Slice 0 is the standard byte-at-a-time table: entry i is i with its 8
// bits reversed, shifted into the top byte, stepped eight times through
// the polynomial and reversed again. Slice k gives the effect of a byte
// followed by k zero bytes, so sixteen bytes are folded per step.
// zeroShift[k] is x^(8 * 2^k) modulo the polynomial (bit-reflected): the
// effect of 2^k zero bytes on the register, for joining the checksums of
// pieces worked on side by side.
//
// The tables are built by those rules while compiling, so they are in the
// program from the start: a checksum never waits for them, counts a
// reference or checks that they exist.
struct Crc32Tables {
  std::uint32_t slice[16][256];
  std::uint32_t zeroShift[64];
};

constexpr Crc32Tables buildTables() {
  Crc32Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = reflect(i, 8) << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    t.slice[0][i] = reflect(r, 32);
  }
  for (int s = 1; s < 16; ++s)
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t prev = t.slice[s - 1][i];
      t.slice[s][i] = (prev >> 8) ^ t.slice[0][prev & 0xFF];
    }
  t.zeroShift[0] = 0x00800000u;  // x^8; in reflected form x^0 is the top bit
  for (int k = 1; k < 64; ++k) t.zeroShift[k] = multiplyModP(t.zeroShift[k - 1], t.zeroShift[k - 1]);
  return t;
}

constexpr Crc32Tables kTables = buildTables();

static_assert(kTables.slice[0][1] == 0x77073096u && kTables.slice[0][255] == 0x2D02EF8Du);

// The register after n zero bytes, starting from reg.
std::uint32_t shiftByZeros(std::uint32_t reg, std::size_t n) {
  for (int k = 0; n != 0; ++k, n >>= 1)
    if (n & 1) reg = multiplyModP(reg, kTables.zeroShift[k]);
  return reg;
}

inline std::uint32_t load32le(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// From this length on, the portable code works on three pieces at once.
constexpr std::size_t kThreeWayMinimum = 4096;

}  // namespace

namespace digest {

std::uint32_t crc32Portable(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  const auto& t = kTables.slice;
  if (n >= kThreeWayMinimum) {
    // Three pieces side by side, so that the table lookups of one do not
    // wait for the other two; the three registers are joined at the end
    // (the register is linear: the register after A then B is the register
    // after A shifted by |B| zero bytes, XOR the register of B from 0).
    const std::size_t len = n / 3 & ~std::size_t{7};
    const unsigned char* q = p + len;
    const unsigned char* r = q + len;
    std::uint32_t r0 = reg, r1 = 0, r2 = 0;
    for (std::size_t i = 0; i < len; i += 8) {
      std::uint32_t a0 = load32le(p + i) ^ r0, b0 = load32le(p + i + 4);
      std::uint32_t a1 = load32le(q + i) ^ r1, b1 = load32le(q + i + 4);
      std::uint32_t a2 = load32le(r + i) ^ r2, b2 = load32le(r + i + 4);
      r0 = t[7][a0 & 0xFF] ^ t[6][(a0 >> 8) & 0xFF] ^ t[5][(a0 >> 16) & 0xFF] ^ t[4][a0 >> 24] ^
           t[3][b0 & 0xFF] ^ t[2][(b0 >> 8) & 0xFF] ^ t[1][(b0 >> 16) & 0xFF] ^ t[0][b0 >> 24];
      r1 = t[7][a1 & 0xFF] ^ t[6][(a1 >> 8) & 0xFF] ^ t[5][(a1 >> 16) & 0xFF] ^ t[4][a1 >> 24] ^
           t[3][b1 & 0xFF] ^ t[2][(b1 >> 8) & 0xFF] ^ t[1][(b1 >> 16) & 0xFF] ^ t[0][b1 >> 24];
      r2 = t[7][a2 & 0xFF] ^ t[6][(a2 >> 8) & 0xFF] ^ t[5][(a2 >> 16) & 0xFF] ^ t[4][a2 >> 24] ^
           t[3][b2 & 0xFF] ^ t[2][(b2 >> 8) & 0xFF] ^ t[1][(b2 >> 16) & 0xFF] ^ t[0][b2 >> 24];
    }
    reg = shiftByZeros(shiftByZeros(r0, len) ^ r1, len) ^ r2;
    p += 3 * len;
    n -= 3 * len;
  }
  while (n >= 16) {
    const std::uint32_t a = load32le(p) ^ reg;
    const std::uint32_t b = load32le(p + 4);
    const std::uint32_t c = load32le(p + 8);
    const std::uint32_t d = load32le(p + 12);
    reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^
          t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^
          t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    n -= 16;
  }
  if (n >= 8) {
    const std::uint32_t a = load32le(p) ^ reg;
    const std::uint32_t b = load32le(p + 4);
    reg = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
          t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

}  // namespace digest

std::uint32_t reflectBits(std::uint32_t value, unsigned n) {
  return reflect(value, n > 32 ? 32 : n);
}

// The tables are part of the program (see Crc32Tables): there is nothing to
// build or to free, and every use finds them complete.
void ensureCrc32Table() {}
void freeCrc32Table() {}

std::uint32_t detail::crc32Register(std::uint32_t reg, const void* p, std::size_t n) {
  return digest::crc32Update(reg, static_cast<const unsigned char*>(p), n);
}

std::uint32_t crc32WithTextGuess(const void* data, std::int32_t length, std::uint16_t* textFlag) {
  if (length <= 0 || !data) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  const auto n = static_cast<std::size_t>(length);
  const std::uint32_t reg = digest::crc32Update(0xFFFFFFFFu, p, n);

  if (textFlag) {
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++counts[p[i]];
    std::uint32_t binary = 0, text = 0;
    for (int b = 0; b < 256; ++b) {
      if (b <= 6 || b >= 128)
        binary += counts[b];
      else
        text += counts[b];
    }
    *textFlag = (text / 4 < binary) ? 1 : 0;
  }
  return ~reg;
}

}  // namespace complib
