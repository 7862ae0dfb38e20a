// Discovery, settings, audio profiles and challenges end to end: the
// library, loaded as a host loads it, on veth adapters 10.77.k.1 with
// simulated endpoints behind them in child namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Tarnbridge.h"
#include "sim_util.h"

using simutil::countLines;
using simutil::readFile;
using simutil::waitFor;

namespace {

// What reaches the host callback, with copies of the records it carries.
struct Host {
  struct Record {
    int code;
    int id;
    std::vector<uint8_t> bytes;
  };
  std::mutex m;
  std::vector<std::string> texts;
  std::vector<Record> records;
  std::map<int, std::vector<int>> idsByCode;  // device ids of every event

  static int callback(int code, int id, DeviceIdentity*, void* data, void* user) {
    auto* self = static_cast<Host*>(user);
    std::lock_guard<std::mutex> g(self->m);
    self->idsByCode[code].push_back(id);
    if (code == EVENT_DEBUG_TEXT && data) self->texts.push_back(static_cast<const char*>(data));
    if ((code == EVENT_IMIN || code == EVENT_SETC) && data) {
      auto* p = static_cast<const uint8_t*>(data);
      self->records.push_back({code, id, std::vector<uint8_t>(p, p + 1024)});
    }
    if (code == EVENT_IMIA && data) {
      auto* p = static_cast<const uint8_t*>(data);
      self->records.push_back({code, id, std::vector<uint8_t>(p, p + 462)});
    }
    return 0;
  }
  std::vector<Record> of(int code, const std::string& mac = "") {
    std::lock_guard<std::mutex> g(m);
    std::vector<Record> v;
    for (auto& r : records)
      if (r.code == code && (mac.empty() || simutil::macString(r.bytes.data()) == mac)) v.push_back(r);
    return v;
  }
  std::vector<int> ids(int code) {
    std::lock_guard<std::mutex> g(m);
    return idsByCode[code];
  }
  bool saw(const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    for (auto& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (auto& t : texts) n += t.find(part) != std::string::npos;
    return n;
  }
};

std::vector<uint8_t> macBytes(const std::string& text) {
  std::vector<uint8_t> m;
  for (size_t i = 0; i < text.size(); i += 3) m.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return m;
}

const uint8_t kAll[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const std::string kMacA = "02:54:42:00:00:11", kMacB = "0a:54:42:00:00:22", kMacC = "02:54:42:00:00:33";

class Discovery : public ::testing::Test {
 protected:
  netns::ChildNamespace one{1}, two{2};
  std::string logA = simutil::tempLog("A"), logB = simutil::tempLog("B"), logC = simutil::tempLog("C");
  std::string recA = logA + ".rec", recB = logB + ".rec", recC = logC + ".rec";
  std::vector<pid_t> sims;
  Host host;
  int handle = 0;

  void SetUp() override {
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(two.ok()) << two.error();
    // A second endpoint behind the second adapter.
    ASSERT_EQ(two.run({"ip", "addr", "add", "10.77.2.3/24", "dev", two.peerInterface()}), 0);
  }
  void TearDown() override {
    if (handle) {
      ZuStop(handle);
      ZuClose(handle);
    }
    for (auto* f : {&logA, &logB, &logC, &recA, &recB, &recC}) std::remove(f->c_str());
  }

  // Endpoint A behind adapter 1; B and C behind adapter 2.
  void startSims(std::vector<std::string> extraA = {}) {
    std::vector<std::string> a = {"--mac",     kMacA, "--name",        "Alpha",
                                  "--version", "8.0", "--dump-record", recA};
    a.insert(a.end(), extraA.begin(), extraA.end());
    ASSERT_GT(simutil::startSim(one, logA, a), 0);
    ASSERT_GT(simutil::startSim(
                  two, logB, {"--mac", kMacB, "--name", "Bravo", "--version", "6.0", "--dump-record", recB}),
              0);
    std::vector<std::string> c = {"--address", "10.77.2.3", "--mac", kMacC,           "--name",
                                  "Charlie",   "--version", "5.3",   "--dump-record", recC};
    std::remove(logC.c_str());
    std::vector<std::string> argv = {PYTHON3, ENDPOINT_SIM, "--log", logC, "--lifetime", "60"};
    argv.insert(argv.end(), c.begin(), c.end());
    ASSERT_GT(two.spawn(argv), 0);
    ASSERT_TRUE(waitFor([&] { return readFile(logC).find("READY") != std::string::npos; }, 10000));
  }

  void openLibrary() {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &Host::callback, &host), 0);
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  }

