#include "devices/play_join.h"

#include <mutex>

#include "platform/thread.h"

namespace tarnbridge {

void joinPlayThread(DeviceRecord& d) {
  platform::Thread old;
  {
    std::lock_guard<std::mutex> g(d.audio.threadLock);
    old = std::move(d.playThread);
  }
  old.join();
}

}  // namespace tarnbridge
