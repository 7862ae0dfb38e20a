// Adler-32 with AVX2, 32 bytes per step, two steps per round.
#include "digest/checksum_paths.h"
#include "digest/x86/x86_paths.h"

#ifdef COMPLIB_DIGEST_X86

#include <immintrin.h>

namespace complib::digest::x86 {

namespace {

#define COMPLIB_AVX2_TARGET __attribute__((target("avx2")))

// Bytes between two reductions of the sums. Within a run the lane sums stay
// far from their limits (32 KiB of 0xFF bytes gives weighted sums under
// 2^28 per 32-bit lane), and the sums are joined in 64 bits.
constexpr std::size_t kRun = 32768;

COMPLIB_AVX2_TARGET inline std::uint64_t sum64(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(s, 1));
}

COMPLIB_AVX2_TARGET inline std::uint64_t sum32(__m256i v) {
  return sum64(_mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1))));
}

}  // namespace

// Over a run of L bytes, A grows by the byte sum and B by L times the
// starting A plus every byte weighted by the number of bytes from it to the
// end of the run. Per step of 32 bytes the byte sums go into s1 (64-bit
// lanes), the byte sums of all earlier steps into prev (to be weighted by
// 32), and the bytes weighted 32..1 into s2.
COMPLIB_AVX2_TARGET std::uint32_t adler32Avx2(std::uint32_t a, std::uint32_t b, const unsigned char* p,
                                              std::size_t length) {
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (length >= 32) {
    const std::size_t n = (length < kRun ? length : kRun) & ~std::size_t{31};
    const unsigned char* const end = p + n;
    __m256i s1 = zero, prev = zero, s2a = zero, s2b = zero;
    while (end - p >= 64) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      prev = _mm256_add_epi64(prev, s1);
      s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(v0, zero));
      prev = _mm256_add_epi64(prev, s1);
      s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(v1, zero));
      s2a = _mm256_add_epi32(s2a, _mm256_madd_epi16(_mm256_maddubs_epi16(v0, weights), ones));
      s2b = _mm256_add_epi32(s2b, _mm256_madd_epi16(_mm256_maddubs_epi16(v1, weights), ones));
      p += 64;
    }
    if (p != end) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      prev = _mm256_add_epi64(prev, s1);
      s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(v, zero));
      s2a = _mm256_add_epi32(s2a, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
      p += 32;
    }
    const std::uint64_t bb = b + std::uint64_t{a} * n + 32 * sum64(prev) + sum32(_mm256_add_epi32(s2a, s2b));
    a = static_cast<std::uint32_t>((a + sum64(s1)) % kAdlerBase);
    b = static_cast<std::uint32_t>(bb % kAdlerBase);
    length -= n;
  }
  return adler32Portable(a, b, p, length);
}

#undef COMPLIB_AVX2_TARGET

}  // namespace complib::digest::x86

#endif
