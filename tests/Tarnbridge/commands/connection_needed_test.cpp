// Device commands that need the endpoint's connection, where there is none
// to take their frames: an endpoint known only from discovery, one whose
// connection ended, and the discovery id of an endpoint that connected
// since. Each call says so (ZU_ERR_NO_DEVICE) instead of reporting a frame
// that never left; the "FWRD" datagram that needs no connection still goes
// out. Numbers that do not fit their place in a frame are refused. And
// ZuDisconnect ends an idle connection at once.
#include <cstring>
#include <functional>

#include "command_fixture.h"
#include "devices/device_list.h"

using cmdtest::Endpoint;
using simutil::countLines;
using simutil::readFile;
using simutil::waitFor;

namespace {

const char* kMacText = "02:54:42:00:01:11";

struct Call {
  const char* what;
  std::function<int(int handle, int id)> call;
};

// Every export that needs the endpoint's connection, each with arguments
// it takes.
std::vector<Call> callsNeedingTheConnection() {
  static const std::uint8_t raw[] = {0x10, 0x79, 0x02}, tone[] = {3, 1};
  static const std::uint8_t zone[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return {
      {"ZuOpenDoor", [](int h, int i) { return ZuOpenDoor(h, i, 0); }},
      {"ZuRingIntercom", [](int h, int i) { return ZuRingIntercom(h, i, 2); }},
      {"ZuSetExtBoardPort", [](int h, int i) { return ZuSetExtBoardPort(h, i, 1, 0, 2, 1); }},
      {"ZuSendCmd", [](int h, int i) { return ZuSendCmd(h, i, raw, sizeof raw); }},
      {"ZuSendCmd, no bytes", [](int h, int i) { return ZuSendCmd(h, i, raw, 0); }},
      {"ZuSIPCallExtension", [](int h, int i) { return ZuSIPCallExtension(h, i, "201"); }},
      {"ZuSIPDisconnect", [](int h, int i) { return ZuSIPDisconnect(h, i); }},
      {"ZuSIPOutdial", [](int h, int i) { return ZuSIPOutdial(h, i); }},
      {"ZuGetHealth", [](int h, int i) { return ZuGetHealth(h, i, 3); }},
      {"ZuSendSerialData", [](int h, int i) { return ZuSendSerialData(h, i, 1, sizeof raw, raw); }},
      {"ZuSetVolume", [](int h, int i) { return ZuSetVolume(h, i, 0, 3); }},
      {"ZuGetVolume", [](int h, int i) { return ZuGetVolume(h, i); }},
      {"ZuGetExtBoards",
       [](int h, int i) {
         int boards[3];
         return ZuGetExtBoards(h, i, boards);
       }},
      {"ZuGetExtBoardBank",
       [](int h, int i) {
         int v;
         return ZuGetExtBoardBank(h, i, 1, 0, &v);
       }},
      {"ZuConexantReadWriteReg",
       [](int h, int i) {
         int v = 5;
         return ZuConexantReadWriteReg(h, i, 1, 0x20, &v);
       }},
      {"ZuListenIcom", [](int h, int i) { return ZuListenIcom(h, i, 1, 1); }},
      {"ZuPlayTones", [](int h, int i) { return ZuPlayTones(h, i, tone, 2); }},
      {"ZuZCSelectZoneGroup", [](int h, int i) { return ZuZCSelectZoneGroup(h, i, 4); }},
      {"ZuZCSetZoneFrame", [](int h, int i) { return ZuZCSetZoneFrame(h, i, zone, 12); }},
      {"ZuZCReadWriteReg",
       [](int h, int i) {
         int v = 0;
         return ZuZCReadWriteReg(h, i, 0, 0x21, &v);
       }},
      {"ZuRTPStart",
       [](int h, int i) { return ZuRTPStart(h, i, 1, 4000, "10.77.1.5", 4002, "10.77.1.5", 4004, 1, 7); }},
      {"ZuRTPStartMicTo", [](int h, int i) { return ZuRTPStartMicTo(h, i, 1, 4000, "10.77.1.5", 4002); }},
      {"ZuRTPStartSpeakerFrom",
       [](int h, int i) { return ZuRTPStartSpeakerFrom(h, i, 1, 4000, "10.77.1.5", 4002); }},
      {"ZuRTPStop", [](int h, int i) { return ZuRTPStop(h, i); }},
      {"ZuRTPStopMic", [](int h, int i) { return ZuRTPStopMic(h, i); }},
      {"ZuRTPStopSpeaker", [](int h, int i) { return ZuRTPStopSpeaker(h, i); }},
      {"ZuResetConnection", [](int h, int i) { return ZuResetConnection(h, i); }},
      {"ZuDisconnect", [](int h, int i) { return ZuDisconnect(h, i); }},
  };
}

class NoConnection : public Endpoint {
 protected:
  void startSession() {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  }
  // Every call that needs the connection is refused as having no device.
  void expectAllRefused(int device) {
    for (const Call& c : callsNeedingTheConnection()) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.call(handle, device), ZU_ERR_NO_DEVICE);
    }
  }
  // The "FWRD" datagrams the endpoint received with this address and port.
  // (one for each address it was sent to).
  int forwards(const std::string& addressAndPort) {
    return countLines(readFile(log), {"FWRD mac=" + std::string(kMacText), addressAndPort});
  }
};

}  // namespace

