// A group's release: the audio end the application set runs first, while
// the members and the RTP port are still the group's; with none set the
// rest of the release still happens.
#include <sys/socket.h>

#include <memory>

#include "groups/group_release.h"
#include "library_frame.h"
#include "rtp/port_pool.h"

using namespace tarnbridge;

namespace {

// What the test's audio end saw (a plain function has nowhere else to keep
// it).
struct ReleaseAudioEndSeen {
  int calls = 0;
  GroupRecord* group = nullptr;
  DevicePtr member;
  int memberInUse = 0;  // the member's owner when the end ran
  int rtpPort = 0;      // the group's port when the end ran
};
ReleaseAudioEndSeen releaseAudioEndSeen;

void recordReleaseAudioEnd(GroupRecord& g) {
  ReleaseAudioEndSeen& s = releaseAudioEndSeen;
  ++s.calls;
  s.group = &g;
  s.memberInUse = s.member->inUse.load();
  s.rtpPort = g.rtpPort;
}

class GroupReleaseTest : public tbtest::LibraryFrame {
 protected:
  void SetUp() override {
    LibraryFrame::SetUp();
    releaseAudioEndSeen = {};
  }
  // The library's own audio end is back before the session's stop, which
  // releases the session's groups.
  void TearDown() override {
    if (swapped_) setGroupAudioEnd(previous_);
    releaseAudioEndSeen = {};
    LibraryFrame::TearDown();
  }
  void useAudioEnd(GroupAudioEnd end) {
    GroupAudioEnd before = setGroupAudioEnd(end);
    if (!swapped_) previous_ = before;
    swapped_ = true;
  }
  // Group -7 with the member selected into it, a socket on the member's
  // group port and a port of the pool.
  GroupPtr groupWith(const DevicePtr& member) {
    auto g = std::make_shared<GroupRecord>();
    g->id = -7;
    g->number = 7;
    g->members.push_back(member->deviceId.load());
    g->memberSockets[member->deviceId.load()] = ::socket(AF_INET, SOCK_DGRAM, 0);
    member->inUse = g->id;
    g->rtpPort = rtpPortPool().getAvailable();
    return g;
  }

 private:
  GroupAudioEnd previous_ = nullptr;
  bool swapped_ = false;
};

}  // namespace

TEST_F(GroupReleaseTest, TheAudioEndRunsOnceBeforeTheMembersAndThePortAreGivenBack) {
  DevicePtr d = addDevice(41);
  GroupPtr g = groupWith(d);
  int port = g->rtpPort;
  ASSERT_NE(port, 0);
  releaseAudioEndSeen.member = d;
  useAudioEnd(&recordReleaseAudioEnd);

  releaseGroup(*g);

  EXPECT_EQ(releaseAudioEndSeen.calls, 1);
  EXPECT_EQ(releaseAudioEndSeen.group, g.get());
  EXPECT_EQ(releaseAudioEndSeen.memberInUse, -7);
  EXPECT_EQ(releaseAudioEndSeen.rtpPort, port);
  EXPECT_EQ(d->inUse.load(), 0);
  EXPECT_TRUE(g->memberSockets.empty());
  EXPECT_EQ(g->rtpPort, 0);
  EXPECT_EQ(rtpPortPool().claim(port), 1);  // available again
  rtpPortPool().release(port);
}

TEST_F(GroupReleaseTest, WithoutAnAudioEndTheRestOfTheReleaseStillHappens) {
  DevicePtr d = addDevice(42);
  GroupPtr g = groupWith(d);
  int port = g->rtpPort;
  ASSERT_NE(port, 0);
  useAudioEnd(nullptr);

  releaseGroup(*g);

  EXPECT_EQ(d->inUse.load(), 0);
  EXPECT_TRUE(g->memberSockets.empty());
  EXPECT_EQ(g->rtpPort, 0);
  EXPECT_EQ(rtpPortPool().claim(port), 1);
  rtpPortPool().release(port);
}
