// Discovery exports: finding endpoints, and the endpoint-list exports.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "devices/device_io.h"
#include "devices/device_list.h"
#include "discovery/library_adapters.h"
#include "discovery/udp_protocol.h"
#include "records/mac_prefixes.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "protocol/commands.h"

using namespace tarnbridge;

extern "C" {

// Only a bad session, a null MAC or an unconnected device gives an error code; a send that fails
// is logged and still returns ZU_SUCCESS. With broadcast set, the MAC serves the log line alone,
// because the FIND datagram carries no MAC, so the call then acts just like one with the all-ones
// MAC.
TARNBRIDGE_API int ZuFindIntercom(int handle, const uint8_t* mac, int broadcast) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (!mac) return ZU_ERR_INVALID;
  static const uint8_t allOnes[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // All ones reads the same in host and network order, so no htonl is needed. The value also marks
  // the broadcast case for the branch further down.
  uint32_t dest = INADDR_BROADCAST;
  DevicePtr device;
  if (broadcast) {
    debugText("ZuFindIntercom: Intercom Mac Address %s via Broadcast", macText(mac).c_str());
  } else if (std::memcmp(mac, allOnes, 6) == 0) {
    debugText("ZuFindIntercom: Finding ALL via Broadcast");
  } else {
    device = findDeviceByMac(mac);
    if (!device) {
      debugText("ZuFindIntercom: Intercom Mac Address %s Not Currently Connected", macText(mac).c_str());
      return ZU_ERR_NO_DEVICE;
    }
    // Already in network order, as sendtoCmds expects it.
    dest = device->address().sin_addr.s_addr;
  }
  static const uint8_t identify[5] = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::Identify), 0x00,
                                      0x00};
  std::vector<uint8_t> find = buildFind();
  // Tests dest and not the broadcast argument, so that the all-ones MAC comes this way too.
  if (dest == INADDR_BROADCAST) {
    // The connections the host was told of (one still logging in is
    // asked for nothing).
    for (const DevicePtr& d : deviceSnapshot())
      if (d->socket.load() >= 0 && d->knownToHost() && d->status() != 0 &&
          (d->capabilities.load() & kCapIdentifyOverTcp) && !d->tcpFirmwareUpdate.load())
        sendUnblocked(*d, identify, sizeof identify, 0, true);
    // The counts are cleared before the FIND leaves, so challenges that answer it start from a
    // fresh count. A broadcast search sends the FIND twice: to the multicast group here, and to
    // the broadcast address below.
    s->passwords.resetChallengeCounts();
    sendtoCmds(find.data(), find.size(), 0, groupAddress(), kEndpointPort);
  } else if (device && device->socket.load() >= 0 && (device->capabilities.load() & kCapIdentifyOverTcp) &&
             !device->tcpFirmwareUpdate.load()) {
    // The TCP request replaces the datagram: no FIND is sent and the challenge count stays as it
    // was.
    sendUnblocked(*device, identify, sizeof identify, 0, true);
    return ZU_SUCCESS;
  } else {
    // Reached when the device has no open socket, cannot identify over TCP or is taking a firmware
    // update over TCP. It gets the FIND at its own address instead.
    s->passwords.resetChallengeCount(mac);
  }
  int n = sendtoCmds(find.data(), find.size(), 0, dest, kEndpointPort);
  debugText("ZuFindIntercom: FIND via Broadcast returned %d", n);
  if (n == -1) debugText("ZuFindIntercom:SendTo Error %d", errno);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuFindIntercomAtAddress(int handle, const uint8_t* mac, uint32_t address) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  // A null MAC gives ZU_ERR_NO_DEVICE here, where ZuFindIntercom gives ZU_ERR_INVALID. The prefix
  // check reads the MAC, so the null test has to come first.
  if (!mac || !isValidMacPrefix(mac)) return ZU_ERR_NO_DEVICE;
  // A MAC that is not in the device list is no error: the caller supplies the address, so the FIND
  // can go to an endpoint the library has not met yet.
  if (findDeviceByMac(mac)) s->passwords.resetChallengeCount(mac);
  std::vector<uint8_t> find = buildFind();
  int n = sendtoCmds(find.data(), find.size(), 0, address, kEndpointPort);
  debugText("ZuFindIntercomAtAddress: FIND via Unicast to %s returned %d", ipText(address).c_str(), n);
  return ZU_SUCCESS;
}

// The endpoint-list exports only say that they were called.
TARNBRIDGE_API int ZuiComCount(int handle, int) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  sessionText(s.get(), "ZuiComCount Called");
  return ZU_SUCCESS;
}

// The three pointers are ignored and nothing is written through them, so the return value says
// only that the session exists.
TARNBRIDGE_API int ZuFirstIcom(int handle, void*, void*, void*) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  sessionText(s.get(), "ZuFirstIcom Called");
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuNextIcom(int handle, void*, void*, void*) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  sessionText(s.get(), "ZuNextIcom Called");
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuGetIcom(int handle, void*, void*, void*) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  sessionText(s.get(), "ZuGetIcom Called");
  return ZU_SUCCESS;
}

}  // extern "C"
