/*
 * Turns library paths written the Windows way into native Linux ones, and errno values into
 * Windows error codes. A call that takes a library path first runs it through toNativePath, which
 * swaps a drive letter for the folder mapped to it, and then makes the system call. When that
 * fails, its errno is translated and left as the calling thread's last error. Attributes and times
 * are derived from what statx reports. The drive map is shared by the whole process behind one
 * mutex, and so are the atomic fault counters with which tests make chosen operations fail.
 */
#include "platform/native_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read. Successful calls here leave it as it was, so it has to be read right after a failure.
thread_local std::uint32_t tLastError = 0;

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The parent directory of a native path ("." for a bare name).
std::string parentOf(const std::string& path) {
  // Trailing and doubled slashes do not count: for "/a/b//" end drops from 6 to 4, the slash at 2
  // is found and the result is "/a". The bound of 1 keeps "/" itself from being stripped to
  // nothing.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::mutex& driveMutex() {
  static std::mutex m;
  return m;
}
// Indexed by letter, 0 for A to 25 for Z, with an empty string meaning not mapped. Hold driveMutex
// for as long as the returned reference is used.
std::array<std::string, 26>& driveMap() {
  static std::array<std::string, 26> map;
  return map;
}

// A point is armed while times is above zero; skip is how many calls still pass before the first
// failure.
struct Fault {
  std::atomic<int> err{0};
  std::atomic<int> times{0};
  std::atomic<int> skip{0};
};
std::array<Fault, static_cast<std::size_t>(FaultPoint::Count)>& faults() {
  static std::array<Fault, static_cast<std::size_t>(FaultPoint::Count)> f;
  return f;
}
// Lets faultDue return after one cheap load in normal runs. It stays set after the armed failures
// are used up, until clearFaults.
std::atomic<bool> gAnyFault{false};

}  // namespace

std::uint32_t lastWindowsError() {
  return tLastError;
}
void setLastWindowsError(std::uint32_t code) {
  tLastError = code;
}

// The ENOENT case calls stat, which can change errno, so a caller that still needs errno
// afterwards must save it first.
std::uint32_t windowsErrorFromErrno(int err, ErrnoUse use, const std::string* nativePath) {
  switch (err) {
    case 0:
      return winerr::kSuccess;
    case ENOENT: {
      // Windows tells a missing file from a missing folder, which ENOENT does not. With "/a/b"
      // absent, the answer is kFileNotFound if "/a" is a directory and kPathNotFound if not.
      // Without a path there is nothing to look at, so the file is assumed.
      if (nativePath == nullptr) return winerr::kFileNotFound;
      struct stat st {};
      const std::string parent = parentOf(*nativePath);
      if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return winerr::kFileNotFound;
      return winerr::kPathNotFound;
    }
    case ENOTDIR:
      return winerr::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return winerr::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return winerr::kAccessDenied;
    case ENOMEM:
      return winerr::kNotEnoughMemory;
    case EXDEV:
      return winerr::kNotSameDevice;
    case EBUSY:
    case ETXTBSY:
      return winerr::kSharingViolation;
    case EEXIST:
      return use == ErrnoUse::CreateFile ? winerr::kFileExists : winerr::kAlreadyExists;
    case EINVAL:
      return winerr::kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return winerr::kDiskFull;
    case ENOTEMPTY:
      return winerr::kDirNotEmpty;
    case ENAMETOOLONG:
      return winerr::kFilenameTooLong;
    case ELOOP:
      return winerr::kCantResolveFilename;
    default:
      break;
  }
  // Kept out of the switch because the two names have the same value on Linux, and duplicate case
  // labels do not compile.
  if (err == EWOULDBLOCK || err == EAGAIN)
    return use == ErrnoUse::Lock ? winerr::kSharingViolation : winerr::kGenFailure;
  return winerr::kGenFailure;
}

std::uint32_t setLastErrorFromErrno(int err, ErrnoUse use, const std::string& nativePath) {
  const std::uint32_t code = windowsErrorFromErrno(err, use, &nativePath);
  tLastError = code;
  return code;
}

