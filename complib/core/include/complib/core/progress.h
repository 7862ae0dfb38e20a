// Progress reports and abort requests of long operations (copies, walks,
// parsing, hashing): the application's event object (ProgressEvents), the
// tracker an operation works through (ProgressTracker), a scope that owns a
// tracker (ProgressScope) and the throughput meter of data outputs
// (ProgressMeter).
//
// Ticks come from tickCount() (library_globals.h); tests replace the clock
// through complib/core/testing/clock_testing.h.
#pragma once

#include <cstdint>

#include "complib/core/lib_alloc.h"

namespace complib {

class LogSink;

// The application's event object. Every operation has a default body, so an
// application overrides only what it wants. The operations keep their order:
// reportPercent, pollAbort, eventHook3, reportNamedValue, eventHook5 ..
// eventHook23, reportTransferRateMode1, reportTransferRate, eventHook26 ..
// eventHook49. The numbered hooks carry no meaning in the library, which
// never raises eventHook3, eventHook8 .. eventHook23 or eventHook26 ..
// eventHook49; where a hook has an out flag it is the last argument, and the
// default body clears it.
class ProgressEvents : public LibHeapObject {
 public:
  ProgressEvents() = default;
  ProgressEvents(const ProgressEvents&) = default;
  ProgressEvents& operator=(const ProgressEvents&) = default;
  virtual ~ProgressEvents();

