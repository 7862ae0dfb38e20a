// The library's worker thread families, their stop signals and the
// library-wide stop flag. ZuStop raises every signal and sets the flag,
// ZuStart clears them; a thread polls its family's signal at its interval
// and ends when it is raised.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "platform/sync.h"

namespace tarnbridge {

enum class StopRole { Listener, Connection, GroupAudio, UdpRecv, Worker, SharedRtp, Count };
constexpr int kListenerPollMs = 75;
constexpr int kConnectionPollMs = 15;
constexpr int kGroupAudioPollMs = 10;
constexpr int kUdpRecvPollMs = 25;
constexpr int kWorkerPollMs = 500;
constexpr int kSharedRtpPollMs = 10;

// Stack size of every library thread: room for the 4096- and 10240-byte
// format buffers with sanitizers on.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;

class StopControl {
 public:
  std::atomic<int> flag{0};  // set by ZuStop, cleared by ZuStart
  // Rung when a connection is asked to end by a flag (an abort): running
  // connection threads sleep on it besides their socket and stop signal.
  platform::WakeBell connectionBell;

  platform::StopSignal& signal(StopRole role) { return signals_[static_cast<int>(role)]; }
  void raiseAll() {
    for (auto& s : signals_) s.raise();
  }
  void clearAll() {
    for (auto& s : signals_) s.clear();
  }

 private:
  std::array<platform::StopSignal, static_cast<int>(StopRole::Count)> signals_;
};

// The library's stop control (the application object holds it).
StopControl& stopControl();

inline platform::StopSignal& stopSignal(StopRole role) {
  return stopControl().signal(role);
}
inline bool stopRequested() {
  return stopControl().flag.load() != 0;
}

// RTP sender threads (of devices and groups) running now: each counts
// itself while it runs; the collector's lines report the number.
inline std::atomic<int>& rtpSenderThreads() {
  static std::atomic<int> running{0};
  return running;
}

}  // namespace tarnbridge
