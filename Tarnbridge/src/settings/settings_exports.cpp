// Settings exports: configuration records, audio profiles, passwords, SIP
// call control and the settings stubs.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "auth/passwords.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "discovery/library_adapters.h"
#include "discovery/udp_protocol.h"
#include "platform/thread.h"
#include "records/config_record.h"
#include "records/mac_prefixes.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "protocol/commands.h"

using namespace tarnbridge;

namespace {

bool connected(const DevicePtr& d) {
  return d && d->socket.load() >= 0;
}

// Whether a device takes settings over its TCP connection now: only a
// connection that has identified itself (and logged in where its session
// holds a password for it) is given a record, which may carry passwords.
// While the host talks to it (audio state 2) only if the endpoint talks
// too: its reader then reads the answer among the audio.
bool takesTcpCommands(const DevicePtr& d) {
  if (!connected(d) || !d->identified.load()) return false;
  std::uint32_t status = d->status();
  return status != 0 && !d->tcpFirmwareUpdate.load() &&
         ((status & 0xff) != 2 || d->tcp.talkMode.load() || d->tcp.dleAudio.load());
}

// Sends a datagram to `dest`, port 1459, and for the broadcast address also
// to the endpoints' group.
void sendToEndpoints(const std::vector<uint8_t>& bytes, uint32_t dest) {
  sendtoCmds(bytes.data(), bytes.size(), 0, dest, kEndpointPort);
  if (dest == INADDR_BROADCAST) sendtoCmds(bytes.data(), bytes.size(), 0, groupAddress(), kEndpointPort);
}

int sipCommand(int handle, int id, const uint8_t* frame, int length, DevicePtr* out = nullptr) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  DevicePtr d = findDeviceById(id);
  if (!d || !icomConfigBit(*d, ZU_REC_FLAGS_192, ZU_REC_SIP_ALLOWED)) return ZU_ERR_NO_DEVICE;
  if (out) {
    *out = d;
    return ZU_SUCCESS;
  }
  return sendCommandFrame(*d, frame, length);
}

}  // namespace

