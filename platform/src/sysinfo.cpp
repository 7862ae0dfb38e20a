/*
 * Reports the kernel's release number and the calling thread's stack size and use. Both stack
 * queries ask pthread for the stack's lowest address and size through one helper, and answer 0
 * when that fails.
 */
#include "platform/sysinfo.h"

#include <cstdio>
#include <pthread.h>
#include <sys/utsname.h>

namespace platform {

std::string osVersionText() {
  utsname u{};
  if (uname(&u) != 0) return "0.0.0";
  int major = 0, minor = 0, patch = 0;
  // Fields that do not parse stay 0, so 6.8-rc1 gives 6.8.0.
  std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d.%d.%d", major, minor, patch);
  return buf;
}

int osMajorVersion() {
  int major = 0;
  std::sscanf(osVersionText().c_str(), "%d", &major);
  return major;
}

namespace {
bool stackBounds(char*& low, std::size_t& size) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0;
  pthread_attr_destroy(&attr);
  low = static_cast<char*>(addr);
  return ok;
}
} // namespace

std::size_t currentThreadStackSize() {
  char* low = nullptr;
  std::size_t size = 0;
  return stackBounds(low, size) ? size : 0;
}

std::size_t currentThreadStackUsed() {
  char* low = nullptr;
  std::size_t size = 0;
  if (!stackBounds(low, size)) return 0;
  char here = 0;
  char* top = low + size;
  char* p = &here;
  // The stack grows down, so the bytes in use run from this local up to top.
  return (p < top && p >= low) ? static_cast<std::size_t>(top - p) : 0;
}

} // namespace platform