  // Finds all endpoints and waits for a record from each of the three.
  void findAll() {
    ASSERT_EQ(ZuFindIntercom(handle, kAll, 0), 0);
    ASSERT_TRUE(waitFor(
        [&] {
          return !host.of(EVENT_IMIN, kMacA).empty() && !host.of(EVENT_IMIN, kMacB).empty() &&
                 !host.of(EVENT_IMIN, kMacC).empty();
        },
        5000));
  }
};

}  // namespace

// Each endpoint receives exactly one 8-byte "FIND" per destination, from
// its own adapter's address and port 5001; the host gets every record byte
// for byte, with one stable id per MAC.
TEST_F(Discovery, FindsEveryEndpointThroughItsOwnAdapter) {
  startSims();
  openLibrary();
  findAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let any duplicate arrive
  struct {
    std::string log, from, mac, rec;
  } eps[] = {
      {logA, "10.77.1.1", kMacA, recA}, {logB, "10.77.2.1", kMacB, recB}, {logC, "10.77.2.1", kMacC, recC}};
  std::set<int> ids;
  for (auto& e : eps) {
    std::string text = readFile(e.log);
    std::string src = "from=" + e.from + ":5001";
    EXPECT_EQ(countLines(text, {"RECV FIND len=8", src, "dst=255.255.255.255"}), 1) << text;
    EXPECT_EQ(countLines(text, {"RECV FIND len=8", src, "dst=224.0.23.59"}), 1) << text;
    EXPECT_EQ(countLines(text, {"RECV FIND"}), 2) << text;

    std::string rec = readFile(e.rec);
    auto got = host.of(EVENT_IMIN, e.mac);
    ASSERT_EQ(got.size(), 2u) << e.mac;  // one answer per FIND
    EXPECT_EQ(std::string(got[0].bytes.begin(), got[0].bytes.begin() + rec.size()), rec) << e.mac;
    EXPECT_EQ(got[0].id, got[1].id);
    EXPECT_GT(got[0].id, 0);
    ids.insert(got[0].id);
  }
  EXPECT_EQ(ids.size(), 3u);

  // A second search: the same ids for the same MACs.
  ASSERT_EQ(ZuFindIntercom(handle, kAll, 0), 0);
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_IMIN).size() >= 12; }));
  std::map<std::string, std::set<int>> idsByMac;
  for (auto& r : host.of(EVENT_IMIN)) idsByMac[simutil::macString(r.bytes.data())].insert(r.id);
  for (auto& [mac, set] : idsByMac) EXPECT_EQ(set.size(), 1u) << mac;

  // A unicast search of a known device, and refusals.
  auto a = macBytes(kMacA);
  ASSERT_EQ(ZuFindIntercom(handle, a.data(), 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"RECV FIND", "dst=10.77.1.2"}) == 1; }));
  const uint8_t unknown[6] = {0x02, 0x54, 0x42, 9, 9, 9};
  EXPECT_EQ(ZuFindIntercom(handle, unknown, 0), -3);
  const uint8_t foreign[6] = {0x00, 0x11, 0x22, 1, 2, 3};
  in_addr addr{};
  inet_pton(AF_INET, "10.77.1.2", &addr);
  EXPECT_EQ(ZuFindIntercomAtAddress(handle, foreign, addr.s_addr), -3);
  EXPECT_EQ(ZuFindIntercomAtAddress(handle, a.data(), addr.s_addr), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"RECV FIND", "dst=10.77.1.2"}) == 2; }));
  EXPECT_EQ(ZuiComCount(handle, 0), 0);
  EXPECT_TRUE(host.saw("ZuiComCount Called"));
}