// An endpoint that answered a find and never connected: nothing can reach
// it over TCP; the call to retrieve it goes as a datagram; the record stays
// as it was (a refused ZuDisconnect does not mark it ended). When it then
// connects, a call to the id it had from discovery reports success only if
// the endpoint got the frame.
TEST_F(NoConnection, EndpointKnownOnlyFromDiscovery) {
  startSession();
  pid_t udpOnly = simutil::startSim(one, log, {"--mac", kMacText, "--name", "Alpha", "--sip"});
  ASSERT_GT(udpOnly, 0);
  static const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  ASSERT_EQ(ZuFindIntercom(handle, all, 0), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }, 10000)) << readFile(log);
  const int found = host.of(EVENT_IMIN)[0].id;
  expectAllRefused(found);
  EXPECT_EQ(ZuRetrieveIcom(handle, found), 0);
  EXPECT_TRUE(waitFor([&] { return forwards("address=0.0.0.0 port=0") >= 1; })) << readFile(log);
  EXPECT_EQ(countLines(readFile(log), {"TCP CONNECTED"}), 0) << readFile(log);
  EXPECT_NE(tarnbridge::findDeviceById(found), nullptr) << "the record was marked ended";

  // The endpoint connects.
  one.stop(udpOnly);
  simPid = simutil::startSim(one, log,
                             {"--mac", kMacText, "--name", "Alpha", "--no-chat", "--tcp",
                              one.localAddress() + ":3000"});
  ASSERT_GT(simPid, 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_NEW_CONNECTION).empty(); }, 10000)) << readFile(log);
  id = host.of(EVENT_NEW_CONNECTION)[0].id;
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }, 10000));
  frames();  // the hand-shake
  int atFound = ZuOpenDoor(handle, found, 0);
  std::vector<std::string> sent = frames();
  if (found != id) {
    // The discovery id names the record discovery made, which has no
    // connection.
    EXPECT_EQ(atFound, ZU_ERR_NO_DEVICE);
  }
  EXPECT_EQ(atFound == 0 ? 1 : 0, std::count(sent.begin(), sent.end(), "1049")) << "door at id " << found;
  EXPECT_EQ(ZuOpenDoor(handle, id, 0), 0);
  EXPECT_EQ(frames(), std::vector<std::string>{"1049"});
}

