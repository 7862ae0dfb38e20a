#include "platform/native_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

namespace {

std::uint32_t failErrno(int err, ErrnoUse use, const std::string& native) {
  return setLastErrorFromErrno(err, use, native);
}

bool translate(std::string_view libraryPath, std::string& native) {
  std::uint32_t code = 0;
  return toNativePath(libraryPath, native, code);
}

std::string dirOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the symbolic links of path to the name they finally point to,
// which need not exist. False (errno ELOOP) when they go round in a loop or
// nest deeper than the system itself follows (40).
bool resolveLinks(const std::string& path, std::string& out) {
  std::string cur = path;
  for (int i = 0; i <= 40; ++i) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = cur;
      return true;
    }
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
    if (n <= 0) {
      out = cur;
      return true;
    }
    target.resize(static_cast<std::size_t>(n));
    cur = (target[0] == '/') ? target : dirOf(cur) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

// The lock a writer holds on its temporary until the rename: an open file
// description's record lock on one byte far past any end of file. It is
// not a whole-file (flock) lock, which the openers' share modes use: the
// temporary becomes the file at the rename, and a reader opening the file
// in the moment before the writer lets go must not find it locked against
// sharing.
constexpr off_t kWriterLockByte = off_t{1} << 62;

// Takes the writer's lock (F_WRLCK, waiting) or tries to take it as a
// reader would (F_RDLCK, not waiting) on fd; false with errno set when it
// is not taken.
bool writerLock(int fd, short type, bool wait) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kWriterLockByte;
  l.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A writer's temporary whose writer is gone (killed before its rename) is
// removed; true when it was. Every writer holds its temporary locked
// (writerLock) from just after making it until the temporary is renamed,
// so a lock that can be taken means its writer has ended. Only an empty
// one may be a temporary its writer has made but not locked yet: that one
// counts as left once a minute has passed. On a file system without locks,
// a temporary counts as left once nobody has changed it for an hour.
// Anything but a regular file with one name is never touched.
bool removeIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool gone = false;
  const bool free = writerLock(fd, F_RDLCK, false);
  const bool noLocks = !free && errno != EAGAIN && errno != EACCES;
  struct stat st {};
  if ((free || noLocks) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    const std::int64_t age = static_cast<std::int64_t>(::time(nullptr)) - st.st_mtim.tv_sec;
    gone = free ? (st.st_size > 0 || age > 60) : age > 3600;
  }
  if (gone) {
    // Still the same file under that name (nobody renamed another over it).
    struct stat named {};
    gone = ::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino &&
           ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return gone;
}

// Removes the temporaries of the file target (a native path) that killed
// writers left beside it; the number removed.
int removeAbandonedTemporariesOf(const std::string& target) {
  const std::string dir = dirOf(target);
  const std::string base = baseOf(target);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(d))
    if (isWholeFileTemporary(e->d_name, base)) candidates.push_back(dir + "/" + e->d_name);
  ::closedir(d);
  int removed = 0;
  for (const std::string& c : candidates) removed += removeIfAbandoned(c) ? 1 : 0;
  return removed;
}

char randomChar() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char b = 0;
  if (::getrandom(&b, 1, 0) != 1) b = static_cast<unsigned char>(std::rand());
  return kChars[b % 62];
}

void syncDirectoryOf(const std::string& path) {
  int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

// --- Descriptors -----------------------------------------------------------------

int openFile(std::string_view libraryPath, std::uint32_t access, std::uint32_t shareMode,
             std::uint32_t creation, std::uint32_t flags) {
  std::string native;
  if (!translate(libraryPath, native)) return -1;
  const bool reading = (access & winfile::kGenericRead) != 0;
  const bool writing = (access & winfile::kGenericWrite) != 0;
  int oflags = O_CLOEXEC | O_NOCTTY;
  oflags |= writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  bool truncate = false;
  switch (creation) {
    case winfile::kCreateNew:
      oflags |= O_CREAT | O_EXCL;
      break;
    case winfile::kCreateAlways:
      oflags |= O_CREAT;
      truncate = true;
      break;
    case winfile::kOpenExisting:
      break;
    case winfile::kOpenAlways:
      oflags |= O_CREAT;
      break;
    case winfile::kTruncateExisting:
      truncate = true;
      break;
    default:
      setLastWindowsError(winerr::kInvalidParameter);
      return -1;
  }
  if (faultDue(FaultPoint::Open)) {
    failErrno(errno, ErrnoUse::CreateFile, native);
    return -1;
  }
  int fd = ::open(native.c_str(), oflags, 0666);
  if (fd < 0 && errno == EISDIR && (flags & winfile::kFlagBackupSemantics) != 0) {
    // A directory opened for its times: read access is all it gets.
    fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    failErrno(errno, ErrnoUse::CreateFile, native);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (flags & winfile::kFlagBackupSemantics) == 0) {
    ::close(fd);
    setLastWindowsError(winerr::kAccessDenied);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    const bool exclusive = shareMode == 0 || (writing && (shareMode & winfile::kShareWrite) == 0);
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      failErrno(err, ErrnoUse::Lock, native);
      return -1;
    }
    if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      failErrno(err, ErrnoUse::Other, native);
      return -1;
    }
  }
  return fd;
}