// Returns null for a code not listed, so check before printing. The texts are literals and must
// not be freed.
const char* windowsErrorText(std::uint32_t code) {
  switch (code) {
    case winerr::kSuccess:
      return "The operation succeeded.";
    case winerr::kFileNotFound:
      return "The file does not exist.";
    case winerr::kPathNotFound:
      return "A folder on the path does not exist.";
    case winerr::kTooManyOpenFiles:
      return "Too many files are open.";
    case winerr::kAccessDenied:
      return "Permission was refused.";
    case winerr::kNotEnoughMemory:
      return "There is not enough memory for this.";
    case winerr::kNotSameDevice:
      return "The file cannot be moved to another file system.";
    case winerr::kNoMoreFiles:
      return "No more files match.";
    case winerr::kNotReady:
      return "The drive's folder is not there.";
    case winerr::kGenFailure:
      return "The system could not do this.";
    case winerr::kSharingViolation:
      return "Another program holds the file.";
    case winerr::kHandleEof:
      return "The end of the file was reached.";
    case winerr::kBadNetPath:
      return "Network paths are not supported.";
    case winerr::kFileExists:
      return "The file already exists.";
    case winerr::kInvalidParameter:
      return "An argument is not valid.";
    case winerr::kDiskFull:
      return "There is no room left on the disk.";
    case winerr::kDirNotEmpty:
      return "The folder is not empty.";
    case winerr::kAlreadyExists:
      return "Something of that name already exists.";
    case winerr::kFilenameTooLong:
      return "The file name is too long.";
    case winerr::kCantResolveFilename:
      return "The symbolic links of the path go round in a loop.";
    default:
      return nullptr;
  }
}

// --- Paths ---------------------------------------------------------------------

bool toNativePath(std::string_view p, std::string& native, std::uint32_t& error) {
  // native is cleared before p is read, so p must not be a view into native.
  native.clear();
  error = 0;
  // Every failure leaves native empty and reports the code twice, in error and as the thread's
  // last error.
  auto fail = [&](std::uint32_t code) {
    native.clear();
    error = code;
    tLastError = code;
    return false;
  };
  if (p.empty()) return fail(winerr::kPathNotFound);
  // The long-path forms: "\\?\UNC\..." is a network path, "\\?\x" is x.
  if (p.size() >= 4 && isSeparator(p[0]) && isSeparator(p[1]) && p[2] == '?' && isSeparator(p[3])) {
    std::string_view rest = p.substr(4);
    // The separator test after the three letters keeps ordinary names apart: "\\?\UNC\srv" is
    // refused as a network path, while "\\?\UNCLE" goes on as the relative name "UNCLE".
    if (rest.size() >= 3 && upper(rest[0]) == 'U' && upper(rest[1]) == 'N' && upper(rest[2]) == 'C' &&
        (rest.size() == 3 || isSeparator(rest[3])))
      return fail(winerr::kBadNetPath);
    p = rest;
    if (p.empty()) return fail(winerr::kPathNotFound);
  } else if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
    // "\\server\share" (either separator twice at the start).
    return fail(winerr::kBadNetPath);
  }
  std::string_view rest = p;
  // With C mapped to "/srv/c", "c:\dir\a.txt" becomes "/srv/c/dir/a.txt". Leading separators after
  // the colon are dropped, so "C:x" and "C:\x" name the same file; there is no current directory
  // per drive.
  if (p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':') {
    std::string dir;
    {
      // The folder is copied out so that the lock is not held during the stat below, which may be
      // slow.
      std::lock_guard<std::mutex> lock(driveMutex());
      dir = driveMap()[static_cast<std::size_t>(upper(p[0]) - 'A')];
    }
    if (dir.empty()) return fail(winerr::kPathNotFound);
    struct stat st {};
    // Checked on each use, since the folder may vanish after it was mapped. That gives kNotReady,
    // whereas a letter with no mapping gives kPathNotFound.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(winerr::kNotReady);
    native = dir;
    if (native.empty() || native.back() != '/') native += '/';
    rest = p.substr(2);
    while (!rest.empty() && isSeparator(rest.front())) rest.remove_prefix(1);
  }
  native.reserve(native.size() + rest.size());
  for (char c : rest) native += (c == '\\') ? '/' : c;
  if (native.empty()) native.push_back('.');
  return true;
}

