// The one place that knows every checksum path. A new processor-specific
// path is one line in a list below (best first), next to its file in x86/
// or the like; the choice, the test switches and the tests that run every
// path pick it up from there.
#include "digest/checksum_paths.h"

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
    {"avx512_vpclmul", x86::hasAvx512Vpclmul, x86::crc32Avx512Vpclmul},
    {"pclmul", x86::hasPclmul, x86::crc32Pclmul},
#endif
    {"portable", nullptr, crc32Portable},
};

constexpr Adler32Path kAdler32Paths[] = {
#ifdef COMPLIB_DIGEST_X86
    {"avx512_vnni", x86::hasAvx512Vnni, x86::adler32Avx512Vnni},
    {"avx512", x86::hasAvx512, x86::adler32Avx512},
    {"avx2", x86::hasAvx2, x86::adler32Avx2},
#endif
    {"portable", nullptr, adler32Portable},
};

static_assert(std::size(kCrc32Paths) > 0 && std::size(kAdler32Paths) > 0);

template <class Path>
bool usable(const Path& p) {
  return !p.usable || p.usable();
}

template <class Path>
const Path& best(std::span<const Path> paths) {
  for (const Path& p : paths)
    if (usable(p)) return p;
  return paths.back();
}

// The stubs the update pointers start with: the first call picks the best
// path and installs it, unless a test installed one meanwhile.
std::uint32_t crc32FirstCall(std::uint32_t reg, const unsigned char* p, std::size_t n);
std::uint32_t adler32FirstCall(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t n);

// Everything the switches need to know of one checksum.
template <class Path, class Update>
struct Choice {
  std::span<const Path> paths;
  std::atomic<Update>& current;
  Update firstCall;

  const Path& bestPath() const { return best(paths); }
  // The path in use, choosing it if no call has yet.
  const Path& inUse() const {
    Update u = current.load(std::memory_order_relaxed);
    if (u == firstCall) {
      Update none = firstCall;
      current.compare_exchange_strong(none, bestPath().update, std::memory_order_relaxed);
      u = current.load(std::memory_order_relaxed);
    }
    for (const Path& p : paths)
      if (p.update == u) return p;
    return paths.back();
  }
  bool force(std::string_view name) const {
    for (const Path& p : paths)
      if (name == p.name && usable(p)) {
        current.store(p.update, std::memory_order_relaxed);
        return true;
      }
    return false;
  }
  void reset() const { current.store(bestPath().update, std::memory_order_relaxed); }
  bool onBest() const { return &inUse() == &bestPath(); }
  std::vector<std::string> usableNames() const {
    std::vector<std::string> names;
    for (const Path& p : paths)
      if (usable(p)) names.emplace_back(p.name);
    return names;
  }
};

}  // namespace

constinit std::atomic<Crc32Update> g_crc32Update{crc32FirstCall};
constinit std::atomic<Adler32Update> g_adler32Update{adler32FirstCall};

namespace {

constinit const Choice<Crc32Path, Crc32Update> g_crc32{kCrc32Paths, g_crc32Update, crc32FirstCall};
constinit const Choice<Adler32Path, Adler32Update> g_adler32{kAdler32Paths, g_adler32Update,
                                                             adler32FirstCall};

std::uint32_t crc32FirstCall(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  return g_crc32.inUse().update(reg, p, n);
}

std::uint32_t adler32FirstCall(std::uint32_t a, std::uint32_t b, const unsigned char* p, std::size_t n) {
  return g_adler32.inUse().update(a, b, p, n);
}

}  // namespace

}  // namespace complib::digest

namespace complib::checksum_testing {

namespace {

template <class F>
auto withChoice(Checksum which, F f) {
  return which == Checksum::Crc32 ? f(digest::g_crc32) : f(digest::g_adler32);
}

}  // namespace

std::vector<std::string> usablePaths(Checksum which) {
  return withChoice(which, [](const auto& c) { return c.usableNames(); });
}

std::string currentPath(Checksum which) {
  return withChoice(which, [](const auto& c) { return std::string(c.inUse().name); });
}

bool forcePath(Checksum which, std::string_view name) {
  return withChoice(which, [name](const auto& c) { return c.force(name); });
}

void useBestPath(Checksum which) {
  withChoice(which, [](const auto& c) { c.reset(); });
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
