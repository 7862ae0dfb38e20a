// Endpoint images for an endpoint whose command connection ended (it goes
// over the firmware port, as for an endpoint only discovered), and a
// transfer whose endpoint vanished mid-image without a reset: it ends, and
// the other transfers go on.
#include <atomic>
#include <functional>

#include "firmware_fixture.h"

using namespace fwtest;

namespace {

class EndedConnection : public Firmware {
 protected:
  // Starts the session and the endpoint, which connects, runs for a moment
  // and drops its command connection; waits for EVENT_DISCONNECT.
  void connectAndDrop(std::vector<std::string> extra) {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    std::vector<std::string> a = {"--mac",  kMacText, "--name", "Alpha", "--no-chat", "--tcp",
                                  one.localAddress() + ":3000", "--tcp-misbehave", "drop", "--after",
                                  "0.3",    "--fw-listen", "--fw-out", image};
    a.insert(a.end(), extra.begin(), extra.end());
    sim = simutil::startSim(one, log, a);
    ASSERT_GT(sim, 0);
    ASSERT_TRUE(waitFor([&] { return host.of(EVENT_DISCONNECT).size() == 1; }, 30000)) << lines();
    id = host.of(EVENT_NEW_CONNECTION).at(0).id;
  }
  bool sawStatus(int status) {
    auto s = statuses();
    return std::find(s.begin(), s.end(), status) != s.end();
  }
};

}  // namespace

// The record keeps the abort flag its ended connection set; the transfer
// has its own stop state, so that flag does not stop it: the image goes to
// the firmware port and is stored, right after the disconnect, after the
// endpoint answered a new find, and when a second update is asked for from
// the callback of the first one's final status.
TEST_F(EndedConnection, EndpointIsUpdatedOverItsFirmwarePort) {
  Bytes img = ssvk(6, {400, 400, 400, 400, 400, 400});
  ASSERT_EQ(img.size(), 2504u);
  struct Case {
    const char* name;
    bool findAgain;
    bool retryFromCallback;
  } cases[] = {
      {"after the disconnect", false, false},
      {"after a new find", true, false},
      {"again from the final status's callback", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connectAndDrop({"--fw-length", std::to_string(img.size())});
    if (c.findAgain) {
      static const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
      std::size_t before = host.of(EVENT_IMIN).size();
      ASSERT_EQ(ZuFindIntercom(handle, all, 0), 0);
      ASSERT_TRUE(waitFor([&] { return host.of(EVENT_IMIN).size() > before; }, 10000)) << lines();
    }
    std::atomic<int> retry{1};
    if (c.retryFromCallback) {
      host.setAfter([&](const tcptest::Seen& e) {
        int v = 0;
        if (e.code != EVENT_FIRMWARE_STATUS || e.data.size() != sizeof v) return;
        std::memcpy(&v, e.data.data(), sizeof v);
        if (v == 10 && retry.load() == 1) retry = ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size()));
      });
    }
    host.clear();
    ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
    if (c.retryFromCallback) {
      ASSERT_TRUE(waitFor([&] { return retry.load() != 1; })) << lines();
    }
    ASSERT_TRUE(transferEnds()) << lines();
    host.setAfter(nullptr);
    std::vector<int> once = progressRun({1, 2, 4}, 1, 10);
    std::vector<int> want = once;
    if (c.retryFromCallback) {
      EXPECT_EQ(retry.load(), 0);
      want.insert(want.end(), once.begin(), once.end());
    }
    EXPECT_EQ(statuses(), want) << lines();
    std::string text = readFile(log);
    const int transfers = c.retryFromCallback ? 2 : 1;
    EXPECT_EQ(countLines(text, {"RECV FIRM len=10"}), transfers) << text;
    EXPECT_EQ(countLines(text, {"FW CONNECTED"}), transfers) << text;
    EXPECT_EQ(countLines(text, {"FW IMAGE bytes=2504"}), transfers) << text;
    EXPECT_EQ(receivedImage(), img);
    stopSimAndSession();
  }
}

