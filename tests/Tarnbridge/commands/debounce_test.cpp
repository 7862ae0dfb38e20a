// Key debounce against simulated endpoints that press keys on a timed
// script: what the host is told, and that no debounce thread outlives its
// setting or the library's stop.
#include <atomic>
#include <climits>
#include <fstream>
#include <thread>

#include "command_fixture.h"
#include "devices/key_debounce.h"

using cmdtest::Endpoint;
using simutil::readFile;
using simutil::waitFor;

namespace {

const std::uint8_t kMacA[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
const std::uint8_t kMacB[6] = {0x0a, 0x54, 0x42, 0x00, 0x02, 0x22};
const std::uint8_t kAll[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

struct Key {
  int state, key;
  std::string mac;
  bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Key& k) {
  return o << "{" << k.state << "," << k.key << "," << k.mac << "}";
}

class Debounce : public Endpoint {
 protected:
  std::string script = log + ".script";
  void TearDown() override {
    Endpoint::TearDown();
    tarnbridge::freeKeyDebounceList();
    std::remove(script.c_str());
  }
  void open() {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  }
  // Lines "seconds hex" for the endpoint to send once running.
  void writeScript(const std::string& lines) { std::ofstream(script) << lines; }
  std::vector<Key> keys(int key = -1) {
    std::vector<Key> out;
    for (auto& e : host.of(EVENT_KEY_PRESS)) {
      ZuKeyPress k;
      std::memcpy(&k, e.data.data(), sizeof k);
      if (key < 0 || k.key == key) out.push_back({k.state, k.key, e.mac});
    }
    return out;
  }
  bool scriptDone(const std::string& file, int lines) {
    return simutil::countLines(readFile(file), {"SENT SCRIPT"}) == lines;
  }
};

const std::string kA = "02:54:42:00:01:11", kB = "0a:54:42:00:02:22";

}  // namespace

// A press released within the hold reports the release only (the bounce is
// logged); a press held longer is reported once, after the hold.
TEST_F(Debounce, BouncesAreMaskedAndHeldChangesReportedOnce) {
  open();
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 600), 0);
  writeScript("0.3 1016fa07\n0.4 1016fb07\n1.0 1016fa07\n");
  connect({"--tcp-script", script});
  ASSERT_TRUE(waitFor([&] { return scriptDone(log, 3); }, 10000));
  ASSERT_TRUE(waitFor([&] { return keys(7).size() == 2; }, 30000));
  EXPECT_EQ(keys(7), (std::vector<Key>{{1, 7, kA}, {0, 7, kA}}));
  EXPECT_TRUE(host.saw("Masked off a '.' (7) key bounce UP"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(keys(7).size(), 2u);
}

// -1 masks a key off; other keys pass; a report of state -1 is passed on.
TEST_F(Debounce, AMaskedKeyIsNeverReported) {
  open();
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, -1), 0);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 9, 500), 0);
  writeScript("0.2 1016fa07\n0.3 1016fb07\n0.4 1016fa08\n0.5 1016ee09\n");
  connect({"--tcp-script", script});
  ASSERT_TRUE(waitFor([&] { return keys(8).size() == 1 && keys(9).size() == 1; }, 10000));
  EXPECT_TRUE(keys(7).empty());
  EXPECT_EQ(keys(9)[0].state, -1);
}

