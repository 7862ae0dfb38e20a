#include "platform/sockets.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace platform {

bool startSockets() {
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void resetOnClose(int fd) {
  if (fd < 0) return;
  // A zero linger time makes the close abortive.
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

bool closesWithReset(int fd) {
  linger l{};
  socklen_t n = sizeof l;
  return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n) == 0 && l.l_onoff && l.l_linger == 0;
}

void resetConnection(int fd) {
  if (fd < 0) return;
  resetOnClose(fd);
  // Dissolving the association (connect to AF_UNSPEC) sends the reset now,
  // while the descriptor stays.
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  ::connect(fd, &unspec, sizeof unspec);
}

bool boundUnacknowledgedTime(int fd, int milliseconds) {
  if (fd < 0 || milliseconds < 0) return false;
  unsigned int ms = static_cast<unsigned int>(milliseconds);
  return ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms) == 0;
}

int unacknowledgedBytes(int fd) {
  if (fd < 0) return -1;
  int type = 0;
  socklen_t n = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM) return -1;
  // For a stream socket the send queue counts from the first byte the peer
  // has not acknowledged to the last one written.
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

}  // namespace platform
