// Hooks for tests of the file layer (compiled into complib_io; only
// programs linking complib_io_testing see this header).
#pragma once

namespace complib::file_testing {

// While on, FileOps::appendRandomSuffix gives "0000", "0000", "0001",
// "0001", ... (each value twice, counted per process) instead of random
// characters, so temporary names collide on purpose.
void forceRepeatingSuffixes(bool on);

}  // namespace complib::file_testing
