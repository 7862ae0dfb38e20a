// Random files through the header-file loaders: no crash, and on success
// the 4-byte length, the header and the body account for every byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"

namespace {

// The folder is made once per process, since mkdtemp fills in the X's with a unique name. Fuzzers
// running side by side therefore do not overwrite each other's input.
const std::string& scratchFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_header.XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    return dir + "/input.bin";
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
  complib::ByteBuffer body, header;
  const std::uint32_t maxHeader = 4096;
  if (body.loadFileWithHeader(path.c_str(), header, maxHeader, &log)) {
    if (size < 4) std::abort();
    // The length is little-endian. The top byte is widened to unsigned first, as shifting it by 24
    // as an int could overflow.
    const std::uint32_t h = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24);
    // The length counts its own 4 bytes: with h = 10 and a 30-byte file, the header has 6 bytes
    // and the body 20.
    if (h <= 4 || h > maxHeader || header.getSize() != h - 4 || body.getSize() != size - h) std::abort();
    if (body.getCapacity() != body.getSize() + 4) std::abort();
  }
  complib::ByteBuffer only;
  // Written as a sum because size - 4 would wrap for files under 4 bytes.
  if (only.loadFileHeader(path.c_str(), maxHeader, &log) && only.getSize() + 4 > size) std::abort();
  return 0;
}
