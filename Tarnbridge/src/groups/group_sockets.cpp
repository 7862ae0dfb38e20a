/*
 * Gives a new group its number, its port and a UDP socket on each enabled adapter that can be
 * bound. Creation draws numbers from the ring until a port passes a double bind on the first
 * adapter, then opens, configures and joins the sockets. The multicast address comes from the
 * record or, by the library's rule, from the port. The record's node list is touched here only
 * under the record's lock.
 */
#include "groups/group_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Tarnbridge.h"
#include "discovery/library_adapters.h"
#include "groups/group_addresses.h"

namespace tarnbridge {

namespace {

void setInt(int sock, int level, int name, int value) {
  setsockopt(sock, level, name, &value, sizeof value);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // A longer line is cut to 511 characters; vsnprintf still terminates it.
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  return line;
}

}  // namespace

std::vector<GroupAdapter> groupAdapters() {
  std::vector<GroupAdapter> out;
  for (const AdapterList::Node& n : adapterList().snapshot())
    if (n.enabled && n.info.address)
      out.push_back({n.info.address, n.info.interfaceIndex, ipText(n.info.address)});
  return out;
}

int openGroupPortSocket(std::uint32_t addressNet, std::uint16_t port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  setInt(s, SOL_SOCKET, SO_REUSEADDR, 1);
  // Nobody reads these sockets: looped-back group traffic joined by other
  // sockets on the port must not fill them.
  if (addressNet == INADDR_ANY) setInt(s, IPPROTO_IP, IP_MULTICAST_ALL, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = addressNet;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close can overwrite errno, so the bind's error is saved and put back for the caller.
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  return s;
}

bool setMembership(int sock, std::uint32_t groupNet, const GroupAdapter& a, bool join) {
  ip_mreqn m{};
  m.imr_multiaddr.s_addr = groupNet;
  m.imr_address.s_addr = a.address;
  // On Linux a nonzero index takes precedence over the address when the interface is chosen.
  m.imr_ifindex = a.interfaceIndex;
  return setsockopt(sock, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m) == 0;
}

bool parseDottedQuad(const char* text, std::uint32_t* addressNet) {
  if (!text) return false;
  std::uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    int digits = 0, octet = 0;
    while (*p >= '0' && *p <= '9') {
      octet = octet * 10 + (*p - '0');
      // Checked after each digit, so octet never passes 2559 and cannot overflow. Leading zeros
      // pass within three digits: "001" reads as 1, "0001" fails.
      if (++digits > 3 || octet > 255) return false;
      ++p;
    }
    if (digits == 0) return false;
    value = value << 8 | std::uint32_t(octet);
  }
  if (*p != '\0') return false;
  if (addressNet) *addressNet = htonl(value);
  return true;
}

std::uint32_t groupRuleAddress(int port) {
  std::uint32_t a = 0;
  // a stays 0 when the configured base does not yield a valid dotted quad.
  parseDottedQuad(groupMulticastAddress(port).c_str(), &a);
  return a;
}

namespace {

// Two SO_REUSEADDR binds on the adapter's address at the port; the second
// socket is closed at once, the first is returned (or -1).
int testGroupPort(const GroupAdapter& a, int port, const GroupRing::TextFn& text) {
  int first = openGroupPortSocket(a.address, std::uint16_t(port));
  if (first < 0) {
    text(format("createGroupSocket:UDP Command Bind Failed for port %d, adapter %s", port, a.text.c_str()));
    return -1;
  }
  text(format("createGroupSocket:UDP Command Bind Worked for port %d, adapter %s", port, a.text.c_str()));
  // The first socket is still open, so this bind shows whether a second one can share the port.
  int second = openGroupPortSocket(a.address, std::uint16_t(port));
  if (second < 0) {
    text(format("createGroupSocket:Test UDP Command Bind Failed for port %d, adapter %s", port,
                a.text.c_str()));
    ::close(first);
    return -1;
  }
  text(
      format("createGroupSocket:Test UDP Command Bind Worked for port %d, adapter %s", port, a.text.c_str()));
  ::close(second);
  return first;
}

}  // namespace

int createGroupSocket(GroupRing& ring, GroupRecord& g, const GroupRing::TextFn& text) {
  std::vector<GroupAdapter> adapters = groupAdapters();
  if (adapters.empty()) return ZU_ERR_SOCKET;
  {
    // Sockets left from an earlier creation are closed before the list is cleared, since the nodes
    // hold the descriptors.
    std::lock_guard<std::mutex> l(g.lock);
    if (!g.nodes.empty()) {
      text("createGroupSocket: Group Socket still set!!!");
      for (GroupNode& n : g.nodes)
        if (n.socket >= 0) ::close(n.socket);
      g.nodes.clear();
    }
  }
  // Every number is tried at most once: a port that cannot be bound is
  // skipped, and when none can, the creation fails.
  int number = 0;
  // Tells the two failures apart: numbers were available but no port could be bound, or the ring
  // had none to give.
  bool sawNumber = false;
  for (int attempt = 0; attempt < kMaxGroupNumber; ++attempt) {
    int n = ring.takeNumber();
    if (n == 0) break;
    sawNumber = true;
    // Only the first adapter is tested, and the test socket is closed at once; the group's own
    // sockets are opened further down.
    int test = testGroupPort(adapters.front(), kGroupPortBase + n, text);
    if (test >= 0) {
      ::close(test);
      number = n;
      break;
    }
    text(format("ZuCreateGroup: Skipping port %d, trying next", kGroupPortBase + n));
    ring.giveBackNumber(n);
  }
  if (number == 0) return sawNumber ? ZU_ERR_SOCKET : ZU_ERR_BUSY;
  g.number = number;
  // Group ids are the negated number: number 3 becomes id -3.
  g.id = -number;
  g.port = kGroupPortBase + number;
  // The rule's address is used only with feature bit 0 set and for a group that is not an address
  // group; otherwise the record's own address is joined. The rule is fed the port, not the number.
  bool rotating = !g.isAddressGroup() && (multicastSettings().features & 1);
  std::uint32_t membership = rotating ? groupRuleAddress(g.port) : g.multicastAddress;
  // Built outside the lock, so socket calls and text lines do not hold up other users of the
  // record.
  std::vector<GroupNode> nodes;
  for (const GroupAdapter& a : adapters) {
    GroupNode node;
    node.adapterAddress = a.address;
    node.interfaceIndex = a.interfaceIndex;
    node.socket = openGroupPortSocket(a.address, std::uint16_t(g.port));
    // An adapter whose socket cannot be opened gets no node, and the loop goes on with the next.
    if (node.socket < 0) {
      text("createGroupSocket: Socket is NULL");
      continue;
    }
    int s = node.socket;
    setInt(s, SOL_SOCKET, SO_BROADCAST, 1);
    setInt(s, IPPROTO_IP, IP_TTL, 127);
    setInt(s, IPPROTO_IP, IP_MULTICAST_TTL, 127);
    ip_mreqn out{};
    out.imr_address.s_addr = a.address;
    out.imr_ifindex = a.interfaceIndex;
    // Outgoing multicast leaves through this adapter instead of the one the routing table would
    // pick.
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    // The result of the drop is ignored; only the join below decides which line is logged.
    setMembership(s, membership, a, false);
    std::string to = ipText(membership);
    // A failed join is only logged: the socket still goes into the list.
    if (!setMembership(s, membership, a, true)) {
      text(format(rotating ? "createGroupSocket: Failed to add rotating membership to socket %d for group %d"
                           : "createGroupSocket: Failed to add membership to socket %d for group %d",
                  s, g.id));
    } else if (rotating) {
      text(format("createGroupSocket: Created rotating socket %d (%d) for interface %s", s, g.id,
                  a.text.c_str()));
      text(format("createGroupSocket: Created rotating socket %d (%d) to address %s", s, g.id, to.c_str()));
    } else {
      text(format("createGroupSocket: Created group socket %d (%d) for interface %s", s, g.id,
                  a.text.c_str()));
      text(format("createGroupSocket: Created group socket %d (%d) to address %s", s, g.id, to.c_str()));
    }
    nodes.push_back(node);
  }
  std::lock_guard<std::mutex> l(g.lock);
  g.nodes = std::move(nodes);
  return 0;
}

}  // namespace tarnbridge
