// What a connection must do before the host trusts it, against simulated
// endpoints (tools/endpoint-sim) in child namespaces: the login is the
// gate (nothing of a connection reaches the host, and no export reaches
// it, before the host is told of it), a MAC is not changed on the way in,
// challenges are never the same twice, the host can follow an id's status,
// and a link that dies without an end is found.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Tarnbridge.h"
#include "devices/device_list.h"
#include "host_events.h"
#include "sim_util.h"
#include "tcp/timings.h"

using simutil::countLines;
using simutil::readFile;
using simutil::waitFor;
using tarnbridge::connectionTimings;
using tcptest::Host;
using tcptest::Seen;

namespace {

std::vector<std::uint8_t> macBytes(const std::string& text) {
  std::vector<std::uint8_t> m;
  for (size_t i = 0; i < text.size(); i += 3)
    m.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return m;
}

const std::string kMacA = "02:54:42:00:01:11", kMacB = "0a:54:42:00:02:22";

// The values of the lines of `text` that hold `key`=value (up to a blank).
std::vector<std::string> valuesAfter(const std::string& text, const std::string& key) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    at += key.size();
    out.push_back(line.substr(at, line.find(' ', at) - at));
  }
  return out;
}

class Trust : public ::testing::Test {
 protected:
  netns::ChildNamespace one{1}, two{2};
  std::string logA = simutil::tempLog("trustA"), logB = simutil::tempLog("trustB");
  std::string script = simutil::tempLog("trust-script");
  Host host;
  int handle = 0;

  void SetUp() override {
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(two.ok()) << two.error();
  }
  void TearDown() override {
    if (handle) {
      ZuStop(handle);
      ZuClose(handle);
    }
    tarnbridge::resetConnectionTimings();
    for (auto* f : {&logA, &logB, &script}) {
      std::remove(f->c_str());
      std::remove((*f + ".rec").c_str());
      std::remove((*f + ".out").c_str());
    }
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
  void password(const std::string& mac, const char* user, const char* pw) {
    auto m = macBytes(mac);
    ASSERT_EQ(ZuSetIntercomPassword(handle, m.data(), user, pw), 0);
  }
  pid_t sim(netns::ChildNamespace& ns, const std::string& log, const std::string& mac, const std::string& name,
            std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--mac",         mac,
                                  "--name",        name,
                                  "--tcp",         ns.localAddress() + ":3000",
                                  "--dump-record", log + ".rec",
                                  "--record-out",  log + ".out"};
    a.insert(a.end(), extra.begin(), extra.end());
    return simutil::startSim(ns, log, a);
  }
  // The id the host was told of for a MAC (0 when none yet).
  int announced(const std::string& mac) {
    int id = 0;
    for (int code : {EVENT_NEW_CONNECTION, EVENT_RECONNECT})
      for (auto& e : host.of(code))
        if (e.mac == mac) id = e.id;
    return id;
  }
  bool waitAnnounced(const std::string& mac) {
    return waitFor([&] { return announced(mac) > 0; }, 30000);
  }
  // The record of a connection that claims `mac` and has not been
  // announced, once it has reached `state`.
  tarnbridge::DevicePtr claimant(const std::string& mac, int state) {
    tarnbridge::DevicePtr found;
    auto m = macBytes(mac);
    waitFor(
        [&] {
          for (const tarnbridge::DevicePtr& d : tarnbridge::deviceSnapshot())
            if (d->isConnection() && !d->identified.load() && d->hasMac(m.data()) && d->state.load() == state &&
                d->socket.load() >= 0)
              found = d;
          return found != nullptr;
        },
        30000);
    return found;
  }
  std::vector<Seen> allEvents() {
    std::lock_guard<std::mutex> g(host.m);
    return host.events;
  }
};

