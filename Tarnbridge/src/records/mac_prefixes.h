// The three MAC prefixes the library accepts in configuration records, in
// their fixed order: the reset prefix (all ones: a record whose MAC begins
// with it asks the endpoint named by MAC bytes 3-5 to reset its MAC
// settings), then the maker's two endpoint prefixes. The endpoint prefixes
// are locally administered (bit 0x02 of the first byte set, 0x01 clear).
//
// tools/endpoint-sim keeps its own copy of these values (it shares no code
// with the library); a test checks that the two copies agree.
#pragma once

#include <cstdint>

namespace tarnbridge {

inline constexpr uint8_t kMacPrefixes[3][3] = {
    {0xFF, 0xFF, 0xFF},  // reset prefix
    {0x02, 0x54, 0x42},  // first endpoint prefix
    {0x0A, 0x54, 0x42},  // second endpoint prefix
};
inline constexpr int kResetPrefix = 0;
inline constexpr int kEndpointPrefixA = 1;
inline constexpr int kEndpointPrefixB = 2;

// Index of the table entry `mac` begins with, or -1.
inline int macPrefixIndex(const uint8_t* mac) {
  for (int i = 0; i < 3; ++i)
    if (mac[0] == kMacPrefixes[i][0] && mac[1] == kMacPrefixes[i][1] && mac[2] == kMacPrefixes[i][2])
      return i;
  return -1;
}

// The MAC prefix test: any of the three prefixes; the strict form accepts
// only the second endpoint prefix.
inline bool isValidMacPrefix(const uint8_t* mac, bool strict = false) {
  int i = macPrefixIndex(mac);
  return strict ? i == kEndpointPrefixB : i >= 0;
}

}  // namespace tarnbridge
