// Bzip2Codec: bzip2 compression and decompression over libbz2's stream
// interface, between a DataSource and a DataOutput, in one call or as a
// stream fed over several calls (the member stream).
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
