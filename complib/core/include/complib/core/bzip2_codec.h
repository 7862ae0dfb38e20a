// Bzip2Codec, block and buffer forms: the compressed block the library
// stores its tables in, and one-call compression and decompression of
// memory. Static members over libbz2 alone, compiled into complib_core (the
// code-page tables of complib_charset and the table packer read and write
// compressed blocks). The stream forms of the codec, between data sources
// and outputs, are compiled into complib_io.
//
// CompressedBlock, all integers little-endian:
//   0  4  magic, the bytes E1 A7 94 B3
//   4  4  uncompressed length
//   8  -  one bzip2 stream of the data at block size 3 (absent for length 0)
// The stored length only sizes the room for decoding: the result is what
// the stream decodes to, and a stream that decodes to more than length + 20
// bytes fails.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;

class Bzip2Codec {
 public:
  static constexpr std::uint32_t kBlockMagic = 0xB394A7E1u;
  static constexpr std::uint32_t kBlockHeaderSize = 8;
  // libbz2's parameters: 300,000-byte blocks, work factor 30, quiet.
  static constexpr int kBlockSize = 3;
  static constexpr int kWorkFactor = 30;
  static constexpr int kVerbosity = 0;

  // Writes a CompressedBlock of the input into output (replacing what it
  // held). False when the room cannot be had or libbz2 fails; the output is
  // then empty.
  static bool compressBlock(const ByteBuffer& input, ByteBuffer& output);
  // Reads one. Fewer than 8 input bytes: empty output, true. A wrong magic:
  // false, output untouched. Any other failure (no stream behind a non-zero
  // length, a stream that does not decode within the room): false, output
  // empty.
  static bool decompressBlock(const ByteBuffer& input, ByteBuffer& output);

  // One-shot compression into *destLength bytes of room; on success
  // *destLength becomes the bytes written. False for a null pointer or a
  // block size outside 1..9.
  static bool compressBuffer(void* dest, std::uint32_t* destLength, const void* source,
                             std::uint32_t sourceLength, int blockSize);
  // One-shot decompression. A source length of 0 gives *destLength 0, true.
  // The room or the input running out: false, *destLength unchanged; a
  // libbz2 error: false, *destLength 0.
  static bool decompressBuffer(void* dest, std::uint32_t* destLength, const void* source,
                               std::uint32_t sourceLength);
};

}  // namespace complib
