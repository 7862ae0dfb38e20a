// Host audio to a group of endpoints: the group forms of starting,
// feeding and ending an audio session. The device exports hand a group id
// (negative) over to these.
#pragma once

#include <cstdint>

namespace tarnbridge {

struct ZuSession;

// ZuStartAudio's group branch: stores the type (keeping the group-RTP
// bit) and marks the group's audio started. -4 no such group, -22 started
// already, else 0.
int groupStartAudio(ZuSession* s, int group, std::uint32_t type);
// The shared start step for a group; 0, -1, -4, -21, -23 or
// startGroupAudio's error.
int doStartGroup(ZuSession* s, int group, std::uint32_t type);
// ZuStartAudio's start step failed: the group's audio is not started
// (a host may start it again).
void groupStartFailed(ZuSession* s, int group);
// Audio bytes for a group (stream: sent at once; file: handed to the
// group's reader). 0, -20, -21 (also for a clip that ended meanwhile).
int doGroupSend(ZuSession* s, int group, const std::uint8_t* data, int length);
// Ends a group's audio, at once or at the end of the clip. 0, -4, or -21
// when no audio is started, sending or playing.
int doGroupStop(ZuSession* s, int group, int immediately);

}  // namespace tarnbridge
