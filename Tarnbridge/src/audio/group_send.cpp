#include "audio/group_send.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "rtp/device_rtp.h"
#include "devices/device_io.h"
#include "discovery/discovery.h"
#include "discovery/library_adapters.h"
#include "groups/group_addresses.h"
#include "groups/group_sockets.h"
#include "platform/thread.h"
#include "rtp/rtp_socket.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "protocol/commands.h"
#include "tcp/framing.h"
#include "devices/status_words.h"

namespace tarnbridge {

const std::uint8_t kEndOfPlay[8] = {DLE, 0x03, DLE, 0x03, DLE, 0x03, DLE, 0x03};

namespace {

constexpr std::uint32_t kRtpMulticastFirmware = 0x07020000;  // 7.2: multicast members may take RTP
constexpr int kRtpDrainMs = 3000;  // a member's RTP queue holds at most about a second

bool udpGroup(int type) {
  return (type & kAudioTypeUdp) != 0;
}
bool unicastGroup(int type) {
  return udpGroup(type) && (type & kAudioTypeUnicast);
}

void raiseStatus(DeviceRecord& d, std::uint32_t base) {
  setStatus(d, base);
  raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
}

// The password-in-use request, where the member's record and the session
// call for it; true when it went out.
bool refresh(ZuSession* s, DeviceRecord& d) {
  if (!s) return false;
  if (!icomConfigBit(d, ZU_REC_FLAGS_113, ZU_REC_DEVICE_PASSWORD_IN_USE)) return false;
  if (!s->passwords.has(d.mac().data())) return false;
  requestPasswordInUse(*s, d);
  return true;
}

void sendFrame(DeviceRecord& d, const std::uint8_t* frame, int length) {
  sendUnblocked(d, frame, length, 0, false);
}

// Tells a multicast RTP member to play the group's RTP stream: 10 60, the
// code, the group's RTP port, the group address and the member's local RTP
// port (ports low byte first).
void sendRtpPlayFrom(const GroupRecord& g, DeviceRecord& d, int type) {
  int to = g.rtpPort, from = d.rtp.localPort.load();
  std::uint32_t address = groupRuleAddress(g.port);
  debugText("startGroupAudio: Sending RTP command to socket %d (%d) for RTP from port %d to port %d",
            d.socket.load(), d.deviceId.load(), from, to);
  std::uint8_t f[11] = {DLE, wire(HostCommand::RtpSpeakerFrom), std::uint8_t((type & kAudioTypeULaw) ? 7 : 1),
                        std::uint8_t(to), std::uint8_t(to >> 8)};
  std::memcpy(f + 5, &address, 4);
  f[9] = std::uint8_t(from);
  f[10] = std::uint8_t(from >> 8);
  sendFrame(d, f, sizeof f);
}

}  // namespace

void startGroupRtp(ZuSession* s, GroupRecord& g, int type) {
  RtpSender::Stream st;
  st.ssrc = std::uint32_t(std::time(nullptr)) | std::uint32_t(s ? s->handle : 0);
  st.payloadType = (type & kAudioTypeULaw) ? 0 : 100;
  char closing[64];
  int n = std::snprintf(closing, sizeof closing, "Last packet for group %d", g.id);
  st.closing.assign(closing, closing + n);
  char name[32];
  std::snprintf(name, sizeof name, "group %d", g.id);
  st.name = name;
  GroupRecord* rec = &g;
  st.send = [rec](const std::uint8_t* packet, std::size_t length) {
    std::lock_guard<std::mutex> l(rec->lock);
    for (const GroupNode& node : rec->nodes) {
      if (node.socket < 0) continue;
      sendto(node.socket, packet, length, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&node.rtpDestination), sizeof node.rtpDestination);
    }
  };
  st.log = [](const std::string& line) { debugText("%s", line.c_str()); };
  if (!g.audio.rtp.start(std::move(st), 15))
    debugText("startRTPthread: Could not start threadRtpGroupSend for group %d ***", g.id);
}

std::vector<DevicePtr> groupPlayers(const GroupRecord& g) {
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> l(const_cast<GroupRecord&>(g).lock);
    ids = g.members;
  }
  std::vector<DevicePtr> out;
  for (int id : ids) {
    DevicePtr d = findDeviceById(id, false);
    if (d && d->inUse.load() == g.id) out.push_back(std::move(d));
  }
  return out;
}

