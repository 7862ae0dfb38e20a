// A TCP group whose members change while it plays, as a paging console
// changes its zones: a member removed is let go (its play ends, it is free
// again), a member added joins the clip with its own start, an endpoint
// that plays for a group takes no audio of its own, and plain audio to the
// members carries no keep-alive pings. What each endpoint got is read back
// from the simulator: the audio of each session (unescaped), the start and
// end of each, and any byte that reached its command reader outside a
// frame ("STRAY").
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "devices/device_list.h"
#include "group_audio_fixture.h"
#include "tcp/timings.h"

using namespace grouptest;

namespace {

// Both endpoints write the audio of each session to a file of their own.
class MemberChanges : public TwoEndpoints {
 protected:
  MemberChanges() {
    extra1 = {"--audio-out", log1 + ".pcm"};
    extra2 = {"--audio-out", log2 + ".pcm"};
  }
  void TearDown() override {
    TwoEndpoints::TearDown();
    tarnbridge::resetConnectionTimings();
    for (auto& l : {log1, log2})
      for (int k = 1; k <= 64; ++k) std::remove((l + ".pcm." + std::to_string(k)).c_str());
  }
  std::vector<std::uint8_t> played(const std::string& log, int session) {
    std::string bytes = readFile(log + ".pcm." + std::to_string(session));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  int ends(const std::string& log) { return simutil::countLines(readFile(log), {"AUDIO END mode="}); }
  int starts(const std::string& log) { return simutil::countLines(readFile(log), {"AUDIO START mode="}); }
  // A marker frame: once the endpoint logged it, everything sent before it
  // has arrived.
  void settle(int id, const std::string& log) {
    int before = simutil::countLines(readFile(log), {"RECV FRAME 105a99"});
    std::uint8_t marker[3] = {0x10, 0x5A, 0x99};
    ASSERT_EQ(ZuSendCmd(handle, id, marker, 3), 0);
    ASSERT_TRUE(waitFor([&] { return simutil::countLines(readFile(log), {"RECV FRAME 105a99"}) > before; }))
        << readFile(log);
  }
  static std::uint32_t statusOf(int id) {
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, false);
    return d ? d->status() : 0xffffffffu;
  }
  static int inUseOf(int id) {
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, false);
    return d ? d->inUse.load() : 0x7fffffff;
  }
};

