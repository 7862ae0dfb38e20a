#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <regex>

#include "platform/clock.h"
#include "platform/periodic_timer.h"
#include "platform/sync.h"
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

// A thread that destroys its own Thread object (the last owner let go of
// it on that thread) does not wait for itself: it is detached, so it ends
// without deadlock and without leaving an unjoined thread behind.
TEST(Thread, DestroyingItsOwnObjectDetachesTheThread) {
  auto* t = new platform::Thread;
  platform::Event started(true, false);
  std::atomic<int> detachState{-1};
  std::atomic<bool> done{false};
  ASSERT_TRUE(t->start([&] {
    started.wait();
    delete t;  // runs Thread::join on this very thread
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      int state = -1;
      pthread_attr_getdetachstate(&attr, &state);
      detachState = state;
      pthread_attr_destroy(&attr);
    }
    done = true;
  }));
  started.set();
  for (int i = 0; i < 500 && !done; ++i) platform::sleepMs(10);
  ASSERT_TRUE(done);
  EXPECT_EQ(detachState.load(), PTHREAD_CREATE_DETACHED);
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
