// The library's clean-up at program end: every library-wide table,
// registry, generator and pool is shut down or released.
#pragma once

namespace complib {

// Runs once per process (later calls do nothing), after the library's users
// have stopped. In order: the cache-file lock registry is shut down, the
// two-generation table is shut down, the code-page tables are freed (while
// a converter built for the purpose is alive), the inflate decoder's fixed
// Huffman tables and the CRC-32 table are freed, the random source is shut
// down, and the object pool is torn down.
//
// The shut-downs are for good: afterwards the pools make and delete every
// object, the random source gives its lowest values, the generation table
// and the lock registry refuse new entries. The freed tables are built
// again on their next use.
void globalCleanup();

}  // namespace complib
