/*
 * Hands out local RTP ports from a fixed table, one entry for each even port. An entry's state
 * comes from two fields: whether it is available, and a retry time that holds it back after a
 * failed bind. No timer runs; an expired retry time is cleared when a port is next asked for. One
 * lock guards the table.
 */
#include "rtp/port_pool.h"

#include <cstdio>

namespace tarnbridge {

RtpPortPool::RtpPortPool(Clock clock, LogFn log)
    : clock_(std::move(clock)), log_(std::move(log)), entries_(kRtpPoolEntries) {}

std::time_t RtpPortPool::now() const {
  return clock_ ? clock_() : std::time(nullptr);
}

int RtpPortPool::indexOf(int port) {
  int offset = port - kRtpPoolFirstPort;
  // Port 20006 gives index 3, 20007 is odd and gives -1, and 50718 gives 15359, the last index.
  if (offset < 0 || (offset & 1) || offset / 2 >= kRtpPoolEntries) return -1;
  return offset / 2;
}

RtpPortPool::Counts RtpPortPool::countsLocked() const {
  Counts c;
  for (const Entry& e : entries_) {
    // Availability is tested first, so a port in use counts as such even if it has a retry time.
    // An expired wait still counts as waiting until a request clears it.
    if (!e.available)
      ++c.inUse;
    else if (e.retry)
      ++c.waiting;
    else
      ++c.available;
  }
  return c;
}

RtpPortPool::Counts RtpPortPool::counts() const {
  std::lock_guard<std::mutex> g(lock_);
  return countsLocked();
}

int RtpPortPool::getAvailable() {
  std::string line;
  {
    std::lock_guard<std::mutex> g(lock_);
    std::time_t t = now();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (e.available && e.retry && e.retry <= t) e.retry = 0;
      if (e.available && !e.retry) {
        e.available = false;
        return kRtpPoolFirstPort + 2 * int(i);
      }
    }
    Counts c = countsLocked();
    char text[160];
    std::snprintf(text, sizeof text,
                  "getAvailableRTPport: FAILED finding an available RTP port.  %d->Available, %d->inUse, "
                  "%d->Waiting",
                  c.available, c.inUse, c.waiting);
    line = text;
  }
  // Called after the lock is released, so a log function may use the pool without a deadlock.
  if (log_) log_(line);
  return 0;
}

void RtpPortPool::markBad(int port) {
  int i = indexOf(port);
  if (i < 0) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    entries_[std::size_t(i)].available = true;
    // Available together with a retry time means waiting: failing at second 1000, the port is
    // offered again from 1060.
    entries_[std::size_t(i)].retry = now() + kRtpBadPortSeconds;
  }
  if (log_) log_("badRTPport: Port " + std::to_string(port) + " Marked Bad");
}

void RtpPortPool::release(int port) {
  int i = indexOf(port);
  if (i < 0) return;
  std::lock_guard<std::mutex> g(lock_);
  // The retry time is left alone, so releasing a port just marked bad does not cut its wait short.
  entries_[std::size_t(i)].available = true;
}

void RtpPortPool::bound(int port) {
  int i = indexOf(port);
  if (i < 0) return;
  std::lock_guard<std::mutex> g(lock_);
  entries_[std::size_t(i)].retry = 0;
}

int RtpPortPool::claim(int port) {
  int i = indexOf(port);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> g(lock_);
  Entry& e = entries_[std::size_t(i)];
  if (e.available && e.retry && e.retry <= now()) e.retry = 0;
  // Waiting and used ports give the same answer, and the entry stays as it was.
  if (!e.available || e.retry) return 0;
  e.available = false;
  return 1;
}

}  // namespace tarnbridge