extern "C" {

TARNBRIDGE_API int ZuSetIntercom(int handle, int id, const uint8_t* record, int size, int flags) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  // The record's version bytes decide its length: a record must at least
  // reach them (and the MAC before them), and no record is longer than
  // 1024 bytes. Nothing of the record is read before this check.
  if (!record || size < int(ZU_ICOM_CONFIG_MIN) || size > int(ZU_ICOM_CONFIG_MAX)) {
    debugText("ZuSetIntercom: Invalid config size %d for socket %d", size, id);
    return ZU_ERR_INVALID;
  }
  DevicePtr d = findDeviceByMac(record);
  int prefix = macPrefixIndex(record);
  if (prefix < 0) {
    debugText("ZuSetIntercom: Invalid MAC address for socket %d - %02x:%02x:%02x is not a valid MAC header",
              id, record[0], record[1], record[2]);
    return ZU_ERR_INVALID;
  }
  if (prefix == kResetPrefix && ((flags & 1) || !connected(d))) {
    debugText(
        "ZuSetIntercom: Can NOT broadcast/multicast a MAC reset packet for Device MAC Address "
        "%02x:%02x:%02x.",
        record[3], record[4], record[5]);
    return ZU_ERR_RANGE;
  }
  // The record must hold exactly its version's length: every byte of it
  // is sent and kept, so a shorter buffer would be read past its end.
  int length = icomConfigLength(record);
  if (length != size) {
    debugText("ZuSetIntercom: Invalid config size sent for version %d.%d.  Should be %d was %d.",
              record[ZU_REC_VERSION], record[ZU_REC_SUB_VERSION], length, size);
    return ZU_ERR_INVALID;
  }
  // A record addressed to a device id goes to that device, which must be
  // the endpoint the record is for; over its connection when it has one,
  // and to no other connection.
  if (id != 0) {
    DevicePtr named = findDeviceById(id);
    if (!named) {
      debugText("ZuSetIntercom: No device %d for the record of MAC %s", id, macText(record).c_str());
      return ZU_ERR_NO_DEVICE;
    }
    if (!named->hasMac(record)) {
      debugText("ZuSetIntercom: The record of MAC %s is not for device %d (MAC %s)", macText(record).c_str(), id,
                named->macString().c_str());
      return ZU_ERR_INVALID;
    }
    if (connected(named)) d = named;
  }
  uint32_t dest;
  if ((flags & 2) && d)
    dest = d->address().sin_addr.s_addr;
  else if ((flags & 1) || !connected(d))
    dest = INADDR_BROADCAST;
  else
    dest = d->address().sin_addr.s_addr;
  std::string name = recordName(record, size_t(length));
  if (d)
    debugText("ZuSetIntercom: Building the config block for socket %d '%s'", d->deviceId.load(),
              name.c_str());
  else
    debugText("ZuSetIntercom: Building the config block for device (no socket) '%s'", name.c_str());

  if (takesTcpCommands(d) && (d->capabilities.load() & kCapConfigOverTcp)) {
    std::vector<uint8_t> frame = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::Config),
                                  uint8_t(length & 0xff), uint8_t(length >> 8)};
    frame.insert(frame.end(), record, record + length);
    if (sendUnblocked(*d, frame.data(), int(frame.size()), 0, false) != int(frame.size())) {
      // Not sent whole (the connection ended or stalled): the endpoint has
      // not got the record, and nothing of it is kept.
      debugText("ZuSetIntercom: The record could not be sent to socket %d '%s'", d->deviceId.load(),
                name.c_str());
      return ZU_ERR_NO_DEVICE;
    }
    platform::sleepMs(100);
  } else {
    if (s->passwords.has(record)) {
      s->passwords.resetChallengeCount(record);
      s->passwords.keepRecord(record, record, size_t(length));
    }
    sendToEndpoints(buildSett(record, size_t(length)), dest);
  }
  s->passwords.settingsSent(record, size_t(length), d ? firmwareVersionWord(*d) : 0);
  if (d) storeIcomConfig(*d, record, size_t(size));
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuSetIntercomAudioProfile(int handle, int, const uint8_t* block, int size, int broadcast) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  // The size is checked before any field of the block is read.
  if (!block || size != int(ZU_AUDIO_PROFILE_SIZE)) {
    debugText("ZuSetIntercomAudioProfile: Invalid profile size sent.  Should be %d was %d.",
              int(ZU_AUDIO_PROFILE_SIZE), size);
    return ZU_ERR_INVALID;
  }
  if (block[ZU_PROFILE_OPTIONS]) debugText("ZuSetIntercomAudioProfile: Options got set");
  DevicePtr d = findDeviceByMac(block);
  uint32_t dest = (broadcast == 0 && connected(d)) ? d->address().sin_addr.s_addr : INADDR_BROADCAST;
  if (d) {
    debugText("ZuSetIntercomAudioProfile: Building the config block for '%s'", d->name().c_str());
    if (takesTcpCommands(d) && (d->capabilities.load() & kCapAudioProfileOverTcp)) {
      std::vector<uint8_t> frame = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::AudioProfile),
                                    uint8_t(ZU_AUDIO_PROFILE_SIZE & 0xff),
                                    uint8_t(ZU_AUDIO_PROFILE_SIZE >> 8)};
      frame.insert(frame.end(), block, block + ZU_AUDIO_PROFILE_SIZE);
      sendUnblocked(*d, frame.data(), int(frame.size()), 0, false);
      platform::sleepMs(300);
    }
  } else {
    debugText("ZuSetIntercomAudioProfile: Building the config block for intercom %02x%02x%02x", block[3],
              block[4], block[5]);
  }
  sendToEndpoints(buildSeta(block), dest);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuSetIntercomPassword(int handle, const uint8_t* mac, const char* user,
                                         const char* password) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (!mac || !user || !password) return ZU_ERR_RANGE;
  size_t userLength = strnlen(user, kUserNameMax + 1);
  size_t passwordLength = strnlen(password, kPasswordMax + 1);
  if (userLength > kUserNameMax) {
    debugText("ZuSetIntercomPassword: User name longer than %d characters", int(kUserNameMax));
    return ZU_ERR_RANGE;
  }
  if (passwordLength > kPasswordMax) return ZU_ERR_RANGE;
  return s->passwords.setPassword(mac, std::string_view(user, userLength),
                                  std::string_view(password, passwordLength));
}

TARNBRIDGE_API int ZuSIPCallExtension(int handle, int id, const char* extension) {
  DevicePtr d;
  int rc = sipCommand(handle, id, nullptr, 0, &d);
  if (rc != ZU_SUCCESS) return rc;
  if (!extension) return ZU_ERR_RANGE;
  size_t limit = firmwareVersionWord(*d) < 0x07010000 ? 16 : 49;
  size_t length = strnlen(extension, limit);
  if (length >= limit) return ZU_ERR_RANGE;
  std::vector<uint8_t> frame = {DLE, wire(HostCommand::SipCall), wire(SipCall::Extension), uint8_t(length)};
  frame.insert(frame.end(), extension, extension + length);
  return sendCommandFrame(*d, frame.data(), int(frame.size()));
}

TARNBRIDGE_API int ZuSIPDisconnect(int handle, int id) {
  static const uint8_t frame[3] = {DLE, wire(HostCommand::SipCall), wire(SipCall::Disconnect)};
  return sipCommand(handle, id, frame, sizeof frame);
}

TARNBRIDGE_API int ZuSIPOutdial(int handle, int id) {
  static const uint8_t frame[3] = {DLE, wire(HostCommand::SipCall), wire(SipCall::Outdial)};
  return sipCommand(handle, id, frame, sizeof frame);
}

TARNBRIDGE_API int ZuResendSettings(int handle) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuFileCreate(int handle, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuGetGroupMembers(int handle, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuOverrideConsoles(int handle, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuRefreshSettings(int handle, void*) {
  return notSupported(handle);
}

}  // extern "C"
