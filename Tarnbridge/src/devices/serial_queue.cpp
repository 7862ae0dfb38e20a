/*
 * Moves ended sender threads out of the queue under its lock and joins them after releasing it,
 * since a sender needs that lock to leave.
 */
#include "devices/serial_queue.h"

#include <utility>

namespace tarnbridge {

void joinOthers(SerialQueue& q, std::vector<platform::Thread>& done) {
  for (platform::Thread& th : done) {
    if (th.id() != 0 && th.id() == platform::currentThreadId()) {
      std::lock_guard<std::mutex> g(q.lock);
      q.retired.push_back(std::move(th));
      continue;
    }
    th.join();
  }
}

std::vector<platform::Thread> takeRetired(SerialQueue& q) {
  std::vector<platform::Thread> out;
  for (platform::Thread& th : q.retired)
    if (th.joinable()) out.push_back(std::move(th));
  q.retired.clear();
  return out;
}

void closeSerialQueue(SerialQueue& q) {
  std::vector<platform::Thread> done;
  {
    std::lock_guard<std::mutex> g(q.lock);
    // queueSerialData tests closed under this lock, so no sender starts after the last one is
    // retired here.
    q.closed = true;
    if (q.thread.joinable()) q.retired.push_back(std::move(q.thread));
    done = takeRetired(q);
  }
  joinOthers(q, done);
}

}  // namespace tarnbridge
