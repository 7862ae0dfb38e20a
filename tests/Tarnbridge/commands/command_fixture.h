// A session listening on 10.77.1.1:3000 and one simulated endpoint
// connecting from its child namespace; the frames the endpoint received
// are read back from its log ("TCP RECV FRAME <hex>").
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Tarnbridge.h"
#include "protocol/command_timings.h"
#include "host_events.h"
#include "sim_util.h"
#include "tcp/timings.h"

namespace cmdtest {

using simutil::readFile;
using simutil::waitFor;

// The frames the endpoint logged, in order, as hex.
inline std::vector<std::string> framesIn(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  const std::string tag = "TCP RECV FRAME ";
  while (std::getline(in, line)) {
    size_t at = line.find(tag);
    if (at != std::string::npos) out.push_back(line.substr(at + tag.size()));
  }
  return out;
}

class Endpoint : public ::testing::Test {
 protected:
  netns::ChildNamespace one{1};
  std::string log = simutil::tempLog("cmd");
  tcptest::Host host;
  int handle = 0;
  int id = 0;
  size_t seen = 0;  // frames of the log already taken
  int markers = 0;
  pid_t simPid = -1;  // the endpoint started by connect()
  // Runs after ZuStart, before the endpoint starts (if set).
  std::function<void()> afterStart;

  void SetUp() override { ASSERT_TRUE(one.ok()) << one.error(); }
  void TearDown() override {
    if (handle) {
      ZuStop(handle);
      ZuClose(handle);
    }
    tarnbridge::resetCommandTimings();
    std::remove(log.c_str());
    std::remove((log + ".rec").c_str());
  }
  // Opens (unless open) and starts a session, starts the endpoint with `extra` options
  // and waits for its connection.
  void connect(std::vector<std::string> extra = {}, int* callbackHook = nullptr) {
    (void)callbackHook;
    int flags = 0;
    if (!handle) {
      ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
    }
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    if (afterStart) afterStart();
    std::vector<std::string> a = {
        "--mac", "02:54:42:00:01:11",          "--name",        "Alpha",     "--no-chat",
        "--tcp", one.localAddress() + ":3000", "--dump-record", log + ".rec"};
    a.insert(a.end(), extra.begin(), extra.end());
    simPid = simutil::startSim(one, log, a);
    ASSERT_GT(simPid, 0);
    ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_NEW_CONNECTION).empty(); }, 10000));
    id = host.of(EVENT_NEW_CONNECTION)[0].id;
    // Running: the identification request went out and was answered.
    ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }, 10000));
    frames();  // what came before is the handshake
  }
  // The frames the endpoint received since the last call, up to a marker
  // frame sent now (frames of one thread arrive in order); the
  // connection's own frames (pings, time) are left out.
  std::vector<std::string> frames() {
    char marker[16];
    std::snprintf(marker, sizeof marker, "105a%02x", 0x80 + (markers++ % 100));
    std::uint8_t m[3] = {0x10, 0x5A, std::uint8_t(0x80 + ((markers - 1) % 100))};
    EXPECT_EQ(ZuSendCmd(handle, id, m, 3), 0);
    std::vector<std::string> all;
    bool got = waitFor(
        [&] {
          all = framesIn(readFile(log));
          for (size_t k = seen; k < all.size(); ++k)
            if (all[k] == marker) return true;
          return false;
        },
        5000);
    EXPECT_TRUE(got) << "marker " << marker << " never arrived";
    std::vector<std::string> out;
    size_t k = seen;
    for (; k < all.size() && all[k] != marker; ++k)
      if (all[k] != "1006" && all[k].rfind("105c", 0) != 0) out.push_back(all[k]);
    seen = k + 1;
    return out;
  }
};

}  // namespace cmdtest
