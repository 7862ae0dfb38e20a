// Opening, reading, writing and changing files through the file system
// boundary (see native_fs.h for paths, the error table and attributes).
// Every function takes library paths, keeps a Win32 code as the thread's
// last error when it fails, and works with 64-bit sizes and positions.
//
// Sharing: a share mode becomes a non-blocking advisory flock on the
// descriptor: exclusive when the share mode lacks kShareWrite and the
// access includes writing, or the share mode is 0; shared otherwise. A
// refused lock is 32 (sharing violation). Locks bind only flock users.
//
// Whole-file replacement (replaceWholeFile) writes a temporary file beside
// the target (".<name>.<6 random>.tmp", created exclusively, never through
// a link), fsyncs it, renames it over the target and fsyncs the directory:
// a reader sees the old file or the new one, never a part. A target that is
// a symbolic link is resolved first, so the link stays and what it points
// to is replaced; links that go round in a loop are refused (1921). Hard
// links to the old file keep the old content, and a reader holding the old
// file open keeps reading it. A target that exists and is not a regular
// file (a FIFO, a device) is opened and written in place.
//
// The writer holds its temporary locked until the rename: a record lock of
// its open file (F_OFD_SETLK) on one byte far past the end, never the
// flock the share modes use, so a reader that opens the file just as it is
// renamed is not refused. A writer killed before the rename leaves its
// temporary behind; the next replacement of the same file removes such
// temporaries of that file (the lock is free), and nothing else: no other
// name, no temporary a writer still holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/native_fs.h"

namespace platform {

// CreateFile's argument values.
namespace winfile {
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kShareRead = 0x1;
inline constexpr std::uint32_t kShareWrite = 0x2;
inline constexpr std::uint32_t kShareDelete = 0x4;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;
inline constexpr std::uint32_t kFlagBackupSemantics = 0x02000000u;
}  // namespace winfile

// Opens a file with CreateFile's access, share, creation and flags words
// (the attribute bits among the flags are ignored: a hidden file is an
// ordinary one). A directory opens only with kFlagBackupSemantics and for
// reading. Returns the descriptor, or -1 with the last error set.
int openFile(std::string_view libraryPath, std::uint32_t access, std::uint32_t shareMode,
             std::uint32_t creation, std::uint32_t flags);
// Closes a descriptor (-1 does nothing); false with the last error set.
bool closeFile(int fd);

// One read of at most count bytes (EINTR retried); 0 bytes at the end.
bool readFile(int fd, void* buffer, std::size_t count, std::size_t& bytesRead);
// Writes all count bytes, retrying short writes and EINTR; written says
// how many went out when it fails.
bool writeFile(int fd, const void* data, std::size_t count, std::size_t& written);
// whence: 0 from the start, 1 from the current position, 2 from the end.
bool seekFile(int fd, std::int64_t offset, int whence, std::int64_t* newPosition);
// The size, or -1 with the last error set.
std::int64_t fileSizeOf(int fd);
bool syncFile(int fd);
bool fileInfoOf(int fd, NativeFileInfo& out);
// Sets access and write times exactly as given (null leaves one alone);
// the creation time cannot be set and is ignored.
bool setFileTimesOf(int fd, const NativeTime* lastAccess, const NativeTime* lastWrite);

// fopen of a library path, close-on-exec; null with the last error set.
std::FILE* openStream(std::string_view libraryPath, const char* mode);
// 64-bit stream positions and sizes. streamPosition counts what stdio
// buffers; streamSize flushes first.
std::int64_t streamPosition(std::FILE* stream);
bool streamSeek(std::FILE* stream, std::int64_t offset, int whence);
std::int64_t streamSize(std::FILE* stream);

// --- Changes by path --------------------------------------------------------

bool createDirectory(std::string_view libraryPath);
bool removeDirectory(std::string_view libraryPath);
// Unlinks a file or a symbolic link (never what a link points to).
bool deleteFile(std::string_view libraryPath);
// Moves without ever replacing: an existing target gives 183. Where the
// file system refuses the no-replace rename, files move by link + unlink;
// across file systems files are copied then removed, directories fail
// with 17.
bool moveFile(std::string_view from, std::string_view to);
// Copies a file (its mode and last-write time too) through
// replaceWholeFile; failIfExists refuses an existing target with 80.
bool copyFile(std::string_view from, std::string_view to, bool failIfExists);
bool setCurrentDirectoryTo(std::string_view libraryPath);

// --- Whole files -----------------------------------------------------------

enum class WholeFileStage { None, CreateTemp, Write, Sync, Rename };

struct WholeFileOptions {
  // Mode of the new file; -1: the old file's mode plus the owner's write
  // bit, else 0666 less the umask.
  int mode = -1;
  // Refuses an existing target (80) instead of replacing it.
  bool noReplace = false;
  // When set, the new file's last-write (and access) time.
  const NativeTime* lastWrite = nullptr;
};

// Fills the temporary (or, for a target that is not a regular file, the
// target itself) through fd. It returns false with the last error set.
using WholeFileFiller = std::function<bool(int fd)>;

// Replaces (or creates) the file as described at the top. On failure the
// temporary is removed, the old file is untouched, the last error is set
// and failedAt (when not null) tells the stage.
bool replaceWholeFile(std::string_view libraryPath, const WholeFileFiller& fill,
                      const WholeFileOptions& options = {}, WholeFileStage* failedAt = nullptr);
// The same for a native path (used by the settings store).
bool replaceWholeFileNative(const std::string& nativePath, const WholeFileFiller& fill,
                            const WholeFileOptions& options = {}, WholeFileStage* failedAt = nullptr);
// Whether a name in a folder is a temporary replaceWholeFile makes for the
// file named target.
bool isWholeFileTemporary(std::string_view name, std::string_view target);
// Removes the file when it is such a temporary left by a writer that is
// gone: no writer holds it, and something was written to it (an empty one
// only once it is a minute old; on a file system without locks, any once
// it is an hour old). True when it was removed.
bool removeAbandonedTemporary(std::string_view libraryPath);

// Appends bytes to a file (created when missing); used for line logs.
bool appendBytesToFile(std::string_view libraryPath, const void* data, std::size_t count);

}  // namespace platform