// Whether the directory exists is not checked here but in toNativePath, so a drive may be mapped
// before its folder is made. Mapping a letter again replaces its folder. A refusal does not set
// the last error.
bool mapDrive(char letter, const std::string& nativeDirectory) {
  if (!isAsciiLetter(letter) || nativeDirectory.empty()) return false;
  std::lock_guard<std::mutex> lock(driveMutex());
  driveMap()[static_cast<std::size_t>(upper(letter) - 'A')] = nativeDirectory;
  return true;
}

void unmapDrive(char letter) {
  if (!isAsciiLetter(letter)) return;
  std::lock_guard<std::mutex> lock(driveMutex());
  driveMap()[static_cast<std::size_t>(upper(letter) - 'A')].clear();
}

void unmapAllDrives() {
  std::lock_guard<std::mutex> lock(driveMutex());
  for (auto& d : driveMap()) d.clear();
}

std::string currentDirectory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    // ERANGE means the buffer was too small, and it is doubled for another try. Other errors, or a
    // buffer already above 1 MiB, end the search with an empty string.
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      tLastError = windowsErrorFromErrno(errno);
      return {};
    }
    buf.resize(buf.size() * 2);
  }
}

// The working directory belongs to the process, so this changes how relative paths resolve in
// every thread.
bool setCurrentDirectory(const std::string& nativePath) {
  if (::chdir(nativePath.c_str()) == 0) return true;
  setLastErrorFromErrno(errno, ErrnoUse::Other, nativePath);
  return false;
}

std::string modulePath() {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      tLastError = windowsErrorFromErrno(errno);
      return {};
    }
    // readlink neither ends the text with a null nor reports that it cut it. A result that fills
    // the buffer exactly may be cut short, so it is read again into a larger one.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string tempDirectory() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The result ends in a slash, so a file name can be appended
  // directly.
  std::string dir = (env != nullptr && *env != '\0') ? env : P_tmpdir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// --- Attributes and times ---------------------------------------------------------

std::uint64_t fileTimeValueOf(const NativeTime& t) {
  constexpr std::int64_t kEpochSeconds = 11644473600LL;
  // File times count 100-nanosecond steps from 1601, Unix times seconds from 1970; the constant is
  // the distance in seconds. One second and 250 ns after 1970 gives 11644473601 * 10000000 + 2.
  // Times before 1601 become 0.
  const std::int64_t s = t.seconds + kEpochSeconds;
  if (s < 0) return 0;
  return static_cast<std::uint64_t>(s) * 10000000ULL + t.nanoseconds / 100;
}

NativeTime nativeTimeOfFileTime(std::uint64_t fileTime) {
  constexpr std::int64_t kEpochSeconds = 11644473600LL;
  NativeTime t;
  t.seconds = static_cast<std::int64_t>(fileTime / 10000000ULL) - kEpochSeconds;
  // The remainder is taken before the epoch is moved, so nanoseconds stays within 0 to 999999900
  // for dates before 1970 too. A round trip loses what is below 100 ns: 250 comes back as 200.
  t.nanoseconds = static_cast<std::uint32_t>(fileTime % 10000000ULL) * 100;
  return t;
}

