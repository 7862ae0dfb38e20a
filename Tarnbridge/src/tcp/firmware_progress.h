// The progress a firmware transfer gives the host in EVENT_FIRMWARE_STATUS:
// an endpoint image's share sent, and the value an answer of an endpoint
// (code 109 type 255 of a zone controller, code 140 type 1 of a WiFi
// endpoint) gives when the transfer goes on after it. The transfer decides
// its final status itself (from the steps that end it); an answer that
// lets it go on is progress, whatever step byte it carries, so no step, and
// no share sent, is ever raised as a value that is also a final status
// (10, 20, 200).
#pragma once

#include <cstdint>

namespace tarnbridge {

// 1 before any byte of the image was sent (or with no total known), else
// 100 + the percentage sent, at most 199: the transfer is not over while
// it waits for further answers (200 is the zone controller's final
// status). The percentage is computed in 64 bits.
constexpr int firmwareProgressValue(std::uint64_t sent, std::uint64_t total) {
  if (sent == 0 || total == 0) return 1;
  std::uint64_t percent = (sent >= total ? total : sent) * 100 / total;
  return 100 + static_cast<int>(percent > 99 ? 99 : percent);
}

}  // namespace tarnbridge
