// The cache-file lock registry.
#include "complib/io/cache_file_locks.h"

#include <atomic>
#include <mutex>

#include "complib/core/library_globals.h"
#include "complib/core/lock_section.h"
#include "complib/core/log_sink.h"
#include "complib/core/str_hash_table.h"

namespace complib {

namespace {

constexpr int kBuckets = 100;
constexpr int kRetries = 100;
constexpr int kRetryMs = 50;

// Made once, published through the atomics; creation and shut-down take
// the guard so that two first users never both make the registry.
std::mutex registryGuard;
std::atomic<bool> initialised{false};
std::atomic<bool> finished{false};
std::atomic<LockSection*> section{nullptr};
StrHashTable* table = nullptr;  // used under the section only

// The shared opening checks of lock and unlock.
LockSection* ready(LogSink& log) {
  if (finished.load(std::memory_order_acquire)) {
    log.logError("Cannot lock cache file -- already finalized.");
    return nullptr;
  }
  initCacheFileLocks();
  LockSection* s = section.load(std::memory_order_acquire);
  if (s == nullptr) {
    log.logError(finished.load() ? "Cannot lock cache file -- already finalized."
                                 : "Cache file locking initialization failed.");
    return nullptr;
  }
  s->enter();
  const bool haveTable = table != nullptr;
  s->leave();
  if (!haveTable) {
    log.logError("Cache file locking initialization failed.");
    return nullptr;
  }
  return s;
}

}  // namespace

void initCacheFileLocks() {
  if (initialised.load(std::memory_order_acquire) || finished.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(registryGuard);
  if (initialised.load(std::memory_order_relaxed) || finished.load(std::memory_order_relaxed)) return;
  LockSection* s = LockSection::create();
  if (s != nullptr) {
    s->enter();
    table = StrHashTable::create(kBuckets);
    s->leave();
  }
  section.store(s, std::memory_order_release);
  initialised.store(true, std::memory_order_release);
}

bool lockCacheFile(const char* nameUtf8, LogSink& log) {
  LockSection* s = ready(log);
  if (s == nullptr) return false;
  const char* name = nameUtf8 ? nameUtf8 : "";
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    if (attempt > 0) sleepMs(kRetryMs);
    SectionGuard hold(s);
    if (table == nullptr) break;  // shut down while waiting
    if (!table->hasKey(name)) {
      if (!table->insertText(name, "locked")) break;
      return true;
    }
  }
  log.logError("Cache file locked.");
  log.logData("cacheFilePath", name);
  return false;
}

bool unlockCacheFile(const char* nameUtf8, LogSink& log) {
  LockSection* s = ready(log);
  if (s == nullptr) return false;
  SectionGuard hold(s);
  if (table != nullptr) table->remove(nameUtf8 ? nameUtf8 : "");
  return true;
}

void shutdownCacheFileLocks() {
  std::lock_guard<std::mutex> hold(registryGuard);
  if (finished.load(std::memory_order_relaxed)) return;
  // Finished even when the registry was never used: after the clean-up no
  // lock is given out.
  finished.store(true, std::memory_order_release);
  LockSection* s = section.load(std::memory_order_acquire);
  if (s == nullptr) return;
  s->enter();
  delete table;
  table = nullptr;
  s->leave();
  section.store(nullptr, std::memory_order_release);
  delete s;
}

}  // namespace complib
