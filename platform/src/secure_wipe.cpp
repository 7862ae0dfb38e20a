/*
 * Overwrites memory with zeros through explicit_bzero, which the compiler does not optimise away.
 */
#include "platform/secure_wipe.h"

#include <string.h>

namespace platform {

void secureWipe(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  explicit_bzero(p, n);
}

}  // namespace platform
