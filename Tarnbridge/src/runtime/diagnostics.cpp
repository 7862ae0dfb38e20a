/*
 * Formats hardware addresses and local times as text, and measures stack use, for log lines.
 */
#include "runtime/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "platform/sysinfo.h"
#include "runtime/events.h"

namespace tarnbridge {

std::string macText(const std::uint8_t mac[6]) {
  // Six pairs and five colons make 17 characters, plus the NUL.
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return t;
}

char* szDateTime(std::time_t t, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return buffer;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%d:%02d:%02d %d/%02d/%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  // n excludes the NUL, so n equal to size is already too long: "9:05:07 3/04/2024" has 17
  // characters and needs 18 bytes. A short buffer gets an empty string, not a cut one.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = 0;
    debugText("szDateTime: Overflow of output buffer, not copied");
    return buffer;
  }
  std::memcpy(buffer, text, static_cast<std::size_t>(n) + 1);
  return buffer;
}

std::string timeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

int stackUsage() {
  return static_cast<int>(platform::currentThreadStackUsed());
}

}  // namespace tarnbridge