std::vector<std::uint8_t> joinAll(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// A member removed from its selected group, while the group's stream plays
// and without any audio: its play ends (the end of play after the bytes it
// got, nothing after), it is idle and deselected, and it can be selected
// alone or into another group, also once the group is gone.
TEST_F(MemberChanges, RemovedMemberIsLetGo) {
  struct Row {
    const char* what;
    bool playing;
  };
  for (const Row& r : {Row{"while a stream plays", true}, Row{"without audio", false}}) {
    SCOPED_TRACE(r.what);
    if (!group) {
      int members[2] = {id1, id2};
      ASSERT_EQ(ZuCreateGroup(handle, &group, members, 2, 0), 0);
      ASSERT_EQ(ZuSelectIntercom(handle, group, 1, 0), 0);
    }
    const int session1 = starts(log1) + 1, session2 = starts(log2) + 1;
    const std::vector<std::uint8_t> a = ramp(2048, 1), b = ramp(3000, 2), c = ramp(1500, 3);
    if (r.playing) {
      ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
      ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
      ASSERT_TRUE(waitFor([&] { return played(log2, session2).size() == a.size(); })) << readFile(log2);
    }
    const int deselects = simutil::countLines(readFile(log2), {"RECV FRAME 105a00"});
    ASSERT_EQ(ZuRemoveFromGroup(handle, group, id2), 0);
    if (r.playing) {
      ASSERT_TRUE(waitFor([&] { return ends(log2) == session2; })) << "the end of play" << readFile(log2);
      ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
      ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
      ASSERT_TRUE(waitFor([&] { return ends(log1) == session1; })) << readFile(log1);
      EXPECT_EQ(played(log1, session1), joinAll({a, b}));
      settle(id2, log2);
      EXPECT_EQ(played(log2, session2), a) << "nothing after its end";
    }
    EXPECT_TRUE(waitFor([&] {
      return simutil::countLines(readFile(log2), {"RECV FRAME 105a00"}) == deselects + 1;
    })) << "deselected";
    EXPECT_EQ(statusOf(id2) & 0xff, 1u) << "idle";
    EXPECT_EQ(statusOf(id2) & 0x8000, 0u) << "not in use";
    EXPECT_EQ(inUseOf(id2), 0);
    // Free: selected alone, and into another group after this one is gone.
    EXPECT_EQ(ZuSelectIntercom(handle, id2, 1, 0), 0);
    EXPECT_EQ(ZuSelectIntercom(handle, id2, 0, 0), 0);
    ASSERT_EQ(ZuDeleteGroup(handle, group), 0);
    group = 0;
    EXPECT_EQ(ZuSelectIntercom(handle, id2, 1, 0), 0);
    EXPECT_EQ(ZuSelectIntercom(handle, id2, 0, 0), 0);
    int other = 0;
    ASSERT_EQ(ZuCreateGroup(handle, &other, &id2, 1, 0), 0);
    ASSERT_EQ(ZuSelectIntercom(handle, other, 1, 0), 0);
    ASSERT_EQ(ZuStartAudio(handle, other, 0), 0);
    ASSERT_EQ(ZuSendAudio(handle, other, c.data(), int(c.size())), 0);
    ASSERT_EQ(ZuEndAudio(handle, other, 0), 0);
    const int next = r.playing ? session2 + 1 : session2;
    ASSERT_TRUE(waitFor([&] { return ends(log2) == next; })) << readFile(log2);
    EXPECT_EQ(played(log2, next), c);
    ASSERT_EQ(ZuDeleteGroup(handle, other), 0);
  }
  settle(id1, log1);
  settle(id2, log2);
  EXPECT_EQ(simutil::countLines(readFile(log1), {"STRAY"}), 0) << readFile(log1);
  EXPECT_EQ(simutil::countLines(readFile(log2), {"STRAY"}), 0) << readFile(log2);
}

// A group deselected while its stream plays lets its members go as a
// removal does: each gets the end of play after the bytes it was sent, and
// then (not inside its plain audio, where it would be heard as sound) the
// deselect command; each is idle and free. Another group then plays to one
// of them while the first group's audio goes on and ends: that endpoint
// plays the other group's clip whole, in a session of its own, and nothing
// of the first group reaches it any more.
TEST_F(MemberChanges, DeselectedGroupLetsItsMembersGo) {
  const std::vector<std::uint8_t> a = ramp(2048, 1), b = ramp(1000, 2), c1 = ramp(1500, 3), c2 = ramp(1200, 4);
  const int deselects1 = simutil::countLines(readFile(log1), {"RECV FRAME 105a00"});
  const int deselects2 = simutil::countLines(readFile(log2), {"RECV FRAME 105a00"});
  ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
  ASSERT_EQ(ZuSelectIntercom(handle, group, 0, 0), 0);
  for (const std::string& log : {log1, log2}) {
    SCOPED_TRACE(log);
    ASSERT_TRUE(waitFor([&] { return ends(log) == 1; })) << "the end of play" << readFile(log);
    EXPECT_EQ(played(log, 1), a) << "its audio, and nothing else";
  }
  EXPECT_TRUE(waitFor([&] {
    return simutil::countLines(readFile(log1), {"RECV FRAME 105a00"}) == deselects1 + 1 &&
           simutil::countLines(readFile(log2), {"RECV FRAME 105a00"}) == deselects2 + 1;
  })) << "deselected after the end of play";
  for (int id : {id1, id2}) {
    EXPECT_EQ(statusOf(id) & 0xff, 1u) << "idle";
    EXPECT_EQ(inUseOf(id), 0);
  }
  // The first group's audio goes on (to nobody) while another group plays
  // to the second endpoint, and ends in the middle of that clip.
  ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
  int other = 0;
  ASSERT_EQ(ZuCreateGroup(handle, &other, &id2, 1, 0), 0);
  ASSERT_EQ(ZuSelectIntercom(handle, other, 1, 0), 0);
  ASSERT_EQ(ZuStartAudio(handle, other, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, other, c1.data(), int(c1.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, other, c2.data(), int(c2.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, other, 0), 0);
  ASSERT_TRUE(waitFor([&] { return ends(log2) == 2; })) << readFile(log2);
  EXPECT_EQ(played(log2, 2), joinAll({c1, c2}));
  ASSERT_EQ(ZuDeleteGroup(handle, other), 0);
  settle(id1, log1);
  settle(id2, log2);
  EXPECT_EQ(starts(log1), 1);
  EXPECT_EQ(starts(log2), 2);
  EXPECT_EQ(ends(log2), 2);
  EXPECT_EQ(simutil::countLines(readFile(log1), {"STRAY"}), 0) << readFile(log1);
  EXPECT_EQ(simutil::countLines(readFile(log2), {"STRAY"}), 0) << readFile(log2);
}

// The same in a unicast UDP group: the member removed gets the end of play
// (a datagram to its address) after the audio it was sent, then its
// "BRDc", and no datagram of the group after that.
TEST_F(MemberChanges, RemovedUnicastMemberGetsItsEnd) {
  const std::vector<std::uint8_t> endOfPlay = {0x10, 0x03, 0x10, 0x03, 0x10, 0x03, 0x10, 0x03};
  const std::vector<std::uint8_t> a = ramp(2000, 1), b = ramp(1000, 2);
  const size_t at1 = audioOf(log1).size(), at2 = audioOf(log2).size();
  const size_t brdc1 = brdcsIn(readFile(log1)).size(), brdc2 = brdcsIn(readFile(log2)).size();
  ASSERT_EQ(ZuStartAudio(handle, group, 0x4 | 0x10), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
  ASSERT_EQ(ZuRemoveFromGroup(handle, group, id2), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  struct Side {
    std::string log;
    size_t at, brdcAt;
    std::string me, adapter;  // its address, and the host's on its link
    std::vector<std::uint8_t> want;
  };
  for (const Side& side : {Side{log1, at1, brdc1, "10.77.1.2", "10.77.1.1", joinAll({a, b})},
                           Side{log2, at2, brdc2, "10.77.2.2", "10.77.2.1", a}}) {
    const std::string& log = side.log;
    const size_t at = side.at, brdcAt = side.brdcAt;
    const std::string& me = side.me;
    const std::vector<std::uint8_t>& want = side.want;
    SCOPED_TRACE(me);
    // Its "BRDc" comes last.
    ASSERT_TRUE(waitFor([&] {
      std::vector<Brdc> all = brdcsIn(readFile(log));
      return all.size() >= brdcAt + 2 && all.back().kind == "BRDc";
    })) << readFile(log);
    // What came to its address from its own link's adapter (start and end
    // from the adapter's audio socket, audio from its group-port socket).
    std::vector<Datagram> got;
    for (const Datagram& d : audioOf(log, at))
      if (d.dst == me && d.from.rfind(side.adapter + ":", 0) == 0) got.push_back(d);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front().bytes, (std::vector<std::uint8_t>{0x10, 0x02}));
    EXPECT_EQ(got.back().bytes, endOfPlay);
    std::vector<std::uint8_t> audio;
    for (size_t k = 1; k + 1 < got.size(); ++k)
      audio.insert(audio.end(), got[k].bytes.begin(), got[k].bytes.end());
    EXPECT_EQ(audio, want);
  }
  // Nothing of the group after its "BRDc".
  settle(id2, log2);
  EXPECT_EQ(audioOf(log2, at2).back().bytes, endOfPlay);
  EXPECT_EQ(inUseOf(id2), 0);
  EXPECT_EQ(statusOf(id2) & 0xff, 1u);
}

// A member selected into the group while its stream plays is told to play
// before its first byte and ends with the others: it plays exactly the
// bytes sent after it joined, none of them reach its command reader.
TEST_F(MemberChanges, MemberAddedWhileTheGroupPlaysJoinsWithItsStart) {
  ASSERT_EQ(ZuDeleteGroup(handle, group), 0);
  ASSERT_EQ(ZuCreateGroup(handle, &group, &id1, 1, 0), 0);
  ASSERT_EQ(ZuSelectIntercom(handle, group, 1, 0), 0);
  const std::vector<std::uint8_t> a = ramp(3000, 4), b = ramp(4096, 5), c = ramp(2500, 6);
  ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
  ASSERT_EQ(ZuAddToGroup(handle, group, id2), 0);
  ASSERT_EQ(ZuSelectIntercom(handle, group, 1, 1), 0);  // the others are busy: skipped
  ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, c.data(), int(c.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  ASSERT_TRUE(waitFor([&] { return ends(log1) == 1 && ends(log2) == 1; })) << readFile(log2);
  EXPECT_EQ(played(log1, 1), joinAll({a, b, c}));
  EXPECT_EQ(played(log2, 1), joinAll({b, c}));
  settle(id2, log2);
  EXPECT_EQ(starts(log2), 1);
  EXPECT_EQ(simutil::countLines(readFile(log2), {"STRAY"}), 0) << readFile(log2);
  EXPECT_EQ(statusOf(id2) & 0xff, 1u);
}

// An endpoint that plays for a group refuses a clip of its own while the
// group plays (ZU_ERR_BUSY, nothing sent), and takes one again once the
// group's audio has ended.
TEST_F(MemberChanges, EndpointPlayingForAGroupRefusesItsOwnAudio) {
  const std::vector<std::uint8_t> a = ramp(2048, 7), b = ramp(2048, 8), own = ramp(1500, 9);
  ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
  EXPECT_EQ(ZuStartAudio(handle, id1, 0), ZU_ERR_BUSY);
  EXPECT_EQ(ZuStartAudio(handle, id1, 1), ZU_ERR_BUSY);
  EXPECT_EQ(ZuSendAudio(handle, id1, own.data(), int(own.size())), ZU_ERR_AUDIO_NOT_STARTED);
  EXPECT_EQ(ZuEndAudio(handle, id1, 0), ZU_ERR_AUDIO_NOT_STARTED);
  ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  ASSERT_TRUE(waitFor([&] { return ends(log1) == 1; })) << readFile(log1);
  EXPECT_EQ(played(log1, 1), joinAll({a, b}));
  // Its own clip once the group's has ended.
  ASSERT_EQ(ZuStartAudio(handle, id1, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, id1, own.data(), int(own.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, id1, 0), 0);
  ASSERT_TRUE(waitFor([&] { return ends(log1) == 2; })) << readFile(log1);
  EXPECT_EQ(played(log1, 2), own);
  settle(id1, log1);
  EXPECT_EQ(simutil::countLines(readFile(log1), {"STRAY"}), 0) << readFile(log1);
}

// A clip of the group and a clip of one member's own, started at the same
// moment from two threads, round after round: the endpoint plays each clip
// that goes to it whole, in a session of its own (its own clip is refused
// with ZU_ERR_BUSY while the group's plays to it, the group leaves it out
// while its own plays), never one inside the other, where one's start and
// bytes would be heard as the other's audio and its end would leave the
// rest to the command reader.
TEST_F(MemberChanges, GroupClipAndOwnClipStartedAtOnceNeverMix) {
  constexpr int kRounds = 50;
  int busy = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::uint8_t> forGroup = ramp(1500, round), own = ramp(1500, 100 + round);
    const int before1 = starts(log1), before2 = starts(log2);
    std::atomic<int> ready{0};
    auto play = [&](int target, const std::vector<std::uint8_t>& bytes) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      int r = ZuStartAudio(handle, target, 0);
      if (r != 0) return r;
      for (std::size_t at = 0; at < bytes.size(); at += 500)
        if (int s = ZuSendAudio(handle, target, bytes.data() + at, 500); s != 0) return s;
      return ZuEndAudio(handle, target, 0);
    };
    int groupResult = -100, ownResult = -100;
    std::thread other([&] { ownResult = play(id1, own); });
    groupResult = play(group, forGroup);
    other.join();
    EXPECT_EQ(groupResult, 0);
    EXPECT_TRUE(ownResult == 0 || ownResult == ZU_ERR_BUSY) << ownResult;
    busy += ownResult == ZU_ERR_BUSY;
    // Everything sent has arrived (a session left open would swallow the
    // marker as audio).
    settle(id1, log1);
    settle(id2, log2);
    ASSERT_EQ(starts(log2), before2 + 1);
    EXPECT_EQ(played(log2, before2 + 1), forGroup);
    ASSERT_EQ(ends(log1), starts(log1)) << readFile(log1);
    int ownSessions = 0, groupSessions = 0;
    for (int k = before1 + 1; k <= starts(log1); ++k) {
      const std::vector<std::uint8_t> got = played(log1, k);
      ownSessions += got == own;
      groupSessions += got == forGroup;
      EXPECT_TRUE(got == own || got == forGroup)
          << "session " << k << ": " << got.size() << " bytes, neither clip whole";
    }
    EXPECT_EQ(ownSessions, ownResult == 0 ? 1 : 0);
    EXPECT_LE(groupSessions, 1);
    ASSERT_FALSE(HasFailure()) << readFile(log1);
  }
  EXPECT_EQ(simutil::countLines(readFile(log1), {"STRAY"}), 0) << readFile(log1);
  std::printf("own clip refused as busy in %d of %d rounds\n", busy, kRounds);
}

namespace {

// Runs call on a thread of its own and waits for it to return; a call that
// has not returned within the limit has hung the library, and a hung thread
// cannot be taken back: the program ends there with the name of the call.
int mustReturn(const char* what, const std::function<int()>& call) {
  std::atomic<bool> done{false};
  int rc = 0;
  std::thread t([&] {
    rc = call();
    done = true;
  });
  if (!waitFor([&] { return done.load(); }, 60000)) {
    std::fprintf(stderr, "%s did not return\n", what);
    std::fflush(stderr);
    std::abort();
  }
  t.join();
  return rc;
}

}  // namespace

// A host that starts an endpoint's own audio from its callback, on the
// debug text that tells why a claim on the endpoint was refused (a group
// leaving out an endpoint that plays its own clip, a clip of its own
// refused while it plays for a group), gets the same refusal there: the
// text is said once the claim is looked at, not while the library holds
// the endpoint to look at it.
TEST_F(MemberChanges, StartFromTheCallbackOfARefusedClaimReturns) {
  const std::vector<std::uint8_t> own = ramp(1500, 5), forGroup = ramp(1500, 6);
  std::atomic<int> inner{99};
  std::atomic<bool> fired{false};
  // Once: the start from the callback is refused with the same text.
  auto startOnText = [&](const char* text) {
    inner = 99;
    fired = false;
    host.setHook([&, text](int code, int, void* data) {
      if (code != EVENT_DEBUG_TEXT || !data || !std::strstr(static_cast<const char*>(data), text)) return;
      if (!fired.exchange(true)) inner = ZuStartAudio(handle, id1, 0);
    });
  };
  auto playGroup = [&] {
    int r = ZuStartAudio(handle, group, 0);
    if (r == 0) r = ZuSendAudio(handle, group, forGroup.data(), int(forGroup.size()));
    return r;
  };

  // The endpoint plays its own clip: the group leaves it out.
  ASSERT_EQ(ZuStartAudio(handle, id1, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, id1, own.data(), int(own.size())), 0);
  startOnText("plays audio of its own, not playing for group");
  EXPECT_EQ(mustReturn("a group clip leaving out an endpoint that plays its own", playGroup), 0);
  host.setHook(nullptr);
  EXPECT_EQ(inner.load(), ZU_ERR_AUDIO_STARTED);
  ASSERT_EQ(ZuEndAudio(handle, id1, 0), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  ASSERT_TRUE(waitFor([&] { return ends(log1) == 1 && ends(log2) == 1; }))
      << readFile(log1) << readFile(log2);
  EXPECT_EQ(played(log1, 1), own);
  EXPECT_EQ(played(log2, 1), forGroup);

  // The group plays to it: its own clip is refused.
  ASSERT_EQ(playGroup(), 0);
  ASSERT_TRUE(waitFor([&] { return starts(log1) == 2; })) << readFile(log1);
  startOnText("no audio of its own meanwhile");
  EXPECT_EQ(mustReturn("a clip of its own on an endpoint that plays for a group",
                       [&] { return ZuStartAudio(handle, id1, 0); }),
            ZU_ERR_BUSY);
  host.setHook(nullptr);
  EXPECT_EQ(inner.load(), ZU_ERR_BUSY);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  ASSERT_TRUE(waitFor([&] { return ends(log1) == 2 && ends(log2) == 2; }))
      << readFile(log1) << readFile(log2);
  EXPECT_EQ(played(log1, 2), forGroup);
  settle(id1, log1);
  EXPECT_EQ(simutil::countLines(readFile(log1), {"STRAY"}), 0) << readFile(log1);
}

namespace {

// The second endpoint drops its connection once 3000 bytes of audio came,
// and connects again at once (keeping its id).
class ReconnectingMember : public MemberChanges {
 protected:
  ReconnectingMember() { extra2.insert(extra2.end(), {"--drop-after-audio", "3000", "--tcp-reconnect"}); }
};

}  // namespace

// A member whose connection ends while the group plays to it, and comes
// back: its new connection was never told to play, and gets nothing of the
// group's clip, its end of play included. The host plays it a clip of its
// own meanwhile, which the group's end does not cut: every byte of it
// plays, none reaches the endpoint's command reader.
TEST_F(ReconnectingMember, MemberBackFromADropGetsNothingOfTheClip) {
  const std::vector<std::uint8_t> a = ramp(2048, 1), b = ramp(2048, 2), own1 = ramp(1500, 3),
                                  own2 = ramp(1300, 4), c = ramp(1000, 5);
  ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_RECONNECT).empty(); }, 20000)) << readFile(log2);
  ASSERT_TRUE(waitFor([&] { return simutil::countLines(readFile(log2), {"SENT CAPS"}) == 2; })) << readFile(log2);
  ASSERT_EQ(ZuStartAudio(handle, id2, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, id2, own1.data(), int(own1.size())), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, c.data(), int(c.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  ASSERT_TRUE(waitFor([&] { return ends(log1) == 1; })) << readFile(log1);
  EXPECT_EQ(played(log1, 1), joinAll({a, b, c}));
  ASSERT_EQ(ZuSendAudio(handle, id2, own2.data(), int(own2.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, id2, 0), 0);
  ASSERT_TRUE(waitFor([&] { return starts(log2) == 2 && ends(log2) == 1; })) << readFile(log2);
  // The endpoint counts the sessions of each connection from 1.
  EXPECT_EQ(played(log2, 1), joinAll({own1, own2}));
  settle(id2, log2);
  EXPECT_EQ(ends(log2), 1) << "the end of its own clip, and no other";
  EXPECT_EQ(simutil::countLines(readFile(log2), {"STRAY"}), 0) << readFile(log2);
  EXPECT_EQ(simutil::countLines(readFile(log1), {"STRAY"}), 0) << readFile(log1);
}

// Plain audio to the members of a TCP group carries audio only: no ping
// goes into it, however long the connection stays otherwise silent, and
// the keep-alive ends no member's connection meanwhile. Once the play has
// ended, pings come again.
TEST_F(MemberChanges, PlainGroupStreamCarriesNoPings) {
  // A ping after 0.3 s of silence, to be answered within 0.7 s.
  tarnbridge::connectionTimings().pingSilenceMs = 300;
  tarnbridge::connectionTimings().pingAnswerMs = 700;
  ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
  std::vector<std::uint8_t> sent;
  for (int k = 0; k < 16; ++k) {
    std::vector<std::uint8_t> piece = ramp(1024, k);
    ASSERT_EQ(ZuSendAudio(handle, group, piece.data(), 1024), 0);
    sent.insert(sent.end(), piece.begin(), piece.end());
    // The group's own pace: 1024 bytes every 128 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(128));
  }
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  for (const std::string& log : {log1, log2}) {
    SCOPED_TRACE(log);
    ASSERT_TRUE(waitFor([&] { return ends(log) == 1; })) << readFile(log);
    EXPECT_NE(readFile(log).find("AUDIO START mode=plain"), std::string::npos);
    EXPECT_EQ(played(log, 1), sent);
    std::string text = readFile(log);
    std::size_t end = text.find("AUDIO END");
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("RECV PING", end) != std::string::npos; }))
        << "pings come again";
  }
  EXPECT_EQ(host.of(EVENT_DISCONNECT).size(), 0u);
}
