// The ways the checksums can be computed. Each checksum has a portable path
// and may have processor-specific ones (in x86/ and the like); a path takes
// the leading part of a block it is good at and the portable code does the
// rest. checksum_paths.cpp is the one place that lists the paths and picks
// the best one this processor can run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace complib::digest {

// Adler-32 works modulo this prime. Reducing the sums once per run of
// kAdlerRun bytes gives the same result as reducing after every byte: it is
// the longest run for which the sums cannot overflow 32 bits (the bound zlib
// uses).
inline constexpr std::uint32_t kAdlerBase = 65521;
inline constexpr std::size_t kAdlerRun = 5552;

// A CRC-32 path. update folds a leading part of the n bytes at p into the
// register (not complemented) and returns how many bytes it took: none when
// the block is too short for it. Null for the portable path, which takes
// everything.
struct Crc32Path {
  const char* name;
  bool (*usable)();  // null: every processor
  std::size_t (*update)(std::uint32_t& reg, const unsigned char* p, std::size_t n);
};

// An Adler-32 path. update adds a leading part of the n bytes at p to the
// sums a and b (both below kAdlerBase before and after) and returns how many
// bytes it took. Null for the portable path.
struct Adler32Path {
  const char* name;
  bool (*usable)();
  std::size_t (*update)(std::uint32_t& a, std::uint32_t& b, const unsigned char* p, std::size_t n);
};

// The path in use: the best this processor can run, unless a test chose
// another (complib/core/testing/checksum_paths.h).
const Crc32Path& crc32Path();
const Adler32Path& adler32Path();

}  // namespace complib::digest
