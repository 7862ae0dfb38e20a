// Endpoint images on the command connection: the endpoint alone hears the
// image, the other exports keep off or go by UDP meanwhile, and the answer
// reaches the sender.
#include <functional>

#include "firmware_fixture.h"
#include "devices/status_words.h"
#include "platform/thread.h"

using namespace fwtest;

namespace {

// The endpoint's starting record, as the fixture had it written.
Bytes startingRecord(const std::string& log) {
  return readBytes(log + ".rec");
}

}  // namespace

TEST_F(Firmware, CommandConnectionCarriesExactlyTheImage) {
  Bytes img = ssvk(6, {4000, 4000, 4000, 4000, 2000, 1896});
  ASSERT_EQ(img.size(), 20000u);
  tarnbridge::firmwareTimings().fastChunkMs = 20;
  connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(img.size()), "--fw-answer", "0"});
  Bytes rec = startingRecord(log);
  ASSERT_GE(rec.size(), 42u);
  host.clear();
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(waitFor([&] {
    auto s = statuses();
    return std::find(s.begin(), s.end(), 4) != s.end();
  }));
  // Meanwhile: device commands are refused, settings and finds go by UDP.
  EXPECT_EQ(ZuOpenDoor(handle, id, 2), ZU_ERR_BUSY);
  EXPECT_EQ(ZuGetHealth(handle, id, 0), ZU_ERR_BUSY);
  EXPECT_EQ(ZuSetIntercom(handle, id, rec.data(), int(rec.size()), 0), 0);
  EXPECT_EQ(ZuFindIntercom(handle, kMac, 0), 0);
  EXPECT_EQ(record()->tcpFirmwareUpdate.load(), tarnbridge::kFirmwareOverTcpPaused);
  ASSERT_TRUE(transferEnds()) << lines();
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"TCP RECV FRAME 1078070000"}), 1) << text;
  EXPECT_EQ(countLines(text, {"FW RAW IMAGE bytes=20000"}), 1) << text;
  EXPECT_EQ(countLines(text, {"RECV SETT"}), 1) << text;
  EXPECT_EQ(countLines(text, {"RECV FIND len=8", "dst=10.77.1.2"}), 1) << text;
  // Byte for byte: no frame of any other sender (ping, time, select,
  // settings) landed inside the image.
  EXPECT_EQ(receivedImage(), img);
  // The endpoint's rejection reached the sender, not the reader.
  EXPECT_EQ(statuses(), progressRun({1, 2, 4}, 1, -3)) << lines();
  EXPECT_EQ(record()->tcpFirmwareUpdate.load(), 0);
  // Afterwards the connection takes settings again.
  EXPECT_EQ(ZuSetIntercom(handle, id, rec.data(), int(rec.size()), 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP RECV RC sub=3"}) == 1; }))
      << readFile(log);
  EXPECT_EQ(ZuGetHealth(handle, id, 0), 0);
}

TEST_F(Firmware, SilentEndpointOnTheCommandConnectionCountsAsFinished) {
  Bytes img = ssvk(6, {300, 300, 300, 300, 300, 300});
  connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(img.size()), "--fw-answer", "none"});
  host.clear();
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(statuses().back(), 10);
  EXPECT_TRUE(host.saw("doTCPupdate: Total time for upgrade for device Alpha was")) << lines();
  EXPECT_EQ(receivedImage(), img);
  EXPECT_EQ(record()->tcpFirmwareUpdate.load(), 0);
  // The connection lives on: since the handshake it carried the select
  // and start frames, then the image (not framed), and takes commands.
  EXPECT_EQ(frames(), (std::vector<std::string>{"105a01", "1078070000"}));
}

// An endpoint that drops the command connection before it answers, whether
// mid-image or with the image (nearly) in: the send failed, never
// "finished", and the endpoint stored nothing.
TEST_F(Firmware, DropOnTheCommandConnectionFailsTheTransfer) {
  Bytes img = ssvk(6, {4000, 4000, 4000, 4000, 4000, 4472});
  ASSERT_EQ(img.size(), 24576u);
  for (std::size_t dropAt : {std::size_t(24400), img.size() / 2}) {
    SCOPED_TRACE(dropAt);
    // Paced, so the image's last bytes come after the drop.
    tarnbridge::firmwareTimings().fastChunkMs = 20;
    connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(img.size()), "--fw-answer", "none",
                     "--drop-after-image", std::to_string(dropAt)});
    host.clear();
    ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
    ASSERT_TRUE(transferEnds()) << lines();
    std::vector<int> s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), -4) << lines();
    EXPECT_EQ(std::count(s.begin(), s.end(), -4), 1) << lines();
    EXPECT_EQ(std::count(s.begin(), s.end(), 10), 0) << lines();
    std::string text = readFile(log);
    EXPECT_EQ(countLines(text, {"TCP DROPPING after image="}), 1) << text;
    EXPECT_EQ(countLines(text, {"FW RAW IMAGE"}), 0) << text;
    stopSimAndSession();
  }
}