bool closeFile(int fd) {
  if (fd < 0) return true;
  if (::close(fd) != 0 && errno != EINTR) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool readFile(int fd, void* buffer, std::size_t count, std::size_t& bytesRead) {
  bytesRead = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) {
      bytesRead = static_cast<std::size_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    setLastWindowsError(errno == EISDIR ? winerr::kAccessDenied : windowsErrorFromErrno(errno));
    return false;
  }
}

bool writeFile(int fd, const void* data, std::size_t count, std::size_t& written) {
  written = 0;
  const char* p = static_cast<const char*>(data);
  while (written < count) {
    if (faultDue(FaultPoint::Write)) {
      setLastWindowsError(windowsErrorFromErrno(errno));
      return false;
    }
    ssize_t n = ::write(fd, p + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      setLastWindowsError(windowsErrorFromErrno(errno));
      return false;
    }
    if (n == 0) {
      setLastWindowsError(winerr::kDiskFull);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool seekFile(int fd, std::int64_t offset, int whence, std::int64_t* newPosition) {
  const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  if (r < 0) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return false;
  }
  if (newPosition) *newPosition = r;
  return true;
}

std::int64_t fileSizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return -1;
  }
  return st.st_size;
}

bool syncFile(int fd) {
  if (faultDue(FaultPoint::Sync) || ::fsync(fd) != 0) {
    // fsync is not offered by every kind of file (pipes, some devices).
    if (errno == EINVAL || errno == EROFS) return true;
    setLastWindowsError(windowsErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool fileInfoOf(int fd, NativeFileInfo& out) {
  out = NativeFileInfo{};
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return false;
  }
  out.attributes = attributesFromMode(sx.stx_mode, {}, false);
  out.size = sx.stx_size;
  out.isDirectory = S_ISDIR(sx.stx_mode);
  out.isRegular = S_ISREG(sx.stx_mode);
  out.lastAccess = NativeTime{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  out.lastWrite = NativeTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  if ((sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
    out.creation = NativeTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  else
    out.creation = out.lastWrite;
  return true;
}

bool setFileTimesOf(int fd, const NativeTime* lastAccess, const NativeTime* lastWrite) {
  struct timespec ts[2];
  ts[0].tv_sec = lastAccess ? lastAccess->seconds : 0;
  ts[0].tv_nsec = lastAccess ? static_cast<long>(lastAccess->nanoseconds) : UTIME_OMIT;
  ts[1].tv_sec = lastWrite ? lastWrite->seconds : 0;
  ts[1].tv_nsec = lastWrite ? static_cast<long>(lastWrite->nanoseconds) : UTIME_OMIT;
  if (::futimens(fd, ts) != 0) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return false;
  }
  return true;
}

// --- Streams -----------------------------------------------------------------------

std::FILE* openStream(std::string_view libraryPath, const char* mode) {
  std::string native;
  if (!translate(libraryPath, native)) return nullptr;
  std::string m = mode ? mode : "r";
  if (m.find('e') == std::string::npos) m += 'e';
  if (faultDue(FaultPoint::Open)) {
    failErrno(errno, ErrnoUse::CreateFile, native);
    return nullptr;
  }
  std::FILE* f = std::fopen(native.c_str(), m.c_str());
  if (f == nullptr) failErrno(errno, ErrnoUse::CreateFile, native);
  return f;
}

std::int64_t streamPosition(std::FILE* stream) {
  off_t r = ::ftello(stream);
  if (r < 0) setLastWindowsError(windowsErrorFromErrno(errno));
  return r;
}

bool streamSeek(std::FILE* stream, std::int64_t offset, int whence) {
  const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  if (::fseeko(stream, static_cast<off_t>(offset), w) != 0) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return false;
  }
  return true;
}

std::int64_t streamSize(std::FILE* stream) {
  std::fflush(stream);
  return fileSizeOf(::fileno(stream));
}

// --- Changes by path -------------------------------------------------------------------

bool createDirectory(std::string_view libraryPath) {
  std::string native;
  if (!translate(libraryPath, native)) return false;
  if (::mkdir(native.c_str(), 0777) != 0) {
    failErrno(errno, ErrnoUse::Directory, native);
    return false;
  }
  return true;
}

bool removeDirectory(std::string_view libraryPath) {
  std::string native;
  if (!translate(libraryPath, native)) return false;
  struct stat st {};
  if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to a directory goes as a link; its target stays.
    if (::unlink(native.c_str()) == 0) return true;
  } else if (::rmdir(native.c_str()) == 0) {
    return true;
  }
  failErrno(errno == EEXIST ? ENOTEMPTY : errno, ErrnoUse::Directory, native);
  return false;
}

bool deleteFile(std::string_view libraryPath) {
  std::string native;
  if (!translate(libraryPath, native)) return false;
  if (::unlink(native.c_str()) != 0) {
    failErrno(errno, ErrnoUse::Other, native);
    return false;
  }
  return true;
}

bool setCurrentDirectoryTo(std::string_view libraryPath) {
  std::string native;
  if (!translate(libraryPath, native)) return false;
  return setCurrentDirectory(native);
}

namespace {

bool copyContents(int in, int out) {
  // In the kernel where the file systems allow it.
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n < 0) break;
  }
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return false;
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      setLastWindowsError(windowsErrorFromErrno(errno));
      return false;
    }
    if (n == 0) return true;
    std::size_t written = 0;
    if (!writeFile(out, buf, static_cast<std::size_t>(n), written)) return false;
  }
}

