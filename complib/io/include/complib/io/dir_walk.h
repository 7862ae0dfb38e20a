// Directory walks: one directory search (DirIterator), what was found about
// one entry (DirEntryInfo), and the breadth-first walk of a base directory
// with filters and a result list (FileSetBuilder), which also gives the
// sorted file and directory listings of one directory.
//
// Paths the walk produces use '/' between components ("C:/data/sub/b.txt",
// "/home/x/sub/b.txt"); '\' in what a caller gives separates too. A name no
// library path can name (one holding '\', or not valid UTF-8) is passed
// over, and said in the log when verbose. Symbolic links are listed (a link
// to a directory as a directory) but never entered, so a walk stays inside
// its tree and ends on link loops.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "complib/core/lib_alloc.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "platform/native_dir.h"

namespace complib {

class LogSink;
class ProgressTracker;
class PtrArray;
class PtrQueue;

// One directory search over a search text "directory/pattern" (see
// platform/native_dir.h for the order and the matching).
class DirIterator : public LibHeapObject {
 public:
  DirIterator();
  DirIterator(const DirIterator&) = delete;
  DirIterator& operator=(const DirIterator&) = delete;
  virtual ~DirIterator();

  // Closes a previous search and starts a new one; true when a first entry
  // was found (it is then current). A search text that is plain ASCII with
  // a '*' and without '/', '\', '?' and ':' is also kept, lowered, as the
  // pattern next re-checks names against.
  bool open(MultiFormText& searchText, bool verbose, LogSink& log);
  bool open(const char* searchTextUtf8, bool verbose, LogSink& log);
  // Moves to the next entry; false at the end. matches tells whether the
  // name (lowered) fits the re-check pattern (always, without one).
  bool next(bool& matches, bool verbose, LogSink& log);
  void close();
  bool isOpen() const { return search_.isOpen(); }

  void getName(MultiFormText& out) const;
  const char* nameUtf8() const { return current_.name.c_str(); }
  std::uint32_t getAttributes() const { return current_.attributes; }
  bool isDirectory() const { return (current_.attributes & 0x10) != 0; }
  bool isLink() const { return (current_.attributes & 0x400) != 0; }
  std::int64_t getSize() const { return static_cast<std::int64_t>(current_.size); }
  void getCreationTime(UnixTime64& out) const;
  void getLastWriteTime(UnixTime64& out) const;
  // The Win32 code after the last open (0 when it found an entry).
  std::uint32_t lastError() const { return lastError_; }
  const TextBuffer& verifyPattern() const { return verifyPattern_; }
  // The names (raw bytes) the search passed over because no library path
  // can name them, since the last call; then forgotten.
  std::vector<std::string> takeSkippedNames() { return search_.takeSkippedNames(); }

 private:
  platform::DirSearch search_;
  platform::NativeFindData current_;
  TextBuffer verifyPattern_;
  std::uint32_t lastError_ = 0;
};

// What a walk found about one file or directory. A walk keeps one of these
// for every entry it accepts, so it is kept small: the three texts are UTF-8
// in one block of their exact size, the name and the relative path sharing
// the full path's bytes where they are its tail (as they are for every entry
// a walk makes).
class DirEntryInfo : public LibHeapObject {
 public:
  DirEntryInfo() = default;
  DirEntryInfo(const DirEntryInfo&) = delete;
  DirEntryInfo& operator=(const DirEntryInfo&) = delete;
  virtual ~DirEntryInfo();

  // Replaces the three texts; false when memory ran out (they are then
  // empty).
  bool setTexts(std::string_view fullPath, std::string_view name, std::string_view relativePath);
  // The texts, never null.
  const char* fullPathUtf8() const { return texts_ != nullptr ? texts_ : ""; }
  const char* nameUtf8() const { return texts_ != nullptr ? texts_ + nameAt_ : ""; }
  const char* relativePathUtf8() const { return texts_ != nullptr ? texts_ + relativeAt_ : ""; }
  void getFullPath(MultiFormText& out) const { out.setUtf8(fullPathUtf8()); }
  void getName(MultiFormText& out) const { out.setUtf8(nameUtf8()); }
  void getRelativePath(MultiFormText& out) const { out.setUtf8(relativePathUtf8()); }
  // Keeps one form of each text: they have only the one.
  void compact() {}

