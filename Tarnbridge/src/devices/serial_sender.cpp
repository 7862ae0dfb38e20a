/*
 * Sends queued serial bytes from a background thread of the record. queueSerialData appends a
 * chunk and starts senderLoop when running is false; the loop copies chunks into a Block of one
 * channel, and flush sends it as a frame when it is full, when the channel changes or when the
 * queue is found empty. The queue's lock guards chunks and running but is released before a frame
 * is sent, so callers can queue during a send. stopSerialSender raises the abort flag, which
 * pauseFor sees, and joins the thread.
 */
#include "devices/serial_sender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/command_timings.h"
#include "devices/device_io.h"
#include "platform/thread.h"
#include "runtime/events.h"
#include "runtime/thread_names.h"
#include "runtime/threads.h"
#include "protocol/commands.h"

namespace tarnbridge {

namespace {

struct Block {
  std::uint8_t bytes[kSerialBlock];
  int count = 0;
  int channel = -1;  // none
};

// Sets pause itself, so the loop assigns its own pause before calling flush; the other order would
// lose the wait after a frame.
void flush(DeviceRecord& d, Block& b, int& pause) {
  std::uint8_t frame[4 + kSerialBlock];
  frame[0] = DLE;
  frame[1] = wire(HostCommand::SerialData);
  frame[2] = static_cast<std::uint8_t>(b.channel);
  frame[3] = static_cast<std::uint8_t>(b.count);
  std::memcpy(frame + 4, b.bytes, static_cast<size_t>(b.count));
  sendUnblocked(d, frame, 4 + b.count, 0, false);
  debugText("sendSerialData: Sending %d bytes", b.count);
  b.count = 0;
  b.channel = -1;
  pause = commandTimings().serialFirstPauseMs;
}

// Sleeps ms in short steps; false when the sender is to stop.
bool pauseFor(DeviceRecord& d, int ms) {
  // 25 ms is slept as 10, 10 and 5, so an abort is noticed within about one step.
  for (int left = ms; left > 0; left -= 10) {
    if (d.bAbortSend.load()) return false;
    platform::sleepMs(std::min(left, 10));
  }
  return !d.bAbortSend.load();
}

void senderLoop(DeviceRecord& d) {
  platform::setCurrentThreadName(threadName(ThreadRole::SendSerialData));
  unsigned self = platform::currentThreadId();
  d.threadSendDataID = self;
  const CommandTimings& t = commandTimings();
  SerialQueue& q = d.serial;
  Block block;
  int pause = t.serialFirstPauseMs;
  int empty = 0;
  bool idle = false;
  while (pauseFor(d, pause)) {
    // A firmware transfer has the connection: the queue waits for its end.
    if (d.tcpFirmwareUpdate.load()) {
      pause = t.serialBusyPauseMs;
      continue;
    }
    std::unique_lock<std::mutex> g(q.lock);
    if (q.chunks.empty()) {
      if (++empty > t.serialIdlePasses) {
        q.running = false;  // a caller from now on starts a new sender
        idle = true;
        break;
      }
      g.unlock();
      pause = t.serialIdlePauseMs;
      if (block.count > 0) flush(d, block, pause);
      continue;
    }
    empty = 0;
    SerialChunk& c = q.chunks.front();
    if (block.count > 0 && block.channel != c.channel) {
      g.unlock();
      flush(d, block, pause);  // the chunk waits for the next pass
      continue;
    }
    // With 50 bytes in the block and a chunk of 30, n is 14: the block fills and is flushed, used
    // stays at 14 and the next pass copies the other 16.
    std::size_t n = std::min<std::size_t>(kSerialBlock - block.count, c.bytes.size() - c.used);
    std::memcpy(block.bytes + block.count, c.bytes.data() + c.used, n);
    block.count += static_cast<int>(n);
    block.channel = c.channel;
    c.used += n;
    if (c.used == c.bytes.size()) q.chunks.pop_front();
    g.unlock();
    pause = t.serialBusyPauseMs;
    if (block.count == kSerialBlock) flush(d, block, pause);
  }
  if (!idle) {
    std::lock_guard<std::mutex> g(q.lock);
    q.running = false;
  }
  if (idle)
    debugText("threadSendSerialData: Exiting serial thread for socket %d (%d) due to no data for 30 seconds",
              d.socket.load(), d.deviceId.load());
  // running is already false, so a new sender may have stored its id here; only this thread's own
  // id is cleared.
  d.threadSendDataID.compare_exchange_strong(self, 0u);
  debugText("threadSendSerialData: Stack Usage %d", 0);
}

}  // namespace

int queueSerialData(DeviceRecord& d, int channel, const std::uint8_t* bytes, int length) {
  SerialQueue& q = d.serial;
  std::vector<platform::Thread> done;
  int result = 0;
  {
    std::lock_guard<std::mutex> g(q.lock);
    if (q.closed) return ZU_ERR_NO_DEVICE;
    q.chunks.push_back(SerialChunk{channel, std::vector<std::uint8_t>(bytes, bytes + length), 0});
    q.bytesQueued += static_cast<std::uint64_t>(length);
    if (!q.running) {
      // The last sender's object makes room for the new thread and is joined below, outside the
      // lock.
      if (q.thread.joinable()) q.retired.push_back(std::move(q.thread));
      q.running = true;
      DeviceRecord* dp = &d;
      if (!q.thread.start([dp] { senderLoop(*dp); }, kThreadStackBytes)) {
        q.running = false;
        q.chunks.pop_back();
        q.bytesQueued -= static_cast<std::uint64_t>(length);
        result = ZU_ERR_THREAD;
      }
    }
    done = takeRetired(q);
  }
  joinOthers(q, done);
  return result;
}

void stopSerialSender(DeviceRecord& d) {
  // Without the flag the join would wait until the sender had gone idle.
  d.bAbortSend = 1;
  closeSerialQueue(d.serial);
}

std::uint64_t serialBytesQueued(DeviceRecord& d) {
  std::lock_guard<std::mutex> g(d.serial.lock);
  return d.serial.bytesQueued;
}

}  // namespace tarnbridge