// An endpoint challenged with its own password announces another
// endpoint's MAC just before its (right) answer: that connection is ended.
// The endpoint that owns the MAC keeps its connection, its id and its
// settings; the host hears nothing of the attempt.
TEST_F(Trust, AMacChangedDuringTheChallengeEndsThatConnection) {
  open();
  password(kMacA, "Alpha", "pw-a");
  password(kMacB, "Bravo", "pw-b");
  start();
  ASSERT_GT(sim(one, logA, kMacA, "Alpha", {"--password", "pw-a", "--no-chat"}), 0);
  ASSERT_TRUE(waitAnnounced(kMacA)) << host.dump();
  int idA = announced(kMacA);
  ASSERT_GT(sim(two, logB, kMacB, "Bravo", {"--password", "pw-b", "--challenge-remac", kMacA}), 0);
  // Ended, or (what must not be) taken for A.
  ASSERT_TRUE(waitFor(
      [&] {
        return countLines(readFile(logB), {"TCP CLOSED BY HOST"}) == 1 || !host.of(EVENT_RECONNECT).empty();
      },
      30000))
      << readFile(logB);
  EXPECT_TRUE(host.of(EVENT_RECONNECT).empty()) << "B was taken for A";
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logB), {"TCP CLOSED BY HOST"}) == 1; })) << readFile(logB);
  EXPECT_EQ(countLines(readFile(logB), {"TCP SENT OTHER MAC " + kMacA + " before the answer"}), 1);
  EXPECT_TRUE(host.saw("announced MAC=" + kMacA + " while identifying itself - disconnecting")) << host.dump();

  // A's record was not handed over: A still has its id, and is neither
  // disconnected nor taken over.
  EXPECT_TRUE(host.of(EVENT_DISCONNECT).empty());
  ASSERT_EQ(host.of(EVENT_NEW_CONNECTION).size(), 1u);
  EXPECT_EQ(countLines(readFile(logA), {"TCP CLOSED BY HOST"}), 0);
  std::vector<std::uint8_t> r;
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : host.of(EVENT_IMIN))
      if (e.id == idA) r = e.data;
    return !r.empty();
  }));
  ASSERT_EQ(ZuSetIntercom(handle, idA, r.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"TCP RECV RC sub=3 len=1024"}) == 1; }));
  EXPECT_EQ(countLines(readFile(logB), {"RC sub=3"}), 0);
  EXPECT_EQ(countLines(readFile(logB), {"RECV SETT"}), 0);
  for (auto& e : allEvents()) EXPECT_NE(e.mac, kMacB) << e.code;
}

// A peer that claims a protected endpoint's MAC and talks and presses a key
// without logging in (it never answers the challenge, or never even sends
// its banner) is heard by nobody: the host gets none of its events, only,
// for the unanswered challenge, the failed login (status 0) when it is
// dropped.
TEST_F(Trust, NothingOfAConnectionReachesTheHostBeforeItsLogin) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool loginFails;
  } cases[] = {
      {"challenge never answered", {"--no-login-answer"}, true},
      {"banner never sent", {"--tcp-misbehave", "no-banner"}, false},
  };
  connectionTimings().authenticationMs = 3000;
  connectionTimings().handshakeMs = 4000;
  // Talk on, 500 bytes of plain talk, talk off, a key pressed.
  {
    std::ofstream f(script);
    f << "0.3 1001" << std::string(1000, '4') << "1004" << "1016fa05\n";
  }
  open();
  password(kMacA, "Alpha", "pw-a");
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear();
    std::vector<std::string> args = {"--password", "pw-a", "--tcp-script", script};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t peer = sim(one, logA, kMacA, "Alpha", args);
    ASSERT_GT(peer, 0);
    ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"TCP CLOSED BY HOST"}) == 1; }, 30000))
        << readFile(logA);
    std::string text = readFile(logA);
    ASSERT_EQ(countLines(text, {"TCP SENT SCRIPT 1001"}), 1) << text;
    // The talk reached the library, which kept it from the host.
    EXPECT_TRUE(host.saw("dropped until the host is told of the connection")) << host.dump();
    std::vector<Seen> seen = allEvents();
    std::string codes;
    for (auto& e : seen) codes += " " + std::to_string(e.code) + "(id " + std::to_string(e.id) + ")";
    if (c.loginFails) {
      EXPECT_EQ(countLines(text, {"not answered"}), 1) << text;
      ASSERT_EQ(seen.size(), 1u) << codes;
      EXPECT_EQ(seen[0].code, EVENT_AUTHENTICATION_FAILED);
      EXPECT_EQ(seen[0].mac, kMacA);
      EXPECT_EQ(seen[0].status, 0u);
      EXPECT_EQ(std::string(seen[0].data.begin(), seen[0].data.end()), "No authentication answer from device");
    } else {
      EXPECT_EQ(countLines(text, {"TCP BANNER WITHHELD"}), 1) << text;
      EXPECT_TRUE(seen.empty()) << codes;
    }
    one.stop(peer);  // its address is free for the next case
  }
}

