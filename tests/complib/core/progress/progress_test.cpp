// Progress trackers, scopes, meters and the interruptible sleep, all on the
// test clock (nothing here waits or reads the real time).
#include "complib/core/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/testing/clock_testing.h"

namespace complib {
namespace {

using clock_testing::ScopedTestClock;

// Records what reaches the application.
class RecordingEvents : public ProgressEvents {
 public:
  // The answer is written on every call, false as well as true, so a test can tell an out flag
  // that was cleared from one that was left alone.
  void reportPercent(std::uint32_t percent, bool& abort) override {
    percents.push_back(percent);
    abort = abortOnPercent;
  }
  // Counting the calls lets a test check that a poll was skipped, which the returned flag alone
  // could not show.
  void pollAbort(bool& abort) override {
    ++polls;
    abort = abortOnPoll;
  }
  void reportNamedValue(const char* name, const char* value) override { named.emplace_back(name, value); }
  // The two-argument hooks are padded with a 0, so the entries of all three recorded hooks have
  // four numbers, led by the hook number, and compare as one list.
  void eventHook5(std::uint32_t a, std::uint32_t b) override { hooks.push_back({5, a, b, 0}); }
  void eventHook6(std::uint32_t a, std::uint32_t b) override { hooks.push_back({6, a, b, 0}); }
  void eventHook7(std::uint32_t a, std::uint32_t b, std::uint32_t c) override {
    hooks.push_back({7, a, b, c});
  }
  // The two rate callbacks share one list. The leading 1 or 0 tells which of them was called, so a
  // test of the rate mode sees the route as well as the figures.
  void reportTransferRateMode1(std::uint64_t bytes, std::uint32_t rate) override {
    rates.push_back({1, bytes, rate});
  }
  void reportTransferRate(std::uint64_t bytes, std::uint32_t rate) override {
    rates.push_back({0, bytes, rate});
  }

