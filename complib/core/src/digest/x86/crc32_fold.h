// The 128-bit steps shared by the carry-less multiply CRC-32 paths: folding
// one lane onto the next, taking in a last partial block, and reducing the
// last 128 bits to the 32-bit register. Compiled for PCLMULQDQ with SSE4.1,
// so both the 128-bit path and the 512-bit one (whose instruction set
// includes these) inline them.
//
// A lane holds 16 message bytes in memory order; in the bit-reflected form
// the first byte's low bit is the highest power of x. The register is
// taken in by XOR into the first four bytes of the first lane, and an
// accumulator x always stands for "the register after these 16 bytes, from
// a register of 0".
#pragma once

#include "digest/x86/cpu_features.h"

#ifdef COMPLIB_DIGEST_X86

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/crc32_constants.h"

#define COMPLIB_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

namespace complib::digest::x86 {

COMPLIB_CLMUL_TARGET inline __m128i load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

COMPLIB_CLMUL_TARGET inline __m128i foldPair(FoldPair f) {
  return _mm_set_epi64x(static_cast<long long>(f.high), static_cast<long long>(f.low));
}

// acc moved forward by the distance k was made for, plus next: both 64-bit
// halves are multiplied by their constant and the products added.
COMPLIB_CLMUL_TARGET inline __m128i fold128(__m128i acc, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The first 64 bytes or more of a block, with the register taken in, as
// four 128-bit lanes folded forward 512 bits per step, then joined into one
// lane (the products of the first three side by side). Leaves p after the
// last whole 64 bytes.
COMPLIB_CLMUL_TARGET inline __m128i fold4x128(std::uint32_t reg, const unsigned char*& p,
                                              const unsigned char* end) {
  __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load128(p + 16);
  __m128i x2 = load128(p + 32);
  __m128i x3 = load128(p + 48);
  p += 64;
  const __m128i k512 = foldPair(foldBy(512));
  while (end - p >= 64) {
    x0 = fold128(x0, k512, load128(p));
    x1 = fold128(x1, k512, load128(p + 16));
    x2 = fold128(x2, k512, load128(p + 32));
    x3 = fold128(x3, k512, load128(p + 48));
    p += 64;
  }
  const __m128i k384 = foldPair(foldBy(384));
  const __m128i k256 = foldPair(foldBy(256));
  const __m128i k128 = foldPair(foldBy(128));
  return _mm_xor_si128(_mm_xor_si128(fold128(x0, k384, x3), fold128(x1, k256, _mm_setzero_si128())),
                       fold128(x2, k128, _mm_setzero_si128()));
}

// pshufb controls: loading 16 bytes from kShift + r shifts a lane r bytes
// towards its end (zeros in front); from kShift + 16 + r, r bytes towards
// its start (zeros behind). 0x80 makes pshufb write a zero.
alignas(64) inline constexpr unsigned char kShift[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

// The accumulator followed by the last r bytes of the message (1..15),
// which end at end; the 16 bytes before end are readable. The 16 + r bytes
// split into a lane of r of the accumulator's bytes (zeros in front, which
// change nothing) and the lane of the last 16 bytes; the first is folded
// onto the second.
COMPLIB_CLMUL_TARGET inline __m128i foldTail(__m128i acc, const unsigned char* end, std::size_t r) {
  const __m128i toEnd = load128(kShift + r);                             // shift by 16 - r towards the end
  const __m128i toStart = load128(kShift + 16 + r);                      // shift by r towards the start
  const __m128i first = _mm_shuffle_epi8(acc, toEnd);                    // acc[0..r) at the lane's end
  const __m128i rest = _mm_shuffle_epi8(acc, toStart);                   // acc[r..16) at the lane's start
  const __m128i last = _mm_blendv_epi8(load128(end - 16), rest, toEnd);  // rest, then the r bytes
  return fold128(first, foldPair(foldBy(128)), last);
}

// The register after the 16 bytes of x (from a register of 0): 128 bits to
// 64 by two folds, then Barrett reduction to 32.
COMPLIB_CLMUL_TARGET inline std::uint32_t reduce128(__m128i x) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i k = foldPair(foldBy(128));
  __m128i t = _mm_clmulepi64_si128(x, k, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  k = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  t = _mm_srli_si128(x, 4);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x00), t);
  k = _mm_set_epi64x(static_cast<long long>(kBarrett), static_cast<long long>(kReflectedPoly33));
  t = _mm_and_si128(x, low32);
  t = _mm_clmulepi64_si128(t, k, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x, 1));
}

}  // namespace complib::digest::x86

#endif
