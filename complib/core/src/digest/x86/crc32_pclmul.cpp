// CRC-32 by carry-less multiply folding: four 128-bit lanes folded forward
// 512 bits per step, joined into one, then reduced to 32 bits (Barrett).
#include "digest/x86/x86_paths.h"

#ifdef COMPLIB_DIGEST_X86

#include <immintrin.h>

#include "digest/crc32_constants.h"

namespace complib::digest::x86 {

namespace {

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CLMUL_TARGET inline __m128i load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// acc times x^(the lane distance), plus the next block: both 64-bit halves
// are multiplied by their constant in k and the products added.
CLMUL_TARGET inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds n bytes (n >= 64 and a multiple of 16) into the register.
CLMUL_TARGET std::uint32_t crcClmul(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  // Four lanes of 128 bits, folded forward by 512 bits per step.
  __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = load128(p + 16);
  __m128i x3 = load128(p + 32);
  __m128i x4 = load128(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (n >= 64) {
    x1 = fold(x1, k, load128(p));
    x2 = fold(x2, k, load128(p + 16));
    x3 = fold(x3, k, load128(p + 32));
    x4 = fold(x4, k, load128(p + 48));
    p += 64;
    n -= 64;
  }
  // Four lanes into one, then the remaining 16-byte blocks.
  k = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  while (n >= 16) {
    x1 = fold(x1, k, load128(p));
    p += 16;
    n -= 16;
  }
  // 128 bits down to 64, then to 32 with a Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  k = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);
  k = _mm_set_epi64x(static_cast<long long>(kBarrett), static_cast<long long>(kReflectedPoly33));
  t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, k, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef CLMUL_TARGET

}  // namespace

std::size_t crc32Pclmul(std::uint32_t& reg, const unsigned char* p, std::size_t n) {
  if (n < 64) return 0;
  const std::size_t whole = n & ~std::size_t{15};
  reg = crcClmul(reg, p, whole);
  return whole;
}

}  // namespace complib::digest::x86

#endif