// An endpoint that logs in again and again (its connection drops, it comes
// back): the record it sends while logging in reaches the host only after
// the host was told of the connection, under the id announced.
TEST_F(Trust, ARecordSentDuringALoginFollowsTheAnnouncement) {
  open();
  password(kMacA, "Alpha", "pw-a");
  start();
  ASSERT_GT(sim(one, logA, kMacA, "Alpha",
                {"--password", "pw-a", "--tcp-misbehave", "drop", "--after", "1.5", "--tcp-reconnect"}),
            0);
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_RECONNECT).size() >= 2 && host.of(EVENT_IMIN).size() >= 3; },
                      40000))
      << host.dump();
  std::set<int> told;
  int imins = 0;
  for (auto& e : allEvents()) {
    if (e.code == EVENT_NEW_CONNECTION || e.code == EVENT_RECONNECT) told.insert(e.id);
    if (e.code != EVENT_IMIN) continue;
    ++imins;
    EXPECT_TRUE(told.count(e.id)) << "EVENT_IMIN for id " << e.id << " the host was not told of";
  }
  EXPECT_GE(imins, 3);
  EXPECT_EQ(told.size(), 1u);  // one endpoint, one id
}

// A logged-in endpoint's settings go to it, over its connection, while a
// second connection that claims its MAC waits in its login (or never sent
// its banner): the claimant gets nothing, by TCP or UDP, whether the record
// is addressed by id or by MAC. Addressed to the claimant's own id, or to an
// id nobody has, the record goes nowhere and the call says so.
TEST_F(Trust, SettingsGoOnlyToTheEndpointThatLoggedIn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int state;  // where the claimant waits
  } cases[] = {
      {"claimant in its login", {"--no-login-answer"}, tarnbridge::STATE_WAIT_RESPONSE},
      {"claimant without a banner", {"--tcp-misbehave", "no-banner"}, tarnbridge::STATE_CONNECTED},
  };
  open();
  password(kMacA, "Alpha", "pw-a");
  start();
  // Configuration and audio profiles over TCP.
  ASSERT_GT(sim(one, logA, kMacA, "Alpha", {"--password", "pw-a", "--caps", "0x0105", "--profiles"}), 0);
  ASSERT_TRUE(waitAnnounced(kMacA)) << host.dump();
  int idA = announced(kMacA);
  std::vector<std::uint8_t> r;
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : host.of(EVENT_IMIN))
      if (e.id == idA) r = e.data;
    return !r.empty();
  }));
  // The record carries the password in clear.
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 152)), "pw-a");
  std::vector<std::uint8_t> profile(462, 0);
  std::memcpy(profile.data(), macBytes(kMacA).data(), 6);
  // A record for another endpoint, addressed to A's id, goes nowhere.
  std::vector<std::uint8_t> elsewhere = r;
  elsewhere[5] ^= 0x01;
  EXPECT_EQ(ZuSetIntercom(handle, idA, elsewhere.data(), 1024, 0), ZU_ERR_INVALID);
  EXPECT_TRUE(host.saw("is not for device " + std::to_string(idA)));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // The claimant knows A's password for the TCP login only: it answers a
    // find without a challenge (a challenge datagram for A's MAC from its
    // address would go unanswered, A being connected from another one).
    std::vector<std::string> args = {"--tcp-password", "pw-a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t peer = sim(two, logB, kMacA, "Alpha", args);
    ASSERT_GT(peer, 0);
    tarnbridge::DevicePtr other = claimant(kMacA, c.state);
    ASSERT_NE(other, nullptr) << readFile(logB);
    int otherId = other->deviceId.load();
    ASSERT_NE(otherId, idA);

    EXPECT_EQ(ZuSetIntercom(handle, idA, r.data(), 1024, 0), 0);
    EXPECT_EQ(ZuSetIntercom(handle, 0, r.data(), 1024, 0), 0);  // by its MAC, as the program does
    EXPECT_EQ(ZuSetIntercomAudioProfile(handle, 0, profile.data(), 462, 0), 0);
    EXPECT_EQ(ZuSetIntercom(handle, otherId, r.data(), 1024, 0), ZU_ERR_NO_DEVICE);
    EXPECT_EQ(ZuSetIntercom(handle, 31000, r.data(), 1024, 0), ZU_ERR_NO_DEVICE);
    // A datagram after them to the claimant's address: whatever was sent
    // to it has arrived once this has.
    in_addr at{};
    ASSERT_EQ(inet_pton(AF_INET, two.peerAddress().c_str(), &at), 1);
    ASSERT_EQ(ZuFindIntercomAtAddress(handle, macBytes(kMacA).data(), at.s_addr), 0);
    ASSERT_TRUE(waitFor([&] { return countLines(readFile(logB), {"RECV FIND"}) >= 1; })) << readFile(logB);
    EXPECT_TRUE(waitFor([&] {
      std::string t = readFile(logA);
      return countLines(t, {"TCP RECV RC sub=3 len=1024"}) == 2 * round &&
             countLines(t, {"TCP RECV RC sub=9 len=462"}) == round && countLines(t, {"RECV SETA"}) == round;
    })) << readFile(logA);
    std::string claimed = readFile(logB);
    EXPECT_EQ(countLines(claimed, {"RECV SETT"}), 0) << claimed;
    EXPECT_EQ(countLines(claimed, {"RECV SETA"}), 0) << claimed;
    EXPECT_EQ(countLines(claimed, {"RC sub=3"}), 0) << claimed;  // a record
    EXPECT_EQ(countLines(claimed, {"RC sub=9"}), 0) << claimed;  // an audio profile
    EXPECT_EQ(countLines(readFile(logA), {"RECV SETT"}), 0);
    EXPECT_TRUE(host.saw("ZuSetIntercom: No device " + std::to_string(otherId)));
    // The claimant answers it with a record for A's MAC from its own
    // address: that moves neither A's address nor A's record.
    ASSERT_TRUE(waitFor([&] {
      return host.saw("processMsg: Record for MAC " + kMacA + " from " + two.peerAddress() +
                      ", whose connection (" + std::to_string(idA) + ") is from " + one.peerAddress() +
                      " - ignored");
    })) << host.dump();
    for (auto& e : host.of(EVENT_IMIN)) {
      char ip[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, e.data.data() + 7, ip, sizeof ip);
      EXPECT_NE(std::string(ip), two.peerAddress()) << "a record of the claimant reached the host";
    }

    two.stop(peer);  // its address is free for the next case
  }
  EXPECT_TRUE(host.of(EVENT_DISCONNECT).empty());
}

