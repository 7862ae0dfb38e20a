// Stop and start, again and again, while a clip plays over RTP (the
// device's RTP sender and its play thread running) and a second endpoint
// takes stream audio over TCP: the process's threads and descriptors come
// back to where they were.
#include <thread>

#include "audio_fixture.h"
#include "process_baseline.h"

using namespace audiotest;

TEST(AudioCycles, ThreadsAndDescriptorsComeBack) {
  SimEndpoint one{1, "cyc1"}, two{2, "cyc2"};
  ASSERT_TRUE(one.ns.ok()) << one.ns.error();
  ASSERT_TRUE(two.ns.ok()) << two.ns.error();
  ProcessBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(baseline.take());

  AudioHost host;
  int handle = 0, flags = ZU_OPEN_UDP_RTP;
  ASSERT_EQ(ZuOpen(&handle, &flags, &AudioHost::callback, &host), 0);
  host.handle = handle;
  ASSERT_TRUE(one.start("02:54:42:00:01:11", {"--caps", "0x0107", "--tcp-reconnect", "--lifetime", "600"}));
  ASSERT_TRUE(two.start("02:54:42:00:01:22", {"--caps", "0x0105", "--tcp-reconnect", "--lifetime", "600"}));
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  std::vector<std::uint8_t> stream = pattern(1500, 3);
  int playing = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE(cycle);
    host.clear();
    host.setClip(pattern(8000, std::uint8_t(cycle)));
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    int a = 0, b = 0;
    ASSERT_TRUE(waitFor(
        [&] {
          for (auto& e : host.of(EVENT_NEW_CONNECTION)) (e.mac == "02:54:42:00:01:11" ? a : b) = e.id;
          return a && b && host.of(EVENT_IMIN).size() >= 2;
        },
        20000));
    ASSERT_EQ(ZuStartAudio(handle, a, 1), 0);
    ASSERT_EQ(ZuStartAudio(handle, b, 0), 0);
    EXPECT_EQ(ZuSendAudio(handle, b, stream.data(), int(stream.size())), 0);
    // The clip is read at once and plays for about a second and a half.
    if (waitFor([&] { return host.count(EVENT_AUDIO_REQUEST) >= 4; }, 2000)) ++playing;
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 20 * (cycle % 10)));
    ASSERT_EQ(ZuStop(handle), 0);
  }
  EXPECT_GT(playing, 40);
  // The stops came while the endpoints played.
  EXPECT_GT(rtpPackets(one.text()).size(), 100u);
  EXPECT_GT(simutil::countLines(two.text(), {"AUDIO START"}), 40);
  ASSERT_EQ(ZuClose(handle), 0);
  baseline.expectBack();
}
