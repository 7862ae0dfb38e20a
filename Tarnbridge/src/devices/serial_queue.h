// The queue of bytes a host passes to an endpoint's serial ports, and the
// state of the thread that sends them (devices/serial_sender.h).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace tarnbridge {

struct SerialChunk {
  int channel = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;  // bytes of it already moved into a block
};

// One per record, for the record's whole life. Everything in it is under
// lock: callers append and decide to start a sender under it, and the
// sender decides to leave under it, so bytes queued while a sender leaves
// are taken by the next one.
struct SerialQueue {
  std::mutex lock;
  std::deque<SerialChunk> chunks;
  bool running = false;     // a sender is running and has not decided to leave
  bool closed = false;      // the record is being released: no new sender
  platform::Thread thread;  // the current (or last) sender
  // Senders that ended (or are ending) and were not joined yet: a sender
  // that queues bytes from its own callback cannot join itself.
  std::vector<platform::Thread> retired;
  std::uint64_t bytesQueued = 0;
};

// Takes the retired senders out of the queue (under q.lock).
std::vector<platform::Thread> takeRetired(SerialQueue& q);
// Joins the given threads, except the calling one (which is kept for
// whoever comes next).
void joinOthers(SerialQueue& q, std::vector<platform::Thread>& done);
// No sender starts any more; the running one is stopped (its record's send
// abort flag must be raised first) and joined, never by itself.
void closeSerialQueue(SerialQueue& q);

}  // namespace tarnbridge
