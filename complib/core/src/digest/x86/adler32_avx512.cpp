// Adler-32 with AVX-512: 64 bytes per step, four steps per round, the last
// partial step as one masked load. Two builds of the round: with the 8-bit
// dot product (AVX-512 VNNI) and without it.
#include "digest/checksum_paths.h"
#include "digest/x86/x86_paths.h"

#ifdef COMPLIB_DIGEST_X86

#include <immintrin.h>

namespace complib::digest::x86 {

#define COMPLIB_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
#define COMPLIB_AVX512_VNNI_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))

namespace {

// Bytes between two reductions of the sums. Within a run the weighted sums
// stay under 2^31 in all (32 KiB of 0xFF bytes weighted 64..1 gives about
// 2^29), and the sums are joined in 64 bits.
constexpr std::size_t kRun = 32768;

// Over a run of L bytes, A grows by the byte sum and B by L times the
// starting A plus every byte weighted by the number of bytes from it to the
// end of the run. Per step of 64 bytes the byte sums go into s1 (64-bit
// lanes), the byte sums of all earlier steps into prev (to be weighted by
// 64), and the bytes weighted 64..1 into s2 (32-bit lanes).
struct Sums {
  __m512i s1, prev, s2;
};

COMPLIB_AVX512_TARGET inline __m512i weights() {
  return _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                         24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
                         45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
}

// The bytes of v weighted 64..1, added to acc, without VNNI.
COMPLIB_AVX512_TARGET inline __m512i dotBw(__m512i acc, __m512i v, __m512i w) {
  return _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_maddubs_epi16(v, w), _mm512_set1_epi16(1)));
}

// The sum of the 64-bit lanes of v. (The zero-masked forms here and below
// give the same instructions as the plain ones; some compilers warn about
// the plain ones' unset inputs.)
COMPLIB_AVX512_TARGET inline std::uint64_t sum64(__m512i v) {
  const __m256i s = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0),
                                     _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(t)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(t, 1));
}

// The sums of the 64-bit lanes of lo and of the 32-bit lanes of hi, with
// one horizontal addition: hi's lanes are paired into 64-bit lanes and
// moved into the upper halves. Both sums must stay under 2^32.
COMPLIB_AVX512_TARGET inline std::uint64_t sumTwo(__m512i lo64, __m512i hi32) {
  const __m512i pairs =
      _mm512_add_epi64(_mm512_maskz_srli_epi64(0xFF, hi32, 32), hi32);  // low halves: pair sums
  return sum64(_mm512_add_epi64(lo64, _mm512_maskz_slli_epi64(0xFF, pairs, 32)));
}

// A and B after a run of n bytes whose sums are s.
COMPLIB_AVX512_TARGET inline void endRun(std::uint32_t& a, std::uint32_t& b, std::size_t n, const Sums& s) {
  // Per run: s1 under 2^24 in all, prev under 2^32, s2 under 2^31.
  const std::uint64_t both = sumTwo(s.s1, s.s2);
  const std::uint64_t sum1 = both & 0xFFFFFFFFu;
  const std::uint64_t sum2 = both >> 32;
  const std::uint64_t sumPrev = sum64(s.prev);
  const std::uint64_t bb = b + std::uint64_t{a} * n + 64 * sumPrev + sum2;
  a = static_cast<std::uint32_t>((a + sum1) % kAdlerBase);
  b = static_cast<std::uint32_t>(bb % kAdlerBase);
}

// The last n bytes (up to 64) as one masked step: v holds them (zeros
// after), weighted their sums weighted 64..1; each byte's weight is then
// lowered by the 64 - n bytes that are not there.
COMPLIB_AVX512_TARGET inline __m512i loadLast(const unsigned char* p, std::size_t n) {
  return _mm512_maskz_loadu_epi8(n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1, p);
}

COMPLIB_AVX512_TARGET inline std::uint32_t lastStep(std::uint32_t a, std::uint32_t b, std::size_t n,
                                                    __m512i v, __m512i weighted) {
  const std::uint64_t both = sumTwo(_mm512_sad_epu8(v, _mm512_setzero_si512()), weighted);
  const auto sum1 = static_cast<std::uint32_t>(both);
  const auto sum2 = static_cast<std::uint32_t>(both >> 32);
  const auto len = static_cast<std::uint32_t>(n);
  // Under 2^23: B and 64 times A below kAdlerBase, and 64 bytes weighted.
  b = (b + a * len + sum2 - (64 - len) * sum1) % kAdlerBase;
  a += sum1;  // under 2 * kAdlerBase
  a = a >= kAdlerBase ? a - kAdlerBase : a;
  return (b << 16) | a;
}

