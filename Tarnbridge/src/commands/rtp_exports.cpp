// RTP control exports: tell an endpoint (or the members selected into a
// group) where to send its microphone and from where to play its speaker,
// and stop either.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "commands/command_support.h"
#include "groups/group_sockets.h"
#include "rtp/shared_rtp.h"

using namespace tarnbridge;

namespace {

// Each sender returns the export's result for its frame (sendCommand):
// ZU_SUCCESS only when the connection took all of it.

// 10 code cc port(2) address(4) port(2): ports low byte first.
int sendRtpFrame(DeviceRecord& d, HostCommand command, int code, int port, std::uint32_t address, int port2) {
  std::uint8_t f[11] = {
      DLE, wire(command),       std::uint8_t(code),      std::uint8_t(port), std::uint8_t(port >> 8), 0, 0, 0,
      0,   std::uint8_t(port2), std::uint8_t(port2 >> 8)};
  std::memcpy(f + 5, &address, 4);
  return sendCommand(d, f, 11);
}

int sendRtcpFrame(DeviceRecord& d, int port, std::uint32_t address, int port2, std::uint32_t value) {
  std::uint8_t f[14] = {DLE,
                        wire(HostCommand::RtpControl),
                        std::uint8_t(port + 1),
                        std::uint8_t((port + 1) >> 8),
                        0,
                        0,
                        0,
                        0,
                        std::uint8_t(port2 + 1),
                        std::uint8_t((port2 + 1) >> 8),
                        std::uint8_t(value),
                        std::uint8_t(value >> 8),
                        std::uint8_t(value >> 16),
                        std::uint8_t(value >> 24)};
  std::memcpy(f + 4, &address, 4);
  return sendCommand(d, f, 14);
}

int sendStopMic(DeviceRecord& d) {
  std::uint8_t f[2] = {DLE, wire(HostCommand::ListenOff)};
  return sendCommand(d, f, 2);
}

int sendStopSpeaker(DeviceRecord& d) {
  std::uint8_t f[6] = {DLE, wire(HostCommand::AudioEnd), DLE, wire(HostCommand::AudioEnd),
                       DLE, wire(HostCommand::AudioEnd)};
  return sendCommand(d, f, 6);
}

// A code of one byte, ports of 16 bits and an address written out in full;
// a typing error must never become 255.255.255.255, nor a code or port
// another one.
bool rtpArguments(const char* text, int code, int port, int port2, std::uint32_t* address) {
  if (code < 0 || code > 0xff || port < 0 || port > 0xffff || port2 < 0 || port2 > 0xffff) return false;
  return parseDottedQuad(text, address);
}

// The members selected into the group, for a group form; ZU_ERR_NO_GROUP
// when the session has no such group or nobody is selected into it, and
// ZU_ERR_RANGE for a group that sends RTP to an address itself.
int groupTargets(ZuSession* s, int group, std::vector<DevicePtr>& out) {
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  if (g->isAddressGroup()) return ZU_ERR_RANGE;
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> l(g->lock);
    ids = g->members;
  }
  for (int id : ids) {
    DevicePtr d = findDeviceById(id, false);
    if (d && d->inUse.load() == group) out.push_back(std::move(d));
  }
  return out.empty() ? ZU_ERR_NO_GROUP : ZU_SUCCESS;
}

}  // namespace

extern "C" {

TARNBRIDGE_API int ZuRTPConfig(int handle, int port, int enable) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  return configureSharedRtp(*s, port, enable);
}

TARNBRIDGE_API int ZuRTPIcomConfig(int handle, int id, int port, int set) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  if (set && port) {
    if (port < 0 || port > 0xffff) return ZU_ERR_RANGE;
    t.d().rtp.devicePort = port;
  }
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuRTPStart(int handle, int id, int code, int port, const char* micAddress, int micPort,
                              const char* speakerAddress, int speakerPort, int rtcp, int value) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  debugText("ZuRTPStart( %d, %d, %d, %s, %d, %s, %d, %d, 0x%x )", id, code, port,
            micAddress ? micAddress : "(null)", micPort, speakerAddress ? speakerAddress : "(null)",
            speakerPort, rtcp, static_cast<unsigned>(value));
  std::uint32_t mic = 0, speaker = 0;
  if (!rtpArguments(micAddress, code, port, micPort, &mic) ||
      !rtpArguments(speakerAddress, code, port, speakerPort, &speaker))
    return ZU_ERR_RANGE;
  // The RTCP frame carries each port + 1 in 16 bits.
  if (rtcp && (port == 0xffff || micPort == 0xffff)) return ZU_ERR_RANGE;
  DeviceRecord& d = t.d();
  // The frames go in order while the connection takes them; the first it
  // did not take is the result.
  if (rtcp)
    if (int r = sendRtcpFrame(d, port, mic, micPort, static_cast<std::uint32_t>(value))) return r;
  if (int r = sendRtpFrame(d, HostCommand::RtpMicTo, code, port, mic, micPort)) return r;
  return sendRtpFrame(d, HostCommand::RtpSpeakerFrom, code, port, speaker, speakerPort);
}

TARNBRIDGE_API int ZuRTPStartMicTo(int handle, int id, int code, int port, const char* address, int port2) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  std::uint32_t a = 0;
  if (!rtpArguments(address, code, port, port2, &a)) return ZU_ERR_RANGE;
  return sendRtpFrame(t.d(), HostCommand::RtpMicTo, code, port, a, port2);
}

TARNBRIDGE_API int ZuRTPStartSpeakerFrom(int handle, int id, int code, int port, const char* address,
                                         int port2) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  std::uint32_t a = 0;
  if (id < 0) {
    std::vector<DevicePtr> members;
    int r = groupTargets(s.get(), id, members);
    if (r != 0) return r;
    if (!rtpArguments(address, code, port, port2, &a)) return ZU_ERR_RANGE;
    debugText("doGroupStartSpeakerFrom for %d intercoms", int(members.size()));
    for (DevicePtr& d : members) {
      RecordInUse hold(d);
      sendRtpFrame(*d, HostCommand::RtpSpeakerFrom, code, port, a, port2);
    }
    return ZU_SUCCESS;
  }
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  if (!rtpArguments(address, code, port, port2, &a)) return ZU_ERR_RANGE;
  return sendRtpFrame(t.d(), HostCommand::RtpSpeakerFrom, code, port, a, port2);
}

TARNBRIDGE_API int ZuRTPStop(int handle, int id) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  debugText("ZuRTPStop( %d )", id);
  if (int r = sendStopMic(t.d())) return r;
  return sendStopSpeaker(t.d());
}

TARNBRIDGE_API int ZuRTPStopMic(int handle, int id) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  return sendStopMic(t.d());
}

TARNBRIDGE_API int ZuRTPStopSpeaker(int handle, int id) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (id < 0) {
    std::vector<DevicePtr> members;
    int r = groupTargets(s.get(), id, members);
    if (r != 0) return r;
    debugText("doGroupStopSpeaker for %d intercoms", int(members.size()));
    for (DevicePtr& d : members) {
      RecordInUse hold(d);
      sendStopSpeaker(*d);
    }
    return ZU_SUCCESS;
  }
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  return sendStopSpeaker(t.d());
}

}  // extern "C"
