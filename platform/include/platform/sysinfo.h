// Facts about the running system and thread.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Kernel version as "major.minor.patch" (from uname), e.g. "6.1.0".
std::string osVersionText();
// Kernel major version number (the first number of osVersionText).
int osMajorVersion();
// Size in bytes of the calling thread's stack, 0 when it cannot be told.
std::size_t currentThreadStackSize();
// Bytes of the calling thread's stack in use now (approximate).
std::size_t currentThreadStackUsed();

} // namespace platform
