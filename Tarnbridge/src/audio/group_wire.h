// What group audio puts on the wire: the group's RTP stream, the
// "BRDC"/"BRDc" datagrams, the group datagrams and audio to one member by
// datagram or over its connection. Whom to send to, and when, is
// group_send's part.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/device_list.h"
#include "runtime/group_ring.h"

namespace tarnbridge {

struct ZuSession;

// The endpoints' UDP port: "BRDC" and group audio go there.
constexpr std::uint16_t kGroupAudioPort = 1459;
// Datagrams of audio carry at most this many bytes.
constexpr int kGroupDatagram = 1024;
// The end-of-play pattern.
extern const std::uint8_t kEndOfPlay[8];

// Live members selected into the group (the ones audio reaches).
std::vector<DevicePtr> groupPlayers(const GroupRecord& g);
// Whether the member would be driven by RTP for this type (an RTP session
// and an RTP-capable endpoint, unicast; or multicast from firmware 7.2).
bool isRtpMember(const ZuSession* s, DeviceRecord& d, int type);

// The 19-byte "BRDC" (start) or "BRDc" (stop) for a member.
std::vector<std::uint8_t> buildBrdc(const GroupRecord& g, DeviceRecord& d, int type, bool start);
void sendBrdc(const GroupRecord& g, DeviceRecord& d, int type, bool start);

// A group datagram from every adapter: to 255.255.255.255 and, with the
// multicast bit, to the group's address at the group port. streamRule:
// the broadcast copy ignores bit 7 (the stream path's rule).
void sendGroupDatagram(const GroupRecord& g, int type, const std::uint8_t* data, int length, bool streamRule);
// Audio to one member of a unicast group: datagrams of at most 1024 bytes
// from its group-port socket to its address.
void sendMemberDatagrams(GroupRecord& g, DeviceRecord& d, const std::uint8_t* data, int length);
// Audio to one member over its TCP connection, escaped when it plays DLE.
void sendMemberTcp(DeviceRecord& d, bool dle, const std::uint8_t* data, int length);

// Starts the group's RTP stream afresh: packets to each adapter node's RTP
// destination from its socket, with the type's payload type, a new SSRC
// and counters from 0. A stream left from the clip before closes first.
void startGroupRtp(ZuSession* s, GroupRecord& g, int type);
// Closes the group's RTP stream: its closing packet once what it holds has
// gone out (waited for, within the time it needs), then its sender ends.
void closeGroupRtp(GroupRecord& g);

}  // namespace tarnbridge
