// Adler-32 (RFC 1950): the sums are reduced once per run of kAdlerRun
// bytes. A processor-specific path, when there is one, takes the long
// stretch of a block first.
#include "complib/core/checksum.h"
#include "digest/checksum_paths.h"

namespace complib {

namespace {

using digest::kAdlerBase;
using digest::kAdlerRun;

void adlerPortable(std::uint32_t& a, std::uint32_t& b, const unsigned char* p, std::size_t length) {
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
}

}  // namespace

std::uint32_t Adler32::update(std::uint32_t value, const void* data, std::size_t length) {
  if (!data || length == 0) return value;
  std::uint32_t a = (value & 0xFFFF) % kAdlerBase;
  std::uint32_t b = (value >> 16) % kAdlerBase;
  const auto* p = static_cast<const unsigned char*>(data);
  const digest::Adler32Path& path = digest::adler32Path();
  if (path.update) {
    const std::size_t taken = path.update(a, b, p, length);
    p += taken;
    length -= taken;
  }
  adlerPortable(a, b, p, length);
  return (b << 16) | a;
}

}  // namespace complib
