// Device command exports about the endpoint's audio and its door: listen
// to it, forward it to another address and take it back, play tones and
// open its door.
#include <cstring>
#include <vector>

#include "commands/command_support.h"
#include "commands/group_commands.h"
#include "discovery/library_adapters.h"
#include "discovery/udp_protocol.h"
#include "platform/thread.h"
#include "rtp/rtp_socket.h"
#include "devices/status_words.h"

using namespace tarnbridge;

namespace {

constexpr std::uint32_t kCapForward = 0x0400;
// Bounds the length check in validTones and sizes the frame buffer in ZuPlayTones. The length
// travels in one byte, so this cannot grow past 255.
constexpr int kMaxToneBytes = 48;

// The status is stored before the event is raised, so that whoever reacts to the event finds the
// new value.
void raiseStatus(DeviceRecord& d, std::uint32_t base) {
  setStatus(d, base);
  raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
}

// "FWRD" to the endpoint's address when it has a connection, else to the
// broadcast address and the endpoints' group.
void sendForwardDatagram(ZuSession* s, DeviceRecord& d, std::uint32_t address, std::uint16_t port) {
  std::array<std::uint8_t, 6> mac = d.mac();
  // The datagram can lead the endpoint to challenge the library; starting again from zero keeps
  // earlier challenges from using up the answers.
  s->passwords.resetChallengeCount(mac.data());
  d.forwardValues[0] = static_cast<int>(address);
  d.forwardValues[1] = port;
  std::vector<std::uint8_t> fwrd = buildForward(mac.data(), address, port);
  bool direct = d.socket.load() >= 0;
  std::uint32_t dest = direct ? d.address().sin_addr.s_addr : INADDR_BROADCAST;
  sendtoCmds(fwrd.data(), fwrd.size(), 0, dest, kEndpointPort);
  if (!direct) sendtoCmds(fwrd.data(), fwrd.size(), 0, groupAddress(), kEndpointPort);
}

// Pairs of (1..127, 0..6 or 10..12), at most 48 bytes.
bool validTones(const std::uint8_t* tones, int length) {
  // An empty sequence is valid even with a null pointer. As for the pairs checked below, (60, 6)
  // and (60, 10) pass, while (60, 7) and (0, 6) fail.
  if (length < 0 || length > kMaxToneBytes || (length & 1) || (length > 0 && !tones)) return false;
  for (int k = 0; k < length; k += 2) {
    int a = tones[k], b = tones[k + 1];
    if (a < 1 || a > 127 || !(b <= 6 || (b >= 10 && b <= 12))) return false;
  }
  return true;
}

// Firmware that reports the end of its tones: a board version above 5.3.0,
// or 5.3.0 with a fourth firmware number of at least 16.
bool reportsToneEnd(const DeviceRecord& d) {
  int v[3] = {d.versionBytes[0].load(), d.versionBytes[1].load(), d.versionBytes[2].load()};
  // One byte per number makes versions compare in order: 5.3.0 gives 0x050300, 5.2.9 gives the
  // smaller 0x050209, and 5.3.1 gives the larger 0x050301.
  int word = v[0] << 16 | v[1] << 8 | v[2];
  return word > 0x050300 || (word == 0x050300 && d.version[3].load() >= 16);
}

// The endpoint sends its microphone over RTP to the session's port: told
// where, then, once it talks, greeted from that port so its packets find
// their way back.
int listenOverRtp(ZuSession& s, DeviceRecord& d, int format) {
  d.tcp.audioFormat = format;
  int server = 0;
  {
    // Enabled flag and port are read under one lock so that they belong to the same setting. A
    // result of 0 means no shared port, and the device's own local port is used instead.
    std::lock_guard<std::mutex> g(s.sharedRtpLock);
    server = s.sharedRtpEnabled.load() ? s.sharedRtpPort.load() : 0;
  }
  if (!server) server = d.rtp.localPort.load();
  int port = d.rtp.devicePort.load();
  debugText("ZuListenIcom: Start RTP from port %d to server port %d for socket %d (%d)", port, server,
            d.socket.load(), d.deviceId.load());
  // Both ports go out low byte first: port 5004 (0x138C) is sent as 0x8C, 0x13.
  std::uint8_t f[11] = {DLE,
                        wire(HostCommand::RtpMicTo),
                        std::uint8_t(format),
                        std::uint8_t(port),
                        std::uint8_t(port >> 8),
                        0,
                        0,
                        0,
                        0,
                        std::uint8_t(server),
                        std::uint8_t(server >> 8)};
  if (int r = sendCommand(d, f, 11)) return r;
  // Blocks the caller for up to 99 waits of 10 ms, about a second, until the status shows the
  // endpoint talking or the connection is aborted. The greeting below is sent even when the time
  // runs out.
  for (int k = 0; k < 99 && !d.bAbort.load(); ++k) {
    std::uint32_t a = audioState(d);
    if (a == kAudioListening || a == kAudioFullDuplex) break;
    platform::sleepMs(10);
  }
  sendRtpGreeting(d, s);
  return ZU_SUCCESS;
}

}  // namespace

