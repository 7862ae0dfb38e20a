// The pool of local RTP ports: the even ports 20000, 20002, ... 50718 (the
// odd neighbour of each is left for RTCP). A port is available, in use, or
// waiting: one that failed to bind is offered again only 60 s later. The
// pool is built once per load of the library; a port in use is never
// handed out twice.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarnbridge {

constexpr int kRtpPoolFirstPort = 20000;
constexpr int kRtpPoolEntries = 15360;
constexpr int kRtpBadPortSeconds = 60;

class RtpPortPool {
 public:
  using Clock = std::function<std::time_t()>;
  using LogFn = std::function<void(const std::string&)>;

  // Without a clock the pool reads the system time; tests pass their own.
  explicit RtpPortPool(Clock clock = nullptr, LogFn log = nullptr);

  // The first available port (marked in use), or 0 with a log line.
  int getAvailable();
  // The port failed to bind: it waits 60 s before it is offered again.
  void markBad(int port);
  // The port is free again.
  void release(int port);
  // The port was bound: its waiting time is cleared.
  void bound(int port);
  // Takes a named port: 1 when it was available (now in use), 0 when it is
  // in use or waiting, -1 when it is not a pool port (nothing changes).
  int claim(int port);

  struct Counts {
    int available = 0, inUse = 0, waiting = 0;
  };
  Counts counts() const;

 private:
  struct Entry {
    bool available = true;
    std::time_t retry = 0;  // 0: none
  };
  // Index of a pool port, or -1.
  static int indexOf(int port);
  std::time_t now() const;
  Counts countsLocked() const;

  Clock clock_;
  LogFn log_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
};

// The library's pool (the application object holds it).
RtpPortPool& rtpPortPool();

}  // namespace tarnbridge
