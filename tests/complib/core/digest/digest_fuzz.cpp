// Differential fuzz target: our CRC-32 and Adler-32 against zlib and our MD5
// against OpenSSL, for the input fed whole and in pieces the input chooses,
// on the CRC-32 and Adler-32 paths the input chooses among those this
// processor can run (on x86-64 with AVX-512: 512-bit and 128-bit carry-less
// multiply, AVX-512 with and without VNNI, AVX2, portable).
#include "complib/core/checksum.h"
#include "complib/core/md5.h"
#include "complib/core/testing/checksum_testing.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  // First byte: which CRC-32 path (low nibble) and which Adler-32 path
  // (high nibble) of those this processor can run; second: a seed for the
  // split points. The rest is the message.
  using complib::checksum_testing::Checksum;
  static const auto crcPaths = complib::checksum_testing::usablePaths(Checksum::Crc32);
  static const auto adlerPaths = complib::checksum_testing::usablePaths(Checksum::Adler32);
  if (!complib::checksum_testing::forcePath(Checksum::Crc32, crcPaths[(data[0] & 15) % crcPaths.size()]) ||
      !complib::checksum_testing::forcePath(Checksum::Adler32,
                                            adlerPaths[(data[0] >> 4) % adlerPaths.size()]))
    std::abort();
  std::uint32_t seed = data[1];
  const std::uint8_t* msg = data + 2;
  const std::size_t n = size - 2;

  const std::uint32_t zCrc = static_cast<std::uint32_t>(crc32_z(0, msg, n));
  const std::uint32_t zAdler = static_cast<std::uint32_t>(adler32_z(1, msg, n));
  unsigned char sslMd5[EVP_MAX_MD_SIZE];
  unsigned int sslLen = 0;
  if (!EVP_Digest(msg, n, sslMd5, &sslLen, EVP_md5(), nullptr) || sslLen != 16)
    std::abort();

  complib::Crc32 crc;
  complib::Md5Context md5;
  std::uint32_t adler = 1;
  std::size_t at = 0;
  while (at < n) {
    seed = seed * 1103515245u + 12345u;
    // Mostly short pieces, now and then one long enough for the widest
    // steps of the vector paths.
    std::size_t piece = (seed >> 16) % ((seed & 0x300) ? 97 : 1100);
    if (piece > n - at)
      piece = n - at;
    crc.update(msg + at, piece);
    adler = complib::Adler32::update(adler, msg + at, piece);
    md5.update(msg + at, piece);
    at += piece;
  }
  std::uint8_t digest[16];
  md5.finish(digest);

  if (crc.getValue() != zCrc || adler != zAdler || std::memcmp(digest, sslMd5, 16) != 0)
    std::abort();
  if (n <= 0x7FFFFFFF &&
      complib::crc32WithTextGuess(msg, static_cast<std::int32_t>(n)) != zCrc)
    std::abort();
  if (complib::Adler32::checksum(msg, n) != zAdler)
    std::abort();
  complib::Md5Context whole;
  whole.digestBytes(msg, n, digest);
  if (std::memcmp(digest, sslMd5, 16) != 0)
    std::abort();
  return 0;
}
