// The STUN shape check reads only the bytes it is given: the input is
// copied into a buffer of exactly its length, so a read past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "stun/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> exact(data, data + size);
  bool shape = tarnbridge::isStunRequestShape(exact.data(), exact.size());
  if (shape && size < tarnbridge::kStunHeaderSize) __builtin_trap();
  return 0;
}
