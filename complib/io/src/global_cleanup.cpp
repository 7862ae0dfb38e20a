/*
 * Releases the library's process-wide state in one fixed sequence, at most once per process. An
 * atomic flag lets the first caller through and turns later or concurrent calls into no-ops, which
 * return without waiting for the first one to finish.
 */
#include "complib/io/global_cleanup.h"

#include <atomic>

#include "complib/charset/code_page_converter.h"
#include "complib/charset/code_page_tables.h"
#include "complib/core/checksum.h"
#include "complib/core/object_pool.h"
#include "complib/core/random_source.h"
#include "complib/core/str_hash_table.h"
#include "complib/io/cache_file_locks.h"
#include "complib/io/inflate.h"

namespace complib {

namespace {
std::atomic<bool> g_cleanedUp{false};
}  // namespace

void globalCleanup() {
  if (g_cleanedUp.exchange(true, std::memory_order_acq_rel)) return;

  shutdownCacheFileLocks();
  GenerationTable::shutdown();
  {
    // A converter lives while the code-page tables go, as the converter's
    // users would.
    CodePageConverter converter;
    freeCodePageTables();
    freeFixedHuffmanTables();
    freeCrc32Table();
    RandomSource::shutdown();
    ObjectPool::teardown();
  }
}

}  // namespace complib
