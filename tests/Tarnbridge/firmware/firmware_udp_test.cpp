// Endpoint images over a connection to the endpoint's firmware port,
// announced by "FIRM" or "FIRS".
#include <signal.h>

#include <thread>

#include "firmware_fixture.h"

using namespace fwtest;

namespace {

// 100 000 bytes of format 6: 92 + 6 sections.
Bytes hundredThousand() {
  return ssvk(6, {20000, 20000, 20000, 20000, 10000, 10000 - 104});
}

}  // namespace

TEST_F(Firmware, FastEndpointGetsHundredthsAtItsPace) {
  Bytes img = hundredThousand();
  ASSERT_EQ(img.size(), 100000u);
  tarnbridge::firmwareTimings().fastChunkMs = 60;
  discover({"--fw-listen"});
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds(30000)) << lines();
  EXPECT_EQ(statuses(), progressRun({1, 2, 4}, 1, 10));
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"RECV FIRM len=10", "hex=4649524d025442000111"}), 1) << text;
  EXPECT_EQ(receivedImage(), img);
  // A hundred chunks of 1000 bytes, at least 60 ms apart (the machine may
  // make them slower): as the sender raised its progress (after each of
  // the first 99: the last leaves it at 199), and as far as the endpoint's
  // reads tell.
  std::vector<double> gaps = progressGaps();
  ASSERT_EQ(gaps.size(), 98u);
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], 60) << i;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < img.size(); at += 1000) starts.push_back(at);
  std::vector<Read> reads = readsIn(text);
  EXPECT_TRUE(readsEndOnChunks(reads, starts, img.size())) << text;
  EXPECT_EQ(paceBroken(reads, starts, 60), "") << text;
}

// How the endpoint ends a transfer and the status the host reports.
TEST_F(Firmware, EndpointAnswersBecomeStatuses) {
  struct Case {
    std::vector<std::string> sim;
    int last;
    bool whole;  // the endpoint received the whole image
  } cases[] = {
      {{"--fw-listen", "--fw-answer", "1"}, 10, true},
      {{"--fw-listen", "--fw-answer", "0"}, -3, true},
      {{"--fw-listen", "--fw-answer", "none"}, 10, true},
      {{"--fw-listen", "--fw-answer", "close"}, 10, true},
      {{"--fw-listen", "--fw-close-after", "300"}, -4, false},
      // A reset once the whole image is in, before any answer.
      {{"--fw-listen", "--fw-close-after", "2504"}, -4, false},
      {{}, -1, false},  // nothing listens: the connection is refused
  };
  Bytes img = ssvk(6, {400, 400, 400, 400, 400, 400});
  ASSERT_EQ(img.size(), 2504u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim.empty() ? std::string("refused") : c.sim.back());
    std::vector<std::string> sim = c.sim;
    sim.insert(sim.end(), {"--fw-length", std::to_string(img.size())});
    discover(sim);
    ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
    ASSERT_TRUE(transferEnds()) << lines();
    std::vector<int> s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), c.last) << lines();
    EXPECT_EQ(std::count(s.begin(), s.end(), c.last), 1);
    if (c.whole) {
      EXPECT_EQ(s, progressRun({1, 2, 4}, 1, c.last));
      EXPECT_EQ(receivedImage(), img);
    }
    if (c.last == -1) { EXPECT_EQ(s, (std::vector<int>{1, 2, -1})); }
    if (c.last == -4) {
      EXPECT_EQ(countLines(readFile(log), {"FW CLOSING"}), 1) << lines();
      EXPECT_EQ(countLines(readFile(log), {"FW IMAGE"}), 0) << lines();
    }
    stopSim();
    TearDown();
    host.clear();
    handle = 0;
    SetUp();
  }
}