// After the endpoint's connection ended, its id is refused by every call
// that needs the connection (the ring and listen calls, which look the
// record up among ended ones too, as well); forwarding and retrieving it,
// which fall back to the datagram, go out and succeed.
TEST_F(NoConnection, EndpointWhoseConnectionEnded) {
  connect({"--caps", "0x0505", "--sip"});
  ASSERT_EQ(ZuDisconnect(handle, id), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000));
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP CLOSED BY HOST"}) == 1; })) << readFile(log);
  int framesBefore = countLines(readFile(log), {"TCP RECV FRAME"});
  expectAllRefused(id);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(0x0A4D0105);  // 10.77.1.5
  target.sin_port = htons(0x1234);
  EXPECT_EQ(ZuForwardIcom(handle, id, &target), 0);
  EXPECT_EQ(ZuRetrieveIcom(handle, id), 0);
  EXPECT_TRUE(waitFor([&] {
    return forwards("address=10.77.1.5 port=4660") >= 1 && forwards("address=0.0.0.0 port=0") >= 1;
  })) << readFile(log);
  EXPECT_EQ(countLines(readFile(log), {"TCP RECV FRAME"}), framesBefore);
  EXPECT_EQ(countLines(readFile(log), {"TCP CONNECTED"}), 1);
}

