// Endpoints connecting over TCP: the library listens on 10.77.k.1:3000 in
// the test's namespace; simulated endpoints (tools/endpoint-sim) connect
// from child namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "Tarnbridge.h"
#include "event_log.h"
#include "host_events.h"
#include "sim_util.h"
#include "devices/device_list.h"
#include "tcp/timings.h"

using simutil::countLines;
using simutil::readFile;
using simutil::waitFor;
using tarnbridge::connectionTimings;

namespace {

using tcptest::Host;

std::vector<std::uint8_t> macBytes(const std::string& text) {
  std::vector<std::uint8_t> m;
  for (size_t i = 0; i < text.size(); i += 3)
    m.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return m;
}

const std::string kMacA = "02:54:42:00:01:11", kMacB = "0a:54:42:00:02:22";

class Tcp : public ::testing::Test {
 protected:
  netns::ChildNamespace one{1};
  std::string log = simutil::tempLog("tcpA"), rec = log + ".rec", out = log + ".out";
  Host host;
  int handle = 0;

  void SetUp() override { ASSERT_TRUE(one.ok()) << one.error(); }
  void TearDown() override {
    if (handle) {
      ZuStop(handle);
      ZuClose(handle);
    }
    tarnbridge::resetConnectionTimings();
    for (auto* f : {&log, &rec, &out}) std::remove(f->c_str());
  }
  void open() {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &Host::callback, &host), 0);
  }
  void start() {
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  }
  pid_t sim(netns::ChildNamespace& ns, const std::string& logFile, const std::string& mac,
            const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--mac",         mac,
                                  "--name",        name,
                                  "--tcp",         ns.localAddress() + ":3000",
                                  "--dump-record", logFile + ".rec",
                                  "--record-out",  logFile + ".out"};
    a.insert(a.end(), extra.begin(), extra.end());
    return simutil::startSim(ns, logFile, a);
  }
  bool connected(size_t n = 1) {
    return waitFor([&] { return host.of(EVENT_NEW_CONNECTION).size() >= n; }, 30000);
  }
};

}  // namespace

// Without a password: the host is told of the connection, gets the record
// over TCP, and ZuSetIntercom goes over the connection byte for byte, with
// the answer back as EVENT_SETC. Nothing goes by UDP.
TEST_F(Tcp, ConnectsAndTakesSettingsOverTcp) {
  open();
  start();
  ASSERT_GT(sim(one, log, kMacA, "Alpha"), 0);
  ASSERT_TRUE(connected());
  int id = host.of(EVENT_NEW_CONNECTION)[0].id;
  EXPECT_GT(id, 0);
  EXPECT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP RECV TIME"}) == 1; }));

  // The banner asked for the identification request: the record arrives.
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }));
  std::string dumped = readFile(rec);
  auto imin = host.of(EVENT_IMIN)[0];
  EXPECT_EQ(imin.id, id);
  EXPECT_EQ(std::string(imin.data.begin(), imin.data.end()), dumped);

  std::vector<std::uint8_t> r = imin.data;
  std::memset(r.data() + 46, 0, 48);
  std::strcpy(reinterpret_cast<char*>(r.data() + 46), "Alpha over TCP");
  ASSERT_EQ(ZuSetIntercom(handle, id, r.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_SETC).empty(); }));
  auto setc = host.of(EVENT_SETC)[0];
  EXPECT_EQ(setc.id, id);
  EXPECT_EQ(setc.data, r);
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"TCP RECV RC sub=3 len=1024", "hex=1078030004025442000111"}), 1) << text;
  EXPECT_EQ(readFile(out), std::string(r.begin(), r.end()));
  EXPECT_EQ(countLines(text, {"RECV SETT"}), 0);

  // The audio profile goes over TCP too (and, as always, as "SETA").
  std::vector<std::uint8_t> block(462, 0);
  std::memcpy(block.data(), macBytes(kMacA).data(), 6);
  for (size_t i = 78; i < 462; ++i) block[i] = std::uint8_t(i);
  ASSERT_EQ(ZuSetIntercomAudioProfile(handle, 0, block.data(), 462, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP RECV RC sub=9 len=462"}) == 1; }));
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIA).empty(); }));
  EXPECT_EQ(host.of(EVENT_IMIA)[0].data, block);
  EXPECT_TRUE(host.of(EVENT_DISCONNECT).empty());
}

