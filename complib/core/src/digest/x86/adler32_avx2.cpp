// Adler-32 with AVX2, 32 bytes per step.
#include "digest/x86/x86_paths.h"

#ifdef COMPLIB_DIGEST_X86

#include <immintrin.h>

#include "digest/checksum_paths.h"

namespace complib::digest::x86 {

// Over a run of L bytes, A grows by the byte sum and B by L times the
// starting A plus every byte weighted by the number of bytes from it to the
// end of the run. Per step the byte sums go into s1, the weighted sums
// within the 32 bytes into s2, and the sums of the earlier steps into prev
// (weighted by 32 at the end).
__attribute__((target("avx2"))) std::size_t adler32Avx2(std::uint32_t& a, std::uint32_t& b,
                                                        const unsigned char* p, std::size_t length) {
  if (length < 64) return 0;
  constexpr std::size_t kRun = kAdlerRun / 32 * 32;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t taken = 0;
  while (length >= 32) {
    const std::size_t n = (length < kRun ? length : kRun) & ~std::size_t{31};
    __m256i s1 = zero, s2 = zero, prev = zero;
    for (std::size_t i = 0; i < n; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      prev = _mm256_add_epi32(prev, s1);
      s1 = _mm256_add_epi32(s1, _mm256_sad_epu8(v, zero));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    alignas(32) std::uint32_t l1[8], lp[8], l2[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l1), s1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lp), prev);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l2), s2);
    std::uint64_t sum1 = 0, sumPrev = 0, sum2 = 0;
    for (int i = 0; i < 8; ++i) {
      sum1 += l1[i];
      sumPrev += lp[i];
      sum2 += l2[i];
    }
    const std::uint64_t bb = b + std::uint64_t{a} * n + 32 * sumPrev + sum2;
    a = static_cast<std::uint32_t>((a + sum1) % kAdlerBase);
    b = static_cast<std::uint32_t>(bb % kAdlerBase);
    p += n;
    length -= n;
    taken += n;
  }
  return taken;
}

}  // namespace complib::digest::x86

#endif
