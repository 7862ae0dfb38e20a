// Stop and start, again and again, with group audio running: a clip
// playing to a selected group that is deleted during play, a stream to a
// second group and a clip waiting for the host that the stop ends. The
// process's threads and descriptors come back to where they were.
#include <thread>

#include "devices/device_list.h"
#include "devices/device_record.h"
#include "group_audio_fixture.h"
#include "newest_connection.h"
#include "process_baseline.h"

using namespace grouptest;

TEST(GroupAudioCycles, ThreadsAndDescriptorsComeBack) {
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  std::string log = simutil::tempLog("gacycles");
  ProcessBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(baseline.take());

  AudioHost host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &AudioHost::callback, &host), 0);
  // A failed assertion leaves the body at once: the session is closed
  // before the host (and the hook's locals) are gone, or the library's
  // threads would still report to them.
  struct CloseOnExit {
    int& handle;
    AudioHost& host;
    ~CloseOnExit() {
      if (handle) {
        ZuClose(handle);
        host.setHook(nullptr);
      }
    }
  } closeOnExit{handle, host};
  ASSERT_GT(simutil::startSim(one, log,
                              {"--mac", "02:54:42:00:01:11", "--name", "Alpha", "--no-chat", "--tcp",
                               one.localAddress() + ":3000", "--tcp-reconnect", "--lifetime", "600"}),
            0);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE(cycle);
    host.setHook(nullptr);
    host.clear();
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    int id = tcptest::newestLiveConnection(host, 20000);
    ASSERT_NE(id, 0);
    tarnbridge::ZuSession* s = tarnbridge::findSession(handle).get();
    ASSERT_NE(s, nullptr);
    int members[1] = {id};
    int played = 0, streamed = 0, waiting = 0;
    ASSERT_EQ(ZuCreateGroup(handle, &played, members, 1, 0), 0);
    ASSERT_EQ(ZuCreateGroup(handle, &streamed, members, 1, 0), 0);
    ASSERT_EQ(ZuCreateGroup(handle, &waiting, members, 1, 0), 0);
    ASSERT_EQ(ZuSelectIntercom(handle, played, 1, 0), 0);
    std::atomic<int> answered{0};
    // The hook below uses this iteration's locals; a failed assertion ends
    // the library's threads first (they would call it after the locals).
    struct StopOnExit {
      int handle;
      ~StopOnExit() { ZuStop(handle); }
    } stopOnExit{handle};
    host.setHook([&](int code, int g, void*) {
      if (code != EVENT_AUDIO_REQUEST || g != played) return;
      std::uint8_t page[512] = {};
      if (answered++ < 3)
        ZuSendAudio(handle, played, page, sizeof page);
      else
        ZuEndAudio(handle, played, 0);
    });
    ASSERT_EQ(ZuStartAudio(handle, played, 0x5), 0);
    ASSERT_EQ(ZuStartAudio(handle, waiting, 0x5), 0);
    ASSERT_EQ(ZuStartAudio(handle, streamed, 0x4), 0);
    std::uint8_t piece[800] = {};
    ASSERT_EQ(ZuSendAudio(handle, streamed, piece, sizeof piece), 0);
    // The clip plays once the host ended it.
    ASSERT_TRUE(waitFor([&] { return answered.load() >= 4; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(ZuDeleteGroup(handle, played), 0);
    EXPECT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, played) == 1; }, 30000));
    ASSERT_EQ(ZuStop(handle), 0);
    EXPECT_EQ(ZuGetGroup(handle, waiting, nullptr, 0), ZU_ERR_NO_GROUP);
  }
  host.setHook(nullptr);
  ASSERT_EQ(ZuClose(handle), 0);
  handle = 0;
  baseline.expectBack();
  std::remove(log.c_str());
}
