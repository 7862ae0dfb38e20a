// LibraryGlobals::initializeMultithreaded: the public string warm-up.
#include "complib/core/library_globals.h"
#include "complib/io/api_string.h"

namespace complib {

void LibraryGlobals::initializeMultithreaded() {
  ApiString warm;
  warm.append("InitializeMultithreaded");
  (void)warm.getString();
}

}  // namespace complib
