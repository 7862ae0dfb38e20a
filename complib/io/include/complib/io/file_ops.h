// FileOps: the library's file and directory operations, all static.
//
// Paths are MultiFormText values (UTF-8, ANSI or UTF-16; twins take plain
// text and forward). Both '\' and '/' separate on input. The path text
// functions take a PathStyle: Native (the default) writes '/' wherever a
// separator is produced; Windows writes '\' and behaves exactly as the
// Windows path rules do, drives, UNC names and the "\\?\" prefix included.
// How library paths reach this system (drive map, UNC refusal, the error
// codes) is described in platform/native_fs.h; FileOps::mapDrive sets the
// drive map.
//
// Results are booleans, null handles, -1 attribute words or 0 sizes with a
// found flag; messages go to the given LogSink, none when it is null; the
// thread's last Windows error (LibraryGlobals::lastWindowsError) says why.
//
// Whole-file writes (writeWholeFile and its twins, writeWholeFileWithHeader,
// copyFile) are atomic: the new content goes to a temporary file beside the
// target, which is renamed over it only when complete and flushed, so the
// target holds the old or the new content, never a part. A target that is
// a symbolic link keeps the link and replaces what it points to; hard links
// to the old file keep the old content; a reader that has the old file
// open keeps reading it (the write takes no share lock). Only a regular
// file (or a missing one) is replaced this way; a FIFO or device node is
// opened and written in place. No opener and no whole-file writer creates
// missing parent directories.
#pragma once

#include <cstdint>

#include "complib/io/file_handle.h"

namespace complib {

class ByteBuffer;
class LogSink;
class MultiFormText;
class PtrArray;
class ProgressTracker;
class TextBuffer;
class UnixTime64;

enum class PathStyle { Native, Windows };

// Error kinds of the openers: 0 none, 1 access denied, 2 path not found,
// 3 any other error.
enum : std::int32_t { kFileErrorNone = 0, kFileErrorAccess = 1, kFileErrorPath = 2, kFileErrorOther = 3 };

class FileOps {
 public:
  virtual ~FileOps() = default;

  // --- Drives: the process-wide map of drive letters to native folders,
  // empty by default (an unmapped drive is "path not found").
  static bool mapDrive(char letter, const char* nativeDirectory);
  static void unmapDrive(char letter);

  // --- Path text
  // Current directory + path, "." and ".." collapsed as text (".." at a
  // root stays there), links not resolved, nothing need exist.
  static void getFullPath(const MultiFormText& path, MultiFormText& out, PathStyle style = PathStyle::Native);
  static void getFileNamePart(const MultiFormText& path, MultiFormText& out,
                              PathStyle style = PathStyle::Native);
  static void removeFileNamePart(MultiFormText& path, PathStyle style = PathStyle::Native);
  static void joinDirAndFileName(const MultiFormText& dir, const MultiFormText& path, MultiFormText& out,
                                 PathStyle style = PathStyle::Native);
  static void stripPathRoot(MultiFormText& path, PathStyle style = PathStyle::Native);
  static bool isAbsolutePath(const char* utf8Text);
  static void resolveAgainstBase(const MultiFormText& base, const MultiFormText& path, MultiFormText& out,
                                 PathStyle style = PathStyle::Native);
  static void combinePath(const MultiFormText& base, const MultiFormText& path, MultiFormText& out,
                          PathStyle style = PathStyle::Native);
  // Windows style: the full path in "\\?\" form; native style: the full path.
  static void addLongPathPrefix(const MultiFormText& path, MultiFormText& out,
                                PathStyle style = PathStyle::Native);
  static bool isValidFileName(const char* narrowText, LogSink* log);
  // Rewrites characters Windows refuses in names (and, with deviceNames,
  // reserved device names), so files stay portable.
  static void sanitizeFileName(MultiFormText& path, bool deviceNames, LogSink* log);

  // --- Standard directories
  static void getCurrentDirectory(MultiFormText& out);
  // $TMPDIR, else the system's temporary folder, with a trailing '/'.
  static void getTempPath(MultiFormText& out);
  static void getModulePath(MultiFormText& out);