// "SETT" carries exactly the record's valid length; the answer comes back
// as EVENT_SETC; bad records are refused before anything is sent.
TEST_F(Discovery, SettingsRoundTripAndRefusals) {
  startSims();
  openLibrary();
  findAll();
  auto recordA = host.of(EVENT_IMIN, kMacA)[0];
  std::vector<uint8_t> rec = recordA.bytes;
  std::memset(rec.data() + 46, 0, 48);
  std::strcpy(reinterpret_cast<char*>(rec.data() + 46), "Alpha Renamed");
  ASSERT_EQ(ZuSetIntercom(handle, recordA.id, rec.data(), 1024, 0), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_SETC, kMacA).empty(); }));
  auto setc = host.of(EVENT_SETC, kMacA)[0];
  EXPECT_EQ(setc.id, recordA.id);
  EXPECT_STREQ(reinterpret_cast<const char*>(setc.bytes.data() + 46), "Alpha Renamed");
  // Not connected over TCP: broadcast and the group, one each.
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"RECV SETT len=1028"}) == 2; }));
  EXPECT_EQ(countLines(readFile(logA), {"STORED name=Alpha Renamed length=1024"}), 2);

  // A version 6 record is 512 bytes: a smaller size is refused (the
  // buffer would be read past its end); 512 sends all of them.
  std::vector<uint8_t> recB = host.of(EVENT_IMIN, kMacB)[0].bytes;
  EXPECT_EQ(ZuSetIntercom(handle, 0, recB.data(), 100, 0), -11);
  EXPECT_TRUE(host.saw("ZuSetIntercom: Invalid config size sent for version 6.0.  Should be 512 was 100."));
  ASSERT_EQ(ZuSetIntercom(handle, 0, recB.data(), 512, 0), 0);
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logB), {"RECV SETT len=516"}) == 2; }));
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_SETC, kMacB).empty(); }));
  // The other endpoint hears that broadcast and group datagram too (and
  // leaves it): both copies are in its log before counting starts, however
  // late it gets to them.
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"RECV SETT len=516"}) == 2; }));

  int settsBefore = countLines(readFile(logA), {"RECV SETT"});
  EXPECT_EQ(ZuSetIntercom(handle, 7, recB.data(), 1024, 0), -11);
  EXPECT_TRUE(host.saw("ZuSetIntercom: Invalid config size sent for version 6.0.  Should be 512 was 1024."));
  EXPECT_EQ(ZuSetIntercom(handle, 7, rec.data(), -1, 0), -11);
  EXPECT_EQ(ZuSetIntercom(handle, 7, rec.data(), 1025, 0), -11);
  std::vector<uint8_t> foreign = rec;
  foreign[0] = 0x00;
  EXPECT_EQ(ZuSetIntercom(handle, 7, foreign.data(), 1024, 0), -11);
  EXPECT_TRUE(
      host.saw("ZuSetIntercom: Invalid MAC address for socket 7 - 00:54:42 is not a valid MAC header"));
  std::vector<uint8_t> reset = rec;
  std::memset(reset.data(), 0xff, 3);
  EXPECT_EQ(ZuSetIntercom(handle, 7, reset.data(), 1024, 1), -20);
  EXPECT_TRUE(host.saw("Can NOT broadcast/multicast a MAC reset packet for Device MAC Address 00:00:11."));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(countLines(readFile(logA), {"RECV SETT"}), settsBefore);
}

TEST_F(Discovery, AudioProfileRoundTrip) {
  startSims();
  openLibrary();
  findAll();
  std::vector<uint8_t> block(462, 0);
  auto a = macBytes(kMacA);
  std::memcpy(block.data(), a.data(), 6);
  block[6] = 3;
  std::strcpy(reinterpret_cast<char*>(block.data() + 14), "Loud lobby");
  for (size_t i = 78; i < 462; ++i) block[i] = uint8_t(i);
  EXPECT_EQ(ZuSetIntercomAudioProfile(handle, 0, block.data(), 461, 0), -11);
  ASSERT_EQ(ZuSetIntercomAudioProfile(handle, 0, block.data(), 462, 0), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIA).empty(); }));
  auto imia = host.of(EVENT_IMIA)[0];
  EXPECT_EQ(imia.bytes, block);
  EXPECT_EQ(imia.id, host.of(EVENT_IMIN, kMacA)[0].id);
  // Broadcast and group: the endpoint may answer the first before it has
  // logged the second.
  waitFor([&] { return countLines(readFile(logA), {"RECV SETA len=466"}) >= 2; });
  EXPECT_EQ(countLines(readFile(logA), {"RECV SETA len=466"}), 2);
}

