// Data sources: the library's uniform readable stream, read by the bzip2
// codec, the inflate decoder, the file CRC-32 and the MD5 of a source.
//
// DataSource keeps what every source shares: a running CRC-32 (fed while
// crcEnabled is set), the count of bytes delivered by the counted reads, an
// optional StreamTransform that sees every chunk read, and the choice of
// how reads report to a ProgressTracker (addAmount when progressByAmount is
// set, else checkAbort). readChunk is the raw read; readTracked,
// readCounted, readByte and the copy loops count, checksum and transform.
//
// FileDataSource reads a FileHandle, MemoryDataSource a memory block. The
// copy loops move a source into a DataOutput in 20,000-byte chunks.
// recvUntilMatch reads from a SocketReader until a text has arrived.
//
// Every operation takes the caller's LogSink last; a tracker may be null.
// A source is used by one thread at a time.
#pragma once

#include <cstdint>

#include "complib/core/checksum.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"

namespace complib {

class ByteBuffer;
class DataOutput;
class FileHandle;
class LogSink;
class MultiFormText;
class ProgressTracker;

// Sees every chunk a counted read delivers (transformRead) and every slice
// a filtered output writes (transformWrite). The library holds no
// implementation.
class StreamTransform : public LibHeapObject {
 public:
  virtual ~StreamTransform() = default;
  // Called with each chunk before the reader sees it; may change the bytes
  // in place. The result is not used.
  virtual void transformRead(std::uint8_t* bytes, std::uint32_t count, LogSink& log) = 0;
  // Called with each slice before it is written; may change the bytes in
  // place. False fails the write.
  virtual bool transformWrite(std::uint8_t* bytes, std::uint32_t count, LogSink& log) = 0;
};

class DataSource : public LibHeapObject {
 public:
  // Chunk size of the copy loops and of the bzip2 codec; their buffers are
  // kReadBufferSize bytes.
  static constexpr std::uint32_t kChunkSize = 20000;
  static constexpr std::uint32_t kReadBufferSize = 20008;
  // Reads in a row that bring nothing while the source says it has not
  // ended, after which a loop gives up.
  static constexpr int kMaxEmptyReads = 1000;

  DataSource() = default;
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;
  // Deletes the transform.
  virtual ~DataSource();

  // --- The raw operations (base: an empty source that cannot seek)
  virtual void closeSource() {}
  // Up to max bytes into dest; count receives how many, atEnd whether the
  // source has now ended. Nothing is counted, checksummed or transformed.
  virtual bool readChunk(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& atEnd,
                         ProgressTracker* tracker, LogSink& log);
  virtual bool endOfStream() { return true; }
  virtual bool seekTo(std::uint64_t position, LogSink& log);
  virtual bool seekRelative(std::int64_t offset, LogSink& log);
  virtual std::int64_t getPosition() { return 0; }
  virtual void rewind() {}
  // Moves to just after the next occurrence of the value's four
  // little-endian bytes; false when there is none.
  virtual bool findUint32(std::uint32_t value, LogSink& log);
  // Reads and discards count bytes (raw reads: nothing is counted).
  virtual bool skipBytes(std::uint64_t count, ProgressTracker* tracker, LogSink& log);

  // --- Counted reads
  bool readTracked(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& atEnd,
                   ProgressTracker* tracker, LogSink& log);
  bool readTracked(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, ProgressTracker* tracker,
                   LogSink& log);
  // The count read; 0 after an abort.
  std::uint32_t readCounted(std::uint8_t* dest, std::uint32_t max, ProgressTracker* tracker, LogSink& log);
  // One byte 0..255, or -1 when none could be read. No progress step.
  int readByte(ProgressTracker* tracker, LogSink& log);

  std::uint64_t getBytesRead() const { return bytesRead; }
  std::uint32_t getCrc32() const { return crc.getValue(); }

  // A different held transform is deleted first; null allowed.
  void setTransform(StreamTransform* t);
  // Forgets the transform without deleting it.
  void dropTransform() { transform = nullptr; }
  StreamTransform* getTransform() const { return transform; }

  // --- Copy loops (20,000-byte chunks)
  // The rest of the source into the output; copied receives the bytes
  // copied.
  bool copyToOutput(DataOutput& output, std::uint64_t& copied, ProgressTracker* tracker, LogSink& log);
  // Exactly count bytes; false when the source ends before.
  bool copyCountToOutput(DataOutput& output, std::uint64_t count, ProgressTracker* tracker, LogSink& log);
  bool copyCountToOutput(DataOutput& output, std::uint64_t count, std::uint8_t* buffer,
                         std::uint32_t bufferSize, ProgressTracker* tracker, LogSink& log);
  // The CRC-32 and length of the rest of the source, without touching the
  // source's own count, CRC or transform. An abort ends the loop as a
  // success covering the bytes before it.
  bool crc32OfRest(std::uint32_t& crcOut, std::uint64_t& count, ProgressTracker* tracker, LogSink& log);

  // --- Shared state (callers set the two flags directly)
  Crc32 crc;
  bool crcEnabled = false;
  bool progressByAmount = false;

  std::uint32_t getSourceKind() const { return sourceKind; }

