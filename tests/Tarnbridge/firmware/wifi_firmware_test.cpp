// WiFi endpoint and zone controller images over the command connection,
// answered block by block, and the WiFi settings block.
#include "firmware_fixture.h"

using namespace fwtest;

namespace {

std::string hexOf(const std::uint8_t* p, std::size_t n) {
  std::string out;
  char t[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", p[i]);
    out += t;
  }
  return out;
}

// A settings block for `mac` of `type`.
Bytes wifiBlock(const std::uint8_t* mac, std::uint32_t type) {
  Bytes b = pattern(522, 13);
  std::memcpy(b.data(), mac, 6);
  putLe32(b, 6, type);
  if (type == 1) b[10] = b[11] = 0;
  return b;
}

}  // namespace

// Each way a WiFi transfer ends, with its one final status: what the
// endpoint answered to the start frame and to each block, the statuses, the
// blocks it got and whether it stored the image.
TEST_F(Firmware, WifiImageInBlocksWithAnAnswerEach) {
  struct Case {
    const char* steps;
    std::size_t size;
    std::vector<int> statuses;
    int blocks;        // the blocks the endpoint got
    bool stored;       // the endpoint stored the whole image
    const char* line;  // what the sender logs at its end, if anything
  } cases[] = {
      // Start answered, then 1024 + 1024 + 1 bytes: 49 and 99 percent, done.
      {"1,1,1,3", 2049, {1, 2, 1, 149, 199, 10}, 3, true, nullptr},
      // The last block's check fails: one 20.
      {"1,1,1,0", 2049, {1, 2, 1, 149, 199, 20}, 3, true, "Failed CRC of entire firmware file"},
      // No answer to the first block.
      {"1,-", 2049, {1, 2, 1, 20}, 1, false, "threadKXwFirmware: Failed at byte 0 to send firmware"},
      // The start refused: nothing more goes out.
      {"0,1,1,3", 2049, {1, 2, 20}, 0, false, "threadKXwFirmware: Failed at byte 0 to send firmware"},
      // A silent start: the blocks go out all the same, without a 20.
      {"-,1,1,3", 2049, {1, 2, 149, 199, 10}, 3, true, "threadKXwFirmware: No answer to the start frame"},
      // "Complete" after the first of four blocks ends the transfer.
      {"1,3,1,1,3", 4000, {1, 2, 1, 20}, 1, false, "reported the image complete at byte 1024 of 4000"},
      // The last block answered, but the image never reported complete.
      {"1,1,1,1", 2049, {1, 2, 1, 149, 199, 20}, 3, true, "did not report it complete"},
      // Steps that equal a final status are progress while the transfer
      // goes on: the one final status is the last.
      {"1,10,1,0", 2049, {1, 2, 1, 149, 199, 20}, 3, true, "Failed CRC of entire firmware file"},
      {"200,20,200,3", 2049, {1, 2, 1, 149, 199, 10}, 3, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Bytes img = dlvk(c.size);
    tarnbridge::firmwareTimings().wifiBlockWaitMs = 400;
    tarnbridge::firmwareTimings().wifiStartWaitMs = 400;
    // "=": a list may begin with "-".
    connectSelected({"--caps", "0x0105", std::string("--wifi-steps=") + c.steps});
    host.clear();
    ASSERT_EQ(ZuWifiFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
    ASSERT_TRUE(transferEnds()) << lines();
    EXPECT_EQ(statuses(), c.statuses) << lines();
    if (c.line) { EXPECT_TRUE(host.saw(c.line)) << lines(); }
    std::string text = readFile(log);
    EXPECT_EQ(countLines(text, {"TCP RECV FRAME 108c0004"}), 1) << text;
    EXPECT_EQ(countLines(text, {"FW WIFI BLOCK"}), c.blocks) << text;
    if (c.stored) {
      EXPECT_EQ(receivedImage(), img);
    } else {
      EXPECT_EQ(countLines(text, {"FW RAW IMAGE"}), 0) << text;
    }
    // The connection is the host's again.
    EXPECT_EQ(record()->tcpFirmwareUpdate.load(), 0);
    if (c.stored) { EXPECT_EQ(ZuGetHealth(handle, id, 0), 0); }
    stopSimAndSession();
  }
}

// A retry after a block went unanswered: the endpoint takes the new start
// frame as the start of a new image and stores that image whole.
TEST_F(Firmware, WifiRetryAfterATimeoutStoresTheNewImage) {
  Bytes img = dlvk(3000);
  tarnbridge::firmwareTimings().wifiBlockWaitMs = 400;
  // The first transfer: start and block 1 answered, block 2 not; the
  // retry: start and all three blocks.
  connectSelected({"--caps", "0x0105", "--wifi-steps", "1,1,-,1,1,1,3"});
  host.clear();
  ASSERT_EQ(ZuWifiFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(statuses(), (std::vector<int>{1, 2, 1, 134, 20})) << lines();
  host.clear();
  ASSERT_EQ(ZuWifiFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
  ASSERT_TRUE(transferEnds()) << lines();
  EXPECT_EQ(statuses(), (std::vector<int>{1, 2, 1, 134, 168, 10})) << lines();
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"FW WIFI RESTART dropped=2048 length=3000"}), 1) << text;
  EXPECT_EQ(countLines(text, {"FW RAW IMAGE bytes=3000"}), 1) << text;
  EXPECT_EQ(receivedImage(), img);
}

TEST_F(Firmware, ZoneControllerImageInTwelveByteFrames) {
  Bytes img = zone(24);
  struct Case {
    const char* steps;
    std::vector<int> statuses;
    int dataFrames;
    const char* line;  // what the sender logs at its end, if anything
  } cases[] = {
      // Every frame answered; 200 once the end frame is out.
      {"1", {1, 2, 1, 150, 200}, 2, nullptr},
      {"1,1,-", {1, 2, 1, 150, 20}, 2, "threadZcFirmware: Failed at byte 12 to send firmware"},
      // The start refused: no frame, no end frame.
      {"0,1", {1, 2, 20}, 0, "threadZcFirmware: Failed at byte 0 to send firmware"},
      // A silent start: the frames follow.
      {"-,1", {1, 2, 150, 200}, 2, "threadZcFirmware: No answer to the start frame"},
      // Steps that equal a final status (or 3, "complete") are progress
      // while frames are still being sent: one 200, at the end.
      {"1,200", {1, 2, 1, 150, 200}, 2, nullptr},
      {"200,3", {1, 2, 1, 150, 200}, 2, nullptr},
      {"20,10,1", {1, 2, 1, 150, 200}, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    tarnbridge::firmwareTimings().zcFrameWaitMs = 400;
    tarnbridge::firmwareTimings().zcStartWaitMs = 400;
    connectSelected({"--caps", "0x0105", std::string("--zc-steps=") + c.steps});
    host.clear();
    ASSERT_EQ(ZuZCFirmwareUpdate(handle, id, img.data(), int(img.size())), 0);
    ASSERT_TRUE(transferEnds()) << lines();
    EXPECT_EQ(statuses(), c.statuses) << lines();
    if (c.line) { EXPECT_TRUE(host.saw(c.line)) << lines(); }
    bool done = c.statuses.back() == 200;
    // The end frame is sent without a wait for an answer: the endpoint may
    // log it after the final status was raised.
    if (done) { EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW ZC END"}) == 1; })) << lines(); }
    std::string text = readFile(log);
    EXPECT_EQ(countLines(text, {"TCP RECV FRAME 106d0a021800"}), 1) << text;
    EXPECT_EQ(countLines(text, {"FW ZC FRAME"}), c.dataFrames) << text;
    if (c.dataFrames == 2) {
      EXPECT_EQ(countLines(text, {"TCP RECV FRAME 106d0b0c" + hexOf(img.data(), 12)}), 1) << text;
      EXPECT_EQ(countLines(text, {"TCP RECV FRAME 106d0b0c" + hexOf(img.data() + 12, 12)}), 1) << text;
    }
    EXPECT_EQ(countLines(text, {"TCP RECV FRAME 106d0c00"}), done ? 1 : 0) << text;
    EXPECT_EQ(record()->tcpFirmwareUpdate.load(), 0);
    stopSimAndSession();
  }
}

TEST_F(Firmware, DeviceTransfersRefuseBadRequests) {
  connect({"--caps", "0x0105"});
  Bytes img = dlvk(2049);
  Bytes bad = img;
  bad[100] ^= 0x80;
  Bytes z = zone(24);
  z[0] = 0x8B;
  // Refusals that come before any status: not selected (whatever the
  // image), no such device, no such session.
  host.clear();
  EXPECT_EQ(ZuWifiFirmwareUpdate(handle, id, img.data(), int(img.size())), ZU_ERR_NOT_SELECTED);
  EXPECT_EQ(ZuWifiFirmwareUpdate(handle, id, bad.data(), int(bad.size())), ZU_ERR_NOT_SELECTED);
  EXPECT_EQ(ZuZCFirmwareUpdate(handle, id, z.data(), int(z.size())), ZU_ERR_NOT_SELECTED);
  EXPECT_EQ(ZuWifiFirmwareUpdate(handle, 0, img.data(), int(img.size())), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuZCFirmwareUpdate(handle, 31999, zone(24).data(), 24), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuZCFirmwareUpdate(handle + 1000, id, zone(24).data(), 24), ZU_ERR_SESSION);
  EXPECT_EQ(statuses(), (std::vector<int>{}));
  // Selected: a bad image is accepted for checking and fails it.
  ASSERT_EQ(ZuSelectIntercom(handle, id, 1, 0), 0);
  EXPECT_EQ(ZuWifiFirmwareUpdate(handle, id, bad.data(), int(bad.size())), ZU_ERR_FIRMWARE);
  EXPECT_EQ(ZuZCFirmwareUpdate(handle, id, z.data(), int(z.size())), ZU_ERR_FIRMWARE);
  EXPECT_EQ(statuses(), (std::vector<int>{1, -2, 1, -2}));
  EXPECT_EQ(record()->threadFirmwareID.load(), 0u);
  // A valid "DLVK" image one byte over 1 MiB is no WiFi module's image:
  // refused whole, nothing sent.
  host.clear();
  Bytes huge = dlvk(0x100001);
  EXPECT_EQ(ZuWifiFirmwareUpdate(handle, id, huge.data(), int(huge.size())), ZU_ERR_FIRMWARE);
  EXPECT_EQ(statuses(), (std::vector<int>{1, -2}));
  EXPECT_EQ(record()->threadFirmwareID.load(), 0u);
  EXPECT_EQ(countLines(readFile(log), {"TCP RECV FRAME 108c"}), 0) << readFile(log);
}

TEST_F(Firmware, WifiSettingsOverTheConnectionWhenItTakesThem) {
  connect({"--caps", "0x2105"});
  Bytes cfg = wifiBlock(kMac, 0);
  ASSERT_EQ(ZuSendIntercomWifiCommand(handle, nullptr, cfg.data(), 522, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"FW WIFI SETTINGS len=527 type=0"}) == 1; }))
      << readFile(log);
  EXPECT_EQ(countLines(readFile(log), {"RECV SETW"}), 0);
}

