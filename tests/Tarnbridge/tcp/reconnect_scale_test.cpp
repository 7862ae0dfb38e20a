// Many endpoints reconnecting under the common descriptor limit of 1,024:
// an ended connection must give its descriptor back at once, or the
// library runs out of them while old records wait for the collector.
//
// Full size and time bounds only in the optimised build (TAVORIN_OPTIMISED=1):
// 600 endpoints, all announced again within 5 s of reconnecting, and 60 s of
// churn at 30 connections a second. The sanitizer builds run 50 endpoints,
// 3 s of churn and no time bounds. The endpoints are one swarm process
// (tools/endpoint-crowd) in a child namespace, so their descriptors do not
// count against this process's limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include "Tarnbridge.h"
#include "swarm_host.h"

using swarmtest::Clock;
using swarmtest::lastStats;
using swarmtest::optimisedBuild;

namespace {

class ReconnectScale : public ::testing::Test {
 protected:
  netns::ChildNamespace ns{22};
  swarmtest::Host host;
  int handle = 0;
  std::string log = simutil::tempLog("scale");
  rlimit saved{};
  bool limited = false;

  void SetUp() override {
    ASSERT_TRUE(ns.ok()) << ns.error();
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    limited = true;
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
    if (limited) setrlimit(RLIMIT_NOFILE, &saved);
    std::remove(log.c_str());
  }
};

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

TEST_F(ReconnectScale, MassReconnectAndChurnUnderTheDefaultLimit) {
  const bool full = optimisedBuild();
  const int n = full ? 600 : 50;
  const int churnSeconds = full ? 60 : 3;
  pid_t swarm = ns.spawn(swarmtest::swarmArgs(
      ns, log, n, "02:54:42:30:00:00",
      {"--reconnect-after", "1", "--churn-rate", "30", "--churn-seconds", std::to_string(churnSeconds)}));
  ASSERT_GT(swarm, 0);
  ASSERT_TRUE(simutil::waitFor([&] { return host.announcedSince(Clock::time_point{}) == size_t(n); }, 120000))
      << host.announcedSince(Clock::time_point{}) << " of " << n << "\n"
      << simutil::readFile(log);

  // All drop at once and connect again a second later.
  Clock::time_point dropped = Clock::now();
  ASSERT_EQ(::kill(swarm, SIGUSR1), 0);
  ASSERT_TRUE(simutil::waitFor([&] { return host.announcedSince(dropped) == size_t(n); }, 120000))
      << host.announcedSince(dropped) << " of " << n << " announced again\n"
      << simutil::readFile(log);
  Clock::time_point last;
  host.announcedSince(dropped, &last);
  double again = secondsBetween(dropped, last) - 1.0;  // the endpoints wait 1 s
  std::printf("mass reconnect: %d endpoints announced again %.3f s after they reconnected\n", n, again);
  RecordProperty("mass_reconnect_seconds", std::to_string(again));
  if (full) {
    EXPECT_LE(again, 5.0);
  }
  ASSERT_TRUE(simutil::waitFor([&] { return lastStats(log, "reconnect").opened >= 0; }, 30000));
  EXPECT_EQ(lastStats(log, "reconnect").refused, 0) << simutil::readFile(log);

  // Steady churn: every new connection is taken.
  size_t before = host.announcements();
  Clock::time_point churn = Clock::now();
  ASSERT_EQ(::kill(swarm, SIGUSR2), 0);
  ASSERT_TRUE(
      simutil::waitFor([&] { return lastStats(log, "churn").opened >= 0; }, (churnSeconds + 120) * 1000))
      << simutil::readFile(log);
  swarmtest::Stats s = lastStats(log, "churn");
  std::printf("churn: %ld connections opened in %.1f s, %ld refused\n",
              s.opened - lastStats(log, "reconnect").opened, secondsBetween(churn, Clock::now()), s.refused);
  EXPECT_EQ(s.refused, 0) << simutil::readFile(log);
  EXPECT_EQ(s.running, n);
  long churned = s.opened - lastStats(log, "reconnect").opened;
  EXPECT_GE(churned, 30L * churnSeconds * 9 / 10);
  // Each of them was announced. Under the sanitizers a connection may be
  // churned away before its slower handshake ends, so there it is enough
  // that connections kept being announced.
  size_t expected = full ? size_t(churned) : 1;
  EXPECT_TRUE(simutil::waitFor([&] { return host.announcements() - before >= expected; }, 30000))
      << host.announcements() - before << " of " << churned;
}
