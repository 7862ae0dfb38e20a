// Any text either parses or reports its bad lines; what was read writes back
// to a text that reads cleanly to the same tree.
#include "platform/registry_format.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::RegKey tree;
  std::vector<platform::RegParseError> errs;
  platform::regParse(text, tree, &errs);
  std::string out = platform::regFormat(tree, "fuzz");
  platform::RegKey back;
  if (!platform::regParse(out, back, nullptr)) std::abort();
  if (!(back == tree)) std::abort();
  if (platform::regFormat(back, "fuzz") != out) std::abort();
  return 0;
}