// Both sides challenge; the endpoint checks the host's answer with its own
// digest (Python's hashlib).
TEST_F(Tcp, ConnectsWithAPassword) {
  open();
  auto mac = macBytes(kMacA);
  ASSERT_EQ(ZuSetIntercomPassword(handle, mac.data(), "Alpha", "pw-1"), 0);
  start();
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--password", "pw-1", "--challenge-host"}), 0);
  ASSERT_TRUE(connected());
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"TCP RECV CHALLENGE"}), 1) << text;
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP RECV ANSWER ok"}) == 1; }));
  EXPECT_TRUE(host.of(EVENT_AUTHENTICATION_FAILED).empty());
}

TEST_F(Tcp, AWrongPasswordEndsTheConnection) {
  open();
  auto mac = macBytes(kMacA);
  ASSERT_EQ(ZuSetIntercomPassword(handle, mac.data(), "Alpha", "pw-1"), 0);
  start();
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--password", "pw-1", "--tcp-password", "wrong"}), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_AUTHENTICATION_FAILED).empty(); }, 30000));
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP CLOSED BY HOST"}) == 1; }));
  EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty());
  EXPECT_TRUE(host.of(EVENT_DISCONNECT).empty());  // it never ran
  EXPECT_TRUE(host.saw("doConnectionState: BAD Authenication receved for intercom 'Alpha'"));
}

// An endpoint that never identifies itself is sent 10 08 and closed after
// the time-out; one that gives its MAC but no name is asked for it three
// times and stays connected.
TEST_F(Tcp, IdentificationTimeOuts) {
  // The time-out is also the time the MAC of the endpoint that gives one
  // has to arrive: seconds, as a loaded machine may hold the simulator back
  // for a while between connecting and sending it.
  connectionTimings().identifyMs = 5000;
  connectionTimings().noMacPauseMs = 50;
  open();
  start();
  netns::ChildNamespace two{2};
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log2 = simutil::tempLog("tcpB");
  auto started = std::chrono::steady_clock::now();
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--tcp-misbehave", "silent"}), 0);
  ASSERT_GT(sim(two, log2, kMacB, "Bravo", {"--tcp-misbehave", "no-name"}), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP CLOSED BY HOST"}) == 1; }, 30000));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
  EXPECT_EQ(countLines(readFile(log), {"TCP RECV BYE"}), 1);
  EXPECT_TRUE(host.saw("No MAC address received after 10 seconds, disconnecting"));

  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log2), {"TCP RECV NAME REQUEST"}) == 3; }, 40000));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::string text2 = readFile(log2);
  EXPECT_EQ(countLines(text2, {"TCP RECV NAME REQUEST"}), 3) << text2;
  EXPECT_EQ(countLines(text2, {"TCP CLOSED BY HOST"}), 0) << text2;
  EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty());
  std::remove(log2.c_str());
}

// A connection that never finishes its handshake (here: MAC but no name)
// is closed once the handshake time is up; a connection that finished it
// is not.
TEST_F(Tcp, AHandshakeThatNeverFinishesIsEnded) {
  // The MAC has seconds to arrive (a loaded machine may hold the simulator
  // back for a while between connecting and sending it; 300 ms were seen
  // missed under ThreadSanitizer), and the three name re-requests at those
  // steps all come well before the handshake time is up.
  connectionTimings().identifyMs = 4000;
  connectionTimings().handshakeMs = 18000;
  open();
  start();
  netns::ChildNamespace two{2};
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log2 = simutil::tempLog("tcpB");
  auto started = std::chrono::steady_clock::now();
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--tcp-misbehave", "no-name"}), 0);
  ASSERT_GT(sim(two, log2, kMacB, "Bravo"), 0);
  ASSERT_TRUE(connected());
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP CLOSED BY HOST"}) == 1; }, 50000))
      << readFile(log);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(18000));
  EXPECT_EQ(countLines(readFile(log), {"TCP RECV NAME REQUEST"}), 3);
  EXPECT_TRUE(host.saw("doConnectionState: Handshake not finished after 18000 ms (state 0)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string text2 = readFile(log2);
  EXPECT_EQ(countLines(text2, {"TCP CLOSED BY HOST"}), 0) << text2;
  ASSERT_EQ(host.of(EVENT_NEW_CONNECTION).size(), 1u);
  EXPECT_TRUE(host.of(EVENT_DISCONNECT).empty());
  std::remove(log2.c_str());
}

// A second connection from the same MAC takes over the first: one
// EVENT_DISCONNECT for the old record, EVENT_RECONNECT with the same id,
// the old socket closed.
TEST_F(Tcp, ASecondConnectionFromTheSameMacTakesOver) {
  open();
  start();
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--tcp-misbehave", "twice", "--after", "3"}), 0);
  ASSERT_TRUE(connected());
  int id = host.of(EVENT_NEW_CONNECTION)[0].id;
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_RECONNECT).empty(); }, 30000));
  EXPECT_EQ(host.of(EVENT_RECONNECT)[0].id, id);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP CLOSED BY HOST"}) == 1; }));
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second one would have come
  auto gone = host.of(EVENT_DISCONNECT);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, id);
  EXPECT_EQ(host.of(EVENT_RECONNECT).size(), 1u);
  EXPECT_EQ(host.of(EVENT_NEW_CONNECTION).size(), 1u);
  // The new connection carries the settings.
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"TCP2 CLOSED BY HOST"}), 0) << text;
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_IMIN).size() >= 2; }));
  auto r = host.of(EVENT_IMIN).back().data;
  ASSERT_EQ(ZuSetIntercom(handle, id, r.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP2 RECV RC sub=3 len=1024"}) == 1; }));
}

// An endpoint that closes its connection is reported once.
TEST_F(Tcp, AnEndpointThatLeavesIsReportedOnce) {
  open();
  start();
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--tcp-misbehave", "drop", "--after", "3"}), 0);
  ASSERT_TRUE(connected());
  int id = host.of(EVENT_NEW_CONNECTION)[0].id;
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto gone = host.of(EVENT_DISCONNECT);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, id);
  EXPECT_TRUE(host.saw("sending EVENT_DISCONNECT (Not aborted)"));
}

