// A WiFi endpoint's settings block: over its command connection when it
// takes it there, else as a "SETW" datagram.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "Tarnbridge.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "discovery/library_adapters.h"
#include "discovery/udp_protocol.h"
#include "firmware/firmware_job.h"
#include "platform/thread.h"
#include "records/mac_prefixes.h"
#include "runtime/events.h"
#include "protocol/commands.h"

using namespace tarnbridge;

namespace {

constexpr int kWifiConfigSize = 522;
constexpr std::uint32_t kCapWifiConfigOverTcp = 0x2000;
constexpr std::uint8_t kWifiConfigSub = 14;

// Assembles the value bytewise, so neither host byte order nor alignment matters: 01 00 00 00
// gives 1. The casts come before the shifts because a top byte of 0x80 or more would overflow a
// signed int.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// A connection that has identified itself, is running, not carrying a
// firmware transfer, and not being talked to by the host (audio state 2)
// unless the endpoint talks too.
bool takesTcpSettings(const DevicePtr& d) {
  if (!d || d->socket.load() < 0 || !d->identified.load()) return false;
  // Read once, so the zero test and the audio state test below judge the same value. The state is
  // the low byte alone: 0x102 counts as state 2.
  std::uint32_t status = d->status();
  return status != 0 && !d->tcpFirmwareUpdate.load() &&
         ((status & 0xff) != 2 || d->tcp.talkMode.load() || d->tcp.dleAudio.load()) &&
         (d->capabilities.load() & kCapWifiConfigOverTcp);
}

}  // namespace

extern "C" {

// Checks the block, then picks one route. The block starts with the MAC address (bytes 0-5), a
// little-endian type (6-9) and a length (10-11). The broadcast argument steers only the datagram:
// an endpoint that takes settings over its connection gets them there whatever its value.
TARNBRIDGE_API int ZuSendIntercomWifiCommand(int handle, void*, const uint8_t* config, int size,
                                             int broadcast) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  // Nothing of the block is read before its size is known to be right.
  if (!config || size != kWifiConfigSize) {
    debugText("ZuSendIntercomWifiCommand: Invalid WiFi Configuration size sent.  Should be %d was %d.",
              kWifiConfigSize, size);
    return ZU_ERR_INVALID;
  }
  DevicePtr d = findDeviceByMac(config);
  // An endpoint not in the list is still accepted if its MAC prefix is valid; a listed one skips
  // the prefix check.
  if (!d && !isValidMacPrefix(config, true)) {
    debugText("ZuSendIntercomWifiCommand: Invalid MAC address passed in structure");
    return ZU_ERR_INVALID;
  }
  std::uint32_t type = le32(config + 6);
  // A type 1 block must carry length zero; for type 0 the length is not checked here.
  if (type == 1 && (config[10] | config[11]) != 0) {
    debugText("ZuSendIntercomWifiCommand: Invalid length %d in information request structure",
              config[10] | config[11] << 8);
    return ZU_ERR_INVALID;
  }
  if (type > 1) {
    debugText("ZuSendIntercomWifiCommand: Invalid type %d in structure", static_cast<int>(type));
    return ZU_ERR_INVALID;
  }
  std::uint32_t dest = INADDR_BROADCAST;
  // Without a connected record there is no address to aim at, so the datagram is broadcast even
  // when broadcast is 0.
  if (broadcast == 0 && d && d->socket.load() >= 0) dest = d->address().sin_addr.s_addr;
  const std::uint8_t* m = config;
  if (d)
    debugText(
        "ZuSendIntercomWifiCommand: Building the config block for device '%s', "
        "MAC='%02x:%02x:%02x:%02x:%02x:%02x'",
        d->name().c_str(), m[0], m[1], m[2], m[3], m[4], m[5]);
  else
    debugText(
        "ZuSendIntercomWifiCommand: Building the config block for device '%02x:%02x:%02x:%02x:%02x:%02x'",
        m[0], m[1], m[2], m[3], m[4], m[5]);
  if (takesTcpSettings(d)) {
    // The size goes low byte first: 522 is 0x020A, sent as 0A 02. With this 5-byte header the
    // frame is 527 bytes.
    std::vector<std::uint8_t> frame = {DLE, wire(HostCommand::RcRequest), kWifiConfigSub,
                                       std::uint8_t(kWifiConfigSize & 0xff),
                                       std::uint8_t(kWifiConfigSize >> 8)};
    frame.insert(frame.end(), config, config + kWifiConfigSize);
    sendUnblocked(*d, frame.data(), int(frame.size()), 0, false);
    // Blocks the caller, for 300 ms by default.
    platform::sleepMs(firmwareTimings().wifiSettingsMs);
    return ZU_SUCCESS;
  }
  std::vector<std::uint8_t> datagram = {'S', 'E', 'T', 'W'};
  datagram.insert(datagram.end(), config, config + kWifiConfigSize);
  sendtoCmds(datagram.data(), datagram.size(), 0, dest, kEndpointPort);
  // A broadcast is repeated to the group address; a datagram aimed at one endpoint goes out once.
  if (dest == INADDR_BROADCAST)
    sendtoCmds(datagram.data(), datagram.size(), 0, groupAddress(), kEndpointPort);
  return ZU_SUCCESS;
}

}  // extern "C"
