#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"
#include "platform/thread.h"

using namespace platform;

TEST(CriticalSection, SameThreadMayEnterAgain) {
  CriticalSection cs;
  cs.enter();
  EXPECT_TRUE(cs.tryEnter());
  cs.leave();
  std::atomic<bool> otherGot{true};
  std::thread t([&] { otherGot = cs.tryEnter(); });
  t.join();
  EXPECT_FALSE(otherGot);  // still held once
  cs.leave();
  std::thread t2([&] {
    otherGot = cs.tryEnter();
    if (otherGot) cs.leave();
  });
  t2.join();
  EXPECT_TRUE(otherGot);
}

TEST(StopSignal, StaysRaisedForEveryWaiterUntilCleared) {
  StopSignal s;
  EXPECT_FALSE(s.waitFor(5));
  s.raise();
  // Level-triggered: every thread sees it, repeatedly.
  std::atomic<int> stopped{0};
  std::thread a([&] { stopped += s.waitFor(1000); });
  std::thread b([&] { stopped += s.waitFor(1000); });
  a.join();
  b.join();
  EXPECT_EQ(stopped, 2);
  EXPECT_TRUE(s.waitFor(0));
  s.clear();
  EXPECT_FALSE(s.waitFor(5));
}

TEST(StopSignal, WakesAWaiterEarly) {
  StopSignal s;
  std::atomic<bool> got{false};
  std::thread t([&] { got = s.waitFor(10000); });
  sleepMs(20);
  s.raise();
  t.join();
  EXPECT_TRUE(got);
}

// The descriptor follows the flag, so a poll on sockets and the signal
// together wakes for a stop, and sleeps again after a clear.
TEST(StopSignal, DescriptorIsReadableExactlyWhileRaised) {
  StopSignal s;
  ASSERT_GE(s.pollFd(), 0);
  auto readable = [&](int ms) {
    pollfd p{s.pollFd(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
  };
  EXPECT_FALSE(readable(0));
  s.raise();
  s.raise();  // twice: one clear still ends it
  EXPECT_TRUE(readable(0));
  EXPECT_TRUE(readable(0));  // level-triggered: a poll takes nothing away
  s.clear();
  EXPECT_FALSE(readable(0));
  std::thread t([&] {
    sleepMs(20);
    s.raise();
  });
  EXPECT_TRUE(readable(10000));  // wakes a poller early
  t.join();
  EXPECT_TRUE(s.waitFor(0));
  s.clear();
  s.clear();
  EXPECT_FALSE(readable(0));
  EXPECT_FALSE(s.waitFor(1));
}

// Every poller wakes at a ring; one take() quiets it for the next wait.
TEST(WakeBell, WakesEveryPollerAndIsQuietAfterATake) {
  WakeBell bell;
  ASSERT_GE(bell.pollFd(), 0);
  auto readable = [&](int ms) {
    pollfd p{bell.pollFd(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
  };
  EXPECT_FALSE(readable(0));
  std::atomic<int> woken{0};
  std::thread a([&] { woken += readable(10000); });
  std::thread b([&] { woken += readable(10000); });
  sleepMs(20);
  bell.ring();
  bell.ring();
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
  bell.take();
  EXPECT_FALSE(readable(0));
  bell.take();  // nothing to take: returns at once
  EXPECT_FALSE(readable(0));
}

TEST(Event, AutoResetLetsOneThrough) {
  Event e(false, false);
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(0));
}

TEST(RwLock, ReadersShareWritersExclude) {
  RwLock l;
  l.lockShared();
  std::atomic<bool> writerIn{false};
  std::thread w([&] {
    l.lockExclusive();
    writerIn = true;
    l.unlockExclusive();
  });
  sleepMs(30);
  EXPECT_FALSE(writerIn);
  l.unlockShared();
  w.join();
  EXPECT_TRUE(writerIn);
}

TEST(RwLock, WaitingWriterHoldsBackNewReaders) {
  RwLock l;
  l.lockShared();
  std::atomic<int> order{0};
  std::atomic<int> writerAt{0}, readerAt{0};
  std::thread w([&] {
    l.lockExclusive();
    writerAt = ++order;
    l.unlockExclusive();
  });
  while (l.writersWaiting() == 0) sleepMs(1);
  std::thread r([&] {
    l.lockShared();
    readerAt = ++order;
    l.unlockShared();
  });
  sleepMs(30);
  EXPECT_EQ(readerAt, 0);  // the new reader waits behind the writer
  l.unlockShared();
  w.join();
  r.join();
  EXPECT_EQ(writerAt, 1);
  EXPECT_EQ(readerAt, 2);
}

TEST(RwLock, ExclusiveHolderMayReenterInEitherMode) {
  RwLock l;
  l.lockExclusive();
  l.lockExclusive();
  l.lockShared();  // would deadlock on a plain lock
  l.unlockShared();
  l.unlockExclusive();
  EXPECT_TRUE(l.heldExclusiveByMe());
  l.unlockExclusive();
  EXPECT_FALSE(l.heldExclusiveByMe());
  std::thread t([&] {
    l.lockShared();
    l.unlockShared();
  });
  t.join();
}