// Its own stop state still has the stop in it: ZuStop during such a
// transfer cuts it (-4, the endpoint sees a reset and stores nothing).
TEST_F(EndedConnection, AStopCutsTheTransfer) {
  Bytes img = ssvk(6, {5000, 5000, 5000, 5000, 5000, 4896});
  tarnbridge::firmwareTimings().fastChunkMs = 150;
  connectAndDrop({"--fw-answer", "none"});
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(waitFor([&] { return sawStatus(103); }, 10000)) << lines();
  ASSERT_EQ(ZuStop(handle), 0);
  std::vector<int> s = statuses();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), -4) << lines();
  EXPECT_EQ(std::count(s.begin(), s.end(), -4), 1) << lines();
  EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW ERROR"}) == 1; })) << lines();
  EXPECT_EQ(countLines(readFile(log), {"FW IMAGE"}), 0) << lines();
}

// An endpoint that stops taking the image mid-way without a reset (its link
// went away): the sender, whose buffers are full, gives up after the stall
// limit with -4 and resets the connection. Another endpoint's transfer,
// running at the same time, goes on and completes.
TEST_F(Firmware, TransferToAVanishedEndpointEndsAndOthersGoOn) {
  netns::ChildNamespace two{2};
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log2 = simutil::tempLog("fw2"), image2 = log2 + ".img";
  const std::uint8_t kMac2[6] = {0x02, 0x54, 0x42, 0x00, 0x02, 0x22};
  // 500 000 bytes in chunks of 5000, far more than the two sides' buffers
  // hold once the endpoint stops reading (on a link of the test's
  // namespaces, about 130 000 bytes).
  Bytes img = ssvk(6, {100000, 100000, 100000, 100000, 50000, 50000 - 104});
  ASSERT_EQ(img.size(), 500000u);
  tarnbridge::firmwareTimings().stallLimitMs = 1000;
  discover({"--fw-listen", "--fw-stall-after", "8000"});
  pid_t sim2 = simutil::startSim(two, log2,
                                 {"--mac", "02:54:42:00:02:22", "--name", "Bravo", "--fw-listen", "--fw-out",
                                  image2, "--fw-length", std::to_string(img.size())});
  ASSERT_GT(sim2, 0);
  static const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  ASSERT_EQ(ZuFindIntercom(handle, all, 0), 0);
  int other = 0;
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : host.of(EVENT_IMIN))
      if (e.data.size() >= 6 && std::memcmp(e.data.data(), kMac2, 6) == 0) other = e.id;
    return other != 0;
  })) << lines();
  host.clear();
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW STALLED after="}) == 1; })) << lines();
  // The stalled transfer is still running: the other endpoint is updated
  // meanwhile.
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac2, img.data(), int(img.size())), 0);
  auto final = [&](int device) {
    int last = 0;
    for (auto& e : host.of(EVENT_FIRMWARE_STATUS)) {
      int v = 0;
      if (e.id == device && e.data.size() == sizeof v) std::memcpy(&v, e.data.data(), sizeof v);
      if (e.id == device && (v == 10 || v < 0)) last = v;
    }
    return last;
  };
  ASSERT_TRUE(waitFor([&] { return final(id) != 0 && final(other) != 0; }, 60000)) << lines();
  EXPECT_EQ(final(id), -4) << lines();
  EXPECT_EQ(final(other), 10) << readFile(log2);
  EXPECT_TRUE(host.saw("doUDPupdate: No byte taken for 1000 ms")) << lines();
  // The endpoint saw the connection reset, never an orderly end.
  EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW STALL ENDED reset error=104"}) == 1; }))
      << lines();
  EXPECT_EQ(countLines(readFile(log), {"FW IMAGE"}), 0) << lines();
  EXPECT_TRUE(waitFor([&] { return countLines(readFile(log2), {"FW IMAGE bytes=500000"}) == 1; }))
      << readFile(log2);
  EXPECT_EQ(readBytes(image2), img);
  two.stop(sim2);
  std::remove(log2.c_str());
  std::remove(image2.c_str());
}