bool copyNative(const std::string& from, const std::string& to, bool failIfExists) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    failErrno(errno, ErrnoUse::Other, from);
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    setLastWindowsError(winerr::kAccessDenied);
    return false;
  }
  WholeFileOptions options;
  options.mode = static_cast<int>(st.st_mode & 07777);
  options.noReplace = failIfExists;
  NativeTime mtime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  options.lastWrite = &mtime;
  bool ok = replaceWholeFileNative(
      to, [&](int fd) { return copyContents(in, fd); }, options);
  ::close(in);
  return ok;
}

}  // namespace

bool moveFile(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (!translate(from, src) || !translate(to, dst)) return false;
  if (faultDue(FaultPoint::Rename)) {
    failErrno(errno, ErrnoUse::Move, src);
    return false;
  }
  if (::syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  int err = errno;
  struct stat st {};
  if (err == EINVAL || err == ENOSYS) {
    // The file system does not offer the no-replace rename.
    if (::lstat(src.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (::link(src.c_str(), dst.c_str()) == 0) {
        ::unlink(src.c_str());
        return true;
      }
      err = errno;
    }
  } else if (err == EXDEV) {
    if (::lstat(src.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (!copyNative(src, dst, true)) return false;
      ::unlink(src.c_str());
      return true;
    }
  }
  if (err == ENOENT) {
    // Whose absence: the source's, or the target's folder.
    if (::lstat(src.c_str(), &st) != 0)
      failErrno(ENOENT, ErrnoUse::Move, src);
    else
      failErrno(ENOENT, ErrnoUse::Move, dst);
    return false;
  }
  failErrno(err, ErrnoUse::Move, dst);
  return false;
}

bool copyFile(std::string_view from, std::string_view to, bool failIfExists) {
  std::string src, dst;
  if (!translate(from, src) || !translate(to, dst)) return false;
  return copyNative(src, dst, failIfExists);
}

// --- Whole files ------------------------------------------------------------------------

bool isWholeFileTemporary(std::string_view name, std::string_view target) {
  // "." + target + "." + 6 characters + ".tmp"
  if (name.size() != target.size() + 12 || name[0] != '.' || name.substr(1, target.size()) != target ||
      name[target.size() + 1] != '.' || name.substr(name.size() - 4) != ".tmp")
    return false;
  for (std::size_t i = target.size() + 2; i < target.size() + 8; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool replaceWholeFileNative(const std::string& nativePath, const WholeFileFiller& fill,
                            const WholeFileOptions& options, WholeFileStage* failedAt) {
  auto stage = [&](WholeFileStage s) {
    if (failedAt) *failedAt = s;
  };
  stage(WholeFileStage::None);
  std::string target;
  if (!resolveLinks(nativePath, target)) {
    failErrno(errno, ErrnoUse::CreateFile, nativePath);
    stage(WholeFileStage::CreateTemp);
    return false;
  }
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && options.noReplace) {
    setLastWindowsError(winerr::kFileExists);
    stage(WholeFileStage::CreateTemp);
    return false;
  }
  if (exists && S_ISDIR(old.st_mode)) {
    setLastWindowsError(winerr::kAccessDenied);
    stage(WholeFileStage::CreateTemp);
    return false;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    // A FIFO or a device: written in place.
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      failErrno(errno, ErrnoUse::CreateFile, target);
      stage(WholeFileStage::CreateTemp);
      return false;
    }
    bool ok = fill(fd);
    ::close(fd);
    if (!ok) stage(WholeFileStage::Write);
    return ok;
  }
  mode_t mode = 0666;
  bool setMode = false;
  if (options.mode >= 0) {
    mode = static_cast<mode_t>(options.mode) & 07777;
    setMode = true;
  } else if (exists) {
    mode = (old.st_mode & 07777) | S_IWUSR;
    setMode = true;
  }
  // What writers of this file killed before their rename left.
  removeAbandonedTemporariesOf(target);
  const std::string dir = dirOf(target);
  const std::string base = baseOf(target);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/." + base + ".";
    for (int i = 0; i < 6; ++i) temp += randomChar();
    temp += ".tmp";
    if (faultDue(FaultPoint::CreateTemp)) break;
    // Created private; the final mode is set before the rename.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, setMode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    failErrno(err, ErrnoUse::CreateFile, target);
    stage(WholeFileStage::CreateTemp);
    return false;
  }
  // The temporary stays locked until it has its final name (the lock goes
  // with the last descriptor): a later writer of the file sees that this
  // one is at work, and removes the temporary only once the lock has gone
  // without a rename. A file system without locks gives none.
  writerLock(fd, F_WRLCK, true);
  const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto dropLock = [&] {
    if (lockFd >= 0) ::close(lockFd);
  };
  auto giveUp = [&](WholeFileStage s) {
    const std::uint32_t code = lastWindowsError();
    ::close(fd);
    ::unlink(temp.c_str());
    dropLock();
    setLastWindowsError(code);
    stage(s);
    return false;
  };
  if (!fill(fd)) return giveUp(WholeFileStage::Write);
  if (setMode && ::fchmod(fd, mode) != 0) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    return giveUp(WholeFileStage::Write);
  }
  if (options.lastWrite != nullptr && !setFileTimesOf(fd, options.lastWrite, options.lastWrite))
    return giveUp(WholeFileStage::Write);
  if (!syncFile(fd)) return giveUp(WholeFileStage::Sync);
  if (::close(fd) != 0) {
    setLastWindowsError(windowsErrorFromErrno(errno));
    ::unlink(temp.c_str());
    dropLock();
    stage(WholeFileStage::Sync);
    return false;
  }
  int renamed = -1;
  if (faultDue(FaultPoint::Rename)) {
    renamed = -1;
  } else if (options.noReplace) {
    renamed = static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE));
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      renamed = ::link(temp.c_str(), target.c_str());
      if (renamed == 0) ::unlink(temp.c_str());
    }
  } else {
    renamed = ::rename(temp.c_str(), target.c_str());
  }
  if (renamed != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    dropLock();
    failErrno(err, options.noReplace ? ErrnoUse::CreateFile : ErrnoUse::Move, target);
    stage(WholeFileStage::Rename);
    return false;
  }
  dropLock();
  syncDirectoryOf(target);
  return true;
}

bool removeAbandonedTemporary(std::string_view libraryPath) {
  std::string native;
  if (!translate(libraryPath, native)) return false;
  const std::string name = baseOf(native);
  // ".<target>.<6>.tmp", for some target.
  if (name.size() < 13 || name[0] != '.' || !isWholeFileTemporary(name, name.substr(1, name.size() - 12)))
    return false;
  return removeIfAbandoned(native);
}

bool replaceWholeFile(std::string_view libraryPath, const WholeFileFiller& fill,
                      const WholeFileOptions& options, WholeFileStage* failedAt) {
  if (failedAt) *failedAt = WholeFileStage::None;
  std::string native;
  if (!translate(libraryPath, native)) {
    if (failedAt) *failedAt = WholeFileStage::CreateTemp;
    return false;
  }
  return replaceWholeFileNative(native, fill, options, failedAt);
}

bool appendBytesToFile(std::string_view libraryPath, const void* data, std::size_t count) {
  std::string native;
  if (!translate(libraryPath, native)) return false;
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    failErrno(errno, ErrnoUse::CreateFile, native);
    return false;
  }
  std::size_t written = 0;
  bool ok = writeFile(fd, data, count, written);
  ::close(fd);
  return ok;
}

}  // namespace platform
