// The one place that knows every checksum path. A new processor-specific
// path is one line in a list below (best first), next to its file in x86/
// or the like; the choice, the test switches and the tests that run every
// path pick it up from there.
#include "digest/checksum_paths.h"

#include <atomic>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "complib/core/testing/checksum_testing.h"
#include "digest/x86/x86_paths.h"

namespace complib::digest {

namespace {

constexpr Crc32Path kCrc32Paths[] = {
#ifdef COMPLIB_DIGEST_X86
    {"pclmul", x86::hasPclmul, x86::crc32Pclmul},
#endif
    {"portable", nullptr, nullptr},
};

constexpr Adler32Path kAdler32Paths[] = {
#ifdef COMPLIB_DIGEST_X86
    {"avx2", x86::hasAvx2, x86::adler32Avx2},
#endif
    {"portable", nullptr, nullptr},
};

// The path one checksum uses: the best usable one, found on first use,
// unless a test chose another.
template <class Path>
class PathChoice {
 public:
  explicit constexpr PathChoice(std::span<const Path> paths) : paths_(paths) {}

  const Path& current() {
    const Path* p = current_.load(std::memory_order_acquire);
    return p ? *p : pickBest();
  }
  const Path& best() const {
    for (const Path& p : paths_)
      if (usable(p)) return p;
    return paths_.back();
  }
  const Path& pickBest() {
    const Path* none = nullptr;
    const Path* best = &this->best();
    // A test may have chosen meanwhile; its choice stands.
    return current_.compare_exchange_strong(none, best, std::memory_order_acq_rel) ? *best : *none;
  }
  bool force(std::string_view name) {
    for (const Path& p : paths_)
      if (name == p.name && usable(p)) {
        current_.store(&p, std::memory_order_release);
        return true;
      }
    return false;
  }
  void reset() { current_.store(nullptr, std::memory_order_release); }
  bool onBest() { return &current() == &best(); }
  std::vector<std::string> usableNames() const {
    std::vector<std::string> names;
    for (const Path& p : paths_)
      if (usable(p)) names.emplace_back(p.name);
    return names;
  }

 private:
  static bool usable(const Path& p) { return !p.usable || p.usable(); }
  std::span<const Path> paths_;
  std::atomic<const Path*> current_{nullptr};
};

constinit PathChoice<Crc32Path> g_crc32{kCrc32Paths};
constinit PathChoice<Adler32Path> g_adler32{kAdler32Paths};

static_assert(std::size(kCrc32Paths) > 0 && std::size(kAdler32Paths) > 0);

}  // namespace

const Crc32Path& crc32Path() {
  return g_crc32.current();
}
const Adler32Path& adler32Path() {
  return g_adler32.current();
}

}  // namespace complib::digest

namespace complib::checksum_testing {

namespace {

template <class F>
auto withChoice(Checksum which, F f) {
  return which == Checksum::Crc32 ? f(digest::g_crc32) : f(digest::g_adler32);
}

}  // namespace

std::vector<std::string> usablePaths(Checksum which) {
  return withChoice(which, [](auto& c) { return c.usableNames(); });
}

std::string currentPath(Checksum which) {
  return withChoice(which, [](auto& c) { return std::string(c.current().name); });
}

bool forcePath(Checksum which, std::string_view name) {
  return withChoice(which, [name](auto& c) { return c.force(name); });
}

void useBestPath(Checksum which) {
  withChoice(which, [](auto& c) { c.reset(); });
}

bool allowHardware(bool allowed) {
  const bool before = digest::g_crc32.onBest() && digest::g_adler32.onBest();
  for (Checksum which : {Checksum::Crc32, Checksum::Adler32}) {
    if (allowed)
      useBestPath(which);
    else
      forcePath(which, "portable");
  }
  return before;
}

}  // namespace complib::checksum_testing
