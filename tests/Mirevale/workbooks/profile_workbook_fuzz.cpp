// The workbook reader on any bytes: no crash, and every profile it accepts
// keeps the block's limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workbooks/profile_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirevale;
  WorkbookResult r =
      readProfileWorkbook(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.xml");
  for (const AudioProfileRow& p : r.profiles) {
    if (p.number < 1 || p.number > 65534) std::abort();
    if (p.name.empty() || p.name.size() > kAudioProfileNameMax) std::abort();
    if (p.pairs.size() > kAudioProfileMaxPairs) std::abort();
    for (const AudioPair& q : p.pairs)
      if (q.reg == 0 && q.value == 0) std::abort();
  }
  if (r.error && (r.error->message.empty() || r.error->boxText().empty())) std::abort();
  return 0;
}
