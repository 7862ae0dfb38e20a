#include "groups/group_addresses.h"

namespace tarnbridge {

std::string groupMulticastAddress(int x) {
  const MulticastDefaults& m = multicastDefaults();
  std::string base = m.base;
  if (!(m.features & 1)) return base;
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  int last = ((x + 120) % 256 + 256) % 256;
  return base.substr(0, dot + 1) + std::to_string(last);
}

int groupFeatureValue(int x) {
  return (multicastDefaults().features & 2) ? x : 0;
}

}  // namespace tarnbridge