COMPLIB_AVX512_TARGET inline __m512i load512(const unsigned char* p) {
  return _mm512_loadu_si512(p);
}

// One step: prev takes the sums so far, s1 the byte sums of v.
COMPLIB_AVX512_TARGET inline void sumStep(Sums& s, __m512i v) {
  s.prev = _mm512_add_epi64(s.prev, s.s1);
  s.s1 = _mm512_add_epi64(s.s1, _mm512_sad_epu8(v, _mm512_setzero_si512()));
}

}  // namespace

// The two builds differ only in how the weighted sums are formed (DOT); the
// rounds are written out once here. A block of up to 64 bytes is one masked
// step, kept apart so that it pays for nothing the rounds need.
#define COMPLIB_ADLER512_ROUNDS(DOT)                                                  \
  const __m512i w = weights();                                                        \
  const __m512i zero = _mm512_setzero_si512();                                        \
  while (length >= 64) {                                                              \
    const std::size_t n = (length < kRun ? length : kRun) & ~std::size_t{63};         \
    const unsigned char* const end = p + n;                                           \
    Sums s{zero, zero, zero};                                                         \
    __m512i s2b = zero, s2c = zero, s2d = zero;                                       \
    while (end - p >= 256) {                                                          \
      const __m512i v0 = load512(p), v1 = load512(p + 64);                            \
      const __m512i v2 = load512(p + 128), v3 = load512(p + 192);                     \
      sumStep(s, v0);                                                                 \
      sumStep(s, v1);                                                                 \
      sumStep(s, v2);                                                                 \
      sumStep(s, v3);                                                                 \
      s.s2 = DOT(s.s2, v0, w);                                                        \
      s2b = DOT(s2b, v1, w);                                                          \
      s2c = DOT(s2c, v2, w);                                                          \
      s2d = DOT(s2d, v3, w);                                                          \
      p += 256;                                                                       \
    }                                                                                 \
    while (p != end) {                                                                \
      const __m512i v = load512(p);                                                   \
      sumStep(s, v);                                                                  \
      s.s2 = DOT(s.s2, v, w);                                                         \
      p += 64;                                                                        \
    }                                                                                 \
    s.s2 = _mm512_add_epi32(_mm512_add_epi32(s.s2, s2b), _mm512_add_epi32(s2c, s2d)); \
    endRun(a, b, n, s);                                                               \
    length -= n;                                                                      \
  }                                                                                   \
  const __m512i v = loadLast(p, length);                                              \
  return lastStep(a, b, length, v, DOT(zero, v, w));

#define COMPLIB_ADLER512_SHORT(DOT, ROUNDS)        \
  if (length > 64) return ROUNDS(a, b, p, length); \
  const __m512i v = loadLast(p, length);           \
  return lastStep(a, b, length, v, DOT(_mm512_setzero_si512(), v, weights()));

namespace {

COMPLIB_AVX512_TARGET __attribute__((noinline)) std::uint32_t roundsBw(std::uint32_t a, std::uint32_t b,
                                                                       const unsigned char* p,
                                                                       std::size_t length){
    COMPLIB_ADLER512_ROUNDS(dotBw)}

COMPLIB_AVX512_VNNI_TARGET inline __m512i dotVnni(__m512i acc, __m512i v, __m512i w) {
  return _mm512_dpbusd_epi32(acc, v, w);
}

COMPLIB_AVX512_VNNI_TARGET __attribute__((noinline)) std::uint32_t roundsVnni(std::uint32_t a,
                                                                              std::uint32_t b,
                                                                              const unsigned char* p,
                                                                              std::size_t length) {
  COMPLIB_ADLER512_ROUNDS(dotVnni)
}

}  // namespace

COMPLIB_AVX512_TARGET std::uint32_t adler32Avx512(std::uint32_t a, std::uint32_t b, const unsigned char* p,
                                                  std::size_t length){COMPLIB_ADLER512_SHORT(dotBw, roundsBw)}

COMPLIB_AVX512_VNNI_TARGET std::uint32_t
    adler32Avx512Vnni(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t length) {
  COMPLIB_ADLER512_SHORT(dotVnni, roundsVnni)
}

#undef COMPLIB_ADLER512_SHORT
#undef COMPLIB_ADLER512_ROUNDS
#undef COMPLIB_AVX512_VNNI_TARGET
#undef COMPLIB_AVX512_TARGET

}  // namespace complib::digest::x86

#endif
