// The one place that lists the AES paths and picks the one in use.
#include <atomic>

#include "aes_core.h"
#include "complib/io/testing/aes_testing.h"

namespace complib::aes {

namespace {

// Accepts null, so callers can pass kHardwarePath without testing it first.
bool canRun(const Path* p) {
  return p && (!p->usable || p->usable());
}

const Path* bestPath() {
  return canRun(kHardwarePath) ? kHardwarePath : &kTablePath;
}

// Null until the first call of currentPath, or until a test chooses a path.
std::atomic<const Path*> gPath{nullptr};

}  // namespace

// Threads that race on the first call find the same path and store the same pointer. Relaxed order
// is enough because the pointer leads to constant data.
const Path& currentPath() {
  const Path* p = gPath.load(std::memory_order_relaxed);
  if (!p) {
    p = bestPath();
    gPath.store(p, std::memory_order_relaxed);
  }
  return *p;
}

}  // namespace complib::aes

namespace complib::aes_testing {

std::vector<std::string> usablePaths() {
  std::vector<std::string> out;
  if (aes::canRun(aes::kHardwarePath)) out.emplace_back(aes::kHardwarePath->name);
  out.emplace_back(aes::kTablePath.name);
  return out;
}

std::string currentPath() {
  return aes::currentPath().name;
}

// An unknown name, or a path this processor cannot run, returns false and leaves the current
// choice in place.
bool forcePath(std::string_view name) {
  for (const aes::Path* p : {aes::kHardwarePath, &aes::kTablePath}) {
    if (p && name == p->name && aes::canRun(p)) {
      aes::gPath.store(p, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void useBestPath() {
  aes::gPath.store(aes::bestPath(), std::memory_order_relaxed);
}

}  // namespace complib::aes_testing
