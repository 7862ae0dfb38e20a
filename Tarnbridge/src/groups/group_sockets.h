// The sockets of groups: on which adapters, how they are made and joined,
// and the addresses they use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/group_ring.h"

namespace tarnbridge {

// The adapters a group socket can be made on: address and interface.
struct GroupAdapter {
  std::uint32_t address = 0;  // network order
  int interfaceIndex = 0;
  std::string text;
};
std::vector<GroupAdapter> groupAdapters();

// Makes the group's sockets: a number is taken and its port tested on the
// first adapter (two binds with SO_REUSEADDR); a port that fails is skipped
// for the next number. Then one socket per adapter, joined to the group's
// multicast address. Returns 0, ZU_ERR_BUSY (no number free) or
// ZU_ERR_SOCKET (no adapter, or no port could be bound). Lines go to text.
int createGroupSocket(GroupRing& ring, GroupRecord& g, const GroupRing::TextFn& text);

// A UDP socket bound to addressNet:port with SO_REUSEADDR, non-blocking,
// or -1. Any-address sockets do not receive the groups other sockets
// joined on the port.
int openGroupPortSocket(std::uint32_t addressNet, std::uint16_t port);
// Joins (or leaves) a multicast group on an interface; false on failure.
bool setMembership(int sock, std::uint32_t groupNet, const GroupAdapter& a, bool join);

// Strict dotted-quad parse: four decimal numbers 0..255; false otherwise.
bool parseDottedQuad(const char* text, std::uint32_t* addressNet);

// The multicast address (network order) of a group on this port by the
// library's rule.
std::uint32_t groupRuleAddress(int port);

}  // namespace tarnbridge
