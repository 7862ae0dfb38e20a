#include "platform/process.h"

#include <unistd.h>
#include <cerrno>

#include <vector>

namespace platform {

std::string executablePath() {
  // The link names the file the process was started from; it can be longer
  // than any fixed buffer, so grow until it fits.
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= (1u << 16)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string executableFolder() {
  std::string exe = executablePath();
  std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string currentFolder() {
  std::vector<char> buf(256);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE || buf.size() >= (1u << 16)) return {};
    buf.resize(buf.size() * 2);
  }
}

bool writeStandardError(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
