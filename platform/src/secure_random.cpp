/*
 * Fills buffers with random bytes from the kernel. secureRandomBytes asks getrandom and, where the
 * kernel lacks that call, leaves the remainder to fromDevice. Both loop, since one call may
 * deliver less than asked.
 */
#include "platform/secure_random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform {

namespace {

bool fromDevice(unsigned char* p, std::size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    // End of file counts as failure too, or the loop would never finish.
    if (got <= 0) {
      ok = false;
      break;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  ::close(fd);
  return ok;
}

} // namespace

bool secureRandomBytes(void* buf, std::size_t n) {
  // Zero bytes succeed even with a null buffer.
  if (n == 0) return true;
  if (buf == nullptr) return false;
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return fromDevice(p, n);
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool secureRandomAvailable() {
  unsigned char b;
  return secureRandomBytes(&b, 1);
}

} // namespace platform
