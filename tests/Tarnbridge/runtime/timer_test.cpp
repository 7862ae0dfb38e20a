// The millisecond timer slots and the time stamp of the debug lines.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "library_frame.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/events.h"
#include "runtime/timer.h"

using namespace tarnbridge;

namespace {
class TimerTest : public tbtest::LibraryFrame {};

// A tick may come late and hand over all the milliseconds it missed at
// once, some of them from before a slot was set. Waits for a tick (seen on
// `probe`, a slot that counts up) and returns a time before that tick: a
// slot set right after this call loses no milliseconds from before it.
std::uint64_t justAfterATick(TimerSlot* probe) {
  std::uint32_t seen = probe->value.load();
  std::uint64_t before = platform::monotonicMs();
  for (int i = 0; i < 5000; ++i) {
    std::uint64_t now = platform::monotonicMs();
    if (probe->value.load() != seen) break;
    before = now;
    platform::sleepMs(1);
  }
  return before;
}
}  // namespace

TEST_F(TimerTest, SlotSetToFiftyReachesZeroInAboutFiftyMilliseconds) {
  ASSERT_TRUE(timerRunning());
  TimerSlot* probe = getTimer(1);  // taken first: a tick reaches it first
  ASSERT_NE(probe, nullptr);
  std::uint32_t probeWas = probe->value.load();
  TimerSlot* t = getTimer(0);
  ASSERT_NE(t, nullptr);
  std::uint32_t first = t->value.load();
  // A new slot counting down holds 1, which the next tick takes away.
  if (probe->value.load() == probeWas) {
    EXPECT_EQ(first, 1u);
  } else {
    EXPECT_LE(first, 1u);
  }
  std::uint64_t tick = justAfterATick(probe);
  std::uint64_t start = platform::monotonicMs();
  t->value = 50;
  while (t->value.load() != 0 && platform::monotonicMs() - start < 5000) platform::sleepMs(1);
  std::uint64_t end = platform::monotonicMs();
  EXPECT_EQ(t->value.load(), 0u);
  // Never ahead of real time (but for the millisecond in which the two
  // clocks' counts may be rounded apart).
  EXPECT_GE(end - tick, 49u);
  EXPECT_LE(end - start, 1000u);  // generous for a loaded machine
  platform::sleepMs(5);
  EXPECT_EQ(t->value.load(), 0u);  // stays at 0
  EXPECT_EQ(releaseTimer(t), 1);

  // Counting up follows real time: never ahead of it.
  std::uint64_t upStart = justAfterATick(probe);
  TimerSlot* up = getTimer(1);
  ASSERT_NE(up, nullptr);
  while (up->value.load() < 31 && platform::monotonicMs() - upStart < 5000) platform::sleepMs(1);
  EXPECT_GE(up->value.load(), 31u);
  EXPECT_GE(platform::monotonicMs() - upStart, 29u);
  EXPECT_EQ(releaseTimer(up), 1);
  EXPECT_EQ(releaseTimer(probe), 1);
}

TEST_F(TimerTest, The10241stGetTimerFailsCleanly) {
  ASSERT_TRUE(timerRunning());  // the library's own slot is one of the 10240
  std::vector<TimerSlot*> taken;
  for (;;) {
    TimerSlot* t = getTimer(0);
    if (!t) break;
    taken.push_back(t);
    ASSERT_LE(taken.size(), static_cast<size_t>(kTimerSlots));
  }
  EXPECT_EQ(taken.size(), static_cast<size_t>(kTimerSlots - 1));
  EXPECT_TRUE(log.saw("getTimer: Ran out of timers 0"));
  EXPECT_EQ(timerHighWater(), kTimerSlots);
  for (TimerSlot* t : taken) EXPECT_EQ(releaseTimer(t), 1);
  EXPECT_EQ(timerHighWater(), 1);  // only the library's own slot is left
  EXPECT_EQ(releaseTimer(taken[0]), 0);
  EXPECT_TRUE(
      log.saw("releaseTimer: Timer " + std::to_string(timerSlotIndex(taken[0])) + " was already ZERO"));
}

TEST_F(TimerTest, HighWaterFallsToTheLastSlotStillInUse) {
  TimerSlot* a = getTimer(0);
  TimerSlot* b = getTimer(0);
  TimerSlot* c = getTimer(0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(timerHighWater(), timerSlotIndex(c) + 1);
  EXPECT_EQ(releaseTimer(c), 1);
  EXPECT_EQ(timerHighWater(), timerSlotIndex(b) + 1);
  EXPECT_EQ(releaseTimer(a), 1);
  EXPECT_EQ(timerHighWater(), timerSlotIndex(b) + 1);
  TimerSlot* again = getTimer(0);  // the free slot below the mark is reused
  EXPECT_EQ(again, a);
  EXPECT_EQ(releaseTimer(again), 1);
  EXPECT_EQ(releaseTimer(b), 1);
}

TEST_F(TimerTest, DebugTextCarriesTheMillisecondsSinceTheTimerStarted) {
  // The count moves with the timer's ticks, which a busy machine may hold
  // back: lines are written until one carries 40 ms (at most for 30 s).
  unsigned ms = 0;
  char word[16] = {};
  for (int i = 0; i < 3000 && ms < 40; ++i) {
    if (i) platform::sleepMs(10);
    debugText("hello %d", 5);
    auto texts = log.texts();
    ASSERT_FALSE(texts.empty());
    ASSERT_EQ(sscanf(texts.back().c_str(), "(%u) %15s", &ms, word), 2) << texts.back();
    EXPECT_STREQ(word, "hello");
  }
  EXPECT_GE(ms, 40u);
  log.clear();
  debugTextRaw("raw %s", "line");
  EXPECT_EQ(log.texts().at(0), "raw line");
}

// A line the timer table reports while it holds its lock reaches the host
// only once the lock is free: a callback that waits for another thread to
// take a timer slot gets it.
TEST_F(TimerTest, TableLinesReachTheHostWithTheTableUnlocked) {
  std::thread other;
  std::atomic<bool> taken{false};
  std::atomic<int> result{-1};  // 1: the other thread got its slot while the callback waited
  TimerSlot* slot = nullptr;
  onText = [&](const std::string& t) {
    if (t.find("StartTimer: Already started") == std::string::npos || result.load() != -1) return;
    other = std::thread([&] {
      slot = getTimer(0);
      taken = true;
    });
    for (int i = 0; i < 6000 && !taken.load(); ++i) platform::sleepMs(5);
    result = taken.load() ? 1 : 0;
  };
  int second = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&second, &flags, nullptr, nullptr), 0);  // the timer runs already
  onText = nullptr;
  if (other.joinable()) other.join();
  EXPECT_EQ(result.load(), 1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(releaseTimer(slot), 1);
  EXPECT_EQ(ZuClose(second), 0);
}
