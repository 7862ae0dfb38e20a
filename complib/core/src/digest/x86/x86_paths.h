// The x86-64 checksum paths. Each is compiled for its instruction set with a
// target attribute, so the rest of the library stays runnable on any x86-64
// processor; checksum_paths.cpp calls one only when cpu_features.h says the
// processor has what it needs.
#pragma once

#include "digest/x86/cpu_features.h"

#ifdef COMPLIB_DIGEST_X86

#include <cstddef>
#include <cstdint>

namespace complib::digest::x86 {

// CRC-32 by carry-less multiply folding: takes the whole 16-byte blocks of
// a block of 64 bytes or more.
std::size_t crc32Pclmul(std::uint32_t& reg, const unsigned char* p, std::size_t n);

// Adler-32 with AVX2, 32 bytes per step: takes the whole 32-byte steps of a
// block of 64 bytes or more.
std::size_t adler32Avx2(std::uint32_t& a, std::uint32_t& b, const unsigned char* p, std::size_t n);

}  // namespace complib::digest::x86

#endif