// A connection the host was not told of (it never sent its banner) is
// reached by no export: not by its own id, which the host could guess (it
// is answered as no device), nor by a find for every endpoint, which asks
// the connected endpoints for their records over their connections.
TEST_F(Trust, NoExportReachesAConnectionBeforeItIsAnnounced) {
  // It gives its capabilities, which let the library ask for its record
  // over the connection (once it is announced).
  {
    std::ofstream f(script);
    f << "0.1 10780002000501\n";
  }
  open();
  start();
  ASSERT_GT(sim(one, logA, kMacA, "Alpha", {"--tcp-misbehave", "no-banner", "--no-chat", "--tcp-script", script}),
            0);
  tarnbridge::DevicePtr other = claimant(kMacA, tarnbridge::STATE_CONNECTED);
  ASSERT_NE(other, nullptr) << readFile(logA);
  ASSERT_TRUE(waitFor([&] { return other->capabilities.load() == 0x0105; })) << readFile(logA);
  const int id = other->deviceId.load();
  const std::uint8_t cmd[2] = {0x10, 0x49};
  const std::uint8_t tones[2] = {1, 2};
  EXPECT_EQ(ZuOpenDoor(handle, id, 0), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuSetVolume(handle, id, 0, 3), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuSendCmd(handle, id, cmd, 2), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuPlayTones(handle, id, tones, 2), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuRingIntercom(handle, id, 1), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuStartAudio(handle, id, 0), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuDisconnect(handle, id), ZU_ERR_NO_DEVICE);
  const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(ZuFindIntercom(handle, all, 0), 0);
  // A find to its address after them: once it has arrived, whatever went to
  // it over the connection before has too.
  in_addr at{};
  ASSERT_EQ(inet_pton(AF_INET, one.peerAddress().c_str(), &at), 1);
  ASSERT_EQ(ZuFindIntercomAtAddress(handle, macBytes(kMacA).data(), at.s_addr), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"RECV FIND", "dst=" + one.peerAddress()}) == 1; }))
      << readFile(logA);
  std::string text = readFile(logA);
  // All it got over its connection is the request for its banner.
  EXPECT_EQ(countLines(text, {"TCP RECV FRAME"}), countLines(text, {"TCP RECV FRAME 102a"})) << text;
  EXPECT_EQ(countLines(text, {"TCP CLOSED BY HOST"}), 0) << text;
  EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty());
}

