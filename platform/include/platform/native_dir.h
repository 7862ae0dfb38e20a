// The directory search of the file layer: a search named by a library path
// whose last component is a pattern ("C:\data\*.txt", "logs/*"), answered
// one entry at a time, as the Windows search calls do.
//
// - The directory part is translated like every library path
//   (native_fs.h: drives through the drive map, '\' and '/' alike, no UNC)
//   and its names read whole when the search opens; a later change of the
//   current directory, or a rename of the directory, does not disturb the
//   search (it holds the directory open until it closes).
// - "." and ".." come first, then the other names in byte order, the same
//   on every file system.
// - The last component is matched with '*' (any run of characters) and '?'
//   (one character), ignoring ASCII case; "*.*" matches every name. There
//   are no short-name aliases.
// - Names no library path can name are passed over: those holding '\'
//   (it separates in a library path) and those that are not valid UTF-8
//   (library text cannot carry them). The caller can ask for them
//   (takeSkippedNames) to say so in its log.
// - Attributes, size and times are those of fileInfo (native_fs.h), read
//   when the entry is reached, without following a symbolic link; a
//   directory's size is 0. An entry gone by then is passed over.
//
// Failures keep a Win32 code as the thread's last error: no name matches 2;
// the directory part is missing or not a directory 3; not readable 5; a
// drive or UNC path that cannot be reached 3, 21 or 53; the end of the
// entries 18.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_fs.h"

namespace platform {

struct NativeFindData {
  std::string name;  // UTF-8, the last component only
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  NativeTime creation;
  NativeTime lastAccess;
  NativeTime lastWrite;
};

class DirSearch {
 public:
  DirSearch() = default;
  ~DirSearch() { close(); }
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Starts a search (closing a previous one); true with the first matching
  // entry, false with the last error set.
  bool open(std::string_view searchText, NativeFindData& first);
  // The next matching entry; false at the end (last error 18) or when no
  // search is open (last error 6).
  bool next(NativeFindData& out);
  void close();
  bool isOpen() const { return open_; }
  // The names passed over since the last call (raw bytes), then forgotten.
  std::vector<std::string> takeSkippedNames();

 private:
  bool fill(NativeFindData& out);

  bool open_ = false;
  int dirFd_ = -1;
  std::string directory_;  // native and absolute, ending in '/'
  std::vector<std::string> names_;
  std::size_t position_ = 0;
  std::vector<std::string> skipped_;
};

// One read of a directory for a walk that looks at every name twice (once
// through a pattern, once for the sub-directories): what a DirSearch of the
// same search text finds, in the same order and with the same attributes,
// size and times, read at once. The directory stream is read to its end,
// then each entry is looked at; an entry gone by then is passed over.
class DirListing {
 public:
  struct Entry {
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    NativeTime creation;
    NativeTime lastWrite;
  };

  // False with the last error set as DirSearch::open sets it (except that a
  // search matching nothing is an empty listing here).
  bool read(std::string_view searchText);
  std::size_t size() const { return entries_.size(); }
  const Entry& entry(std::size_t i) const { return entries_[i]; }
  // NUL-terminated UTF-8.
  const char* name(std::size_t i) const { return names_.data() + entries_[i].nameOffset; }
  std::string_view nameView(std::size_t i) const {
    return std::string_view(names_.data() + entries_[i].nameOffset, entries_[i].nameLength);
  }
  // The names (raw bytes) of the last read that no library path can name.
  const std::vector<std::string>& skippedNames() const { return skipped_; }

 private:
  static constexpr std::size_t kReadBufferSize = 32768;

  std::string names_;  // each name followed by a NUL
  std::vector<Entry> entries_;
  std::vector<std::string> skipped_;
  std::vector<char> buffer_;  // the directory's records as the system gives them
};

// The search's pattern match: '*' any run of characters, '?' one character
// (a whole UTF-8 sequence), other bytes equal ignoring ASCII case; "*.*"
// matches every name.
bool searchPatternMatches(std::string_view name, std::string_view pattern);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view text);

namespace dir_testing {
// Searches of this native directory (as the search spells it: absolute,
// ending in '/') fail as if opening it had failed with err; an empty path
// removes the fault. Process-wide.
void failSearchOf(const std::string& nativeDirectory, int err);
}  // namespace dir_testing

}  // namespace platform
