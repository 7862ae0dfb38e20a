// CRC-32 by carry-less multiply folding (PCLMULQDQ): four 128-bit lanes
// folded forward 512 bits per step, joined into one, the last 16-byte
// blocks and the last partial block folded in, then reduced to 32 bits.
#include "digest/checksum_paths.h"
#include "digest/x86/crc32_fold.h"
#include "digest/x86/x86_paths.h"

#ifdef COMPLIB_DIGEST_X86

namespace complib::digest::x86 {

COMPLIB_CLMUL_TARGET std::uint32_t crc32Pclmul(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  if (n < 16) return crc32Portable(reg, p, n);
  const unsigned char* const end = p + n;
  __m128i x;
  if (n >= 64) {
    x = fold4x128(reg, p, end);
  } else {
    x = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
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

}  // namespace complib::digest::x86

#endif
