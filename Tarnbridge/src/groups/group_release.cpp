#include "groups/group_release.h"

#include <atomic>

#include "devices/device_list.h"
#include "rtp/port_pool.h"
#include "runtime/session.h"
#include "runtime/timer.h"

namespace tarnbridge {

namespace {

// Constant-initialised, so it is null before any constructor runs and the
// application's store at load cannot be lost to the order of static
// initialisation; atomic, so a release on any thread reads a whole pointer.
std::atomic<GroupAudioEnd> groupAudioEnd{nullptr};

}  // namespace

GroupAudioEnd setGroupAudioEnd(GroupAudioEnd end) {
  return groupAudioEnd.exchange(end);
}

void releaseGroup(GroupRecord& g) {
  // The group's audio ends first: its sender never waits on a group that
  // is going away (nor on the host).
  if (GroupAudioEnd end = groupAudioEnd.load()) end(g);
  std::vector<int> members;
  {
    std::lock_guard<std::mutex> l(g.lock);
    members = g.members;
  }
  // A member left selected into a group that no longer exists could never
  // be selected again.
  for (int id : members) {
    DevicePtr d = findDeviceById(id, true);
    if (!d) continue;
    int expected = g.id;
    d->inUse.compare_exchange_strong(expected, 0);
  }
  g.closeSockets();
  if (g.rtpPort) rtpPortPool().release(g.rtpPort);
  g.rtpPort = 0;
}

void releaseSessionGroups(ZuSession& session) {
  for (GroupPtr& g : session.groups.unlinkAll()) releaseGroup(*g);
}

}  // namespace tarnbridge
