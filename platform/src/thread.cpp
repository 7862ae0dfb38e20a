/*
 * Starts, names, prioritises and joins pthreads. A Thread keeps its handle and state under lock_,
 * and shares a Start block with the thread it runs, so either side may let go first. The
 * destructor and move assignment go through join(), which lets one caller do the pthread_join
 * while others wait on joined_.
 */
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {
// Higher levels map to lower nice values; from 15 up or -15 down the extremes apply, and levels
// without a case, such as 3, give 0.
int niceForLevel(int level) {
  if (level <= -15) return 19;
  if (level >= 15) return -20;
  switch (level) {
    case -2: return 10;
    case -1: return 5;
    case 1: return -5;
    case 2: return -10;
    default: return 0;
  }
}
std::atomic<bool> g_faultSet{false};
std::mutex g_faultLock;
std::function<bool()> g_fault;

// Whether the test hook refuses this start.
bool startRefused() {
  if (!g_faultSet.load(std::memory_order_acquire)) return false;
  std::function<bool()> hook;
  {
    // The hook is copied under the lock and called after it is released, so it may itself call
    // setThreadStartFault without deadlock.
    std::lock_guard<std::mutex> g(g_faultLock);
    hook = g_fault;
  }
  return hook && hook();
}
} // namespace

void setThreadStartFault(std::function<bool()> hook) {
  std::lock_guard<std::mutex> g(g_faultLock);
  g_fault = std::move(hook);
  g_faultSet.store(static_cast<bool>(g_fault), std::memory_order_release);
}

bool setCurrentThreadPriority(int level) {
  // On Linux the nice value is per thread when addressed by thread id.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), niceForLevel(level)) == 0;
}

bool setCurrentThreadName(const char* name) {
  // Linux allows 15 bytes and a terminator; a longer name is cut here, since pthread_setname_np
  // would refuse it.
  char cut[16] = {};
  std::strncpy(cut, name ? name : "", sizeof cut - 1);
  return pthread_setname_np(pthread_self(), cut) == 0;
}

std::string currentThreadName() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

unsigned currentThreadId() { return static_cast<unsigned>(syscall(SYS_gettid)); }

void sleepMs(int ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // After a signal ts holds the time left, so the retry sleeps only the remainder.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

struct Thread::Start {
  std::function<void()> fn;
  int priority = 0;
  std::atomic<unsigned> tid{0};
};

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept { *this = std::move(other); }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    std::unique_lock<std::mutex> o(other.lock_);
    // A join under way on other must finish first, as it still changes other's state after
    // pthread_join returns.
    other.joined_.wait(o, [&] { return !other.joining_; });
    std::lock_guard<std::mutex> l(lock_);
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
    start_ = std::move(other.start_);
  }
  return *this;
}

bool Thread::start(std::function<void()> fn, std::size_t stackBytes, int priority) {
  std::lock_guard<std::mutex> l(lock_);
  if (started_) return false;
  if (startRefused()) {
    errno = EAGAIN;  // what the system says when it refuses a thread
    return false;
  }
  auto s = std::make_shared<Start>();
  s->fn = std::move(fn);
  s->priority = priority;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackBytes) {
    long page = sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages: 10000 bytes with 4096-byte pages become 12288.
    std::size_t size = (stackBytes + page - 1) / page * page;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, size);
  }
  // The new thread takes over and deletes this heap copy; it is deleted here only when
  // pthread_create fails.
  auto* arg = new std::shared_ptr<Start>(s);
  int rc = pthread_create(
      &handle_, &attr,
      [](void* p) -> void* {
        std::shared_ptr<Start> st = std::move(*static_cast<std::shared_ptr<Start>*>(p));
        delete static_cast<std::shared_ptr<Start>*>(p);
        st->tid = currentThreadId();
        if (st->priority) setCurrentThreadPriority(st->priority);
        st->fn();
        st->fn = nullptr;  // drop captures on the thread that used them
        return nullptr;
      },
      arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return false;
  }
  start_ = std::move(s);
  started_ = true;
  return true;
}

bool Thread::joinable() const {
  std::lock_guard<std::mutex> l(lock_);
  return started_;
}

void Thread::join() {
  std::unique_lock<std::mutex> l(lock_);
  if (!started_) return;
  if (pthread_equal(handle_, pthread_self())) {
    // A thread cannot wait for its own end. Another thread joining it
    // finishes as it ends; with none, it frees its resources by itself.
    if (!joining_) {
      pthread_detach(handle_);
      started_ = false;
      ++joins_;
    }
    return;
  }
  if (joining_) {
    // Another caller joins it: wait for that join, never join twice.
    const unsigned seen = joins_;
    joined_.wait(l, [&] { return joins_ != seen; });
    return;
  }
  joining_ = true;
  const pthread_t h = handle_;
  // Unlocked while waiting, so the ending thread can itself call methods of this Thread without
  // deadlock.
  l.unlock();
  pthread_join(h, nullptr);
  l.lock();
  joining_ = false;
  started_ = false;
  ++joins_;
  joined_.notify_all();
}

unsigned Thread::id() const {
  std::lock_guard<std::mutex> l(lock_);
  // 0 until the new thread has stored its tid; the value stays readable after a join.
  return start_ ? start_->tid.load() : 0;
}

} // namespace platform
