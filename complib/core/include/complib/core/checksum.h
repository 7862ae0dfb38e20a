// CRC-32 and Adler-32 checksums.
//
// Crc32 is the checksum of zlib, PNG and ZIP (ISO 3309 / ITU-T V.42:
// reflected polynomial 0x04C11DB7, initial value 0xFFFFFFFF, final
// complement). Adler32 is the checksum of RFC 1950. Both give the same
// values as zlib's crc32() and adler32().
//
// The CRC-32 lookup table is shared by the whole process. It is built on
// first use and may be released with freeCrc32Table(); a later use builds
// it again. Releasing is safe while other threads checksum: every Crc32
// object keeps the table it started with alive until it is destroyed, and
// one-shot calls hold it for the duration of the call.
//
// Where the processor has the instructions (carry-less multiply for CRC-32,
// AVX2 for Adler-32 on x86-64), long blocks are computed with them; every
// path gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace complib {

namespace detail {
struct Crc32Table;
}  // namespace detail

// Reverses the order of the n low bits of value: bit k becomes bit n-1-k.
// Bits above n are dropped; n is taken as at most 32.
std::uint32_t reflectBits(std::uint32_t value, unsigned n);

// Builds the shared CRC-32 table unless it is already built. Building is
// race-free: concurrent first users wait for one builder.
void ensureCrc32Table();

// Releases the shared table; the next use builds it again. Objects and
// calls that are using the table go on with it safely and the memory is
// returned when the last of them is done.
void freeCrc32Table();

// The running CRC-32 kept by data sources and used for hashing.
class Crc32 {
public:
  // Ensures the shared table and starts as reset() does.
  Crc32();
  Crc32(const Crc32& other);
  Crc32& operator=(const Crc32& other);
  virtual ~Crc32();

  // Starts over: the register becomes 0xFFFFFFFF.
  void reset() { reg_ = 0xFFFFFFFFu; }

  // Adds bytes to the checksum. A null pointer or a length of 0 does
  // nothing.
  void update(const void* data, std::size_t length);

  // The checksum of everything added since the last reset. The register is
  // not changed, so update() may go on.
  std::uint32_t getValue() const { return ~reg_; }

private:
  std::uint32_t reg_ = 0xFFFFFFFFu;
  // The table this object uses; a counted reference, so releasing the
  // shared table never pulls it from under a live object. Null only when
  // memory for the table could not be had; the checksum is then computed
  // bit by bit and is still correct.
  const detail::Crc32Table* table_ = nullptr;
};

// The CRC-32 of a block. A length of 0 or less returns 0 at once and leaves
// the flag alone. When textFlag is given, it also receives a guess whether
// the block is binary (1) or text (0): bytes 0-6 and 128-255 count as
// binary, 7-127 as text, and the block is binary when text / 4 < binary.
std::uint32_t crc32WithTextGuess(const void* data, std::int32_t length,
                                 std::uint16_t* textFlag = nullptr);

// Adler-32. The running value carries sum A in its low 16 bits and sum B in
// its high 16 bits; a fresh checksum starts from 1.
class Adler32 {
public:
  virtual ~Adler32() = default;

  // The value after adding the bytes to a running value. A null pointer or
  // a length of 0 returns the value unchanged.
  static std::uint32_t update(std::uint32_t value, const void* data, std::size_t length);

  // The Adler-32 of a block (update() from 1).
  static std::uint32_t checksum(const void* data, std::size_t length) {
    return update(1, data, length);
  }
};

}  // namespace complib