// An endpoint that stalls halfway through reading the image and is then
// killed: its system had taken the rest (a stopped process's system still
// acknowledges what fits its buffers) and the host waits for the answer;
// the kernel's reset is a failed send, not "finished".
TEST_F(Firmware, EndpointKilledWhileTheHostWaitsForTheAnswer) {
  Bytes img = ssvk(6, {4000, 4000, 4000, 4000, 4000, 4472});
  ASSERT_EQ(img.size(), 24576u);
  tarnbridge::firmwareTimings().fastChunkMs = 30;
  tarnbridge::firmwareTimings().answerReads = 3000;
  discover({"--fw-listen", "--fw-answer", "none", "--fw-length", std::to_string(img.size())});
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(waitFor([&] {
    auto r = readsIn(readFile(log));
    return !r.empty() && r.back().end >= img.size() / 2;
  })) << lines();
  ASSERT_EQ(::kill(sim, SIGSTOP), 0);
  std::size_t read = readsIn(readFile(log)).back().end;
  ASSERT_LT(read, img.size()) << lines();
  // All sent, and taken by the endpoint's system: the host waits for the
  // answer.
  ASSERT_TRUE(waitFor([&] { return host.saw("has all 24576 bytes, waiting for its answer"); })) << lines();
  ASSERT_EQ(::kill(sim, SIGKILL), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  std::vector<int> s = statuses();
  EXPECT_EQ(s.back(), -4) << lines();
  EXPECT_EQ(std::count(s.begin(), s.end(), -4), 1);
  EXPECT_EQ(countLines(readFile(log), {"FW IMAGE"}), 0) << lines();
  EXPECT_TRUE(host.saw("failed (104) while waiting for the answer")) << lines();
}

TEST_F(Firmware, PasswordEndpointIsChallengedAndTheAnnouncementRepeated) {
  discover({"--fw-listen", "--password", "pw-16"},
           [&] { ASSERT_EQ(ZuSetIntercomPassword(handle, kMac, "Alpha", "pw-16"), 0); });
  Bytes img = ssvk(6, {300, 300, 300, 300, 300, 300});
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"CHAL command=7"}), 1) << text;
  EXPECT_EQ(countLines(text, {"RESP ok command=7"}), 1) << text;
  EXPECT_EQ(countLines(text, {"FW ANNOUNCE FIRM"}), 1) << text;
  EXPECT_EQ(statuses().back(), 10);
  EXPECT_EQ(receivedImage(), img);
}

TEST_F(Firmware, WiznetImageGoesAfterItsLengthInKilobyteChunks) {
  // Record version 3.66: the endpoint's firmware port is 1459.
  discover({"--fw-listen", "--version", "3.66"});
  Bytes img = wiznet(2500);
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"RECV FIRS len=10"}), 1) << text;
  EXPECT_EQ(countLines(text, {"FW LENGTH 2500"}), 1) << text;
  EXPECT_EQ(receivedImage(), img);
  // Chunks of 1024 bytes and the rest, at least 200 ms apart.
  std::vector<double> gaps = progressGaps();
  ASSERT_EQ(gaps.size(), 2u);
  for (double g : gaps) EXPECT_GE(g, 200);
  const std::vector<std::size_t> starts = {0, 1024, 2048};
  std::vector<Read> reads = readsIn(text);
  EXPECT_TRUE(readsEndOnChunks(reads, starts, img.size())) << text;
  EXPECT_EQ(paceBroken(reads, starts, 200), "") << text;
  // 1, 2, 3 (Wiznet), 4, then 100 + p at 40, 81 and 100 percent (199: 200
  // is a final status, never progress).
  EXPECT_EQ(statuses(), (std::vector<int>{1, 2, 3, 4, 140, 181, 199, 10}));
}

TEST_F(Firmware, OlderEndpointGetsTheReducedImage) {
  discover({"--fw-listen", "--version", "5.0"});
  Bytes img = ssvk(6, {200, 300, 2000, 100, 0, 0});
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  // Header, the four entries with a length, sections 0 and 1.
  std::size_t reduced = 44 + 12 * 4 + 200 + 300;
  EXPECT_EQ(receivedImage(), Bytes(img.begin(), img.begin() + std::ptrdiff_t(reduced))) << lines();
  EXPECT_EQ(statuses(), (std::vector<int>{1, 2, 4, 199, 10}));
}

TEST_F(Firmware, NewFormatNeedsTheEndpointsSupport) {
  discover({"--fw-listen", "--no-new-format"});
  Bytes img = ssvk(7, {300, 300, 300, 300, 300, 300});
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), ZU_ERR_RANGE);
  EXPECT_EQ(statuses(), (std::vector<int>{1, -5}));
  EXPECT_EQ(record()->threadFirmwareID.load(), 0u);
  // Nothing was announced, nothing connected.
  platform::sleepMs(300);
  EXPECT_EQ(countLines(readFile(log), {"FIRM"}), 0) << readFile(log);
  EXPECT_EQ(countLines(readFile(log), {"FW CONNECTED"}), 0);
}