extern "C" {

// Turns listening on for on == 1 and off for other values. The status moves to COMMAND before the
// command is sent, and the format, the device's option bits and its firmware version then decide
// which listen command goes out.
TARNBRIDGE_API int ZuListenIcom(int handle, int id, int format, int on) {
  CommandTarget t = findTarget(handle, id, Lookup::Any);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  const char* label = on == 1 ? "Listen ON" : "Listen Off";
  std::uint32_t state = audioState(d);
  // A repeated ON is answered here, so an endpoint that is already sending audio is not commanded
  // again and no event is raised.
  if (on == 1 && (state == kAudioListening || state == kAudioFullDuplex)) {
    debugText("ZuListenIcom: %s already set", label);
    return ZU_SUCCESS;
  }
  if (d.socket.load() < 0 || d.bAbort.load()) {
    debugText("ZuListenIcom: %s. Icom not logged in.  Setting status to DISCONNECTED for socket %d", label,
              d.deviceId.load());
    raiseStatus(d, 0);
    return ZU_ERR_NO_DEVICE;
  }
  if (on != 1) {
    std::uint8_t off[2] = {DLE, wire(HostCommand::ListenOff)};
    // An idle endpoint still gets the OFF command, but its status is left alone and no event is
    // raised.
    if (on == 0 && state == kAudioIdle) return sendCommand(d, off, 2);
    debugText("ZuListenIcom: %s. Setting status to COMMAND for socket %d (%d)", label, d.socket.load(),
              d.deviceId.load());
    raiseStatus(d, kAudioCommand);
    return sendCommand(d, off, 2);
  }
  // Skipped when the status is already COMMAND, which avoids a second event for the same state.
  if (state != kAudioCommand) {
    debugText("ZuListenIcom: %s. Setting status to COMMAND for socket %d (%d)", label, d.socket.load(),
              d.deviceId.load());
    raiseStatus(d, kAudioCommand);
  }
  if (format != 1 && format != 7) return ZU_SUCCESS;
  if (d.tcp.opHi.load() & 1) {
    if (d.rtp.open.load() && canDeviceUseRtp(d)) return listenOverRtp(*t.s(), d, format);
    // Firmware with its own audio path, told the format.
    std::uint8_t f[3] = {DLE, wire(HostCommand::ListenDirect), std::uint8_t(format)};
    return sendCommand(d, f, 3);
  }
  // Format 7 goes out as ListenULaw only from version 5 on; a version 4 device asked for format 7
  // gets ListenPlain.
  bool plain = format == 1 || d.versionBytes[0].load() < 5;
  std::uint8_t f[2] = {DLE, wire(plain ? HostCommand::ListenPlain : HostCommand::ListenULaw)};
  return sendCommand(d, f, 2);
}

// Sends the new address over the connection when the device's status is nonzero, and otherwise by
// datagram. Session, id, device, target and capability are checked in that order, which settles
// the error returned when several are wrong.
TARNBRIDGE_API int ZuForwardIcom(int handle, int id, const struct sockaddr_in* target) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (id <= 0) return ZU_ERR_NO_DEVICE;
  CommandTarget t = findTarget(handle, id, Lookup::Any);
  if (t.error) return t.error;
  if (!target) return ZU_ERR_RANGE;
  DeviceRecord& d = t.d();
  if (!(d.capabilities.load() & kCapForward)) return ZU_ERR_CANNOT_FORWARD;
  sessionText(t.s(), "ZuForwardIcom Called");
  std::uint32_t address = target->sin_addr.s_addr;
  std::uint16_t port = target->sin_port;
  if (d.status() != 0) {
    // The 6 matches the bytes that follow: four of address and two of port. Both are copied
    // unchanged from the sockaddr_in, so they stay in network byte order.
    std::uint8_t f[11] = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::Forward), 6, 0};
    std::memcpy(f + 5, &address, 4);
    std::memcpy(f + 9, &port, 2);
    return sendCommand(d, f, 11);
  }
  // Not connected: the datagram asks the endpoint itself.
  sendForwardDatagram(t.s(), d, address, port);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuRetrieveIcom(int handle, int id) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (id <= 0) return ZU_ERR_NO_DEVICE;
  CommandTarget t = findTarget(handle, id, Lookup::Any);
  if (t.error) return t.error;
  sessionText(t.s(), "ZuRetrieveIcom Called");
  // Taking the endpoint back is a forward to address 0 and port 0. It goes by datagram even when
  // the endpoint is connected, in which case it is sent straight to its address.
  sendForwardDatagram(t.s(), t.d(), 0, 0);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuPlayTones(int handle, int id, const uint8_t* tones, int length) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  // Negative ids are for groups and must branch off before findTarget, which looks up a single
  // device.
  if (id < 0) return groupTones(s.get(), id, tones, length);
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  if (!validTones(tones, length)) return ZU_ERR_TONES;
  DeviceRecord& d = t.d();
  std::uint8_t f[3 + kMaxToneBytes] = {DLE, wire(HostCommand::PlayTones), std::uint8_t(length)};
  if (length > 0) std::memcpy(f + 3, tones, static_cast<size_t>(length));
  // Only the header and the used tone bytes are sent: two pairs make length 4 and a 7-byte frame,
  // and length 0 sends the header alone.
  if (int r = sendCommand(d, f, 3 + length)) return r;
  // Raised only after a successful send and only for firmware that reports the end of its tones;
  // with other firmware no such report would follow to end the COMMAND status.
  if (reportsToneEnd(d)) raiseStatus(d, kAudioCommand);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuOpenDoor(int handle, int id, int seconds) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (id < 0) return groupDoor(s.get(), id, seconds);
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  // The value of seconds only picks the command and is not part of the frame: 0 sends DoorOn, -1
  // sends DoorOff, and 5 or 10 both send the same DoorPulse.
  HostCommand code = seconds == 0    ? HostCommand::DoorOn
                     : seconds == -1 ? HostCommand::DoorOff
                                     : HostCommand::DoorPulse;
  std::uint8_t f[2] = {DLE, wire(code)};
  if (int r = sendCommand(d, f, 2)) return r;
  sessionText(t.s(), "ZuOpenDoor Called for socket %d (%d) for %d seconds", d.socket.load(),
              d.deviceId.load(), seconds);
  return ZU_SUCCESS;
}

}  // extern "C"
