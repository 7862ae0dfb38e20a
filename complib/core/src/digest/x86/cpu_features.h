// What the x86-64 processor running us can do, asked once per process.
// COMPLIB_DIGEST_X86 is defined where the x86 paths are built.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define COMPLIB_DIGEST_X86 1

namespace complib::digest::x86 {

// Carry-less multiply (PCLMULQDQ) with SSE4.1.
bool hasPclmul();
// AVX2 (with the operating system saving the wide registers).
bool hasAvx2();

}  // namespace complib::digest::x86

#endif
