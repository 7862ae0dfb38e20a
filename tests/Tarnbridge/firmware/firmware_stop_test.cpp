// ZuStop and ZuClose during every kind of transfer and during its waits (also
// from the transfer's own callbacks): the sender ends at once with one
// final status and the endpoint takes no cut image; a retry from the final
// status's callback runs; stop/start cycles leave no thread or descriptor
// behind.
#include <atomic>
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
  // Stops (or closes) the session while the transfer runs: the sender has
  // ended when the call returns, well before the transfer would have, and
  // its one final status, -4, came before that.
  void stopNow(bool close) {
    tarnbridge::DevicePtr d = record();
    ASSERT_TRUE(d);
    ASSERT_NE(d->threadFirmwareID.load(), 0u) << "the transfer is not running";
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(close ? ZuClose(handle) : ZuStop(handle), 0);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(d->threadFirmwareID.load(), 0u);
    EXPECT_FALSE(d->firmwareLooping.load());
    EXPECT_EQ(d->tcpFirmwareUpdate.load(), 0);
    std::vector<int> s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), -4) << lines();
    EXPECT_EQ(std::count(s.begin(), s.end(), -4), 1) << lines();
    EXPECT_EQ(std::count(s.begin(), s.end(), 10) + std::count(s.begin(), s.end(), 20), 0) << lines();
    // Each transfer below would run for 10 s or more.
    EXPECT_LT(ms, 1500) << lines();
  }
};

// What the endpoint logs once a transfer was cut: a reset, and no image.
struct Cut {
  const char* reset;      // its line for the reset
  const char* completed;  // its line for a whole image, never logged
};
const Cut kPortCut{"FW ERROR", "FW IMAGE"};
const Cut kRawCut{"TCP RESET BY HOST", "FW RAW IMAGE"};
const Cut kZcCut{"TCP RESET BY HOST", "FW ZC END"};

TEST_F(FirmwareStop, StopAndCloseCutEveryKindOfTransfer) {
  Bytes endpointImage = ssvk(6, {5000, 5000, 5000, 5000, 5000, 4896});
  struct Case {
    const char* name;
    std::function<void()> begin;
    const Cut* cut;  // null: no connection to the endpoint was made
  } cases[] = {
      {"port transfer",
       [&] {
         tarnbridge::firmwareTimings().fastChunkMs = 150;
         discover({"--fw-listen", "--fw-answer", "none"});
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         ASSERT_TRUE(waitFor([&] { return sawStatus(103); }, 10000)) << lines();
       },
       &kPortCut},
      {"connect that is never answered",
       [&] {
         discover({"--fw-listen"});
         // An address on the link that nobody holds.
         record()->updateIdentity([](DeviceIdentity& i) { i.address.sin_addr.s_addr = htonl(0x0A4D0163); });
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         ASSERT_TRUE(waitFor([&] { return host.saw("doUDPupdate: Updating via UDP"); }));
         platform::sleepMs(400);
       },
       nullptr},
      {"password wait",
       [&] {
         tarnbridge::firmwareTimings().passwordSteps = 100;
         tarnbridge::firmwareTimings().passwordStepMs = 100;
         discover({"--fw-listen", "--password", "pw-16"},
                  [&] { ASSERT_EQ(ZuSetIntercomPassword(handle, kMac, "Alpha", "pw-16"), 0); });
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         platform::sleepMs(500);
       },
       nullptr},
      {"command connection",
       [&] {
         tarnbridge::firmwareTimings().fastChunkMs = 150;
         connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(endpointImage.size())});
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
         ASSERT_TRUE(waitFor([&] { return sawStatus(103); }, 10000)) << lines();
       },
       &kRawCut},
      {"WiFi endpoint",
       [&] {
         connectSelected({"--caps", "0x0105", "--wifi-steps", "1,-"});
         Bytes img = dlvk(4000);
         ASSERT_EQ(ZuWifiFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
         ASSERT_TRUE(waitFor([&] { return host.saw("threadKXwFirmware: Sent (1)"); })) << lines();
       },
       &kRawCut},
      {"zone controller",
       [&] {
         tarnbridge::firmwareTimings().zcFrameWaitMs = 20000;
         connectSelected({"--caps", "0x0105", "--zc-steps", "1,-"});
         Bytes img = zone(48);
         ASSERT_EQ(ZuZCFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
         ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW ZC FRAME"}) == 1; })) << lines();
       },
       &kZcCut},
  };
  for (bool close : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (close ? ", ZuClose" : ", ZuStop"));
      c.begin();
      if (HasFatalFailure()) return;
      stopNow(close);
      if (c.cut) {
        EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {c.cut->reset}) == 1; })) << lines();
        EXPECT_EQ(countLines(readFile(log), {c.cut->completed}), 0) << lines();
      }
      stopSimAndSession();
    }
  }
}

