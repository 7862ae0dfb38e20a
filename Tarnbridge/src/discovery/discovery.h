// UDP discovery: the UDP receive thread, and the handling of the endpoints'
// classified datagrams (the library's adapter list is library_adapters.h).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "devices/device_record.h"
#include "runtime/session.h"

namespace tarnbridge {

// A 10-byte command datagram (a 4-letter type and the device's MAC) to the
// device's UDP address, port 1459 ("FIRM").
int sendUdpCommand(const DeviceRecord& device, const char type[4]);
// For a device that uses a password (byte 113 bit 0x40 of its record) and
// has a password record in the session: the TCP password-in-use request.
void requestPasswordInUse(ZuSession& session, DeviceRecord& device);

// Records made from datagrams alone (no TCP connection) are capped, so
// datagrams with ever new MACs cannot use up the ids and the memory: at
// most this many exist at once (the collector frees each an hour after it
// was made); a datagram that would make one more is dropped with a line.
constexpr int kMaxUdpOnlyRecords = 4096;
// For tests: another cap (0 restores the default), its count of drops
// started again.
void setUdpOnlyRecordCapForTest(int cap);

// Fills the device list's reserve of records for new endpoints (on the
// first start of a load it makes them all; later starts find it full). The
// receive thread tops it up again while its sockets are idle.
void prepareDiscoveredRecords();
void threadUDPRecv(SessionPtr session);
void ProcessUDPRecv(ZuSession& session, const uint8_t* buffer, size_t length, const sockaddr_in& from,
                    int loop);
// Handles one classified datagram; returns the payload size used.
int processMsg(ZuSession& session, const uint8_t* datagram, int eventCode, const sockaddr_in& from,
               size_t length, size_t payloadSize);

}  // namespace tarnbridge