TEST_F(Firmware, WifiSettingsAsDatagrams) {
  connect({"--caps", "0x0105"});
  Bytes cfg = wifiBlock(kMac, 1);
  // To the connected device's address; broadcast also to the group.
  ASSERT_EQ(ZuSendIntercomWifiCommand(handle, nullptr, cfg.data(), 522, 0), 0);
  ASSERT_TRUE(waitFor([&] {
    return countLines(readFile(log), {"RECV SETW len=526", "dst=10.77.1.2"}) == 1;
  })) << readFile(log);
  ASSERT_EQ(ZuSendIntercomWifiCommand(handle, nullptr, cfg.data(), 522, 1), 0);
  ASSERT_TRUE(waitFor([&] {
    std::string t = readFile(log);
    return countLines(t, {"RECV SETW len=526", "dst=255.255.255.255"}) == 1 &&
           countLines(t, {"RECV SETW len=526", "dst=224.0.23.59"}) == 1;
  })) << readFile(log);
  // An unknown WiFi endpoint is reached by broadcast.
  const std::uint8_t wifiMac[6] = {0x0A, 0x54, 0x42, 0x00, 0x07, 0x07};
  Bytes unknown = wifiBlock(wifiMac, 0);
  ASSERT_EQ(ZuSendIntercomWifiCommand(handle, nullptr, unknown.data(), 522, 0), 0);
  ASSERT_TRUE(waitFor([&] {
    return countLines(readFile(log), {"RECV SETW len=526", "hex=534554570a5442000707"}) == 2;
  })) << readFile(log);
  EXPECT_EQ(countLines(readFile(log), {"FW WIFI SETTINGS"}), 0);
}

