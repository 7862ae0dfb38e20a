/*
 * Sends and receives discovery datagrams through a command and an audio UDP socket per network
 * adapter, plus one command socket bound to any address. createBroadcastSockets builds the set,
 * checkAdapters adjusts it after an address change, and freeBroadcastSockets takes it down and
 * clears built_ so that a later check opens nothing. Reading goes through readRound, which
 * receiveRound and drain call with different bounds. The node list is worked on under a Hold,
 * which also delays log lines until the lock is free. Opening or closing a receiving socket
 * advances generation_, which tells a holder of receiveDescriptors' list that it is stale.
 */
#include "discovery/adapters.h"

#include "discovery/udp_protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarnbridge {
// Takes the address in network byte order, as in_addr holds it. The buffer starts zeroed, so a
// failed conversion gives an empty text.
std::string ipText(uint32_t addressNet) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{addressNet};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

namespace {

bool zeroMac(const uint8_t* m) {
  for (int i = 0; i < 6; ++i)
    if (m[i]) return false;
  return true;
}

void setInt(int sock, int level, int name, int value) {
  setsockopt(sock, level, name, &value, sizeof value);
}

void setNonBlock(int sock) {
  int fl = fcntl(sock, F_GETFL, 0);
  if (fl >= 0) fcntl(sock, F_SETFL, fl | O_NONBLOCK);
}

// The address comes in network order, the port in host order. SO_REUSEADDR has to be set before
// bind, which is where the kernel looks for a conflict. On failure the descriptor is closed and -1
// returned, so the caller has nothing to release.
int bindUdp(uint32_t addressNet, uint16_t port, bool reuse) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (reuse) setInt(s, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = addressNet;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

}  // namespace

// Scoped ownership of the list's lock that may be nested: depth_ counts the Holds and is changed
// while the lock is held. With two nested, the inner one takes depth_ from 2 to 1 and writes no
// log; the outer one reaches 0 and does.
class AdapterList::Hold {
 public:
  // Reading methods are const but still need the lock and the depth count, hence the cast.
  Hold(const AdapterList& list, const char* name, const char* message)
      : list_(const_cast<AdapterList&>(list)) {
    list_.lock_->enter(name, message);
    ++list_.depth_;
  }
  ~Hold() {
    // Decided before the lock is left, because another thread may change depth_ straight
    // afterwards. The flush comes after leave(), so the host's log function runs without this
    // lock.
    bool outermost = --list_.depth_ == 0;
    list_.lock_->leave();
    if (outermost) list_.flushLog();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  AdapterList& list_;
};

// A null lock selects the list's own. A lock passed in is only pointed to and must outlive the
// list, whose destructor still takes it.
AdapterList::AdapterList(LogFn log, std::string multicastBase, AdapterLock* lock)
    : log_(std::move(log)), multicastBase_(std::move(multicastBase)), lock_(lock ? lock : &ownLock_) {}

// The lines are swapped out under pendingLock_ and written after it is released, so a log function
// that logs again does not meet a held lock.
void AdapterList::flushLog() {
  std::vector<std::string> lines;
  {
    platform::CsGuard g(pendingLock_);
    lines.swap(pending_);
  }
  if (log_)
    for (auto& l : lines) log_(l);
}

AdapterList::~AdapterList() {
  freeBroadcastSockets();
}

// Text beyond 1023 characters is cut. Inside a Hold the line stays in pending_ until the outermost
// Hold ends; outside one it is written at once.
void AdapterList::log(const char* fmt, ...) {
  if (!log_) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  {
    platform::CsGuard g(pendingLock_);
    pending_.push_back(line);
  }
  if (depth_ == 0) flushLog();
}

// Opens only the watch for address changes. When that fails the list still works, and
// checkAdapters can be called with force.
void AdapterList::initBroadcastSockets() {
  if (!watch_.open()) log("initBroadcastSockets: Failed to register for NotifyAddrChange");
}

void AdapterList::closeProbes() {
  if (probeAudio_ >= 0) ::close(probeAudio_);
  probeAudio_ = -1;
}

void AdapterList::closeAnySocket() {
  if (anyCommand_ >= 0) ::close(anyCommand_);
  anyCommand_ = -1;
  generation_.fetch_add(1, std::memory_order_release);
}

bool AdapterList::setMembership(const Node& node, const std::string& group, bool join) {
  ip_mreqn m{};
  m.imr_address.s_addr = node.info.address;
  m.imr_ifindex = node.info.interfaceIndex;
  if (inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1) {
    // join() logs errno, and inet_pton does not set it for a malformed address text.
    errno = EINVAL;
    return false;
  }
  if (setsockopt(node.commandSocket, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m) ==
      0)
    return true;
  // Joined already: the base is the endpoints' group itself.
  return join && errno == EADDRINUSE;
}

bool AdapterList::join(const Node& node, const std::string& group, const char* who) {
  if (setMembership(node, group, true)) return true;
  const uint8_t* m = node.info.mac;
  log("%s: Add Membership of %s failed for adapter %02x:%02x:%02x:%02x:%02x:%02x, IP addr='%s' (%s)", who,
      group.c_str(), m[0], m[1], m[2], m[3], m[4], m[5], ipText(node.info.address).c_str(), std::strerror(errno));
  return false;
}

// Both joins run before the results are combined, so a failure of the first does not hide one of
// the second from the log.
bool AdapterList::joinGroups(const Node& node, const char* who) {
  bool base = join(node, multicastBase_, who);
  bool endpoints = join(node, kEndpointGroup, who);
  return base && endpoints;
}

// Opens or reopens both sockets of a node, closing what it had first. enabled turns true only at
// the very end, and each failure path leaves the node disabled with both descriptors at -1, so a
// caller may keep the node and try again later.
AdapterList::OpenResult AdapterList::openNodeSockets(Node& node, const char* who) {
  const uint8_t* m = node.info.mac;
  closeNodeSockets(node);
  // The audio probe holds the audio port for any address without SO_REUSEADDR; the adapter's own
  // audio bind would fail while it is open.
  closeProbes();
  node.enabled = false;
  // Shares the port with the any-address socket (both set SO_REUSEADDR).
  node.commandSocket = bindUdp(node.info.address, commandPort_, true);
  if (node.commandSocket < 0) {
    log("createBroadcastSockets: Error binding command port for adapter "
        "%02x:%02x:%02x:%02x:%02x:%02x (%s)",
        m[0], m[1], m[2], m[3], m[4], m[5], std::strerror(errno));
    return OpenResult::BindFailed;
  }
  int s = node.commandSocket;
  // 0xA0000 is 655360 bytes, room for a burst of answers between two reads; Linux silently limits
  // the request to its configured maximum.
  setInt(s, SOL_SOCKET, SO_RCVBUF, 0xA0000);
  setInt(s, IPPROTO_IP, IP_TTL, 127);
  // The adapter's own socket holds its memberships, two whatever the
  // number of adapters (one socket may hold only a few, 20 by default).
  // Bound to a unicast address it receives no multicast itself: the
  // any-address socket, which takes every group joined on the port, reads
  // each datagram once.
  if (!joinGroups(node, who)) {
    closeNodeSockets(node);
    return OpenResult::JoinFailed;
  }
  setInt(s, IPPROTO_IP, IP_MULTICAST_TTL, 127);
  setInt(s, SOL_SOCKET, SO_BROADCAST, 1);
  // Multicast leaves through this adapter, whatever the routing table says.
  ip_mreqn outIf{};
  outIf.imr_address.s_addr = node.info.address;
  outIf.imr_ifindex = node.info.interfaceIndex;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &outIf, sizeof outIf);
  setNonBlock(s);

