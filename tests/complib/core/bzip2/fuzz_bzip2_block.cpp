// decompressBlock against libbz2's one-call decoder given the same room:
// both fail, or both succeed with the same bytes. Then the block written
// from the decoded bytes decodes back to them.
#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/bzip2_codec.h"

using complib::ByteBuffer;
using complib::Bzip2Codec;

namespace {
void fail(const char* what) {
  std::fprintf(stderr, "fuzz_bzip2_block: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  ByteBuffer input;
  if (size) input.append(data, std::uint32_t(size));
  ByteBuffer output;
  output.append("old", 3);

  // What the block should give, from libbz2 alone.
  bool wantOk;
  std::vector<char> want;
  bool untouched = false;
  if (size < 8) {
    wantOk = true;
  } else if (std::uint32_t(data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24) !=
             0xB394A7E1u) {
    wantOk = false;
    untouched = true;
  } else {
    const std::uint32_t length = data[4] | data[5] << 8 | data[6] << 16 | std::uint32_t(data[7]) << 24;
    // Rooms beyond a few megabytes only cost memory.
    if (length > (4u << 20)) return 0;
    if (length == 0) {
      wantOk = true;
    } else if (size == 8) {
      wantOk = false;
    } else {
      want.resize(length + 20);
      unsigned room = unsigned(want.size());
      const int r = BZ2_bzBuffToBuffDecompress(want.data(), &room,
                                               reinterpret_cast<char*>(const_cast<std::uint8_t*>(data + 8)),
                                               unsigned(size - 8), 0, 0);
      wantOk = r == BZ_OK;
      want.resize(wantOk ? room : 0);
    }
  }

  const bool ok = Bzip2Codec::decompressBlock(input, output);
  if (ok != wantOk) fail("success differs from libbz2");
  if (untouched) {
    if (output.getSize() != 3 || std::memcmp(output.getData(), "old", 3) != 0) fail("output touched");
    return 0;
  }
  if (output.getSize() != want.size()) fail("size differs from libbz2");
  if (!want.empty() && std::memcmp(output.getData(), want.data(), want.size()) != 0) fail("bytes differ");

  if (ok) {
    ByteBuffer block, back;
    if (!Bzip2Codec::compressBlock(output, block)) fail("compressBlock failed");
    if (!Bzip2Codec::decompressBlock(block, back)) fail("round trip failed");
    if (back.getSize() != output.getSize() ||
        (back.getSize() && std::memcmp(back.getData(), output.getData(), back.getSize()) != 0))
      fail("round trip differs");
  }
  return 0;
}
