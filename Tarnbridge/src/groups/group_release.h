// The end of a group: its members are given back and its sockets closed.
#pragma once

#include "runtime/group_ring.h"

namespace tarnbridge {

struct ZuSession;

// The group's audio is ended, members still selected into the group are
// freed (their group-port sockets closed), every socket of the group is
// closed and its RTP port given back (the timer slot goes with the record).
// The record must already be off its ring.
void releaseGroup(GroupRecord& g);
// Unlinks and releases every group of the session (its stop).
void releaseSessionGroups(ZuSession& session);

}  // namespace tarnbridge