  // --- Opening: a new FileHandle or null; errorKind is set when the open
  // fails and a log is given.
  static FileHandle* openForReadWin32(const MultiFormText& path, std::int32_t& errorKind, LogSink* log);
  static FileHandle* openForWriteWin32(const MultiFormText& path, std::int32_t& errorKind, LogSink* log);
  // The hidden mode creates an ordinary file.
  static FileHandle* openForWriteHiddenWin32(const MultiFormText& path, std::int32_t& errorKind,
                                             LogSink* log);
  static FileHandle* openForReadWriteWin32(const MultiFormText& path, bool exclusive, std::int32_t& errorKind,
                                           LogSink* log);
  static FileHandle* openForAppendWin32(const MultiFormText& path, std::int32_t& errorKind, LogSink* log);
  static FileHandle* openForReadBackupWin32(const MultiFormText& path, std::int32_t& errorKind, LogSink* log);
  static FileHandle* openExistingForReadWrite(const MultiFormText& path, std::int32_t& errorKind,
                                              LogSink* log);
  // Into a caller's FileHandle; true on success.
  static bool openHandleForWrite(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                 LogSink* log);
  static bool openHandleForWriteHidden(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                       LogSink* log);
  static bool openHandleForRead(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                LogSink* log);
  static bool openHandleForReadBackup(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                      LogSink* log);
  static bool openHandleExistingForReadWrite(FileHandle& file, const MultiFormText& path,
                                             std::int32_t& errorKind, LogSink* log);
  static bool openHandleForReadWrite(FileHandle& file, const MultiFormText& path, bool exclusive,
                                     std::int32_t& errorKind, LogSink* log);
  static bool openHandleForAppend(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                  LogSink* log);
  static bool canOpenForRead(const MultiFormText& path, LogSink* log);

  // --- Queries
  static bool GetAttributes(const MultiFormText& path, std::uint32_t& attributes, std::uint32_t& errorCode,
                            LogSink* log);
  static bool isDirectory(const MultiFormText& path, bool& notFound, LogSink* log);
  static bool pathExists(const MultiFormText& path, LogSink* log);
  static bool pathExistsUtf8(const char* path, LogSink* log);
  static bool pathExistsAnsi(const char* path, LogSink* log);
  static bool pathExistsUtf16(const char16_t* path, LogSink* log);
  static std::uint32_t getFileAttributesUtf8(const char* utf8Path);
  static bool setFileAttributesUtf8(const char* utf8Path, std::uint32_t attributes);
  static std::uint32_t getFileSize32(const MultiFormText& path, LogSink* log, bool& found);
  static std::uint32_t getFileSize32Ansi(const char* path, LogSink* log, bool& found);
  static std::uint32_t getFileSize32Utf16(const char16_t* path, LogSink* log, bool& found);
  static std::uint32_t getFileSize32Utf8(const char* path, LogSink* log, bool& found);
  static std::int64_t getFileSize64(const MultiFormText& path, LogSink* log, bool& found);
  static std::int64_t getFileSize64Ansi(const char* path, LogSink* log, bool& found);
  static std::int64_t getFileSize64Utf16(const char16_t* path, LogSink* log, bool& found);
  static std::int64_t getFileSize64Utf8(const char* path, LogSink* log, bool& found);
  static bool getFileCreationTime(const MultiFormText& path, UnixTime64& out, LogSink* log);
  static bool getFileModificationTime(const MultiFormText& path, UnixTime64& out, LogSink* log);