  // The defaulted comparison lets whole lists of rates be checked at once, which also catches a
  // report too many or out of order.
  struct Rate {
    int mode;
    std::uint64_t bytes;
    std::uint32_t rate;
    bool operator==(const Rate&) const = default;
  };
  std::vector<std::uint32_t> percents;
  int polls = 0;
  bool abortOnPercent = false;
  bool abortOnPoll = false;
  std::vector<std::pair<std::string, std::string>> named;
  std::vector<std::vector<std::uint32_t>> hooks;
  std::vector<Rate> rates;
};

// ---- the event interface --------------------------------------------------

// Where a virtual function sits in the table: under the Itanium C++ ABI a
// pointer to a virtual member holds 1 + its byte offset in the table.
template <class M>
std::ptrdiff_t slotOf(M member) {
  // The two words of a pointer to a member function in that ABI. They are read by copying the
  // bytes, as the language offers no conversion from such a pointer to an integer.
  struct Repr {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } repr;
  // Stops the build where member pointers have another size, since the copy below would then read
  // past the member or leave part of repr unset.
  static_assert(sizeof(M) == sizeof(Repr));
  std::memcpy(&repr, &member, sizeof repr);
  // With 8-byte pointers, the third slot lies at byte offset 16 and is held as 17, so (17 - 1) / 8
  // gives slot 2, counted from 0.
  return static_cast<std::ptrdiff_t>((repr.ptr - 1) / sizeof(void*));
}

// Pins the layout of the table that callers compiled against this interface rely on. Inserting,
// removing or reordering a virtual function shifts the slots behind it and fails here, even though
// all the code still compiles.
TEST(ProgressEvents, OperationsKeepTheirOrderAfterTheDestructor) {
  using E = ProgressEvents;
  // The destructor takes the first two slots (complete and deleting).
  const std::vector<std::ptrdiff_t> slots = {
      slotOf(&E::reportPercent),      slotOf(&E::pollAbort),   slotOf(&E::eventHook3),
      slotOf(&E::reportNamedValue),   slotOf(&E::eventHook5),  slotOf(&E::eventHook6),
      slotOf(&E::eventHook7),         slotOf(&E::eventHook8),  slotOf(&E::eventHook9),
      slotOf(&E::eventHook10),        slotOf(&E::eventHook11), slotOf(&E::eventHook12),
      slotOf(&E::eventHook13),        slotOf(&E::eventHook14), slotOf(&E::eventHook15),
      slotOf(&E::eventHook16),        slotOf(&E::eventHook17), slotOf(&E::eventHook18),
      slotOf(&E::eventHook19),        slotOf(&E::eventHook20), slotOf(&E::eventHook21),
      slotOf(&E::eventHook22),        slotOf(&E::eventHook23), slotOf(&E::reportTransferRateMode1),
      slotOf(&E::reportTransferRate), slotOf(&E::eventHook26), slotOf(&E::eventHook27),
      slotOf(&E::eventHook28),        slotOf(&E::eventHook29), slotOf(&E::eventHook30),
      slotOf(&E::eventHook31),        slotOf(&E::eventHook32), slotOf(&E::eventHook33),
      slotOf(&E::eventHook34),        slotOf(&E::eventHook35), slotOf(&E::eventHook36),
      slotOf(&E::eventHook37),        slotOf(&E::eventHook38), slotOf(&E::eventHook39),
      slotOf(&E::eventHook40),        slotOf(&E::eventHook41), slotOf(&E::eventHook42),
      slotOf(&E::eventHook43),        slotOf(&E::eventHook44), slotOf(&E::eventHook45),
      slotOf(&E::eventHook46),        slotOf(&E::eventHook47), slotOf(&E::eventHook48),
      slotOf(&E::eventHook49)};
  // Checked before the loop so that an operation dropped from the list above cannot go unnoticed.
  ASSERT_EQ(slots.size(), 49u);
  // Index 0 is operation 1 in slot 2, and index 48 is operation 49 in slot 50.
  for (std::size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i + 2)) << "operation " << i + 1;
}

TEST(ProgressEvents, DefaultBodiesClearTheOutFlagsAndAnswerTheHooks) {
  ProgressEvents e;
  using Call = void (*)(ProgressEvents&, bool&);
  // Each entry pairs an operation number, used in the failure message, with a lambda that captures
  // nothing and so converts to the plain function pointer Call. The arguments are arbitrary, as
  // only the flag is checked.
  const std::vector<std::pair<int, Call>> clearing = {
      {1, [](ProgressEvents& x, bool& f) { x.reportPercent(40, f); }},
      {2, [](ProgressEvents& x, bool& f) { x.pollAbort(f); }},
      {16, [](ProgressEvents& x, bool& f) { x.eventHook16(1, f); }},
      {18, [](ProgressEvents& x, bool& f) { x.eventHook18(1, f); }},
      {19, [](ProgressEvents& x, bool& f) { x.eventHook19(1, f); }},
      {21, [](ProgressEvents& x, bool& f) { x.eventHook21(1, f); }},
      {22, [](ProgressEvents& x, bool& f) { x.eventHook22(1, f); }},
      {23, [](ProgressEvents& x, bool& f) { x.eventHook23(1, f); }},
      {31, [](ProgressEvents& x, bool& f) { x.eventHook31(1, 2, f); }},
      {36, [](ProgressEvents& x, bool& f) { x.eventHook36(1, 2, f); }},
      {37, [](ProgressEvents& x, bool& f) { x.eventHook37(1, f); }},
      {38, [](ProgressEvents& x, bool& f) { x.eventHook38(1, 2, f); }},
      {39, [](ProgressEvents& x, bool& f) { x.eventHook39(1, 2, f); }},
      {40, [](ProgressEvents& x, bool& f) { x.eventHook40(1, 2, 3, f); }},
      {41, [](ProgressEvents& x, bool& f) { x.eventHook41(1, 2, 3, 4, f); }},
      {43, [](ProgressEvents& x, bool& f) { x.eventHook43(1, 2, 3, 4, f); }},
  };
  for (const auto& [hook, call] : clearing) {
    // Starts as true, so that a default body which leaves the flag untouched fails the check.
    bool flag = true;
    call(e, flag);
    EXPECT_FALSE(flag) << "operation " << hook;
  }
  // These two answer through their return value instead of a flag, and their defaults differ.
  EXPECT_FALSE(e.eventHook3());
  EXPECT_TRUE(e.eventHook33());
}

// Here the flag mirrors abortRequested in both callbacks: it is false for the report of 37, then
// true for the poll and for the report of 38. This is the route by which a tracker without an
// application's event object learns of a requested abort.
TEST(ProgressEvents, DefaultEventsKeepThePercentAndAnswerTheRequest) {
  ProgressEventsDefault d;
  bool flag = true;
  d.reportPercent(37, flag);
  EXPECT_FALSE(flag);
  EXPECT_EQ(d.lastPercent, 37u);
  d.abortRequested = true;
  d.pollAbort(flag);
  EXPECT_TRUE(flag);
  flag = false;
  d.reportPercent(38, flag);
  EXPECT_TRUE(flag);
}

// ---- the tracker ----------------------------------------------------------

TEST(ProgressTracker, PercentOf) {
  // A total of zero or less counts as finished and gives 100. Fractions are cut off, not rounded:
  // 999,999 of 1,000,000 is 99, so 100 is not told before the work is done. Half of INT64_MAX,
  // itself rounded down, is just under one half and gives 49.
  struct Case {
    std::int64_t done, total;
    int percent;
  };
  const Case cases[] = {
      {3, 0, 100},
      {0, -7, 100},
      {5000000, 10000000, 50},  // both scaled to 500,000 and 1,000,000
      {1, 3, 33},
      {999999, 1000000, 99},
      {1000000, 1000000, 100},
      // 19,999,999 / 10 = 1,999,999 and 20,000,001 / 10 = 2,000,000.
      {19999999, 20000001, 99},
      {INT64_MAX / 2, INT64_MAX, 49},
      {INT64_MAX, INT64_MAX, 100},
      // A caller's own figures past the total do not overflow.
      {INT64_MAX, 1, INT32_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressTracker::percentOf(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

// Both passes make the same ten steps. Without deferral the tenth step reports 100 and complete()
// must not repeat it; with deferral that step stays silent and complete() supplies the 100, so the
// application sees it exactly once either way.
TEST(ProgressTracker, TenStepsReportEveryTenthAndDeferredFinalComesFromComplete) {
  ScopedTestClock clock;
  for (bool defer : {false, true}) {
    RecordingEvents ev;
    ProgressTracker t(&ev, 0, 10);
    t.setDeferFinal(defer);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(t.addAmount(1));
    std::vector<std::uint32_t> want = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    if (!defer) want.push_back(100);
    EXPECT_EQ(ev.percents, want) << "deferred " << defer;
    t.complete();
    if (defer) want.push_back(100);
    EXPECT_EQ(ev.percents, want) << "deferred " << defer;
    EXPECT_EQ(t.getAmountDone(), 10);
  }
}

TEST(ProgressTracker, AmountsAreCappedAtTheTotalAndNegativesCountAsZero) {
  ScopedTestClock clock;
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 10);
  t.addAmount(-5);
  EXPECT_EQ(t.getAmountDone(), 0);
  t.addAmount(25);
  EXPECT_EQ(t.getAmountDone(), 10);
  EXPECT_EQ(t.getRemaining(), 0);
  // The single entry shows that the negative amount reported nothing and that a jump over many
  // percents makes one report, not one for each percent passed.
  EXPECT_EQ(ev.percents, (std::vector<std::uint32_t>{100}));
  // Amounts near the 64-bit limit cap too.
  t.begin(INT64_MAX);
  // Adding these two amounts first and capping afterwards would overflow a signed 64-bit value, so
  // the cap has to be applied against what remains.
  t.addAmount(INT64_MAX - 1);
  t.addAmount(INT64_MAX);
  EXPECT_EQ(t.getAmountDone(), INT64_MAX);
  // A negative total counts as 0.
  ProgressTracker neg(&ev, 0, -3);
  EXPECT_EQ(neg.getTotal(), 0);
}

TEST(ProgressTracker, HeartbeatDecidesHowOftenCheckAbortPolls) {
  ScopedTestClock clock;
  {
    // A heartbeat of 0 turns polling off: 50 seconds pass in five steps and the application is not
    // asked once.
    RecordingEvents ev;
    ProgressTracker t(&ev, 0, 100);
    for (int i = 0; i < 5; ++i) {
      clock.advance(10000);
      EXPECT_FALSE(t.checkAbort());
    }
    EXPECT_EQ(ev.polls, 0);
  }
  {
    RecordingEvents ev;
    ProgressTracker t(&ev, 200, 100);
    t.checkAbort();
    clock.advance(50);
    t.checkAbort();
    // The two calls lie 50 ms apart, less than the heartbeat of 200, so they may ask once between
    // them but not twice.
    EXPECT_LE(ev.polls, 1);
    clock.advance(150);
    t.checkAbort();
    EXPECT_EQ(ev.polls, 2);
    // A clock that stands still or runs back asks nothing.
    t.checkAbort();
    // The call at the set-back time asks nothing but must restart the interval there. Otherwise
    // the advance of 200 below would still leave the clock 800 ms before the last poll, and the
    // next check could not ask.
    clock.set(clock.now() - 1000);
    t.checkAbort();
    EXPECT_EQ(ev.polls, 2);
    ev.abortOnPoll = true;
    clock.advance(200);
    EXPECT_TRUE(t.checkAbort());
    EXPECT_EQ(ev.polls, 3);
    // The abort is remembered without asking again.
    clock.advance(1000);
    EXPECT_TRUE(t.checkAbort());
    EXPECT_EQ(ev.polls, 3);
  }
}

TEST(ProgressTracker, AddAmountPollsOnlyWhenNoReportForLongerThanTheHeartbeat) {
  ScopedTestClock clock;
  RecordingEvents ev;
  // The total is large enough that single steps stay at 0 percent. A percent report would itself
  // count as contact with the application and hide the polling under test.
  ProgressTracker t(&ev, 100, 1000000);
  t.addAmount(1);  // no new percent; 0 ms since construction
  EXPECT_EQ(ev.polls, 0);
  clock.advance(100);
  t.addAmount(1);  // exactly the heartbeat: not longer
  EXPECT_EQ(ev.polls, 0);
  clock.advance(1);
  t.addAmount(1);
  EXPECT_EQ(ev.polls, 1);
  // The poll is now long overdue, yet addAmountNoPoll does not make it.
  clock.advance(500);
  t.addAmountNoPoll(1);
  EXPECT_EQ(ev.polls, 1);
  ev.abortOnPoll = true;
  // Skipping a poll does not use it up: the first call asks nothing, and once the switch is off
  // the next one asks at the same clock time and gets the abort.
  t.setSkipPoll(true);
  EXPECT_FALSE(t.addAmount(1));
  t.setSkipPoll(false);
  EXPECT_TRUE(t.addAmount(1));
  EXPECT_EQ(ev.polls, 2);
  EXPECT_TRUE(t.isAborted());
  // begin clears it.
  t.begin(10);
  EXPECT_FALSE(t.isAborted());
  // The last percent must go back to 0 too, or the low percents of the new run would count as
  // already told.
  EXPECT_EQ(t.getLastPercent(), 0u);
}

// Paused amounts are dropped, not saved for later: after two paused calls of 3, the forced 3 gives
// 3 of 10 and the first report is 30. Forcing an amount leaves the pause on.
TEST(ProgressTracker, PausedCountingAddsNothingUnlessForced) {
  ScopedTestClock clock;
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 10);
  t.setCountingPaused(true);
  t.addAmount(3);
  t.addAmountNoPoll(3);
  EXPECT_EQ(t.getAmountDone(), 0);
  EXPECT_TRUE(ev.percents.empty());
  t.addAmountForced(3);
  EXPECT_EQ(t.getAmountDone(), 3);
  EXPECT_TRUE(t.countingPaused());
  EXPECT_EQ(ev.percents, (std::vector<std::uint32_t>{30}));
}

TEST(ProgressTracker, SetAmountDoneReportsGrowthAndPassesTheAnswerOut) {
  ScopedTestClock clock;
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 200);
  // Starts as true to show that the call overwrites it with the application's answer.
  bool abort = true;
  t.setAmountDone(50, abort);
  EXPECT_FALSE(abort);
  // The highest percent told is kept when the amount falls. 50 of 200 told 25, so going to 20 and
  // back to 50 adds no report.
  t.setAmountDone(20, abort);  // going back reports nothing
  t.setAmountDone(50, abort);  // nor does coming back to a percent already told
  ev.abortOnPercent = true;
  t.setAmountDone(-4, abort);
  EXPECT_EQ(t.getAmountDone(), 0);
  // 500 is capped at the total of 200, which reports 100, and that report carries the abort answer
  // back to the caller.
  t.setAmountDone(500, abort);
  EXPECT_TRUE(abort);
  EXPECT_TRUE(t.isAborted());
  EXPECT_EQ(t.getAmountDone(), 200);
  EXPECT_EQ(ev.percents, (std::vector<std::uint32_t>{25, 100}));
}

TEST(ProgressTracker, RequestAbortReachesTheNextReportOrPollThroughTheDefaultEvents) {
  ScopedTestClock clock;
  {
    // With no event object given, the tracker uses default events that hold the request. The
    // request is not yet an abort: isAborted() turns true when the next report, here 10 percent,
    // brings the answer back.
    ProgressTracker t(nullptr, 0, 10);
    t.requestAbort();
    EXPECT_FALSE(t.isAborted());
    EXPECT_TRUE(t.addAmount(1));
    // clearAbort must withdraw the request as well as the remembered abort, or the report of 20
    // percent below would abort again.
    t.clearAbort();
    EXPECT_FALSE(t.isAborted());
    EXPECT_FALSE(t.addAmount(1));
  }
  {
    ProgressTracker t(nullptr, 10, 10);
    t.requestAbort();
    // 20 ms is past the heartbeat of 10, so this time the request arrives through a poll, with no
    // amount added.
    clock.advance(20);
    EXPECT_TRUE(t.checkAbort());
  }
  {
    // An application's event object is not overruled.
    RecordingEvents ev;
    ProgressTracker t(&ev, 0, 10);
    t.requestAbort();
    EXPECT_FALSE(t.addAmount(5));
  }
}

TEST(ProgressTracker, ForwardersReachTheEventObject) {
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 10);
  t.reportNamedValue("a", "x");
  t.reportNamedInt("b", -5);
  // The lowest 64-bit value has no positive counterpart, so a conversion that negates before
  // writing the digits would fail on it.
  t.reportNamedInt64("c", INT64_MIN);
  t.forwardHook5(1, 2);
  t.forwardHook6(3, 4);
  t.forwardHook7(5, 6, 7);
  EXPECT_EQ(ev.named, (std::vector<std::pair<std::string, std::string>>{
                          {"a", "x"}, {"b", "-5"}, {"c", "-9223372036854775808"}}));
  EXPECT_EQ(ev.hooks, (std::vector<std::vector<std::uint32_t>>{{5, 1, 2, 0}, {6, 3, 4, 0}, {7, 5, 6, 7}}));
}

TEST(ProgressTracker, FactoriesGiveNullWhenMemoryRunsOut) {
  RecordingEvents ev;
  alloc_testing::failNth(1);
  EXPECT_EQ(createProgressTracker(&ev, 0, 1), nullptr);
  alloc_testing::failNth(1);
  EXPECT_EQ(createProgressScope(&ev, 0, 1), nullptr);
  // The scope's own tracker.
  alloc_testing::failNth(2);
  // The scope object is the first allocation and succeeds; its tracker is the second and fails.
  // The caller gets a usable scope whose get() is null, so a non-null scope does not promise a
  // tracker.
  ProgressScope* s = createProgressScope(&ev, 0, 1);
  alloc_testing::failNth(0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get(), nullptr);
  delete s;
  // Unlike a scope, a tracker made without an event object falls back to one of its own, so
  // getEvents() is not null.
  ProgressTracker* t = createProgressTracker(nullptr, 5, -1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getTotal(), 0);
  EXPECT_NE(t->getEvents(), nullptr);
  delete t;
}

// ---- the scope ------------------------------------------------------------

TEST(ProgressScope, HoldsATrackerOnlyForAnEventObject) {
  ScopedTestClock clock;
  // Without an event object there is no tracker behind the scope, and the calls below must cope
  // with that by doing nothing.
  ProgressScope none(nullptr, 0, 10);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_FALSE(none.isAborted());
  none.requestAbort();
  none.complete();
  none.clearAbort();

  RecordingEvents ev;
  ProgressScope s(&ev, 0, -10);
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(s.get()->getTotal(), 0);
  // The scope can be reused for a new run. 1 of 4 reports 25, and complete() then reports 100
  // although three units were not added.
  s.reset(&ev, 0, 4);
  s.get()->addAmount(1);
  s.complete();
  EXPECT_EQ(ev.percents, (std::vector<std::uint32_t>{25, 100}));
  ev.abortOnPercent = true;
  s.reset(nullptr, 0, 4);
  EXPECT_EQ(s.get(), nullptr);
}

// ---- the meter ------------------------------------------------------------

TEST(ProgressMeter, ThousandBytesOverHalfASecondIsTwoThousandPerSecondOnce) {
  ScopedTestClock clock;
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 100);
  ProgressMeter m;
  // The rate is bytes times 1000 over elapsed milliseconds: 1000 * 1000 / 500 = 2000.
  clock.advance(500);
  m.addBytes(1000, &t);
  EXPECT_EQ(ev.rates, (std::vector<RecordingEvents::Rate>{{0, 1000, 2000}}));
  m.flush(&t);  // the same pair is not reported again
  EXPECT_EQ(ev.rates.size(), 1u);
  m.setRateMode(1);
  // The time goes on while the bytes stay, so the pair is a new one: 1000 bytes over 1000 ms is
  // 1000 per second, now sent to the mode 1 callback.
  clock.advance(500);
  m.flush(&t);
  EXPECT_EQ(ev.rates.back(), (RecordingEvents::Rate{1, 1000, 1000}));
}

