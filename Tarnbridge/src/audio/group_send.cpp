#include "audio/group_send.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "audio/host_audio.h"
#include "platform/clock.h"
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
#include "protocol/rtp_packet.h"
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

// The status changes; raised later, outside the play lock.
void noteStatus(const DevicePtr& d, std::uint32_t base, std::vector<DevicePtr>& raise) {
  setStatus(*d, base);
  raise.push_back(d);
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

void closeGroupRtp(GroupRecord& g) {
  RtpSender& rtp = g.audio.rtp;
  if (!rtp.running()) return;
  std::size_t pending = rtp.queued() + rtp.buffered();
  rtp.post(nullptr, 0, true);
  // The time it needs to play out, and two seconds more at most.
  std::uint64_t end = platform::monotonicMs() + pending * 1000 / 8000 + 2000;
  while (rtp.running() && !rtp.idle() && platform::monotonicMs() < end) platform::sleepMs(10);
  rtp.stop();
}

void startGroupRtp(ZuSession* s, GroupRecord& g, int type) {
  // Each clip is a stream of its own: the one before (its closing packet
  // already asked for, or cut by an abort) ends first.
  if (g.audio.rtp.running()) closeGroupRtp(g);
  RtpSender::Stream st;
  // The stream's start second or'ed with the session: a new SSRC, never
  // one of the streams' before it (several clips may start in one second).
  st.ssrc = g.audio.ssrcs.fresh(std::uint32_t(std::time(nullptr)), std::uint32_t(s ? s->handle : 0));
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

namespace {

// The group's RTP stream takes a piece at its own pace, in parts it takes
// whole.
void postGroupRtp(GroupRecord& g, const std::uint8_t* data, int length) {
  for (int k = 0; k < length; k += int(kRtpPacedPiece)) {
    std::size_t n = std::min<std::size_t>(kRtpPacedPiece, std::size_t(length - k));
    if (!g.audio.rtp.postPaced(data + k, n, nullptr)) {
      debugText("postRTPdata: Could not post, rtpCriticalSection not initialized for group %d", g.id);
      return;
    }
  }
}

void postMemberRtp(DeviceRecord& d, const std::uint8_t* data, int length) {
  for (int k = 0; k < length; k += int(kRtpPacedPiece)) {
    std::size_t n = std::min<std::size_t>(kRtpPacedPiece, std::size_t(length - k));
    if (!postRTPdataPaced(d, data + k, n)) {
      debugText("threadSendGroupAudio: postRTPdata failed for address '%s'",
                ipText(d.address().sin_addr.s_addr).c_str());
      return;
    }
  }
}

// Whether the member can be told to play now: its audio form is known
// (waited for within its bound) and it plays no audio of its own. When it
// can, it is claimed for the group (groupPlaying), under the claim lock a
// clip of its own takes to claim it too (deviceStartAudio): of a group
// clip and a clip of its own started at the same moment, exactly one goes
// to it.
bool memberCanPlay(GroupRecord& g, DeviceRecord& d) {
  int r = awaitAudioForm(d);
  if (r != ZU_SUCCESS) {
    debugText("startGroupAudio: audio form of socket %d (%d) not known (%d), not playing for group %d",
              d.socket.load(), d.deviceId.load(), r, g.id);
    return false;
  }
  bool own = false, claimed = false;
  int owner = 0;
  {
    // Nothing is said under the lock: a debug text reaches the host's
    // callback, which may start audio on this endpoint.
    std::lock_guard<std::mutex> claim(d.audio.claimLock);
    own = d.audio.started.load();
    if (!own) claimed = d.audio.groupPlaying.compare_exchange_strong(owner, g.id) || owner == g.id;
  }
  if (own) {
    debugText("startGroupAudio: socket %d (%d) plays audio of its own, not playing for group %d",
              d.socket.load(), d.deviceId.load(), g.id);
    return false;
  }
  if (!claimed) {
    debugText("startGroupAudio: socket %d (%d) plays for group %d, not playing for group %d", d.socket.load(),
              d.deviceId.load(), owner, g.id);
    return false;
  }
  return true;
}

// The 2-byte start for the type.
void startBytes(int type, std::uint8_t out[2]) {
  out[0] = DLE;
  out[1] = std::uint8_t((type & kAudioTypeULaw) ? 0x09 : 0x02);
}

// Tells a unicast RTP member to play its own RTP stream. Each clip is a
// stream of its own, in the group's format: a sender left running (the
// connection's, or one of an earlier clip) ends first, so the new one
// starts with a new SSRC and its counters at 0.
void startMemberRtp(DeviceRecord& d, int type) {
  int to = d.rtp.devicePort.load(), from = d.rtp.localPort.load();
  debugText("startGroupAudio: Sending RTP command to socket %d (%d) for RTP from port %d to port %d",
            d.socket.load(), d.deviceId.load(), from, to);
  endRTPthread(d);
  clearRtpSendList(d);
  startRTPthread(d, (type & kAudioTypeULaw) ? kRtpTypeULaw : kRtpTypeLinear);
  std::uint8_t f[11];
  buildRtpStartFrame(f, (type & kAudioTypeULaw) ? 7 : 1, to, 0, from);
  sendFrame(d, f, sizeof f);
}

// The TCP start of a member of a TCP group: DLE-escaped audio where it
// takes that (a 0x10 in plain audio could end its play early), else plain
// audio, during which its connection sends no pings. Its DLE flag.
bool startMemberTcp(DeviceRecord& d, int type) {
  bool dle = (d.capabilities.load() & kCapDleAudio) != 0;
  if (dle) {
    const std::uint8_t f[3] = {DLE, 0x0E, std::uint8_t((type & kAudioTypeULaw) ? 7 : 1)};
    sendFrame(d, f, 3);
  } else {
    std::uint8_t f[2];
    startBytes(type, f);
    d.audio.groupPlain = true;
    sendFrame(d, f, 2);
  }
  return dle;
}

// Whether the member's record is the one told to play. A play told over
// TCP (a TCP group's, or an RTP member's 10 60) belongs to the connection
// it was told on: once that connection ended, the endpoint's new one was
// told nothing, and gets nothing of the clip, its end of play included.
bool toldOnThisConnection(ZuSession* s, int type, const PlayingMember& p, DeviceRecord& d) {
  bool overTcp = !udpGroup(type) || isRtpMember(s, d, type);
  return !overTcp || p.connection == d.tcp.nConnectionNumber;
}

// A member selected into the group while its clip plays is told to play
// before its first byte, in the type's way (under playLock).
bool joinMember(ZuSession* s, GroupRecord& g, int type, const DevicePtr& d, std::vector<DevicePtr>& raise) {
  if (!memberCanPlay(g, *d)) {
    g.audio.leftOut.insert(d->deviceId.load());
    return false;
  }
  debugText("sendGroupPiece: socket %d (%d) joined group %d while it plays, telling it to play",
            d->socket.load(), d->deviceId.load(), g.id);
  bool dle = false;
  d->audio.groupPlaying = g.id;
  if (!udpGroup(type)) {
    dle = startMemberTcp(*d, type);
  } else if (isRtpMember(s, *d, type)) {
    if (type & kAudioTypeUnicast) {
      startMemberRtp(*d, type);
    } else {
      if (!g.audio.rtpGroupStarted.exchange(true) || !g.audio.rtp.running()) startGroupRtp(s, g, type);
      sendRtpPlayFrom(g, *d, type);
    }
  } else {
    if (refresh(s, *d)) platform::sleepMs(100);
    sendBrdc(g, *d, type, true);
    std::uint8_t f[2];
    startBytes(type, f);
    sendtoAudio(f, 2, 0, d->address().sin_addr.s_addr, kGroupAudioPort);
  }
  noteStatus(d, kAudioTalking, raise);
  g.audio.playing[d->deviceId.load()] = {dle, d->tcp.nConnectionNumber};
  return true;
}

// The end of one member's play (under playLock): idle, its RTP stream
// closed, the end pattern by TCP or datagram. Not the refresh and "BRDc"
// of a UDP group.
void endMemberPlay(ZuSession* s, GroupRecord& g, int type, const DevicePtr& d,
                   std::vector<DevicePtr>* raise) {
  if (audioState(*d) == kAudioTalking) {
    debugText("threadSendGroupAudio: Setting status to IDLE for socket %d (%d), group %d", d->socket.load(),
              d->deviceId.load(), g.id);
    setStatus(*d, kAudioIdle);
    if (raise) raise->push_back(d);
  }
  bool rtp = udpGroup(type) && isRtpMember(s, *d, type);
  if (rtp && (type & kAudioTypeUnicast)) {
    // Its stream closes once what it holds has gone out, and its sender
    // ends with the clip (as after a clip of its own).
    postRTPdata(*d, nullptr, 0, true);
    waitRtpDrained(*d, kRtpDrainMs);
    endRTPthread(*d);
    clearRtpSendList(*d);
  }
  if (!udpGroup(type) || rtp)
    sendFrame(*d, kEndOfPlay, sizeof kEndOfPlay);
  else if (unicastGroup(type))
    sendtoAudio(kEndOfPlay, sizeof kEndOfPlay, 0, d->address().sin_addr.s_addr, kGroupAudioPort);
  d->audio.groupPlain = false;
  int expected = g.id;
  d->audio.groupPlaying.compare_exchange_strong(expected, 0);
}

// The live records of the members told to play (under playLock), each
// over the connection it has now.
std::vector<DevicePtr> playingMembers(ZuSession* s, GroupRecord& g, int type) {
  std::vector<DevicePtr> out;
  for (const auto& [id, member] : g.audio.playing) {
    DevicePtr d = findDeviceById(id, false);
    if (d && toldOnThisConnection(s, type, member, *d)) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

void raiseStatusChanges(const std::vector<DevicePtr>& devices) {
  for (const DevicePtr& d : devices) raiseDeviceEvent(*d, EVENT_STATUS_CHANGE);
}

void sendGroupPiece(ZuSession* s, GroupRecord& g, int type, const std::uint8_t* data, int length, bool file,
                    std::vector<DevicePtr>& raise) {
  if (length <= 0) return;
  if (type & kAudioTypeGroupRtp) {
    postGroupRtp(g, data, length);
    return;
  }
  std::lock_guard<std::recursive_mutex> play(g.audio.playLock);
  // Members selected since the clip started are told to play first.
  std::vector<DevicePtr> players = groupPlayers(g);
  for (DevicePtr& d : players) {
    int id = d->deviceId.load();
    auto at = g.audio.playing.find(id);
    // Told on a connection that has ended: that play ended with it.
    if (at != g.audio.playing.end() && !toldOnThisConnection(s, type, at->second, *d)) {
      g.audio.playing.erase(at);
      at = g.audio.playing.end();
    }
    if (at != g.audio.playing.end() || g.audio.leftOut.count(id)) continue;
    RecordInUse hold(d);
    joinMember(s, g, type, d, raise);
  }
  if (udpGroup(type) && !(type & kAudioTypeUnicast)) {
    if ((type & kAudioTypeMulticast) && g.audio.rtpGroupStarted.load()) postGroupRtp(g, data, length);
    for (int k = 0; k < length; k += kGroupDatagram)
      sendGroupDatagram(g, type, data + k, std::min(kGroupDatagram, length - k), !file);
    return;
  }
  for (DevicePtr& d : players) {
    RecordInUse hold(d);
    // Only a member told to play and still in the group gets audio (one
    // that left, even from a callback meanwhile, has had its end).
    auto at = g.audio.playing.find(d->deviceId.load());
    if (at == g.audio.playing.end() || d->inUse.load() != g.id) continue;
    if (udpGroup(type)) {
      if (isRtpMember(s, *d, type))
        postMemberRtp(*d, data, length);
      else
        sendMemberDatagrams(g, *d, data, length);
      d->lastSend.store(std::time(nullptr));
      continue;
    }
    if (file && audioState(*d) != kAudioTalking) continue;
    sendMemberTcp(*d, at->second.dle, data, length);
  }
}

int startGroupAudio(ZuSession* s, GroupRecord& g, int type, std::vector<DevicePtr>* raiseLater) {
  {
    std::lock_guard<std::mutex> l(g.lock);
    if (g.members.empty()) return ZU_ERR_NO_GROUP;
  }
  std::vector<DevicePtr> raise;
  {
    std::lock_guard<std::recursive_mutex> play(g.audio.playLock);
    g.audio.playing.clear();
    g.audio.leftOut.clear();
    std::vector<DevicePtr> players;
    for (DevicePtr& d : groupPlayers(g)) {
      RecordInUse hold(d);
      if (memberCanPlay(g, *d))
        players.push_back(std::move(d));
      else
        g.audio.leftOut.insert(d->deviceId.load());
    }
    std::set<int> ready;
    for (DevicePtr& d : players) ready.insert(d->deviceId.load());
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
        if (!ready.count(id)) continue;
        if (isRtpMember(s, *d, type)) {
          g.audio.rtpGroupStarted.store(true);
          if (type & kAudioTypeMulticast)
            sendRtpPlayFrom(g, *d, type);
          else
            startMemberRtp(*d, type);  // a unicast RTP member plays its own stream
          if (type & kAudioTypeBrdcBroadcast) platform::sleepMs(1);
          continue;
        }
        sendBrdc(g, *d, type, true);
        if (type & kAudioTypeBrdcBroadcast) platform::sleepMs(1);
      }
      platform::sleepMs(100);
    }
    int k = 0;
    for (DevicePtr& d : players) {
      RecordInUse hold(d);
      ++k;
      noteStatus(d, kAudioTalking, raise);
      debugText("startGroupAudio: Talking type %d for '%s' socket %d of %d", type, d->name().c_str(),
                d->socket.load(), int(players.size()));
      d->audio.groupPlaying = g.id;
      g.audio.playing[d->deviceId.load()] = {false, d->tcp.nConnectionNumber};
    }
    std::uint8_t start[2];
    startBytes(type, start);
    if (!udpGroup(type)) {
      for (DevicePtr& d : players) {
        RecordInUse hold(d);
        g.audio.playing[d->deviceId.load()].dle = startMemberTcp(*d, type);
      }
    } else if (type & kAudioTypeUnicast) {
      for (DevicePtr& d : players) {
        RecordInUse hold(d);
        if (!isRtpMember(s, *d, type))
          sendtoAudio(start, 2, 0, d->address().sin_addr.s_addr, kGroupAudioPort);
      }
    } else {
      platform::sleepMs(100);
      sendGroupDatagram(g, type, start, 2, false);
      platform::sleepMs(100);
    }
  }
  if (raiseLater)
    raiseLater->insert(raiseLater->end(), raise.begin(), raise.end());
  else
    raiseStatusChanges(raise);
  return ZU_SUCCESS;
}

void endGroupMembers(ZuSession* s, GroupRecord& g, int type, std::vector<DevicePtr>* raiseLater) {
  if (type & kAudioTypeGroupRtp) return;
  std::vector<DevicePtr> raise;
  {
    std::lock_guard<std::recursive_mutex> play(g.audio.playLock);
    std::vector<DevicePtr> players = playingMembers(s, g, type);
    g.audio.playing.clear();
    g.audio.leftOut.clear();
    if (udpGroup(type) && !(type & kAudioTypeUnicast)) {
      sendGroupDatagram(g, type, kEndOfPlay, sizeof kEndOfPlay, false);
      platform::sleepMs(100);
    }
    for (DevicePtr& d : players) {
      RecordInUse hold(d);
      endMemberPlay(s, g, type, d, &raise);
      if (type & kAudioTypeBrdcBroadcast) platform::sleepMs(1);
    }
    if (udpGroup(type)) {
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
  }
  if (raiseLater)
    raiseLater->insert(raiseLater->end(), raise.begin(), raise.end());
  else
    raiseStatusChanges(raise);
}

bool releaseGroupMember(ZuSession* s, GroupRecord& g, const DevicePtr& d) {
  std::lock_guard<std::recursive_mutex> play(g.audio.playLock);
  int id = d->deviceId.load();
  g.audio.leftOut.erase(id);
  auto at = g.audio.playing.find(id);
  int type = g.audio.type.load();
  if (at != g.audio.playing.end() && !toldOnThisConnection(s, type, at->second, *d)) {
    // Told on a connection that has ended: nothing to end on this one.
    g.audio.playing.erase(at);
    at = g.audio.playing.end();
  }
  if (at != g.audio.playing.end()) {
    g.audio.playing.erase(at);
    debugText("ZuRemoveFromGroup: ending the play of socket %d (%d) in group %d", d->socket.load(), id, g.id);
    endMemberPlay(s, g, type, d, nullptr);
    if (udpGroup(type)) {
      platform::sleepMs(20);
      if (refresh(s, *d)) platform::sleepMs(100);
      if (!(unicastGroup(type) && isRtpMember(s, *d, type))) sendBrdc(g, *d, type, false);
    }
  }
  // Under the play lock: no piece reaches it once it is out.
  int expected = g.id;
  return d->inUse.compare_exchange_strong(expected, 0);
}

}  // namespace tarnbridge
