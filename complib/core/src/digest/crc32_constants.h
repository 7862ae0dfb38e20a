// The CRC-32 polynomial and the constants of folding by carry-less
// multiplication (the method of Gopal et al., "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction", Intel 2009): powers of x
// modulo the polynomial, worked out at compile time in the bit-reflected form
// the folding needs. A folding path over lanes d bits apart needs
// foldConstant(d + 32) and foldConstant(d - 32).
#pragma once

#include <cstdint>

namespace complib::digest {

inline constexpr std::uint32_t kPolynomial = 0x04C11DB7u;  // in normal (MSB-first) form
inline constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;

// x^e mod P (P = x^32 + 0x04C11DB7), as a 32-bit remainder.
constexpr std::uint32_t xPowMod(unsigned e) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < e; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
  return r;
}

constexpr std::uint64_t reflect64(std::uint64_t v, unsigned n) {
  std::uint64_t out = 0;
  for (unsigned k = 0; k < n; ++k)
    if (v & (std::uint64_t{1} << k)) out |= std::uint64_t{1} << (n - 1 - k);
  return out;
}

// A folding constant: x^e mod P, reflected and shifted into the 33-bit
// position the reflected products expect.
constexpr std::uint64_t foldConstant(unsigned e) {
  return reflect64(xPowMod(e), 32) << 1;
}

// floor(x^64 / P) for the Barrett reduction, reflected over 33 bits.
constexpr std::uint64_t barrettQuotient() {
  std::uint64_t q = 0;
  // Long division of x^64 by P over GF(2), one quotient bit at a time.
  std::uint64_t rHigh = 1;  // bit 64 of the remainder, kept apart
  std::uint64_t r = 0;      // bits 63..0
  for (int i = 64; i >= 32; --i) {
    bool top = (i == 64) ? (rHigh & 1) : ((r >> i) & 1);
    if (top) {
      q |= std::uint64_t{1} << (i - 32);
      // Subtract P * x^(i-32): P has bits 32 and the low 32.
      if (i == 64)
        rHigh = 0;
      else
        r ^= std::uint64_t{1} << i;
      r ^= std::uint64_t{kPolynomial} << (i - 32);
    }
  }
  return reflect64(q, 33);
}

// The two constants that fold a 128-bit lane forward by d bits: the low
// 64 bits of the lane are multiplied by the first, the high 64 by the second.
struct FoldPair {
  std::uint64_t low;
  std::uint64_t high;
};
consteval FoldPair foldBy(unsigned d) {
  return {foldConstant(d + 32), foldConstant(d - 32)};
}

// The last 64 bits; the reduction to 32 bits.
inline constexpr std::uint64_t kFold64 = foldConstant(64);
inline constexpr std::uint64_t kReflectedPoly33 = reflect64(0x100000000ull | kPolynomial, 33);
inline constexpr std::uint64_t kBarrett = barrettQuotient();

// The values tools/crc32_constants/crc32_fold_constants.py derives on its own
// (a test runs it with --check against this file).
static_assert(foldBy(128).low == 0x1751997D0ull && foldBy(128).high == 0xCCAA009Eull);
static_assert(foldBy(256).low == 0xF1DA05AAull && foldBy(256).high == 0x15A546366ull);
static_assert(foldBy(384).low == 0x3DB1ECDCull && foldBy(384).high == 0x174359406ull);
static_assert(foldBy(512).low == 0x154442BD4ull && foldBy(512).high == 0x1C6E41596ull);
static_assert(foldBy(1024).low == 0x1E88EF372ull && foldBy(1024).high == 0x14A7FE880ull);
static_assert(foldBy(1536).low == 0x1821D8BC0ull && foldBy(1536).high == 0x12E958AC4ull);
static_assert(foldBy(2048).low == 0x11542778Aull && foldBy(2048).high == 0x1322D1430ull);
static_assert(kFold64 == 0x163CD6124ull);
static_assert(kBarrett == 0x1F7011641ull);
static_assert(kReflectedPoly33 == 0x1DB710641ull);

}  // namespace complib::digest