// Numbers that do not fit their place in the frame are refused and send
// nothing (256 would ring with 0, channel 256 reach channel 0, and so on);
// the largest that fit go out as given, and reads take any value.
TEST_F(NoConnection, NumbersThatDoNotFitTheFrameAreRefused) {
  connect({"--sip"});
  static const std::uint8_t raw[] = {1, 2, 3};
  auto codec = [this](int write, int reg, int value) {
    return ZuConexantReadWriteReg(handle, id, write, reg, &value);
  };
  auto zc = [this](int write, int reg, int value) { return ZuZCReadWriteReg(handle, id, write, reg, &value); };
  struct Row {
    const char* what;
    std::function<int()> call;
    int result;
    std::vector<std::string> frames;
  };
  const Row rows[] = {
      {"ring 256", [&] { return ZuRingIntercom(handle, id, 256); }, ZU_ERR_RANGE, {}},
      {"ring -1", [&] { return ZuRingIntercom(handle, id, -1); }, ZU_ERR_RANGE, {}},
      {"ring 0", [&] { return ZuRingIntercom(handle, id, 0); }, ZU_ERR_NO_DEVICE, {}},
      {"ring 255", [&] { return ZuRingIntercom(handle, id, 255); }, 0, {"1059ff"}},
      {"serial channel 256", [&] { return ZuSendSerialData(handle, id, 256, 3, raw); }, ZU_ERR_RANGE, {}},
      {"serial channel -1", [&] { return ZuSendSerialData(handle, id, -1, 3, raw); }, ZU_ERR_RANGE, {}},
      {"codec register 0x10000", [&] { return codec(0, 0x10000, 0); }, ZU_ERR_RANGE, {}},
      {"codec register -1", [&] { return codec(0, -1, 0); }, ZU_ERR_RANGE, {}},
      {"codec writes 256", [&] { return codec(1, 0x20, 256); }, ZU_ERR_RANGE, {}},
      {"codec writes -1", [&] { return codec(1, 0x20, -1); }, ZU_ERR_RANGE, {}},
      {"codec writes 255 to 0xffff", [&] { return codec(1, 0xffff, 255); }, 0, {"10c901ffffff"}},
      {"codec reads with any value", [&] { return codec(0, 0x42, -77); }, 0, {"10c9004200b3"}},
      {"zone register 256", [&] { return zc(0, 256, 0); }, ZU_ERR_RANGE, {}},
      {"zone writes 256", [&] { return zc(1, 0x12, 256); }, ZU_ERR_RANGE, {}},
      {"zone writes 255 to 0xff", [&] { return zc(1, 0xff, 255); }, 0, {"10cb01ffff"}},
      {"SIP call", [&] { return ZuSIPCallExtension(handle, id, "201"); }, 0, {"10790103323031"}},
      // The RTP code is one byte; the RTCP frame carries each port + 1 in
      // 16 bits (65535 would become 0).
      {"RTP code 256",
       [&] { return ZuRTPStartMicTo(handle, id, 256, 4000, "10.77.1.5", 4002); },
       ZU_ERR_RANGE,
       {}},
      {"RTP code -1",
       [&] { return ZuRTPStartSpeakerFrom(handle, id, -1, 4000, "10.77.1.5", 4002); },
       ZU_ERR_RANGE,
       {}},
      {"RTP start, code 256",
       [&] { return ZuRTPStart(handle, id, 256, 4000, "10.77.1.5", 4002, "10.77.1.5", 4004, 0, 0); },
       ZU_ERR_RANGE,
       {}},
      {"RTCP port 65535",
       [&] { return ZuRTPStart(handle, id, 1, 65535, "10.77.1.5", 4002, "10.77.1.5", 4004, 1, 0); },
       ZU_ERR_RANGE,
       {}},
      {"RTCP microphone port 65535",
       [&] { return ZuRTPStart(handle, id, 1, 4000, "10.77.1.5", 65535, "10.77.1.5", 4004, 1, 0); },
       ZU_ERR_RANGE,
       {}},
      {"RTP code 255, port 65535 without RTCP",
       [&] { return ZuRTPStart(handle, id, 255, 65535, "10.77.1.5", 65535, "10.77.1.5", 4004, 0, 0); },
       0,
       {"105fffffff0a4d0105ffff", "1060ffffff0a4d0105a40f"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(frames(), r.frames);
  }
}

// ZuDisconnect on an idle connection: EVENT_DISCONNECT comes at once, before
// a marker event the test raises after a few exchanges with a second
// endpoint, each waited for in that endpoint's log (the connection used to
// notice the disconnect only at the end of its idle wait, up to a second
// later).
TEST_F(NoConnection, DisconnectEndsAnIdleConnectionAtOnce) {
  netns::ChildNamespace two{2};
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log2 = simutil::tempLog("cmd2");
  connect();
  const int first = id;
  const char* kMacB = "02:54:42:00:02:22";
  ASSERT_GT(simutil::startSim(two, log2,
                              {"--mac", kMacB, "--name", "Bravo", "--no-chat", "--tcp",
                               two.localAddress() + ":3000"}),
            0);
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_NEW_CONNECTION).size() == 2; }, 10000));
  const int second = host.of(EVENT_NEW_CONNECTION)[1].id;
  int boards[3];
  ASSERT_TRUE(waitFor([&] { return ZuGetExtBoards(handle, second, boards) == 0; }, 10000));
  frames();  // the first endpoint's connection is idle now
  ASSERT_EQ(ZuDisconnect(handle, first), 0);
  for (int k = 0; k < 5; ++k) {
    const std::uint8_t m[3] = {0x10, 0x5A, std::uint8_t(0x90 + k)};
    ASSERT_EQ(ZuSendCmd(handle, second, m, 3), 0);
    char frame[40];
    std::snprintf(frame, sizeof frame, "TCP RECV FRAME 105a%02x", 0x90 + k);
    ASSERT_TRUE(waitFor([&] { return countLines(readFile(log2), {frame}) == 1; }, 10000)) << readFile(log2);
  }
  static const std::uint8_t macA[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
  ASSERT_EQ(ZuDebounceDeviceKey(handle, macA, 200, 10), 0);  // the marker
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000));
  ASSERT_EQ(ZuDebounceDeviceKey(handle, macA, 200, 0), 0);
  int disconnect = -1, marker = -1;
  {
    std::lock_guard<std::mutex> g(host.m);
    for (std::size_t k = 0; k < host.events.size(); ++k) {
      const tcptest::Seen& e = host.events[k];
      if (e.code == EVENT_DISCONNECT && e.id == first && disconnect < 0) disconnect = int(k);
      if (e.code == EVENT_KEY_DEBOUNCE && marker < 0) marker = int(k);
    }
  }
  ASSERT_GE(marker, 0);
  EXPECT_LT(disconnect, marker) << "EVENT_DISCONNECT came after the marker";
  EXPECT_EQ(host.of(EVENT_DISCONNECT).size(), 1u);
  std::remove(log2.c_str());
}
