// Random bytes from the kernel's cryptographically secure generator.
#pragma once

#include <cstddef>

namespace platform {

// Fills n bytes at buf from getrandom(2) (falling back to /dev/urandom on
// kernels without it). True only when every byte was filled; false for a
// null buffer with n > 0.
bool secureRandomBytes(void* buf, std::size_t n);

// True when the secure generator can be used at all.
bool secureRandomAvailable();

} // namespace platform
