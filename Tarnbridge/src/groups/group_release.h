// The end of a group: its members are given back and its sockets closed.
#pragma once

#include "runtime/group_ring.h"

namespace tarnbridge {

struct ZuSession;

// Ends a group's audio for its release: the sender stopped and awaited,
// the members told the play is over. audio/ holds that code, above this
// folder; the application sets it once at load (abortGroupAudio), before
// any export can run.
using GroupAudioEnd = void (*)(GroupRecord& g);
// Sets the audio end releaseGroup calls (null: none) and returns the one
// set before.
GroupAudioEnd setGroupAudioEnd(GroupAudioEnd end);

// The group's audio is ended (through the audio end set above), members
// still selected into the group are freed (their group-port sockets
// closed), every socket of the group is closed and its RTP port given back
// (the timer slot goes with the record). The record must already be off
// its ring.
void releaseGroup(GroupRecord& g);
// Unlinks and releases every group of the session (its stop).
void releaseSessionGroups(ZuSession& session);

}  // namespace tarnbridge