  // This socket is used for sending: it joins no group, and readRound and receiveDescriptors leave
  // it out.
  node.audioSocket = bindUdp(node.info.address, audioPort_, true);
  if (node.audioSocket < 0) {
    log("createBroadcastSockets: : Error binding Audio port 5002 for adapter "
        "%02x:%02x:%02x:%02x:%02x:%02x (%s)",
        m[0], m[1], m[2], m[3], m[4], m[5], std::strerror(errno));
    closeNodeSockets(node);
    return OpenResult::BindFailed;
  }
  s = node.audioSocket;
  setInt(s, IPPROTO_IP, IP_TTL, 127);
  setInt(s, IPPROTO_IP, IP_MULTICAST_TTL, 127);
  setInt(s, SOL_SOCKET, SO_BROADCAST, 1);
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &outIf, sizeof outIf);
  node.enabled = true;
  generation_.fetch_add(1, std::memory_order_release);
  return OpenResult::Opened;
}

// Leaves enabled as it is, which is why senders and readers test the descriptor besides the flag.
// Closing also ends the socket's multicast memberships.
void AdapterList::closeNodeSockets(Node& node) {
  if (node.commandSocket >= 0) ::close(node.commandSocket);
  if (node.audioSocket >= 0) ::close(node.audioSocket);
  node.commandSocket = node.audioSocket = -1;
  generation_.fetch_add(1, std::memory_order_release);
}