// After silence the host pings; an endpoint whose settings ask for ping
// answers must answer, or it is closed.
TEST_F(Tcp, SilenceBringsPingsAndAnUnansweredPingEndsTheConnection) {
  connectionTimings().pingSilenceMs = 300;
  connectionTimings().pingAnswerMs = 300;
  open();
  start();
  netns::ChildNamespace two{2};
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log2 = simutil::tempLog("tcpB");
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--no-chat"}), 0);
  ASSERT_GT(sim(two, log2, kMacB, "Bravo", {"--tcp-misbehave", "deaf"}), 0);
  ASSERT_TRUE(connected(2));
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP RECV PING"}) >= 3; }, 30000));
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log2), {"TCP CLOSED BY HOST"}) == 1; }, 30000));
  // The endpoint sees its socket closed a moment before the host hears of it.
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }));
  EXPECT_TRUE(host.saw("threadConnection: Closing due to no PING response"));
  auto gone = host.of(EVENT_DISCONNECT);
  ASSERT_EQ(gone.size(), 1u);
  int idA = -1;
  for (auto& e : host.of(EVENT_IMIN))
    if (simutil::macString(e.data.data()) == kMacA) idA = e.id;
  EXPECT_NE(gone[0].id, idA);
  EXPECT_EQ(countLines(readFile(log), {"TCP CLOSED BY HOST"}), 0);
  std::remove(log2.c_str());
}

// Frames sent in 3-byte pieces are read whole.
TEST_F(Tcp, SplitFramesAreReadWhole) {
  open();
  start();
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--tcp-misbehave", "split", "--split", "3"}), 0);
  ASSERT_TRUE(connected()) << readFile(log) << host.dump();
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }, 30000));
  auto imin = host.of(EVENT_IMIN);
  EXPECT_EQ(imin.size(), 1u);
  EXPECT_EQ(std::string(imin[0].data.begin(), imin[0].data.end()), readFile(rec));
}

// A megabyte of random bytes on one connection leaves the other working.
TEST_F(Tcp, RandomBytesBreakOnlyTheirConnection) {
  open();
  start();
  netns::ChildNamespace two{2};
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log2 = simutil::tempLog("tcpB");
  ASSERT_GT(sim(one, log, kMacA, "Alpha"), 0);
  ASSERT_GT(sim(two, log2, kMacB, "Bravo", {"--tcp-misbehave", "garbage", "--after", "3"}), 0);
  ASSERT_TRUE(connected(2));
  // The whole megabyte goes out, unless the host ends the connection first
  // (random bytes may announce another MAC).
  ASSERT_TRUE(waitFor(
      [&] {
        std::string t = readFile(log2);
        return countLines(t, {"TCP SENT GARBAGE 1048576"}) == 1 ||
               countLines(t, {"TCP CONNECTION ERROR"}) == 1;
      },
      15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Whatever the bytes said, no connection runs under an invented MAC.
  {
    std::lock_guard<std::mutex> g(host.m);
    for (auto& e : host.events) {
      if (!e.mac.empty() && e.mac != "00:00:00:00:00:00") {
        EXPECT_TRUE(e.mac == kMacA || e.mac == kMacB) << e.mac;
      }
    }
  }
  int idA = -1;
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }));
  for (auto& e : host.of(EVENT_IMIN))
    if (simutil::macString(e.data.data()) == kMacA) idA = e.id;
  ASSERT_GT(idA, 0);
  for (auto& e : host.of(EVENT_DISCONNECT)) EXPECT_NE(e.id, idA);
  auto r = host.of(EVENT_IMIN)[0].data;
  for (auto& e : host.of(EVENT_IMIN))
    if (e.id == idA) r = e.data;
  ASSERT_EQ(ZuSetIntercom(handle, idA, r.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP RECV RC sub=3 len=1024"}) == 1; }));
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_SETC).empty(); }));
  std::remove(log2.c_str());
}

