// Hooks for tests of the file layer (compiled into complib_io; only
// programs linking complib_io_testing see this header).
#pragma once

namespace complib::file_testing {

// While on, FileOps::appendRandomSuffix gives each value twice in a row,
// the values taken from only 3000 by a per-process sequence, so temporary
// names collide on purpose, within a process and across processes.
void forceRepeatingSuffixes(bool on);

}  // namespace complib::file_testing