  // percent is 0-100; setting abort asks the operation to stop.
  virtual void reportPercent(std::uint32_t percent, bool& abort);
  // The heartbeat question: setting abort asks the operation to stop.
  virtual void pollAbort(bool& abort);
  virtual bool eventHook3();
  virtual void reportNamedValue(const char* name, const char* value);
  virtual void eventHook5(std::uint32_t a, std::uint32_t b);
  virtual void eventHook6(std::uint32_t a, std::uint32_t b);
  virtual void eventHook7(std::uint32_t a, std::uint32_t b, std::uint32_t c);
  virtual void eventHook8(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
  virtual void eventHook9(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
  virtual void eventHook10(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
  virtual void eventHook11(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
  virtual void eventHook12(std::uint32_t a, std::uint32_t b, std::uint32_t c);
  virtual void eventHook13(std::uint32_t a, std::uint32_t b, std::uint32_t c);
  virtual void eventHook14(std::uint32_t a, std::uint32_t b, std::uint32_t c);
  virtual void eventHook15(std::uint32_t a);
  virtual void eventHook16(std::uint32_t a, bool& flag);
  virtual void eventHook17(std::uint32_t a, std::uint32_t b);
  virtual void eventHook18(std::uint32_t a, bool& flag);
  virtual void eventHook19(std::uint32_t a, bool& flag);
  virtual void eventHook20(std::uint32_t a, std::uint32_t b);
  virtual void eventHook21(std::uint32_t a, bool& flag);
  virtual void eventHook22(std::uint32_t a, bool& flag);
  virtual void eventHook23(std::uint32_t a, bool& flag);
  // Raised by ProgressMeter in rate mode 1.
  virtual void reportTransferRateMode1(std::uint64_t bytesSoFar, std::uint32_t bytesPerSecond);
  // Raised by ProgressMeter in every other rate mode.
  virtual void reportTransferRate(std::uint64_t bytesSoFar, std::uint32_t bytesPerSecond);
  virtual void eventHook26();
  virtual void eventHook27();
  virtual void eventHook28(std::uint32_t a);
  virtual void eventHook29();
  virtual void eventHook30(std::uint32_t a);
  virtual void eventHook31(std::uint32_t a, std::uint32_t b, bool& flag);
  virtual void eventHook32(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                           std::uint32_t e);
  virtual bool eventHook33();
  virtual void eventHook34(std::uint32_t a);
  virtual void eventHook35(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                           std::uint32_t e, std::uint32_t f, std::uint32_t g);
  virtual void eventHook36(std::uint32_t a, std::uint32_t b, bool& flag);
  virtual void eventHook37(std::uint32_t a, bool& flag);
  virtual void eventHook38(std::uint32_t a, std::uint32_t b, bool& flag);
  virtual void eventHook39(std::uint32_t a, std::uint32_t b, bool& flag);
  virtual void eventHook40(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool& flag);
  virtual void eventHook41(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, bool& flag);
  virtual void eventHook42(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
  virtual void eventHook43(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, bool& flag);
  virtual void eventHook44();
  virtual void eventHook45();
  virtual void eventHook46();
  virtual void eventHook47();
  virtual void eventHook48();
  virtual void eventHook49();
};

// The event object a tracker uses when the application gave none: it keeps
// the last percent and answers every report and poll with abortRequested.
class ProgressEventsDefault : public ProgressEvents {
 public:
  void reportPercent(std::uint32_t percent, bool& abort) override;
  void pollAbort(bool& abort) override;

  bool abortRequested = false;
  std::uint32_t lastPercent = 0;
};

// Turns amounts of work into percent reports and asks the event object at a
// heartbeat whether to abort. An abort, once seen, stays until begin or
// clearAbort. Belongs to the thread of the operation that uses it.
class ProgressTracker : public LibHeapObject {
 public:
  // Default events, a total of 100, no heartbeat.
  ProgressTracker();
  // Null events mean the tracker's own default events; a negative total
  // counts as 0; heartbeatMs 0 switches the heartbeat polls off.
  ProgressTracker(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total);
  ProgressTracker(const ProgressTracker&) = delete;
  ProgressTracker& operator=(const ProgressTracker&) = delete;
  virtual ~ProgressTracker();

  // Starts again with a new total (negative counts as 0): nothing done, no
  // abort, last percent 0.
  void begin(std::int64_t total);

  // Adds to the amount done (negative counts as 0, capped at the total) and
  // reports the percent when it grew; without a report, polls when the
  // heartbeat has passed since the last report or poll. Returns whether the
  // operation is aborted.
  bool addAmount(std::int64_t amount);
  // addAmount even while counting is paused.
  bool addAmountForced(std::int64_t amount);
  // addAmount without the heartbeat poll; nothing while counting is paused
  // or for a negative amount.
  bool addAmountNoPoll(std::int64_t amount);
  // Sets the amount done (negative counts as 0, capped at the total) and
  // reports the percent when it grew; abort receives the event object's
  // answer (cleared first).
  void setAmountDone(std::int64_t done, bool& abort);
  // Adds what remains; with the final report deferred, reports 100 now.
  void complete();

  // True when aborted; otherwise polls the event object when the heartbeat
  // has passed since the last poll and answers what it said.
  bool checkAbort();
  // Polls the event object now (unless already aborted).
  void pollAbortNow();

  bool isAborted() const { return aborted_; }
  // The next report or poll through the default events answers abort (an
  // application's event object is not touched).
  void requestAbort() { defaultEvents_.abortRequested = true; }
  // Forgets the abort and the request.
  void clearAbort();
  ProgressEvents* getEvents() const { return events_; }

  std::int64_t getTotal() const { return total_; }
  std::int64_t getAmountDone() const { return done_; }
  std::int64_t getRemaining() const { return total_ - done_; }
  std::uint32_t getRemaining32() const { return static_cast<std::uint32_t>(getRemaining()); }
  std::uint32_t getAmountDone32() const { return static_cast<std::uint32_t>(done_); }
  std::uint32_t getLastPercent() const { return lastPercent_; }

  std::uint32_t heartbeatMs() const { return heartbeatMs_; }
  void setHeartbeatMs(std::uint32_t ms) { heartbeatMs_ = ms; }
  // While set, addAmount adds nothing and reports nothing.
  bool countingPaused() const { return countingPaused_; }
  void setCountingPaused(bool on) { countingPaused_ = on; }
  // While set, addAmount makes no heartbeat poll.
  bool skipPoll() const { return skipPoll_; }
  void setSkipPoll(bool on) { skipPoll_ = on; }
  // While set, reaching 100 % is reported by complete, not by the step that
  // reached it.
  bool deferFinal() const { return deferFinal_; }
  void setDeferFinal(bool on) { deferFinal_ = on; }

  // done * 100 / total, after dividing both by 10 while the total exceeds
  // 1,000,000; 100 for a total of 0 or less.
  static int percentOf(std::int64_t done, std::int64_t total);

  // Forwarders to the event object.
  void reportNamedValue(const char* name, const char* text);
  // The value as "%d".
  void reportNamedInt(const char* name, int value);
  // The value's signed decimal text.
  void reportNamedInt64(const char* name, std::int64_t value);
  void forwardHook5(std::uint32_t a, std::uint32_t b);
  void forwardHook6(std::uint32_t a, std::uint32_t b);
  void forwardHook7(std::uint32_t a, std::uint32_t b, std::uint32_t c);

 private:
  ProgressEventsDefault defaultEvents_;
  std::uint32_t lastPercent_ = 0;
  ProgressEvents* events_;
  bool aborted_ = false;
  std::uint32_t lastReportTick_ = 0;
  std::int64_t total_ = 100;
  std::int64_t done_ = 0;
  std::uint32_t heartbeatMs_ = 0;
  std::uint32_t lastPollTick_ = 0;
  bool countingPaused_ = false;
  bool skipPoll_ = false;
  bool deferFinal_ = false;
};

// A new tracker, or null when memory runs out.
ProgressTracker* createProgressTracker(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total);

// Owns a tracker for the duration of a call; holds none when the caller gave
// no event object.
class ProgressScope : public LibHeapObject {
 public:
  ProgressScope() = default;
  ProgressScope(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total);
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
  ~ProgressScope();

  // Deletes the held tracker, then as the constructor.
  void reset(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total);
  ProgressTracker* get() const { return tracker_; }
  bool isAborted() const { return tracker_ != nullptr && tracker_->isAborted(); }
  void requestAbort();
  void clearAbort();
  void complete();

 private:
  ProgressTracker* tracker_ = nullptr;
};

// A new scope, or null when memory runs out.
ProgressScope* createProgressScope(ProgressEvents* events, std::uint32_t heartbeatMs, std::int64_t total);

// Throughput of a data output in bytes per second, over segments (one per
// transfer), reported to the tracker's event object at most every
// intervalMs milliseconds. Counts are 64-bit throughout; a report is left
// out only when the rate itself does not fit 32 bits.
class ProgressMeter : public LibHeapObject {
 public:
  ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  virtual ~ProgressMeter();

  // Every counter 0 and a new segment from now; interval and rate mode stay.
  void reset();
  // A new segment from now; what the finished segments hold stays.
  void restartSegment(LogSink& log);
  void addBytes(std::uint32_t count, ProgressTracker* tracker);
  void addItems(std::uint32_t count, std::uint32_t size, ProgressTracker* tracker);
  // Reports now, whatever the interval.
  void flush(ProgressTracker* tracker);
  // Reports, then folds the current segment into the totals and starts a
  // new one.
  void endSegment(ProgressTracker* tracker, LogSink& log);
  // The rate report itself (for null events, nothing).
  void report(bool force, ProgressEvents* events);

  std::uint32_t intervalMs() const { return intervalMs_; }
  void setIntervalMs(std::uint32_t ms) { intervalMs_ = ms; }
  // 1 reports through reportTransferRateMode1, anything else through
  // reportTransferRate.
  std::uint32_t rateMode() const { return rateMode_; }
  void setRateMode(std::uint32_t mode) { rateMode_ = mode; }

  std::uint64_t accumulatedMs() const { return accElapsedMs_; }
  std::uint64_t accumulatedBytes() const { return accBytes_; }
  std::uint64_t segmentBytes() const { return segBytes_; }
  std::uint64_t lastReportedBytes() const { return lastReportedBytes_; }
  std::uint64_t lastReportedRate() const { return lastReportedRate_; }

 private:
  void resetCounters();

  std::uint64_t accElapsedMs_ = 0;
  std::uint64_t accBytes_ = 0;
  std::uint32_t segStart_ = 0;
  std::uint64_t segBytes_ = 0;
  std::uint32_t lastReportTick_ = 0;
  std::uint64_t lastReportedBytes_ = 0;
  std::uint64_t lastReportedRate_ = 0;
  std::uint32_t intervalMs_ = 100;
  std::uint32_t rateMode_ = 0;
};

}  // namespace complib
