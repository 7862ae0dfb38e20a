// The pieces of group audio: who plays, the "BRDC"/"BRDc" datagrams, the
// group datagrams, audio to members, and the start and end steps shared by
// the stream and file paths.
//
// Which members play is kept in the group's play state (GroupAudioState::
// playing, under playLock): a member is told to play, sent audio and told
// the end only under that lock. Status changes found under it are raised
// once it is released (the functions that take a `raise` list leave them
// there; raiseStatusChanges raises them).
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

// One piece of audio to everyone by the type's path; file: the file
// sender's rules (only talking members get TCP audio). A member selected
// into the group since the clip started is told to play first (its status
// change goes to `raise`). RTP streams take the piece at their pace.
void sendGroupPiece(ZuSession* s, GroupRecord& g, int type, const std::uint8_t* data, int length, bool file,
                    std::vector<DevicePtr>& raise);

// Starts the group's RTP stream afresh: packets to each adapter node's RTP
// destination from its socket, with the type's payload type, a new SSRC
// and counters from 0. A stream left from the clip before closes first.
void startGroupRtp(ZuSession* s, GroupRecord& g, int type);
// Closes the group's RTP stream: its closing packet once what it holds has
// gone out (waited for, within the time it needs), then its sender ends.
void closeGroupRtp(GroupRecord& g);

// Tells the members to play (0) or -4 without members. Members whose
// audio form is not known in time, or that play audio of their own, are
// left out (with a line). Status changes go to *raiseLater, or are raised
// before it returns when it is null.
int startGroupAudio(ZuSession* s, GroupRecord& g, int type, std::vector<DevicePtr>* raiseLater = nullptr);
// Ends the play on every member told to play: the end pattern, idle,
// refresh and "BRDc". Status changes go to *raiseLater, or are raised
// before it returns when it is null.
void endGroupMembers(ZuSession* s, GroupRecord& g, int type, std::vector<DevicePtr>* raiseLater = nullptr);
// A member leaves the group: when the group's audio plays to it, its part
// ends as endGroupMembers ends it (the end pattern, idle, "BRDc"), and its
// selection into the group is cleared. True when it was selected into the
// group. Its status is set, not raised: the caller raises it.
bool releaseGroupMember(ZuSession* s, GroupRecord& g, const DevicePtr& d);

void raiseStatusChanges(const std::vector<DevicePtr>& devices);

}  // namespace tarnbridge
