/*
 * Puts group audio and its control packets on the wire, the bits of `type` choosing the path: an
 * RTP stream to the group's nodes, broadcast or multicast datagrams, or datagrams and TCP to a
 * single member. Each group has one RTP sender, so a new stream starts only after the one before
 * is closed. The record's lock guards the members, nodes and member sockets while they are read or
 * sent on. Functions here take that lock themselves, so callers must not already hold it.
 */
#include "audio/group_wire.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "devices/device_io.h"
#include "discovery/discovery.h"
#include "discovery/library_adapters.h"
#include "groups/group_addresses.h"
#include "groups/group_sockets.h"
#include "platform/clock.h"
#include "protocol/commands.h"
#include "rtp/device_rtp.h"
#include "rtp/rtp_socket.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "tcp/framing.h"

namespace tarnbridge {

const std::uint8_t kEndOfPlay[8] = {DLE, 0x03, DLE, 0x03, DLE, 0x03, DLE, 0x03};

namespace {

constexpr std::uint32_t kRtpMulticastFirmware = 0x07020000;  // 7.2: multicast members may take RTP

}  // namespace

// Blocks the caller until the stream has played out or the deadline passes; returns at once when
// nothing runs. With 16000 bytes pending the deadline is 2000 ms of audio plus 2000 ms, so 4
// seconds at most before the stop.
void closeGroupRtp(GroupRecord& g) {
  RtpSender& rtp = g.audio.rtp;
  if (!rtp.running()) return;
  // Counted before the closing request is posted, so the deadline rests on the audio alone.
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
  // Payload type 0 is RTP's fixed number for mu-law; 100 lies in the dynamic range, so the
  // receiver must know its meaning beforehand.
  st.payloadType = (type & kAudioTypeULaw) ? 0 : 100;
  char closing[64];
  int n = std::snprintf(closing, sizeof closing, "Last packet for group %d", g.id);
  st.closing.assign(closing, closing + n);
  char name[32];
  std::snprintf(name, sizeof name, "group %d", g.id);
  st.name = name;
  // The callback holds a plain pointer, not a share in the record: the stream must be stopped
  // before the record goes away.
  GroupRecord* rec = &g;
  st.send = [rec](const std::uint8_t* packet, std::size_t length) {
    // Sending needs this lock, so a thread that holds it while waiting in closeGroupRtp would keep
    // the stream from draining.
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

// The ids are copied under the lock and the devices looked up after its release. A listed member
// counts only while its inUse equals this group's id, so one that is unknown or in use elsewhere
// is left out.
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

// The unicast bit is tested first: with both bits set, the firmware version is not looked at.
bool isRtpMember(const ZuSession* s, DeviceRecord& d, int type) {
  if (!s || !s->udpRtpPerConnection || !canDeviceUseRtp(d)) return false;
  if (type & kAudioTypeUnicast) return true;
  return (type & kAudioTypeMulticast) && firmwareVersionWord(d) >= kRtpMulticastFirmware;
}

// Layout: command 0-3, MAC 4-9, port 10-11 high byte first, multicast address 12-15, ttl 16-17 low
// byte first, audio form 18. Port 8080 (0x1F90) gives 0x1F, 0x90. Port and address stay zero when
// the feature bit or the multicast type is absent.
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

// Even when broadcast, the packet carries the MAC of the one member it is meant for.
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
  // With the multicast and kAudioTypeBrdcBroadcast bits set, streamRule true sends the multicast
  // copy only, while false sends a broadcast as well.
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
  // A member without an open socket is skipped silently.
  auto at = g.memberSockets.find(d.deviceId.load());
  if (at == g.memberSockets.end() || at->second < 0) return;
  // The last datagram takes the remainder: kGroupDatagram + 1 bytes go out as two, the second of
  // one byte.
  for (int k = 0; k < length; k += kGroupDatagram) {
    int n = std::min(kGroupDatagram, length - k);
    sendto(at->second, data + k, std::size_t(n), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
  }
}

void sendMemberTcp(DeviceRecord& d, bool dle, const std::uint8_t* data, int length) {
  if (length <= 0) return;
  // Data without a DLE byte needs no escaping and goes out without a copy.
  if (!dle || std::find(data, data + length, DLE) == data + length) {
    sendUnblocked(d, data, length, 0, false);
    return;
  }
  // Twice the size always holds the escaped form.
  std::vector<std::uint8_t> copy(std::size_t(length) * 2);
  std::memcpy(copy.data(), data, std::size_t(length));
  // Encoding happens in place on the copy, so the caller's data stays unchanged; n is the escaped
  // length, which is what must be sent.
  int n = DLEencodeBuffer(copy.data(), int(copy.size()), length, d.deviceId.load());
  sendUnblocked(d, copy.data(), n, 0, false);
}

}  // namespace tarnbridge
