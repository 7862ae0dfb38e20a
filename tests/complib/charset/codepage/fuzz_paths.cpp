// Arbitrary bytes as a multibyte page's text and as UTF-8, converted both
// ways between them (and to and from UTF-16) on every lookup path of the
// converter with every unmapped action: each path gives the bytes and the
// result the hash tables alone give, or the target traps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "complib/charset/code_page_converter.h"
#include "complib/charset/testing/code_page_testing.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"

namespace {

struct Outcome {
  bool ok;
  std::string bytes;
};

Outcome run(const std::string& path, int from, int to, int action, const std::uint8_t* data, std::size_t size) {
  using namespace complib;
  codepage_testing::forcePath(path);
  SilentLog log;
  CodePageConverter c;
  c.setUnmappedAction(action);
  c.setReplacement("[?]", 3);
  c.setAlternateCodePage(action == 6 ? 1252 : 0);
  ByteBuffer out;
  const bool ok = c.convert(from, to, data, std::uint32_t(size), out, log);
  codepage_testing::useBestPath();
  return {ok, out.getSize() ? std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()) : ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int pages[] = {932, 936, 949, 950, 51932, 51936, 51949, 1361, 10001};
  if (size < 2) return 0;
  const int page = pages[data[0] % 9];
  const int action = data[1] % 9;
  const std::uint8_t* text = data + 2;
  const std::size_t n = size - 2;
  const Outcome units = run("hash", page, 1200, 8, text, n);
  const struct {
    int from, to;
    const std::uint8_t* in;
    std::size_t size;
  } ways[] = {
      {page, 65001, text, n},
      {65001, page, text, n},
      {page, 1200, text, n},
      {1200, page, reinterpret_cast<const std::uint8_t*>(units.bytes.data()), units.bytes.size()},
  };
  for (const auto& w : ways) {
    const Outcome hash = run("hash", w.from, w.to, action, w.in, w.size);
    for (const char* path : {"direct", "tables"}) {
      const Outcome other = run(path, w.from, w.to, action, w.in, w.size);
      if (other.ok != hash.ok || other.bytes != hash.bytes) std::abort();
    }
  }
  return 0;
}
