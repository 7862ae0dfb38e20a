#include "platform/native_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

constexpr std::uint32_t kInvalidHandle = 6;

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

char foldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Bytes of the character starting at i: a lead byte and the continuation
// bytes after it.
std::size_t characterLength(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  if (static_cast<unsigned char>(s[i]) >= 0xC0)
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::mutex& faultMutex() {
  static std::mutex m;
  return m;
}
std::string& faultDirectory() {
  static std::string d;
  return d;
}
int& faultErrno() {
  static int e = 0;
  return e;
}

// The fault a test set for this directory, or 0.
int searchFault(const std::string& directory) {
  std::lock_guard<std::mutex> lock(faultMutex());
  return !faultDirectory().empty() && faultDirectory() == directory ? faultErrno() : 0;
}

}  // namespace

namespace dir_testing {
void failSearchOf(const std::string& nativeDirectory, int err) {
  std::lock_guard<std::mutex> lock(faultMutex());
  faultDirectory() = nativeDirectory;
  faultErrno() = err;
}
}  // namespace dir_testing

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

bool searchPatternMatches(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Greedy matching that goes back to the last '*' on a miss: linear in
  // practice and never recursive, whatever the pattern.
  std::size_t n = 0, p = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += characterLength(name, n);
    } else if (p < pattern.size() && foldAscii(pattern[p]) == foldAscii(name[n])) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starN += characterLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// The directory of a search text, native, absolute and ending in '/', and
// the pattern (its last component). False with the last error set.
bool splitSearch(std::string_view searchText, std::string& native, std::string_view& pattern) {
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = searchText.size(); i-- > 0;)
    if (isSeparator(searchText[i])) {
      cut = i;
      break;
    }
  std::string_view dirPart;
  if (cut != std::string_view::npos) {
    dirPart = searchText.substr(0, cut == 0 ? 1 : cut);
    pattern = searchText.substr(cut + 1);
    // "C:\x" searches the drive's root, not the drive-relative "C:".
    if (dirPart.size() == 2 && dirPart[1] == ':') dirPart = searchText.substr(0, cut + 1);
  } else if (searchText.size() >= 2 && searchText[1] == ':') {
    dirPart = searchText.substr(0, 2);
    pattern = searchText.substr(2);
  } else {
    dirPart = ".";
    pattern = searchText;
  }
  if (pattern.empty()) {
    setLastWindowsError(winerr::kFileNotFound);
    return false;
  }
  std::uint32_t error = 0;
  if (!toNativePath(dirPart, native, error)) return false;
  if (native.front() != '/') {
    std::string cwd = currentDirectory();
    if (cwd.empty()) return false;
    native = native == "." ? cwd : cwd + "/" + native;
  }
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.back() != '/') native += '/';
  return true;
}

// Opens the native directory twice: a descriptor that entries are read
// relative to (whatever happens to the path or the current directory), and
// a stream of its names. False with the last error set.
bool openDirectory(const std::string& native, int& fd, DIR*& dir) {
  int fault = searchFault(native);
  fd = -1;
  dir = nullptr;
  if (fault == 0) fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = fault != 0 ? fault : errno;
    // A directory part that is missing or names a file is a missing path.
    if (err == ENOENT || err == ENOTDIR)
      setLastWindowsError(winerr::kPathNotFound);
    else
      setLastErrorFromErrno(err, ErrnoUse::Other, native);
    return false;
  }
  int listFd = ::dup(fd);
  dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    int err = errno;
    if (listFd >= 0) ::close(listFd);
    ::close(fd);
    fd = -1;
    setLastErrorFromErrno(err, ErrnoUse::Other, native);
    return false;
  }
  return true;
}

