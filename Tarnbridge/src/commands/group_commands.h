// The group forms of the tone and door commands: the frame goes to every
// live member selected into the group.
#pragma once

#include <cstdint>

namespace tarnbridge {

struct ZuSession;

// ZU_ERR_NO_GROUP for a group the session does not have; ZU_ERR_RANGE for
// an address group; tones: ZU_ERR_TONES unless pairs of (1..127, 1..4).
int groupTones(ZuSession* s, int group, const std::uint8_t* tones, int length);
int groupDoor(ZuSession* s, int group, int seconds);

}  // namespace tarnbridge
