// Unloading the library while a firmware transfer runs: the transfer's
// thread ends with the library and its connection is closed.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tarnbridge.h"
#include "TarnbridgeEvents.h"
#include "event_log.h"
#include "sim_util.h"
#include "test_images.h"

namespace {

// The library gets a plain function pointer and no user data, so the callback can only reach the
// test through globals. Both are set back to zero at the start of each round.
std::atomic<int> g_found{0}, g_sending{0};

int callback(int code, int, DeviceIdentity*, void* data, void*) {
  if (code == EVENT_IMIN) ++g_found;
  // The code is tested first, so data is read as an int only for a status event.
  if (code == EVENT_FIRMWARE_STATUS && *static_cast<int*>(data) == 4) ++g_sending;
  return 0;
}

}  // namespace

TEST(FirmwareUnload, UnloadingDuringATransferEndsIt) {
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  std::string log = simutil::tempLog("fwunload");
  pid_t sim = simutil::startSim(
      one, log, {"--mac", "02:54:42:00:01:11", "--name", "Alpha", "--fw-listen", "--fw-answer", "none"});
  ASSERT_GT(sim, 0);
  // A first thread is started and joined before counting, so anything the process keeps from it is
  // in the baseline.
  std::thread([] {}).join();
  const int threads0 = procEntries("/proc/self/task"), fds0 = procEntries("/proc/self/fd");
  // The header and table take 32 + 12 * 6 = 104 bytes and the sections 99896, which makes 100000.
  fwtest::Bytes img = fwtest::ssvk(6, {20000, 20000, 20000, 20000, 10000, 9896});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    g_found = g_sending = 0;
    void* lib = dlopen(TARNBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // decltype takes only the type, so these lines need no link to the library, which could keep
    // it loaded past dlclose.
    auto open = reinterpret_cast<decltype(&ZuOpen)>(dlsym(lib, "ZuOpen"));
    auto start = reinterpret_cast<decltype(&ZuStart)>(dlsym(lib, "ZuStart"));
    auto find = reinterpret_cast<decltype(&ZuFindIntercom)>(dlsym(lib, "ZuFindIntercom"));
    auto update = reinterpret_cast<decltype(&ZuFirmwareUpdate)>(dlsym(lib, "ZuFirmwareUpdate"));
    ASSERT_TRUE(open && start && find && update);
    int h = 0, flags = 0;
    ASSERT_EQ(open(&h, &flags, &callback, nullptr), 0);
    ZuListenAddress addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3000);
    ASSERT_EQ(start(h, &addr, 0, 0, 0, nullptr, nullptr), 0);
    const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
    ASSERT_EQ(find(h, all, 0), 0);
    // The update is refused for a device the session does not know, so the find must be answered
    // first.
    ASSERT_TRUE(simutil::waitFor([] { return g_found.load() > 0; }, 10000));
    ASSERT_EQ(update(h, mac, img.data(), int(img.size())), 0);
    // 100 chunks 60 ms apart: unloaded in the middle of them.
    ASSERT_TRUE(simutil::waitFor([] { return g_sending.load() > 0; }, 10000));
    // About 8 of the 100 chunks are due by then, leaving more than five seconds of sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The session is still open here, so unloading alone has to end its threads. The counts are
    // compared at once, without a grace period.
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(procEntries("/proc/self/task"), threads0);
    EXPECT_EQ(procEntries("/proc/self/fd"), fds0);
  }
  std::string text = simutil::readFile(log);
  // Each transfer was cut short.
  EXPECT_EQ(simutil::countLines(text, {"FW IMAGE bytes=100000"}), 0) << text;
  one.stop(sim);
  std::remove(log.c_str());
}