// Claims both ports for any address first, then opens a node per adapter that has an address.
// Returns false when a port is taken or an adapter's sockets cannot be opened; built_ is then
// still false and checkAdapters does nothing.
bool AdapterList::createBroadcastSockets() {
  Hold g(*this, "createBroadcastSocket", "Creating a broadcast socket");
  // A failed earlier attempt may have left nodes behind: start afresh.
  for (auto& n : nodes_) closeNodeSockets(*n);
  nodes_.clear();
  built_ = false;
  closeProbes();
  closeAnySocket();
  // Bound without SO_REUSEADDR, so this fails when another socket already holds the port. Setting
  // the option before the bind would let two programs share it unnoticed if the other had set it
  // too.
  anyCommand_ = bindUdp(INADDR_ANY, commandPort_, false);
  generation_.fetch_add(1, std::memory_order_release);
  if (anyCommand_ < 0) return false;
  // The same test for the audio port. The probe stays open until the first adapter is opened, so
  // the port remains claimed while there is none.
  probeAudio_ = bindUdp(INADDR_ANY, audioPort_, false);
  if (probeAudio_ < 0) {
    closeAnySocket();
    return false;
  }
  // The port is ours: from now on the per-adapter sockets share it.
  setInt(anyCommand_, SOL_SOCKET, SO_REUSEADDR, 1);
  setInt(anyCommand_, SOL_SOCKET, SO_RCVBUF, 0xA0000);
  // Makes the kernel attach the arrival interface and destination address to each datagram;
  // takeFromAnySocket decides by them.
  setInt(anyCommand_, IPPROTO_IP, IP_PKTINFO, 1);
  // Multicast to the groups the adapters' sockets joined arrives here.
  setInt(anyCommand_, IPPROTO_IP, IP_MULTICAST_ALL, 1);
  setNonBlock(anyCommand_);
  std::vector<AdapterInfo> found = platform::enumerateNetAdapters();
  if (found.empty()) {
    log("createBoardcastSockets: No adapters currently found, BOUND 5001/5002, waiting for adapters");
    // An empty list counts as built, otherwise checkAdapters would return early and never add the
    // first adapter.
    built_ = true;
    return true;
  }
  log("createBroadcastSockets: Will search %zu adapters", found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const AdapterInfo& a = found[i];
    const uint8_t* m = a.mac;
    std::string ip = ipText(a.address);
    if (a.address == 0) continue;
    if (zeroMac(m))
      log("createBroadcastSockets: Unexpected MAC address found.  IP addr = %s, MAC = "
          "%02x:%02x:%02x:%02x:%02x:%02x",
          ip.c_str(), m[0], m[1], m[2], m[3], m[4], m[5]);
    log("createBroadcastSockets: Found adapter %zu, IP addr='%s', "
        "MAC='%02x:%02x:%02x:%02x:%02x:%02x', desc='%s'",
        i, ip.c_str(), m[0], m[1], m[2], m[3], m[4], m[5], a.description.c_str());
    auto node = std::make_unique<Node>();
    node->info = a;
    // Taken before the pointer is moved into nodes_. The Node stays where it is on the heap, so
    // the reference remains valid.
    Node& n = *node;
    // Inserting at the front reverses the order: adapters A, B, C end up as C, B, A, and
    // sendtoCmds takes the first match in that order.
    nodes_.insert(nodes_.begin(), std::move(node));
    OpenResult opened = openNodeSockets(n, "createBroadcastSockets");
    if (opened == OpenResult::JoinFailed) {
      log("createBroadcastSockets: Multicast membership failed for adapter %zu, IP addr='%s', "
          "MAC='%02x:%02x:%02x:%02x:%02x:%02x', desc='%s'",
          i, ip.c_str(), m[0], m[1], m[2], m[3], m[4], m[5], a.description.c_str());
      // A single adapter that fails ends the whole build, unlike in checkAdapters, where it just
      // stays disabled.
      return false;
    }
    if (opened != OpenResult::Opened) {
      log("createBroadcastSockets: COMMAND Port BIND failed for adapter %zu, IP addr='%s', "
          "MAC='%02x:%02x:%02x:%02x:%02x:%02x', desc='%s'",
          i, ip.c_str(), m[0], m[1], m[2], m[3], m[4], m[5], a.description.c_str());
      return false;
    }
  }
  built_ = true;
  return true;
}

