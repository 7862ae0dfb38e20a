// The group's file sender: it asks the host for the clip page by page,
// tells the members to play, paces the clip out at 8000 bytes per second
// and ends the play.
#pragma once

#include "runtime/group_ring.h"

namespace tarnbridge {

struct ZuSession;

// Starts the sender (an earlier one is aborted and awaited first, unless
// it is the caller). 0 or -23.
int startGroupThread(ZuSession* s, const GroupPtr& g);
// A sender still playing an earlier clip is aborted and awaited (not
// from its own thread): a new start owns the members.
void endEarlierGroupSender(GroupRecord& g);
// Ends the group's audio at once: abort flags set, the sender woken and
// awaited (never the calling thread itself), the group's RTP sender
// stopped. For deletion and the session's stop: releaseGroup (groups/)
// calls it through the audio end the application sets at load.
void abortGroupAudio(GroupRecord& g);

}  // namespace tarnbridge
