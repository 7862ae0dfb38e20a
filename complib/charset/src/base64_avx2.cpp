// Base64 with AVX2: 24 bytes to 32 letters and back per step. The letters
// are computed from each 6-bit value's range (A-Z, a-z, 0-9, the two last
// letters) rather than looked up, and a step of text holding anything but
// letters is left to the portable loop.
#include "base64_paths.h"

#ifdef COMPLIB_BASE64_X86

#include <immintrin.h>

namespace complib::base64_detail {

#define COMPLIB_AVX2_TARGET __attribute__((target("avx2")))

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

namespace {

// 12 bytes in each 128-bit lane (four groups) to their 6-bit values, one a
// byte, in letter order.
COMPLIB_AVX2_TARGET inline __m256i sixBitValues(__m256i in) {
  // Each 32-bit lane gets its group's bytes as b1 b0 b2 b1: the four values
  // then sit in two 16-bit halves, where multiplies move them into place.
  const __m256i groups =
      _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1,
                                               4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                        _mm256_set1_epi32(0x04000040));
  const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                        _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(ac, bd);
}

// 6-bit values to letters: each value plus the offset of its range.
COMPLIB_AVX2_TARGET inline __m256i letters(__m256i v, __m256i offsets) {
  // Range index: 0 for a-z (26-51), 1-10 for the digits (52-61), 11 and 12
  // for the last two, 13 for A-Z (0-25).
  __m256i range = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), v);
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, range));
}

COMPLIB_AVX2_TARGET inline __m256i offsetTable(char c62, char c63) {
  const __m128i t =
      _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, char(c62 - 62), char(c63 - 63), 65, 0, 0);
  return _mm256_broadcastsi128_si256(t);
}

// Lanes of c in [lo, hi] (all below 0x80: bytes from 0x80 up compare as
// negative and fall outside).
COMPLIB_AVX2_TARGET inline __m256i inRange(__m256i c, char lo, char hi) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(char(lo - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(char(hi + 1)), c));
}

// Letters of the standard alphabet to their values; *bad gets a lane mask
// of everything else.
COMPLIB_AVX2_TARGET inline __m256i values(__m256i c, __m256i* bad) {
  const __m256i upper = inRange(c, 'A', 'Z');
  const __m256i lower = inRange(c, 'a', 'z');
  const __m256i digit = inRange(c, '0', '9');
  const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
  const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
  const __m256i letter =
      _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(upper, lower), _mm256_or_si256(digit, plus)), slash);
  *bad = _mm256_andnot_si256(letter, _mm256_set1_epi8(-1));
  __m256i shift = _mm256_and_si256(upper, _mm256_set1_epi8(-65));
  shift = _mm256_or_si256(shift, _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
  shift = _mm256_or_si256(shift, _mm256_and_si256(digit, _mm256_set1_epi8(4)));
  shift = _mm256_or_si256(shift, _mm256_and_si256(plus, _mm256_set1_epi8(62 - '+')));
  shift = _mm256_or_si256(shift, _mm256_and_si256(slash, _mm256_set1_epi8(63 - '/')));
  return _mm256_add_epi8(c, shift);
}

}  // namespace

COMPLIB_AVX2_TARGET void encodeGroupsAvx2(const std::uint8_t* in, std::size_t groups, std::uint8_t* out,
                                          const char* alpha) {
  if (knownAlphabet(alpha) < 0) return encodeGroupsPortable(in, groups, out, alpha);
  const __m256i offsets = offsetTable(alpha[62], alpha[63]);
  // Each step reads 16 bytes at 0 and at 12 (28 in all) and uses 24.
  while (groups * 3 >= 28) {
    const __m256i raw =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), letters(sixBitValues(raw), offsets));
    in += 24;
    out += 32;
    groups -= 8;
  }
  encodeGroupsPortable(in, groups, out, alpha);
}

COMPLIB_AVX2_TARGET std::size_t decodeGroupsAvx2(const std::uint8_t* s, std::size_t n, std::uint8_t* out) {
  std::size_t done = 0;
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  // Three bytes of each 32-bit lane, first byte first; the last four of
  // each 128-bit lane are left out.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                         5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  while (n - 4 * done >= 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * done));
    __m256i bad;
    const __m256i v = values(c, &bad);
    if (!_mm256_testz_si256(bad, bad)) break;
    // a b c d -> (a << 6 | b) and (c << 6 | d) in 16 bits -> 24 bits.
    const __m256i twelve = _mm256_maddubs_epi16(v, pairs);
    const __m256i bits = _mm256_madd_epi16(twelve, quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bits, order), join);
    std::uint8_t* dst = out + 3 * done;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm256_extracti128_si256(bytes, 1));
    done += 8;
  }
  return done + decodeGroupsPortable(s + 4 * done, n - 4 * done, out + 3 * done);
}

}  // namespace complib::base64_detail

#endif