TEST(ProgressMeter, ReportsAtMostOncePerIntervalAndNothingWithoutTime) {
  ScopedTestClock clock;
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 100);
  ProgressMeter m;
  m.addBytes(10, &t);  // no time has passed: no rate, but the interval starts
  EXPECT_TRUE(ev.rates.empty());
  clock.advance(99);
  m.addBytes(10, &t);
  EXPECT_TRUE(ev.rates.empty());
  clock.advance(1);
  // Exactly 100 ms is enough: the 30 bytes so far over 100 ms give 300 per second.
  m.addBytes(10, &t);
  clock.advance(50);
  m.addBytes(10, &t);  // within the 100 ms interval
  EXPECT_EQ(ev.rates, (std::vector<RecordingEvents::Rate>{{0, 30, 300}}));
  clock.advance(50);
  // Items count as number times size, so 2 * 10 brings the total to 60 bytes over 200 ms, again
  // 300 per second. The 10 bytes held back at 150 ms are included here.
  m.addItems(2, 10, &t);
  EXPECT_EQ(ev.rates.back(), (RecordingEvents::Rate{0, 60, 300}));
  m.addItems(0, 10, &t);
  m.addItems(10, 0, &t);
  m.addBytes(0, &t);
  EXPECT_EQ(m.segmentBytes(), 60u);
  // Bytes are counted even when there is no tracker to report to, so a later report still has the
  // full total.
  m.addBytes(5, nullptr);
  EXPECT_EQ(m.segmentBytes(), 65u);
}

