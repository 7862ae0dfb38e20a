// The inflate decoder's entries over the library's streams: a chunk into a
// DataOutput, and a whole DataSource.
#include <algorithm>

#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"
#include "complib/io/inflate.h"

namespace complib {

namespace {

// Bridges the decoder's plain function-pointer sink to a DataOutput. inflateBlock builds one on
// its stack and passes its address as the context, so both callbacks are good only while runChunk
// is running. write carries the tracker and log along; room just forwards the output's own buffer
// space and sizes.
struct OutputSink {
  DataOutput* output;
  ProgressTracker* tracker;
  LogSink* log;
  static bool write(void* context, const std::uint8_t* bytes, std::uint32_t count) {
    auto* s = static_cast<OutputSink*>(context);
    return s->output->writeBytes(bytes, count, s->tracker, *s->log);
  }
  static std::uint8_t* room(void* context, std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before) {
    return static_cast<OutputSink*>(context)->output->writeRoom(wanted, size, before);
  }
};

}  // namespace

bool InflateDecoder::inflateBlock(const void* bytes, std::uint32_t length, std::uint32_t& unconsumed,
                                  DataOutput& output, ProgressTracker* tracker, LogSink& log) {
  OutputSink target{&output, tracker, &log};
  const Sink sink{&OutputSink::write, &target, &OutputSink::room};
  // A null pointer counts as an empty chunk, whatever length the caller gave.
  if (!bytes) length = 0;
  return runChunk(static_cast<const std::uint8_t*>(bytes), length, unconsumed, sink, log);
}

bool InflateDecoder::inflateSource(DataSource& source, std::uint32_t bufferSize, DataOutput& output,
                                   ProgressTracker* tracker, LogSink& log) {
  // Zero picks the default here, before the clamp would turn it into 256.
  if (bufferSize == 0) bufferSize = 32768;
  bufferSize = std::clamp<std::uint32_t>(bufferSize, 256, 262144);
  std::uint8_t* buffer = nullptr;
  for (int attempt = 0; attempt < 3 && !buffer; ++attempt) {
    buffer = static_cast<std::uint8_t*>(libAlloc(bufferSize));
    // Each failed try halves the request, such as 262144, 131072, 65536. The last failure leaves
    // the size alone, so the log below names the size really tried, and on success bufferSize
    // matches the buffer.
    if (!buffer && attempt < 2) bufferSize /= 2;
  }
  if (!buffer) {
    log.logAllocFailure(1, bufferSize);
    return false;
  }
  // From here on every exit is a break, so that endTransfer and libFree below are reached.
  output.beginTransfer(tracker, log);
  bool result = true;
  bool aborted = false;
  bool atEnd = false;
  while (!atEnd) {
    std::uint32_t n = 0;
    if (!source.readTracked(buffer, bufferSize, n, atEnd, tracker, log)) {
      // The source's own abort check is the caller's abort too: the caller
      // tells by the tracker.
      if (tracker && tracker->isAborted()) {
        aborted = true;
        break;
      }
      log.logError("Data source read failed.");
      result = false;
      break;
    }
    // An empty read ends the loop even without atEnd; the finished_ check after the loop decides
    // whether that is an error.
    if (n == 0) break;
    if (tracker && tracker->checkAbort()) {
      aborted = true;
      break;
    }
    std::uint32_t unconsumed = 0;
    if (!inflateBlock(buffer, n, unconsumed, output, tracker, log)) {
      if (tracker && tracker->isAborted()) {
        aborted = true;
        break;
      }
      log.logError("inflateBlock failed.");
      result = false;
      break;
    }
    if (finished_) {
      // The stream can end inside a chunk. With 1000 bytes read and 40 unconsumed, the source
      // moves back 40, so its next reader starts right after the stream.
      if (unconsumed > 0) source.seekRelative(-static_cast<std::int64_t>(unconsumed), log);
      break;
    }
    if (tracker && tracker->checkAbort()) {
      aborted = true;
      break;
    }
  }
  // A source that ends before the stream does is an error, not a success
  // with part of the output.
  if (result && !aborted && !finished_) {
    errorNum_ = 13;
    log.logDataInt("decodeErrNum", 13);
    log.logError("inflate decode error.");
    log.logError("Inflate stream ended before its end.");
    result = false;
  }
  output.endTransfer(tracker, log);
  libFree(buffer);
  // An abort also returns true, so callers must ask the tracker to tell it from a finished stream.
  return result;
}

}  // namespace complib
