// The process-wide R250 generator.
#include "complib/core/random_source.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/lock_section.h"
#include "complib/core/secure_random.h"
#include "platform/thread.h"

namespace complib {

namespace {

constexpr int kWords = 250;
constexpr int kTap = 103;

struct Register {
  std::uint32_t words[kWords];
  int i;
  int j;
};

// Guarded by g_lock once started.
Register g_reg{};

std::once_flag g_startOnce;
std::atomic<bool> g_shutDown{false};
// Made once and never freed: a caller that read the pointer just before a
// shutdown may still enter it.
std::atomic<LockSection*> g_lock{nullptr};

int successor(int n) {
  return n + 1 == kWords ? 0 : n + 1;
}

std::uint32_t nextWordLocked() {
  const int p = g_reg.i, q = g_reg.j;
  g_reg.i = successor(p);
  g_reg.j = successor(q);
  g_reg.words[p] ^= g_reg.words[q];
  return g_reg.words[p];
}

// Fills the register afresh. randSeed seeds rand() for the fallback used
// when the secure generator fails.
void seedLocked(unsigned randSeed) {
  g_reg.i = 0;
  g_reg.j = kTap;
  if (!SecureRandom::fillSecureRandom(static_cast<int>(sizeof g_reg.words), g_reg.words)) {
    std::srand(randSeed);
    for (int w = kWords - 1; w >= 0; --w) {
      // rand() may give up to 31 bits; 15 from each draw keep the three
      // parts from overlapping.
      const std::uint32_t r1 = static_cast<std::uint32_t>(std::rand()) & 0x7FFF;
      const std::uint32_t r2 = static_cast<std::uint32_t>(std::rand()) & 0x7FFF;
      const std::uint32_t r3 = static_cast<std::uint32_t>(std::rand()) & 0x7FFF;
      g_reg.words[w] = (r2 << 17) | (r1 << 2) | (r3 & 3);
    }
  }
  // One word per bit position gets that bit set and the bits above it
  // cleared: the 32 words stay linearly independent.
  for (int k = 0; k < 32; ++k) {
    std::uint32_t& w = g_reg.words[3 + 7 * k];
    w = (w & (0xFFFFFFFFu >> k)) | (0x80000000u >> k);
  }
}

void start() {
  if (g_shutDown.load()) return;
  LockSection* lock = LockSection::create();
  if (lock == nullptr) return;
  lock->enter();
  seedLocked(tickCount() ^ platform::currentThreadId());
  std::srand(nextWordLocked());
  lock->leave();
  g_lock.store(lock, std::memory_order_release);
}

// The lock, entered; null when the source is off or could not start.
LockSection* enterSource() {
  if (g_shutDown.load()) return nullptr;
  std::call_once(g_startOnce, start);
  LockSection* lock = g_lock.load(std::memory_order_acquire);
  if (lock == nullptr) return nullptr;
  lock->enter();
  if (g_shutDown.load()) {
    lock->leave();
    return nullptr;
  }
  return lock;
}

class Entered {
 public:
  Entered() : lock_(enterSource()) {}
  ~Entered() {
    if (lock_ != nullptr) lock_->leave();
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  explicit operator bool() const { return lock_ != nullptr; }

 private:
  LockSection* lock_;
};

bool hasZeroByte(std::uint32_t w) {
  return (w & 0xFF) == 0 || (w & 0xFF00) == 0 || (w & 0xFF0000) == 0 || (w & 0xFF000000) == 0;
}

}  // namespace

std::uint32_t RandomSource::nextWord() {
  Entered entered;
  return entered ? nextWordLocked() : 0;
}

std::uint32_t RandomSource::randomInt(std::uint32_t low, std::uint32_t high) {
  if (low == high) return low;
  if (low > high) return high;
  Entered entered;
  if (!entered) return low;
  const std::uint64_t span = std::uint64_t{high} - low + 1;
  if (span == (std::uint64_t{1} << 32)) return nextWordLocked();
  // Words at or above the last whole multiple of the span are drawn again,
  // so every value has the same number of words mapping to it.
  const std::uint64_t limit = ((std::uint64_t{1} << 32) / span) * span;
  std::uint32_t w;
  do {
    w = nextWordLocked();
  } while (w >= limit);
  return low + static_cast<std::uint32_t>(w % span);
}

void RandomSource::appendRandomBytes(int count, ByteBuffer& out) {
  if (count <= 0) return;
  Entered entered;
  if (!entered) return;
  out.reserveRoom(static_cast<std::uint32_t>(count));
  std::uint32_t added = 0;
  while (added < static_cast<std::uint32_t>(count)) {
    const std::uint32_t w = nextWordLocked();
    if (!out.append(&w, 4)) break;
    added += 4;
  }
  if (added > static_cast<std::uint32_t>(count)) out.setSize(out.getSize() - (added - count));
}

void RandomSource::appendNonZeroRandomBytes(int count, ByteBuffer& out) {
  if (count <= 0) return;
  Entered entered;
  if (!entered) return;
  out.reserveRoom(static_cast<std::uint32_t>(count));
  std::uint32_t added = 0;
  int misses = 0;
  while (added < static_cast<std::uint32_t>(count)) {
    const std::uint32_t w = nextWordLocked();
    if (hasZeroByte(w)) {
      if (++misses > 100) {
        seedLocked(tickCount());
        misses = 0;
      }
      continue;
    }
    misses = 0;
    if (!out.append(&w, 4)) break;
    added += 4;
  }
  if (added > static_cast<std::uint32_t>(count)) out.setSize(out.getSize() - (added - count));
}

void RandomSource::reseed(std::uint32_t seed) {
  Entered entered;
  if (entered) seedLocked(seed);
}

void RandomSource::reseedFromTicks() {
  Entered entered;
  if (entered) seedLocked(tickCount());
}

void RandomSource::shutdown() {
  if (g_shutDown.exchange(true)) return;
  // Wait for a current user to finish.
  if (LockSection* lock = g_lock.load(std::memory_order_acquire)) {
    lock->enter();
    lock->leave();
  }
}

}  // namespace complib