// A regular file ".x" with mode 0444 gets kReadOnly, kHidden and kArchive. Links are not tested
// for write permission. An empty name, as given when just a descriptor is known, leaves kHidden
// out.
std::uint32_t attributesFromMode(std::uint32_t mode, std::string_view name, bool linkToDirectory) {
  std::uint32_t a = 0;
  const bool isLink = S_ISLNK(mode);
  if (S_ISDIR(mode)) a |= winattr::kDirectory;
  if (isLink) {
    a |= winattr::kReparsePoint;
    if (linkToDirectory) a |= winattr::kDirectory;
  } else if ((mode & S_IWUSR) == 0) {
    a |= winattr::kReadOnly;
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= winattr::kHidden;
  if (S_ISREG(mode)) a |= winattr::kArchive;
  // kNormal stands alone: it is set when no other bit is, as for a writable FIFO.
  if (a == 0) a = winattr::kNormal;
  return a;
}

namespace {

// The result is a view into path, so path must outlive it. Trailing slashes are skipped, and "/"
// gives an empty view.
std::string_view lastComponent(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.rfind('/', end - 1);
  std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return std::string_view(path).substr(begin, end - begin);
}

}  // namespace

bool lstatNative(const std::string& nativePath, NativeFileInfo& out) {
  out = NativeFileInfo{};
  if (faultDue(FaultPoint::Stat)) {
    setLastErrorFromErrno(errno, ErrnoUse::Other, nativePath);
    return false;
  }
  struct statx sx {};
  // Describes a link itself, not its target. statx is used because plain stat has no creation
  // time.
  if (::statx(AT_FDCWD, nativePath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    setLastErrorFromErrno(errno, ErrnoUse::Other, nativePath);
    return false;
  }
  const std::uint32_t mode = sx.stx_mode;
  bool linkToDir = false;
  if (S_ISLNK(mode)) {
    struct stat target {};
    // A link whose target is missing fails this stat and counts as not leading to a directory.
    linkToDir = ::stat(nativePath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  out.attributes = attributesFromMode(mode, lastComponent(nativePath), linkToDir);
  out.size = sx.stx_size;
  out.isDirectory = S_ISDIR(mode);
  out.isLink = S_ISLNK(mode);
  out.isRegular = S_ISREG(mode);
  out.lastAccess = NativeTime{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  out.lastWrite = NativeTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  // Not every file system records a creation time. If the mask lacks it or it is all zero, the
  // last write time stands in.
  if ((sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
    out.creation = NativeTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  else
    out.creation = out.lastWrite;
  return true;
}

bool fileInfo(std::string_view libraryPath, NativeFileInfo& out) {
  out = NativeFileInfo{};
  std::string native;
  std::uint32_t error = 0;
  if (!toNativePath(libraryPath, native, error)) return false;
  return lstatNative(native, out);
}

std::uint32_t fileAttributes(std::string_view libraryPath) {
  NativeFileInfo info;
  return fileInfo(libraryPath, info) ? info.attributes : winattr::kInvalid;
}

// Only kReadOnly has an effect; other bits are ignored. Unlike lstatNative, this follows links, so
// the target's mode is what changes.
bool setFileAttributes(std::string_view libraryPath, std::uint32_t attributes) {
  std::string native;
  std::uint32_t error = 0;
  if (!toNativePath(libraryPath, native, error)) return false;
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    setLastErrorFromErrno(errno, ErrnoUse::Other, native);
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  // Setting the bit removes write permission for everyone, clearing it returns the owner's alone:
  // 0664 becomes 0444, then 0644.
  if ((attributes & winattr::kReadOnly) != 0)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  // Without a change chmod is not called, so the request succeeds even for a caller who may not
  // change the mode.
  if (mode == (st.st_mode & 07777)) return true;
  if (::chmod(native.c_str(), mode) != 0) {
    setLastErrorFromErrno(errno, ErrnoUse::Other, native);
    return false;
  }
  return true;
}

// --- Test hooks --------------------------------------------------------------------

namespace fs_testing {

void failAt(FaultPoint point, int err, int times, int skip) {
  Fault& f = faults()[static_cast<std::size_t>(point)];
  f.err = err;
  f.skip = skip;
  // Stored after err and skip, because a count above zero is what arms the point for faultDue.
  f.times = times;
  if (times > 0) gAnyFault = true;
}

void clearFaults() {
  for (auto& f : faults()) {
    f.times = 0;
    f.skip = 0;
    f.err = 0;
  }
  gAnyFault = false;
}

}  // namespace fs_testing

// True means the caller must act as if its system call had failed, with errno already set to the
// planned error. After failAt(point, ENOSPC, 2, 1) the first call passes, the next two fail and
// later ones pass again.
bool faultDue(FaultPoint point) {
  if (!gAnyFault.load(std::memory_order_relaxed)) return false;
  Fault& f = faults()[static_cast<std::size_t>(point)];
  if (f.times.load() <= 0) return false;
  if (f.skip.load() > 0) {
    --f.skip;
    return false;
  }
  // fetch_sub returns the count before the decrement, so when threads race for the last planned
  // failure just one of them gets it.
  if (f.times.fetch_sub(1) <= 0) return false;
  errno = f.err.load();
  return true;
}

}  // namespace platform
