#include "complib/io/global_cleanup.h"

#include <atomic>

#include "complib/charset/code_page_converter.h"
#include "complib/charset/code_page_tables.h"
#include "complib/core/checksum.h"
#include "complib/core/object_pool.h"
#include "complib/core/random_source.h"
#include "complib/core/str_hash_table.h"

namespace complib {

namespace {
std::atomic<bool> g_cleanedUp{false};
}  // namespace

void globalCleanup() {
  if (g_cleanedUp.exchange(true, std::memory_order_acq_rel)) return;

  // TODO(cache-file locks): shutdownCacheFileLocks() goes here, first, once
  // the lock registry is in.
  GenerationTable::shutdown();
  {
    // A converter lives while the code-page tables go, as the converter's
    // users would.
    CodePageConverter converter;
    freeCodePageTables();
    // TODO(inflate): freeFixedHuffmanTables() goes here, once the inflate
    // decoder is in.
    freeCrc32Table();
    RandomSource::shutdown();
    ObjectPool::teardown();
  }
}

}  // namespace complib
