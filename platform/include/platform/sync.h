// Locks and signals used across the code base.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

// A re-entrant lock: the thread that holds it may enter again, and must
// leave as often as it entered.
class CriticalSection {
 public:
  void enter() { m_.lock(); }
  bool tryEnter() { return m_.try_lock(); }
  void leave() { m_.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// Scoped holder of a CriticalSection.
class CsGuard {
 public:
  explicit CsGuard(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~CsGuard() { cs_.leave(); }
  CsGuard(const CsGuard&) = delete;
  CsGuard& operator=(const CsGuard&) = delete;

 private:
  CriticalSection& cs_;
};

// An event that stays set until it is reset (manual reset), or that lets one
// waiter through and resets itself (auto reset).
class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false)
      : manual_(manualReset), set_(initiallySet) {}

  void set() {
    {
      std::lock_guard<std::mutex> l(m_);
      set_ = true;
    }
    if (manual_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  void reset() {
    std::lock_guard<std::mutex> l(m_);
    set_ = false;
  }
  bool isSet() const {
    std::lock_guard<std::mutex> l(m_);
    return set_;
  }
  // Waits up to timeoutMs (negative: without limit). True when the event was
  // set (and, for an auto-reset event, taken).
  bool wait(int timeoutMs = -1) {
    std::unique_lock<std::mutex> l(m_);
    auto ready = [this] { return set_; };
    if (timeoutMs < 0)
      cv_.wait(l, ready);
    else if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready))
      return false;
    if (!manual_) set_ = false;
    return true;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
};

// Level-triggered stop request for a family of worker threads. Once raised,
// every wait returns "stop" at once until it is cleared for a new run; any
// thread may raise or clear it.
//
// It also has a descriptor that is readable exactly while the signal is
// raised, so a thread can wait on its sockets and the stop request in one
// poll. When no descriptor could be made (descriptors used up when the
// signal was built), pollFd() is -1 and such a thread has to poll the
// signal at a short interval instead.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void raise();
  void clear();
  bool raised() const;
  // Waits up to timeoutMs; true means "stop", false means the time ran out.
  bool waitFor(int timeoutMs);
  // Readable while raised; -1 when there is none.
  int pollFd() const { return fd_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> raised_{false};  // changed under m_, read without it
  const int fd_;
};

// A descriptor many threads poll to be woken together, for requests that
// have no descriptor of their own (a flag another thread set): ring() makes
// it readable; a woken thread take()s it, which makes it quiet again, and
// then looks at its flags. A thread that was not polling at the ring may
// miss it, so waiters still bound their waits. pollFd() is -1 when no
// descriptor could be made.
class WakeBell {
 public:
  WakeBell();
  ~WakeBell();
  WakeBell(const WakeBell&) = delete;
  WakeBell& operator=(const WakeBell&) = delete;

  void ring();
  void take();
  int pollFd() const { return fd_; }

 private:
  const int fd_;
};

// Reader/writer lock that prefers writers: once a writer waits, new readers
// wait behind it. The thread that holds it exclusively may enter again, in
// either mode, without blocking on itself.
class RwLock {
 public:
  void lockShared() {
    std::unique_lock<std::mutex> l(m_);
    if (writer_ == std::this_thread::get_id()) {
      ++writerNestedShared_;
      return;
    }
    cv_.wait(l, [this] { return writerDepth_ == 0 && writersWaiting_ == 0; });
    ++readers_;
  }
  void unlockShared() {
    std::unique_lock<std::mutex> l(m_);
    if (writer_ == std::this_thread::get_id() && writerNestedShared_ > 0) {
      --writerNestedShared_;
      return;
    }
    if (--readers_ == 0) cv_.notify_all();
  }
  void lockExclusive() {
    std::unique_lock<std::mutex> l(m_);
    auto me = std::this_thread::get_id();
    if (writer_ == me) {
      ++writerDepth_;
      return;
    }
    ++writersWaiting_;
    cv_.wait(l, [this] { return writerDepth_ == 0 && readers_ == 0; });
    --writersWaiting_;
    writer_ = me;
    writerDepth_ = 1;
  }
  void unlockExclusive() {
    std::unique_lock<std::mutex> l(m_);
    if (--writerDepth_ == 0) {
      writer_ = std::thread::id();
      cv_.notify_all();
    }
  }
  int readers() const {
    std::lock_guard<std::mutex> l(m_);
    return readers_;
  }
  int writersWaiting() const {
    std::lock_guard<std::mutex> l(m_);
    return writersWaiting_;
  }
  bool heldExclusiveByMe() const {
    std::lock_guard<std::mutex> l(m_);
    return writer_ == std::this_thread::get_id();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  int writerDepth_ = 0;
  int writerNestedShared_ = 0;
  std::thread::id writer_;
};

}  // namespace platform