  std::uint32_t attributes = 0;
  UnixTime64 creationTime{0};
  UnixTime64 lastWriteTime{0};
  std::int64_t size = 0;
  DirEntryInfo* next = nullptr;

 private:
  friend class FileSetBuilder;
  // Bytes the three texts take in one block, and writing them there.
  static std::size_t textBytes(std::string_view fullPath, std::string_view name, std::string_view relativePath);
  void placeTexts(char* block, std::string_view fullPath, std::string_view name, std::string_view relativePath);

  char* texts_ = nullptr;
  std::uint32_t nameAt_ = 0;
  std::uint32_t relativeAt_ = 0;
  // Clear when the texts live in storage of the builder that made the entry.
  bool ownsTexts_ = true;
};

// Walks a base directory breadth-first (the files of a directory, then its
// sub-directories, each group in byte order, then the directories queued),
// filters the entries and keeps the accepted ones in a list read with a
// cursor. Building again without clearing appends.
class FileSetBuilder : public LibHeapObject {
 public:
  // The base directory is the current directory until one is set.
  FileSetBuilder();
  FileSetBuilder(const FileSetBuilder&) = delete;
  FileSetBuilder& operator=(const FileSetBuilder&) = delete;
  // Destroys the results; the excluded-names array is only forgotten.
  virtual ~FileSetBuilder();

  // "*.*" when empty at the start of a walk. A pattern "*.ext" (an
  // extension without '*' or '?') also keeps only names ending in exactly
  // that extension, in any ASCII case.
  void setPattern(MultiFormText& pattern);
  void setPattern(const char* patternUtf8);
  // '\' becomes '/'; results then get paths relative to it.
  void setBaseDirectory(const char* dirUtf8);
  void setRecurse(bool on) { recurse_ = on; }
  void setArchiveOnly(bool on) { archiveOnly_ = on; }
  void setIncludeHidden(bool on) { includeHidden_ = on; }
  void setIncludeSystem(bool on) { includeSystem_ = on; }
  // Directory names (MultiFormText items, compared ignoring ASCII case)
  // neither listed nor entered; borrowed, null for none.
  void setExcludedDirNames(PtrArray* names) { excludedNames_ = names; }

  // maxEntries 0: no maximum. False, with the reason in the log, when the
  // base directory does not exist or is not a directory (nothing found),
  // when a sub-directory could not be searched or memory ran out (what was
  // found stays), and when the walk was aborted.
  //
  // The tracker (may be null) gets each offered entry as one unit of work
  // (ProgressTracker::addAmount(1)): it reports percents against the total
  // the application gave it (an expected number of entries), and at its
  // heartbeat asks the application's ProgressEvents::pollAbort, also before
  // each directory. An abort stops the walk after the entry offered when
  // it is seen ("Directory walk aborted by application callback."). A walk
  // that ends whole completes the tracker (100 %).
  bool build(std::uint32_t maxEntries, ProgressTracker* tracker, bool verbose, LogSink& log);
  bool buildAll(ProgressTracker* tracker, bool verbose, LogSink& log) {
    return build(0, tracker, verbose, log);
  }
  // The walk itself, with the pattern and filters as they stand.
  bool AddFilesAndDirectories(std::uint32_t maxEntries, ProgressTracker* tracker, bool verbose, LogSink& log);