// Every login is challenged with a nonce of its own: an endpoint with a
// wrong password that tries again at once, several times a second, is
// never given the same challenge twice (a nonce made from the name, the
// password and the time of day repeats within the second, and a recorded
// answer to it would be good again).
TEST_F(Trust, EveryLoginIsChallengedWithANewNonce) {
  open();
  password(kMacA, "Alpha", "pw-a");
  start();
  ASSERT_GT(sim(one, logA, kMacA, "Alpha", {"--password", "pw-a", "--tcp-password", "wrong", "--tcp-reconnect"}),
            0);
  ASSERT_TRUE(waitFor([&] { return valuesAfter(readFile(logA), "TCP RECV CHALLENGE nonce=").size() >= 8; },
                      40000))
      << readFile(logA);
  std::vector<std::string> nonces = valuesAfter(readFile(logA), "TCP RECV CHALLENGE nonce=");
  std::set<std::string> distinct;
  for (const std::string& n : nonces) {
    EXPECT_EQ(n.size(), 32u) << n;
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
    EXPECT_TRUE(distinct.insert(n).second) << "challenge repeated: " << n;
  }
  // Each failed login was reported as one, not usable.
  ASSERT_FALSE(host.of(EVENT_AUTHENTICATION_FAILED).empty());
  for (auto& e : host.of(EVENT_AUTHENTICATION_FAILED)) {
    EXPECT_EQ(e.status, 0u);
    EXPECT_EQ(std::string(e.data.begin(), e.data.end()), "Authentication from Server failed");
  }
  EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty());
}

// A peer that claims a protected endpoint's MAC without its password hands
// the library's challenge back to the library: as its own challenge on the
// same connection, as the challenge of a second connection of its own (the
// newer one, which wins, gives the answer), or as a challenge datagram. An
// answer from the library would be the very answer its challenge wants: the
// library answers none of its own challenges, the peer's login fails and
// the host is told of nothing else.
TEST_F(Trust, AChallengeHandedBackIsNeverAnswered) {
  connectionTimings().authenticationMs = 3000;
  connectionTimings().handshakeMs = 4000;
  open();
  password(kMacA, "Alpha", "pw-a");
  start();
  for (std::string how : {"same", "other", "udp"}) {
    SCOPED_TRACE(how);
    host.clear();
    const int connections = how == "other" ? 2 : 1;
    pid_t peer = sim(two, logB, kMacA, "Alpha", {"--reflect-challenge", how, "--tcp-password", "not-known"});
    ASSERT_GT(peer, 0);
    ASSERT_TRUE(waitFor(
        [&] {
          std::string t = readFile(logB);
          return countLines(t, {"CLOSED BY HOST"}) + countLines(t, {"RESET BY HOST"}) == connections ||
                 !host.of(EVENT_NEW_CONNECTION).empty();
        },
        30000))
        << readFile(logB);
    std::string text = readFile(logB);
    ASSERT_EQ(countLines(text, {"handed back (" + how + ")"}), connections) << text;
    if (how == "udp")
      EXPECT_EQ(countLines(text, {"RECV RESP"}), 0) << text;
    else
      EXPECT_EQ(countLines(text, {"SENT HOST'S CHALLENGE"}), 1) << text;
    EXPECT_EQ(countLines(text, {"RECV HOST ANSWER"}), 0) << "the library answered its own challenge\n" << text;
    EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty()) << "the peer was let in as " << kMacA;
    EXPECT_TRUE(waitFor([&] { return host.of(EVENT_AUTHENTICATION_FAILED).size() == size_t(connections); }))
        << host.dump();
    for (auto& e : allEvents()) EXPECT_EQ(e.code, EVENT_AUTHENTICATION_FAILED);
    EXPECT_TRUE(host.saw("repeats a challenge of the library's - not answered")) << host.dump();
    two.stop(peer);
  }
}