TEST(ProgressMeter, SegmentsAreFoldedIntoTheRateOverAll) {
  ScopedTestClock clock;
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 100);
  SilentLog log;
  ProgressMeter m;
  clock.advance(1000);
  m.addBytes(4000, &t);
  // Ending a segment moves its bytes and time into the accumulated figures, on which later rates
  // build.
  m.endSegment(&t, log);
  EXPECT_EQ(m.accumulatedBytes(), 4000u);
  EXPECT_EQ(m.accumulatedMs(), 1000u);
  clock.advance(5000);  // a pause between transfers is not counted
  m.restartSegment(log);
  clock.advance(1000);
  // The rate covers both segments: 4000 + 2000 bytes over 1000 + 1000 ms is 3000 per second.
  m.addBytes(2000, &t);
  EXPECT_EQ(ev.rates.back(), (RecordingEvents::Rate{0, 6000, 3000}));
  // Without events nothing happens.
  m.endSegment(nullptr, log);
  EXPECT_EQ(m.accumulatedBytes(), 4000u);
}

TEST(ProgressMeter, ClockRunningBackResetsTheMeter) {
  // Starts high enough that the clock can be set back to 50000 below.
  ScopedTestClock clock(100000);
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 100);
  SilentLog log;
  ProgressMeter m;
  m.setIntervalMs(7);
  clock.advance(1000);
  m.addBytes(100, &t);
  m.endSegment(&t, log);
  clock.set(50000);
  // The reset drops the folded segment and also the 100 bytes of this very call. The interval is a
  // setting, not a measurement, and survives.
  m.addBytes(100, &t);
  EXPECT_EQ(m.accumulatedBytes(), 0u);
  EXPECT_EQ(m.segmentBytes(), 0u);
  EXPECT_EQ(m.intervalMs(), 7u);
}