  // The result cursor.
  void rewind() { cursor_ = head_; }
  bool hasCurrent() const { return cursor_ != nullptr; }
  bool moveNext();
  std::uint32_t count() const { return count_; }
  void currentName(MultiFormText& out) const;
  void currentRelativePath(MultiFormText& out) const;
  void currentFullPath(MultiFormText& out) const;
  // As ANSI text.
  void currentFullPath(TextBuffer& out) const;
  bool currentIsDirectory() const;
  std::int64_t currentSize() const;
  const DirEntryInfo* current() const { return cursor_; }
  void clearResults();

  // The full paths of the files (respectively directories) of one
  // directory matching the pattern, hidden and system ones included, not
  // recursing, appended to out as new TextBuffer items sorted in byte order.
  //
  // A listing is a query: it walks with a builder of its own and leaves
  // this builder's settings and results as they were.
  //
  // The new items belong to out, which deletes them with itself (or with
  // deleteAll): an empty array that does not own its items is made owning
  // by a listing that succeeds; one that holds items it does not own is
  // refused (false, logged, nothing added). False as for build when the
  // directory cannot be walked (a missing directory, or a file, included);
  // out is then unchanged, its owning flag too.
  bool listFiles(const char* baseDirUtf8, const char* patternUtf8, PtrArray& out, LogSink& log);
  bool listDirectories(const char* baseDirUtf8, const char* patternUtf8, PtrArray& out, LogSink& log);

  const char* baseDirectoryUtf8() { return baseDir_.getUtf8(); }
  const char* extensionFilterUtf8() { return extensionFilter_.getUtf8(); }

 private:
  // What the walk does with one entry of directory d.
  enum class Offer { Continue, Stop, Aborted, Failed };
  struct Found;
  Offer offer(std::string_view d, const Found& found, std::uint32_t maxEntries, ProgressTracker* tracker,
              bool verbose, LogSink& log);
  bool accept(std::string_view d, const Found& found, bool verbose, LogSink& log);
  // Offers sub-directory `found` of d and queues it to be walked (a link is
  // offered but not walked). False when the walk stops: the entry limit is
  // reached, the tracker aborts or memory runs out (result then false when
  // the entry could not be kept).
  bool offerSubdirectory(std::string_view d, const Found& found, std::uint32_t maxEntries,
                         ProgressTracker* tracker, bool verbose, LogSink& log, PtrQueue& queue, bool& result);
  // Both passes over directory d (its entries, then its sub-directories)
  // from one read of it; false when it cannot be read (the two searches
  // then run as usual and say why).
  bool walkListed(const std::string& d, const std::string& pattern, std::uint32_t maxEntries,
                  ProgressTracker* tracker, bool verbose, LogSink& log, PtrQueue& queue, bool& result,
                  bool& stop);
  bool isExcluded(const char* name) const;
  bool list(const char* baseDirUtf8, const char* patternUtf8, bool directories, PtrArray& out, LogSink& log);

  MultiFormText pattern_;
  MultiFormText baseDir_;
  bool baseSetExplicitly_ = false;
  bool recurse_ = false;
  bool archiveOnly_ = false;
  bool includeHidden_ = true;
  bool includeSystem_ = true;
  bool directoriesMode_ = false;
  MultiFormText extensionFilter_;
  PtrArray* excludedNames_ = nullptr;
  DirEntryInfo* head_ = nullptr;
  DirEntryInfo* tail_ = nullptr;
  DirEntryInfo* cursor_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t offered_ = 0;
  // The entries a walk accepts and their texts are laid out one after the
  // other in large blocks of the builder's own, given up with the results:
  // a walk of a large tree makes no heap block per entry. Null when memory
  // is short.
  void* storeTake(std::size_t n);
  void freeStore();
  char* storeBlock_ = nullptr;  // the newest block; it begins with a link to the one before
  std::size_t storeUsed_ = 0;
  std::size_t storeSize_ = 0;

  // During a walk: the base directory as UTF-8, one read of a directory,
  // and the full path being put together.
  std::string baseUtf8_;
  platform::DirListing listing_;
  std::string pathScratch_;
};

}  // namespace complib