// Marks and sweeps: seen is cleared on the nodes, set again for those the system still lists, and
// enabled nodes left unmarked are closed. They stay in nodes_ as disabled, so an adapter that
// comes back is recognised and reopened.
void AdapterList::checkAdapters(bool force) {
  if (!watch_.changed() && !force) return;
  log("checkAdapters: adapter change detected");
  // Done before the Hold, so that senders and readers are not kept waiting while the system is
  // queried.
  std::vector<AdapterInfo> found = platform::enumerateNetAdapters();
  Hold g(*this, "checkAdapters()", "checking which adapter changed");
  // The sockets were freed meanwhile (a stop, possibly from a callback on
  // this very thread): open none again, they would outlive the stop.
  if (!built_) return;
  for (auto& n : nodes_) n->seen = false;
  for (size_t i = 0; i < found.size(); ++i) {
    const AdapterInfo& a = found[i];
    const uint8_t* m = a.mac;
    if (a.address == 0) continue;
    std::string ip = ipText(a.address);
    if (zeroMac(m))
      log("checkAdapters: Unexpected MAC address found.  IP addr = %s, MAC = "
          "%02x:%02x:%02x:%02x:%02x:%02x",
          ip.c_str(), m[0], m[1], m[2], m[3], m[4], m[5]);
    Node* node = nullptr;
    // MAC and name must both match, since several interfaces, such as VLANs on one card, can share
    // a MAC. The address is left out because it may change while the adapter stays the same.
    for (auto& n : nodes_)
      if (std::memcmp(n->info.mac, m, 6) == 0 && n->info.name == a.name) node = n.get();
    if (node) {
      // A node whose earlier opening failed is disabled and so gets another attempt at each check.
      // The interface index matters too, because memberships and outgoing multicast are tied to
      // it.
      if (!node->enabled || node->info.address != a.address ||
          node->info.interfaceIndex != a.interfaceIndex) {
        log("checkAdapters: Re-enabling adapter %zu, IP addr='%s', desc='%s', "
            "MAC='%02x:%02x:%02x:%02x:%02x:%02x",
            i, ip.c_str(), a.description.c_str(), m[0], m[1], m[2], m[3], m[4], m[5]);
        // Sockets bound to the old address would send from it: rebind.
        node->info = a;
        reportCheckFailure(*node, openNodeSockets(*node, "checkAdapters"), i);
      }
      node->seen = true;
    } else {
      log("checkAdapters: Found adapter %zu, IP addr='%s', desc='%s', "
          "MAC='%02x:%02x:%02x:%02x:%02x:%02x",
          i, ip.c_str(), a.description.c_str(), m[0], m[1], m[2], m[3], m[4], m[5]);
      auto n = std::make_unique<Node>();
      n->info = a;
      n->seen = true;
      reportCheckFailure(*n, openNodeSockets(*n, "checkAdapters"), i);
      // Inserted even when opening failed: the disabled node is what the next check finds and
      // retries.
      nodes_.insert(nodes_.begin(), std::move(n));
    }
  }
  int index = 0;
  for (auto& n : nodes_) {
    if (n->enabled && !n->seen) {
      const uint8_t* m = n->info.mac;
      log("checkAdapters: Disabling adapter %d, IP addr='%s', desc='%s', "
          "MAC='%02x:%02x:%02x:%02x:%02x:%02x",
          index, ipText(n->info.address).c_str(), n->info.description.c_str(), m[0], m[1], m[2], m[3], m[4],
          m[5]);
      n->enabled = false;
      closeNodeSockets(*n);  // its memberships go with its socket
    }
    ++index;
  }
}

