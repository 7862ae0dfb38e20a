/*
 * Wakes threads through eventfd descriptors, in two forms. StopSignal is a lasting flag under a
 * mutex, with a condition variable for waitFor, and stays set until clear. WakeBell has neither
 * flag nor lock: its rings add up in the kernel's counter until take empties it.
 */
#include "platform/sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor's counter is non-zero exactly while the flag is set: both
// change together under the lock.
void StopSignal::raise() {
  {
    std::lock_guard<std::mutex> l(m_);
    if (!raised_ && fd_ >= 0) {
      std::uint64_t one = 1;
      while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    raised_ = true;
  }
  cv_.notify_all();
}

void StopSignal::clear() {
  std::lock_guard<std::mutex> l(m_);
  if (raised_ && fd_ >= 0) {
    std::uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  raised_ = false;
}

bool StopSignal::raised() const {
  return raised_.load();
}

bool StopSignal::waitFor(int timeoutMs) {
  std::unique_lock<std::mutex> l(m_);
  auto ready = [this] { return raised_.load(); };
  // A negative time waits without limit; otherwise false means that time ran out with the flag
  // unset.
  if (timeoutMs < 0) {
    cv_.wait(l, ready);
    return true;
  }
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready);
}

WakeBell::WakeBell() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeBell::~WakeBell() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeBell::ring() {
  if (fd_ < 0) return;
  std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read zeroes the counter, so several rings count as one. Without a ring it returns at once,
// as the descriptor is non-blocking.
void WakeBell::take() {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
