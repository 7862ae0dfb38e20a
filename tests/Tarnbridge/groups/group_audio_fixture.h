// Two adapters, one simulated endpoint behind each (its own child
// namespace, connected over TCP), both members of one selected group; what
// the endpoints logged of "BRDC"/"BRDc" and of group audio is read back.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Tarnbridge.h"
#include "audio/group_audio.h"
#include "host_events.h"
#include "runtime/session.h"
#include "sim_util.h"

namespace grouptest {

using simutil::readFile;
using simutil::waitFor;

// One "GAUDIO" line of an endpoint's log.
struct Datagram {
  double at = 0;
  int port = 0;
  std::string from, dst;
  std::vector<std::uint8_t> bytes;
};

// One "BRDC"/"BRDc" line, its fields as logged.
struct Brdc {
  std::string kind;
  std::map<std::string, std::string> f;
};

inline std::string field(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

inline std::vector<std::uint8_t> unhex(const std::string& h) {
  std::vector<std::uint8_t> out;
  for (size_t k = 0; k + 1 < h.size(); k += 2)
    out.push_back(std::uint8_t(std::stoi(h.substr(k, 2), nullptr, 16)));
  return out;
}

inline std::vector<Datagram> datagramsIn(const std::string& log) {
  std::vector<Datagram> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" GAUDIO ") == std::string::npos) continue;
    Datagram d;
    d.at = std::stod(line);
    d.port = std::stoi(field(line, "port"));
    d.from = field(line, "from");
    d.dst = field(line, "dst");
    d.bytes = unhex(field(line, "hex"));
    out.push_back(std::move(d));
  }
  return out;
}

inline std::vector<Brdc> brdcsIn(const std::string& log) {
  std::vector<Brdc> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* kind : {" BRDC ", " BRDc "}) {
      if (line.find(kind) == std::string::npos) continue;
      Brdc b;
      b.kind = std::string(kind).substr(1, 4);
      for (const char* k : {"mac", "port", "group", "ttl", "coding", "mine", "from", "dst"})
        b.f[k] = field(line, k);
      out.push_back(std::move(b));
    }
  }
  return out;
}

// The host: every event (tcptest::Host), and a hook the tests set to act
// from inside the callback (feed a clip, delete the group, start again).
// A hook reads the test's locals: setHook returns only when no library
// thread still runs the hook it replaces (a thread that ends on its own is
// never joined by the test, so nothing else orders its last call before the
// test's frame is gone). From inside a hook it does not wait for itself.
struct AudioHost : tcptest::Host {
  std::function<void(int code, int id, void* data)> hook;
  std::mutex hookLock;
  std::condition_variable hookIdle;
  int hookRunning = 0;
  static inline thread_local bool inHook = false;
  static int callback(int code, int id, DeviceIdentity* device, void* data, void* user) {
    auto* h = static_cast<AudioHost*>(user);
    tcptest::Host::callback(code, id, device, data, static_cast<tcptest::Host*>(h));
    std::function<void(int, int, void*)> f;
    {
      std::lock_guard<std::mutex> l(h->hookLock);
      f = h->hook;
      if (!f) return 0;
      ++h->hookRunning;
    }
    const bool outer = !inHook;
    inHook = true;
    f(code, id, data);
    if (outer) inHook = false;
    {
      std::lock_guard<std::mutex> l(h->hookLock);
      --h->hookRunning;
    }
    h->hookIdle.notify_all();
    return 0;
  }
  void setHook(std::function<void(int, int, void*)> f) {
    std::unique_lock<std::mutex> l(hookLock);
    hook = std::move(f);
    // Calls of the old hook that are under way (this thread's own, when
    // called from a hook, excepted) end before the caller goes on.
    const int own = inHook ? 1 : 0;
    hookIdle.wait(l, [&] { return hookRunning <= own; });
  }
  int count(int code, int id) {
    int n = 0;
    for (auto& e : of(code)) n += e.id == id;
    return n;
  }
};

class TwoEndpoints : public ::testing::Test {
 protected:
  netns::ChildNamespace one{1}, two{2};
  std::string log1 = simutil::tempLog("ga1"), log2 = simutil::tempLog("ga2");
  AudioHost host;
  int handle = 0;
  int id1 = 0, id2 = 0, group = 0;
  tarnbridge::ZuSession* s = nullptr;
  // Further options of each endpoint (a derived fixture sets them).
  std::vector<std::string> extra1, extra2;
  int openFlags = 0;

  void SetUp() override {
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(two.ok()) << two.error();
    int flags = openFlags;
    ASSERT_EQ(ZuOpen(&handle, &flags, &AudioHost::callback, &host), 0);
    beforeStart();
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_GT(simutil::startSim(one, log1,
                                with({"--mac", "02:54:42:00:01:11", "--name", "One", "--no-chat", "--tcp",
                                      one.localAddress() + ":3000", "--lifetime", "120"},
                                     extra1)),
              0);
    ASSERT_GT(simutil::startSim(two, log2,
                                with({"--mac", "02:54:42:00:02:22", "--name", "Two", "--no-chat", "--tcp",
                                      two.localAddress() + ":3000", "--lifetime", "120"},
                                     extra2)),
              0);
    ASSERT_TRUE(waitFor([&] { return host.of(EVENT_NEW_CONNECTION).size() >= 2; }, 15000));
    for (auto& e : host.of(EVENT_NEW_CONNECTION)) (e.mac == "02:54:42:00:01:11" ? id1 : id2) = e.id;
    ASSERT_TRUE(id1 && id2);
    ASSERT_TRUE(waitFor([&] { return host.of(EVENT_IMIN).size() >= 2; }, 15000));
    int members[2] = {id1, id2};
    ASSERT_EQ(ZuCreateGroup(handle, &group, members, 2, 0), 0);
    ASSERT_EQ(ZuSelectIntercom(handle, group, 1, 0), 0);
    s = tarnbridge::findSession(handle).get();
    ASSERT_NE(s, nullptr);
  }
  virtual void beforeStart() {}
  void TearDown() override {
    host.setHook(nullptr);
    if (handle) {
      ZuSetMulticastFeatures(handle, "225.1.1.2", 128, 3);
      ZuStop(handle);
      ZuClose(handle);
    }
    for (auto& l : {log1, log2}) std::remove(l.c_str());
  }

  static std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  std::vector<Datagram> audioOf(const std::string& log, size_t from = 0) {
    std::vector<Datagram> all = datagramsIn(readFile(log));
    return std::vector<Datagram>(all.begin() + std::min(from, all.size()), all.end());
  }
};

// Audio bytes: a ramp that holds every byte value, 0x10 included.
inline std::vector<std::uint8_t> ramp(int n, int seed = 0) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) v[std::size_t(k)] = std::uint8_t(k * 7 + seed);
  return v;
}

}  // namespace grouptest
