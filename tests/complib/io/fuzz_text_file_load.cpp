// Random file contents through TextBuffer::loadFile: no crash; text
// without a UTF-16 mark arrives as it is (less a UTF-8 mark before at least
// one more byte).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"

namespace {

const std::string& scratchFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_text_load.XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    return dir + "/input.txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratchFile();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  complib::SilentLog log;
  complib::MultiFormText p;
  p.setUtf8(path.c_str());
  complib::TextBuffer text;
  if (!text.loadFile(p, &log)) std::abort();
  const bool utf16 =
      size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
  if (!utf16) {
    std::size_t skip = (size > 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) ? 3 : 0;
    if (text.getSize() != size - skip || std::memcmp(text.getString(), data + skip, size - skip) != 0)
      std::abort();
  }
  return 0;
}
