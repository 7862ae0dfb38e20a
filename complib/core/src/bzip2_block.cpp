/*
 * Packs a buffer into one block, a header with a magic number and the unpacked length followed by
 * a bzip2 stream, and unpacks it again. The block functions handle the header, size the output and
 * hand the stream to the buffer functions, which run libbz2 in a single call over raw memory.
 * There destLength is the room on entry and, on success, the number of bytes written.
 */
#include <bzlib.h>

#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/bzip2_codec.h"

namespace complib {

namespace {

constexpr std::uint64_t kMaxBufferSize = 0xFFFFFFFFull;
// Decoding room beyond the stored length.
constexpr std::uint64_t kDecodeSlack = 20;

void putLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

// Each byte is widened before its shift; otherwise p[3] would be shifted as a signed int.
std::uint32_t getLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

bool appendHeader(ByteBuffer& output, std::uint32_t length) {
  std::uint8_t header[Bzip2Codec::kBlockHeaderSize];
  putLe32(header, Bzip2Codec::kBlockMagic);
  putLe32(header + 4, length);
  return output.append(header, sizeof header);
}

}  // namespace

bool Bzip2Codec::compressBuffer(void* dest, std::uint32_t* destLength, const void* source,
                                std::uint32_t sourceLength, int blockSize) {
  if (dest == nullptr || destLength == nullptr || source == nullptr) return false;
  if (blockSize < 1 || blockSize > 9) return false;
  bz_stream stream;
  // Zeroed allocator fields make libbz2 use malloc and free.
  std::memset(&stream, 0, sizeof stream);
  if (BZ2_bzCompressInit(&stream, blockSize, kVerbosity, kWorkFactor) != BZ_OK) return false;
  stream.next_in = static_cast<char*>(const_cast<void*>(source));
  stream.avail_in = sourceLength;
  stream.next_out = static_cast<char*>(dest);
  stream.avail_out = *destLength;
  // One call must finish the stream. If dest fills up first, the result is BZ_FINISH_OK, which
  // counts as failure and leaves destLength as it was.
  const int result = BZ2_bzCompress(&stream, BZ_FINISH);
  const bool ok = result == BZ_STREAM_END;
  if (ok) *destLength -= stream.avail_out;
  BZ2_bzCompressEnd(&stream);
  return ok;
}

bool Bzip2Codec::decompressBuffer(void* dest, std::uint32_t* destLength, const void* source,
                                  std::uint32_t sourceLength) {
  if (dest == nullptr || destLength == nullptr || source == nullptr) return false;
  if (sourceLength == 0) {
    *destLength = 0;
    return true;
  }
  bz_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (BZ2_bzDecompressInit(&stream, kVerbosity, 0) != BZ_OK) return false;
  stream.next_in = static_cast<char*>(const_cast<void*>(source));
  stream.avail_in = sourceLength;
  stream.next_out = static_cast<char*>(dest);
  stream.avail_out = *destLength;
  // BZ_OK here means the stream's end was not reached, because the input stopped early or dest is
  // full: that fails with destLength unchanged, while a decoding error sets it to 0.
  const int result = BZ2_bzDecompress(&stream);
  bool ok = false;
  if (result == BZ_STREAM_END) {
    *destLength -= stream.avail_out;
    ok = true;
  } else if (result != BZ_OK) {
    *destLength = 0;
  }
  BZ2_bzDecompressEnd(&stream);
  return ok;
}

bool Bzip2Codec::compressBlock(const ByteBuffer& input, ByteBuffer& output) {
  if (&input == &output) {
    // The output is emptied before the input is read: work from a copy.
    ByteBuffer copy(input);
    if (copy.getSize() != input.getSize()) return false;
    return compressBlock(copy, output);
  }
  const std::uint32_t n = input.getSize();
  if (n == 0) {
    output.clear();
    return appendHeader(output, 0);
  }
  // bzip2 never needs more than 1% and 600 bytes above its input; the sum
  // is taken in 64 bits, and a block a buffer cannot hold fails.
  const std::uint64_t reserve = std::uint64_t(n) + n / 99 + 800;
  // For 1000 input bytes the reserve is 1000 + 10 + 800 = 1810.
  if (reserve > kMaxBufferSize) {
    output.clear();
    return false;
  }
  if (!output.ensureCapacity(std::uint32_t(reserve))) {
    output.clear();
    return false;
  }
  output.clear();
  // The stream is written straight into the reserved memory behind this header, so the code counts
  // on clear() keeping the capacity.
  if (!appendHeader(output, n)) return false;
  std::uint32_t room = std::uint32_t(reserve) - kBlockHeaderSize;
  if (!compressBuffer(output.getData() + kBlockHeaderSize, &room, input.getData(), n, kBlockSize)) {
    output.clear();
    return false;
  }
  // The buffer did not see the direct write, so its size is set by hand.
  output.setSize(room + kBlockHeaderSize);
  return true;
}

bool Bzip2Codec::decompressBlock(const ByteBuffer& input, ByteBuffer& output) {
  const std::uint32_t n = input.getSize();
  if (n < kBlockHeaderSize) {
    output.clear();
    return true;
  }
  const std::uint8_t* p = input.getData();
  // A wrong magic number returns before output is touched, so its old content stays.
  if (getLe32(p) != kBlockMagic) return false;
  if (&input == &output) {
    ByteBuffer copy(input);
    if (copy.getSize() != n) return false;
    return decompressBlock(copy, output);
  }
  const std::uint32_t length = getLe32(p + 4);
  output.clear();
  if (length == 0) return true;
  // A length with no stream behind it decodes to nothing: the block is
  // damaged.
  if (n == kBlockHeaderSize) return false;
  const std::uint64_t room64 = std::uint64_t(length) + kDecodeSlack;
  // The 64-bit sum matters here: a length of 0xFFFFFFF0 plus 20 would wrap to 4 in 32 bits.
  if (room64 > kMaxBufferSize || !output.ensureCapacity(std::uint32_t(room64))) return false;
  std::uint32_t room = std::uint32_t(room64);
  if (!decompressBuffer(output.getData(), &room, p + kBlockHeaderSize, n - kBlockHeaderSize)) {
    output.clear();
    return false;
  }
  // The size comes from the decoder; the header's length only set the room.
  output.setSize(room);
  return true;
}

}  // namespace complib