void AdapterList::reportCheckFailure(const Node& node, OpenResult opened, size_t index) {
  if (opened == OpenResult::Opened) return;
  const uint8_t* m = node.info.mac;
  log("checkAdapters: Adapter %zu, IP addr='%s', MAC='%02x:%02x:%02x:%02x:%02x:%02x' stays disabled: %s", index,
      ipText(node.info.address).c_str(), m[0], m[1], m[2], m[3], m[4], m[5],
      opened == OpenResult::JoinFailed ? "its multicast membership failed" : "its ports could not be bound");
}

// The nodes, their flags and built_ stay; freeBroadcastSockets drops the nodes and clears built_
// as well.
void AdapterList::closeBroadcastSockets() {
  Hold g(*this, "closeBroadcastSockets", "Closing the broadcast sockets");
  for (auto& n : nodes_) closeNodeSockets(*n);
  closeAnySocket();
}

void AdapterList::freeBroadcastSockets() {
  watch_.close();
  Hold g(*this, "freeBroadcastSockets", "freeing sockets");
  // Cleared under the lock, so a checkAdapters that has already enumerated and waits for the lock
  // opens nothing afterwards.
  built_ = false;
  for (auto& n : nodes_) closeNodeSockets(*n);
  nodes_.clear();
  closeProbes();
  closeAnySocket();
}