// The all-ones entry debounces each endpoint on its own; of an exact and
// an all-ones entry, the newer decides.
TEST_F(Debounce, EveryEndpointEntryAndTheNewerSettingDecides) {
  netns::ChildNamespace two{2};
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log2 = simutil::tempLog("cmd2");
  open();
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kAll, 5, 300), 0);  // older
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacB, 6, -1), 0);  // older: masks B's 6
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kAll, 6, 200), 0);  // newer: B's 6 passes
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kAll, 4, 200), 0);  // older
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacB, 4, -1), 0);  // newer: B's 4 masked
  // Both endpoints press key 5 at the same moment and hold it.
  writeScript("0.5 1016fa05\n0.6 1016fa06\n0.7 1016fa04\n");
  connect({"--tcp-script", script});
  ASSERT_GT(simutil::startSim(two, log2,
                              {"--mac", kB, "--name", "Bravo", "--no-chat", "--tcp",
                               two.localAddress() + ":3000", "--tcp-script", script}),
            0);
  ASSERT_TRUE(waitFor([&] { return scriptDone(log, 3) && scriptDone(log2, 3); }, 10000));
  ASSERT_TRUE(
      waitFor([&] { return keys(5).size() == 2 && keys(6).size() == 2 && keys(4).size() == 1; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(keys(5).size(), 2u);
  EXPECT_EQ(keys(4), (std::vector<Key>{{0, 4, kA}}));
  for (auto& k : keys(5)) EXPECT_EQ(k.state, 0);
  std::remove(log2.c_str());
}

// Setting a time raises EVENT_KEY_DEBOUNCE to the calling session only,
// once per change; removal raises none; bad arguments are refused.
TEST_F(Debounce, SettingsAndTheirEvents) {
  open();
  tcptest::Host other;
  int second = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&second, &flags, &tcptest::Host::callback, &other), 0);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 100), 0);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 100), 0);  // the same again
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 200), 0);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 0), 0);  // removed
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 8, 0), 0);  // nothing to remove
  auto ev = host.of(EVENT_KEY_DEBOUNCE);
  ASSERT_EQ(ev.size(), 2u);
  ZuKeyDebounce k;
  std::memcpy(&k, ev[1].data.data(), sizeof k);
  EXPECT_EQ(ev[1].id, 0);
  EXPECT_EQ(std::memcmp(k.mac, kMacA, 6), 0);
  EXPECT_EQ(k.mac[6] | k.mac[7], 0);
  EXPECT_EQ(k.key, 7);
  EXPECT_EQ(k.milliseconds, 200);
  EXPECT_TRUE(other.of(EVENT_KEY_DEBOUNCE).empty());
  EXPECT_EQ(tarnbridge::keyDebounceEntries(), 0);

  const std::uint8_t reset[6] = {0xff, 0xff, 0xff, 0x00, 0x01, 0x11},
                     foreign[6] = {0x00, 0x11, 0x22, 0, 0, 1};
  // Refusals change nothing: a setting made before stays as it was.
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 9, 300), 0);
  struct Bad {
    const std::uint8_t* mac;
    int key, ms;
  } bad[] = {{kMacA, 0, 10},           {kMacA, 257, 10},    {kMacA, -1, 10},   {kMacA, -2, 10},
             {kMacA, -5, 10},          {kMacA, -129, 10},   {kMacA, -100000000, 50},
             {kMacA, INT_MIN, 10},     {kAll, -100000000, 0}, {kMacA, 7, -2},  {kMacA, 7, 1001},
             {kMacA, 9, -2},           {reset, 7, 10},      {foreign, 7, 10},  {nullptr, 7, 10}};
  for (auto& b : bad) {
    SCOPED_TRACE(std::to_string(b.key) + " for " + std::to_string(b.ms) + " ms");
    EXPECT_EQ(ZuDebounceDeviceKey(handle, b.mac, b.key, b.ms), ZU_ERR_RANGE);
  }
  EXPECT_EQ(ZuDebounceDeviceKey(handle + 50, kMacA, 7, 10), ZU_ERR_SESSION);
  EXPECT_EQ(host.of(EVENT_KEY_DEBOUNCE).size(), 3u);
  EXPECT_EQ(tarnbridge::keyDebounceEntries(), 1);
  // The ends of the range are taken, and their lines name them (lines
  // reach the host once the library runs).
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  host.clear();
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 1, 10), 0);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 256, 10), 0);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 65, 10), 0);
  EXPECT_EQ(host.of(EVENT_KEY_DEBOUNCE).size(), 3u);
  EXPECT_TRUE(host.saw("Setting debounce for key 256 ('.') to 10 ms"));
  EXPECT_TRUE(host.saw("Setting debounce for key 65 ('A') to 10 ms"));
  EXPECT_EQ(tarnbridge::keyDebounceEntries(), 4);
  ZuClose(second);
}