TEST_F(Firmware, WifiSettingsRefusedWithTheirCause) {
  connect({"--caps", "0x2105"});
  const std::uint8_t foreign[6] = {0x02, 0x54, 0x42, 0x00, 0x07, 0x07};  // not a WiFi endpoint's
  Bytes typeTwo = wifiBlock(kMac, 2);
  Bytes infoWithLength = wifiBlock(kMac, 1);
  infoWithLength[10] = 5;
  Bytes stranger = wifiBlock(foreign, 0);
  Bytes good = wifiBlock(kMac, 0);
  struct Case {
    const std::uint8_t* block;
    int size;
    const char* line;
  } cases[] = {
      {good.data(), 521, "Invalid WiFi Configuration size sent.  Should be 522 was 521."},
      {nullptr, 522, "Invalid WiFi Configuration size sent.  Should be 522 was 522."},
      {typeTwo.data(), 522, "Invalid type 2 in structure"},
      {infoWithLength.data(), 522, "Invalid length 5 in information request structure"},
      {stranger.data(), 522, "Invalid MAC address passed in structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    host.clear();
    EXPECT_EQ(ZuSendIntercomWifiCommand(handle, nullptr, c.block, c.size, 0), ZU_ERR_INVALID);
    EXPECT_TRUE(host.saw(std::string("ZuSendIntercomWifiCommand: ") + c.line)) << host.dump();
  }
  EXPECT_EQ(ZuSendIntercomWifiCommand(handle + 1000, nullptr, good.data(), 522, 0), ZU_ERR_SESSION);
  platform::sleepMs(200);
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"SETW"}), 0) << text;
  EXPECT_EQ(countLines(text, {"WIFI SETTINGS"}), 0) << text;
}