// What a search tells of the entry `name` of the directory: false when it
// cannot be read (it is then passed over).
bool statEntry(int dirFd, const char* name, std::uint32_t& attributes, std::uint64_t& size, NativeTime& creation,
               NativeTime* lastAccess, NativeTime& lastWrite) {
  // An entry removed since the directory was read is passed over.
  if (faultDue(FaultPoint::Stat)) return false;
  struct statx sx {};
  if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  const std::uint32_t mode = sx.stx_mode;
  bool linkToDir = false;
  if (S_ISLNK(mode)) {
    struct stat target {};
    linkToDir = ::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  attributes = attributesFromMode(mode, name, linkToDir);
  size = S_ISDIR(mode) ? 0 : sx.stx_size;
  if (lastAccess != nullptr) *lastAccess = NativeTime{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  lastWrite = NativeTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  if ((sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
    creation = NativeTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  else
    creation = lastWrite;
  return true;
}

}  // namespace

bool DirSearch::open(std::string_view searchText, NativeFindData& first) {
  close();
  std::string native;
  std::string_view pattern;
  if (!splitSearch(searchText, native, pattern)) return false;
  int fd = -1;
  DIR* dir = nullptr;
  if (!openDirectory(native, fd, dir)) return false;
  bool dot = false, dotDot = false;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == ".") {
      dot = searchPatternMatches(name, pattern);
    } else if (name == "..") {
      dotDot = searchPatternMatches(name, pattern);
    } else if (searchPatternMatches(name, pattern)) {
      if (name.find('\\') != std::string_view::npos || !isValidUtf8(name))
        skipped_.emplace_back(name);
      else
        names.emplace_back(name);
    }
  }
  int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) {
    ::close(fd);
    setLastErrorFromErrno(readErr, ErrnoUse::Other, native);
    return false;
  }
  dirFd_ = fd;
  std::sort(names.begin(), names.end());
  names_.clear();
  if (dot) names_.emplace_back(".");
  if (dotDot) names_.emplace_back("..");
  for (std::string& n : names) names_.push_back(std::move(n));
  directory_ = std::move(native);
  position_ = 0;
  open_ = true;
  if (fill(first)) return true;
  // Nothing matched (or every match vanished before it could be read).
  close();
  setLastWindowsError(winerr::kFileNotFound);
  return false;
}

bool DirSearch::next(NativeFindData& out) {
  if (!open_) {
    setLastWindowsError(kInvalidHandle);
    return false;
  }
  if (fill(out)) return true;
  setLastWindowsError(winerr::kNoMoreFiles);
  return false;
}

bool DirSearch::fill(NativeFindData& out) {
  while (position_ < names_.size()) {
    const std::string& name = names_[position_++];
    if (!statEntry(dirFd_, name.c_str(), out.attributes, out.size, out.creation, &out.lastAccess, out.lastWrite))
      continue;
    out.name = name;
    return true;
  }
  return false;
}

void DirSearch::close() {
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  open_ = false;
  names_.clear();
  names_.shrink_to_fit();
  directory_.clear();
  position_ = 0;
}

std::vector<std::string> DirSearch::takeSkippedNames() {
  std::vector<std::string> out;
  out.swap(skipped_);
  return out;
}

}  // namespace platform

namespace platform {

bool DirListing::read(std::string_view searchText) {
  names_.clear();
  entries_.clear();
  skipped_.clear();
  std::string native;
  std::string_view pattern;
  if (!splitSearch(searchText, native, pattern)) return false;
  const int fault = searchFault(native);
  const int fd = fault == 0 ? ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) {
    const int err = fault != 0 ? fault : errno;
    if (err == ENOENT || err == ENOTDIR)
      setLastWindowsError(winerr::kPathNotFound);
    else
      setLastErrorFromErrno(err, ErrnoUse::Other, native);
    return false;
  }
  // The names first: the directory is read to its end (straight from the
  // descriptor, into a buffer kept from one read to the next) before any
  // entry is looked at. "." and ".." take the first places.
  if (buffer_.size() < kReadBufferSize) buffer_.resize(kReadBufferSize);
  entries_.resize(2);
  bool dot = false, dotDot = false;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer_.data(), buffer_.size());
    if (got == 0) break;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      names_.clear();
      entries_.clear();
      setLastErrorFromErrno(err, ErrnoUse::Other, native);
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer_.data() + at);
      at += d->d_reclen;
      const std::string_view name = d->d_name;
      if (!searchPatternMatches(name, pattern)) continue;
      Entry entry;
      entry.nameOffset = static_cast<std::uint32_t>(names_.size());
      entry.nameLength = static_cast<std::uint32_t>(name.size());
      if (name == "." || name == "..") {
        (name.size() == 1 ? dot : dotDot) = true;
        entries_[name.size() - 1] = entry;
      } else if (name.find('\\') != std::string_view::npos || !isValidUtf8(name)) {
        skipped_.emplace_back(name);
        continue;
      } else {
        entries_.push_back(entry);
      }
      names_.append(name);
      names_.push_back('\0');
    }
  }
  const char* names = names_.data();
  std::sort(entries_.begin() + 2, entries_.end(), [names](const Entry& a, const Entry& b) {
    return std::string_view(names + a.nameOffset, a.nameLength) <
           std::string_view(names + b.nameOffset, b.nameLength);
  });
  // What each entry is; one gone by now is passed over.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if ((i == 0 && !dot) || (i == 1 && !dotDot)) continue;
    Entry e = entries_[i];
    if (!statEntry(fd, names + e.nameOffset, e.attributes, e.size, e.creation, nullptr, e.lastWrite)) continue;
    entries_[kept++] = e;
  }
  entries_.resize(kept);
  ::close(fd);
  return true;
}

}  // namespace platform
