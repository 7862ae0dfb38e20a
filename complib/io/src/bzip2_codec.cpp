// The bzip2 codec's stream forms over libbz2.
#include "complib/io/bzip2_codec.h"

#include <bzlib.h>

#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"

namespace complib {

namespace {

// Compresses and decompresses bzip2 data through libbz2, in one call or spread over several. Both
// ways fill an input buffer from a DataSource, let libbz2 work on it and write what it produced to
// a DataOutput. The one-call forms keep stream and buffers in locals, while the Begin, More and
// End forms keep them in the codec and must be called in that order. streamKind is 2 for an open
// compression, 1 for an open decompression and 0 for none. A libbz2, read or write failure in the
// several-call forms closes the stream, so work can only go on from a new Begin.
constexpr int kBlockSize = 3;
// libbz2 counts the block size in units of 100,000 bytes, so 3 gives blocks of 300,000 bytes. The
// work factor sets how long its normal sorting may struggle with repetitive data before a slower
// but steadier method takes over; 30 is also the library's default.
constexpr int kWorkFactor = 30;
constexpr char kTruncated[] = "Bzip2 stream ended before its end.";

// A work buffer of the one-shot forms, freed on every path.
class WorkBuffer {
 public:
  // The allocation can fail and the constructor cannot report it, so users must test get() for
  // null before the first read or write.
  WorkBuffer() : p_(static_cast<std::uint8_t*>(libAlloc(Bzip2Codec::kWorkBufferSize))) {}
  ~WorkBuffer() { libFree(p_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  std::uint8_t* get() const { return p_; }

 private:
  std::uint8_t* p_;
};

// A local libbz2 stream, ended on every path.
class LocalStream {
 public:
  // libbz2 requires the allocator fields to be set before init; zeroed ones make it use its own
  // default allocation. The zeroed avail_in also makes the loops start with a read.
  explicit LocalStream(bool compressing) : compressing_(compressing) { std::memset(&s, 0, sizeof s); }
  ~LocalStream() { end(); }
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;
  int init() {
    const int rc =
        compressing_ ? BZ2_bzCompressInit(&s, kBlockSize, 0, kWorkFactor) : BZ2_bzDecompressInit(&s, 0, 0);
    // Only a successful init marks the stream live, so the destructor does not end one that libbz2
    // never set up. After end() the same object can be initialized again, which the decompressor
    // does for a following stream.
    live_ = rc == BZ_OK;
    return rc;
  }
  void end() {
    if (!live_) return;
    if (compressing_)
      BZ2_bzCompressEnd(&s);
    else
      BZ2_bzDecompressEnd(&s);
    // Clearing the flag lets the destructor run after an explicit end() without ending the stream
    // twice.
    live_ = false;
  }
  bz_stream s;

 private:
  bool compressing_;
  bool live_ = false;
};

// Reads the next piece into buf. ended notes whether the source has now
// ended; a source that keeps answering with nothing while it says it has
// not ended counts as failed after DataSource::kMaxEmptyReads such reads.
bool refill(DataSource& source, std::uint8_t* buf, std::uint32_t& got, bool& ended, int& emptyReads,
            ProgressTracker* tracker, LogSink& log) {
  bool endFlag = false;
  got = 0;
  if (!source.readTracked(buf, Bzip2Codec::kPieceSize, got, endFlag, tracker, log)) return false;
  // The read's own flag and the state of the source both count. Bytes can arrive together with the
  // end, so callers must still use got when ended is set.
  ended = endFlag || source.endOfStream();
  if (got == 0 && !ended) {
    if (++emptyReads >= DataSource::kMaxEmptyReads) {
      log.logError("Failed to read more from data source.");
      return false;
    }
  } else {
    // Only empty reads in a row add up: one that brings bytes starts the count again.
    emptyReads = 0;
  }
  return true;
}

// Checks for the header "BZh" and a block size digit, so "BZh9" passes and "BZh0" does not. The
// caller must have four bytes ready at p.
bool looksLikeStreamStart(const std::uint8_t* p) {
  return p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9';
}

}  // namespace

// Allocated zeroed by the Begin forms, so that libbz2 uses its default allocators, and released by
// endStream.
struct Bzip2Codec::StreamRecord {
  bz_stream s;
};

Bzip2Codec::~Bzip2Codec() {
  endStream();
  libFree(inBuf);
  libFree(outBuf);
  inBuf = outBuf = nullptr;
}

// Can be called in any state. streamKind picks the matching libbz2 call; while it is 0, as after a
// failed init, only the record's memory is freed. The Begin forms therefore set streamKind only
// once init has succeeded.
void Bzip2Codec::endStream() {
  if (stream) {
    if (streamKind == 1)
      BZ2_bzDecompressEnd(&stream->s);
    else if (streamKind == 2)
      BZ2_bzCompressEnd(&stream->s);
    libFree(stream);
    stream = nullptr;
  }
  streamKind = 0;
}

// Allocates on first need and keeps the buffers across streams until the destructor. If only one
// allocation succeeds, it is kept and a later call retries just the other.
bool Bzip2Codec::ensureBuffers() {
  if (!inBuf) inBuf = static_cast<std::uint8_t*>(libAlloc(kWorkBufferSize));
  if (!outBuf) outBuf = static_cast<std::uint8_t*>(libAlloc(kWorkBufferSize));
  return inBuf && outBuf;
}

// ------------------------------------------------------------------ one call

bool Bzip2Codec::compressSourceToOutput(DataSource& source, DataOutput& output, LogSink& log,
                                        ProgressTracker* tracker) {
  // A source already at its end counts as success and writes nothing, not even the header and
  // trailer of an empty bzip2 stream.
  if (source.endOfStream()) return true;
  LocalStream ls(true);
  const int rc0 = ls.init();
  if (rc0 != BZ_OK) {
    log.logError("Bzip2 initialization failed");
    log.logDataInt("errorCode", rc0);
    return false;
  }
  WorkBuffer in;
  if (!in.get()) {
    log.logAllocFailure(1108, kWorkBufferSize);
    return false;
  }
  WorkBuffer out;
  if (!out.get()) {
    log.logAllocFailure(1109, kWorkBufferSize);
    return false;
  }
  bz_stream& s = ls.s;
  bool ended = false;
  int emptyReads = 0;
  std::uint32_t lastIn = 0;
  for (;;) {
    if (s.avail_in == 0 && !ended) {
      if (!refill(source, in.get(), lastIn, ended, emptyReads, tracker, log)) return false;
      s.next_in = reinterpret_cast<char*>(in.get());
      s.avail_in = lastIn;
      // libbz2 answers a run step without input as a parameter error.
      if (lastIn == 0 && !ended) continue;
    }
    s.next_out = reinterpret_cast<char*>(out.get());
    s.avail_out = kPieceSize;
    // The piece that arrives with the end of the source already goes in with BZ_FINISH. libbz2
    // allows no new input after the first such call, and ended keeps the refill above from running
    // again. The call is then repeated until BZ_STREAM_END, as the remaining output may not fit in
    // one piece.
    const int rc = BZ2_bzCompress(&s, ended ? BZ_FINISH : BZ_RUN);
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
      log.logDataInt("BzipErrorCode", rc);
      log.logError("Failed to Bzip2 compress data");
      log.logDataInt("inSize", static_cast<std::int32_t>(lastIn));
      return false;
    }
    // What was offered less what is still free. This is often 0, because bzip2 gathers a whole
    // block before it gives out compressed bytes.
    const std::uint32_t produced = kPieceSize - s.avail_out;
    if (produced && !output.writeBytes(out.get(), produced, tracker, log)) {
      log.logError("Failed to send Bzip2 compressed bytes to output");
      log.logDataInt("numBytes", static_cast<std::int32_t>(produced));
      return false;
    }
    if (rc == BZ_STREAM_END && ended) return true;
  }
}

bool Bzip2Codec::decompressSourceToOutput(DataSource& source, DataOutput& output, LogSink& log,
                                          ProgressTracker* tracker) {
  if (source.endOfStream()) return true;
  LocalStream ls(false);
  if (ls.init() != BZ_OK) return false;
  WorkBuffer in;
  WorkBuffer out;
  if (!in.get() || !out.get()) return false;
  bz_stream& s = ls.s;
  bool ended = false;
  int emptyReads = 0;
  int idle = 0;
  for (;;) {
    if (s.avail_in == 0 && !ended) {
      std::uint32_t got = 0;
      if (!refill(source, in.get(), got, ended, emptyReads, tracker, log)) return false;
      s.next_in = reinterpret_cast<char*>(in.get());
      s.avail_in = got;
      // New input gives the decoder a fresh chance to produce something, so earlier passes without
      // output no longer count.
      idle = 0;
    }
    s.next_out = reinterpret_cast<char*>(out.get());
    s.avail_out = kPieceSize;
    const int rc = BZ2_bzDecompress(&s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      log.logDataInt("BzipErrorCode", rc);
      log.logError("Failed to Bzip2 decompress data");
      return false;
    }
    const std::uint32_t produced = kPieceSize - s.avail_out;
    if (produced == 0) {
      // BZ_OK without output can simply mean that the decoder wants more input. Only when the
      // source has ended and more than kMaxIdlePasses passes in a row gave nothing is the stream
      // taken as cut short.
      if (rc == BZ_OK && ++idle > kMaxIdlePasses && ended) {
        log.logError(kTruncated);
        return false;
      }
    } else {
      idle = 0;
      if (!output.writeBytes(out.get(), produced, tracker, log)) {
        log.logError("Failed to send Bzip2 decompressed bytes to output");
        log.logDataInt("numBytes", static_cast<std::int32_t>(produced));
        return false;
      }
    }
    if (rc != BZ_STREAM_END) continue;

    // The stream is complete. Another may follow, as the bzip2 tool and
    // parallel compressors write them: gather four bytes to see.
    std::uint32_t have = s.avail_in;
    // Bytes that libbz2 did not use belong to whatever follows the stream. Source and destination
    // lie in the same buffer and may overlap, hence memmove. With 6 bytes left over, have is 6 and
    // no read is needed below.
    if (have) std::memmove(in.get(), s.next_in, have);
    while (have < 4 && !ended) {
      std::uint32_t got = 0;
      bool endFlag = false;
      // Appends behind the bytes already gathered and shrinks the limit by the same amount, so the
      // buffer is not overrun. A source may give little at a time: with 1 byte at hand and 2 read,
      // have is 3 and the loop reads again.
      if (!source.readTracked(in.get() + have, kPieceSize - have, got, endFlag, tracker, log)) return false;
      have += got;
      ended = endFlag || source.endOfStream();
      if (got == 0 && !ended && ++emptyReads >= DataSource::kMaxEmptyReads) {
        log.logError("Failed to read more from data source.");
        return false;
      }
    }
    if (have == 0) return true;
    // Anything that does not look like a new header is treated as padding. The call still
    // succeeds, since the streams before it decoded completely.
    if (have < 4 || !looksLikeStreamStart(in.get())) {
      log.logInfo("Trailing bytes after the Bzip2 stream ignored.");
      return true;
    }
    // A libbz2 decoder handles a single stream, so the next one needs a fresh init. The gathered
    // bytes, header included, are then handed over as its first input; if the source has already
    // ended, they are all it gets.
    ls.end();
    if (ls.init() != BZ_OK) return false;
    s.next_in = reinterpret_cast<char*>(in.get());
    s.avail_in = have;
    idle = 0;
  }
}

namespace {

// A one-call form whose input the codec knows whole: the tracker runs from
// 0 to its size, every byte read counting, and completes with the call.
void beginTracking(DataSource& source, std::int64_t inputSize, ProgressTracker* tracker) {
  source.progressByAmount = true;
  if (tracker != nullptr) tracker->begin(inputSize);
}

// Hands ok back unchanged so that it can wrap the working call. After a failure the tracker is not
// completed.
bool endTracking(bool ok, ProgressTracker* tracker) {
  if (ok && tracker != nullptr) tracker->complete();
  return ok;
}

}  // namespace

bool Bzip2Codec::compressFile(const char* inputPathUtf8, const char* outputPathUtf8, LogSink& log,
                              ProgressTracker* tracker) {
  // The input is opened first, so when that fails the output file is not touched.
  FileDataSource* source = FileDataSource::openFileSource(inputPathUtf8, log);
  if (!source) return false;
  bool opened = false;
  OutputFile out(outputPathUtf8, OutputFile::kModeCreate, opened, log);
  bool ok = false;
  if (opened) {
    beginTracking(*source, source->getFileSize(log), tracker);
    ok = endTracking(compressSourceToOutput(*source, out, log, tracker), tracker);
  }
  // Runs for success, failure and an output that did not open, as the source is a raw pointer
  // owned by this method.
  delete source;
  out.close();
  return ok;
}

bool Bzip2Codec::decompressFile(const char* inputPathUtf8, const char* outputPathUtf8, LogSink& log,
                                ProgressTracker* tracker) {
  FileDataSource* source = FileDataSource::openFileSource(inputPathUtf8, log);
  if (!source) return false;
  bool opened = false;
  OutputFile out(outputPathUtf8, OutputFile::kModeCreate, opened, log);
  bool ok = false;
  if (opened) {
    beginTracking(*source, source->getFileSize(log), tracker);
    ok = endTracking(decompressSourceToOutput(*source, out, log, tracker), tracker);
  }
  delete source;
  out.close();
  return ok;
}

// ---------------------------------------------------------- over several calls

bool Bzip2Codec::compressBegin(DataSource& source, DataOutput& output, LogSink& log,
                               ProgressTracker* tracker) {
  // Drops a stream left over from an earlier run that was not brought to its end, so Begin may be
  // called in any state.
  endStream();
  stream = static_cast<StreamRecord*>(libAllocZeroed(1, sizeof(StreamRecord)));
  if (!stream) {
    log.logAllocFailure(1110, sizeof(StreamRecord));
    return false;
  }
  const int rc = BZ2_bzCompressInit(&stream->s, kBlockSize, 0, kWorkFactor);
  if (rc != BZ_OK) {
    // streamKind is still 0 here, so this frees the record without calling BZ2_bzCompressEnd on a
    // stream that was not set up.
    endStream();
    log.logError("Bzip2 initialization failed");
    log.logDataInt("errorCode", rc);
    return false;
  }
  streamKind = 2;
  if (!ensureBuffers()) {
    endStream();
    return false;
  }
  stream->s.next_in = reinterpret_cast<char*>(inBuf);
  // With no input pending, feedLoop begins by reading from the source.
  stream->s.avail_in = 0;
  return feedLoop(source, output, log, tracker);
}

bool Bzip2Codec::compressMore(DataSource& source, DataOutput& output, LogSink& log,
                              ProgressTracker* tracker) {
  // Tested before the stream is, so an empty piece succeeds even when no compression is open.
  if (source.endOfStream()) return true;
  if (!stream || streamKind != 2) {
    log.logError("Bzip2 compression stream not initialized.");
    return false;
  }
  if (!ensureBuffers()) return false;
  return feedLoop(source, output, log, tracker);
}

// Feeds with BZ_RUN only and returns true once the source has ended and libbz2 has taken all the
// input. Compressed data may still sit inside libbz2 at that point; it comes out in later calls or
// in compressEnd, so output after a single call can be empty or incomplete.
bool Bzip2Codec::feedLoop(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker) {
  bool ended = source.endOfStream();
  int emptyReads = 0;
  std::uint32_t lastIn = stream->s.avail_in;
  for (;;) {
    if (stream->s.avail_in == 0) {
      if (ended) return true;  // everything handed over; the stream stays open
      bool endFlag = false;
      if (!source.readTracked(inBuf, kPieceSize, lastIn, endFlag, tracker, log)) {
        // Once a piece is lost the stream cannot go on correctly. Closing it makes a later
        // compressEnd report failure instead of finishing a stream with a gap.
        endStream();
        log.logError("Failed to read next chunk from data source");
        return false;
      }
      ended = endFlag || source.endOfStream();
      if (lastIn == 0 && !ended && ++emptyReads >= DataSource::kMaxEmptyReads) {
        endStream();
        log.logError("Failed to read next chunk from data source");
        return false;
      }
      if (lastIn) emptyReads = 0;
      stream->s.next_in = reinterpret_cast<char*>(inBuf);
      stream->s.avail_in = lastIn;
      // Goes back without calling libbz2, which rejects a run step that has no input. At the top,
      // ended decides between returning and reading again.
      if (lastIn == 0) continue;
    }
    stream->s.next_out = reinterpret_cast<char*>(outBuf);
    stream->s.avail_out = kPieceSize;
    const int rc = BZ2_bzCompress(&stream->s, BZ_RUN);
    // While running, BZ_RUN_OK is the only good answer; the finishing codes accepted in
    // compressSourceToOutput cannot come from BZ_RUN.
    if (rc != BZ_RUN_OK) {
      endStream();
      log.logDataInt("BzipErrorCode", rc);
      log.logError("Failed to Bzip2 compress data");
      log.logDataInt("inSize", static_cast<std::int32_t>(lastIn));
      return false;
    }
    const std::uint32_t produced = kPieceSize - stream->s.avail_out;
    if (produced && !output.writeBytes(outBuf, produced, tracker, log)) {
      endStream();
      log.logError("Failed to send Bzip2 compressed bytes to output");
      log.logDataInt("numBytes", static_cast<std::int32_t>(produced));
      return false;
    }
  }
}

// Takes no input, as feedLoop has already handed everything over, and repeats BZ_FINISH until
// libbz2 has given out its last bytes. If no data was ever fed, the output is an empty bzip2
// stream, unlike the one-call form, which writes nothing. The stream is closed afterwards, so a
// second call fails.
bool Bzip2Codec::compressEnd(DataOutput& output, LogSink& log, ProgressTracker* tracker) {
  if (!stream || streamKind != 2) {
    log.logError("Bzip2 compression stream not initialized.");
    return false;
  }
  if (!ensureBuffers()) return false;
  for (;;) {
    stream->s.next_out = reinterpret_cast<char*>(outBuf);
    stream->s.avail_out = kPieceSize;
    const int rc = BZ2_bzCompress(&stream->s, BZ_FINISH);
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
      endStream();
      log.logDataInt("BzipErrorCode", rc);
      log.logError("Failed to Bzip2 compress data");
      return false;
    }
    const std::uint32_t produced = kPieceSize - stream->s.avail_out;
    if (produced && !output.writeBytes(outBuf, produced, tracker, log)) {
      endStream();
      log.logError("Failed to send Bzip2 compressed bytes to output");
      log.logDataInt("numBytes", static_cast<std::int32_t>(produced));
      return false;
    }
    if (rc == BZ_STREAM_END) break;
  }
  endStream();
  return true;
}

bool Bzip2Codec::decompressBegin(DataSource& source, DataOutput& output, LogSink& log,
                                 ProgressTracker* tracker) {
  // Cleared first, since a value left from an earlier stream would make decompressMore and
  // decompressEnd return true without doing anything.
  finished = false;
  endStream();
  stream = static_cast<StreamRecord*>(libAllocZeroed(1, sizeof(StreamRecord)));
  if (!stream) return false;
  if (BZ2_bzDecompressInit(&stream->s, 0, 0) != BZ_OK) {
    endStream();
    return false;
  }
  streamKind = 1;
  if (!ensureBuffers()) {
    endStream();
    return false;
  }
  stream->s.next_in = reinterpret_cast<char*>(inBuf);
  stream->s.avail_in = 0;
  // Starting without data is allowed: the stream stays open and decompressMore can bring the first
  // bytes.
  if (source.endOfStream()) return true;
  return drainLoop(source, output, log, tracker);
}

bool Bzip2Codec::decompressMore(DataSource& source, DataOutput& output, LogSink& log,
                                ProgressTracker* tracker) {
  // After the end of the stream, further pieces are accepted without being read.
  if (finished || source.endOfStream()) return true;
  if (!stream || streamKind != 1) return false;
  if (!ensureBuffers()) return false;
  stream->s.next_in = reinterpret_cast<char*>(inBuf);
  // Nothing is lost by this reset. When drainLoop returns true with the stream still open, libbz2
  // has used up all of the previous input.
  stream->s.avail_in = 0;
  return drainLoop(source, output, log, tracker);
}

bool Bzip2Codec::drainLoop(DataSource& source, DataOutput& output, LogSink& log, ProgressTracker* tracker) {
  bool ended = false;
  int emptyReads = 0;
  int idle = 0;
  for (;;) {
    if (stream->s.avail_in == 0 && !ended) {
      std::uint32_t got = 0;
      if (!refill(source, inBuf, got, ended, emptyReads, tracker, log)) {
        endStream();
        return false;
      }
      // The decoder may still hold output here if the last pass filled outBuf completely. The next
      // decompressMore that brings data, or decompressEnd, gives it out.
      if (ended && got == 0) return true;  // all given; the stream stays open
      stream->s.next_in = reinterpret_cast<char*>(inBuf);
      stream->s.avail_in = got;
      idle = 0;
    }
    stream->s.next_out = reinterpret_cast<char*>(outBuf);
    stream->s.avail_out = kPieceSize;
    const int rc = BZ2_bzDecompress(&stream->s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      endStream();
      log.logDataInt("BzipErrorCode", rc);
      log.logError("Failed to Bzip2 decompress data");
      return false;
    }
    const std::uint32_t produced = kPieceSize - stream->s.avail_out;
    if (produced == 0) {
      // The same test means a truncated stream in decompressSourceToOutput. Here it is a normal
      // pause, because a later call may bring the rest; decompressEnd makes the final judgement.
      if (++idle > kMaxIdlePasses && ended) return true;  // waits for more input
    } else {
      idle = 0;
      if (!output.writeBytes(outBuf, produced, tracker, log)) {
        endStream();
        log.logError("Failed to send Bzip2 decompressed bytes to output");
        log.logDataInt("numBytes", static_cast<std::int32_t>(produced));
        return false;
      }
    }
    if (rc == BZ_STREAM_END) {
      // endStream sets streamKind to 0, so this flag is what lets later More and End calls tell a
      // completed stream from one that was never begun. Bytes left in inBuf are not examined for
      // another stream, as the one-call form does.
      finished = true;
      endStream();
      return true;
    }
  }
}

// Calls the decoder without new input to draw out what it still holds, and succeeds only if the
// end of the stream is reached. If drainLoop already met that end, there is nothing left to do.
bool Bzip2Codec::decompressEnd(DataOutput& output, LogSink& log, ProgressTracker* tracker) {
  if (finished) return true;
  if (!stream || streamKind != 1) {
    log.logError(kTruncated);
    return false;
  }
  if (!ensureBuffers()) return false;
  int idle = 0;
  for (;;) {
    stream->s.next_out = reinterpret_cast<char*>(outBuf);
    stream->s.avail_out = kPieceSize;
    const int rc = BZ2_bzDecompress(&stream->s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      endStream();
      log.logDataInt("BzipErrorCode", rc);
      log.logError("Failed to Bzip2 decompress data");
      return false;
    }
    const std::uint32_t produced = kPieceSize - stream->s.avail_out;
    if (produced) {
      idle = 0;
      if (!output.writeBytes(outBuf, produced, tracker, log)) {
        endStream();
        log.logError("Failed to send Bzip2 decompressed bytes to output");
        log.logDataInt("numBytes", static_cast<std::int32_t>(produced));
        return false;
      }
    } else if (rc != BZ_STREAM_END && ++idle > kMaxIdlePasses) {
      // No more input will come and the decoder has nothing left to give.
      endStream();
      log.logError(kTruncated);
      return false;
    }
    if (rc == BZ_STREAM_END) break;
  }
  // Makes a repeated decompressEnd succeed, although the stream is closed right after.
  finished = true;
  endStream();
  return true;
}

// -------------------------------------------------------------- memory forms

namespace {

// The bytes of a memory form count into the tracker as they are read.
struct MemoryPair {
  // Ties a source over the caller's bytes to an output on the caller's buffer. It refers to both,
  // so it must not outlive them; the methods below create it as a local for a single call.
  MemoryPair(const void* bytes, std::uint32_t length, ByteBuffer& out) : output(&out) {
    source.setBorrowedBlock(bytes, length);
    source.progressByAmount = true;
  }
  MemoryDataSource source;
  MemoryOutput output;
};

}  // namespace

bool Bzip2Codec::compressBeginBytes(const void* bytes, std::uint32_t length, ByteBuffer& output, LogSink& log,
                                    ProgressTracker* tracker) {
  MemoryPair p(bytes, length, output);
  // The codec's stream reads from inBuf and not from the caller's block, so the caller may release
  // or reuse its bytes as soon as this returns.
  return compressBegin(p.source, p.output, log, tracker);
}

bool Bzip2Codec::compressBeginBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                                     ProgressTracker* tracker) {
  return compressBeginBytes(input.getData(), input.getSize(), output, log, tracker);
}

