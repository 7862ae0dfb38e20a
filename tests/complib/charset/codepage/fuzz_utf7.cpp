// UTF-7 decoders (both forms) on arbitrary bytes; whatever they decode is
// encoded again and must decode to the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "complib/core/byte_buffer.h"
#include "complib/charset/utf7_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace complib;
  ByteBuffer in;
  in.append(data, std::uint32_t(size));
  for (int modified = 0; modified < 2; ++modified) {
    ByteBuffer units, text, again;
    modified ? Utf7Codec::decodeModified(in, units) : Utf7Codec::decode(in, units);
    // A leading U+FEFF is skipped by the encoder by design.
    if (units.getSize() >= 2 && units.getData()[0] == 0xFF && units.getData()[1] == 0xFE) continue;
    modified ? Utf7Codec::encodeModified(units, text) : Utf7Codec::encode(units, text);
    bool ok = modified ? Utf7Codec::decodeModified(text, again) : Utf7Codec::decode(text, again);
    if (!ok || !again.equals(units)) std::abort();
  }
  return 0;
}