void AdapterList::sendFrom(int sock, const Node& node, const void* data, size_t length, int flags,
                           const sockaddr_in& to) {
  if (sock < 0) return;
  // IN_MULTICAST expects host order, hence ntohl; the broadcast address is all ones and reads the
  // same either way. A subnet's own broadcast address is not wide and takes the plain sendto.
  bool wide = to.sin_addr.s_addr == INADDR_BROADCAST || IN_MULTICAST(ntohl(to.sin_addr.s_addr));
  if (!wide) {
    sendto(sock, data, length, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return;
  }
  // 255.255.255.255 follows the routing table, not the bound address, on
  // Linux: name the adapter's interface so it leaves through this adapter.
  iovec iov{const_cast<void*>(data), length};
  // CMSG_FIRSTHDR returns a cmsghdr inside this buffer, so it needs that type's alignment. Its
  // size comes from CMSG_SPACE, which includes trailing padding, while cmsg_len below uses
  // CMSG_LEN, which does not.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // When sending, the index chooses the interface and ipi_spec_dst the source address.
  info.ipi_ifindex = node.info.interfaceIndex;
  info.ipi_spec_dst.s_addr = node.info.address;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  sendmsg(sock, &msg, flags | MSG_NOSIGNAL);
}

int AdapterList::sendtoCmds(const void* data, size_t length, int flags, const sockaddr_in& to) {
  Hold g(*this, "sendtoCmds", "Sending Data to broadcast sockets");
  const Node* match = nullptr;
  for (auto& n : nodes_)
    if (n->enabled && (to.sin_addr.s_addr & n->info.mask) == (n->info.address & n->info.mask)) {
      match = n.get();
      break;
    }
  for (auto& n : nodes_)
    if (n->enabled && (!match || match == n.get())) sendFrom(n->commandSocket, *n, data, length, flags, to);
  return int(length);
}

// No subnet is looked for here: each enabled adapter sends the data.
int AdapterList::sendtoAudio(const void* data, size_t length, int flags, const sockaddr_in& to) {
  Hold g(*this, "sendtoAudio", "SendTo Broadcast Sockets");
  for (auto& n : nodes_)
    if (n->enabled) sendFrom(n->audioSocket, *n, data, length, flags, to);
  return int(length);
}

// Reads up to max datagrams in one call and appends those worth keeping to slots from used on. The
// result counts the dropped ones too, so the caller can tell an emptied socket from one full of
// rejects: of 8 read with one empty and one too long, used grows by 6 and 8 is returned.
// readBuffers_ is shared between calls, so the lock must be held.
size_t AdapterList::readBatch(int sock, std::vector<Datagram>& slots, size_t& used, size_t max, bool info) {
  max = std::min(max, kReadBatch);
  if (max == 0) return 0;
  if (readBuffers_.empty()) readBuffers_.resize(kReadBatch * kReadBuffer);
  mmsghdr msgs[kReadBatch];
  iovec iov[kReadBatch];
  sockaddr_in from[kReadBatch];
  alignas(cmsghdr) char control[kReadBatch][CMSG_SPACE(sizeof(in_pktinfo))];
  for (size_t k = 0; k < max; ++k) {
    iov[k] = {readBuffers_.data() + k * kReadBuffer, kReadBuffer};
    // Rebuilt for each call, because recvmmsg overwrites the name and control lengths and the
    // flags.
    msgs[k] = {};
    from[k] = sockaddr_in{};
    msghdr& m = msgs[k].msg_hdr;
    m.msg_name = &from[k];
    m.msg_namelen = sizeof from[k];
    m.msg_iov = &iov[k];
    m.msg_iovlen = 1;
    if (info) {
      m.msg_control = control[k];
      m.msg_controllen = sizeof control[k];
    }
  }
  // MSG_TRUNC: each result is the datagram's full length, so one longer
  // than its buffer is seen and dropped rather than handled cut short.
  int n = recvmmsg(sock, msgs, unsigned(max), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  if (n <= 0) return 0;  // empty reads and errors are ignored
  for (size_t k = 0; k < size_t(n); ++k) {
    size_t length = msgs[k].msg_len;
    if (length == 0) continue;
    if (length > kReadBuffer || (msgs[k].msg_hdr.msg_flags & MSG_TRUNC)) {
      log("threadUDPRecv: Datagram of %zu bytes from %s is longer than the %zu-byte buffer, dropped", length,
          ipText(from[k].sin_addr.s_addr).c_str(), kReadBuffer);
      continue;
    }
    if (used == slots.size()) slots.emplace_back();
    // used advances only at the end of the loop body, so a slot filled with a datagram that is
    // then refused is overwritten by the next one.
    Datagram& d = slots[used];
    d.from = from[k];
    const uint8_t* bytes = readBuffers_.data() + k * kReadBuffer;
    d.bytes.assign(bytes, bytes + length);
    if (info) {
      in_pktinfo pi{};
      msghdr& m = msgs[k].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      if (!takeFromAnySocket(d, pi)) continue;
    }
    ++used;
  }
  return size_t(n);
}

bool AdapterList::takeFromAnySocket(const Datagram& d, const in_pktinfo& info) {
  // The adapter it arrived through; a datagram addressed to an adapter's
  // own address belongs to that adapter's socket (the more specific
  // binding), so it is not handled a second time.
  const Node* through = nullptr;
  bool unicastToAdapter = false;
  for (auto& n : nodes_) {
    // A node without an open command socket cannot have received the datagram itself, so it counts
    // neither as the arrival adapter nor as the owner of the address.
    if (!n->enabled || n->commandSocket < 0) continue;
    if (n->info.interfaceIndex == info.ipi_ifindex) through = n.get();
    if (n->info.address == info.ipi_addr.s_addr) unicastToAdapter = true;
  }
  if (!through)
    log("threadUDPRecv: Datagram from %s to %s arrived on no adapter, dropped",
        ipText(d.from.sin_addr.s_addr).c_str(), ipText(info.ipi_addr.s_addr).c_str());
  return through && !unicastToAdapter;
}

// perSocket bounds what one socket may give and limit the whole round; both count dropped
// datagrams, so a flood of those cannot keep the lock held beyond the limit. The adapters' sockets
// come first and the any-address one last, and whatever the limit leaves unread waits for the next
// call.
size_t AdapterList::readRound(std::vector<Datagram>& slots, size_t& used, size_t perSocket, size_t limit) {
  Hold g(*this, "threadUDPRecv", "Receiving from the broadcast sockets");
  size_t read = 0;
  // Each socket until it is empty (or perSocket were read from it), a
  // batch per call.
  auto readSocket = [&](int sock, bool info) {
    for (size_t k = 0; k < perSocket && read < limit;) {
      size_t want = std::min({kReadBatch, perSocket - k, limit - read});
      size_t n = readBatch(sock, slots, used, want, info);
      k += n;
      read += n;
      // Fewer than asked for means the socket had no more, which saves a further call just to
      // learn that.
      if (n < want) break;  // empty now
    }
  };
  for (auto& n : nodes_)
    if (n->enabled && n->commandSocket >= 0) readSocket(n->commandSocket, false);
  if (anyCommand_ >= 0) readSocket(anyCommand_, true);
  return read;
}

// Takes at most one datagram from each socket. They are copied out first and fn runs after
// readRound has released its Hold, so a callback may use the list.
int AdapterList::receiveRound(const ReceiveFn& fn) {
  std::vector<Datagram> got;
  size_t used = 0;
  readRound(got, used, 1, SIZE_MAX);
  for (size_t i = 0; i < used; ++i) fn(got[i].bytes.data(), got[i].bytes.size(), got[i].from);
  return int(used);
}

// Has no bound per socket, so a result below limit means each socket was read until a batch came
// back short. Slots before used are left alone, and a caller that resets used to 0 reuses their
// memory.
size_t AdapterList::drain(std::vector<Datagram>& slots, size_t& used, size_t limit) {
  return readRound(slots, used, SIZE_MAX, limit);
}

std::vector<int> AdapterList::receiveDescriptors(uint64_t& generation) const {
  Hold g(*this, "threadUDPRecv", "Listing the receiving sockets");
  // Read under the same Hold as the descriptors, so number and list belong together. The
  // descriptors remain the list's to close.
  generation = generation_.load(std::memory_order_acquire);
  std::vector<int> fds;
  for (auto& n : nodes_)
    if (n->enabled && n->commandSocket >= 0) fds.push_back(n->commandSocket);
  if (anyCommand_ >= 0) fds.push_back(anyCommand_);
  return fds;
}

void AdapterList::setNonBlocking() {
  Hold g(*this, "threadUDPRecv", "setting nonBlocking");
  for (auto& n : nodes_)
    if (n->commandSocket >= 0) setNonBlock(n->commandSocket);
}

// Leaves the old group, then joins the new one under a second Hold. An adapter opened between the
// two has already joined the new base; setMembership counts that as success. One adapter's failure
// makes the result false but does not stop the others.
bool AdapterList::setMulticastBase(const std::string& base, int ttl) {
  {
    Hold g(*this, "ZuSetMulticastFeatures", "Dropping all membership");
    // The endpoints' group stays when it was the base too.
    if (multicastBase_ != kEndpointGroup)
      for (auto& n : nodes_)
        if (n->enabled) setMembership(*n, multicastBase_, false);
    // Replaced only after the loop above, which needs the old group's name to leave it.
    multicastBase_ = base;
  }
  Hold g(*this, "ZuSetMulticastFeatures", "Adding new membership");
  bool ok = true;
  for (auto& n : nodes_) {
    if (!n->enabled) continue;
    if (!join(*n, base, "ZuSetMulticastFeatures")) ok = false;
    for (int s : {n->commandSocket, n->audioSocket}) {
      if (s < 0) continue;
      setInt(s, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
      setInt(s, IPPROTO_IP, IP_TTL, ttl);
    }
  }
  return ok;
}

// The copies carry descriptor numbers that the list may close once the Hold has ended.
std::vector<AdapterList::Node> AdapterList::snapshot() const {
  Hold g(*this, "snapshot", "Copying the adapter list");
  std::vector<Node> v;
  for (auto& n : nodes_) v.push_back(*n);
  return v;
}

size_t AdapterList::enabledCount() const {
  Hold g(*this, "Adapters", "Checking active");
  size_t k = 0;
  for (auto& n : nodes_) k += n->enabled;
  return k;
}

}  // namespace tarnbridge

namespace tarnbridge {
// Also true when the build found no adapter.
bool AdapterList::built() const {
  Hold g(*this, "Adapters", "Checking active");
  return built_;
}
}  // namespace tarnbridge
