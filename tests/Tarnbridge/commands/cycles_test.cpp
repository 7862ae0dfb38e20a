// Stop and start, again and again, with a serial sender, a debounce thread
// and the STUN listener running each time: the process's threads and
// descriptors come back to where they were.
#include <fstream>
#include <thread>

#include "command_fixture.h"
#include "devices/key_debounce.h"
#include "stun/stun.h"
#include "process_baseline.h"

using simutil::waitFor;

TEST(Cycles, ThreadsAndDescriptorsComeBack) {
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  std::string log = simutil::tempLog("cycles"), script = log + ".script";
  std::ofstream(script) << "0.1 1016fa05\n";
  ProcessBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(baseline.take());

  tcptest::Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  ASSERT_GT(simutil::startSim(one, log,
                              {"--mac", "02:54:42:00:01:11", "--name", "Alpha", "--no-chat", "--tcp",
                               one.localAddress() + ":3000", "--tcp-reconnect", "--tcp-script", script,
                               "--lifetime", "600"}),
            0);
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
  const std::uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  int incomplete = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE(cycle);
    host.clear();
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(ZuDebounceDeviceKey(handle, mac, 5, 1000), 0);
    ASSERT_EQ(ZuStunStart(handle, 3478), 0);
    ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_NEW_CONNECTION).empty(); }, 20000));
    int id = host.of(EVENT_NEW_CONNECTION)[0].id;
    EXPECT_EQ(ZuSendSerialData(handle, id, 1, 10, bytes), 0);
    // The key press (held for a second) is usually pending now.
    if (!waitFor([] { return tarnbridge::keyDebounceThreads() > 0; }, 1000)) ++incomplete;
    ASSERT_EQ(ZuStop(handle), 0);
    EXPECT_EQ(tarnbridge::keyDebounceThreads(), 0);
    EXPECT_TRUE(tarnbridge::stunRunning());
  }
  EXPECT_LT(incomplete, 25);
  ASSERT_EQ(ZuClose(handle), 0);
  EXPECT_FALSE(tarnbridge::stunRunning());
  baseline.expectBack();
  std::remove(log.c_str());
  std::remove(script.c_str());
}
