/*
 * Looks up the effective user's account name and the machine's host name. Both functions clear the
 * output first and return false when the lookup fails; an empty host name counts as failure too.
 */
#include "platform/identity.h"

#include <cerrno>
#include <climits>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

bool userName(std::string& out) {
  out.clear();
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  // The entry can be larger than the hint says; grow a few times on ERANGE.
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::vector<char> buf(size);
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      // From the 1024 fallback the six attempts use 1024, 4096, 16384, 65536, 262144 and 1048576
      // bytes.
      size *= 4;
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return false;
    out = found->pw_name;
    return true;
  }
  return false;
}

bool hostName(std::string& out) {
  out.clear();
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return false;
  buf[sizeof buf - 1] = '\0';
  out = buf;
  return !out.empty();
}

} // namespace platform
