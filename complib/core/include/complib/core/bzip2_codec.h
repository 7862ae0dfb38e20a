// Bzip2Codec: the compressed block the library stores its tables in,
// one-call compression and decompression of memory, and bzip2 streams
// between data sources and outputs.
//
// The block and buffer forms are static members over libbz2 alone,
// compiled into complib_core (the code-page tables of complib_charset and
// the table packer read and write compressed blocks). The stream forms are
// compiled into complib_io, whose users include complib/io/bzip2_codec.h.
//
// Parameters throughout: block size 3 (300,000-byte blocks), work factor
// 30, verbosity 0; decompression without small mode. Data moves in
// 20,000-byte pieces.
//
// The one-shot decoders (decompressSourceToOutput, decompressFile) go on
// with the next stream when a finished stream is followed by another
// ("BZh"), as the bzip2 tool does; other trailing bytes are ignored with an
// information entry. A stream that ends before its end is an error. The
// streamed decoder (decompressBegin/More/End) reads one stream.
//
// Progress (progress.h): every stream form takes a tracker, which may be
// null. The forms whose input the codec knows whole (compressFile,
// decompressFile, compressBufferToBuffer, decompressBufferToBuffer) begin
// it with the input's size, count every byte read into it (percent
// reports, and between them the heartbeat's abort polls) and complete it
// when they succeed. The memory forms over several calls count the bytes
// they read against the total the application gave the tracker. The forms
// over a caller's DataSource and DataOutput count as their
// progressByAmount flags say (by default they only poll at the heartbeat).
// An abort fails the call with the source's or output's message.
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

#include "complib/core/lib_alloc.h"

namespace complib {

class ByteBuffer;
class DataOutput;
class DataSource;
class LogSink;
class ProgressTracker;

class Bzip2Codec : public LibHeapObject {
 public:
  // --- Compressed blocks and one-call buffers (complib_core)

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

  // --- Streams (compiled into complib_io)
  static constexpr std::uint32_t kWorkBufferSize = 20032;
  static constexpr std::uint32_t kPieceSize = 20000;
  // Passes without progress after which a decoder gives up.
  static constexpr int kMaxIdlePasses = 4;

  Bzip2Codec() = default;
  Bzip2Codec(const Bzip2Codec&) = delete;
  Bzip2Codec& operator=(const Bzip2Codec&) = delete;
  // Ends the member stream and frees the work buffers.
  virtual ~Bzip2Codec();

  // --- One call (no member stream)
  // A source already at its end writes nothing (no stream at all).
  bool compressSourceToOutput(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker);
  bool decompressSourceToOutput(DataSource& source, DataOutput& output, LogSink& log,
                                ProgressTracker* tracker);
  // The output file is created empty.
  bool compressFile(const char* inputPathUtf8, const char* outputPathUtf8, LogSink& log,
                    ProgressTracker* tracker);
  bool decompressFile(const char* inputPathUtf8, const char* outputPathUtf8, LogSink& log,
                      ProgressTracker* tracker);

  // --- Over several calls
  bool compressBegin(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker);
  bool compressMore(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker);
  bool compressEnd(DataOutput& output, LogSink& log, ProgressTracker* tracker);
  bool decompressBegin(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker);
  bool decompressMore(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker);
  bool decompressEnd(DataOutput& output, LogSink& log, ProgressTracker* tracker);
  // Ends and frees the member stream.
  void endStream();
  // Allocates a missing work buffer; false when one cannot be had.
  bool ensureBuffers();
  // Set once a streamed decompression reached the end of its stream.
  bool isFinished() const { return finished; }

  // --- Memory forms: the input read in place, output appended to what the
  // output buffer holds.
  bool compressBeginBytes(const void* bytes, std::uint32_t length, ByteBuffer& output, LogSink& log,
                          ProgressTracker* tracker);
  bool compressBeginBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                           ProgressTracker* tracker);
  bool compressMoreBytes(const void* bytes, std::uint32_t length, ByteBuffer& output, LogSink& log,
                         ProgressTracker* tracker);
  bool compressMoreBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                          ProgressTracker* tracker);
  bool compressEndBuffer(ByteBuffer& output, LogSink& log, ProgressTracker* tracker);
  bool decompressBeginBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                             ProgressTracker* tracker);
  bool decompressMoreBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                            ProgressTracker* tracker);
  bool decompressEndBuffer(ByteBuffer& output, LogSink& log, ProgressTracker* tracker);
  // An empty input succeeds at once.
  bool compressBufferToBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                              ProgressTracker* tracker);
  bool decompressBufferToBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                                ProgressTracker* tracker);

 private:
  bool feedLoop(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker);
  bool drainLoop(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker);

  // Holds libbz2's stream record.
  struct StreamRecord;

  bool finished = false;
  std::int32_t streamKind = 0;  // 0 none, 1 decompressing, 2 compressing
  StreamRecord* stream = nullptr;
  std::uint8_t* inBuf = nullptr;
  std::uint8_t* outBuf = nullptr;
};

}  // namespace complib
