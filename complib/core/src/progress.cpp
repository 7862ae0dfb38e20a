/*
 * Carries progress from working code to a ProgressEvents receiver and brings abort requests back.
 * ProgressTracker turns amounts into whole percentages, reports each new high, and polls for an
 * abort when no report has gone out for a heartbeat period; a yes stays in aborted_ until begin()
 * or clearAbort(). ProgressScope owns an optional tracker, and its calls do nothing when there is
 * none. ProgressMeter works on its own with bytes and time, sending average rates to the same
 * receiver interface. The default receiver bodies do nothing or give a fixed answer.
 */
#include "complib/core/progress.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "complib/core/library_globals.h"
#include "complib/core/str_util.h"

namespace complib {

// ---- ProgressEvents: the default bodies -----------------------------------

ProgressEvents::~ProgressEvents() = default;

// Flag parameters are written even where the event is ignored, so a caller that reads its flag
// afterwards gets a defined answer.
void ProgressEvents::reportPercent(std::uint32_t, bool& abort) {
  abort = false;
}
void ProgressEvents::pollAbort(bool& abort) {
  abort = false;
}
bool ProgressEvents::eventHook3() {
  return false;
}
void ProgressEvents::reportNamedValue(const char*, const char*) {}
void ProgressEvents::eventHook5(std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook6(std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook7(std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook8(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook9(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook10(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook11(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook12(std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook13(std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook14(std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook15(std::uint32_t) {}
void ProgressEvents::eventHook16(std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook17(std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook18(std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook19(std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook20(std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook21(std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook22(std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook23(std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::reportTransferRateMode1(std::uint64_t, std::uint32_t) {}
void ProgressEvents::reportTransferRate(std::uint64_t, std::uint32_t) {}
void ProgressEvents::eventHook26() {}
void ProgressEvents::eventHook27() {}
void ProgressEvents::eventHook28(std::uint32_t) {}
void ProgressEvents::eventHook29() {}
void ProgressEvents::eventHook30(std::uint32_t) {}
void ProgressEvents::eventHook31(std::uint32_t, std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook32(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
bool ProgressEvents::eventHook33() {
  return true;
}
void ProgressEvents::eventHook34(std::uint32_t) {}
void ProgressEvents::eventHook35(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                 std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook36(std::uint32_t, std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook37(std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook38(std::uint32_t, std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook39(std::uint32_t, std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook40(std::uint32_t, std::uint32_t, std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook41(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook42(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ProgressEvents::eventHook43(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool& flag) {
  flag = false;
}
void ProgressEvents::eventHook44() {}
void ProgressEvents::eventHook45() {}
void ProgressEvents::eventHook46() {}
void ProgressEvents::eventHook47() {}
void ProgressEvents::eventHook48() {}
void ProgressEvents::eventHook49() {}

// Answers with abortRequested, so a flag set between calls takes effect at the next report or
// poll.
void ProgressEventsDefault::reportPercent(std::uint32_t percent, bool& abort) {
  lastPercent = percent;
  abort = abortRequested;
}

void ProgressEventsDefault::pollAbort(bool& abort) {
  abort = abortRequested;
}

// ---- ProgressTracker --------------------------------------------------------

ProgressTracker::ProgressTracker() : events_(&defaultEvents_), lastReportTick_(tickCount()) {}

// A null receiver is replaced by defaultEvents_. A receiver passed in is not deleted here, so it
// must outlive the tracker. A heartbeat of 0 turns off the timed polls.
ProgressTracker::ProgressTracker(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total)
    : events_(events != nullptr ? events : &defaultEvents_),
      lastReportTick_(tickCount()),
      total_(total < 0 ? 0 : total),
      heartbeatMs_(heartbeatMs) {}

ProgressTracker::~ProgressTracker() = default;

ProgressTracker* createProgressTracker(ProgressEvents* events, std::uint32_t heartbeatMs,
                                       std::int64_t total) {
  return new (std::nothrow) ProgressTracker(events, heartbeatMs, total);
}

// With a total of 0, percentOf() gives 100 before and after an amount, so no percentage rises and
// none is reported.
void ProgressTracker::begin(std::int64_t total) {
  total_ = total < 0 ? 0 : total;
  done_ = 0;
  aborted_ = false;
  lastPercent_ = 0;
}

// Above 1000000 both figures lose digits together: 1500000 of 3000000 becomes 150000 of 300000,
// which is 50. The dropped digits can bring 100 slightly early, as 1000000 of 1000001 becomes
// 100000 of 100000.
int ProgressTracker::percentOf(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 100;
  while (total > 1000000) {
    total /= 10;
    done /= 10;
  }
  // Inside a tracker done never exceeds the total; a caller's own figures
  // may, and their product must not overflow.
  __int128 percent = static_cast<__int128>(done) * 100 / total;
  if (percent > INT32_MAX) return INT32_MAX;
  if (percent < INT32_MIN) return INT32_MIN;
  return static_cast<int>(percent);
}

// Reports only when the whole percentage rises. With a total of 200, going from 99 to 100 moves 49
// to 50 and reports 50; one more stays at 50 and goes on to the heartbeat check. The result is the
// kept abort state, not just this call's answer.
bool ProgressTracker::addAmount(std::int64_t amount) {
  if (amount < 0) amount = 0;
  int before = percentOf(done_, total_);
  int after = 0;
  if (!countingPaused_) {
    // The amount can be anything a caller passes: cap without overflowing.
    done_ = amount >= total_ - done_ ? total_ : done_ + amount;
    after = percentOf(done_, total_);
  }
  // lastPercent_ prevents repeats after setAmountDone() has moved the amount back: once 60 has
  // been reported, climbing again from 30 sends no percentage until 61.
  if (events_ != nullptr && !countingPaused_ && before < after &&
      lastPercent_ < static_cast<std::uint32_t>(after)) {
    lastReportTick_ = tickCount();
    // With deferFinal_ set, 100 is held back for complete() to send. The tick above is refreshed
    // all the same, which puts off the next heartbeat poll.
    if (!(deferFinal_ && after == 100)) {
      lastPercent_ = static_cast<std::uint32_t>(after);
      bool flag = false;
      events_->reportPercent(lastPercent_, flag);
      if (flag) aborted_ = true;
    }
    return aborted_;
  }
  // Reached when no percentage was due or counting is paused. The timed poll lets a long stretch
  // within one percent still be aborted.
  if (events_ != nullptr && !skipPoll_ && heartbeatMs_ != 0) {
    std::uint32_t now = tickCount();
    if (now - lastReportTick_ > heartbeatMs_) {
      lastPollTick_ = now;
      lastReportTick_ = now;
      bool flag = false;
      events_->pollAbort(flag);
      if (flag) aborted_ = true;
    }
  }
  return aborted_;
}

bool ProgressTracker::addAmountForced(std::int64_t amount) {
  bool paused = countingPaused_;
  countingPaused_ = false;
  bool result = addAmount(amount);
  countingPaused_ = paused;
  return result;
}

// Suppresses only the timed poll; a risen percentage is still reported and can still set the
// abort. Restoring the saved skipPoll_ keeps an outer setting intact.
bool ProgressTracker::addAmountNoPoll(std::int64_t amount) {
  if (countingPaused_ || amount < 0) return aborted_;
  bool skip = skipPoll_;
  skipPoll_ = true;
  bool result = addAmount(amount);
  skipPoll_ = skip;
  return result;
}

// May move backwards. The abort output holds only the receiver's answer from this call, so it can
// be false while aborted_ is already true.
void ProgressTracker::setAmountDone(std::int64_t done, bool& abort) {
  if (done < 0) done = 0;
  abort = false;
  int before = percentOf(done_, total_);
  done_ = done > total_ ? total_ : done;
  int after = percentOf(done_, total_);
  if (events_ != nullptr && before < after && lastPercent_ < static_cast<std::uint32_t>(after)) {
    if (!(deferFinal_ && after == 100)) {
      lastPercent_ = static_cast<std::uint32_t>(after);
      events_->reportPercent(lastPercent_, abort);
      if (abort) aborted_ = true;
    }
  }
}

// Counts what is left, then sends the 100 that deferFinal_ held back. The answer to that last
// report is dropped and leaves aborted_ unchanged.
void ProgressTracker::complete() {
  std::int64_t remaining = total_ - done_;
  if (remaining > 0) addAmountNoPoll(remaining);
  if (deferFinal_ && events_ != nullptr) {
    lastReportTick_ = tickCount();
    bool ignored = false;
    events_->reportPercent(100, ignored);
  }
}

bool ProgressTracker::checkAbort() {
  if (aborted_) return true;
  if (heartbeatMs_ == 0 || events_ == nullptr) return false;
  std::uint32_t now = tickCount();
  // A clock at or below the last poll gives no usable interval, so the wait starts afresh from
  // now.
  if (lastPollTick_ >= now) {
    lastPollTick_ = now;
    return false;
  }
  if (now - lastPollTick_ >= heartbeatMs_) {
    pollAbortNow();
    return aborted_;
  }
  return false;
}

void ProgressTracker::pollAbortNow() {
  std::uint32_t now = tickCount();
  lastPollTick_ = now;
  lastReportTick_ = now;
  // The receiver writes straight into aborted_. Asking only while it is false stops a later no
  // from undoing an earlier abort.
  if (!aborted_ && events_ != nullptr) events_->pollAbort(aborted_);
}

// Both flags must go: with defaultEvents_ as receiver, a leftover abortRequested would raise the
// abort again at the next poll.
void ProgressTracker::clearAbort() {
  defaultEvents_.abortRequested = false;
  aborted_ = false;
}

void ProgressTracker::reportNamedValue(const char* name, const char* text) {
  if (events_ != nullptr) events_->reportNamedValue(name, text);
}

void ProgressTracker::reportNamedInt(const char* name, int value) {
  if (events_ == nullptr) return;
  // The longest int text, -2147483648, takes 12 bytes with its terminator. The buffer ends with
  // this call, so a receiver that keeps the text must copy it.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  events_->reportNamedValue(name, text);
}

void ProgressTracker::reportNamedInt64(const char* name, std::int64_t value) {
  if (events_ == nullptr) return;
  char text[Int64Text::kFormatBufferSize];
  events_->reportNamedValue(name, Int64Text::formatInt64(value, text, 10));
}

void ProgressTracker::forwardHook5(std::uint32_t a, std::uint32_t b) {
  if (events_ != nullptr) events_->eventHook5(a, b);
}

void ProgressTracker::forwardHook6(std::uint32_t a, std::uint32_t b) {
  if (events_ != nullptr) events_->eventHook6(a, b);
}

void ProgressTracker::forwardHook7(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  if (events_ != nullptr) events_->eventHook7(a, b, c);
}

// ---- ProgressScope ----------------------------------------------------------

ProgressScope::ProgressScope(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total) {
  reset(events, heartbeatMs, total);
}

ProgressScope::~ProgressScope() {
  delete tracker_;
}

// Replaces the tracker, losing its progress and abort state. Null events leave no tracker here,
// whereas the tracker's own constructor would fall back to its default receiver. A failed
// allocation also leaves none.
void ProgressScope::reset(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total) {
  delete tracker_;
  tracker_ = nullptr;
  if (total < 0) total = 0;
  if (events != nullptr) tracker_ = createProgressTracker(events, heartbeatMs, total);
}

void ProgressScope::requestAbort() {
  if (tracker_ != nullptr) tracker_->requestAbort();
}

void ProgressScope::clearAbort() {
  if (tracker_ != nullptr) tracker_->clearAbort();
}

void ProgressScope::complete() {
  if (tracker_ != nullptr) tracker_->complete();
}

ProgressScope* createProgressScope(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total) {
  return new (std::nothrow) ProgressScope(events, heartbeatMs, total);
}

// ---- ProgressMeter ----------------------------------------------------------

ProgressMeter::ProgressMeter() {
  resetCounters();
}

ProgressMeter::~ProgressMeter() = default;

// The acc fields hold ended segments and the seg fields the running one; report() adds the two for
// an average over all of them.
void ProgressMeter::resetCounters() {
  accElapsedMs_ = 0;
  accBytes_ = 0;
  segStart_ = tickCount();
  segBytes_ = 0;
  lastReportTick_ = 0;
  lastReportedBytes_ = 0;
  lastReportedRate_ = 0;
}

void ProgressMeter::reset() {
  resetCounters();
}

// Moving the start to now keeps idle time since endSegment() out of the average. Bytes of a
// segment not yet ended are dropped, while the accumulated totals stay.
void ProgressMeter::restartSegment(LogSink&) {
  lastReportTick_ = 0;
  segBytes_ = 0;
  segStart_ = tickCount();
}

void ProgressMeter::addBytes(std::uint32_t count, ProgressTracker* tracker) {
  if (count == 0) return;
  segBytes_ += count;
  if (tracker != nullptr && tracker->getEvents() != nullptr) report(false, tracker->getEvents());
}

void ProgressMeter::addItems(std::uint32_t count, std::uint32_t size, ProgressTracker* tracker) {
  if (count == 0 || size == 0) return;
  // Widened before multiplying: 70000 items of 70000 bytes make 4900000000, more than 32 bits
  // hold.
  segBytes_ += static_cast<std::uint64_t>(count) * size;
  if (tracker != nullptr && tracker->getEvents() != nullptr) report(false, tracker->getEvents());
}

void ProgressMeter::flush(ProgressTracker* tracker) {
  if (tracker != nullptr && tracker->getEvents() != nullptr) report(true, tracker->getEvents());
}

// Sends total bytes and average bytes per second: 500000 bytes in 250 ms give 500000 * 1000 / 250
// = 2000000. Unless forced, it first waits for intervalMs_ since the last report.
void ProgressMeter::report(bool force, ProgressEvents* events) {
  if (events == nullptr) return;
  std::uint32_t now = tickCount();
  if (!force) {
    // A clock below a stored tick would make the subtractions wrap to huge values, so all counters
    // start over, accumulated ones included.
    if (now < segStart_ || now < lastReportTick_) {
      reset();
      return;
    }
    if (now - lastReportTick_ < intervalMs_) return;
  }
  // Segments of any size are reported: the sums are 64-bit, and the
  // product below is worked out in 128 bits.
  lastReportTick_ = now;
  std::uint32_t elapsed = now - segStart_;
  if (elapsed == 0) return;
  std::uint64_t bytes = segBytes_ + accBytes_;
  unsigned __int128 ms = static_cast<unsigned __int128>(elapsed) + accElapsedMs_;
  unsigned __int128 rate = static_cast<unsigned __int128>(bytes) * 1000u / ms;
  // A rate too large for the 32-bit parameter is not sent, and the last reported values stay as
  // they were.
  if (rate > 0xFFFFFFFFu) return;
  if (bytes != lastReportedBytes_ || rate != lastReportedRate_) {
    if (rateMode_ == 1)
      events->reportTransferRateMode1(bytes, static_cast<std::uint32_t>(rate));
    else
      events->reportTransferRate(bytes, static_cast<std::uint32_t>(rate));
  }
  lastReportedBytes_ = bytes;
  lastReportedRate_ = static_cast<std::uint64_t>(rate);
}

// Reports before folding the segment into the totals, since report() adds both and would otherwise
// count it twice. Without a receiver nothing is folded and the segment keeps running.
void ProgressMeter::endSegment(ProgressTracker* tracker, LogSink&) {
  if (tracker == nullptr || tracker->getEvents() == nullptr) return;
  report(true, tracker->getEvents());
  std::uint32_t now = tickCount();
  if (now < segStart_ || now < lastReportTick_) {
    reset();
    return;
  }
  accElapsedMs_ += now - segStart_;
  accBytes_ += segBytes_;
  lastReportTick_ = 0;
  segBytes_ = 0;
  segStart_ = now;
}

}  // namespace complib
