/*
 * Lists the running non-loopback IPv4 interfaces, one record per interface, and tells a polling
 * caller when links or IPv4 addresses may have changed. A listing keeps no state between calls,
 * while the watch holds a routing netlink socket in fd_ from open() to close(). The watch does not
 * interpret the notices, so a caller learns that something changed but must list the adapters
 * again to see what.
 */
#include "platform/net_adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace platform {

std::vector<NetAdapter> enumerateNetAdapters() {
  std::vector<NetAdapter> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // These pointers reach into the getifaddrs list, so the bytes must be copied before freeifaddrs.
  // Hardware and IPv4 addresses sit in separate list entries, hence the two passes.
  std::map<std::string, const std::uint8_t*> macs;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
      if (ll->sll_halen == 6) macs[i->ifa_name] = ll->sll_addr;
    }
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    bool known = false;
    for (auto& a : out) known = known || a.name == i->ifa_name;
    if (known) continue;  // the first IPv4 address of an interface only
    NetAdapter a;
    a.name = i->ifa_name;
    a.interfaceIndex = int(if_nametoindex(i->ifa_name));
    a.description = "interface " + a.name;
    a.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    if (i->ifa_netmask) a.mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
    auto m = macs.find(a.name);
    if (m != macs.end()) std::memcpy(a.mac, m->second, 6);
    out.push_back(a);
  }
  freeifaddrs(list);
  return out;
}

bool AddressChangeWatch::open() {
  close();
  int s = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) return false;
  sockaddr_nl a{};
  a.nl_family = AF_NETLINK;
  a.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return false;
  }
  fd_ = s;
  return true;
}

void AddressChangeWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AddressChangeWatch::changed() {
  // Without a socket no change can be ruled out.
  if (fd_ < 0) return true;
  bool any = false;
  char buf[8192];
  // Empties the queue, so a burst of notices gives one true answer and not several.
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {  // notices were lost: assume a change
      any = true;
      continue;
    }
    break;
  }
  return any;
}

}  // namespace platform