// 50 start/stop cycles with an endpoint that connects again each time:
// threads and descriptors come back to where they were.
TEST_F(Tcp, StartStopCyclesWithAConnectedEndpointLeaveNothingBehind) {
  int flags = ZU_OPEN_UDP_RTP;  // each connection gets its own RTP socket too
  ASSERT_EQ(ZuOpen(&handle, &flags, &Host::callback, &host), 0);
  ASSERT_GT(sim(one, log, kMacA, "Alpha", {"--tcp-reconnect"}), 0);
  int threads0 = -1, fds0 = -1;
  for (int round = 0; round < 50; ++round) {
    size_t before = host.of(EVENT_NEW_CONNECTION).size();
    start();
    ASSERT_TRUE(waitFor([&] { return host.of(EVENT_NEW_CONNECTION).size() > before; }, 30000)) << round;
    ASSERT_EQ(ZuStop(handle), 0);
    if (round == 0) {
      threads0 = procEntries("/proc/self/task");
      fds0 = procEntries("/proc/self/fd");
    }
  }
  EXPECT_EQ(procEntries("/proc/self/task"), threads0);
  EXPECT_EQ(procEntries("/proc/self/fd"), fds0);
  EXPECT_TRUE(host.of(EVENT_DISCONNECT).empty());  // a stop is not a disconnect
  EXPECT_TRUE(host.saw("doSetupUdpRtp: socket"));
}

// Once a connection has identified itself its MAC is fixed. A logged-in
// endpoint that then announces another endpoint's MAC is ended (with
// EVENT_DISCONNECT) and is never sent that endpoint's settings; one that
// repeats its own MAC stays.
TEST_F(Tcp, AnIdentifiedConnectionKeepsItsMac) {
  open();
  auto macA = macBytes(kMacA);
  ASSERT_EQ(ZuSetIntercomPassword(handle, macA.data(), "Alpha", "pw-1"), 0);
  start();
  netns::ChildNamespace two{2}, three{3};
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_TRUE(three.ok()) << three.error();
  std::string logB = simutil::tempLog("tcpB"), logC = simutil::tempLog("tcpC");
  const std::string kMacC = "02:54:42:00:03:33";
  ASSERT_GT(sim(two, logB, kMacB, "Bravo"), 0);
  ASSERT_TRUE(connected(1));
  ASSERT_GT(sim(one, log, kMacA, "Alpha",
                {"--password", "pw-1", "--tcp-misbehave", "remac", "--other-mac", kMacB, "--after", "3"}),
            0);
  ASSERT_GT(sim(three, logC, kMacC, "Charlie",
                {"--tcp-misbehave", "remac", "--other-mac", kMacC, "--after", "3"}),
            0);
  ASSERT_TRUE(connected(3)) << host.dump();
  int idA = -1, idB = -1, idC = -1;
  for (auto& e : host.of(EVENT_NEW_CONNECTION)) {
    if (e.mac == kMacA) idA = e.id;
    if (e.mac == kMacB) idB = e.id;
    if (e.mac == kMacC) idC = e.id;
  }
  ASSERT_GT(idA, 0);
  ASSERT_GT(idB, 0);
  ASSERT_GT(idC, 0);

  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP CLOSED BY HOST"}) == 1; }, 30000))
      << readFile(log);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }));
  EXPECT_TRUE(host.saw("announced MAC=" + kMacB + " after identifying itself - disconnecting"));
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logC), {"TCP SENT OTHER MAC"}) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto gone = host.of(EVENT_DISCONNECT);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, idA);
  EXPECT_EQ(gone[0].mac, kMacA);  // the record kept the MAC it logged in with
  EXPECT_EQ(countLines(readFile(logC), {"TCP CLOSED BY HOST"}), 0);

  // Bravo's settings go to Bravo's connection only.
  std::vector<std::uint8_t> r;
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : host.of(EVENT_IMIN))
      if (simutil::macString(e.data.data()) == kMacB) r = e.data;
    return !r.empty();
  }));
  ASSERT_EQ(ZuSetIntercom(handle, idB, r.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logB), {"TCP RECV RC sub=3 len=1024"}) == 1; }));
  EXPECT_EQ(countLines(readFile(log), {"TCP RECV RC sub=3"}), 0) << readFile(log);
  std::remove(logB.c_str());
  std::remove(logC.c_str());
}