bool isRtpMember(const ZuSession* s, DeviceRecord& d, int type) {
  if (!s || !s->udpRtpPerConnection || !canDeviceUseRtp(d)) return false;
  if (type & kAudioTypeUnicast) return true;
  return (type & kAudioTypeMulticast) && firmwareVersionWord(d) >= kRtpMulticastFirmware;
}

std::vector<std::uint8_t> buildBrdc(const GroupRecord& g, DeviceRecord& d, int type, bool start) {
  MulticastSettings m = multicastSettings();
  std::vector<std::uint8_t> b(19, 0);
  std::memcpy(b.data(), start ? "BRDC" : "BRDc", 4);
  std::array<std::uint8_t, 6> mac = d.mac();
  std::memcpy(b.data() + 4, mac.data(), 6);
  if (m.features & 2) {
    b[10] = std::uint8_t(g.port >> 8);
    b[11] = std::uint8_t(g.port);
  }
  if (type & kAudioTypeMulticast) {
    std::uint32_t a = groupRuleAddress(g.port);
    std::memcpy(b.data() + 12, &a, 4);  // network order as it stands
  }
  b[16] = std::uint8_t(m.ttl);
  b[17] = std::uint8_t(m.ttl >> 8);
  b[18] = (type & kAudioTypeULaw) ? 7 : 1;
  return b;
}

void sendBrdc(const GroupRecord& g, DeviceRecord& d, int type, bool start) {
  std::vector<std::uint8_t> b = buildBrdc(g, d, type, start);
  std::uint32_t to = (type & kAudioTypeBrdcBroadcast) ? INADDR_BROADCAST : d.address().sin_addr.s_addr;
  if (type & kAudioTypeMulticast)
    debugText("udpSendCommandBRDC: cmd=%s type=%d addr=%s port=%d", start ? "BRDC" : "BRDc", type,
              ipText(to).c_str(), kGroupAudioPort);
  sendtoCmds(b.data(), b.size(), 0, to, kGroupAudioPort);
}

void sendGroupDatagram(const GroupRecord& g, int type, const std::uint8_t* data, int length,
                       bool streamRule) {
  if (length <= 0) return;
  bool neither = !(type & (kAudioTypeAlsoBroadcast | kAudioTypeMulticast));
  bool broadcast =
      neither || (type & kAudioTypeAlsoBroadcast) || (!streamRule && (type & kAudioTypeBrdcBroadcast));
  if (broadcast) sendtoAudio(data, std::size_t(length), 0, INADDR_BROADCAST, kGroupAudioPort);
  if (!(type & kAudioTypeMulticast)) return;
  int port = groupFeatureValue(g.port);
  if (port == 0) {
    // The system refuses port 0: without the port feature there is no
    // multicast destination.
    debugText("doGroupSend: group %d has no multicast port (feature bit 1 clear), multicast copy skipped",
              g.id);
    return;
  }
  sendtoAudio(data, std::size_t(length), 0, groupRuleAddress(g.port), std::uint16_t(port));
}

