// Stop and start, again and again, with a serial sender, a debounce thread
// and the STUN listener running each time: the process's threads and
// descriptors come back to where they were.
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_fixture.h"
#include "commands/key_debounce.h"
#include "stun/stun.h"

using simutil::waitFor;

namespace {

int countIn(const char* dir) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

TEST(Cycles, ThreadsAndDescriptorsComeBack) {
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  std::string log = simutil::tempLog("cycles"), script = log + ".script";
  std::ofstream(script) << "0.1 1016fa05\n";
  {
    // One open and close first: what the process starts once (a
    // sanitizer's own thread, say) is then part of the baseline.
    int h = 0, f = 0;
    ASSERT_EQ(ZuOpen(&h, &f, nullptr, nullptr), 0);
    ASSERT_EQ(ZuClose(h), 0);
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int threads0 = countIn("/proc/self/task"), fds0 = countIn("/proc/self/fd");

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
  EXPECT_TRUE(waitFor([&] { return countIn("/proc/self/task") <= threads0; }, 5000))
      << countIn("/proc/self/task") << " threads, " << threads0 << " before";
  EXPECT_TRUE(waitFor([&] { return countIn("/proc/self/fd") <= fds0; }, 5000))
      << countIn("/proc/self/fd") << " descriptors, " << fds0 << " before";
  std::remove(log.c_str());
  std::remove(script.c_str());
}
