// The data outputs: the discarding base, the memory output with its move
// to a file, and the file output.
#include "complib/io/data_output.h"

#include <algorithm>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "complib/io/data_source.h"
#include "complib/io/file_ops.h"

namespace complib {

namespace {

// The highest size and position a memory output can reach, since its target counts in 32 bits.
constexpr std::uint64_t kMaxBuffer = 0xFFFFFFFFull;

// Writes the lowest byte first whatever the byte order of the machine: 0x1234 with n = 2 gives 34
// 12.
void storeLE(std::uint8_t* out, std::uint64_t value, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------- DataOutput

DataOutput::~DataOutput() {
  // The output owns its filter and deletes it. The rate, the byte counter and the meter belong to
  // others and are only let go.
  delete filter;
  filter = nullptr;
  rateOut = nullptr;
  byteCounter = nullptr;
  meter = nullptr;
}

// The base accepts the bytes and drops them, while the callers above it still keep the byte count
// and the checksum. It can therefore measure output without storing it.
bool DataOutput::writeRaw(const std::uint8_t*, std::uint32_t, ProgressTracker*, LogSink&) {
  return true;
}
bool DataOutput::seekToEnd(LogSink&) {
  return true;
}
bool DataOutput::seekTo(std::uint64_t, LogSink&) {
  return true;
}
bool DataOutput::resetOutput(LogSink&) {
  return true;
}
// Null with both numbers at 0 means that no room is offered, and the bytes have to come through
// the write calls.
std::uint8_t* DataOutput::writeRoom(std::uint32_t, std::uint32_t& size, std::uint32_t& before) {
  size = before = 0;
  return nullptr;
}

// Takes ownership of the new filter and deletes the old one. Setting the same filter again must
// not delete it, hence the comparison.
void DataOutput::setFilter(StreamTransform* f) {
  if (filter != f) delete filter;
  filter = f;
}

// Sets the start time and zeroes the caller's counters, so the rate worked out in countBytes
// covers this transfer only. bytesWritten is not touched and runs on across transfers.
void DataOutput::beginTransfer(ProgressTracker* tracker, LogSink& log) {
  transferStart = tickCount();
  if (meter && tracker) meter->restartSegment(log);
  if (byteCounter) *byteCounter = 0;
  if (rateOut) *rateOut = 0;
}

void DataOutput::countBytes(std::uint32_t n, ProgressTracker* tracker, LogSink&) {
  if (byteCounter) *byteCounter += n;
  if (meter && tracker) meter->addBytes(n, tracker);
  if (byteCounter && rateOut) {
    const std::uint32_t now = tickCount();
    // The rate waits until the clock has moved, which also avoids a division by zero. 5000 bytes
    // after 250 ticks give 5000 / 250 * 1000 = 20000, bytes per second with millisecond ticks.
    if (now > transferStart) {
      *rateOut =
          static_cast<std::int32_t>(static_cast<double>(*byteCounter) / (now - transferStart) * 1000.0);
    }
  }
}

void DataOutput::endTransfer(ProgressTracker* tracker, LogSink& log) {
  if (meter && tracker) meter->endSegment(tracker, log);
}

// The common path for blocks that are already filtered. The counters and the checksum take the
// bytes before the write, bytesWritten only after it, so after a failure the two can differ by the
// failed block.
bool DataOutput::writeCounted(const void* bytes, std::uint32_t count, ProgressTracker* tracker,
                              LogSink& log) {
  if (bytes == nullptr || count == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  countBytes(count, tracker, log);
  // The checksum covers the bytes as they leave for the destination, that is, after the filter.
  if (adlerEnabled) adler = Adler32::update(adler, p, count);
  if (!writeRaw(p, count, tracker, log)) {
    failed = true;
    return false;
  }
  bytesWritten += count;
  if (tracker) {
    // The tracker is asked after the write, so on an abort the block is already out and included
    // in bytesWritten, yet the call returns false and the output is marked as failed.
    const bool aborted = progressByAmount ? tracker->addAmount(count) : tracker->checkAbort();
    if (aborted) {
      log.logError("Output aborted by application callback.");
      failed = true;
      return false;
    }
  }
  return true;
}

bool DataOutput::writeBytes(const void* bytes, std::uint32_t count, ProgressTracker* tracker, LogSink& log) {
  if (bytes == nullptr || count == 0) return true;
  // Without a filter the whole block goes out in one call and nothing is copied.
  if (!filter) return writeCounted(bytes, count, tracker, log);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint8_t slice[kFilterSlice];
  while (count > 0) {
    const std::uint32_t n = count < kFilterSlice ? count : kFilterSlice;
    // The filter changes bytes in place and the caller's data is const, so each slice is copied to
    // the stack first. The fixed slice size also keeps the memory needed independent of count.
    std::memcpy(slice, p, n);
    if (!filter->transformWrite(slice, n, log)) {
      failed = true;
      return false;
    }
    if (!writeCounted(slice, n, tracker, log)) return false;
    // Catches an abort that was flagged without writeCounted reporting it, before the next slice
    // is filtered.
    if (tracker && tracker->isAborted()) {
      failed = true;
      return false;
    }
    p += n;
    count -= n;
  }
  return true;
}

bool DataOutput::writeBytesSigned(const void* bytes, std::int32_t count, ProgressTracker* tracker,
                                  LogSink& log) {
  // Zero and negative counts are a success with nothing written; without this test a negative
  // count would turn into a huge unsigned one.
  if (count <= 0) return true;
  return writeBytes(bytes, static_cast<std::uint32_t>(count), tracker, log);
}

bool DataOutput::writeString(const char* text, ProgressTracker* tracker, LogSink& log) {
  if (!text) return true;
  const std::size_t n = std::strlen(text);
  // A longer text would lose its upper length bits in the cast below, so it is refused before a
  // byte goes out.
  if (n > kMaxBuffer) return false;
  return writeBytes(text, static_cast<std::uint32_t>(n), tracker, log);
}

bool DataOutput::writeText(const TextBuffer& text, ProgressTracker* tracker, LogSink& log) {
  return writeBytes(text.getString(), text.getSize(), tracker, log);
}

bool DataOutput::writeByteBuffer(const ByteBuffer& buffer, ProgressTracker* tracker, LogSink& log) {
  return writeBytes(buffer.getData(), buffer.getSize(), tracker, log);
}

// Returns the byte itself, 0 to 255, or -1 when the write failed, so a result of 0 is a success.
int DataOutput::writeByte(std::uint8_t byte, ProgressTracker* tracker, LogSink& log) {
  if (adlerEnabled) adler = Adler32::update(adler, &byte, 1);
  countBytes(1, tracker, log);
  if (!writeRaw(&byte, 1, tracker, log)) {
    failed = true;
    return -1;
  }
  bytesWritten += 1;
  return byte;
}

// Shared by the fixed-width writers. The filter works directly on bytes, which is the caller's
// local array, so no copy is needed. No tracker is passed on, so these small writes neither feed
// the meter nor ask for an abort.
bool DataOutput::writeValue(std::uint8_t* bytes, std::uint32_t n, LogSink& log) {
  if (filter) filter->transformWrite(bytes, n, log);
  countBytes(n, nullptr, log);
  if (adlerEnabled) adler = Adler32::update(adler, bytes, n);
  if (!writeRaw(bytes, n, nullptr, log)) {
    failed = true;
    return false;
  }
  bytesWritten += n;
  return true;
}

bool DataOutput::writeUint16LE(std::uint16_t value, ProgressTracker*, LogSink& log) {
  std::uint8_t b[2];
  storeLE(b, value, 2);
  return writeValue(b, 2, log);
}

bool DataOutput::writeUint32LE(std::uint32_t value, ProgressTracker*, LogSink& log) {
  std::uint8_t b[4];
  storeLE(b, value, 4);
  return writeValue(b, 4, log);
}

bool DataOutput::writeUint64LE(std::uint64_t value, ProgressTracker*, LogSink& log) {
  std::uint8_t b[8];
  storeLE(b, value, 8);
  return writeValue(b, 8, log);
}

// -------------------------------------------------------------- MemoryOutput

MemoryOutput::MemoryOutput(ByteBuffer* t) : target(t) {
  outputKind = 1;
  // Starts behind what the buffer already holds, so the first write appends. The buffer stays the
  // caller's; the destructor deletes only the reroute file.
  writePos = t ? t->getSize() : 0;
}

MemoryOutput::~MemoryOutput() {
  delete rerouteFile;
  rerouteFile = nullptr;
}

// Only stores the settings; the move happens inside a later write. A limit of 0 or an empty path
// keeps the output in memory.
void MemoryOutput::setReroute(std::uint32_t limit, const char* pathUtf8) {
  rerouteLimit = limit;
  reroutePath.setUtf8(pathUtf8 ? pathUtf8 : "");
}

void MemoryOutput::cancelReroute() {
  delete rerouteFile;
  rerouteFile = nullptr;
  rerouted = false;
  rerouteFailed = false;
  // The limit is left as it is; the empty path alone is enough to keep later writes from
  // rerouting.
  reroutePath.clear();
}

bool MemoryOutput::ensureTargetCapacity(std::uint32_t n) {
  return target ? target->ensureCapacity(n) : true;
}

bool MemoryOutput::appendTargetTo(ByteBuffer& buffer) const {
  return target ? buffer.appendBuffer(*target) : true;
}

// Moves the output from memory to a file. True does not mean that the move took place: when the
// file cannot be created the output stays in memory, so the caller must look at rerouted. False
// means that the file was made but could not take over the content or the position.
bool MemoryOutput::reroute(LogSink& log) {
  log.logInfo("Rerouting in-memory output to file because of size.");
  log.logDataInt64("rerouteSize", rerouteLimit);
  rerouteFile = OutputFile::createOutputFile(reroutePath.getUtf8(), log);
  if (!rerouteFile) {
    // Remembered so that later writes above the limit do not try to create the file again.
    rerouteFailed = true;
    return true;  // go on in memory
  }
  rerouted = true;
  // Everything so far goes to the file, then the file stands where the
  // memory output stood.
  if (target->getSize() != 0 && !rerouteFile->writeRaw(target->getData(), target->getSize(), nullptr, log)) {
    return false;
  }
  // After writing the old content the file stands at its end. If the output had been sought
  // elsewhere, the file must follow, or the next bytes would land in the wrong place.
  if (writePos != target->getSize() && !rerouteFile->seekTo(writePos, log)) return false;
  // The buffer is emptied only after the file has taken the content and the position.
  target->clear();
  target->compact();
  return true;
}

bool MemoryOutput::writeRaw(const std::uint8_t* bytes, std::uint32_t count, ProgressTracker* tracker,
                            LogSink& log) {
  if (bytes == nullptr || count == 0) return true;
  // Calls the file's writeRaw and not its writeBytes, because this output has already filtered,
  // counted and checksummed the bytes.
  if (rerouted && rerouteFile) return rerouteFile->writeRaw(bytes, count, tracker, log);
  if (memFailed || target == nullptr) return false;
  const std::uint64_t end = std::uint64_t(writePos) + count;
  // Eight spare bytes are asked for behind the data, and they count towards the limit. With a
  // limit of 1000 and writePos at 900, 92 bytes still stay in memory, while 93 make need 1001 and
  // start the move.
  const std::uint64_t need = end + 8;
  if (rerouteLimit != 0 && !reroutePath.isEmpty() && !rerouteFailed && need > rerouteLimit) {
    if (!reroute(log)) return false;
    // When the file could not be created rerouted is still false, and the write goes on into
    // memory below.
    if (rerouted) return rerouteFile->writeRaw(bytes, count, tracker, log);
  }
  if (end > kMaxBuffer) {
    // More than a buffer can hold.
    log.logError("Failed to allocate memory for output data buffer.");
    log.logDataInt64("ensureSz0", static_cast<std::int64_t>(need));
    log.logDataInt64("ensureSz", static_cast<std::int64_t>(need + need / 2));
    log.logDataInt64("m_idx", writePos);
    log.logDataInt64("size", count);
    // The failure sticks: later writes and seeks in memory are refused, so no output continues
    // behind a gap.
    memFailed = true;
    return false;
  }
  if (target->getCapacity() < need) {
    // Growing by half as much again keeps a run of small writes from reallocating each time: a
    // need of 108 asks for 162. Near the top the request is cut to the 32-bit limit.
    std::uint64_t grow = need + need / 2;
    if (grow > kMaxBuffer) grow = kMaxBuffer;
    if (!target->ensureCapacity(static_cast<std::uint32_t>(grow))) {
      log.logError("Failed to allocate memory for output data buffer.");
      log.logDataInt64("ensureSz0", static_cast<std::int64_t>(need));
      log.logDataInt64("ensureSz", static_cast<std::int64_t>(need + need / 2));
      log.logDataInt64("m_idx", writePos);
      log.logDataInt64("size", count);
      memFailed = true;
      return false;
    }
  }
  // Fetched only after the growth above, which may have moved the storage.
  std::uint8_t* data = target->getData();
  const std::uint32_t size = target->getSize();
  // A seek may have left writePos behind the end. The gap is zeroed so that old memory content
  // does not get into the output: size 10 and writePos 16 clear six bytes.
  if (writePos > size) std::memset(data + size, 0, writePos - size);
  // Bytes made in place (writeRoom) are where they belong already.
  if (bytes != data + writePos) std::memcpy(data + writePos, bytes, count);
  writePos += count;
  // A write that ends inside the existing data overwrites it and leaves the size alone.
  if (writePos > size) target->setSize(writePos);
  return true;
}

std::uint8_t* MemoryOutput::writeRoom(std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before) {
  size = before = 0;
  // Room is given only where bytes made in place can stay as they are: a filter would still have
  // to change them, a rerouted output sends them to a file, and a position other than the end
  // would not be an append.
  if (filter || rerouted || memFailed || target == nullptr || target->isBorrowed() ||
      writePos != target->getSize())
    return nullptr;
  // Writes keep 8 bytes spare at the end; so does the room.
  std::uint64_t limit = kMaxBuffer;
  if (rerouteLimit != 0 && !reroutePath.isEmpty() && !rerouteFailed) limit = rerouteLimit;
  const std::uint64_t need = std::uint64_t(writePos) + wanted + 8;
  // Refused when the wanted bytes would pass the limit, so the data comes through writeRaw, which
  // does the move to the file.
  if (need > limit) return nullptr;
  if (target->getCapacity() < need) {
    // Grown as writes grow it.
    std::uint64_t grow = need + need / 2;
    if (grow > kMaxBuffer) grow = kMaxBuffer;
    if (!target->ensureCapacity(static_cast<std::uint32_t>(grow))) return nullptr;
  }
  const std::uint64_t end = std::min<std::uint64_t>(target->getCapacity(), limit);
  // Filling the whole room makes the following write need exactly the capacity or the limit, so it
  // neither grows the buffer nor reroutes. With capacity 162 and writePos 100 the room is 54
  // bytes, as 100 + 54 + 8 = 162.
  size = static_cast<std::uint32_t>(end - 8 - writePos);
  // Tells the caller how many bytes of earlier output lie directly in front of the returned
  // pointer.
  before = writePos;
  return target->getData() + writePos;
}

bool MemoryOutput::seekToEnd(LogSink& log) {
  if (rerouted && rerouteFile) return rerouteFile->seekToEnd(log);
  if (!target) return false;
  writePos = target->getSize();
  return true;
}

bool MemoryOutput::seekTo(std::uint64_t position, LogSink& log) {
  if (rerouted && rerouteFile) return rerouteFile->seekTo(position, log);
  if (memFailed || position > kMaxBuffer || target == nullptr) return false;
  // A seek to or past the end reserves capacity but leaves the size as it is; the next write fills
  // the gap with zeros. Position 0xFFFFFFFF fails, since one more byte would pass the limit.
  if (position >= target->getSize()) {
    // Room for at least one byte there, else the seek fails.
    if (position + 1 > kMaxBuffer || !target->ensureCapacity(static_cast<std::uint32_t>(position + 1)))
      return false;
  }
  writePos = static_cast<std::uint32_t>(position);
  return true;
}

std::int64_t MemoryOutput::getPosition() {
  if (rerouted && rerouteFile) return rerouteFile->getPosition();
  return target ? writePos : 0;
}

bool MemoryOutput::resetOutput(LogSink& log) {
  if (rerouted && rerouteFile) return rerouteFile->resetOutput(log);
  writePos = 0;
  // Empties the whole target, including what it held before this output was set up on it.
  if (target) target->clear();
  return true;
}

// ---------------------------------------------------------------- OutputFile

OutputFile::OutputFile(const char* pathUtf8) {
  outputKind = 2;
  path.setUtf8(pathUtf8 ? pathUtf8 : "");
}

OutputFile::OutputFile(const char* pathUtf8, std::FILE* stream) : OutputFile(pathUtf8) {
  file.attachStream(stream);
}

OutputFile::OutputFile(const char* pathUtf8, FileHandle& other) : OutputFile(pathUtf8) {
  file.takeOver(other);
}

// Modes other than create and at-end open for append. The outcome comes back in ok, as the object
// exists even when the file could not be opened.
OutputFile::OutputFile(const char* pathUtf8, int mode, bool& ok, LogSink& log) : OutputFile(pathUtf8) {
  if (mode == kModeCreate)
    ok = openCreate(log);
  else if (mode == kModeAtEnd)
    ok = openAtEnd(log);
  else
    ok = openAppend(log);
}

OutputFile::~OutputFile() {
  file.close();
}

bool OutputFile::openCreate(LogSink& log) {
  // An old file is removed first, so none of its content can remain. The result is ignored and not
  // logged, because the file often does not exist; the open below decides.
  FileOps::deleteOneFile(path, nullptr);
  std::int32_t kind = 0;
  if (!FileOps::openHandleForReadWrite(file, path, true, kind, &log)) return false;
  filePos = endPos = 0;
  return true;
}

bool OutputFile::openAppend(LogSink& log) {
  std::int32_t kind = 0;
  if (!FileOps::openHandleForAppend(file, path, kind, &log)) return false;
  // A position that cannot be read is taken as 0. Otherwise both positions start at the end of the
  // existing content, which keeps resetOutput from taking the file for an unused one.
  filePos = endPos = file.getPosition(nullptr) > 0 ? file.getPosition(nullptr) : 0;
  return true;
}

bool OutputFile::openAtEnd(LogSink& log) {
  std::int32_t kind = 0;
  if (!FileOps::openHandleForReadWrite(file, path, false, kind, &log)) return false;
  // This open does not place the file at its end, so the seek has to come before the position is
  // read.
  if (!file.seekToEnd(&log)) return false;
  const std::int64_t pos = file.getPosition(&log);
  filePos = endPos = pos > 0 ? pos : 0;
  return true;
}

// The constructor only stores the path, and the open is a separate step that can fail. The caller
// owns the result; null means that memory or the file was not to be had, and a half-made object is
// deleted here.
OutputFile* OutputFile::createOutputFile(const char* pathUtf8, LogSink& log) {
  auto* f = new (std::nothrow) OutputFile(pathUtf8);
  if (!f) {
    log.logError("OutputFile: out of memory for new object. (1)");
    return nullptr;
  }
  if (!f->openCreate(log)) {
    delete f;
    return nullptr;
  }
  return f;
}

OutputFile* OutputFile::openOutputFileForAppend(const char* pathUtf8, LogSink& log) {
  auto* f = new (std::nothrow) OutputFile(pathUtf8);
  if (!f) {
    log.logError("OutputFile: out of memory for new object. (2)");
    return nullptr;
  }
  if (!f->openAppend(log)) {
    delete f;
    return nullptr;
  }
  return f;
}

OutputFile* OutputFile::openOutputFileAtEnd(const char* pathUtf8, LogSink& log) {
  auto* f = new (std::nothrow) OutputFile(pathUtf8);
  if (!f) {
    log.logError("OutputFile: out of memory for new object. (3)");
    return nullptr;
  }
  if (!f->openAtEnd(log)) {
    delete f;
    return nullptr;
  }
  return f;
}

bool OutputFile::recreate(const char* pathUtf8, LogSink& log) {
  path.setUtf8(pathUtf8 ? pathUtf8 : "");
  // The old file is closed before openCreate deletes and opens by path, since the new path may
  // name the same file.
  file.close();
  filePos = endPos = 0;
  return openCreate(log);
}

bool OutputFile::setFileTime(const UnixTime64& time, LogSink& log) {
  // An open file gets its time through the handle; a closed one is reached by its path.
  if (file.isOpen()) {
    file.setTime(time, &log);
    return true;
  }
  if (path.isEmpty()) log.logError("Cannot set file time because output file path is empty. (1a)");
  return FileOps::setFileTime(path, time, &log);
}

bool OutputFile::setFileTimes(const UnixTime64& created, const UnixTime64& accessed,
                              const UnixTime64& modified, LogSink& log) {
  if (file.isOpen()) {
    file.setTimes(created, accessed, modified, &log);
    return true;
  }
  if (path.isEmpty()) log.logError("Cannot set file time because output file path is empty. (2a)");
  return FileOps::setFileTimes(path, created, accessed, modified, &log);
}

bool OutputFile::writeRaw(const std::uint8_t* bytes, std::uint32_t count, ProgressTracker*, LogSink& log) {
  if (bytes == nullptr || count == 0) return true;
  if (!file.writeBytes(bytes, count, nullptr, &log)) return false;
  filePos += count;
  // endPos is the highest position reached. With endPos at 100, a seek to 40 and a write of 10
  // bytes leave filePos at 50 and endPos at 100.
  if (filePos > endPos) endPos = filePos;
  return true;
}

bool OutputFile::seekToEnd(LogSink& log) {
  filePos = endPos;
  return file.seekToEnd(&log);
}

bool OutputFile::seekTo(std::uint64_t position, LogSink& log) {
  // The file layer takes signed 64-bit positions, so a larger value would turn negative in the
  // cast.
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (!file.seekTo(static_cast<std::int64_t>(position), &log)) return false;
  // Set only after the seek succeeded. endPos is not raised here, since a seek past the end adds
  // nothing to the file until something is written.
  filePos = static_cast<std::int64_t>(position);
  return true;
}

bool OutputFile::resetOutput(LogSink& log) {
  // Nothing to do only when nothing was ever written; a file that was
  // written and then sought back to 0 still holds its old bytes.
  if (filePos == 0 && endPos == 0) return true;
  // The handle must be closed first, because openCreate deletes the file by its path and Windows
  // can refuse to delete an open one. An output opened for append therefore also starts again as a
  // new, empty file.
  file.close();
  return openCreate(log);
}

}  // namespace complib
