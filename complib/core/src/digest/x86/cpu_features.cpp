#include "digest/x86/cpu_features.h"

#ifdef COMPLIB_DIGEST_X86

namespace complib::digest::x86 {

// __builtin_cpu_supports reads what the processor was asked once per
// process, including for the AVX and AVX-512 features whether the operating
// system saves the registers they use. __builtin_cpu_init makes sure the
// asking is done even when the first checksum runs in a static initialiser.

bool hasPclmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool hasAvx512() {
  __builtin_cpu_init();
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