// A change that still waits for its hold when the endpoint's connection
// ends (the host disconnects it, or the endpoint drops it) is dropped: no
// key of the endpoint reaches the host after its EVENT_DISCONNECT.
TEST_F(Debounce, AChangeOfAnEndpointThatIsGoneIsDropped) {
  struct Case {
    const char* how;
    std::vector<std::string> options;
    bool hostEnds;
  } cases[] = {
      {"ZuDisconnect", {}, true},
      {"the endpoint drops it", {"--tcp-misbehave", "drop", "--after", "0.6"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    open();
    ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 1000), 0);
    writeScript("0.2 1016fa07\n");
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    std::vector<std::string> options = {"--mac",     kA,     "--name", "Alpha", "--no-chat", "--tcp",
                                        one.localAddress() + ":3000", "--tcp-script", script};
    options.insert(options.end(), c.options.begin(), c.options.end());
    pid_t sim = simutil::startSim(one, log, options);
    ASSERT_GT(sim, 0);
    ASSERT_TRUE(waitFor([&] { return host.of(EVENT_NEW_CONNECTION).size() == 1; }, 10000));
    id = host.of(EVENT_NEW_CONNECTION)[0].id;
    // The press waits for its hold.
    ASSERT_TRUE(waitFor([&] { return scriptDone(log, 1); }, 10000));
    ASSERT_TRUE(waitFor([&] { return tarnbridge::keyDebounceThreads() == 1; }, 10000));
    if (c.hostEnds) {
      ASSERT_EQ(ZuDisconnect(handle, id), 0);
    }
    ASSERT_TRUE(waitFor([&] { return host.of(EVENT_DISCONNECT).size() == 1; }, 30000)) << host.dump();
    // The debounce thread's last line: whatever it raises comes before.
    ASSERT_TRUE(waitFor([&] { return host.saw("threadKeyDebounce: Stack Usage"); }, 30000)) << host.dump();
    EXPECT_TRUE(keys(7).empty()) << host.dump();
    EXPECT_TRUE(host.saw("dropped a '.' (7) key change: the connection has ended")) << host.dump();
    ZuStop(handle);
    ZuClose(handle);
    one.stop(sim);
    handle = 0;
    host.clear();
    tarnbridge::freeKeyDebounceList();
    EXPECT_EQ(tarnbridge::keyDebounceThreads(), 0);
  }
}

// A console that resets an endpoint's connection when one of its keys is
// pressed, the key debounced: the reset is called from the key's callback,
// on the debounce thread, while the connection waits for that very key's
// report to end before it reports its end. The call returns without
// waiting for the connection (it would wait for its own return), the key
// comes before EVENT_DISCONNECT, and the disconnect follows once the
// callback returned.
TEST_F(Debounce, ResetFromTheCallbackOfADebouncedKey) {
  open();
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 50), 0);
  writeScript("0.2 1016fa07\n");
  std::atomic<int> result{1};
  host.setAfter([&](const tcptest::Seen& e) {
    if (e.code == EVENT_KEY_PRESS && result.load() == 1) result = ZuResetConnection(handle, e.id);
  });
  connect({"--tcp-script", script, "--caps", "0x1105"});
  ASSERT_TRUE(waitFor([&] { return result.load() != 1; }, 30000)) << host.dump();
  EXPECT_EQ(result.load(), 0);
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_DISCONNECT).size() == 1; }, 30000)) << host.dump();
  host.setAfter(nullptr);
  EXPECT_FALSE(host.saw("still running")) << host.dump();
  EXPECT_EQ(keys(7), (std::vector<Key>{{0, 7, kA}}));
  int key = -1, disconnect = -1;
  {
    std::lock_guard<std::mutex> g(host.m);
    for (std::size_t k = 0; k < host.events.size(); ++k) {
      if (host.events[k].code == EVENT_KEY_PRESS && key < 0) key = int(k);
      if (host.events[k].code == EVENT_DISCONNECT && disconnect < 0) disconnect = int(k);
    }
  }
  EXPECT_LT(key, disconnect);
  // The endpoint was asked to reset its connection.
  EXPECT_EQ(countLines(readFile(log), {"TCP RECV FRAME 10780d0000"}), 1) << readFile(log);
}

// Removing a setting while its thread waits, and stopping the library with
// threads pending, leave no debounce thread behind.
TEST_F(Debounce, RemovalAndStopLeaveNoThread) {
  open();
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 1000), 0);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 8, 1000), 0);
  writeScript("0.2 1016fa07\n0.2 1016fa08\n");
  connect({"--tcp-script", script});
  ASSERT_TRUE(waitFor([&] { return tarnbridge::keyDebounceThreads() == 2; }, 10000));
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kMacA, 7, 0), 0);
  EXPECT_EQ(tarnbridge::keyDebounceThreads(), 1);
  ASSERT_EQ(ZuStop(handle), 0);
  EXPECT_EQ(tarnbridge::keyDebounceThreads(), 0);
  EXPECT_EQ(tarnbridge::keyDebounceEntries(), 0);
  EXPECT_TRUE(keys().empty());
}