TEST_F(Firmware, InvalidImagesAndUnknownDevicesSendNothing) {
  discover({"--fw-listen"});
  Bytes good = ssvk(6, {300, 300, 300, 300, 300, 300});
  Bytes bad = good;
  bad[200] ^= 1;
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, bad.data(), int(bad.size())), ZU_ERR_FIRMWARE);
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, nullptr, 100), ZU_ERR_FIRMWARE);
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, good.data(), -5), ZU_ERR_FIRMWARE);
  EXPECT_EQ(statuses(), (std::vector<int>{1, -2, 1, -2, 1, -2}));
  const std::uint8_t other[6] = {0x02, 0x54, 0x42, 0x00, 0x09, 0x99};
  EXPECT_EQ(ZuFirmwareUpdate(handle, other, good.data(), int(good.size())), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuFirmwareUpdate(handle, nullptr, good.data(), int(good.size())), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuFirmwareUpdate(handle + 1000, kMac, good.data(), int(good.size())), ZU_ERR_SESSION);
  platform::sleepMs(300);
  EXPECT_EQ(countLines(readFile(log), {"FIRM"}), 0);
}

TEST_F(Firmware, DeviceWithoutAddressFailsWithoutSending) {
  discover({"--fw-listen"});
  // The endpoint answers both finds (broadcast and group); the second
  // answer would give the record its address back.
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_IMIN).size() >= 2; }, 10000)) << lines();
  record()->updateIdentity([](DeviceIdentity& i) { i.address.sin_addr.s_addr = 0; });
  Bytes img = ssvk(6, {300, 300, 300, 300, 300, 300});
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(statuses(), (std::vector<int>{1, 2, -1}));
  platform::sleepMs(200);
  EXPECT_EQ(countLines(readFile(log), {"FIRM"}), 0);
}

TEST_F(Firmware, OneTransferPerDevice) {
  discover({"--fw-listen", "--fw-answer", "none"});
  Bytes img = ssvk(6, {300, 300, 300, 300, 300, 300});
  // Two requests at once: one starts, the other finds it running.
  int results[2] = {1, 1};
  std::thread a([&] { results[0] = ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())); });
  std::thread b([&] { results[1] = ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())); });
  a.join();
  b.join();
  std::sort(results, results + 2);
  EXPECT_EQ(results[0], ZU_ERR_FIRMWARE);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), ZU_ERR_FIRMWARE);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(countLines(readFile(log), {"FW CONNECTED"}), 1);
  // The refused calls raised nothing: one 1, one final status.
  std::vector<int> s = statuses();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(std::count(s.begin(), s.end(), 1), 1) << lines();
  EXPECT_EQ(s.back(), 10) << lines();
  EXPECT_EQ(std::count(s.begin(), s.end(), 10), 1) << lines();
  // Once it ended, the next one starts.
  host.clear();
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(statuses().back(), 10);
}

TEST_F(Firmware, ImageShorterThanAHundredBytesGoesInSingleBytes) {
  // Format 5: a table of 2 entries, 60 bytes in all.
  Bytes img = ssvk(5, {2, 2});
  ASSERT_EQ(img.size(), 60u);
  discover({"--fw-listen", "--fw-length", "60"});
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(receivedImage(), img) << lines();
  std::vector<int> s = statuses();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s.back(), 10) << lines();
  EXPECT_EQ(s[s.size() - 2], 199);
  EXPECT_EQ(std::count(s.begin(), s.end(), -4), 0);
}

TEST_F(Firmware, ReducedLengthPastTheImageIsRefusedBeforeAnySend) {
  // Sections 0 and 1 over the same 300 bytes: every section lies inside
  // the image, but header, table and the two sections do not fit in it.
  Bytes img = ssvk(6, {300, 200, 10, 10, 10, 10});
  putLe32(img, 44, 104);
  putLe32(img, 48, 300);
  putLe32(img, 52, crc(img.data() + 104, 300));
  ASSERT_LT(img.size(), 44 + 12 * 6 + 300 + 300u);
  discover({"--fw-listen", "--version", "5.0"});
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), ZU_ERR_FIRMWARE);
  EXPECT_EQ(statuses(), (std::vector<int>{1, -2}));
  EXPECT_EQ(record()->threadFirmwareID.load(), 0u);
  platform::sleepMs(300);
  EXPECT_EQ(countLines(readFile(log), {"FIRM"}), 0);
}
