#include "platform/native_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

bool DirSearch::open(std::string_view searchText, NativeFindData& first) {
  close();
  // Split the last component (the pattern) from the directory part.
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = searchText.size(); i-- > 0;)
    if (isSeparator(searchText[i])) {
      cut = i;
      break;
    }
  std::string_view dirPart, pattern;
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
  std::string native;
  std::uint32_t error = 0;
  if (!toNativePath(dirPart, native, error)) return false;
  if (native.front() != '/') {
    std::string cwd = currentDirectory();
    if (cwd.empty()) return false;
    native = native == "." ? cwd : cwd + "/" + native;
  }
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.back() != '/') native += '/';

  int fault = searchFault(native);
  int fd = -1;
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
  // The search keeps its own descriptor of the directory: entries are read
  // relative to it, whatever happens to the path or the current directory.
  int listFd = ::dup(fd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    int err = errno;
    if (listFd >= 0) ::close(listFd);
    ::close(fd);
    setLastErrorFromErrno(err, ErrnoUse::Other, native);
    return false;
  }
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
    // An entry removed since the directory was read is passed over.
    if (faultDue(FaultPoint::Stat)) continue;
    struct statx sx {};
    if (::statx(dirFd_, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
      continue;
    const std::uint32_t mode = sx.stx_mode;
    bool linkToDir = false;
    if (S_ISLNK(mode)) {
      struct stat target {};
      linkToDir = ::fstatat(dirFd_, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    out.name = name;
    out.attributes = attributesFromMode(mode, name, linkToDir);
    out.size = S_ISDIR(mode) ? 0 : sx.stx_size;
    out.lastAccess = NativeTime{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    out.lastWrite = NativeTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    if ((sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
      out.creation = NativeTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    else
      out.creation = out.lastWrite;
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
