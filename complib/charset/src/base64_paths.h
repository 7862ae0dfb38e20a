// The inner loops of base64: whole groups encoded, runs of alphabet letters
// decoded. Each has a portable form and, where the processor has them,
// vector forms; base64_paths.cpp chooses one per process (tests can force
// each in turn through complib/charset/testing/base64_testing.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace complib::base64_detail {

// Encodes `groups` whole groups (3 bytes each) of in to 4 letters each of
// out. alpha is the 64-letter alphabet.
using EncodeGroups = void (*)(const std::uint8_t* in, std::size_t groups, std::uint8_t* out,
                              const char* alpha);

// Decodes the leading run of whole 4-letter groups of the standard
// alphabet in s[0, n): stops before the first group holding anything else
// (a skipped character, '=', NUL), which the caller then reads one by one.
// Writes exactly 3 bytes per group consumed; returns the groups consumed.
using DecodeGroups = std::size_t (*)(const std::uint8_t* s, std::size_t n, std::uint8_t* out);

// The choice in use now.
EncodeGroups encodeGroups();
DecodeGroups decodeGroups();

// The portable forms (also the tails of the vector forms).
void encodeGroupsPortable(const std::uint8_t* in, std::size_t groups, std::uint8_t* out, const char* alpha);
std::size_t decodeGroupsPortable(const std::uint8_t* s, std::size_t n, std::uint8_t* out);

#if defined(__x86_64__) && defined(__GNUC__)
#define COMPLIB_BASE64_X86 1
bool hasAvx2();
void encodeGroupsAvx2(const std::uint8_t* in, std::size_t groups, std::uint8_t* out, const char* alpha);
std::size_t decodeGroupsAvx2(const std::uint8_t* s, std::size_t n, std::uint8_t* out);
#endif

// Whether alpha is the standard or the URL-safe alphabet, which the
// table-driven and vector encoders know; any other alphabet is encoded a
// letter at a time. Returns 0 (standard), 1 (URL) or -1.
int knownAlphabet(const char* alpha);

}  // namespace complib::base64_detail