bool Bzip2Codec::compressMoreBytes(const void* bytes, std::uint32_t length, ByteBuffer& output, LogSink& log,
                                   ProgressTracker* tracker) {
  MemoryPair p(bytes, length, output);
  return compressMore(p.source, p.output, log, tracker);
}

bool Bzip2Codec::compressMoreBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                                    ProgressTracker* tracker) {
  return compressMoreBytes(input.getData(), input.getSize(), output, log, tracker);
}

bool Bzip2Codec::compressEndBuffer(ByteBuffer& output, LogSink& log, ProgressTracker* tracker) {
  // The output wrapper lives for this call only. The compressor's state stays in the codec, so
  // each step may be given a different buffer.
  MemoryOutput out(&output);
  return compressEnd(out, log, tracker);
}

bool Bzip2Codec::decompressBeginBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                                       ProgressTracker* tracker) {
  MemoryPair p(input.getData(), input.getSize(), output);
  return decompressBegin(p.source, p.output, log, tracker);
}

bool Bzip2Codec::decompressMoreBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                                      ProgressTracker* tracker) {
  MemoryPair p(input.getData(), input.getSize(), output);
  return decompressMore(p.source, p.output, log, tracker);
}

bool Bzip2Codec::decompressEndBuffer(ByteBuffer& output, LogSink& log, ProgressTracker* tracker) {
  MemoryOutput out(&output);
  return decompressEnd(out, log, tracker);
}

bool Bzip2Codec::compressBufferToBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                                        ProgressTracker* tracker) {
  // Answers before any stream is made: output is left untouched, and the tracker is completed
  // without having begun.
  if (input.getSize() == 0) return endTracking(true, tracker);
  MemoryPair p(input.getData(), input.getSize(), output);
  // The whole input is at hand, so its size can serve as the tracker's total. The several-call
  // forms do not begin the tracker themselves, as they see one piece at a time.
  beginTracking(p.source, input.getSize(), tracker);
  return endTracking(compressSourceToOutput(p.source, p.output, log, tracker), tracker);
}

bool Bzip2Codec::decompressBufferToBuffer(const ByteBuffer& input, ByteBuffer& output, LogSink& log,
                                          ProgressTracker* tracker) {
  // Empty input counts as an empty result and not as a truncated stream, matching what
  // compressBufferToBuffer gives for empty input.
  if (input.getSize() == 0) return endTracking(true, tracker);
  MemoryPair p(input.getData(), input.getSize(), output);
  beginTracking(p.source, input.getSize(), tracker);
  return endTracking(decompressSourceToOutput(p.source, p.output, log, tracker), tracker);
}

}  // namespace complib
