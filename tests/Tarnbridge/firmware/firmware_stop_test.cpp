// ZuStop during every kind of transfer and during its waits: the sender
// ends at once, and stop/start cycles leave no thread or descriptor behind.
#include <chrono>
#include <functional>

#include "firmware_fixture.h"
#include "process_baseline.h"

using namespace fwtest;

class FirmwareStop : public Firmware {
 protected:
  bool sawStatus(int status) {
    auto s = statuses();
    return std::find(s.begin(), s.end(), status) != s.end();
  }
  // Stops the session while the transfer runs; the sender has ended when
  // ZuStop returns, well before the transfer would have.
  void stopNow() {
    tarnbridge::DevicePtr d = record();
    ASSERT_TRUE(d);
    ASSERT_NE(d->threadFirmwareID.load(), 0u) << "the transfer is not running";
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ZuStop(handle), 0);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(d->threadFirmwareID.load(), 0u);
    EXPECT_EQ(d->tcpFirmwareUpdate.load(), 0);
    // Each transfer below would run for 10 s or more.
    EXPECT_LT(ms, 1500) << lines();
  }
};

TEST_F(FirmwareStop, StopEndsEveryKindOfTransfer) {
  Bytes endpointImage = ssvk(6, {5000, 5000, 5000, 5000, 5000, 4896});
  struct Case {
    const char* name;
    std::function<void()> begin;
  } cases[] = {
      {"port transfer",
       [&] {
         tarnbridge::firmwareTimings().fastChunkMs = 150;
         discover({"--fw-listen", "--fw-answer", "none"});
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         ASSERT_TRUE(waitFor([&] { return sawStatus(103); }, 10000)) << lines();
       }},
      {"connect that is never answered",
       [&] {
         discover({"--fw-listen"});
         // An address on the link that nobody holds.
         record()->updateIdentity([](DeviceIdentity& i) { i.address.sin_addr.s_addr = htonl(0x0A4D0163); });
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         ASSERT_TRUE(waitFor([&] { return host.saw("doUDPupdate: Updating via UDP"); }));
         platform::sleepMs(400);
       }},
      {"password wait",
       [&] {
         tarnbridge::firmwareTimings().passwordSteps = 100;
         tarnbridge::firmwareTimings().passwordStepMs = 100;
         discover({"--fw-listen", "--password", "pw-16"},
                  [&] { ASSERT_EQ(ZuSetIntercomPassword(handle, kMac, "Alpha", "pw-16"), 0); });
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         platform::sleepMs(500);
       }},
      {"command connection",
       [&] {
         tarnbridge::firmwareTimings().fastChunkMs = 150;
         connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(endpointImage.size())});
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         ASSERT_TRUE(waitFor([&] { return sawStatus(103); }, 10000)) << lines();
       }},
      {"WiFi endpoint",
       [&] {
         connectSelected({"--caps", "0x0105", "--wifi-steps", "1,-"});
         Bytes img = dlvk(4000);
         ASSERT_EQ(ZuWifiFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
         ASSERT_TRUE(waitFor([&] { return host.saw("threadKXwFirmware: Sent (1)"); })) << lines();
       }},
      {"zone controller",
       [&] {
         tarnbridge::firmwareTimings().zcFrameWaitMs = 20000;
         connectSelected({"--caps", "0x0105", "--zc-steps", "1,-"});
         Bytes img = zone(48);
         ASSERT_EQ(ZuZCFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
         ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW ZC FRAME"}) == 1; })) << lines();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.begin();
    if (HasFatalFailure()) return;
    stopNow();
    stopSimAndSession();
  }
}

TEST(FirmwareCycles, ThreadsAndDescriptorsComeBack) {
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  std::string log = simutil::tempLog("fwcycles");
  ProcessBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(baseline.take());
  tarnbridge::firmwareTimings().fastChunkMs = 100;
  tcptest::Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  ASSERT_GT(simutil::startSim(one, log,
                              {"--mac", kMacText, "--name", "Alpha", "--fw-listen", "--fw-answer", "none",
                               "--lifetime", "600"}),
            0);
  Bytes img = ssvk(6, {5000, 5000, 5000, 5000, 5000, 4896});
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  static const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    host.clear();
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(ZuFindIntercom(handle, all, 0), 0);
    ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }, 10000));
    ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
    // Stopped at some point of the transfer: before, during or after the
    // connection to the firmware port.
    platform::sleepMs(50 * (cycle % 6));
    ASSERT_EQ(ZuStop(handle), 0);
  }
  ASSERT_EQ(ZuClose(handle), 0);
  tarnbridge::resetFirmwareTimings();
  baseline.expectBack();
  std::remove(log.c_str());
}
