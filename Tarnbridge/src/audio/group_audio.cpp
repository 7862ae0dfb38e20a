// Group audio is not built yet: every group form reports that the group
// cannot play.
#include "audio/group_audio.h"

namespace tarnbridge {

int groupStartAudio(ZuSession*, int, std::uint32_t) { return -4; }
int doStartGroup(ZuSession*, int, std::uint32_t) { return -4; }
int doGroupSend(ZuSession*, int, const std::uint8_t*, int) { return -4; }
int doGroupStop(ZuSession*, int, int) { return -4; }

}  // namespace tarnbridge
