// The x86-64 checksum paths. Each is compiled for its instruction set with a
// target attribute, so the rest of the library stays runnable on any x86-64
// processor; checksum_paths.cpp calls one only when cpu_features.h says the
// processor has what it needs. Each takes a block of any length.
#pragma once

#include "digest/x86/cpu_features.h"

#ifdef COMPLIB_DIGEST_X86

#include <cstddef>
#include <cstdint>

namespace complib::digest::x86 {

// CRC-32 by carry-less multiply folding of 128-bit lanes (PCLMULQDQ); blocks
// under 16 bytes go to the portable code.
std::uint32_t crc32Pclmul(std::uint32_t reg, const unsigned char* p, std::size_t n);

// CRC-32 by carry-less multiply folding of 512-bit lanes (VPCLMULQDQ with
// AVX-512); blocks under 16 bytes with one masked load.
std::uint32_t crc32Avx512Vpclmul(std::uint32_t reg, const unsigned char* p, std::size_t n);

// Adler-32 with AVX2, 32 bytes per step; the last few bytes go to the
// portable code.
std::uint32_t adler32Avx2(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t n);

// Adler-32 with AVX-512, 64 bytes per step, the last step masked; the
// weighted sums with the 8-bit dot product where the processor has it.
std::uint32_t adler32Avx512(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t n);
std::uint32_t adler32Avx512Vnni(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t n);

}  // namespace complib::digest::x86

#endif