  // --- Changes
  // Times are stored exactly as given (UTC seconds) and read back the same;
  // the creation time cannot be set here and is ignored.
  static bool setFileTime(const MultiFormText& path, const UnixTime64& time, LogSink* log);
  static bool setFileTimes(const MultiFormText& path, const UnixTime64& creation, const UnixTime64& access,
                           const UnixTime64& write, LogSink* log);
  // Acts on the read-only bit (0x1) only.
  static bool setFileAttributes(const MultiFormText& path, std::uint32_t attributes);
  // Never replaces an existing target (183).
  static bool moveFile(const MultiFormText& from, const MultiFormText& to, LogSink* log);
  static bool moveFileUtf8(const char* from, const char* to, LogSink* log);
  static bool copyFile(const MultiFormText& from, const MultiFormText& to, bool failIfExists);
  static bool deleteOneFile(const MultiFormText& path, LogSink* log);
  static bool deleteOneFileUtf8(const char* path, LogSink* log);
  static bool deleteOneFileUtf16(const char16_t* path, LogSink* log);
  // Deletes (or, list-only, lists) the files a "directory\*.*" pattern
  // finds; "." and ".." are skipped by name, links are unlinked.
  static void deleteFile(const char* utf8Pattern, bool listOnly, LogSink& log);
  static bool createDirectory(const MultiFormText& path, LogSink* log);
  static bool setCurrentDirectory(const MultiFormText& path);
  static bool removeDirectory(const MultiFormText& path, LogSink* log);
  // Empties a directory tree; links are unlinked, never followed.
  static void deleteDirectoryContents(const char* utf8Dir, LogSink* log);
  static bool ensureDirectory(const char* utf8Path, bool& created, LogSink* log);
  static bool ensureDirectoryExists(const char* utf8Path, LogSink* log);
  // record (may be null) receives one TextBuffer per created level: its
  // path followed by 'D'.
  static bool ensureDirectoryChain(const char* utf8Path, PtrArray* record, LogSink* log);
  static bool createParentDirectories(const char* utf8FilePath, MultiFormText& directory, LogSink* log);
  static bool createParentDirectoriesChecked(const char* ansiFilePath, LogSink* log);

  // --- Whole files, copies, temporary names
  static bool writeWholeFile(const MultiFormText& path, const void* data, std::uint64_t size, LogSink* log);
  static bool writeWholeFileUtf8(const char* path, const void* data, std::uint64_t size, LogSink* log);
  static bool writeWholeFileAnsi(const char* path, const void* data, std::uint64_t size, LogSink* log);
  static bool writeWholeFileUtf16(const char16_t* path, const void* data, std::uint64_t size, LogSink* log);
  static bool writeByteBufferToFile(const char* utf8Path, const ByteBuffer& data, LogSink* log);
  static bool writeWholeFileWithHeader(const MultiFormText& path, const void* header,
                                       std::uint32_t headerSize, const void* body, std::uint64_t bodySize,
                                       LogSink* log);
  static bool appendToFile(const MultiFormText& path, const void* data, std::uint64_t size, LogSink* log);
  static bool writeToOpenFile(FileHandle& file, const void* data, std::uint64_t size, LogSink* log);
  static bool writeBytesIfAny(FileHandle& file, const void* data, std::uint64_t size, LogSink* log);
  static bool readIntoByteBuffer(FileHandle& file, std::uint32_t size, ByteBuffer& out, LogSink& log);
  // Copies count bytes in chunks of 60000; false when the source ends
  // before the count is used up.
  static bool copyBetweenHandles(FileHandle& source, FileHandle& destination, std::int64_t count,
                                 bool progress, ProgressTracker* tracker, LogSink* log);
  static bool copyFileRange(const MultiFormText& sourcePath, std::int64_t offset, std::int64_t count,
                            FileHandle& destination, bool progress, ProgressTracker* tracker, LogSink* log);
  static void appendRandomSuffix(TextBuffer& out);
  static bool makeTempFileName(const MultiFormText& baseName, const MultiFormText& directory,
                               MultiFormText& out, LogSink* log);
  static bool makeTempFileNameIn(const MultiFormText& directory, const MultiFormText& baseName,
                                 MultiFormText& out, LogSink* log);
  static bool makeTempFileNameUtf8(const char* utf8BaseName, const char* utf8Directory, TextBuffer& out,
                                   LogSink* log);
  static bool makeTempFileNameInTempDir(const MultiFormText& baseName, MultiFormText& out, LogSink* log);
  static bool makeTempFileNameInTempDirUtf8(const char* utf8BaseName, TextBuffer& out, LogSink* log);
  // Creates the file exclusively under a fresh temporary name (drawing a
  // new one on collision, at most 200 times) and writes the data; out gets
  // the name. A failed write removes the file again: on failure nothing is
  // left and out is empty.
  static bool writeTempFile(const MultiFormText& directory, const MultiFormText& baseName, const void* data,
                            std::uint64_t size, MultiFormText& out, LogSink* log);
};

}  // namespace complib