TEST_F(Firmware, ConnectedEndpointMustBeSelectedAndIdle) {
  Bytes img = ssvk(6, {300, 300, 300, 300, 300, 300});
  connect({"--caps", "0x0145", "--fw-out", image});
  host.clear();
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), ZU_ERR_NOT_SELECTED);
  // Refused before anything was accepted: no status at all.
  EXPECT_EQ(statuses(), (std::vector<int>{}));
  ASSERT_EQ(ZuSelectIntercom(handle, id, 1, 0), 0);
  // Talking: busy.
  tarnbridge::setStatus(*record(), tarnbridge::kAudioTalking);
  EXPECT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), ZU_ERR_BUSY);
  EXPECT_EQ(statuses(), (std::vector<int>{}));
  EXPECT_EQ(record()->threadFirmwareID.load(), 0u);
  EXPECT_EQ(record()->tcpFirmwareUpdate.load(), 0);
  EXPECT_EQ(countLines(readFile(log), {"1078070000"}), 0);
}

TEST_F(Firmware, QueuedSerialDataWaitsForTheTransfer) {
  Bytes img = ssvk(6, {4000, 4000, 4000, 4000, 2000, 1896});
  tarnbridge::firmwareTimings().fastChunkMs = 20;
  tarnbridge::commandTimings().serialFirstPauseMs = 300;
  connectSelected({"--caps", "0x0145", "--fw-length", std::to_string(img.size()), "--fw-answer", "1"});
  frames();
  const std::uint8_t abc[3] = {'a', 'b', 'c'};
  // Queued now, due while the image is on its way.
  ASSERT_EQ(ZuSendSerialData(handle, id, 1, 3, abc), 0);
  ASSERT_EQ(ZuFirmwareUpdate(handle, kMac, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(receivedImage(), img);
  EXPECT_EQ(statuses().back(), 10);
  // Sent once the connection was the host's again, not lost.
  EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP RECV FRAME 106c0103616263"}) == 1; }))
      << readFile(log);
  std::string text = readFile(log);
  EXPECT_GT(text.find("TCP RECV FRAME 106c0103616263"), text.find("FW RAW IMAGE bytes=20000"));
}

// A transfer whose thread cannot be started: the export says so with -23,
// nothing goes to the endpoint, and the device's transfer slot is free for
// the next request, which goes through. The three exports in turn.
TEST_F(Firmware, TransferWhoseThreadCannotStartFailsWithItsCode) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::function<int()> start;
    const char* line;       // what the export logs
    const char* firstSent;  // the transfer's first frame
  };
  Bytes arm = ssvk(6, {300, 300, 300, 300, 300, 300});
  Bytes wifi = dlvk(2049);
  Bytes zc = zone(24);
  const Case cases[] = {
      {"endpoint image",
       {"--caps", "0x0145", "--fw-length", std::to_string(arm.size()), "--fw-answer", "1"},
       [&] { return ZuFirmwareUpdate(handle, kMac, arm.data(), int(arm.size())); },
       "ZuFirmwareUpdate: Could not start threadFirmwareArm for socket",
       "1078070000"},
      {"wifi image",
       {"--caps", "0x0105", "--wifi-steps", "1"},
       [&] { return ZuWifiFirmwareUpdate(handle, id, wifi.data(), int(wifi.size())); },
       "ZuWifiFirmwareUpdate: Could not start threadKXwFirmware for socket",
       "108c000401080000"},
      {"zone controller image",
       {"--caps", "0x0105", "--zc-steps", "1"},
       [&] { return ZuZCFirmwareUpdate(handle, id, zc.data(), int(zc.size())); },
       "ZuZCFirmwareUpdate: Could not start threadZcFirmware for socket",
       "106d0a021800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connectSelected(c.options);
    host.clear();
    {
      unsigned self = platform::currentThreadId();
      platform::setThreadStartFault([self] { return platform::currentThreadId() == self; });
      EXPECT_EQ(c.start(), ZU_ERR_THREAD);
      platform::setThreadStartFault(nullptr);
    }
    EXPECT_TRUE(host.saw(c.line)) << lines();
    EXPECT_EQ(record()->threadFirmwareID.load(), 0u);
    EXPECT_EQ(record()->tcpFirmwareUpdate.load(), 0);
    EXPECT_EQ(countLines(readFile(log), {c.firstSent}), 0);
    // The slot is free: the next request runs.
    ASSERT_EQ(c.start(), 0);
    ASSERT_TRUE(transferEnds()) << lines();
    EXPECT_EQ(countLines(readFile(log), {"TCP RECV FRAME " + std::string(c.firstSent)}), 1) << readFile(log);
    stopSimAndSession();
  }
}