TEST(ProgressMeter, SegmentsPastFourGibibytesAreReportedAndFolded) {
  ScopedTestClock clock;
  RecordingEvents ev;
  ProgressTracker t(&ev, 0, 100);
  SilentLog log;
  ProgressMeter m;
  clock.advance(4000);
  // The product is 2^33 bytes, which does not fit 32 bits, so the multiplication has to be done in
  // 64. Divided by 4 seconds it gives 2^31, too large for a signed 32-bit rate but not for an
  // unsigned one.
  m.addItems(1u << 20, 1u << 13, &t);  // 8 GiB in 4 s: 2 GiB/s fits 32 bits
  ASSERT_EQ(ev.rates.size(), 1u);
  EXPECT_EQ(ev.rates[0], (RecordingEvents::Rate{0, 8ull << 30, 2147483648u}));
  m.endSegment(&t, log);
  EXPECT_EQ(m.accumulatedBytes(), 8ull << 30);
  EXPECT_EQ(m.accumulatedMs(), 4000u);
  // A rate past 32 bits is left out, and the meter goes on.
  m.restartSegment(log);
  clock.advance(1);
  // 25,769,803,776 bytes in 4.001 s is about 6.4 billion per second, above the 4,294,967,295 that
  // the rate can hold.
  m.addItems(1u << 20, 1u << 14, &t);  // 24 GiB in 4.001 s
  EXPECT_EQ(ev.rates.size(), 1u);
  // The same bytes over 104,001 ms give 247,784,192 per second with the fraction cut off. The
  // skipped report lost none of the count.
  clock.advance(100000);
  m.flush(&t);
  ASSERT_EQ(ev.rates.size(), 2u);
  EXPECT_EQ(ev.rates[1], (RecordingEvents::Rate{0, 24ull << 30, 247784192u}));
}

