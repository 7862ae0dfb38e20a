// Texts and measurements the library's diagnostic lines print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace tarnbridge {

// "%02x:%02x:%02x:%02x:%02x:%02x".
std::string macText(const std::uint8_t mac[6]);
// "%d:%02d:%02d %d/%02d/%d" of the local time; empty (with a log line) when
// the buffer is too small.
char* szDateTime(std::time_t t, char* buffer, std::size_t size);
// "%d:%02d:%02d" of the local time.
std::string timeText(std::time_t t);
// Bytes of the calling thread's stack in use.
int stackUsage();

}  // namespace tarnbridge
