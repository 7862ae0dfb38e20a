// The multicast defaults of the library and the addresses of groups.
#pragma once

#include <mutex>
#include <string>

namespace tarnbridge {

struct MulticastDefaults {
  std::string base = "225.1.1.2";
  int ttl = 128;
  int features = 3;
  // Guards the fields once the library runs (ZuSetMulticastFeatures
  // changes them while group exports read them).
  std::mutex lock;
};

// The library's multicast defaults (the application object holds them).
MulticastDefaults& multicastDefaults();

// A consistent copy of the settings, and their change.
struct MulticastSettings {
  std::string base;
  int ttl = 0;
  int features = 0;
};
MulticastSettings multicastSettings();
void setMulticastDefaults(const std::string& base, int ttl, int features);

// Multicast address (dotted text) of group number x: the library's base
// address with its last octet replaced by (x + 120) mod 256 when feature bit
// 0 is set, else the base address itself.
std::string groupMulticastAddress(int x);
// x when feature bit 1 is set, else 0.
int groupFeatureValue(int x);

}  // namespace tarnbridge
