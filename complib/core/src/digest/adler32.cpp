// Adler-32 (RFC 1950), portable: the sums are reduced once per run of
// kAdlerRun bytes. The processor-specific paths (x86/ and the like) hand
// their last few bytes to adler32Portable.
#include "complib/core/checksum.h"
#include "digest/checksum_paths.h"

namespace complib {

namespace digest {

std::uint32_t adler32Portable(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t length) {
  while (length > 0) {
    std::size_t n = length < kAdlerRun ? length : kAdlerRun;
    length -= n;
    while (n >= 16) {
      for (int i = 0; i < 16; ++i) {
        a += p[i];
        b += a;
      }
      p += 16;
      n -= 16;
    }
    while (n--) {
      a += *p++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return (b << 16) | a;
}

}  // namespace digest

std::uint32_t Adler32::update(std::uint32_t value, const void* data, std::size_t length) {
  if (!data || length == 0) return value;
  // Each sum is under 2^16, so one subtraction reduces it.
  std::uint32_t a = value & 0xFFFF, b = value >> 16;
  a = a >= digest::kAdlerBase ? a - digest::kAdlerBase : a;
  b = b >= digest::kAdlerBase ? b - digest::kAdlerBase : b;
  return digest::adler32Update(a, b, static_cast<const unsigned char*>(data), length);
}

}  // namespace complib
