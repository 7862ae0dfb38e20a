#include "platform/sockets.h"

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

}  // namespace platform