// An endpoint that goes away after the first part of a small image: the
// rest fits the two sides' buffers, so every send succeeds and the host has
// handed over the whole image (its last progress, 199). Until the endpoint
// acknowledged the image it was not sent: the transfer ends with -4 once
// nothing more is acknowledged for the stall limit, and the endpoint sees a
// reset, on its firmware port as on its command connection; never 10 after
// the silence of an endpoint that got a third of the image.
TEST_F(Firmware, VanishedEndpointThatTheBuffersHideEnds) {
  Bytes img = ssvk(6, {2000, 2000, 2000, 2000, 2000, 2000});
  ASSERT_EQ(img.size(), 12104u);
  struct Case {
    const char* name;
    bool command;  // on the command connection, else the firmware port
  } cases[] = {{"firmware port", false}, {"command connection", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& t = tarnbridge::firmwareTimings();
    t.stallLimitMs = 1000;
    t.commandStallLimitMs = 1000;
    const std::string length = std::to_string(img.size());
    if (c.command) {
      connectSelected(
          {"--caps", "0x0145", "--fw-length", length, "--fw-answer", "none", "--stall-after-image", "4000"});
    } else {
      discover({"--fw-listen", "--fw-length", length, "--fw-answer", "none", "--fw-stall-after", "4000"});
    }
    host.clear();
    ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
    ASSERT_TRUE(transferEnds(30000)) << lines();
    std::vector<int> s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_NE(std::find(s.begin(), s.end(), 199), s.end()) << "the image was not all handed over\n"
                                                           << lines();
    EXPECT_EQ(s.back(), -4) << lines();
    EXPECT_EQ(std::count(s.begin(), s.end(), 10), 0) << lines();
    const std::string ended =
        c.command ? "TCP STALL ENDED reset error=104" : "FW STALL ENDED reset error=104";
    EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {ended}) == 1; })) << lines();
    EXPECT_EQ(countLines(readFile(log), {"IMAGE bytes="}), 0) << lines();
    EXPECT_TRUE(host.saw("acknowledged for 1000 ms")) << lines();
    if (c.command) {
      EXPECT_TRUE(waitFor([&] { return host.of(EVENT_DISCONNECT).size() == 1; })) << lines();
    }
    stopSimAndSession();
  }
}

// The endpoint's connection ended and its update runs over the firmware
// port; the endpoint connects again (the host reports it with the same id)
// and is selected. A second update for it is refused as a transfer already
// running, with no status: the host never gets the statuses of two
// transfers under one id. The first goes on, past the new connection's
// end, and completes.
TEST_F(EndedConnection, ASecondTransferWaitsForTheFirstAcrossAReconnection) {
  Bytes img = ssvk(6, {400, 400, 400, 400, 400, 400});
  tarnbridge::firmwareTimings().fastChunkMs = 60;  // about 6 s
  connectAndDrop({"--fw-length", std::to_string(img.size()), "--tcp-reconnect", "--after", "2"});
  host.clear();
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_RECONNECT).empty(); }, 10000)) << lines();
  ASSERT_EQ(host.of(EVENT_RECONNECT)[0].id, id);
  ASSERT_EQ(ZuSelectIntercom(handle, id, 1, 0), 0);
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), ZU_ERR_FIRMWARE);
  ASSERT_TRUE(waitFor([&] { return sawStatus(10) || sawStatus(-4); }, 30000)) << lines();
  std::vector<int> s = statuses();
  EXPECT_EQ(s, progressRun({1, 2, 4}, 1, 10)) << lines();
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"RECV FIRM len=10"}), 1) << text;
  EXPECT_EQ(countLines(text, {"FW CONNECTED"}), 1) << text;
  EXPECT_EQ(receivedImage(), img);
}
