// Fuzz target of the named encodings: decoding outside text under every
// name, the encoding-name finder, and sniffing (which must leave the
// contents as they were).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../fuzz_check.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"

using namespace complib;
using charset_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"base64", "base-64",     "qp",       "quoted-printable",
                                       "hex",    "hexidecimal", "url",      "asc",
                                       "qp-40",  "url_oauth",   " Base64 ", "unknown"};
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  for (const char* name : kNames) {
    ByteBuffer out;
    out.append("x", 1);
    check(out.appendDecoded(text.c_str(), name));
    check(out.getSize() >= 1 && out.byteAt(0) == 'x');
    // What was decoded encodes and decodes back to the same bytes.
    if (!std::strcmp(name, "hex") || !std::strcmp(name, "base64") || !std::strcmp(name, "url")) {
      TextBuffer encoded;
      out.encodeRange(name, 1, out.getSize(), encoded);
      ByteBuffer back;
      back.append("x", 1);
      check(back.appendDecoded(encoded.getString(), name));
      check(back.equals(out));
    }
  }
  TextBuffer found;
  if (findEncodingName(text.c_str(), found)) check(found.getSize() > 0);
  ByteBuffer contents;
  contents.append(data, static_cast<std::uint32_t>(size));
  const ByteBuffer before(contents);
  TextBuffer sniffed;
  contents.sniffEncoding(sniffed);
  check(contents.equals(before));
  return 0;
}
