// The value a firmware step reported by an endpoint (code 109 type 255 of
// a zone controller, code 140 type 1 of a WiFi endpoint) gives the host in
// EVENT_FIRMWARE_STATUS (the transfer raises it; its final status it
// decides itself).
#pragma once

#include <cstdint>

namespace tarnbridge {

// Step 1 (sending): 100 + the percentage of the image sent once bytes were
// sent, else 1; step 3: 10; step 0: 20; any other step: the step itself.
// The percentage is computed in 64 bits; with no total known it counts as
// nothing sent.
constexpr int firmwareProgressValue(int step, std::uint64_t sent, std::uint64_t total) {
  switch (step) {
    case 1:
      if (sent == 0 || total == 0) return 1;
      return 100 + static_cast<int>((sent >= total ? total : sent) * 100 / total);
    case 3:
      return 10;
    case 0:
      return 20;
    default:
      return step;
  }
}

}  // namespace tarnbridge
