// The fuzz targets' assertion: a broken invariant ends the run, so libFuzzer
// keeps the input that broke it.
#pragma once

#include <cstdlib>

namespace charset_fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace charset_fuzz
