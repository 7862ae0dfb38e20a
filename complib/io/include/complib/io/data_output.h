// Data outputs: the library's uniform writable stream, written by the copy
// loops, the bzip2 codec and the inflate decoder.
//
// DataOutput keeps what every output shares: the count of bytes written, an
// optional running Adler-32 (while adlerEnabled is set), a failed flag, an
// optional filter (a StreamTransform whose transformWrite sees every slice
// of at most 2,048 bytes before it is written), progress and abort through
// a ProgressTracker, and optional transfer statistics. The base class is a
// working output that discards everything it is given.
//
// MemoryOutput appends into a ByteBuffer and can move itself to a file once
// the contents would pass a limit; OutputFile writes through a FileHandle.
//
// Every operation takes the caller's LogSink last; a tracker may be null.
// An output is used by one thread at a time.
#pragma once

#include <cstdint>

#include "complib/core/lib_alloc.h"
#include "complib/core/multi_form_text.h"
#include "complib/io/file_handle.h"

namespace complib {

class ByteBuffer;
class LogSink;
class ProgressMeter;
class ProgressTracker;
class StreamTransform;
class TextBuffer;
class UnixTime64;

class DataOutput : public LibHeapObject {
 public:
  // Largest slice a filter sees.
  static constexpr std::uint32_t kFilterSlice = 2048;

  DataOutput() = default;
  DataOutput(const DataOutput&) = delete;
  DataOutput& operator=(const DataOutput&) = delete;
  // Deletes the filter; the statistics pointers are not owned.
  virtual ~DataOutput();

  // --- The raw operations (base: accepts and discards everything)
  virtual bool writeRaw(const std::uint8_t* bytes, std::uint32_t count, ProgressTracker* tracker,
                        LogSink& log);
  virtual bool seekToEnd(LogSink& log);
  virtual bool seekTo(std::uint64_t position, LogSink& log);
  virtual std::int64_t getPosition() { return 0; }
  virtual bool resetOutput(LogSink& log);
  // Memory where the bytes of the next writes would land, for a writer
  // that can make them in place and then write them from there (the write
  // copies nothing then): at least `wanted` bytes, `size` says how many;
  // `before` bytes right before it are this output's and may be read.
  // Null when the output offers none (base: never). The memory stays
  // valid until a write of anything but its own bytes, in order, from its
  // start, or any other operation on the output.
  virtual std::uint8_t* writeRoom(std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before);

  // --- Writers
  // The common entry: filter, counting, Adler-32, raw write, progress.
  bool writeBytes(const void* bytes, std::uint32_t count, ProgressTracker* tracker, LogSink& log);
  // A negative count writes nothing and succeeds.
  bool writeBytesSigned(const void* bytes, std::int32_t count, ProgressTracker* tracker, LogSink& log);
  // A null string succeeds.
  bool writeString(const char* text, ProgressTracker* tracker, LogSink& log);
  bool writeText(const TextBuffer& text, ProgressTracker* tracker, LogSink& log);
  bool writeByteBuffer(const ByteBuffer& buffer, ProgressTracker* tracker, LogSink& log);
  // writeBytes without the filter.
  bool writeCounted(const void* bytes, std::uint32_t count, ProgressTracker* tracker, LogSink& log);
  // The byte, or -1 on failure. No filter, no progress.
  int writeByte(std::uint8_t byte, ProgressTracker* tracker, LogSink& log);
  // Little-endian values. The filter sees the bytes (its answer is
  // ignored); no progress step.
  bool writeUint16LE(std::uint16_t value, ProgressTracker* tracker, LogSink& log);
  bool writeUint32LE(std::uint32_t value, ProgressTracker* tracker, LogSink& log);
  bool writeUint64LE(std::uint64_t value, ProgressTracker* tracker, LogSink& log);

  // A different held filter is deleted first; null allowed.
  void setFilter(StreamTransform* f);
  // Forgets the filter without deleting it.
  void dropFilter() { filter = nullptr; }
  StreamTransform* getFilter() const { return filter; }

  // --- Transfer statistics
  void beginTransfer(ProgressTracker* tracker, LogSink& log);
  void countBytes(std::uint32_t n, ProgressTracker* tracker, LogSink& log);
  void endTransfer(ProgressTracker* tracker, LogSink& log);

  std::uint32_t getOutputKind() const { return outputKind; }
  std::uint64_t getBytesWritten() const { return bytesWritten; }
  bool hasFailed() const { return failed; }
  std::uint32_t getAdler() const { return adler; }

