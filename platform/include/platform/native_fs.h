// The file layer's one door to the file system.
//
// The component library names files with Windows-style paths held as UTF-8
// text ("C:\data\a.txt", "logs/today.txt", "\\?\C:\x"). Everything here
// takes such a library path, translates it to a native path, makes the
// system call and, on failure, keeps a Win32 error code as the calling
// thread's last error (lastWindowsError), mapped from errno by the table
// below. Nothing above platform/ touches the file system itself.
//
// Translation (toNativePath):
// - '\' and '/' both separate; native paths use '/'.
// - A leading "\\?\" is dropped; UNC forms ("\\server\share", "\\?\UNC\")
//   fail with 53: there is no network file access.
// - A drive ("C:", any case; "C:x" counts as "C:\x") resolves only through
//   the process-wide map of mapDrive; an unmapped letter fails with 3, a
//   mapped one whose directory is missing with 21.
// - Everything else is native: "/..." absolute, other paths relative to the
//   current directory.
//
// errno -> Win32 code:
//   ENOENT: 2 when the parent directory exists, else 3; ENOTDIR 3;
//   EMFILE, ENFILE 4; EACCES, EPERM, EROFS, EISDIR 5; ENOMEM 8; EXDEV 17;
//   EWOULDBLOCK (from flock), EBUSY, ETXTBSY 32; EEXIST 80 when creating a
//   file, 183 for directories and moves; EINVAL 87; ENOSPC, EDQUOT 112;
//   ENOTEMPTY 145; ENAMETOOLONG 206; ELOOP (symbolic links in a loop) 1921;
//   anything else 31.
//
// Attributes come from lstat of the path: 0x10 directory; 0x400 symbolic
// link (plus 0x10 when it points to a directory); 0x1 read-only when the
// owner may not write; 0x2 hidden when the name begins with '.' (not "."
// or ".."); 0x20 on every regular file; 0x80 when nothing else is set.
//
// Times: last write = mtime, last access = atime, creation = the birth time
// when the file system keeps one, else mtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Win32 error codes the file layer produces.
namespace winerr {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kNoMoreFiles = 18;
inline constexpr std::uint32_t kNotReady = 21;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kBadNetPath = 53;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kFilenameTooLong = 206;
inline constexpr std::uint32_t kCantResolveFilename = 1921;  // links in a loop
}  // namespace winerr

// Win32 attribute bits.
namespace winattr {
inline constexpr std::uint32_t kReadOnly = 0x1;
inline constexpr std::uint32_t kHidden = 0x2;
inline constexpr std::uint32_t kSystem = 0x4;
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kArchive = 0x20;
inline constexpr std::uint32_t kNormal = 0x80;
inline constexpr std::uint32_t kReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;
}  // namespace winattr

// --- The thread's last error -----------------------------------------------

// The calling thread's last Win32 error code (0 at thread start).
std::uint32_t lastWindowsError();
void setLastWindowsError(std::uint32_t code);

// What a failed call was doing, where errno alone does not tell the code.
enum class ErrnoUse {
  Other,       // EEXIST -> 183
  CreateFile,  // EEXIST -> 80
  Directory,   // EEXIST -> 183
  Move,        // EEXIST -> 183
  Lock,        // EWOULDBLOCK -> 32
};

// The Win32 code of an errno value. ENOENT needs the native path that
// failed (its parent is looked at); without one it gives 2.
std::uint32_t windowsErrorFromErrno(int err, ErrnoUse use = ErrnoUse::Other,
                                    const std::string* nativePath = nullptr);
// The same, kept as the thread's last error; returns the code.
std::uint32_t setLastErrorFromErrno(int err, ErrnoUse use, const std::string& nativePath);

// Our own one-line English text of a Win32 code the file layer produces;
// null for any other code.
const char* windowsErrorText(std::uint32_t code);

// --- Paths -------------------------------------------------------------------

// Translates a library path. False (and error, also kept as the last error,
// set to 3, 21 or 53) when it names nothing this machine can reach. An empty
// path gives 3.
bool toNativePath(std::string_view libraryPath, std::string& native, std::uint32_t& error);

// The process-wide drive map: letter (any case) -> native directory. Empty
// by default. mapDrive refuses a letter outside A-Z or an empty directory.
bool mapDrive(char letter, const std::string& nativeDirectory);
void unmapDrive(char letter);
void unmapAllDrives();

// The process's current directory (native, no trailing '/'); empty when it
// cannot be read (last error set).
std::string currentDirectory();
bool setCurrentDirectory(const std::string& nativePath);
// The running program's path ("/proc/self/exe"); empty when it cannot be
// read.
std::string modulePath();
// $TMPDIR when set and not empty, else P_tmpdir; with a trailing '/'.
std::string tempDirectory();

// --- Attributes and times ------------------------------------------------------

// An instant as seconds since 1970-01-01 00:00 UTC plus nanoseconds.
struct NativeTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};
// FILETIME value (100 ns since 1601-01-01 UTC) of an instant and back.
std::uint64_t fileTimeValueOf(const NativeTime& t);
NativeTime nativeTimeOfFileTime(std::uint64_t fileTime);

struct NativeFileInfo {
  std::uint32_t attributes = winattr::kInvalid;
  std::uint64_t size = 0;
  NativeTime creation;
  NativeTime lastAccess;
  NativeTime lastWrite;
  bool isDirectory = false;  // a directory itself (not a link to one)
  bool isLink = false;
  bool isRegular = false;
};

// The attribute word of an object with the given mode bits (st_mode) and
// name (its last component). linkToDirectory: for a symbolic link, whether
// it points to a directory.
std::uint32_t attributesFromMode(std::uint32_t mode, std::string_view name, bool linkToDirectory);

// lstat (plus statx for the birth time) of a native path; false with the
// last error set when it cannot be read.
bool lstatNative(const std::string& nativePath, NativeFileInfo& out);
// The same for a library path.
bool fileInfo(std::string_view libraryPath, NativeFileInfo& out);
// Attributes of a library path; winattr::kInvalid with the last error set.
std::uint32_t fileAttributes(std::string_view libraryPath);
// Acts on the read-only bit only: set removes every write bit, clear adds
// the owner's. Other bits are accepted and ignored.
bool setFileAttributes(std::string_view libraryPath, std::uint32_t attributes);

// --- Test hooks ----------------------------------------------------------------

// Points where a test can make the boundary fail as if the system had
// refused with an errno value.
enum class FaultPoint {
  Open,        // opening or creating a file
  CreateTemp,  // creating a whole-file write's temporary
  Write,       // a write
  Sync,        // fsync of a file
  Rename,      // the rename of a whole-file write, or a move
  Stat,        // reading attributes
  Count
};
namespace fs_testing {
// The next `times` calls at the point fail with err (after skip calls that
// pass); times 0 removes the fault. Process-wide.
void failAt(FaultPoint point, int err, int times = 1, int skip = 0);
void clearFaults();
}  // namespace fs_testing
// True (errno set) when a fault is due at the point; used by the boundary.
bool faultDue(FaultPoint point);

}  // namespace platform
