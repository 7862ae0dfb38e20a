// The host's IPv4 network adapters as the system reports them, and notice
// of their changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One adapter: an interface with its first IPv4 address.
struct NetAdapter {
  std::string name;           // the interface's name
  std::string description;    // a readable description for diagnostics
  std::uint8_t mac[6] = {};   // hardware address; all zero when it has none of 6 bytes
  std::uint32_t address = 0;  // network order
  std::uint32_t mask = 0;     // network order
  int interfaceIndex = 0;
};

// IPv4 adapters that are up and not loopback, one per interface (its first
// IPv4 address), with the hardware address from the interface's link entry.
// Empty when the system cannot tell.
std::vector<NetAdapter> enumerateNetAdapters();

// Notice of address and link changes. Not thread-safe: one owner polls it.
class AddressChangeWatch {
 public:
  AddressChangeWatch() = default;
  ~AddressChangeWatch() { close(); }
  AddressChangeWatch(const AddressChangeWatch&) = delete;
  AddressChangeWatch& operator=(const AddressChangeWatch&) = delete;
  // False when the registration failed; changed() then always says yes.
  bool open();
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // True when anything changed since the last call (drains the notices).
  // Never waits.
  bool changed();

 private:
  int fd_ = -1;
};

}  // namespace platform
