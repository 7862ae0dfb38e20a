// The multibyte code pages (and UTF-8) decoded from arbitrary bytes with
// every unmapped action, and the result encoded back.
#include <cstddef>
#include <cstdint>

#include "complib/core/byte_buffer.h"
#include "complib/charset/code_page_converter.h"
#include "complib/core/log_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace complib;
  static const int pages[] = {932, 936, 949, 950, 51932, 51936, 51949, 1361, 10001, 65001, 1252, 10004};
  if (size < 2) return 0;
  int page = pages[data[0] % 12];
  int target = pages[data[1] % 12];
  SilentLog log;
  CodePageConverter c;
  c.setUnmappedAction(data[1] % 9);
  c.setReplacement("[?]", 3);
  c.setAlternateCodePage(data[0] & 0x80 ? 1252 : 0);
  ByteBuffer utf16, back, direct;
  c.convert(page, 1200, data + 2, std::uint32_t(size - 2), utf16, log);
  c.convert(1200, page, utf16.getData(), utf16.getSize(), back, log);
  c.convert(page, target, data + 2, std::uint32_t(size - 2), direct, log);
  return 0;
}
