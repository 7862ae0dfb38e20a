/*
 * Wraps one open file, held either as a system descriptor or as a stdio stream, and provides the
 * functions that open and close such files. The descriptor and the stream pointer are the shared
 * state: the operations look at the descriptor first and turn to the stream only without one, and
 * the file-time calls work on descriptors alone. Attaching or taking over a file closes the
 * current one first, and the destructor closes what is left. Both CreateFile forms run through one
 * retrying open routine, which hands back a new handle owned by the caller. Failures come back as
 * false, null, -1 or all bits set, with details written to the log if one is passed.
 */
#include "complib/io/file_handle.h"

#include <new>

#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_ops.h"
#include "complib/markup/calendar_time.h"
#include "platform/native_file.h"

namespace complib {

namespace {

// Upper limit for one readSome call made by readBytes. A request for 150000 bytes is read as
// 65536, 65536 and 18928, if each call is filled.
constexpr std::uint32_t kReadPiece = 65536;
// Upper limit for one write call in writeBytes. 25000000 bytes go out as two pieces of 10000000
// and one of 5000000, if no write falls short.
constexpr std::uint64_t kWritePiece = 10000000;

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logCode(LogSink* log) {
  if (log) log->logWindowsError(LibraryGlobals::lastWindowsError());
}

void logPosition(LogSink* log, std::int64_t position) {
  if (log) log->logDataInt64("position", position);
}

// The system message text of the last error as an error entry.
void logErrorText(LogSink* log) {
  if (!log) return;
  TextBuffer text;
  text.appendLastErrorText();
  log->logError(text.getString());
}

// Passes whole seconds only and sets the nanoseconds to zero, so times written through setTime and
// setTimes carry no fraction.
platform::NativeTime nativeOf(const UnixTime64& t) {
  return platform::NativeTime{t.seconds, 0};
}

void fromNative(const platform::NativeTime& t, UnixTime64& out) {
  out.setFromTimeT(t.seconds, t.nanoseconds);
}

}  // namespace

FileHandle::~FileHandle() {
  close();
}

FileHandle* FileHandle::create() {
  return new (std::nothrow) FileHandle();
}

// Moves the file out of the other handle and leaves that one empty, so that just one of the two
// closes it.
void FileHandle::takeOver(FileHandle& other) {
  // Without this test, taking over from itself would close the file and lose it.
  if (&other == this) return;
  close();
  fd_ = other.fd_;
  stream_ = other.stream_;
  other.fd_ = -1;
  other.stream_ = nullptr;
}

// The handle owns fd from here on and closes it later. Because the current file is closed first,
// fd must not be the descriptor already held.
void FileHandle::attachHandle(int fd) {
  close();
  fd_ = fd;
}

void FileHandle::attachStream(std::FILE* stream) {
  close();
  stream_ = stream;
}

// Resetting the members makes a second call harmless, which matters because the destructor also
// calls this. For a stream, fclose also writes out what stdio still buffers.
void FileHandle::close() {
  if (fd_ >= 0) {
    platform::closeFile(fd_);
    fd_ = -1;
  }
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
}

void FileHandle::closeHandle(LogSink* log) {
  // Logged before closing, since close() resets the descriptor. An open stream leaves the context
  // empty, as it has no descriptor to show.
  if (log) {
    log->enterContext("closeHandle", 1);
    if (fd_ >= 0)
      log->logDataInt64("windowsHandle", fd_);
    else if (stream_ == nullptr)
      log->logInfo("windowsHandle: INVALID_HANDLE_VALUE");
    log->leaveContext();
  }
  close();
}

// --- Positions ------------------------------------------------------------------

bool FileHandle::seekToEnd(LogSink* log) {
  if (fd_ >= 0) {
    // The third argument picks the origin: 0 is the start of the file, 1 the current position and
    // 2 the end.
    if (platform::seekFile(fd_, 0, 2, nullptr)) return true;
    logError(log, "Failed to SetFilePointer to end of file.");
    logCode(log);
    return false;
  }
  if (stream_ != nullptr) {
    if (platform::streamSeek(stream_, 0, 2)) return true;
    logError(log, "Failed to fseek to end of file");
    return false;
  }
  return false;
}

// Moves by zero from the current position to learn where the descriptor stands. A result of -1
// means a failure or no open file.
std::int64_t FileHandle::getPosition(LogSink* log) {
  if (fd_ >= 0) {
    std::int64_t pos = 0;
    if (platform::seekFile(fd_, 0, 1, &pos)) return pos;
    logError(log, "Failed to get file position (2)");
    logCode(log);
    return -1;
  }
  // The stream's own position, so what stdio buffers counts.
  if (stream_ != nullptr) return platform::streamPosition(stream_);
  return -1;
}

// Keeps only the low 32 bits of the position, so the result is exact up to 2147483647. getPosition
// serves larger files.
std::int32_t FileHandle::getPosition32(LogSink* log) {
  if (fd_ >= 0) {
    std::int64_t pos = 0;
    if (platform::seekFile(fd_, 0, 1, &pos)) return static_cast<std::int32_t>(pos);
    logError(log, "Failed to get file position");
    logCode(log);
    return -1;
  }
  if (stream_ != nullptr) {
    std::int64_t pos = platform::streamPosition(stream_);
    if (pos < 0) {
      if (log) log->logLastWindowsError();
      return -1;
    }
    return static_cast<std::int32_t>(pos);
  }
  return -1;
}

bool FileHandle::seekTo(std::int64_t position, LogSink* log) {
  if (fd_ >= 0) {
    if (platform::seekFile(fd_, position, 0, nullptr)) return true;
    logError(log, "Failed to SetFilePointer to absolute file position");
    logCode(log);
    logPosition(log, position);
    return false;
  }
  if (stream_ != nullptr) {
    if (platform::streamSeek(stream_, position, 0)) return true;
    logError(log, "Failed to fseek to absolute file position");
    logPosition(log, position);
    return false;
  }
  return false;
}

// A negative offset moves backwards. On failure the log shows this offset, not the resulting
// position, under "position".
bool FileHandle::seekRelative(std::int64_t offset, LogSink* log) {
  if (fd_ >= 0) {
    if (platform::seekFile(fd_, offset, 1, nullptr)) return true;
    logError(log, "Failed to SetFilePointer to relative file position");
    logCode(log);
    logPosition(log, offset);
    return false;
  }
  if (stream_ != nullptr) {
    if (platform::streamSeek(stream_, offset, 1)) return true;
    logError(log, "Failed to fseek to relative file position");
    logPosition(log, offset);
    return false;
  }
  return false;
}

// --- Reading and writing -------------------------------------------------------------

bool FileHandle::readSome(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile,
                          LogSink* log) {
  // Set before the checks, so that a caller sees zero bytes and no end of file on each failure
  // path.
  bytesRead = 0;
  endOfFile = false;
  // A zero count is refused because a descriptor read that returns zero bytes is taken as the end
  // of the file below.
  if (buffer == nullptr || count == 0) {
    logError(log, "NULL buf or bufSize");
    return false;
  }
  if (fd_ >= 0) {
    std::size_t n = 0;
    if (!platform::readFile(fd_, buffer, count, n)) {
      logCode(log);
      return false;
    }
    bytesRead = static_cast<std::uint32_t>(n);
    // On a descriptor only an empty read marks the end; a short one does not. If 10 bytes are left
    // and 64 are asked for, a read that gives the 10 leaves endOfFile false, and the next one
    // returns 0 and sets it.
    if (n == 0) endOfFile = true;
    return true;
  }
  if (stream_ != nullptr) {
    std::size_t n = std::fread(buffer, 1, count, stream_);
    bytesRead = static_cast<std::uint32_t>(n);
    // fread itself keeps going until the count is met, so a short result means an error or the
    // end. Here the last 10 bytes and endOfFile can arrive in the same call.
    if (n == count) return true;
    if (std::ferror(stream_)) {
      // Gives the stream failure a general code, so that the logging next does not report an
      // unrelated earlier error.
      LibraryGlobals::setLastWindowsError(platform::winerr::kGenFailure);
      if (log) log->logLastWindowsError();
      return false;
    }
    endOfFile = true;
    return true;
  }
  logError(log, "No file is open.");
  return false;
}

// Repeats readSome until count bytes are in or the file ends. Reaching the end early still returns
// true, so the caller must compare bytesRead with count or look at endOfFile. If a later piece
// fails, bytesRead keeps the bytes read before it. A zero count succeeds without reading.
bool FileHandle::readBytes(void* buffer, std::uint32_t count, std::uint32_t& bytesRead, bool& endOfFile,
                           LogSink* log) {
  bytesRead = 0;
  endOfFile = false;
  if (buffer == nullptr) {
    logError(log, "NULL buf pointer.");
    return false;
  }
  char* p = static_cast<char*>(buffer);
  std::uint32_t remaining = count;
  while (remaining > 0) {
    std::uint32_t got = 0;
    bool eof = false;
    if (!readSome(p, remaining < kReadPiece ? remaining : kReadPiece, got, eof, log)) return false;
    bytesRead += got;
    p += got;
    remaining -= got;
    if (eof) {
      endOfFile = true;
      return true;
    }
  }
  return true;
}

// Writes all of count or returns false. Writing zero bytes succeeds on an open file. If no file is
// open, *written is left unchanged.
bool FileHandle::writeBytes(const void* data, std::uint64_t count, std::uint64_t* written, LogSink* log) {
  if (!isOpen()) {
    logError(log, "Failed to write because file is not open.");
    return false;
  }
  if (written) *written = 0;
  const char* p = static_cast<const char*>(data);
  std::uint64_t remaining = count;
  while (remaining != 0) {
    const std::uint64_t piece = remaining < kWritePiece ? remaining : kWritePiece;
    std::size_t out = 0;
    if (fd_ >= 0) {
      bool ok = platform::writeFile(fd_, p, static_cast<std::size_t>(piece), out);
      p += out;
      // Counted before the result is checked, so that *written includes the part of a failed piece
      // that did get out.
      if (written) *written += out;
      // Leaves before the subtraction below, so remaining stays above zero and the code after the
      // loop reports the failure. A short write that succeeds goes round again with the rest.
      if (!ok) break;
    } else {
      // The piece is passed as a single item, so fwrite tells only whether all of it was accepted.
      // After a failure *written covers the earlier pieces only.
      if (std::fwrite(p, static_cast<std::size_t>(piece), 1, stream_) != 1) {
        logError(log, "fwrite failed.");
        return false;
      }
      out = static_cast<std::size_t>(piece);
      p += out;
      if (written) *written += out;
    }
    remaining -= out;
  }
  if (remaining == 0) return true;
  if (log) {
    log->enterContext("WriteFileError", 1);
    log->logLastWindowsError();
    log->leaveContext();
  }
  return false;
}

// --- Sizes and times ----------------------------------------------------------------

std::uint32_t FileHandle::size32(LogSink* log) {
  // Starts as a failure value; a negative size from either source becomes 0xFFFFFFFF below. A file
  // of 4294967301 bytes gives 5, and one of exactly 4294967295 bytes looks like a failure, so
  // size64 is the one to use for large files.
  std::int64_t size = -1;
  if (fd_ >= 0) {
    size = platform::fileSizeOf(fd_);
  } else if (stream_ != nullptr) {
    size = platform::streamSize(stream_);
  } else {
    return 0xFFFFFFFFu;
  }
  if (size < 0) {
    if (fd_ >= 0) {
      logErrorText(log);
      logError(log, "Failed to get file size (32)");
    }
    return 0xFFFFFFFFu;
  }
  // The low half, as the 32-bit form has always given it.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(size));
}

std::int64_t FileHandle::size64(LogSink* log) {
  std::int64_t size = -1;
  if (fd_ >= 0) {
    size = platform::fileSizeOf(fd_);
  } else if (stream_ != nullptr) {
    size = platform::streamSize(stream_);
  } else {
    return -1;
  }
  // Only a descriptor failure is logged. For a stream the negative size is returned without an
  // entry.
  if (size < 0 && fd_ >= 0) {
    logErrorText(log);
    logError(log, "Failed to get file size (64)");
  }
  return size;
}

// Works on a descriptor only. With a stream, or with nothing open, it returns false without
// logging and leaves out unchanged.
bool FileHandle::getCreationTime(UnixTime64& out, LogSink* log) {
  if (fd_ < 0) return false;
  platform::NativeFileInfo info;
  if (!platform::fileInfoOf(fd_, info)) {
    logError(log, "Failed to get file create time.");
    logCode(log);
    return false;
  }
  fromNative(info.creation, out);
  return true;
}

bool FileHandle::getModificationTime(UnixTime64& out, LogSink* log) {
  if (fd_ < 0) return false;
  platform::NativeFileInfo info;
  if (!platform::fileInfoOf(fd_, info)) {
    logError(log, "Failed to get file last modification time.");
    logCode(log);
    return false;
  }
  fromNative(info.lastWrite, out);
  return true;
}

// All three times come from one query, so they belong to the same moment. The outputs are written
// only after it succeeds, and failures are not logged.
bool FileHandle::getTimes(UnixTime64& creation, UnixTime64& access, UnixTime64& write) {
  if (fd_ < 0) return false;
  platform::NativeFileInfo info;
  if (!platform::fileInfoOf(fd_, info)) return false;
  fromNative(info.creation, creation);
  fromNative(info.lastAccess, access);
  fromNative(info.lastWrite, write);
  return true;
}

bool FileHandle::setTime(const UnixTime64& time, LogSink* log) {
  if (fd_ < 0) {
    logError(log, "Cannot set file time because file is not open.");
    return false;
  }
  // Stored as given: the value is UTC already, so no shift to local time.
  const platform::NativeTime t = nativeOf(time);
  // The same value is used for both the access and the write time.
  if (platform::setFileTimesOf(fd_, &t, &t)) return true;
  if (log) log->logLastWindowsError();
  return false;
}

// The creation time is accepted but not applied, as the platform call takes just the access and
// write times.
bool FileHandle::setTimes(const UnixTime64&, const UnixTime64& access, const UnixTime64& write,
                          LogSink* log) {
  if (fd_ < 0) {
    logError(log, "Cannot set file time because file is not open. (2)");
    return false;
  }
  const platform::NativeTime a = nativeOf(access);
  const platform::NativeTime w = nativeOf(write);
  if (platform::setFileTimesOf(fd_, &a, &w)) return true;
  if (log) log->logLastWindowsError();
  return false;
}

// --- Openers ---------------------------------------------------------------------------

std::FILE* FileOpener::openStream(const char* path, const char* mode, LogSink* log) {
  // A null or empty path or mode gives null without a log entry, unlike a failed open.
  if (path == nullptr || *path == '\0' || mode == nullptr || *mode == '\0') return nullptr;
  std::FILE* f = platform::openStream(path, mode);
  if (f == nullptr && log) {
    log->logError("Failed to open file. (1)");
    std::string native;
    std::uint32_t code = 0;
    // Shows the path in its native form, or as it was passed if the conversion fails.
    log->logData("filename", platform::toNativePath(path, native, code) ? native.c_str() : path);
  }
  return f;
}

void FileOpener::closeStream(std::FILE* stream) {
  if (stream != nullptr) std::fclose(stream);
}

// Both branches end in close(); the first also logs the descriptor.
void FileOpener::closeFile(FileHandle& file, LogSink* log) {
  if (log)
    file.closeHandle(log);
  else
    file.close();
}

namespace {

// The shared body of both CreateFile forms.
FileHandle* createFile(const char* utf8Path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creation, std::uint32_t flags, bool narrow, std::uint32_t& errorCode,
                       LogSink* log) {
  // The returned pointer tells success, not this code: an open that works on a retry leaves the
  // code of the failed attempt here. It stays 0 if the handle can't be allocated.
  errorCode = 0;
  FileHandle* handle = FileHandle::create();
  if (handle == nullptr) return nullptr;
  int fd = -1;
  // Only a sharing violation is tried again, up to four attempts with 50 ms between them, so the
  // waits add at most about 150 ms. Other errors end the loop at once.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    fd = platform::openFile(utf8Path, access, shareMode, creation, flags);
    if (fd >= 0) break;
    errorCode = LibraryGlobals::lastWindowsError();
    if (errorCode != platform::winerr::kSharingViolation || attempt == 4) break;
    // The narrow form widens a read-only share on retry; flock knows no
    // difference between the two, so the lock asked for stays the same.
    if (narrow && shareMode == platform::winfile::kShareRead)
      shareMode = platform::winfile::kShareRead | platform::winfile::kShareWrite;
    sleepMs(50);
  }
  if (fd >= 0) {
    // The handle now owns the descriptor, and the caller owns the handle.
    handle->attachHandle(fd);
    return handle;
  }
  errorCode = LibraryGlobals::lastWindowsError();
  if (log) {
    TextBuffer why;
    // The message text is taken before the path conversion and the logging, which could replace
    // the last error.
    why.appendLastErrorText();
    std::string native;
    std::uint32_t code = 0;
    const char* shown = platform::toNativePath(utf8Path, native, code) ? native.c_str() : utf8Path;
    // Puts the code of the failed open back after the path conversion.
    LibraryGlobals::setLastWindowsError(errorCode);
    if (narrow) {
      log->logError("Failed to open file (2)");
      log->logData("localFilePath", shown);
      // The working directory is logged because a relative path depends on it.
      MultiFormText cwd;
      FileOps::getCurrentDirectory(cwd);
      log->logData("currentWorkingDirectory", cwd.getUtf8());
    } else {
      log->logError("Failed to open file (3)");
      log->logData("utf8Filename", shown);
    }
    log->logData("osErrorInfo", why.getString());
  }
  delete handle;
  // Set again after the logging and the delete, so that the caller finds the open error as the
  // last error.
  LibraryGlobals::setLastWindowsError(errorCode);
  return nullptr;
}

}  // namespace

// Converts the path to UTF-8 and uses the narrow form, which may widen the share mode on a retry.
// A null path is handled as empty text. The two unnamed pointer parameters are ignored.
FileHandle* FileOpener::createFileAnsi(const char* ansiPath, std::uint32_t access, std::uint32_t shareMode,
                                       void*, std::uint32_t creation, std::uint32_t flagsAndAttributes, void*,
                                       std::uint32_t& errorCode, LogSink* log) {
  MultiFormText path;
  path.setAnsi(ansiPath != nullptr ? ansiPath : "");
  return createFile(path.getUtf8(), access, shareMode, creation, flagsAndAttributes, true, errorCode, log);
}

// Same route with the narrow flag off: the share mode stays as given on each retry, and a failure
// is logged without the working directory.
FileHandle* FileOpener::createFileWide(MultiFormText& path, std::uint32_t access, std::uint32_t shareMode,
                                       void*, std::uint32_t creation, std::uint32_t flagsAndAttributes, void*,
                                       std::uint32_t& errorCode, LogSink* log) {
  return createFile(path.getUtf8(), access, shareMode, creation, flagsAndAttributes, false, errorCode, log);
}

}  // namespace complib
