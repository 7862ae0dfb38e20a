/*
 * Derives a group's multicast address and feature value from the library-wide defaults. Readers
 * work on a copy taken under the defaults' lock, so base and flags belong together.
 */
#include "groups/group_addresses.h"

namespace tarnbridge {

MulticastSettings multicastSettings() {
  MulticastDefaults& m = multicastDefaults();
  std::lock_guard<std::mutex> g(m.lock);
  return {m.base, m.ttl, m.features};
}

void setMulticastDefaults(const std::string& base, int ttl, int features) {
  MulticastDefaults& m = multicastDefaults();
  std::lock_guard<std::mutex> g(m.lock);
  m.base = base;
  m.ttl = ttl;
  m.features = features;
}

std::string groupMulticastAddress(int x) {
  const MulticastSettings m = multicastSettings();
  std::string base = m.base;
  if (!(m.features & 1)) return base;
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  // The second modulo keeps negative x within 0..255: 5 gives 125, -125 gives 251.
  int last = ((x + 120) % 256 + 256) % 256;
  return base.substr(0, dot + 1) + std::to_string(last);
}

int groupFeatureValue(int x) {
  return (multicastSettings().features & 2) ? x : 0;
}

}  // namespace tarnbridge
