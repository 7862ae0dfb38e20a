// The data sources: counted reads, copy loops, the file and memory sources
// and the read-until-match of socket readers.
#include "complib/io/data_source.h"

#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/progress.h"
#include "complib/core/str_util.h"
#include "complib/io/data_output.h"
#include "complib/io/file_handle.h"
#include "complib/io/file_ops.h"

namespace complib {

namespace {

// The loops' heap buffer, freed on every path.
class ReadBuffer {
 public:
  // The pointer is null when the allocation fails, so users of this class test get() before the
  // first read. kReadBufferSize must not be smaller than kChunkSize, as the loops read up to
  // kChunkSize bytes into it.
  ReadBuffer() : p_(static_cast<std::uint8_t*>(StrUtil::allocOrNull(DataSource::kReadBufferSize))) {}
  ~ReadBuffer() { libFree(p_); }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  std::uint8_t* get() const { return p_; }

 private:
  std::uint8_t* p_;
};

// Gives back null when the file cannot be opened; otherwise the caller owns the handle. kind is
// there because the call takes it, and its value is not used afterwards.
FileHandle* openForRead(const char* pathUtf8, LogSink& log) {
  MultiFormText path;
  path.setUtf8(pathUtf8);
  std::int32_t kind = 0;
  return FileOps::openForReadWin32(path, kind, &log);
}

}  // namespace

// ---------------------------------------------------------------- DataSource

DataSource::~DataSource() {
  // The source owns its transform, see setTransform().
  delete transform;
  transform = nullptr;
}

// The base source is an empty one: it succeeds with zero bytes and reports its end at once.
// Derived sources keep the same contract, where false means failure and a count of zero with true
// means "nothing now".
bool DataSource::readChunk(std::uint8_t*, std::uint32_t, std::uint32_t& count, bool& atEnd, ProgressTracker*,
                           LogSink&) {
  count = 0;
  atEnd = true;
  return true;
}

// The base cannot seek or search, so false here means "not supported" until a derived source
// overrides it.
bool DataSource::seekTo(std::uint64_t, LogSink&) {
  return false;
}
bool DataSource::seekRelative(std::int64_t, LogSink&) {
  return false;
}
bool DataSource::findUint32(std::uint32_t, LogSink&) {
  return false;
}

// Skips by reading into a scratch buffer and dropping the bytes, which works for sources that
// cannot seek. It calls readChunk() directly, so skipped bytes enter neither bytesRead nor the CRC
// and do not pass the transform. Reaching the end before count bytes are gone still counts as
// success.
bool DataSource::skipBytes(std::uint64_t count, ProgressTracker* tracker, LogSink& log) {
  ReadBuffer buf;
  if (!buf.get()) return false;
  std::uint64_t remaining = count;
  int emptyReads = 0;
  while (remaining > 0 && !endOfStream()) {
    // The last round asks for the remainder alone, so that nothing behind the skipped range is
    // consumed.
    const std::uint32_t want = remaining < kChunkSize ? static_cast<std::uint32_t>(remaining) : kChunkSize;
    std::uint32_t n = 0;
    bool end = false;
    if (!readChunk(buf.get(), want, n, end, tracker, log)) return false;
    remaining -= n;
    if (n == want) {
      emptyReads = 0;
      continue;
    }
    if (endOfStream()) return true;
    // A short read before the end: the source cannot deliver what it says
    // it holds.
    if (n == 0 && ++emptyReads < kMaxEmptyReads) continue;
    return false;
  }
  return true;
}

// The bookkeeping for bytes handed to a caller. The CRC runs before the transform because the
// transform gets the same buffer to work on: the CRC covers the bytes as the source delivered
// them, while the caller sees what the transform left. Calling this twice for one chunk would
// count and transform it twice.
void DataSource::countChunk(std::uint8_t* bytes, std::uint32_t count, LogSink& log) {
  bytesRead += count;
  if (crcEnabled) crc.update(bytes, count);
  if (transform) transform->transformRead(bytes, count, log);
}

// With progressByAmount the bytes themselves advance the progress, and the same call tells whether
// to abort. Otherwise the tracker is just polled. Without a tracker there is no abort.
bool DataSource::trackerAborts(ProgressTracker* tracker, std::uint32_t count) {
  if (!tracker) return false;
  if (progressByAmount) return tracker->addAmount(count);
  return tracker->checkAbort();
}

bool DataSource::readTracked(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& atEnd,
                             ProgressTracker* tracker, LogSink& log) {
  // A failed or empty raw read returns as it is.
  if (!readChunk(dest, max, count, atEnd, tracker, log)) return false;
  if (count == 0) return true;
  // Counting comes before the abort check, so after an abort dest, count and bytesRead already
  // include this chunk although the result is false.
  countChunk(dest, count, log);
  if (trackerAborts(tracker, count)) {
    log.logError("Source read aborted by application callback.");
    return false;
  }
  return true;
}

bool DataSource::readTracked(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count,
                             ProgressTracker* tracker, LogSink& log) {
  bool end = false;
  return readTracked(dest, max, count, end, tracker, log);
}

// Returns the number of bytes instead of a status, so a caller cannot tell an abort or an empty
// read from the end by the 0 alone and has to ask endOfStream() or the tracker.
std::uint32_t DataSource::readCounted(std::uint8_t* dest, std::uint32_t max, ProgressTracker* tracker,
                                      LogSink& log) {
  std::uint32_t count = 0;
  bool end = false;
  if (!readChunk(dest, max, count, end, tracker, log) || count == 0) return count;
  countChunk(dest, count, log);
  if (trackerAborts(tracker, count)) {
    log.logError("Read source bytes aborted by application callback.");
    return 0;
  }
  return count;
}

// Returns the byte as 0 to 255, or -1 at the end, on a failed read or after kMaxEmptyReads empty
// answers. The tracker is handed to readChunk() but not charged for the byte.
int DataSource::readByte(ProgressTracker* tracker, LogSink& log) {
  std::uint8_t b = 0;
  std::uint32_t count = 0;
  bool end = false;
  // A source may answer a read with nothing before its end; ask again a
  // bounded number of times.
  for (int i = 0; i < kMaxEmptyReads; ++i) {
    if (!readChunk(&b, 1, count, end, tracker, log)) return -1;
    if (count == 1) {
      // This may change b through the transform, so it has to run before b is returned.
      countChunk(&b, 1, log);
      return b;
    }
    if (end || endOfStream()) return -1;
  }
  return -1;
}

// Takes ownership of t. Setting the current transform again must not delete it, hence the
// comparison; null removes the transform.
void DataSource::setTransform(StreamTransform* t) {
  if (transform != t) delete transform;
  transform = t;
}

// Copies until endOfStream() and leaves in copied the bytes read so far, even when it fails. Since
// copied grows before the write, after a write error it includes the chunk that was not written.
bool DataSource::copyToOutput(DataOutput& output, std::uint64_t& copied, ProgressTracker* tracker,
                              LogSink& log) {
  copied = 0;
  ReadBuffer buf;
  if (!buf.get()) return false;
  int emptyReads = 0;
  while (!endOfStream()) {
    std::uint32_t n = 0;
    bool end = false;
    if (!readChunk(buf.get(), kChunkSize, n, end, tracker, log)) {
      log.logError("Failed to read more from data source.");
      return false;
    }
    // An empty read is no error by itself: the loop condition then checks for the end. The limit
    // keeps a source that neither delivers nor ends from looping for ever, and any delivered byte
    // resets it.
    if (n == 0) {
      if (++emptyReads >= kMaxEmptyReads) {
        log.logError("Failed to read more from data source.");
        return false;
      }
      continue;
    }
    emptyReads = 0;
    copied += n;
    // Must come before the write, so that the output receives the transformed bytes.
    countChunk(buf.get(), n, log);
    if (!output.writeBytes(buf.get(), n, tracker, log)) {
      log.logError("Failed to write data to output.");
      return false;
    }
    if (trackerAborts(tracker, n)) {
      log.logError("Copy-to-output aborted in application event callback.");
      return false;
    }
  }
  return true;
}

// Supplies a heap buffer of its own for the overload below, which does the work.
bool DataSource::copyCountToOutput(DataOutput& output, std::uint64_t count, ProgressTracker* tracker,
                                   LogSink& log) {
  ReadBuffer buf;
  if (!buf.get()) return false;
  return copyCountToOutput(output, count, buf.get(), kChunkSize, tracker, log);
}

// Copies exactly count bytes or fails. The buffer stays the caller's and is overwritten. For 10
// bytes with a bufferSize of 4 the reads ask for 4, 4 and 2, and short reads are made up for in
// later rounds.
bool DataSource::copyCountToOutput(DataOutput& output, std::uint64_t count, std::uint8_t* buffer,
                                   std::uint32_t bufferSize, ProgressTracker* tracker, LogSink& log) {
  if (count == 0 || buffer == nullptr || bufferSize == 0) return true;
  std::uint64_t remaining = count;
  int emptyReads = 0;
  while (remaining > 0 && !endOfStream()) {
    const std::uint32_t want = remaining < bufferSize ? static_cast<std::uint32_t>(remaining) : bufferSize;
    std::uint32_t n = 0;
    bool end = false;
    if (!readChunk(buffer, want, n, end, tracker, log)) return false;
    if (n == 0) {
      if (++emptyReads >= kMaxEmptyReads) {
        log.logError("Failed to read more from data source.");
        return false;
      }
      continue;
    }
    emptyReads = 0;
    countChunk(buffer, n, log);
    if (!output.writeBytes(buffer, n, tracker, log)) {
      log.logError("Failed to write data to output.");
      return false;
    }
    remaining -= n;
    if (trackerAborts(tracker, n)) {
      log.logError("Input aborted by application callback.");
      return false;
    }
  }
  // The loop also stops at the end of the source; bytes still owed then make the copy fail,
  // without a log entry.
  return remaining == 0;
}

// Consumes the rest of the source to compute its CRC. It uses a local Crc32 and bypasses
// countChunk(), so the source's own crc, bytesRead and transform are not touched. crcOut is not
// written when false is returned.
bool DataSource::crc32OfRest(std::uint32_t& crcOut, std::uint64_t& count, ProgressTracker* tracker,
                             LogSink& log) {
  count = 0;
  ReadBuffer buf;
  if (!buf.get()) return false;
  Crc32 local;
  int emptyReads = 0;
  while (!endOfStream()) {
    std::uint32_t n = 0;
    bool end = false;
    if (!readChunk(buf.get(), kChunkSize, n, end, tracker, log)) return false;
    if (tracker && tracker->isAborted()) break;
    if (n == 0) {
      if (++emptyReads >= kMaxEmptyReads) {
        log.logError("Failed to read more from data source.");
        return false;
      }
      continue;
    }
    emptyReads = 0;
    count += n;
    local.update(buf.get(), n);
  }
  crcOut = local.getValue();
  return true;
}

// ------------------------------------------------------------ FileDataSource

FileDataSource::~FileDataSource() {
  // A handle set with useHandle() belongs to the caller and stays open.
  if (ownsHandle) delete handle;
  handle = nullptr;
}

FileDataSource* FileDataSource::openFileSource(const char* pathUtf8, LogSink& log) {
  FileHandle* h = openForRead(pathUtf8, log);
  if (!h) return nullptr;
  auto* src = new (std::nothrow) FileDataSource();
  if (!src) {
    delete h;
    return nullptr;
  }
  src->adoptHandle(h);
  // The path is kept because seekRelative() needs it to open the file anew.
  src->path.append(pathUtf8);
  return src;
}

// Shared by useHandle() and adoptHandle(). A new handle replaces the old one, which is deleted if
// owned, and clears the end flag. Passing the current handle again changes just the ownership and
// leaves the end flag as it is.
void FileDataSource::setHandle(FileHandle* h, bool owned) {
  if (h != handle) {
    if (ownsHandle) delete handle;
    handle = h;
    atEnd = false;
  }
  ownsHandle = owned;
}

void FileDataSource::useHandle(FileHandle* h) {
  setHandle(h, false);
}
void FileDataSource::adoptHandle(FileHandle* h) {
  setHandle(h, true);
}

std::int64_t FileDataSource::getFileSize(LogSink& log) {
  return handle ? handle->size64(&log) : -1;
}
std::int64_t FileDataSource::getFilePosition(LogSink& log) {
  return handle ? handle->getPosition(&log) : -1;
}
bool FileDataSource::seekHandle(std::int64_t position, LogSink& log) {
  return handle ? handle->seekTo(position, &log) : false;
}

// A null dest, a max of 0 or no handle is a failure, not an empty read.
bool FileDataSource::readChunk(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& end,
                               ProgressTracker*, LogSink& log) {
  count = 0;
  end = false;
  if (dest == nullptr || max == 0 || handle == nullptr) return false;
  bool eof = false;
  if (!handle->readBytes(dest, max, count, eof, &log)) {
    // A failed read also marks the end, so that loops testing endOfStream() stop.
    atEnd = true;
    return false;
  }
  atEnd = eof;
  end = eof;
  return true;
}

// The flag is what the last read or seek left; the file is not asked here. Without a handle the
// source counts as ended, so copy loops finish rather than fail.
bool FileDataSource::endOfStream() {
  return handle ? atEnd : true;
}

bool FileDataSource::seekTo(std::uint64_t position, LogSink& log) {
  // The handle takes a signed position, so larger values are refused before the cast could turn
  // them negative.
  if (!handle || position > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (!handle->seekTo(static_cast<std::int64_t>(position), &log)) return false;
  // A seek must clear the flag, or loops would still see the end of the earlier read and not read
  // at all.
  atEnd = false;
  return true;
}

// Moves forward on any handle, but backward just on an owned one. A backward move in a source with
// a known path also replaces the handle, so pointers to the old handle held elsewhere become
// invalid.
bool FileDataSource::seekRelative(std::int64_t offset, LogSink& log) {
  if (!ownsHandle && offset < 0) {
    log.logError("Cannot seek relative on non-owned file handle");
    return false;
  }
  if (!handle) {
    log.logError("Cannot fseek relative, file already closed.");
    return false;
  }
  if (!handle->seekRelative(offset, &log)) {
    log.logError("Failed to seek to relative offset in file");
    return false;
  }
  // Read after the move, so it already includes the offset: from 500 with an offset of -100 it is
  // 400, and the reopened file is set to 400.
  const std::int64_t absolute = handle->getPosition(&log);
  if (absolute == -1) return false;
  if (ownsHandle && offset < 0 && path.getSize() != 0) {
    delete handle;
    handle = openForRead(path.getString(), log);
    // handle is now null, so the source reports its end from here on.
    if (!handle) return false;
    if (!handle->seekTo(absolute, &log)) return false;
    atEnd = false;
    return true;
  }
  atEnd = false;
  return true;
}

std::int64_t FileDataSource::getPosition() {
  return handle ? handle->getPosition(nullptr) : -1;
}

void FileDataSource::rewind() {
  // There is no log parameter, so messages of the seek are swallowed.
  SilentLog silent;
  seekTo(0, silent);
  atEnd = false;
}

// Searches forward from the current position for the value's four bytes, lowest byte first, and
// leaves the position just behind them: 0x11223344 is looked for as 44 33 22 11. It reads through
// the handle directly, so searched bytes are not counted.
bool FileDataSource::findUint32(std::uint32_t value, LogSink& log) {
  if (!handle) return false;
  std::uint8_t pattern[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  ReadBuffer buf;
  if (!buf.get()) return false;
  std::uint8_t* work = buf.get();
  std::uint32_t have = 0;
  bool eof = false;
  if (!handle->readBytes(work, kChunkSize, have, eof, &log) || have < 4) return false;
  std::uint64_t total = have;  // bytes read in all
  std::uint64_t base = 0;      // offset of work[0] from where the search started
  for (;;) {
    std::uint32_t i = 0;
    for (; i + 4 <= have; ++i) {
      if (std::memcmp(work + i, pattern, 4) == 0) {
        const std::uint64_t at = base + i;
        // The handle stands behind everything read, so it has to go back to the end of the match.
        // With 100 bytes read and a match at 10 the offset is -86, which gives position 14.
        return seekRelative(-static_cast<std::int64_t>(total - at - 4), log);
      }
    }
    // Keep the last (at most three) bytes and read on behind them.
    const std::uint32_t keep = have - i;
    std::memmove(work, work + i, keep);
    base += i;
    std::uint32_t n = 0;
    // The read size shrinks by keep so that the carried bytes and the new ones together fit into
    // kChunkSize.
    if (eof || !handle->readBytes(work + keep, kChunkSize - keep, n, eof, &log) || n == 0) {
      atEnd = true;
      return false;
    }
    have = keep + n;
    total += n;
  }
}

// Seeks instead of reading, so a large skip costs no copying and reports no progress.
bool FileDataSource::skipBytes(std::uint64_t count, ProgressTracker*, LogSink& log) {
  if (count > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return seekRelative(static_cast<std::int64_t>(count), log);
}

// ---------------------------------------------------------- MemoryDataSource

MemoryDataSource::~MemoryDataSource() {
  releaseBlock();
}

// Starts over at position 0 with the new block and frees an owned old one. Passing the same block
// again does not free it, so its ownership or size can be changed in place. An owned block must
// come from the library's allocator, because libFree() releases it; a borrowed one must outlive
// its use here.
void MemoryDataSource::setBlock(const void* bytes, std::uint32_t n, bool owned) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  if (b != block && ownsBlock) libFree(const_cast<std::uint8_t*>(block));
  block = b;
  size = n;
  position = 0;
  ownsBlock = owned;
}

void MemoryDataSource::setBorrowedBlock(const void* bytes, std::uint32_t n) {
  setBlock(bytes, n, false);
}
void MemoryDataSource::adoptBlock(void* bytes, std::uint32_t n) {
  setBlock(bytes, n, true);
}

// Moves the buffer's storage into this source without copying. An empty buffer empties the source
// as well.
void MemoryDataSource::takeByteBuffer(ByteBuffer& buffer) {
  if (buffer.getSize() == 0) {
    releaseBlock();
    return;
  }
  // The size is taken first, while the buffer still holds the storage it describes.
  const std::uint32_t n = buffer.getSize();
  std::uint8_t* p = buffer.releaseStorage();
  if (!p) return;  // a borrowed buffer that could not be copied
  adoptBlock(p, n);
}

void MemoryDataSource::takeTextBuffer(TextBuffer& text) {
  if (text.getSize() == 0) {
    releaseBlock();
    return;
  }
  std::uint32_t n = 0;
  char* p = text.detachStorage(&n);
  if (!p) return;
  adoptBlock(p, n);
}

void MemoryDataSource::releaseBlock() {
  if (ownsBlock) libFree(const_cast<std::uint8_t*>(block));
  block = nullptr;
  size = 0;
  position = 0;
  ownsBlock = false;
}

bool MemoryDataSource::readChunk(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& end,
                                 ProgressTracker*, LogSink&) {
  count = 0;
  end = false;
  if (dest == nullptr || max == 0) return false;
  // No data is an ordinary end, not an error.
  if (block == nullptr || size == 0) {
    end = true;
    return true;
  }
  // Recognised by dest and max naming exactly the whole block. No bytes are copied, and it works
  // just from position 0, since a later start could not fill dest from its beginning.
  if (dest == block && max == size) {
    // The caller reads the block in place.
    if (position != 0) return false;
    count = max;
    position = size;
    return true;
  }
  const std::uint64_t left = size - position;
  const std::uint32_t n = left < max ? static_cast<std::uint32_t>(left) : max;
  // dest may lie inside the block, so the copy has to allow overlap. With size 10, position 8 and
  // max 4, two bytes are copied and end becomes true.
  if (n) std::memmove(dest, block + position, n);
  position += n;
  count = n;
  end = position >= size || n == 0;
  return true;
}

// Positions beyond the data stop at size. The reads and relative seeks rely on position not
// exceeding size, as they compute size - position without a sign.
bool MemoryDataSource::seekTo(std::uint64_t pos, LogSink&) {
  position = pos > size ? size : pos;
  return true;
}

bool MemoryDataSource::seekRelative(std::int64_t offset, LogSink&) {
  if (offset < 0) {
    // Negating the smallest int64 directly would overflow, so one is added before the negation and
    // again after it in unsigned arithmetic: -5 gives 4, then 5.
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    position = back > position ? 0 : position - back;
  } else {
    const std::uint64_t fwd = static_cast<std::uint64_t>(offset);
    // Compared with the room left rather than by adding first, so a huge offset cannot wrap
    // around.
    position = fwd > size - position ? size : position + fwd;
  }
  return true;
}

// Same byte order and same final position as the file version: just behind the match. A miss
// leaves the source at its end.
bool MemoryDataSource::findUint32(std::uint32_t value, LogSink&) {
  if (!block) return false;
  const std::uint8_t pattern[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
  for (std::uint64_t p = position; p + 4 <= size; ++p) {
    if (std::memcmp(block + p, pattern, 4) == 0) {
      position = p + 4;
      return true;
    }
  }
  position = size;
  return false;
}

bool MemoryDataSource::skipBytes(std::uint64_t count, ProgressTracker*, LogSink& log) {
  // Capped so that the cast stays positive; seekRelative() then stops at the end of the block.
  if (count > static_cast<std::uint64_t>(INT64_MAX)) count = static_cast<std::uint64_t>(INT64_MAX);
  return seekRelative(static_cast<std::int64_t>(count), log);
}

// --------------------------------------------------------------- SocketStatus

void SocketStatus::clear() {
  timedOut = aborted = fatal = closed = false;
  lastValue = 0;
}

void SocketStatus::logTo(const char* tag, LogSink& log) const {
  if (timedOut) log.logData(tag, "Socket timeout.");
  if (aborted) log.logData(tag, "Socket operation aborted by application.");
  if (closed) log.logData(tag, "Socket connection closed.");
  if (fatal) log.logData(tag, "Socket fatal error.");
}

// The defaults describe a reader without a connection, so recvUntilMatch() on it can succeed just
// from bytes already buffered.
bool SocketReader::receiveMore(ByteBuffer&, std::uint32_t, std::uint32_t, SocketStatus&, LogSink&) {
  return false;
}
bool SocketReader::isConnected(LogSink&) {
  return false;
}

namespace {

// received := work[0, end); the rest of work goes back behind what the
// receive buffer holds.
bool takeUpTo(ByteBuffer& work, std::uint32_t end, ByteBuffer& receiveBuffer, TextBuffer& received) {
  // The tail is saved first, and received is filled even if that fails; the result is true when
  // both worked. With "abcXYdef" and an end of 5, received gets "abcXY" and "def" goes back.
  bool ok = true;
  if (work.getSize() > end) ok = receiveBuffer.append(work.getData() + end, work.getSize() - end);
  if (end) ok = received.appendBytes(work.getData(), end) && ok;
  return ok;
}

}  // namespace

// On success received holds everything up to and including the match, and bytes behind it wait in
// the reader's buffer for the next call. On failure received stays empty.
bool recvUntilMatch(SocketReader& reader, const TextBuffer& matchText, TextBuffer& received,
                    std::uint32_t option1, std::uint32_t option2, SocketStatus& status, LogSink& log) {
  // Flags left from an earlier call would otherwise make the hasError() test below fail at once.
  status.clear();
  received.clear();
  ByteBuffer* receiveBuffer = reader.getReceiveBuffer();
  if (!receiveBuffer) {
    log.logError("No buffer for reading until match.");
    return false;
  }
  const std::uint32_t matchLen = matchText.getSize();
  if (matchLen == 0) {
    // Nothing could ever be found: receiving would go on for ever.
    log.logError("Empty match text.");
    return false;
  }
  const char* match = matchText.getString();
  const bool verbose = log.verbose() != 0;

  ByteBuffer work;
  // Work takes over the buffered bytes, so the search sees them in front of whatever arrives
  // later.
  work.moveFrom(*receiveBuffer);
  if (verbose) {
    TextBuffer qp;
    work.encodeTo("qp", qp);
    log.logData("dbReceived0", qp.getString());
  }
  // Searched before any receive: if the match is already here, waiting for more data could block
  // for nothing.
  if (work.getSize() >= matchLen) {
    const std::uint8_t* hit = findBytes(work.getData(), work.getSize(), match, matchLen);
    if (hit) {
      const auto end = static_cast<std::uint32_t>(hit - work.getData()) + matchLen;
      takeUpTo(work, end, *receiveBuffer, received);
      if (verbose) log.logInfo("Found match string in already buffered data.");
      return true;
    }
  }
  for (;;) {
    if (!reader.isConnected(log)) {
      if (verbose) log.logInfo("No longer connected.");
      status.closed = true;
      return false;
    }
    const std::uint32_t size = work.getSize();
    // Just the new bytes and the last matchLen old ones are searched, which still finds a match
    // split between two receives. With 10 old bytes and a match length of 4 the search starts at
    // 6, so a match at 7 is found and end is 11.
    const std::uint32_t startIdx = size > matchLen ? size - matchLen : 0;
    const bool ok = reader.receiveMore(work, option1, option2, status, log);
    if (status.hasError()) {
      status.logTo("recvUntilMatch", log);
      return false;
    }
    if (verbose) {
      log.logDataInt("startIdx", static_cast<std::int32_t>(startIdx));
      TextBuffer qp;
      work.encodeTo("qp", qp);
      log.logData("dbReceived", qp.getString());
    }
    if (work.getSize() > startIdx) {
      const std::uint8_t* hit =
          findBytes(work.getData() + startIdx, work.getSize() - startIdx, match, matchLen);
      if (hit) {
        const auto end = static_cast<std::uint32_t>(hit - work.getData()) + matchLen;
        takeUpTo(work, end, *receiveBuffer, received);
        if (verbose) log.logInfo("Found match string.");
        return true;
      }
    }
    // Tested after the search, so bytes that arrived along with a failed receive can still
    // complete the match.
    if (!ok) {
      log.logError("Failed to receive more bytes.");
      return false;
    }
  }
}

}  // namespace complib