// ZuStop or ZuClose from a callback of the transfer itself, which the call
// cannot wait for: the transfer's -4 comes inside the call all the same,
// the endpoint sees a reset, and nothing follows.
TEST_F(FirmwareStop, StopFromTheTransfersOwnCallback) {
  Bytes endpointImage = ssvk(6, {5000, 5000, 5000, 5000, 5000, 4896});
  Bytes wifi = dlvk(4000);
  Bytes zc = zone(48);
  struct Case {
    const char* name;
    std::function<void()> begin;
    int at;  // the status whose callback stops
    const Cut& cut;
  } cases[] = {
      {"port transfer",
       [&] {
         tarnbridge::firmwareTimings().fastChunkMs = 150;
         discover({"--fw-listen", "--fw-answer", "none"});
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
       },
       103, kPortCut},
      {"command connection",
       [&] {
         tarnbridge::firmwareTimings().fastChunkMs = 150;
         connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(endpointImage.size())});
         ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())), 0);
       },
       103, kRawCut},
      {"WiFi endpoint",
       [&] {
         connectSelected({"--caps", "0x0105", "--wifi-steps", "1"});
         ASSERT_EQ(ZuWifiFirmwareUpdate(handle, id, wifi.data(), int(wifi.size())), 0);
       },
       125, kRawCut},
      {"zone controller",
       [&] {
         connectSelected({"--caps", "0x0105", "--zc-steps", "1"});
         ASSERT_EQ(ZuZCFirmwareUpdate(handle, id, zc.data(), int(zc.size())), 0);
       },
       125, kZcCut},
  };
  for (bool close : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (close ? ", ZuClose" : ", ZuStop"));
      std::atomic<int> result{1};
      std::vector<int> atReturn;
      tarnbridge::DevicePtr d;
      host.setAfter([&](const tcptest::Seen& e) {
        int v = 0;
        if (e.code != EVENT_FIRMWARE_STATUS || e.data.size() != sizeof v) return;
        std::memcpy(&v, e.data.data(), sizeof v);
        if (v != c.at || result.load() != 1) return;
        d = record();
        result = close ? ZuClose(handle) : ZuStop(handle);
        atReturn = statuses();
      });
      c.begin();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(waitFor([&] { return result.load() != 1; }, 20000)) << lines();
      EXPECT_EQ(result.load(), 0);
      ASSERT_TRUE(d);
      // The thread ends once the callback has returned.
      ASSERT_TRUE(waitFor([&] { return !d->firmwareLooping.load(); })) << lines();
      host.setAfter(nullptr);
      ASSERT_FALSE(atReturn.empty());
      EXPECT_EQ(atReturn.back(), -4) << lines();
      EXPECT_EQ(std::count(atReturn.begin(), atReturn.end(), -4), 1) << lines();
      EXPECT_EQ(statuses(), atReturn) << lines();
      EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {c.cut.reset}) == 1; })) << lines();
      EXPECT_EQ(countLines(readFile(log), {c.cut.completed}), 0) << lines();
      stopSimAndSession();
    }
  }
}