// An endpoint whose MAC begins ff:ff:ff is given a reset record over its
// connection and announces its new MAC at once: that connection is ended
// once, and the endpoint is taken under its new MAC when it connects again.
TEST_F(Tcp, AnEndpointWhoseMacWasResetComesBackUnderItsNewMac) {
  const std::string kReset = "ff:ff:ff:00:04:44", kNew = "02:54:42:00:04:44";
  open();
  start();
  ASSERT_GT(sim(one, log, kReset, "Delta", {"--reset-mac", kNew, "--tcp-reconnect"}), 0);
  ASSERT_TRUE(connected());
  auto first = host.of(EVENT_NEW_CONNECTION)[0];
  EXPECT_EQ(first.mac, kReset);
  std::vector<std::uint8_t> r;
  ASSERT_TRUE(waitFor([&] {
    auto imin = host.of(EVENT_IMIN);
    if (!imin.empty()) r = imin[0].data;
    return !r.empty();
  }));
  ASSERT_EQ(simutil::macString(r.data()), kReset);
  ASSERT_EQ(ZuSetIntercom(handle, first.id, r.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(log), {"TCP MAC RESET to " + kNew}) == 1; }));
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_NEW_CONNECTION).size() >= 2; }, 30000)) << host.dump();
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000)) << host.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second one would have come
  auto gone = host.of(EVENT_DISCONNECT);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, first.id);
  EXPECT_EQ(gone[0].mac, kReset);
  auto again = host.of(EVENT_NEW_CONNECTION);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].mac, kNew);
  EXPECT_EQ(countLines(readFile(log), {"TCP CLOSED BY HOST"}), 1) << readFile(log);
}

// A connection the host ends gives back its stream and audio buffers soon
// after (the record stays listed for the collector's minute); calls that
// come late for it are refused as for any ended connection, and the record
// still answers what is asked of it.
TEST_F(Tcp, AnEndedConnectionGivesBackItsBuffersAndLateCallsAreRefused) {
  open();
  start();
  ASSERT_GT(sim(one, log, kMacA, "Alpha"), 0);
  ASSERT_TRUE(connected());
  int id = host.of(EVENT_NEW_CONNECTION)[0].id;
  tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, true);
  ASSERT_NE(d, nullptr);
  // Stream audio held by the library (less than it sends at once).
  const std::uint8_t clip[100] = {};
  ASSERT_EQ(ZuStartAudio(handle, id, 0), ZU_SUCCESS);
  ASSERT_EQ(ZuSendAudio(handle, id, clip, sizeof clip), ZU_SUCCESS);
  std::uint32_t guard = 0;
  {
    std::lock_guard<std::mutex> g(d->audio.bufferLock);
    EXPECT_NE(d->audio.buffer, nullptr);
  }
  EXPECT_TRUE(d->guardValue(1, guard));

  ASSERT_EQ(ZuDisconnect(handle, id), ZU_SUCCESS);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }));
  ASSERT_TRUE(waitFor([&] { return !d->guardValue(1, guard); }, 20000)) << "the stream buffers were kept";
  EXPECT_FALSE(d->connectionThread.joinable());
  {
    std::lock_guard<std::mutex> g(d->audio.bufferLock);
    EXPECT_EQ(d->audio.buffer, nullptr);
  }
  EXPECT_EQ(tarnbridge::findDeviceById(id, true), d);

  EXPECT_EQ(ZuSendAudio(handle, id, clip, sizeof clip), ZU_ERR_NO_DEVICE);
  ZuEndAudio(handle, id, 1);
  EXPECT_EQ(ZuStartAudio(handle, id, 0), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuDisconnect(handle, id), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuSendSerialData(handle, id, 1, sizeof clip, clip), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(d->firstBadGuard(), 0);
  {
    std::lock_guard<std::mutex> g(d->audio.bufferLock);
    EXPECT_EQ(d->audio.buffer, nullptr);  // the late calls made none
  }
}