// A challenge datagram for a connected endpoint's MAC from another address
// than its connection is not the endpoint's: the library answers it not,
// and repeats no record to it (the record it kept for the endpoint carries
// the endpoint's password in clear). The endpoint's own challenge, from
// its address, is answered and its record repeated, as before.
TEST_F(Trust, AChallengeFromAnotherAddressGetsNoRecord) {
  open();
  password(kMacA, "Alpha", "pw-a");
  start();
  // Records by datagram only (no capability bit 0x4), each challenged first.
  ASSERT_GT(sim(one, logA, kMacA, "Alpha", {"--password", "pw-a", "--caps", "0x0101"}), 0);
  ASSERT_TRUE(waitAnnounced(kMacA)) << host.dump();
  int idA = announced(kMacA);
  std::vector<std::uint8_t> r;
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : host.of(EVENT_IMIN))
      if (e.id == idA) r = e.data;
    return !r.empty();
  }));
  ASSERT_EQ(ZuSetIntercom(handle, idA, r.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"STORED name=Alpha", "password=pw-a"}) == 1; }))
      << readFile(logA);
  EXPECT_EQ(countLines(readFile(logA), {"RESP ok command=3"}), 1);
  // Another peer, with A's MAC but on another address, asks for the repeat.
  pid_t other = simutil::startSim(two, logB,
                                  {"--mac", kMacA, "--name", "Alpha", "--chal-to", two.localAddress() + ":5001@0.2"});
  ASSERT_GT(other, 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logB), {"SENT UNASKED CHAL"}) == 1; })) << readFile(logB);
  ASSERT_TRUE(waitFor([&] { return host.saw("not answered") || countLines(readFile(logB), {"RECV SETT"}) > 0; }))
      << host.dump();
  // A datagram after the answers it might get: once this one has arrived,
  // anything sent to it before has too.
  in_addr at{};
  ASSERT_EQ(inet_pton(AF_INET, two.peerAddress().c_str(), &at), 1);
  ASSERT_EQ(ZuFindIntercomAtAddress(handle, macBytes(kMacB).data(), at.s_addr), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logB), {"RECV FIND"}) >= 1; })) << readFile(logB);
  std::string text = readFile(logB);
  EXPECT_EQ(countLines(text, {"RECV SETT"}), 0) << text;
  EXPECT_EQ(countLines(text, {"RECV RESP"}), 0) << text;
  EXPECT_TRUE(host.saw("processMsg: Challenge for MAC " + kMacA + " from " + two.peerAddress() +
                       ", whose connection (" + std::to_string(idA) + ") is from " + one.peerAddress() +
                       " - not answered"))
      << host.dump();
  EXPECT_EQ(countLines(readFile(logA), {"TCP CLOSED BY HOST"}), 0);
}

// The endpoint says it refused the library's answer to its challenge
// (10 48 02): the host hears of it when the library did answer a challenge
// of the endpoint's, and not from a peer that was never answered anything.
TEST_F(Trust, ARefusalOfAnAnswerNeverGivenIsNotReported) {
  {
    std::ofstream f(script);
    f << "0.3 104802" << std::string(64, '3') << "\n";
  }
  open();
  start();
  // Never answered: it never challenged the library (nor sent its banner).
  pid_t peer = sim(one, logA, kMacA, "Alpha", {"--tcp-misbehave", "no-banner", "--tcp-script", script});
  ASSERT_GT(peer, 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"TCP SENT SCRIPT 104802"}) == 1; }))
      << readFile(logA);
  ASSERT_TRUE(waitFor([&] { return host.saw("refused an answer the library never gave"); })) << host.dump();
  EXPECT_TRUE(host.of(EVENT_AUTHENTICATION_FAILED).empty());
  one.stop(peer);
  // Answered, wrongly: the endpoint's password is not the one the session
  // holds for it (none).
  ASSERT_GT(sim(two, logB, kMacB, "Bravo", {"--challenge-host", "--tcp-password", "pw-b"}), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_AUTHENTICATION_FAILED).empty(); }, 30000)) << readFile(logB);
  EXPECT_EQ(countLines(readFile(logB), {"TCP RECV ANSWER bad"}), 1);
  auto failed = host.of(EVENT_AUTHENTICATION_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].mac, kMacB);
  EXPECT_EQ(std::string(failed[0].data.begin(), failed[0].data.end()), "Authentication from device failed");
}