// A host that stops as soon as the zone controller's transfer completes:
// the end frame went out before the completion was raised.
TEST_F(FirmwareStop, StopOnTheZoneControllersCompletionKeepsItsEndFrame) {
  Bytes zc = zone(48);
  std::atomic<bool> stopped{false};
  host.setAfter([&](const tcptest::Seen& e) {
    int v = 0;
    if (e.code != EVENT_FIRMWARE_STATUS || e.data.size() != sizeof v) return;
    std::memcpy(&v, e.data.data(), sizeof v);
    if (v == 200 && !stopped.load()) {
      ZuStop(handle);
      stopped = true;
    }
  });
  connectSelected({"--caps", "0x0105", "--zc-steps", "1"});
  ASSERT_EQ(ZuZCFirmwareUpdate(handle, id, zc.data(), int(zc.size())), 0);
  ASSERT_TRUE(waitFor([&] { return stopped.load(); })) << lines();
  host.setAfter(nullptr);
  EXPECT_EQ(statuses(), (std::vector<int>{1, 2, 1, 125, 150, 175, 200})) << lines();
  EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW ZC END"}) == 1; })) << lines();
  EXPECT_EQ(countLines(readFile(log), {"TCP RESET BY HOST"}), 0) << lines();
}

// A new transfer asked for from the callback of the last one's final
// status is accepted (its slot is free by then) and runs in turn.
TEST_F(FirmwareStop, RetryFromTheFinalStatusCallback) {
  Bytes endpointImage = ssvk(6, {300, 300, 300, 300, 300, 300});
  Bytes wifi = dlvk(2049);
  Bytes zc = zone(24);
  struct Case {
    const char* name;
    std::function<void()> connectIt;
    std::function<int()> start;
    int last;
    const char* stored;  // the endpoint's line for each image it took
  } cases[] = {
      {"port transfer", [&] { discover({"--fw-listen"}); },
       [&] { return ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())); }, 10,
       "FW IMAGE bytes="},
      {"command connection",
       [&] {
         connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(endpointImage.size())});
       },
       [&] { return ZuFirmwareUpdate(handle, kMac, endpointImage.data(), int(endpointImage.size())); }, 10,
       "FW RAW IMAGE bytes="},
      {"WiFi endpoint", [&] { connectSelected({"--caps", "0x0105", "--wifi-steps", "1,1,1,3,1,1,1,3"}); },
       [&] { return ZuWifiFirmwareUpdate(handle, id, wifi.data(), int(wifi.size())); }, 10,
       "FW RAW IMAGE bytes=2049"},
      {"zone controller", [&] { connectSelected({"--caps", "0x0105", "--zc-steps", "1"}); },
       [&] { return ZuZCFirmwareUpdate(handle, id, zc.data(), int(zc.size())); }, 200, "FW ZC END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.connectIt();
    if (HasFatalFailure()) return;
    host.clear();
    std::atomic<int> retried{1};
    host.setAfter([&](const tcptest::Seen& e) {
      int v = 0;
      if (e.code != EVENT_FIRMWARE_STATUS || e.data.size() != sizeof v) return;
      std::memcpy(&v, e.data.data(), sizeof v);
      if (v == c.last && retried.load() == 1) retried = c.start();
    });
    ASSERT_EQ(c.start(), 0);
    ASSERT_TRUE(waitFor([&] {
      auto s = statuses();
      return std::count(s.begin(), s.end(), c.last) == 2;
    })) << lines();
    ASSERT_TRUE(transferEnds()) << lines();
    host.setAfter(nullptr);
    EXPECT_EQ(retried.load(), 0) << lines();
    // Two runs, each from its 1 to its one final status.
    std::vector<int> s = statuses();
    ASSERT_EQ(s.size() % 2, 0u) << lines();
    auto half = s.begin() + std::ptrdiff_t(s.size() / 2);
    std::vector<int> first(s.begin(), half), again(half, s.end());
    EXPECT_EQ(first, again) << lines();
    EXPECT_EQ(first.back(), c.last) << lines();
    EXPECT_EQ(std::count(first.begin(), first.end(), c.last), 1) << lines();
    EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {c.stored}) == 2; })) << lines();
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
