#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <regex>
#include <thread>
#include <vector>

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

// Several threads ask to join one thread at the same time (a stop and a
// reconfiguration ending the same worker): it is joined once, every caller
// returns once it has ended, and the object can start a new thread after.
// A second join of a POSIX thread is undefined (it hung, or the thread
// sanitizer stopped in it).
TEST(Thread, ConcurrentJoinsJoinOnceAndAllReturn) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    Thread t;
    Event gate(true, false);
    std::atomic<bool> ended{false};
    ASSERT_TRUE(t.start([&] {
      gate.wait();
      ended = true;
    }));
    std::atomic<int> asking{0}, returned{0}, sawEnd{0};
    std::vector<std::thread> joiners;
    for (int k = 0; k < 4; ++k)
      joiners.emplace_back([&] {
        ++asking;
        t.join();
        if (ended.load()) ++sawEnd;
        if (!t.joinable()) ++returned;
      });
    while (asking.load() < 4) sleepMs(0);
    // A thread not joined yet cannot be started over.
    EXPECT_FALSE(t.start([] {}));
    gate.set();
    for (auto& j : joiners) j.join();
    EXPECT_EQ(returned.load(), 4);
    EXPECT_EQ(sawEnd.load(), 4);  // nobody came back before the thread ended
    ASSERT_TRUE(t.start([] {}));
    t.join();
  }
}

// The thread itself asks to join its own Thread while another thread
// joins it: neither waits for ever, and the thread is not detached under
// the other's join.
TEST(Thread, ItsOwnJoinDuringAnotherJoinReturns) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    Thread t;
    Event go(true, false);
    std::atomic<bool> selfReturned{false};
    ASSERT_TRUE(t.start([&] {
      go.wait();
      t.join();
      selfReturned = true;
    }));
    std::atomic<bool> asking{false};
    std::thread other([&] {
      asking = true;
      t.join();
    });
    while (!asking.load()) sleepMs(0);
    go.set();
    other.join();
    // When its own join came first it was detached and may still be on its
    // way out.
    for (int i = 0; i < 3000 && !selfReturned.load(); ++i) sleepMs(10);
    EXPECT_TRUE(selfReturned.load());
    EXPECT_FALSE(t.joinable());
  }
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