// The endpoint still has the old password after a change: the first answer
// (current password) fails, the second (previous password) passes, and the
// endpoint's check is an independent digest (Python's hashlib).
TEST_F(Discovery, ChallengesAlternateCurrentAndPreviousPassword) {
  startSims({"--password", "old-pw"});
  openLibrary();
  auto a = macBytes(kMacA);
  ASSERT_EQ(ZuSetIntercomPassword(handle, a.data(), "Alpha", "old-pw"), 0);
  ASSERT_EQ(ZuSetIntercomPassword(handle, a.data(), "Alpha", "new-pw"), 0);
  EXPECT_EQ(ZuSetIntercomPassword(handle, a.data(), "Alpha", "sixteen-chars-pw"), -20);
  EXPECT_EQ(ZuSetIntercomPassword(handle, a.data(), std::string(49, 'n').c_str(), "pw"), -20);
  in_addr addr{};
  inet_pton(AF_INET, "10.77.1.2", &addr);
  ASSERT_EQ(ZuFindIntercomAtAddress(handle, a.data(), addr.s_addr), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN, kMacA).empty(); }, 30000)) << readFile(logA);
  std::string text = readFile(logA);
  EXPECT_EQ(countLines(text, {"RESP bad command=1"}), 1) << text;
  EXPECT_EQ(countLines(text, {"RESP ok command=1"}), 1) << text;
  EXPECT_LT(text.find("RESP bad"), text.find("RESP ok"));
}

// A wrong password: the library stops answering after eleven challenges.
TEST_F(Discovery, ChallengeAnswersStopAtTheLimit) {
  startSims({"--password", "secret"});
  openLibrary();
  auto a = macBytes(kMacA);
  ASSERT_EQ(ZuSetIntercomPassword(handle, a.data(), "Alpha", "wrong"), 0);
  in_addr addr{};
  inet_pton(AF_INET, "10.77.1.2", &addr);
  ASSERT_EQ(ZuFindIntercomAtAddress(handle, a.data(), addr.s_addr), 0);
  ASSERT_TRUE(waitFor([&] { return host.saw("Challenges attempted without success"); }, 30000));
  // The endpoint logs the last answer as it reads it.
  ASSERT_TRUE(waitFor([&] { return countLines(readFile(logA), {"RECV RESP"}) >= 11; }, 10000)) << readFile(logA);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a twelfth would have come
  std::string text = readFile(logA);
  EXPECT_EQ(countLines(text, {"RECV RESP"}), 11) << text;
  EXPECT_EQ(countLines(text, {"RESP ok"}), 0);
  EXPECT_TRUE(host.of(EVENT_IMIN, kMacA).empty());
}

// Truncated, oversized, unterminated and random datagrams are dropped with
// a line each and nothing else; the real answer after them still counts.
TEST_F(Discovery, HostileDatagramsAreDroppedAndDiscoveryGoesOn) {
  startSims({"--hostile", "60"});
  openLibrary();
  findAll();
  ASSERT_TRUE(waitFor([&] { return host.saw("is short of its"); }));
  EXPECT_TRUE(host.saw("ProcessUDPRecv: Did not find valid type"));
  EXPECT_TRUE(host.saw("ProcessUDPRecv: Exitting loop with"));
  // The record with an unterminated 200-character name is passed on as
  // it came, but no line prints more than the 48 characters of the field.
  ASSERT_TRUE(waitFor([&] { return host.saw(std::string(48, 'N')); }));
  EXPECT_FALSE(host.saw(std::string(49, 'N')));
}

// An adapter that comes up while the library runs is used after the
// worker's adapter check (every six seconds).
TEST_F(Discovery, AdapterThatComesUpIsUsedAfterTheCheck) {
  netns::ChildNamespace three(3);
  ASSERT_TRUE(three.ok());
  std::string log = simutil::tempLog("D");
  ASSERT_GT(simutil::startSim(three, log, {"--mac", "0a:54:42:00:00:44", "--name", "Delta"}), 0);
  ASSERT_EQ(netns::runCommand({"ip", "link", "set", three.localInterface(), "down"}), 0);
  openLibrary();
  ASSERT_EQ(netns::runCommand({"ip", "link", "set", three.localInterface(), "up"}), 0);
  ASSERT_TRUE(waitFor([&] { return host.saw("checkAdapters: Found adapter"); }, 30000));
  ASSERT_EQ(ZuFindIntercom(handle, kAll, 0), 0);
  EXPECT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN, "0a:54:42:00:00:44").empty(); }));
  EXPECT_EQ(countLines(readFile(log), {"RECV FIND", "from=10.77.3.1:5001"}), 2);
  std::remove(log.c_str());
}

