// CRC-32 and Adler-32 checksums.
//
// Crc32 is the checksum of zlib, PNG and ZIP (ISO 3309 / ITU-T V.42:
// reflected polynomial 0x04C11DB7, initial value 0xFFFFFFFF, final
// complement). Adler32 is the checksum of RFC 1950. Both give the same
// values as zlib's crc32() and adler32().
//
// The CRC-32 lookup tables are worked out while the library is compiled and
// are part of it, so starting a checksum costs nothing and any number of
// threads may checksum at once. ensureCrc32Table() and freeCrc32Table() are
// kept for the library's start-up and clean-up and have nothing to do.
//
// Where the processor has the instructions (carry-less multiply, on 512-bit
// registers where there are, for CRC-32; AVX-512 or AVX2 for Adler-32 on
// x86-64), blocks are computed with them; every path gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace complib {

class MultiFormText;

// Reverses the order of the n low bits of value: bit k becomes bit n-1-k.
// Bits above n are dropped; n is taken as at most 32.
std::uint32_t reflectBits(std::uint32_t value, unsigned n);

// The CRC-32 table is always there: these do nothing, and every checksum
// after freeCrc32Table() gives the same values as before.
void ensureCrc32Table();
void freeCrc32Table();

namespace detail {
// The register after the n bytes at p (n > 0), on the best path this
// processor has.
std::uint32_t crc32Register(std::uint32_t reg, const void* p, std::size_t n);
}  // namespace detail

// The running CRC-32 kept by data sources and used for hashing.
class Crc32 {
 public:
  // Starts as reset() does.
  Crc32() = default;
  Crc32(const Crc32& other) = default;
  Crc32& operator=(const Crc32& other) = default;
  virtual ~Crc32() = default;

  // Starts over: the register becomes 0xFFFFFFFF.
  void reset() { reg_ = 0xFFFFFFFFu; }

  // Adds bytes to the checksum. A null pointer or a length of 0 does
  // nothing.
  void update(const void* data, std::size_t length) {
    if (data && length != 0) reg_ = detail::crc32Register(reg_, data, length);
  }

  // The checksum of everything added since the last reset. The register is
  // not changed, so update() may go on.
  std::uint32_t getValue() const { return ~reg_; }

  // The CRC-32 of a whole file; 0 when it cannot be opened or read (so a
  // file whose CRC is 0 looks the same: a caller that must tell reads a
  // FileDataSource with crcEnabled). Compiled into complib_io.
  static std::uint32_t crcOfFile(const MultiFormText& path);

 private:
  std::uint32_t reg_ = 0xFFFFFFFFu;
};

// The CRC-32 of a block. A length of 0 or less returns 0 at once and leaves
// the flag alone. When textFlag is given, it also receives a guess whether
// the block is binary (1) or text (0): bytes 0-6 and 128-255 count as
// binary, 7-127 as text, and the block is binary when text / 4 < binary.
std::uint32_t crc32WithTextGuess(const void* data, std::int32_t length, std::uint16_t* textFlag = nullptr);

// Adler-32. The running value carries sum A in its low 16 bits and sum B in
// its high 16 bits; a fresh checksum starts from 1.
class Adler32 {
 public:
  virtual ~Adler32() = default;

  // The value after adding the bytes to a running value. A null pointer or
  // a length of 0 returns the value unchanged.
  static std::uint32_t update(std::uint32_t value, const void* data, std::size_t length);

  // The Adler-32 of a block (update() from 1).
  static std::uint32_t checksum(const void* data, std::size_t length) { return update(1, data, length); }
};

}  // namespace complib