  // Callers set these directly.
  bool adlerEnabled = false;
  std::uint32_t adler = 1;
  bool progressByAmount = false;
  // Not owned; set by the owner of the output.
  std::uint32_t transferStart = 0;
  std::int32_t* rateOut = nullptr;
  std::uint64_t* byteCounter = nullptr;
  ProgressMeter* meter = nullptr;

 protected:
  // The raw write of a typed value's bytes (no progress step).
  bool writeValue(std::uint8_t* bytes, std::uint32_t n, LogSink& log);

  StreamTransform* filter = nullptr;
  std::uint32_t outputKind = 0;
  bool failed = false;
  std::uint64_t bytesWritten = 0;
};

class OutputFile;

class MemoryOutput : public DataOutput {
 public:
  MemoryOutput() { outputKind = 1; }
  // Appends after what the buffer already holds.
  explicit MemoryOutput(ByteBuffer* target);
  // Deletes the reroute file.
  ~MemoryOutput() override;

  // Once the contents would pass limit bytes (0: never), they move to a
  // new file at the path and everything after goes there.
  void setReroute(std::uint32_t limit, const char* pathUtf8);
  bool isRerouted() const { return rerouted; }
  void cancelReroute();
  OutputFile* getRerouteFile() const { return rerouteFile; }

  ByteBuffer* getTarget() const { return target; }
  void setTarget(ByteBuffer* buffer) { target = buffer; }
  // True without a target.
  bool ensureTargetCapacity(std::uint32_t n);
  bool appendTargetTo(ByteBuffer& buffer) const;
  bool hasMemFailed() const { return memFailed; }

  bool writeRaw(const std::uint8_t* bytes, std::uint32_t count, ProgressTracker* tracker,
                LogSink& log) override;
  bool seekToEnd(LogSink& log) override;
  bool seekTo(std::uint64_t position, LogSink& log) override;
  std::int64_t getPosition() override;
  bool resetOutput(LogSink& log) override;
  // Room at the end of the target (none with a filter, with the write
  // position before the end, once rerouted, or past the reroute limit).
  std::uint8_t* writeRoom(std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before) override;

 private:
  bool reroute(LogSink& log);

  ByteBuffer* target = nullptr;
  std::uint32_t writePos = 0;
  bool memFailed = false;
  std::uint32_t rerouteLimit = 0;
  MultiFormText reroutePath;
  bool rerouted = false;
  OutputFile* rerouteFile = nullptr;
  bool rerouteFailed = false;
};

class OutputFile : public DataOutput {
 public:
  // Mode of the opening constructor.
  static constexpr int kModeCreate = 1;
  static constexpr int kModeAtEnd = 2;
  static constexpr int kModeAppend = 3;

  OutputFile() { outputKind = 2; }
  explicit OutputFile(const char* pathUtf8);
  // Takes a C stream (FileHandle::attachStream).
  OutputFile(const char* pathUtf8, std::FILE* stream);
  // Takes over the other handle's file.
  OutputFile(const char* pathUtf8, FileHandle& other);
  // Opens at once: kModeCreate creates an empty file, kModeAtEnd opens at
  // its end, any other mode opens for appending. ok receives the result.
  OutputFile(const char* pathUtf8, int mode, bool& ok, LogSink& log);
  // Closes the file.
  ~OutputFile() override;

  // New objects, null when the open failed.
  static OutputFile* createOutputFile(const char* pathUtf8, LogSink& log);
  static OutputFile* openOutputFileForAppend(const char* pathUtf8, LogSink& log);
  static OutputFile* openOutputFileAtEnd(const char* pathUtf8, LogSink& log);

  // Takes the path, closes, deletes the file and creates it empty.
  bool recreate(const char* pathUtf8, LogSink& log);
  void close() { file.close(); }
  bool isOpen() const { return file.isOpen(); }
  std::int64_t getFileSize(LogSink& log) { return file.size64(&log); }
  FileHandle& getFileHandle() { return file; }
  std::int64_t getEndPos() const { return endPos; }

  bool setFileTime(const UnixTime64& time, LogSink& log);
  bool setFileTimes(const UnixTime64& created, const UnixTime64& accessed, const UnixTime64& modified,
                    LogSink& log);

  bool writeRaw(const std::uint8_t* bytes, std::uint32_t count, ProgressTracker* tracker,
                LogSink& log) override;
  bool seekToEnd(LogSink& log) override;
  bool seekTo(std::uint64_t position, LogSink& log) override;
  std::int64_t getPosition() override { return filePos; }
  bool resetOutput(LogSink& log) override;

 private:
  bool openCreate(LogSink& log);
  bool openAppend(LogSink& log);
  bool openAtEnd(LogSink& log);

  std::int64_t endPos = 0;
  std::int64_t filePos = 0;
  FileHandle file;
  MultiFormText path;
};

}  // namespace complib