void sendMemberDatagrams(GroupRecord& g, DeviceRecord& d, const std::uint8_t* data, int length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kGroupAudioPort);
  to.sin_addr.s_addr = d.address().sin_addr.s_addr;
  // The member's socket is closed under the record's lock, never while a
  // datagram goes out on it.
  std::lock_guard<std::mutex> l(g.lock);
  auto at = g.memberSockets.find(d.deviceId.load());
  if (at == g.memberSockets.end() || at->second < 0) return;
  for (int k = 0; k < length; k += kGroupDatagram) {
    int n = std::min(kGroupDatagram, length - k);
    sendto(at->second, data + k, std::size_t(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
  }
}

void sendMemberTcp(DeviceRecord& d, bool dle, const std::uint8_t* data, int length) {
  if (length <= 0) return;
  if (!dle || std::find(data, data + length, DLE) == data + length) {
    sendFrame(d, data, length);
    return;
  }
  // Twice the size always holds the escaped form.
  std::vector<std::uint8_t> copy(std::size_t(length) * 2);
  std::memcpy(copy.data(), data, std::size_t(length));
  int n = DLEencodeBuffer(copy.data(), int(copy.size()), length, d.deviceId.load());
  sendFrame(d, copy.data(), n);
}

void sendGroupPiece(ZuSession* s, GroupRecord& g, int type, const std::uint8_t* data, int length, bool file) {
  if (length <= 0) return;
  if (type & kAudioTypeGroupRtp) {
    if (!g.audio.rtp.post(data, std::size_t(length), false))
      debugText("postRTPdata: Could not post, rtpCriticalSection not initialized for group %d", g.id);
    return;
  }
  if (udpGroup(type) && !(type & kAudioTypeUnicast)) {
    if ((type & kAudioTypeMulticast) && g.audio.rtpGroupStarted.load())
      g.audio.rtp.post(data, std::size_t(length), false);
    for (int k = 0; k < length; k += kGroupDatagram)
      sendGroupDatagram(g, type, data + k, std::min(kGroupDatagram, length - k), !file);
    return;
  }
  std::vector<DevicePtr> players = groupPlayers(g);
  std::map<int, bool> playing;
  {
    std::lock_guard<std::mutex> l(g.audio.membersLock);
    playing = g.audio.playing;
  }
  for (DevicePtr& d : players) {
    RecordInUse hold(d);
    if (udpGroup(type)) {
      if (isRtpMember(s, *d, type)) {
        if ((type & kAudioTypeUnicast) && !postRTPdata(*d, data, std::size_t(length), false))
          debugText("threadSendGroupAudio: postRTPdata failed for address '%s'",
                    ipText(d->address().sin_addr.s_addr).c_str());
      } else {
        sendMemberDatagrams(g, *d, data, length);
      }
      d->lastSend.store(std::time(nullptr));
      continue;
    }
    if (file && audioState(*d) != kAudioTalking) continue;
    auto at = playing.find(d->deviceId.load());
    sendMemberTcp(*d, at != playing.end() && at->second, data, length);
  }
}

int startGroupAudio(ZuSession* s, GroupRecord& g, int type) {
  std::vector<DevicePtr> players = groupPlayers(g);
  {
    std::lock_guard<std::mutex> l(g.lock);
    if (g.members.empty()) return ZU_ERR_NO_GROUP;
  }
  bool rtpSession = s && s->udpRtpPerConnection;
  if (udpGroup(type)) {
    debugText("startGroupAudio: Sending BRDC to group %d for type=0x%x, port=%d", g.id, type, g.port);
    for (DevicePtr& d : players) {
      if (rtpSession && (type & kAudioTypeUnicast) && canDeviceUseRtp(*d)) continue;
      RecordInUse hold(d);
      refresh(s, *d);
    }
    platform::sleepMs(100);
    if (rtpSession && (type & (kAudioTypeUnicast | kAudioTypeMulticast))) startGroupRtp(s, g, type);
    std::vector<int> ids;
    {
      std::lock_guard<std::mutex> l(g.lock);
      ids = g.members;
    }
    for (int id : ids) {
      DevicePtr d = findDeviceById(id, false);
      if (!d) continue;
      RecordInUse hold(d);
      int owner = d->inUse.load();
      if (owner != g.id) {
        debugText("startGroupAudio: Did NOT send BRDC to %s, socket %d (%d), inUse == %d",
                  d->macString().c_str(), d->socket.load(), id, owner);
        continue;
      }
      if (isRtpMember(s, *d, type)) {
        g.audio.rtpGroupStarted.store(true);
        if (type & kAudioTypeMulticast) {
          sendRtpPlayFrom(g, *d, type);
        } else {
          // A unicast RTP member plays its own stream, from its own sender.
          int to = d->rtp.devicePort.load(), from = d->rtp.localPort.load();
          debugText("startGroupAudio: Sending RTP command to socket %d (%d) for RTP from port %d to port %d",
                    d->socket.load(), id, from, to);
          startRTPthread(*d);
          std::uint8_t f[11];
          buildRtpStartFrame(f, (type & kAudioTypeULaw) ? 7 : 1, to, 0, from);
          sendFrame(*d, f, sizeof f);
        }
        if (type & kAudioTypeBrdcBroadcast) platform::sleepMs(1);
        continue;
      }
      sendBrdc(g, *d, type, true);
      if (type & kAudioTypeBrdcBroadcast) platform::sleepMs(1);
    }
    platform::sleepMs(100);
  }
  std::map<int, bool> playing;
  int k = 0;
  for (DevicePtr& d : players) {
    RecordInUse hold(d);
    ++k;
    raiseStatus(*d, kAudioTalking);
    debugText("startGroupAudio: Talking type %d for '%s' socket %d of %d", type, d->name().c_str(),
              d->socket.load(), int(players.size()));
    // A TCP member that takes DLE-escaped audio gets it: a 0x10 in plain
    // audio could end its play early.
    playing[d->deviceId.load()] = !udpGroup(type) && (d->capabilities.load() & kCapDleAudio);
  }
  {
    std::lock_guard<std::mutex> l(g.audio.membersLock);
    g.audio.playing = playing;
  }
  const std::uint8_t start[2] = {DLE, std::uint8_t((type & kAudioTypeULaw) ? 0x09 : 0x02)};
  const std::uint8_t dleStart[3] = {DLE, 0x0E, std::uint8_t((type & kAudioTypeULaw) ? 7 : 1)};
  if (!udpGroup(type)) {
    for (DevicePtr& d : players) {
      RecordInUse hold(d);
      if (playing[d->deviceId.load()])
        sendFrame(*d, dleStart, 3);
      else
        sendFrame(*d, start, 2);
    }
  } else if (type & kAudioTypeUnicast) {
    for (DevicePtr& d : players) {
      RecordInUse hold(d);
      if (!isRtpMember(s, *d, type)) sendtoAudio(start, 2, 0, d->address().sin_addr.s_addr, kGroupAudioPort);
    }
  } else {
    platform::sleepMs(100);
    sendGroupDatagram(g, type, start, 2, false);
    platform::sleepMs(100);
  }
  return ZU_SUCCESS;
}

void endGroupMembers(ZuSession* s, GroupRecord& g, int type) {
  if (type & kAudioTypeGroupRtp) return;
  std::vector<DevicePtr> players = groupPlayers(g);
  if (udpGroup(type) && !(type & kAudioTypeUnicast)) {
    sendGroupDatagram(g, type, kEndOfPlay, sizeof kEndOfPlay, false);
    platform::sleepMs(100);
  }
  for (DevicePtr& d : players) {
    RecordInUse hold(d);
    if (audioState(*d) == kAudioTalking) {
      debugText("threadSendGroupAudio: Setting status to IDLE for socket %d (%d), group %d", d->socket.load(),
                d->deviceId.load(), g.id);
      raiseStatus(*d, kAudioIdle);
    }
    bool rtp = udpGroup(type) && isRtpMember(s, *d, type);
    if (rtp && (type & kAudioTypeUnicast)) {
      // Its stream closes once what it holds has gone out.
      postRTPdata(*d, nullptr, 0, true);
      waitRtpDrained(*d, kRtpDrainMs);
    }
    if (!udpGroup(type) || rtp)
      sendFrame(*d, kEndOfPlay, sizeof kEndOfPlay);
    else if (unicastGroup(type))
      sendtoAudio(kEndOfPlay, sizeof kEndOfPlay, 0, d->address().sin_addr.s_addr, kGroupAudioPort);
    if (type & kAudioTypeBrdcBroadcast) platform::sleepMs(1);
  }
  if (!udpGroup(type)) return;
  platform::sleepMs(20);
  bool refreshed = false;
  for (DevicePtr& d : players) {
    RecordInUse hold(d);
    refreshed = refresh(s, *d) || refreshed;
  }
  if (refreshed) platform::sleepMs(100);
  for (DevicePtr& d : players) {
    RecordInUse hold(d);
    if (unicastGroup(type) && isRtpMember(s, *d, type)) continue;
    sendBrdc(g, *d, type, false);
    debugText("doGroupStop: Sent BRDc to %s, inUse == %d", d->macString().c_str(), d->inUse.load());
  }
}

}  // namespace tarnbridge
