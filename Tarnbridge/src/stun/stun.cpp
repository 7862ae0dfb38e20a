#include "stun/stun.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "Tarnbridge.h"
#include "protocol/command_timings.h"
#include "platform/thread.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/thread_names.h"
#include "runtime/threads.h"

namespace tarnbridge {

namespace {

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::uint16_t kMaxMessageLength = 368;

struct StunListener {
  std::mutex lock;  // serialises start and stop
  int socket = -1;
  int port = 0;  // the port the socket is bound to
  platform::Thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> checked{0}, passed{0};
};

void stopLocked(StunListener& s);

// Its thread is stopped when the library goes (unloaded or at exit) by the
// application object's clean-up. The application object makes the listener
// while it is being constructed (prepareStunListener), so the listener is
// destroyed after it, never before that clean-up.
StunListener& stun() {
  static StunListener listener;
  return listener;
}

void threadStun(int fd) {
  platform::setCurrentThreadName(threadName(ThreadRole::Stun));
  StunListener& s = stun();
  std::uint8_t buf[kStunReadSize];
  while (!s.stop.load()) {
    // A close does not wake a reader here: wait a while for a datagram,
    // then look at the stop flag again.
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, commandTimings().stunSleepMs);
    if (r <= 0 || s.stop.load()) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) continue;  // an error, or an empty datagram: nothing to check
    ++s.checked;
    if (isStunRequestShape(buf, static_cast<std::size_t>(n))) ++s.passed;
  }
  debugText("threadStun: Stack Usage %d", 0);
  s.running = false;
}

// Under s.lock: the thread is stopped and joined; the socket stays.
void stopThreadLocked(StunListener& s) {
  if (s.thread.joinable()) {
    s.stop = true;
    s.thread.join();
  }
  s.stop = false;
}

// Under s.lock: the thread is stopped and joined, then the socket closed.
void stopLocked(StunListener& s) {
  stopThreadLocked(s);
  if (s.socket >= 0) ::close(s.socket);
  s.socket = -1;
  s.port = 0;
}

// Under s.lock, with no thread running: a thread for the socket fd.
bool startThreadLocked(StunListener& s, int fd) {
  s.running = true;
  if (s.thread.start([fd] { threadStun(fd); }, kThreadStackBytes)) return true;
  s.running = false;
  return false;
}

// A UDP socket bound to the any-address and port, or -1 with errno.
int bindStunPort(int port) {
  if (port < 1 || port > 65535) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

bool isStunRequestShape(const std::uint8_t* b, std::size_t length) {
  if (!b || length < kStunHeaderSize) return false;
  std::uint16_t type = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  std::uint16_t messageLength = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
  std::uint32_t cookie =
      std::uint32_t(b[4]) << 24 | std::uint32_t(b[5]) << 16 | std::uint32_t(b[6]) << 8 | b[7];
  return (type & 0xC000) == 0 && cookie == kMagicCookie && messageLength % 4 == 0 &&
         messageLength <= kMaxMessageLength;
}

void prepareStunListener() {
  (void)stun();
}

void stopStun() {
  StunListener& s = stun();
  std::lock_guard<std::mutex> g(s.lock);
  stopLocked(s);
}

std::uint64_t stunChecked() {
  return stun().checked.load();
}
std::uint64_t stunPassed() {
  return stun().passed.load();
}
bool stunRunning() {
  return stun().running.load();
}

}  // namespace tarnbridge

extern "C" TARNBRIDGE_API int ZuStunStart(int handle, int port) {
  using namespace tarnbridge;
  if (!findSession(handle)) return ZU_ERR_SESSION;
  StunListener& s = stun();
  std::lock_guard<std::mutex> g(s.lock);
  // The running listener goes only once its successor has its port: a
  // restart on the same port keeps the bound socket, one on a port that
  // cannot be bound leaves the running listener as it is.
  const int old = s.socket;
  int fd = old >= 0 && port == s.port ? old : bindStunPort(port);
  if (fd < 0) {
    debugText("ZuStunStart:UDP STUN Bind Failed for port %d, error = %d", port, errno);
    return ZU_ERR_SOCKET;
  }
  stopThreadLocked(s);
  s.checked = 0;
  s.passed = 0;
  if (!startThreadLocked(s, fd)) {
    debugText("ZuStunStart: Could not start threadStun ***");
    if (fd != old) ::close(fd);
    // The listener that ran goes on when its thread starts again.
    if (old < 0 || !startThreadLocked(s, old)) stopLocked(s);
    return ZU_ERR_THREAD;
  }
  if (old >= 0 && old != fd) ::close(old);
  s.socket = fd;
  s.port = port;
  return ZU_SUCCESS;
}
