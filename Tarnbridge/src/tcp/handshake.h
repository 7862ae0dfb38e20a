// The steps of a connection from accepting it to running: identification
// (MAC and name), the version banner, the authentication, and the reconnect
// test; the banner's parser; and the time-outs of the steps.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

// Version banner fields read by the reader (for tests).
struct Banner {
  int ver[5] = {0, 0, 0, 0, 0};
  std::uint8_t opHi = 0, opLo = 0, ftHi = 0, ftLo = 0;
};
// Parses the banner from text[0..length); a parsed banner's eighth byte is
// rewritten to '='. False when it is not complete yet; *certain is false
// when the text may have stopped in the middle of its last number.
bool parseBanner(char* text, int length, Banner& out, bool* certain = nullptr);

// Once per connection, on the first chunks longer than 24 bytes: notes an
// old banner, and ends when a chunk does not begin with the banner text.
void bannerCheck(DeviceRecord& d);
// The step after each received chunk: asks for the banner, reads it,
// follows the authentication and runs the reconnect test.
void connectionStateStep(DeviceRecord& d);
// One step of a connection that is not running yet, from the connection
// thread; false to disconnect (a step timed out or the authentication
// failed).
bool doConnectionState(DeviceRecord& d, std::uint64_t nowMs);

}  // namespace tarnbridge
