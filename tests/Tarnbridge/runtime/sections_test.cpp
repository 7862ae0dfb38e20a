// The device list's protected section.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "runtime/sections.h"

using namespace tarnbridge;

TEST(ProtectedSectionTest, SharedHoldersRunTogetherAndAWriterWaitsForThem) {
  ProtectedSection s;
  std::atomic<int> inside{0}, maxInside{0};
  std::atomic<bool> writerIn{false};
  s.enterShared("a");
  std::thread reader([&] {
    s.enterShared("b");  // a second shared hold does not wait for the first
    inside = 2;
    s.leaveShared();
  });
  // This thread still holds the section shared, so a second reader that had to wait would hang
  // this join.
  reader.join();
  EXPECT_EQ(inside.load(), 2);

  std::thread writer([&] {
    s.enterExclusive("writer");
    writerIn = true;
    // Stays inside long enough for a reader wrongly let in alongside to find writerIn true.
    platform::sleepMs(30);
    writerIn = false;
    s.leaveExclusive();
  });
  while (s.exclusiveCount() == 0) platform::sleepMs(1);
  // The count became non-zero while our hold kept the writer out, so it includes a waiting writer.
  platform::sleepMs(30);
  EXPECT_FALSE(writerIn.load());  // still waiting for our shared hold

  // A new reader queues behind the waiting writer.
  std::atomic<bool> lateReaderSawWriter{false}, lateReaderIn{false};
  std::thread late([&] {
    s.enterShared("late");
    lateReaderIn = true;
    // True means the writer was not inside, despite the name.
    lateReaderSawWriter = !writerIn.load();
    s.leaveShared();
  });
  platform::sleepMs(30);
  EXPECT_FALSE(lateReaderIn.load());
  // Must precede the joins: the writer waits for this hold, and the late reader for the writer.
  s.leaveShared();
  writer.join();
  late.join();
  EXPECT_TRUE(lateReaderIn.load());
  EXPECT_TRUE(lateReaderSawWriter.load());
  EXPECT_EQ(s.sharedCount(), 0);
  EXPECT_EQ(s.exclusiveCount(), 0);
  (void)maxInside;
}

TEST(ProtectedSectionTest, ExclusiveHolderMayEnterAgainInEitherMode) {
  ProtectedSection s;
  ZuEnterProtectedSection(s, "outer", 1);
  EXPECT_EQ(s.holderName(), "outer");
  ZuEnterProtectedSection(s, "inner", 1);
  ZuEnterProtectedSection(s, "read", 0);
  ZuLeaveProtectedSection(s, 0);
  ZuLeaveProtectedSection(s, 1);
  // One exclusive level remains, under its own name again.
  EXPECT_EQ(s.holderName(), "outer");
  ZuLeaveProtectedSection(s, 1);
  EXPECT_EQ(s.holderName(), "Empty");
  std::atomic<bool> got{false};
  // A leftover level would go unnoticed on this thread, which may re-enter; another thread would
  // hang at the join.
  std::thread t([&] {
    s.enterExclusive("other");
    got = true;
    s.leaveExclusive();
  });
  t.join();
  EXPECT_TRUE(got.load());
}
