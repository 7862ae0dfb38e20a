// The version note reader over arbitrary bytes: it must stay within them.
#include "platform/file_version.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string v = platform::fileVersionTextOf(data, size);
  (void)v;
  return 0;
}
