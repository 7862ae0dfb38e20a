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
// AVX-512 foundation, byte and word, and 128/256-bit forms (with the
// operating system saving the 512-bit registers).
bool hasAvx512();
// hasAvx512 with the 8-bit dot product (AVX-512 VNNI).
bool hasAvx512Vnni();
// hasAvx512 with carry-less multiply on 512-bit registers (VPCLMULQDQ).
bool hasAvx512Vpclmul();

}  // namespace complib::digest::x86

#endif