// ---- the interruptible sleep ----------------------------------------------

TEST(SleepInterruptible, SleepsInSlicesAndAsksAfterEach) {
  ScopedTestClock clock;
  RecordingEvents ev;
  // A heartbeat of 1 ms makes a poll due after each slice, the last one of 20 ms included. A
  // longer heartbeat would leave some slices without a question.
  ProgressTracker t(&ev, 1, 100);
  sleepInterruptible(120, &t);
  EXPECT_EQ(clock.sleeps(), (std::vector<int>{50, 50, 20}));
  EXPECT_EQ(ev.polls, 3);
}

TEST(SleepInterruptible, AnAbortAfterTheFirstSliceEndsIt) {
  ScopedTestClock clock;
  std::uint32_t start = clock.now();
  RecordingEvents ev;
  ev.abortOnPoll = true;
  ProgressTracker t(&ev, 1, 100);
  // The remaining 70 ms are given up, so an abort waits for one slice at most and not for the
  // whole sleep.
  sleepInterruptible(120, &t);
  EXPECT_EQ(clock.sleeps(), (std::vector<int>{50}));
  EXPECT_EQ(clock.now() - start, 50u);
}

TEST(SleepInterruptible, WithoutTrackerOneSleepAndNothingForNoTime) {
  ScopedTestClock clock;
  // With nobody to ask there is no reason to wake up early, so the time is slept in one piece.
  sleepInterruptible(120, nullptr);
  EXPECT_EQ(clock.sleeps(), (std::vector<int>{120}));
  ProgressTracker t;
  // Zero and negative times return without sleeping, so the recorded list still holds just the 120
  // from above.
  sleepInterruptible(0, &t);
  sleepInterruptible(-5, &t);
  EXPECT_EQ(clock.sleeps(), (std::vector<int>{120}));
}

}  // namespace
}  // namespace complib