// A stop frees the adapter list; the next start builds it again, so
// discovery still works after a restart.
TEST_F(Discovery, DiscoveryWorksAfterARestart) {
  startSims();
  openLibrary();
  findAll();
  ASSERT_EQ(ZuStop(handle), 0);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  size_t before = host.of(EVENT_IMIN, kMacA).size();
  ASSERT_EQ(ZuFindIntercom(handle, kAll, 0), 0);
  EXPECT_TRUE(waitFor([&] { return host.of(EVENT_IMIN, kMacA).size() > before; }));
}

// A second session shares the library's adapter list; a taken command port
// makes ZuOpen fail with -10.
TEST_F(Discovery, SessionsShareTheAdapterSockets) {
  openLibrary();
  Host other;
  int second = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&second, &flags, &Host::callback, &other), 0);
  EXPECT_EQ(ZuClose(second), 0);
  ZuStop(handle);
  ZuClose(handle);
  handle = 0;

  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(5001);
  inet_pton(AF_INET, "10.77.2.1", &at.sin_addr);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  int third = 0;
  flags = 0;
  EXPECT_EQ(ZuOpen(&third, &flags, &Host::callback, &other), -10);
  ZuClose(third);
  close(blocker);
}

// SIP call control needs a device whose record allows SIP; the extension's
// length limit depends on the firmware version. These endpoints were only
// discovered: calls that pass the checks find no connection to send on.
TEST_F(Discovery, SipExportsCheckTheDeviceAndTheExtension) {
  startSims({"--sip"});
  openLibrary();
  findAll();
  int a = host.of(EVENT_IMIN, kMacA)[0].id;
  int b = host.of(EVENT_IMIN, kMacB)[0].id;
  EXPECT_EQ(ZuSIPCallExtension(handle, a, "1234"), -3);
  EXPECT_EQ(ZuSIPCallExtension(handle, a, std::string(15, '7').c_str()), -3);
  EXPECT_EQ(ZuSIPCallExtension(handle, a, std::string(16, '7').c_str()), -20);  // firmware below 7.1
  EXPECT_EQ(ZuSIPCallExtension(handle, a, nullptr), -20);
  EXPECT_EQ(ZuSIPDisconnect(handle, a), -3);
  EXPECT_EQ(ZuSIPOutdial(handle, a), -3);
  EXPECT_EQ(ZuSIPCallExtension(handle, b, "1"), -3);  // SIP not allowed
  EXPECT_EQ(ZuSIPDisconnect(handle, 31000), -3);
  EXPECT_EQ(ZuSIPOutdial(handle + 77, a), -1);
  EXPECT_EQ(ZuResendSettings(handle), -7);
  EXPECT_EQ(ZuRefreshSettings(handle, nullptr), -7);
  EXPECT_EQ(ZuFileCreate(handle + 77, nullptr), -1);
}

