// Clearing memory that held a secret, so no copy stays behind.
#pragma once

#include <cstddef>

namespace platform {

// Sets n bytes at p to zero in a way the compiler may not drop, even when
// the memory is never read again. A null p with n 0 does nothing.
void secureWipe(void* p, std::size_t n);

}  // namespace platform
