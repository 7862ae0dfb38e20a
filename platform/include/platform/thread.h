// Worker threads with a chosen stack size and a best-effort priority.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <pthread.h>

namespace platform {

// Thread priority levels as the host names them: -15 idle, -2 lowest,
// -1 below normal, 0 normal, 1 above normal, 2 highest, 15 time critical.
// On Linux they map to nice values; a level that needs privileges we do not
// have is left at the default without complaint.
bool setCurrentThreadPriority(int level);

// Names the calling thread for debuggers and process listings; the name is
// cut to the 15 characters the system keeps. False when it was refused.
bool setCurrentThreadName(const char* name);
// The calling thread's name as the system keeps it.
std::string currentThreadName();

// Small stable number for the calling thread (the kernel's thread id).
unsigned currentThreadId();

// Sleeps for ms milliseconds; negative values count as 0.
void sleepMs(int ms);

// For tests only: while a hook is set, every Thread::start asks it first
// (on the starting thread), and a true answer makes that start fail as if
// the system had refused the thread: nothing runs and start returns false.
// Null (the default) turns it off. Lets tests reach the paths of a thread
// that cannot be started.
void setThreadStartFault(std::function<bool()> hook);

// One owner of a thread's handle. Any number of threads may ask to join
// it, at the same time: the first does the join, the others wait for that
// join to end (or find the thread already joined), so the thread is joined
// exactly once. The thread itself asking is not made to wait for its own
// end: with nobody else joining it, it is detached and frees its
// resources as it ends. A start of a Thread that still holds a thread (not
// yet joined) fails.
class Thread {
public:
  Thread() = default;
  ~Thread();  // joins if still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Takes the other's thread (after joining this one's). A Thread being
  // joined is moved only once that join has ended.
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;

  // Starts fn on a new thread with at least stackBytes of stack. False when
  // the thread could not be made (nothing runs then), or when this Thread
  // still holds a thread that has not been joined.
  bool start(std::function<void()> fn, std::size_t stackBytes = 0, int priority = 0);
  // True from a successful start until the join (or the detach) has ended.
  bool joinable() const;
  void join();
  // The started thread's kernel id (0 until it has run its first line).
  unsigned id() const;

private:
  struct Start;
  mutable std::mutex lock_;
  std::condition_variable joined_;  // a join has ended
  pthread_t handle_{};
  bool started_ = false;
  bool joining_ = false;  // a join is under way, outside the lock
  unsigned joins_ = 0;    // joins ended so far
  std::shared_ptr<Start> start_;
};

} // namespace platform
