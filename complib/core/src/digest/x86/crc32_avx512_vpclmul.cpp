// CRC-32 by carry-less multiply folding on 512-bit registers (VPCLMULQDQ
// with AVX-512): each register holds four 128-bit lanes, so one register
// folds forward 512 bits per step and four registers side by side 2048
// bits. The registers are joined into one, that one into a single 128-bit
// lane, and the rest is the 128-bit path's end (crc32_fold.h). A block of
// under 16 bytes is one masked load and one reduction.
#include "digest/x86/crc32_fold.h"
#include "digest/x86/x86_paths.h"

#ifdef COMPLIB_DIGEST_X86

namespace complib::digest::x86 {

#define COMPLIB_VPCLMUL_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")))

namespace {

COMPLIB_VPCLMUL_TARGET inline __m512i load512(const unsigned char* q) {
  return _mm512_loadu_si512(q);
}

// The same pair of constants in all four 128-bit lanes.
COMPLIB_VPCLMUL_TARGET inline __m512i foldPair512(FoldPair f) {
  const auto lo = static_cast<long long>(f.low);
  const auto hi = static_cast<long long>(f.high);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Each 128-bit lane of acc moved forward by the distance k was made for,
// plus next.
COMPLIB_VPCLMUL_TARGET inline __m512i fold512(__m512i acc, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// The constants that move lanes 0, 1 and 2 of a register onto lane 3.
alignas(64) constexpr std::uint64_t kJoinLanes[8] = {
    foldBy(3 * 128).low,
    foldBy(3 * 128).high,
    foldBy(2 * 128).low,
    foldBy(2 * 128).high,
    foldBy(128).low,
    foldBy(128).high,
    0,
    0,
};

// The four 128-bit lanes of z (in memory order) folded onto the last one.
COMPLIB_VPCLMUL_TARGET inline __m128i joinLanes(__m512i z) {
  const __m512i k123 = _mm512_load_si512(kJoinLanes);
  const __m512i lo = _mm512_clmulepi64_epi128(z, k123, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(z, k123, 0x11);
  const __m512i all = _mm512_ternarylogic_epi64(lo, hi, _mm512_maskz_mov_epi64(0xC0, z), 0x96);
  const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, all, 0),
                                        _mm512_maskz_extracti64x4_epi64(0xFF, all, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

// Below this length the 128-bit lanes are as quick: the 512-bit ones pay
// for joining their lanes.
constexpr std::size_t kWideMinimum = 256;

}  // namespace

COMPLIB_VPCLMUL_TARGET std::uint32_t crc32Avx512Vpclmul(std::uint32_t reg, const unsigned char* p,
                                                        std::size_t n) {
  const __m128i regLane = _mm_cvtsi32_si128(static_cast<int>(reg));
  if (n < 16) {
    if (n == 0) return reg;
    // The register's low n bytes go into the n message bytes; its high bytes
    // (when n < 4) only move down. The n bytes, shifted to the end of a lane
    // behind zeros, reduce to the rest.
    const auto mask = static_cast<__mmask16>((1u << n) - 1);
    __m128i x = _mm_xor_si128(_mm_maskz_loadu_epi8(mask, p), _mm_maskz_mov_epi8(mask, regLane));
    x = _mm_shuffle_epi8(x, load128(kShift + n));
    return reduce128(x) ^ (n < 4 ? reg >> (8 * n) : 0);
  }
  const unsigned char* const end = p + n;
  __m128i x;
  if (n >= kWideMinimum) {
    __m512i z = _mm512_xor_si512(load512(p), _mm512_zextsi128_si512(regLane));
    p += 64;
    if (end - p >= 192) {
      __m512i z1 = load512(p);
      __m512i z2 = load512(p + 64);
      __m512i z3 = load512(p + 128);
      p += 192;
      const __m512i k2048 = foldPair512(foldBy(4 * 512));
      while (end - p >= 256) {
        z = fold512(z, k2048, load512(p));
        z1 = fold512(z1, k2048, load512(p + 64));
        z2 = fold512(z2, k2048, load512(p + 128));
        z3 = fold512(z3, k2048, load512(p + 192));
        p += 256;
      }
      // z * x^1536 + z1 * x^1024 + z2 * x^512 + z3, the products side by side.
      const __m512i k1536 = foldPair512(foldBy(3 * 512));
      const __m512i k1024 = foldPair512(foldBy(2 * 512));
      const __m512i k512 = foldPair512(foldBy(512));
      __m512i sum = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k1536, 0x00),
                                              _mm512_clmulepi64_epi128(z, k1536, 0x11), z3, 0x96);
      sum = _mm512_ternarylogic_epi64(sum, _mm512_clmulepi64_epi128(z1, k1024, 0x00),
                                      _mm512_clmulepi64_epi128(z1, k1024, 0x11), 0x96);
      z = _mm512_ternarylogic_epi64(sum, _mm512_clmulepi64_epi128(z2, k512, 0x00),
                                    _mm512_clmulepi64_epi128(z2, k512, 0x11), 0x96);
    }
    const __m512i k512 = foldPair512(foldBy(512));
    while (end - p >= 64) {
      z = fold512(z, k512, load512(p));
      p += 64;
    }
    x = joinLanes(z);
  } else if (n >= 64) {
    x = fold4x128(reg, p, end);
  } else {
    x = _mm_xor_si128(load128(p), regLane);
    p += 16;
  }
  const __m128i k128 = foldPair(foldBy(128));
  while (end - p >= 16) {
    x = fold128(x, k128, load128(p));
    p += 16;
  }
  if (p != end) x = foldTail(x, end, static_cast<std::size_t>(end - p));
  return reduce128(x);
}

#undef COMPLIB_VPCLMUL_TARGET

}  // namespace complib::digest::x86

#endif