// A second connection of an endpoint takes over its id: the host hears
// EVENT_DISCONNECT for the old connection and then EVENT_RECONNECT with a
// status sequence past it (the status changed, and a host that skips what
// it has seen must not skip the reconnect).
TEST_F(Trust, AReconnectAdvancesTheStatusSequence) {
  open();
  start();
  ASSERT_GT(sim(one, logA, kMacA, "Alpha", {"--tcp-misbehave", "twice", "--after", "1"}), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_RECONNECT).empty() && !host.of(EVENT_DISCONNECT).empty(); }))
      << host.dump();
  Seen gone = host.of(EVENT_DISCONNECT)[0], back = host.of(EVENT_RECONNECT)[0];
  EXPECT_EQ(gone.id, back.id);
  EXPECT_EQ(gone.status, 0u);
  EXPECT_NE(back.status, 0u);
  EXPECT_GT(back.sequence, gone.sequence);
}

// A link that dies without an end (the endpoint's interface goes down: no
// reset, no close ever comes) is found by the next ping, which the dead
// link never acknowledges, even for an endpoint whose settings do not ask
// for ping answers. The header promises the end at most 15 s after that
// ping; the system sees the bound on unacknowledged data run out only at a
// retransmission, which may come up to a retransmission time-out (a
// fraction of a second here) later: the library's bound leaves room for
// it. The test shortens the bound and the silence before a ping, and keeps
// that room.
TEST_F(Trust, ADeadLinkIsFound) {
  constexpr int kStatedAfterPingMs = 15000;  // the header's bound after the first ping
  const int room = kStatedAfterPingMs - tarnbridge::ConnectionTimings{}.deadLinkMs;
  connectionTimings().pingSilenceMs = 1000;
  connectionTimings().deadLinkMs = 2000;
  open();
  start();
  ASSERT_GT(sim(one, logA, kMacA, "Alpha", {"--no-ping-bit", "--no-chat"}), 0);
  ASSERT_TRUE(waitAnnounced(kMacA)) << host.dump();
  int idA = announced(kMacA);
  {
    // The accepted connection carries the bound.
    tarnbridge::DevicePtr a = tarnbridge::findDeviceById(idA);
    ASSERT_NE(a, nullptr);
    unsigned int bound = 0;
    socklen_t n = sizeof bound;
    ASSERT_EQ(getsockopt(a->socket.load(), IPPROTO_TCP, TCP_USER_TIMEOUT, &bound, &n), 0);
    EXPECT_EQ(bound, 2000u);
  }
  // The record the endpoint sent asks for no ping answers, and the
  // endpoint answers the pings it gets.
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : host.of(EVENT_IMIN))
      if (e.id == idA) return (e.data[140] & 0x08) == 0;
    return false;
  }));
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"TCP RECV PING"}) >= 1; })) << readFile(logA);
  ASSERT_EQ(one.run({"ip", "link", "set", one.peerInterface(), "down"}), 0);
  // The endpoint's last data: its answer to the last ping it got (its log's
  // times are the system's monotonic clock, as steady_clock's).
  std::vector<std::string> pings;
  {
    std::istringstream in(readFile(logA));
    for (std::string line; std::getline(in, line);)
      if (line.find("TCP RECV PING") != std::string::npos) pings.push_back(line);
  }
  ASSERT_FALSE(pings.empty());
  const double lastData = std::stod(pings.back());
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000)) << host.dump();
  auto gone = host.of(EVENT_DISCONNECT);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, idA);
  // At most the silence before the ping, the bound and the room after it.
  const double endedAfter =
      std::chrono::duration<double>(gone[0].at.time_since_epoch()).count() - lastData;
  EXPECT_LE(endedAfter * 1000, connectionTimings().pingSilenceMs + connectionTimings().deadLinkMs + room)
      << "the end came " << endedAfter << " s after the endpoint's last data (bound " << room
      << " ms short of the header's 15 s)";
  // Ended by the bound: the connection's error is a timeout.
  bool timedOut = false;
  {
    std::lock_guard<std::mutex> g(host.m);
    for (const std::string& t : host.texts)
      timedOut = timedOut || (t.find("threadConnection error for socket") != std::string::npos &&
                              t.find(" = " + std::to_string(ETIMEDOUT)) != std::string::npos);
  }
  EXPECT_TRUE(timedOut) << host.dump();
}

}  // namespace
