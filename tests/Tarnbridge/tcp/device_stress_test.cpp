// Device records under load from every side at once: endpoints answering
// discovery by UDP while their TCP connections repeat the same MACs and
// names, drop and connect again, and the host calling the discovery and
// list exports and sending settings. Meant for ThreadSanitizer (no report)
// and AddressSanitizer (no leak); the endpoints are one swarm process
// (tools/endpoint-crowd) in a child namespace.
//
// Durations: 20 s of load in the optimised build (TAVORIN_OPTIMISED=1), 6 s
// in the sanitizer builds, where every step is many times slower.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "Tarnbridge.h"
#include "swarm_host.h"
#include "tcp/timings.h"

using swarmtest::Clock;
using swarmtest::lastStats;

namespace {

constexpr int kEndpoints = 16;

std::vector<std::uint8_t> macOf(int index, std::uint8_t third) {
  return {0x02, 0x54, 0x42, third, 0x00, std::uint8_t(index)};
}

class DeviceStress : public ::testing::Test {
 protected:
  netns::ChildNamespace ns{21};
  swarmtest::Host host;
  int handle = 0;
  std::string log = simutil::tempLog("swarm");

  void SetUp() override {
    ASSERT_TRUE(ns.ok()) << ns.error();
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &swarmtest::Host::callback, &host), 0);
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  }
  void TearDown() override {
    if (handle) {
      ZuStop(handle);
      ZuClose(handle);
    }
    tarnbridge::resetConnectionTimings();
    std::remove(log.c_str());
  }
  int seconds() const { return swarmtest::optimisedBuild() ? 20 : 6; }
};

}  // namespace

// Both threads of the library write the same records' MAC, name, address
// and password copy while the host looks them up by MAC and walks the list.
TEST_F(DeviceStress, DiscoveryConnectionsAndListExportsTogether) {
  std::uint8_t password[6];
  std::memcpy(password, macOf(3, 0x20).data(), 6);
  // One endpoint with a password record: its records take the password copy.
  ASSERT_EQ(ZuSetIntercomPassword(handle, password, "Swarm 3", "pw"), 0);
  pid_t swarm = ns.spawn(
      swarmtest::swarmArgs(ns, log, kEndpoints, "02:54:42:20:00:00", {"--flap", "--udp", ns.peerAddress()}));
  ASSERT_GT(swarm, 0);

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  auto finder = [&](unsigned seed) {
    std::mt19937 rng(seed);
    static const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    while (!stop.load()) {
      std::vector<std::uint8_t> mac = macOf(int(rng() % kEndpoints), 0x20);
      ZuFindIntercom(handle, all, 1);
      ZuFindIntercom(handle, mac.data(), 0);  // looked up by MAC
      ZuiComCount(handle, 0);
      ZuFirstIcom(handle, nullptr, nullptr, nullptr);
      ZuNextIcom(handle, nullptr, nullptr, nullptr);
      ZuGetIcom(handle, nullptr, nullptr, nullptr);
      calls += 6;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  auto profiles = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> block(462, 0);
    while (!stop.load()) {
      std::vector<std::uint8_t> mac = macOf(int(rng() % kEndpoints), 0x20);
      std::memcpy(block.data(), mac.data(), 6);
      ZuSetIntercomAudioProfile(handle, 0, block.data(), 462, 0);
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(finder, 1u);
  threads.emplace_back(finder, 2u);
  threads.emplace_back(profiles, 3u);
  std::this_thread::sleep_for(std::chrono::seconds(seconds()));
  stop = true;
  for (auto& t : threads) t.join();
  ::kill(swarm, SIGTERM);
  ASSERT_TRUE(simutil::waitFor([&] { return lastStats(log, "end").opened >= 0; }, 60000))
      << simutil::readFile(log);
  ASSERT_EQ(ZuStop(handle), 0);

  swarmtest::Stats s = lastStats(log, "end");
  EXPECT_GT(s.opened, kEndpoints);  // connections dropped and came back
  EXPECT_EQ(s.misdirected, 0) << simutil::readFile(log);
  EXPECT_EQ(s.garbled, 0) << simutil::readFile(log);
  EXPECT_GT(host.announcements(), size_t(kEndpoints));
  EXPECT_GT(host.records, 0);  // discovery answered throughout
  EXPECT_GT(calls.load(), 0);
}

// Connections end while other threads send to them (settings from the
// host, pings from the connection threads), and new connections take the
// freed descriptors at once: every settings frame reaches the endpoint it
// names, and no frame arrives torn.
class DeviceStressPinging : public DeviceStress {
 protected:
  void SetUp() override {
    // Before the session starts: its connection threads read the timings
    // unguarded.
    tarnbridge::connectionTimings().pingSilenceMs = 20;  // pings all the time
    DeviceStress::SetUp();
  }
};

TEST_F(DeviceStressPinging, NoSendReachesAReusedDescriptor) {
  pid_t swarm = ns.spawn(swarmtest::swarmArgs(
      ns, log, kEndpoints, "02:54:42:21:00:00",
      {"--churn-rate", "40", "--churn-seconds", std::to_string(seconds()), "--reconnect-on-close"}));
  ASSERT_GT(swarm, 0);
  ASSERT_TRUE(
      simutil::waitFor([&] { return host.announcedSince(Clock::time_point{}) == size_t(kEndpoints); }, 60000))
      << simutil::readFile(log);

  std::atomic<bool> stop{false};
  auto sender = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> record(1024, 0);
    record[40] = 8;  // a 1024-byte record
    std::vector<std::uint8_t> block(462, 0);
    while (!stop.load()) {
      int i = int(rng() % kEndpoints);
      std::vector<std::uint8_t> mac = macOf(i, 0x21);
      std::memcpy(record.data(), mac.data(), 6);
      std::memcpy(block.data(), mac.data(), 6);
      std::snprintf(reinterpret_cast<char*>(record.data() + 46), 48, "Swarm %d", i);
      if (rng() % 2)
        ZuSetIntercom(handle, 0, record.data(), 1024, 0);
      else
        ZuSetIntercomAudioProfile(handle, 0, block.data(), 462, 0);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned k = 1; k <= 4; ++k) threads.emplace_back(sender, k);
  ::kill(swarm, SIGUSR2);  // churn
  bool done = simutil::waitFor([&] { return lastStats(log, "churn").opened >= 0; }, 60000 + seconds() * 1000);
  stop = true;
  for (auto& t : threads) t.join();
  ASSERT_TRUE(done) << simutil::readFile(log);
  ::kill(swarm, SIGTERM);
  ASSERT_TRUE(simutil::waitFor([&] { return lastStats(log, "end").opened >= 0; }, 60000));
  ASSERT_EQ(ZuStop(handle), 0);

  swarmtest::Stats s = lastStats(log, "end");
  EXPECT_GT(s.delivered, 0) << simutil::readFile(log);
  EXPECT_EQ(s.misdirected, 0) << simutil::readFile(log);
  EXPECT_EQ(s.garbled, 0) << simutil::readFile(log);
  EXPECT_GT(s.opened, 2 * kEndpoints);
}
