#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "platform/clock.h"
#include "platform/periodic_timer.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"

using namespace platform;

TEST(Thread, RunsWithTheStackItAskedFor) {
  std::size_t seen = 0;
  Thread t;
  ASSERT_TRUE(t.start([&] { seen = currentThreadStackSize(); }, 512 * 1024));
  t.join();
  EXPECT_GE(seen, 512u * 1024u);
  EXPECT_FALSE(t.joinable());
}

TEST(Thread, UnprivilegedPriorityIsBestEffort) {
  std::atomic<bool> ran{false};
  Thread t;
  ASSERT_TRUE(t.start([&] { ran = true; }, 0, 15));  // may not be granted; still runs
  t.join();
  EXPECT_TRUE(ran);
}

TEST(Clock, TickCountFollowsMonotonicMs) {
  auto a = monotonicMs();
  sleepMs(20);
  auto b = monotonicMs();
  EXPECT_GE(b - a, 20u);
  EXPECT_EQ(static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b));
  std::uint32_t t = tickCount();
  EXPECT_LE(static_cast<std::uint32_t>(t - static_cast<std::uint32_t>(b)), 1000u);
}

TEST(PeriodicTimer, ReportsEveryElapsedMillisecond) {
  PeriodicTimer timer;
  std::atomic<unsigned> total{0};
  auto start = monotonicMs();
  ASSERT_TRUE(timer.start(1, [&](unsigned ms) { total += ms; }));
  sleepMs(200);
  timer.stop();
  auto wall = monotonicMs() - start;
  // The sum of reported steps follows the clock, however late each wake was.
  EXPECT_LE(total.load(), wall + 1);
  EXPECT_GE(total.load() + 50, 200u);
  unsigned after = total;
  sleepMs(20);
  EXPECT_EQ(total.load(), after);  // nothing ticks after stop
}

TEST(SysInfo, OsVersionIsThreeNumbers) {
  EXPECT_TRUE(std::regex_match(osVersionText(), std::regex(R"(\d+\.\d+\.\d+)")));
  EXPECT_GT(osMajorVersion(), 0);
}