TEST_F(Discovery, EveryExportChecksItsHandle) {
  openLibrary();
  const int bad = handle + 1000;
  uint8_t rec[1024] = {0x02, 0x54, 0x42};
  EXPECT_EQ(ZuFindIntercom(bad, kAll, 0), -1);
  EXPECT_EQ(ZuFindIntercomAtAddress(bad, rec, 0), -1);
  EXPECT_EQ(ZuiComCount(bad, 0), -1);
  EXPECT_EQ(ZuFirstIcom(bad, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZuNextIcom(bad, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZuGetIcom(bad, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZuSetIntercom(bad, 0, rec, 42, 0), -1);
  EXPECT_EQ(ZuSetIntercomAudioProfile(bad, 0, rec, 462, 0), -1);
  EXPECT_EQ(ZuSetIntercomPassword(bad, rec, "u", "p"), -1);
  EXPECT_EQ(ZuSIPCallExtension(bad, 1, "1"), -1);
  EXPECT_EQ(ZuSIPDisconnect(bad, 1), -1);
  EXPECT_EQ(ZuResendSettings(bad), -1);
  EXPECT_EQ(ZuGetGroupMembers(bad, nullptr), -1);
  EXPECT_EQ(ZuOverrideConsoles(bad, nullptr), -1);
  // Null pointers are refused, not read.
  EXPECT_EQ(ZuFindIntercom(handle, nullptr, 0), -11);
  EXPECT_EQ(ZuSetIntercom(handle, 0, nullptr, 42, 0), -11);
  EXPECT_EQ(ZuSetIntercomAudioProfile(handle, 0, nullptr, 462, 0), -11);
  EXPECT_EQ(ZuSetIntercomPassword(handle, rec, nullptr, "p"), -20);
  for (const char* name : {"ZuFirstIcom Called", "ZuNextIcom Called", "ZuGetIcom Called"}) {
    EXPECT_FALSE(host.saw(name));
  }
  EXPECT_EQ(ZuFirstIcom(handle, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ZuNextIcom(handle, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ZuGetIcom(handle, nullptr, nullptr, nullptr), 0);
  for (const char* name : {"ZuFirstIcom Called", "ZuNextIcom Called", "ZuGetIcom Called"})
    EXPECT_TRUE(host.saw(name)) << name;
}

namespace {
// A raw endpoint socket inside a child namespace: port 1459 on every
// address there, so it sees unicast and broadcast alike.
struct RawEndpoint {
  int fd = -1;
  explicit RawEndpoint(netns::ChildNamespace& ns) {
    fd = ns.socketInside(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1459);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawEndpoint() { close(fd); }
  void send(const std::vector<uint8_t>& d, const char* ip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5001);
    inet_pton(AF_INET, ip, &to.sin_addr);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Datagrams that arrive within `ms`.
  std::vector<std::vector<uint8_t>> receive(int ms = 600) {
    std::vector<std::vector<uint8_t>> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      uint8_t buf[2048];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) got.emplace_back(buf, buf + n);
    }
    return got;
  }
};

std::vector<uint8_t> challenge(const std::vector<uint8_t>& mac, uint8_t command) {
  std::vector<uint8_t> c = {'C', 'H', 'A', 'L'};
  for (uint8_t b : mac) c.push_back(b);
  c.push_back(command);
  for (int i = 0; i < 32; ++i) c.push_back("0123456789abcdef"[(i * 7) % 16]);
  return c;
}
}  // namespace

// After its answer the library repeats the command the challenge names;
// a short challenge is dropped without an answer.
TEST_F(Discovery, ChallengeRepeatsTheNamedCommand) {
  RawEndpoint ep(one);
  ASSERT_GE(ep.fd, 0);
  openLibrary();
  auto mac = macBytes(kMacA);
  // The endpoint reports itself, so the library knows its address.
  std::vector<uint8_t> imin = {'I', 'M', 'I', 'N'};
  std::vector<uint8_t> rec(512, 0);
  std::memcpy(rec.data(), mac.data(), 6);
  rec[40] = 6;
  std::strcpy(reinterpret_cast<char*>(rec.data() + 46), "Raw");
  imin.insert(imin.end(), rec.begin(), rec.end());
  ep.send(imin, "10.77.1.1");
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN, kMacA).empty(); }));
  ASSERT_EQ(ZuSetIntercomPassword(handle, mac.data(), "Raw", "pw"), 0);

  auto expectAnswer = [&](uint8_t command, const char* repeated, size_t length) {
    ep.send(challenge(mac, command), "10.77.1.1");
    auto got = ep.receive();
    ASSERT_GE(got.size(), 1u) << int(command);
    EXPECT_EQ(got[0].size(), 43u);
    EXPECT_EQ(std::memcmp(got[0].data(), "RESP", 4), 0);
    EXPECT_EQ(std::memcmp(got[0].data() + 4, mac.data(), 6), 0);
    EXPECT_EQ(got[0][10], command);
    if (!repeated) {
      EXPECT_EQ(got.size(), 1u) << int(command);
      return;
    }
    ASSERT_EQ(got.size(), 2u) << int(command);
    EXPECT_EQ(std::memcmp(got[1].data(), repeated, 4), 0);
    EXPECT_EQ(got[1].size(), length);
  };
  expectAnswer(1, "FIND", 8);
  expectAnswer(7, "FIRM", 10);
  expectAnswer(11, "FWRD", 16);
  expectAnswer(3, nullptr, 0);  // no record kept yet
  EXPECT_TRUE(host.saw("processMsg: Could not get socket for response"));
  expectAnswer(99, nullptr, 0);
  EXPECT_TRUE(host.saw("processMsg: Can not process challenge/response for command 99"));
  // Settings sent by UDP are kept with the password record and repeated.
  ASSERT_EQ(ZuSetIntercom(handle, 0, rec.data(), 512, 0), 0);
  ep.receive(300);  // the "SETT" itself
  expectAnswer(3, "SETT", 516);

  auto shortChal = challenge(mac, 1);
  shortChal.pop_back();
  ep.send(shortChal, "10.77.1.1");
  EXPECT_TRUE(ep.receive().empty());
  EXPECT_TRUE(host.saw("CHAL of 42 bytes is short of its 43, dropped"));
}