 protected:
  // Counts a delivered chunk: bytesRead, the CRC and the transform.
  void countChunk(std::uint8_t* bytes, std::uint32_t count, LogSink& log);
  // The tracker step after a chunk: true when the operation is aborted.
  bool trackerAborts(ProgressTracker* tracker, std::uint32_t count);

  StreamTransform* transform = nullptr;
  std::uint64_t bytesRead = 0;
  std::uint32_t sourceKind = 0;
};

class FileDataSource : public DataSource {
 public:
  FileDataSource() { sourceKind = 2; }
  // Deletes an owned handle.
  ~FileDataSource() override;

  // A new source owning a handle opened for reading; null when the file
  // cannot be opened.
  static FileDataSource* openFileSource(const char* pathUtf8, LogSink& log);

  // Reads from a handle the source does not own, respectively owns.
  void useHandle(FileHandle* h);
  void adoptHandle(FileHandle* h);
  FileHandle* getHandle() const { return handle; }

  // -1 without a handle.
  std::int64_t getFileSize(LogSink& log);
  std::int64_t getFilePosition(LogSink& log);
  // Seeks the handle without touching the end flag.
  bool seekHandle(std::int64_t position, LogSink& log);

  bool readChunk(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& atEnd,
                 ProgressTracker* tracker, LogSink& log) override;
  bool endOfStream() override;
  bool seekTo(std::uint64_t position, LogSink& log) override;
  bool seekRelative(std::int64_t offset, LogSink& log) override;
  std::int64_t getPosition() override;
  void rewind() override;
  bool findUint32(std::uint32_t value, LogSink& log) override;
  bool skipBytes(std::uint64_t count, ProgressTracker* tracker, LogSink& log) override;

 private:
  void setHandle(FileHandle* h, bool owned);

  bool ownsHandle = false;
  bool atEnd = false;
  FileHandle* handle = nullptr;
  TextBuffer path;
};

class MemoryDataSource : public DataSource {
 public:
  MemoryDataSource() { sourceKind = 1; }
  ~MemoryDataSource() override;

  // Reads the bytes without owning them, respectively owning them (freed
  // with libFree).
  void setBorrowedBlock(const void* bytes, std::uint32_t size);
  void adoptBlock(void* bytes, std::uint32_t size);
  // Takes over the buffer's storage (the buffer is left empty); an empty
  // buffer releases the current block.
  void takeByteBuffer(ByteBuffer& buffer);
  void takeTextBuffer(TextBuffer& text);
  // Frees an owned block, forgets an unowned one.
  void releaseBlock();

  std::uint64_t getSize() const { return size; }

  void closeSource() override { releaseBlock(); }
  bool readChunk(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& atEnd,
                 ProgressTracker* tracker, LogSink& log) override;
  bool endOfStream() override { return position >= size; }
  bool seekTo(std::uint64_t pos, LogSink& log) override;
  bool seekRelative(std::int64_t offset, LogSink& log) override;
  std::int64_t getPosition() override { return static_cast<std::int64_t>(position); }
  void rewind() override { position = 0; }
  bool findUint32(std::uint32_t value, LogSink& log) override;
  bool skipBytes(std::uint64_t count, ProgressTracker* tracker, LogSink& log) override;

 private:
  void setBlock(const void* bytes, std::uint32_t n, bool owned);

  bool ownsBlock = false;
  const std::uint8_t* block = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
};

// The flags a socket operation leaves behind.
class SocketStatus {
 public:
  SocketStatus() = default;
  explicit SocketStatus(std::int32_t value) : value_(value) {}
  virtual ~SocketStatus() = default;

  // The four flags and the last value cleared.
  void clear();
  bool hasError() const { return timedOut || aborted || fatal || closed; }
  bool isTimeoutOnly() const { return timedOut && !aborted && !fatal && !closed; }
  // One logData(tag, text) per set flag.
  void logTo(const char* tag, LogSink& log) const;

  std::int32_t value() const { return value_; }

  bool timedOut = false;
  bool aborted = false;
  bool fatal = false;
  bool closed = false;
  std::uint32_t lastValue = 0;

 private:
  std::int32_t value_ = 0;
};

// The socket layer's reader, as recvUntilMatch sees it.
class SocketReader {
 public:
  virtual ~SocketReader() = default;
  // Bytes received but not yet consumed; null when the reader has none.
  virtual ByteBuffer* getReceiveBuffer() { return nullptr; }
  // Appends newly received bytes to buffer and sets flags in status. The
  // two options come from the caller untouched.
  virtual bool receiveMore(ByteBuffer& buffer, std::uint32_t option1, std::uint32_t option2,
                           SocketStatus& status, LogSink& log);
  virtual bool isConnected(LogSink& log);
};

// Receives until matchText has arrived: received gets everything up to the
// end of the match, the bytes after it go back to the reader's receive
// buffer. False for an empty match text, a lost connection, a socket error
// (reported through status) or a failed receive.
bool recvUntilMatch(SocketReader& reader, const TextBuffer& matchText, TextBuffer& received,
                    std::uint32_t option1, std::uint32_t option2, SocketStatus& status, LogSink& log);

}  // namespace complib
