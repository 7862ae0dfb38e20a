#include "rtp/shared_rtp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Tarnbridge.h"
#include "discovery/library_adapters.h"
#include "rtp/port_pool.h"
#include "rtp/rtp_receive.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/session.h"
#include "runtime/threads.h"

namespace tarnbridge {

namespace {

void threadSharedRTP(const SessionPtr& s, int sock, int port) {
  debugText("threadSharedRTP: Starting shared RTP thread for port %d", port);
  platform::StopSignal& stop = stopSignal(StopRole::SharedRtp);
  std::uint8_t buf[4096];
  try {
    while (!s->sharedRtpStop.load() && !stop.raised()) {
      pollfd p[2] = {{sock, POLLIN, 0}, {stop.pollFd(), POLLIN, 0}};
      if (::poll(p, stop.pollFd() >= 0 ? 2 : 1, kSharedRtpPollMs) <= 0) continue;
      for (int k = 0; k < 64; ++k) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n =
            recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) break;
        processSharedRTP(buf, std::size_t(n), from);
      }
    }
  } catch (...) {
    debugText("threadSharedRTP: Caught thread crash - exitting");
  }
  debugText("threadSharedRTP: Shutting down shared RTP thread for port %d", port);
}

bool onSharedThread(ZuSession& s) {
  platform::CsGuard t(s.threadLock);
  return s.threadSharedRTP.joinable() && s.threadSharedRTP.id() == platform::currentThreadId();
}

// Under the configuration lock. The thread is joined without sharedRtpLock
// held: it raises debug lines, and a host callback may send a greeting,
// which takes that lock. A stop may join the same thread at the same time
// (it does not take the configuration lock): the Thread joins it once, and
// whichever of the two comes second waits for that join.
void releaseLocked(ZuSession& s) {
  s.sharedRtpStop = true;
  if (onSharedThread(s)) return;
  s.threadSharedRTP.join();
  std::lock_guard<std::mutex> g(s.sharedRtpLock);
  if (s.sharedRtpSocket >= 0) ::close(s.sharedRtpSocket);
  s.sharedRtpSocket = -1;
  if (s.sharedRtpEnabled.exchange(false)) rtpPortPool().release(s.sharedRtpPort.load());
  s.sharedRtpPort = 0;
}

}  // namespace

void releaseSharedRtp(ZuSession& s) {
  std::lock_guard<std::mutex> c(s.sharedRtpConfigLock);
  releaseLocked(s);
}

int configureSharedRtp(ZuSession& s, int port, int enable) {
  // The thread cannot end itself and then start again.
  if (onSharedThread(s)) return ZU_ERR_BUSY;
  std::lock_guard<std::mutex> c(s.sharedRtpConfigLock);
  // ZuClose releases the shared port after the session is closed, under
  // this lock: a call that comes later makes nothing.
  if (s.closed.load()) return ZU_ERR_SESSION;
  releaseLocked(s);
  if (!enable) return ZU_SUCCESS;
  if (port <= 0 || port > 0xffff) return ZU_ERR_RANGE;
  if (rtpPortPool().claim(port) == 0) {
    debugText("ZuRTPConfig: Port %d already in use before bind, can not set RTP Config", port);
    return ZU_ERR_SOCKET;
  }
  auto giveBack = [&] { rtpPortPool().release(port); };
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(std::uint16_t(port));
  if (fd < 0 || !testBind(htons(std::uint16_t(port))) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    debugText("ZuRTPConfig:UDP Command Bind Failed for port %d, error = %d", port, errno);
    if (fd >= 0) ::close(fd);
    giveBack();
    return ZU_ERR_SOCKET;
  }
  debugText("ZuRTPConfig: Shared RTP socket 0x%x is bound to port %d", static_cast<unsigned>(fd), port);
  {
    std::lock_guard<std::mutex> g(s.sharedRtpLock);
    s.sharedRtpSocket = fd;
    s.sharedRtpPort = port;
  }
  s.sharedRtpStop = false;
  SessionPtr self = findSession(s.handle);
  bool started = false;
  if (self) {
    platform::CsGuard t(s.threadLock);
    started = s.threadSharedRTP.start([self, fd, port] { threadSharedRTP(self, fd, port); },
                                      kThreadStackBytes, libraryOptions().threadPriority.load());
  }
  std::lock_guard<std::mutex> g(s.sharedRtpLock);
  if (!started) {
    // A session that a ZuClose unlinked meanwhile gets no thread either.
    if (self) debugText("ZuRTPConfig: Could not start threadSharedRTP ***");
    ::close(fd);
    s.sharedRtpSocket = -1;
    s.sharedRtpPort = 0;
    giveBack();
    return self ? ZU_ERR_THREAD : ZU_ERR_SESSION;
  }
  s.sharedRtpEnabled = true;
  return ZU_SUCCESS;
}

}  // namespace tarnbridge
