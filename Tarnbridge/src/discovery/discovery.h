// UDP discovery: the library-wide adapter list, the UDP receive thread,
// the classification and handling of the endpoints' datagrams.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "discovery/adapters.h"
#include "devices/device_record.h"
#include "runtime/session.h"

namespace tarnbridge {

// The library's one adapter list (the application object owns it).
AdapterList& adapterList();
// What the application object makes it from: the lock that holds the
// application's adapter-list section, and the list logging to the hosts.
std::unique_ptr<AdapterLock> newAdapterListLock();
std::unique_ptr<AdapterList> newAdapterList(AdapterLock* lock, const std::string& multicastBase);

// The endpoints' multicast group (224.0.23.59), network order.
uint32_t groupAddress();

// Datagrams from the command or audio socket of every suitable adapter to
// `addressNet` (network order) and `port` (host order); the length given.
int sendtoCmds(const void* bytes, size_t length, int flags, uint32_t addressNet, uint16_t port);
int sendtoAudio(const void* bytes, size_t length, int flags, uint32_t addressNet, uint16_t port);
// The same to a full socket address.
int sendtoCmds(const void* bytes, size_t length, int flags, const sockaddr_in& to);

// Builds the adapter list when it is not built (ZuOpen, and ZuStart after a
// stop freed it); false when an adapter's sockets cannot be bound.
bool ensureAdapterList();

// A 10-byte command datagram (a 4-letter type and the device's MAC) to the
// device's UDP address, port 1459 ("FIRM").
int sendUdpCommand(const DeviceRecord& device, const char type[4]);
// For a device that uses a password (byte 113 bit 0x40 of its record) and
// has a password record in the session: the TCP password-in-use request.
void requestPasswordInUse(ZuSession& session, DeviceRecord& device);

// The device's configuration copy: a record's first `size` bytes (at most
// 1024) go into it; the bit test is false until a record was copied.
void storeIcomConfig(DeviceRecord& device, const uint8_t* record, size_t size);
bool icomConfigBit(DeviceRecord& device, size_t offset, uint8_t mask);

// Records made from datagrams alone (no TCP connection) are capped, so
// datagrams with ever new MACs cannot use up the ids and the memory: at
// most this many exist at once (the collector frees each an hour after it
// was made); a datagram that would make one more is dropped with a line.
constexpr int kMaxUdpOnlyRecords = 4096;
// For tests: another cap (0 restores the default).
void setUdpOnlyRecordCapForTest(int cap);

void threadUDPRecv(SessionPtr session);
void ProcessUDPRecv(ZuSession& session, const uint8_t* buffer, size_t length, const sockaddr_in& from,
                    int loop);
// Handles one classified datagram; returns the payload size used.
int processMsg(ZuSession& session, const uint8_t* datagram, int eventCode, const sockaddr_in& from,
               size_t length, size_t payloadSize);

}  // namespace tarnbridge
