// FileHandle: the library's one open-file object, holding either a file
// descriptor (-1 when none) or a C stream, with 64-bit positioning, reads
// in pieces of at most 65536 bytes, writes in pieces of at most 10,000,000
// bytes, sizes and times. FileOpener makes FileHandles from paths.
//
// Every failure goes into the caller's LogSink (when one is given) and
// comes back as false, -1 or null. The thread's last Windows error
// (LibraryGlobals::lastWindowsError) tells why.
#pragma once

#include <cstdint>
#include <cstdio>

#include "complib/core/lib_alloc.h"

namespace complib {

class LogSink;
class MultiFormText;
class UnixTime64;

class FileHandle : public LibHeapObject {
 public:
  FileHandle() = default;
  virtual ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // A new empty object; null when memory is short.
  static FileHandle* create();

  bool isOpen() const { return fd_ >= 0 || stream_ != nullptr; }
  // Closes this object, then takes the other's descriptor and stream.
  void takeOver(FileHandle& other);
  void attachHandle(int fd);
  void attachStream(std::FILE* stream);
  void close();
  // Logs the descriptor as "windowsHandle" inside a "closeHandle" context,
  // then closes.
  void closeHandle(LogSink* log);

  int descriptor() const { return fd_; }
  std::FILE* stream() const { return stream_; }

  // --- Positions (64-bit, signed)
  bool seekToEnd(LogSink* log);
  std::int64_t getPosition(LogSink* log);
  std::int32_t getPosition32(LogSink* log);
  bool seekTo(std::int64_t position, LogSink* log);
  bool seekRelative(std::int64_t offset, LogSink* log);

  // --- Reading and writing
  // One read call.
  bool readSome(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile, LogSink* log);
  // Up to count bytes in pieces of at most 65536.
  bool readBytes(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile, LogSink* log);
  // count bytes in pieces of at most 10,000,000; written (when not null)
  // counts what went out.
  bool writeBytes(const void* data, std::uint64_t count, std::uint64_t* written, LogSink* log);

  // --- Sizes and times
  // The low 32 bits of the size; -1 (0xFFFFFFFF) on failure.
  std::uint32_t size32(LogSink* log);
  std::int64_t size64(LogSink* log);
  bool getCreationTime(UnixTime64& out, LogSink* log);
  bool getModificationTime(UnixTime64& out, LogSink* log);
  bool getTimes(UnixTime64& creation, UnixTime64& access, UnixTime64& write);
  // Times are set exactly as given (UTC seconds); the creation time cannot
  // be set on this system and is ignored.
  bool setTime(const UnixTime64& time, LogSink* log);
  bool setTimes(const UnixTime64& creation, const UnixTime64& access, const UnixTime64& write, LogSink* log);

 private:
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

// The openers. Paths are the library's (UTF-8, '\' or '/'); see
// platform/native_fs.h for how they reach the system.
class FileOpener {
 public:
  virtual ~FileOpener() = default;

  // fopen; null, with no message, for an empty path or mode.
  static std::FILE* openStream(const char* path, const char* mode, LogSink* log);
  static void closeStream(std::FILE* stream);
  static void closeFile(FileHandle& file, LogSink* log);
  // CreateFile with up to four attempts 50 ms apart on a sharing
  // violation. errorCode receives the Win32 code of the failure. The narrow
  // form takes ANSI text and logs "Failed to open file (2)"; the wide form
  // takes the path and logs "Failed to open file (3)".
  static FileHandle* createFileAnsi(const char* ansiPath, std::uint32_t access, std::uint32_t shareMode,
                                    void* securityAttributes, std::uint32_t creation,
                                    std::uint32_t flagsAndAttributes, void* templateFile,
                                    std::uint32_t& errorCode, LogSink* log);
  static FileHandle* createFileWide(MultiFormText& path, std::uint32_t access, std::uint32_t shareMode,
                                    void* securityAttributes, std::uint32_t creation,
                                    std::uint32_t flagsAndAttributes, void* templateFile,
                                    std::uint32_t& errorCode, LogSink* log);
};

}  // namespace complib