// "IMI2", "IMIW" and "IMIA" datagrams become their events; an "IMIW" of an
// unknown kind or from an unknown endpoint is not reported.
TEST_F(Discovery, OtherRecordsBecomeTheirEvents) {
  RawEndpoint ep(one);
  ASSERT_GE(ep.fd, 0);
  openLibrary();
  auto mac = macBytes(kMacA);
  std::vector<uint8_t> imin = {'I', 'M', 'I', 'N'};
  std::vector<uint8_t> rec(1024, 0);
  std::memcpy(rec.data(), mac.data(), 6);
  rec[40] = 8;
  imin.insert(imin.end(), rec.begin(), rec.end());
  ep.send(imin, "10.77.1.1");
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN, kMacA).empty(); }));
  int id = host.of(EVENT_IMIN, kMacA)[0].id;

  auto make = [&](const char* type, size_t payload, uint32_t kind = 0) {
    std::vector<uint8_t> d(4 + payload, 0);
    std::memcpy(d.data(), type, 4);
    std::memcpy(d.data() + 4, mac.data(), 6);
    std::memcpy(d.data() + 10, &kind, 4);
    return d;
  };
  ep.send(make("IMI2", 342), "10.77.1.1");
  ep.send(make("IMIW", 522, 1), "10.77.1.1");
  ep.send(make("IMIW", 522, 7), "10.77.1.1");
  auto imia = make("IMIA", 462);
  imia[4 + 8] = 0x5a;
  ep.send(imia, "10.77.1.1");
  auto unknown = make("IMIW", 522, 0);
  unknown[9] = 0x99;
  ep.send(unknown, "10.77.1.1");
  ASSERT_TRUE(waitFor([&] {
    return !host.ids(EVENT_IMIA).empty() && !host.ids(EVENT_IMI2).empty() && !host.ids(EVENT_IMIW).empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // duplicates would have come
  EXPECT_EQ(host.ids(EVENT_IMI2), std::vector<int>{0});
  EXPECT_EQ(host.ids(EVENT_IMIW), std::vector<int>{id});
  EXPECT_EQ(host.ids(EVENT_IMIA), std::vector<int>{id});
  EXPECT_TRUE(host.saw("processMsg: IMIA options set 0x5a"));
}

// Records sent to the endpoints' group and to the subnet's broadcast
// address reach the library (as unicast does), each exactly once.
TEST_F(Discovery, RecordsSentToTheGroupAndToTheBroadcastAddressAreSeen) {
  RawEndpoint ep(one);
  ASSERT_GE(ep.fd, 0);
  in_addr self{};
  inet_pton(AF_INET, "10.77.1.2", &self);
  ASSERT_EQ(setsockopt(ep.fd, IPPROTO_IP, IP_MULTICAST_IF, &self, sizeof self), 0);
  openLibrary();
  auto imin = [](const std::string& mac) {
    std::vector<uint8_t> d = {'I', 'M', 'I', 'N'};
    std::vector<uint8_t> rec(512, 0);
    auto m = macBytes(mac);
    std::memcpy(rec.data(), m.data(), 6);
    rec[40] = 6;
    d.insert(d.end(), rec.begin(), rec.end());
    return d;
  };
  const std::string group = "02:54:42:00:01:01", broadcast = "02:54:42:00:01:02",
                    unicast = "02:54:42:00:01:03";
  ep.send(imin(group), "224.0.23.59");
  ep.send(imin(broadcast), "10.77.1.255");
  ep.send(imin(unicast), "10.77.1.1");
  EXPECT_TRUE(waitFor([&] {
    return !host.of(EVENT_IMIN, group).empty() && !host.of(EVENT_IMIN, broadcast).empty() &&
           !host.of(EVENT_IMIN, unicast).empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let any duplicate arrive
  for (const std::string& mac : {group, broadcast, unicast})
    EXPECT_EQ(host.of(EVENT_IMIN, mac).size(), 1u) << mac;
}
