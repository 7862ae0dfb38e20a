// The ways the checksums can be computed. Each checksum has a portable path
// and may have processor-specific ones (in x86/ and the like); every path is
// a complete function that takes a block of any length, so a short block
// costs one indirect call and nothing else. checksum_paths.cpp is the one
// place that lists the paths and picks the best one this processor can run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace complib::digest {

// Adler-32 works modulo this prime. Reducing the sums once per run of
// kAdlerRun bytes gives the same result as reducing after every byte: it is
// the longest run for which the sums cannot overflow 32 bits (the bound zlib
// uses).
inline constexpr std::uint32_t kAdlerBase = 65521;
inline constexpr std::size_t kAdlerRun = 5552;

// Folds n bytes at p into the CRC-32 register (not complemented) and returns
// the new register. p may be null only when n is 0.
using Crc32Update = std::uint32_t (*)(std::uint32_t reg, const unsigned char* p, std::size_t n);

// Adds n bytes at p to the Adler-32 sums a and b (both below kAdlerBase) and
// returns (b << 16) | a, both again below kAdlerBase.
using Adler32Update = std::uint32_t (*)(std::uint32_t a, std::uint32_t b, const unsigned char* p,
                                        std::size_t n);

struct Crc32Path {
  const char* name;
  bool (*usable)();  // null: every processor
  Crc32Update update;
};

struct Adler32Path {
  const char* name;
  bool (*usable)();
  Adler32Update update;
};

// The portable paths (crc32.cpp, adler32.cpp): every processor runs them,
// and the processor-specific paths hand them what they do not take.
std::uint32_t crc32Portable(std::uint32_t reg, const unsigned char* p, std::size_t n);
std::uint32_t adler32Portable(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t n);

// The path in use. It starts as a stub that picks the best path this
// processor can run, installs it and passes the call on, so after the first
// call a checksum is one load and one call, with no check. A test may
// install another path (complib/core/testing/checksum_testing.h). Relaxed
// loads suffice: the pointers name code, never data published with them.
extern std::atomic<Crc32Update> g_crc32Update;
extern std::atomic<Adler32Update> g_adler32Update;

inline std::uint32_t crc32Update(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  return g_crc32Update.load(std::memory_order_relaxed)(reg, p, n);
}
inline std::uint32_t adler32Update(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t n) {
  return g_adler32Update.load(std::memory_order_relaxed)(a, b, p, n);
}

}  // namespace complib::digest
