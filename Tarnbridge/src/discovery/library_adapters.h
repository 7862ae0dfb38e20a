// The library's one adapter list, guarded by its named section, and the
// sends that go through it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/adapters.h"
#include "runtime/sections.h"

namespace tarnbridge {

class LibraryAdapters {
 public:
  // The list logs to the hosts and joins the groups of multicastBase.
  explicit LibraryAdapters(const std::string& multicastBase);
  LibraryAdapters(const LibraryAdapters&) = delete;
  LibraryAdapters& operator=(const LibraryAdapters&) = delete;

  NamedSection& section() { return section_; }
  AdapterList& list() { return *list_; }

 private:
  // The adapter list holds the named section (declared first, so it goes
  // last).
  class SectionLock : public AdapterLock {
   public:
    explicit SectionLock(NamedSection& s) : s_(s) {}
    void enter(const char* name, const char* message) override { s_.enter(name, message); }
    void leave() override { s_.leave(); }

   private:
    NamedSection& s_;
  };
  NamedSection section_;
  SectionLock lock_{section_};
  std::unique_ptr<AdapterList> list_;
};

// The library's adapters (the application object holds them).
LibraryAdapters& libraryAdapters();

AdapterList& adapterList();

// Builds the adapter list when it is not built (ZuOpen, and ZuStart after a
// stop freed it); false when an adapter's sockets cannot be bound.
bool ensureAdapterList();

// The endpoints' multicast group (224.0.23.59), network order.
uint32_t groupAddress();

// Datagrams from the command or audio socket of every suitable adapter to
// `addressNet` (network order) and `port` (host order); the length given.
int sendtoCmds(const void* bytes, size_t length, int flags, uint32_t addressNet, uint16_t port);
int sendtoAudio(const void* bytes, size_t length, int flags, uint32_t addressNet, uint16_t port);
// The same to a full socket address.
int sendtoCmds(const void* bytes, size_t length, int flags, const sockaddr_in& to);

// The IPv4 addresses (network order) of the enabled adapters.
std::vector<uint32_t> adapterAddresses();
// 1 when a UDP socket can be bound to 127.0.0.1 and to every adapter's
// address on this port (network order), else 0.
int testBind(uint16_t portNetworkOrder);

}  // namespace tarnbridge
