// Group audio's members: who is told to play, audio to them by the group's
// path, and the start and end steps shared by the stream and file paths
// (what goes on the wire for each is in group_wire.h).
//
// Which members play is kept in the group's play state (GroupAudioState::
// playing, under playLock): a member is told to play, sent audio and told
// the end only under that lock. Status changes found under it are raised
// once it is released (the functions that take a `raise` list leave them
// there; raiseStatusChanges raises them).
#pragma once

#include <cstdint>
#include <vector>

#include "audio/group_wire.h"
#include "devices/device_list.h"
#include "runtime/group_ring.h"

namespace tarnbridge {

struct ZuSession;

// One piece of audio to everyone by the type's path; file: the file
// sender's rules (only talking members get TCP audio). A member selected
// into the group since the clip started is told to play first (its status
// change goes to `raise`). RTP streams take the piece at their pace.
void sendGroupPiece(ZuSession* s, GroupRecord& g, int type, const std::uint8_t* data, int length, bool file,
                    std::vector<DevicePtr>& raise);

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
