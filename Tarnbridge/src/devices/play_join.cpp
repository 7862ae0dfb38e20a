/*
 * Ends the record's play thread in two separate steps: stopPlayThread signals it and waits for its
 * id to become 0, joinPlayThread takes the thread object and joins it.
 */
#include "devices/play_join.h"

#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/events.h"

namespace tarnbridge {

namespace {

// How long the connection waits for a play thread it told to stop.
constexpr int kStopPlayWaitMs = 2000;

}  // namespace

void joinPlayThread(DeviceRecord& d) {
  platform::Thread old;
  {
    std::lock_guard<std::mutex> g(d.audio.threadLock);
    old = std::move(d.playThread);
  }
  old.join();
}

void stopPlayThread(DeviceRecord& d, const char* line) {
  if (d.threadID.load() == 0) return;
  // The flag precedes the two wake-ups, so a thread roused by either finds it already set.
  d.audio.abortImmediately = true;
  d.stopEvent.set();
  d.audio.wakeReader();
  std::uint64_t end = platform::monotonicMs() + kStopPlayWaitMs;
  while (d.threadID.load() != 0 && !d.bAbort.load() && !d.audio.inCallback.load() &&
         platform::monotonicMs() < end)
    platform::sleepMs(10);
  debugText(line, d.socket.load(), d.deviceId.load());
}

}  // namespace tarnbridge
