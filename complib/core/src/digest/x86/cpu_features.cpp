#include "digest/x86/cpu_features.h"

#ifdef COMPLIB_DIGEST_X86

namespace complib::digest::x86 {

// __builtin_cpu_supports asks the processor once per process, and for the
// AVX and AVX-512 features also whether the operating system saves the
// registers they use.

bool hasPclmul() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool hasAvx2() {
  return __builtin_cpu_supports("avx2");
}

bool hasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

bool hasAvx512Vnni() {
  return hasAvx512() && __builtin_cpu_supports("avx512vnni");
}

bool hasAvx512Vpclmul() {
  return hasAvx512() && hasPclmul() && __builtin_cpu_supports("vpclmulqdq");
}

}  // namespace complib::digest::x86

#endif
