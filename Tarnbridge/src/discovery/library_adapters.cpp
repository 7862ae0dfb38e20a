/*
 * Gives the rest of the library one shared adapter list: it builds the list's sockets on demand,
 * passes datagrams to it and answers questions about local addresses and ports. The list and the
 * section that guards it live in the LibraryAdapters object, which every function here that needs
 * them reaches through libraryAdapters(). Senders that get a separate address and port first have
 * them packed into a sockaddr_in.
 */
#include "discovery/library_adapters.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "discovery/udp_protocol.h"
#include "runtime/events.h"

namespace tarnbridge {

namespace {

// The port comes in host order and is swapped here; the address is already in network order and is
// copied as it is.
sockaddr_in endpointAddress(uint32_t addressNet, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = addressNet;
  return a;
}

// The socket is closed again at once, so the answer holds for that moment and reserves nothing. No
// address reuse is set, so a port already bound on that address makes the bind fail. Failing to
// get a socket also counts as false.
bool canBind(uint32_t addressNetworkOrder, uint16_t portNetworkOrder) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = portNetworkOrder;
  a.sin_addr.s_addr = addressNetworkOrder;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The list gets a pointer to lock_, which is valid because lock_ is declared, and so built, before
// list_. Log lines go through "%s" so that a percent sign in one is not read as a format.
LibraryAdapters::LibraryAdapters(const std::string& multicastBase)
    : list_(std::make_unique<AdapterList>([](const std::string& line) { debugText("%s", line.c_str()); },
                                          multicastBase, &lock_)) {}

AdapterList& adapterList() {
  return libraryAdapters().list();
}

// A list that is already built is left alone, so repeated calls do not bind its sockets again.
bool ensureAdapterList() {
  AdapterList& list = adapterList();
  if (list.built()) return true;
  list.initBroadcastSockets();
  return list.createBroadcastSockets();
}

uint32_t groupAddress() {
  in_addr a{};
  inet_pton(AF_INET, kEndpointGroup, &a);
  return a.s_addr;
}

int sendtoCmds(const void* bytes, size_t length, int flags, const sockaddr_in& to) {
  return adapterList().sendtoCmds(bytes, length, flags, to);
}

int sendtoCmds(const void* bytes, size_t length, int flags, uint32_t addressNet, uint16_t port) {
  return adapterList().sendtoCmds(bytes, length, flags, endpointAddress(addressNet, port));
}

int sendtoAudio(const void* bytes, size_t length, int flags, uint32_t addressNet, uint16_t port) {
  return adapterList().sendtoAudio(bytes, length, flags, endpointAddress(addressNet, port));
}

std::vector<uint32_t> adapterAddresses() {
  std::vector<uint32_t> out;
  for (const AdapterList::Node& n : adapterList().snapshot())
    if (n.enabled) out.push_back(n.info.address);
  return out;
}

int testBind(uint16_t portNetworkOrder) {
  // Held until return, so the whole run of binds happens under the section. The first address that
  // fails ends the test.
  NamedHold hold(libraryAdapters().section(), "testBind()", "Doing Bind Test");
  if (!canBind(htonl(INADDR_LOOPBACK), portNetworkOrder)) return 0;
  for (uint32_t a : adapterAddresses())
    if (!canBind(a, portNetworkOrder)) return 0;
  return 1;
}

}  // namespace tarnbridge
