#include "digest/x86/cpu_features.h"

#ifdef COMPLIB_DIGEST_X86

namespace complib::digest::x86 {

bool hasPclmul() {
  static const bool present = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return present;
}

bool hasAvx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}

}  // namespace complib::digest::x86

#endif
