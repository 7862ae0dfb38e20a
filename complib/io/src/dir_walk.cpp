/*
 * Walks a directory tree and gathers the entries that match a pattern and the attribute settings
 * into a linked list, which callers read through a cursor. A queue holds the directories still to
 * be read: the walk takes one, offers its entries, then offers its sub-directories and queues
 * those it may enter. Each directory is read in one piece where the pattern allows it, with an
 * iterator search as the fallback; both ways end in the same filter, which builds the entries.
 * Entries and their texts lie in a chain of memory blocks that is released as a whole, so an entry
 * pointer ends with the results. The static-style listings at the end run the same walk on a
 * private builder and hand over sorted paths.
 */
#include "complib/io/dir_walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "complib/core/lib_alloc.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_util.h"
#include "complib/io/file_ops.h"
#include "io_internal.h"
#include "platform/native_fs.h"

namespace complib {

namespace {

using io_internal::isSeparator;

// Directory and found name with one '/' between them. A found name is a
// single component: nothing of it is taken for a root or a drive, and
// blanks at either end belong to it.
std::string joinFound(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isSeparator(out.back())) out += '/';
  out += name;
  return out;
}

// These two names stand for the directory itself and its parent; entering them would send the walk
// round in circles or out of its tree.
bool isDotName(const char* n) {
  return std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0;
}

// A code without a known text is logged as "x", so the tag still appears in the log.
void logWindowsErrorText(LogSink& log, const char* tag, std::uint32_t code) {
  const char* text = platform::windowsErrorText(code);
  log.logData(tag, text != nullptr ? text : "x");
}

void logAborted(LogSink& log) {
  log.logError("Directory walk aborted by application callback.");
}

}  // namespace

// ---- DirEntryInfo -----------------------------------------------------------

DirEntryInfo::~DirEntryInfo() {
  // Only a block that setTexts allocated is freed here. An entry made by accept has its texts in
  // the builder's store, and they go when the store does.
  if (ownsTexts_) libFree(texts_);
}

namespace {

// An empty part counts as a tail of any text, so an empty name or relative path takes no room of
// its own.
bool isTailOf(std::string_view whole, std::string_view part) {
  return part.size() <= whole.size() && whole.substr(whole.size() - part.size()) == part;
}

}  // namespace

// Bytes the three texts need with their terminators. A name or relative path that ends the full
// path is shared with it: "/a/b/c.txt" with "c.txt" and "b/c.txt" needs 11 bytes, not 25. The
// tests must stay the same as those in placeTexts, or the block would be too short.
std::size_t DirEntryInfo::textBytes(std::string_view fullPath, std::string_view name, std::string_view relativePath) {
  std::size_t n = fullPath.size() + 1;
  if (!isTailOf(fullPath, name)) n += name.size() + 1;
  if (!isTailOf(fullPath, relativePath)) n += relativePath.size() + 1;
  return n;
}

// Fills a block of at least textBytes bytes and records where each text begins. For "/a/b/c.txt"
// the name "c.txt" is at 10 - 5 = 5 and the relative path "b/c.txt" at 10 - 7 = 3. Who frees the
// block is the caller's matter: ownsTexts_ is not touched.
void DirEntryInfo::placeTexts(char* block, std::string_view fullPath, std::string_view name,
                              std::string_view relativePath) {
  std::size_t at = 0;
  auto put = [&](std::string_view part) {
    const std::size_t start = at;
    // An empty view may have a null pointer, which memcpy must not be given even for a length of
    // zero.
    if (!part.empty()) std::memcpy(block + at, part.data(), part.size());
    at += part.size();
    block[at++] = 0;
    return static_cast<std::uint32_t>(start);
  };
  put(fullPath);
  nameAt_ = isTailOf(fullPath, name) ? static_cast<std::uint32_t>(fullPath.size() - name.size()) : put(name);
  relativeAt_ = isTailOf(fullPath, relativePath) ? static_cast<std::uint32_t>(fullPath.size() - relativePath.size())
                                                 : put(relativePath);
  texts_ = block;
}

// Gives the entry a block of its own. The old block is freed first, so the three views must not
// point into it. On failure the entry is left with no texts and both offsets at 0.
bool DirEntryInfo::setTexts(std::string_view fullPath, std::string_view name, std::string_view relativePath) {
  if (ownsTexts_) libFree(texts_);
  texts_ = nullptr;
  ownsTexts_ = true;
  nameAt_ = relativeAt_ = 0;
  const std::size_t n = textBytes(fullPath, name, relativePath);
  // The offsets are kept in 32 bits, so a larger block could not be addressed.
  if (n > UINT32_MAX) return false;
  auto* block = static_cast<char*>(libAlloc(n));
  if (block == nullptr) return false;
  placeTexts(block, fullPath, name, relativePath);
  return true;
}

// ---- FileSetBuilder ---------------------------------------------------------

FileSetBuilder::FileSetBuilder() {
  FileOps::getCurrentDirectory(baseDir_);
}

FileSetBuilder::~FileSetBuilder() {
  clearResults();
  // The list of excluded names is borrowed: the pointer is dropped, the list is not deleted.
  excludedNames_ = nullptr;
}

void FileSetBuilder::setPattern(MultiFormText& pattern) {
  pattern_.setUtf8(pattern.getUtf8());
}

// A null pattern becomes an empty one, which build replaces by "*.*".
void FileSetBuilder::setPattern(const char* patternUtf8) {
  pattern_.setUtf8(patternUtf8 != nullptr ? patternUtf8 : "");
}

// Once this has been called, build keeps the directory instead of asking for the current one, and
// accept cuts it from the front of relative paths. Null is taken as an empty text.
void FileSetBuilder::setBaseDirectory(const char* dirUtf8) {
  std::string dir = dirUtf8 != nullptr ? dirUtf8 : "";
  for (char& c : dir)
    if (c == '\\') c = '/';
  baseDir_.setUtf8(dir.c_str());
  baseSetExplicitly_ = true;
}

void FileSetBuilder::clearResults() {
  // Every entry lives in the builder's store.
  while (head_ != nullptr) {
    // The next pointer is read before the destructor ends the entry that holds it.
    DirEntryInfo* next = head_->next;
    head_->~DirEntryInfo();
    head_ = next;
  }
  // The blocks go only after every destructor has run, because the entries lie inside them.
  freeStore();
  tail_ = nullptr;
  cursor_ = nullptr;
  count_ = 0;
}

namespace {
// Blocks of the store: 64 KiB with the heap's own header.
constexpr std::size_t kStoreBlockSize = 65536 - 16;
constexpr std::size_t kStoreAlign = alignof(DirEntryInfo);
// Room at the front of a block for the pointer to the block before it, rounded up so that the
// first piece is aligned. With 8-byte pointers and an alignment of 8 this is 8 bytes.
constexpr std::size_t kStoreHeader = (sizeof(char*) + kStoreAlign - 1) / kStoreAlign * kStoreAlign;
}  // namespace

// Takes n bytes from the newest block, or from a new one when they don't fit; what was left in the
// old block stays unused. Pieces are never given back singly. With an alignment of 8, a request
// for 13 bytes takes 16. Null means that no memory was left, and the store is then unchanged.
void* FileSetBuilder::storeTake(std::size_t n) {
  n = (n + kStoreAlign - 1) / kStoreAlign * kStoreAlign;
  // The used part never exceeds the size, so this subtraction cannot wrap, while adding n to the
  // used part could.
  if (storeBlock_ == nullptr || storeSize_ - storeUsed_ < n) {
    // A request larger than a standard block gets a block of exactly its own size plus the header.
    const std::size_t size = std::max(kStoreBlockSize, kStoreHeader + n);
    auto* block = static_cast<char*>(libAlloc(size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &storeBlock_, sizeof(char*));
    storeBlock_ = block;
    storeUsed_ = kStoreHeader;
    storeSize_ = size;
  }
  void* p = storeBlock_ + storeUsed_;
  storeUsed_ += n;
  return p;
}

void FileSetBuilder::freeStore() {
  while (storeBlock_ != nullptr) {
    char* before = nullptr;
    // The link to the previous block is stored in the block itself and must be read before that
    // block is freed.
    std::memcpy(&before, storeBlock_, sizeof(char*));
    libFree(storeBlock_);
    storeBlock_ = before;
  }
  storeUsed_ = storeSize_ = 0;
}

// The cursor is already on the first entry after a walk, so a caller reads the current entry first
// and then moves on. Past the last entry it stays null, and the current... methods give empty
// values.
bool FileSetBuilder::moveNext() {
  if (cursor_ != nullptr) cursor_ = cursor_->next;
  return cursor_ != nullptr;
}

void FileSetBuilder::currentName(MultiFormText& out) const {
  out.setUtf8(cursor_ != nullptr ? cursor_->nameUtf8() : "");
}

void FileSetBuilder::currentRelativePath(MultiFormText& out) const {
  out.setUtf8(cursor_ != nullptr ? cursor_->relativePathUtf8() : "");
}

void FileSetBuilder::currentFullPath(MultiFormText& out) const {
  out.setUtf8(cursor_ != nullptr ? cursor_->fullPathUtf8() : "");
}

void FileSetBuilder::currentFullPath(TextBuffer& out) const {
  out.clear();
  if (cursor_ == nullptr) return;
  // The stored path is UTF-8, and this form of the method gives the ANSI text, so the conversion
  // goes through a MultiFormText.
  MultiFormText full;
  full.setUtf8(cursor_->fullPathUtf8());
  out.append(full.getAnsi());
}

bool FileSetBuilder::currentIsDirectory() const {
  return cursor_ != nullptr && (cursor_->attributes & 0x10) != 0;
}

std::int64_t FileSetBuilder::currentSize() const {
  return cursor_ != nullptr ? cursor_->size : 0;
}

// Derives the extension filter from the pattern, settles the base directory and runs the walk.
// Results already held are not cleared here; new entries are appended after them.
bool FileSetBuilder::build(std::uint32_t maxEntries, ProgressTracker* tracker, bool verbose, LogSink& log) {
  if (pattern_.getUtf8Length() == 0) pattern_.setUtf8("*.*");
  extensionFilter_.clear();
  std::string_view pattern = pattern_.getUtf8();
  // Only an ending without wildcards becomes a filter: "*.txt" gives ".txt", while "*.*" gives
  // ".*" and therefore none.
  std::size_t dot = pattern.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = pattern.substr(dot);
    if (ext.find_first_of("*?") == std::string_view::npos) extensionFilter_.setUtf8(std::string(ext).c_str());
  }
  // The current directory may have changed since the constructor read it, so it is read again for
  // each build.
  if (!baseSetExplicitly_) FileOps::getCurrentDirectory(baseDir_);
  return AddFilesAndDirectories(maxEntries, tracker, verbose, log);
}

// Compares the last component only, ignoring case. It is asked for sub-directories in the
// recursive pass; the pass over a directory's matching entries does not use it.
bool FileSetBuilder::isExcluded(const char* name) const {
  if (excludedNames_ == nullptr || excludedNames_->getSize() == 0) return false;
  std::string_view n = name;
  std::size_t cut = n.find_last_of("/\\");
  std::string last(cut == std::string_view::npos ? n : n.substr(cut + 1));
  for (int i = 0; i < excludedNames_->getSize(); ++i) {
    auto* item = static_cast<MultiFormText*>(excludedNames_->elementAt(i));
    if (item != nullptr && StrUtil::equalsNoCase(last.c_str(), item->getUtf8())) return true;
  }
  return false;
}

// What the walk knows of one entry, from a search or from a listing.
struct FileSetBuilder::Found {
  // The pointer is kept as it was given, without a copy, so a Found must be used before its search
  // or listing moves on.
  const char* name = "";
  std::uint32_t attributes = 0;
  std::int64_t size = 0;
  UnixTime64 creation{0};
  UnixTime64 lastWrite{0};

  static Found of(const DirIterator& it) {
    Found f;
    f.name = it.nameUtf8();
    f.attributes = it.getAttributes();
    f.size = it.getSize();
    it.getCreationTime(f.creation);
    it.getLastWriteTime(f.lastWrite);
    return f;
  }
  static Found of(const platform::DirListing& listing, std::size_t i) {
    Found f;
    const platform::DirListing::Entry& e = listing.entry(i);
    f.name = listing.name(i);
    f.attributes = e.attributes;
    f.size = static_cast<std::int64_t>(e.size);
    setTime(e.creation, f.creation);
    setTime(e.lastWrite, f.lastWrite);
    return f;
  }
  static void setTime(const platform::NativeTime& t, UnixTime64& out) {
    std::uint64_t ft = platform::fileTimeValueOf(t);
    // The file time is one 64-bit value, handed over as its high and then its low 32 bits.
    out.setFromFileTimeParts(static_cast<std::uint32_t>(ft >> 32), static_cast<std::uint32_t>(ft));
  }
  bool isDirectory() const { return (attributes & 0x10) != 0; }
  bool isLink() const { return (attributes & 0x400) != 0; }
};

// Filters one entry and, when it passes, appends it to the results. False
// only when memory ran out.
bool FileSetBuilder::accept(std::string_view d, const Found& found, bool verbose, LogSink& log) {
  const char* name = found.name;
  // A rejected entry gives true just as a stored one does. offerSubdirectory depends on this: a
  // sub-directory that a filter keeps out of the results is still entered.
  if (isDotName(name)) return true;
  if (extensionFilter_.getUtf8Length() != 0) {
    // The last dot decides, as in build: "a.tar.gz" is compared as ".gz". Directories go through
    // the same test.
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
      if (verbose) log.logInfo("Skipping because of no file extension");
      return true;
    }
    // The whole extension must agree apart from case, so with a filter of ".htm" the name
    // "page.html" is left out.
    if (!StrUtil::equalsNoCase(dot, extensionFilter_.getUtf8())) {
      if (verbose) log.logInfo("Skipping non-exact file extension");
      return true;
    }
  }
  std::uint32_t attributes = found.attributes;
  if ((attributes & 0x2) != 0 && !includeHidden_) {
    if (verbose) log.logInfo("Skipping hidden file.");
    return true;
  }
  if ((attributes & 0x4) != 0 && !includeSystem_) {
    if (verbose) log.logInfo("Skipping system file.");
    return true;
  }
  if (archiveOnly_ && (attributes & 0x20) == 0) {
    if (verbose) log.logInfo("Skipping archive-only file.");
    return true;
  }
  // No setting lets offline entries in, unlike the hidden and system ones above.
  if ((attributes & 0x1000) != 0) {
    if (verbose) log.logInfo("Skipping offline file.");
    return true;
  }

  // The full path: d and the name with one '/' between them.
  std::string& full = pathScratch_;
  // The scratch string keeps its capacity from entry to entry, which saves an allocation for each.
  // Since it is overwritten here, d must not be a view of it.
  full.assign(d);
  if (!full.empty() && !isSeparator(full.back())) full += '/';
  full += name;
  std::string_view rel = full;
  // With the base "/data", the path "/data/a/x" becomes "/a/x" and then "a/x". When no base was
  // set, the relative path is the full path.
  if (baseSetExplicitly_) {
    // The base is the front of every path the walk makes: take it off once.
    std::string_view base = baseUtf8_;
    if (!base.empty() && rel.substr(0, base.size()) == base) rel.remove_prefix(base.size());
    if (!rel.empty() && isSeparator(rel.front())) rel.remove_prefix(1);
  }
  // The entry and its texts, one after the other in the store.
  const std::size_t entryBytes = (sizeof(DirEntryInfo) + kStoreAlign - 1) / kStoreAlign * kStoreAlign;
  const std::size_t textBytes = DirEntryInfo::textBytes(full, name, rel);
  if (textBytes > UINT32_MAX) return false;
  void* place = storeTake(entryBytes + textBytes);
  if (place == nullptr) return false;
  auto* entry = ::new (place) DirEntryInfo;
  // The texts follow the entry in the same piece of the store. If the entry owned them, its
  // destructor would free an address in the middle of a block.
  entry->ownsTexts_ = false;
  entry->placeTexts(static_cast<char*>(place) + entryBytes, full, name, rel);
  entry->attributes = attributes;
  entry->creationTime = found.creation;
  entry->lastWriteTime = found.lastWrite;
  entry->size = found.size;
  if (tail_ != nullptr)
    tail_->next = entry;
  else
    head_ = entry;
  tail_ = entry;
  // The first entry also becomes the current one, so reading can start without a call to moveNext.
  if (cursor_ == nullptr) cursor_ = head_;
  ++count_;
  return true;
}

// Filters and stores one entry, reports it to the tracker and counts it, then says whether the
// walk goes on. Failed and Aborted make the walk fail; Stop is the successful end at maxEntries.
FileSetBuilder::Offer FileSetBuilder::offer(std::string_view d, const Found& found, std::uint32_t maxEntries,
                                            ProgressTracker* tracker, bool verbose, LogSink& log) {
  if (!accept(d, found, verbose, log)) return Offer::Failed;
  // One entry is one unit of work: the application's total decides what
  // 100 % is, and the heartbeat polls its abort between reports.
  if (tracker != nullptr && tracker->addAmount(1)) return Offer::Aborted;
  // Filtered entries count too. With maxEntries at 3, two skipped hidden files and one stored file
  // end the walk with a single result. A maxEntries of 0 sets no limit.
  ++offered_;
  if (maxEntries != 0 && offered_ >= maxEntries) return Offer::Stop;
  return Offer::Continue;
}

// Reads d once and serves both passes from memory. The return value only tells whether the
// directory could be read; how the walk went is in result and stop.
bool FileSetBuilder::walkListed(const std::string& d, const std::string& pattern, std::uint32_t maxEntries,
                                ProgressTracker* tracker, bool verbose, LogSink& log, PtrQueue& queue,
                                bool& result, bool& stop) {
  // The folder's search text made whole as a search makes it (a relative
  // base taken from the current directory, "." and ".." resolved by name).
  const bool plain = !d.empty() && isSeparator(d.back());
  MultiFormText searchText, wholeText;
  searchText.setUtf8((plain ? d + "*" : d + "/*").c_str());
  FileOps::addLongPathPrefix(searchText, wholeText);
  // Nothing has been offered yet at this point, so the caller can fall back to its own search
  // without storing entries twice.
  if (!listing_.read(wholeText.getUtf8())) return false;
  const platform::DirListing& l = listing_;

  // The entries of d: the names the pattern matches, in the search's order.
  Offer o = Offer::Continue;
  for (std::size_t i = 0; i < l.size() && o == Offer::Continue; ++i) {
    if (!platform::searchPatternMatches(l.nameView(i), pattern)) continue;
    // Keeps directories in directories mode and everything else otherwise.
    if (((l.entry(i).attributes & 0x10) != 0) != directoriesMode_) continue;
    o = offer(d, Found::of(l, i), maxEntries, tracker, verbose, log);
  }
  if (verbose) {
    for (const std::string& skipped : l.skippedNames()) {
      if (!platform::searchPatternMatches(skipped, pattern)) continue;
      log.logInfo("Skipping a name that no path can name.");
      log.logDataHexDump("name", skipped.data(), static_cast<std::uint32_t>(skipped.size()));
    }
  }
  if (o != Offer::Continue) {
    stop = true;
    // Reaching maxEntries stops the walk but leaves result true.
    if (o == Offer::Failed || o == Offer::Aborted) result = false;
    if (o == Offer::Aborted) logAborted(log);
    return true;
  }

  // Its sub-directories: every name, as a search of "*" meets them.
  if (!recurse_) return true;
  // The pattern is not asked here: a search for "*.txt" must still enter a directory named "src".
  for (std::size_t i = 0; i < l.size(); ++i) {
    const char* name = l.name(i);
    if (i > 0 && verbose && std::strcmp(name, "..") != 0) log.logData("FindNextFile", name);
    if ((l.entry(i).attributes & 0x10) == 0) continue;
    if (isDotName(name) || isExcluded(name)) continue;
    if (!offerSubdirectory(d, Found::of(l, i), maxEntries, tracker, verbose, log, queue, result)) {
      stop = true;
      break;
    }
  }
  return true;
}

// Offers a sub-directory and, unless it is a link, queues its path for a later turn. False tells
// the caller to end the walk; result is cleared only for a failed or aborted offer.
bool FileSetBuilder::offerSubdirectory(std::string_view d, const Found& found, std::uint32_t maxEntries,
                                       ProgressTracker* tracker, bool verbose, LogSink& log, PtrQueue& queue,
                                       bool& result) {
  const Offer o = offer(d, found, maxEntries, tracker, verbose, log);
  if (o != Offer::Continue) {
    if (o == Offer::Failed || o == Offer::Aborted) result = false;
    if (o == Offer::Aborted) logAborted(log);
    return false;
  }
  // A link is listed but never entered: the walk stays in its tree and ends
  // on loops.
  if (found.isLink()) return true;
  MultiFormText* sub = MultiFormText::create();
  // The call to setUtf8 yields no result to test. A change in the count of failed allocations
  // shows that the path may be incomplete, and such a path must not be queued.
  std::uint64_t failuresBefore = libAllocFailures();
  if (sub != nullptr) sub->setUtf8(joinFound(d, found.name).c_str());
  if (sub == nullptr || libAllocFailures() != failuresBefore || queue.push(sub) == nullptr) {
    // Only a successful push hands the text to the queue; before that it must be deleted here.
    delete sub;
    return false;
  }
  return maxEntries == 0 || offered_ < maxEntries;
}

// Checks the base directory, queues it and works through the queue until it is empty or the walk
// stops. Each text in the queue is deleted by the loop that takes it out, or by the clean-up after
// it.
bool FileSetBuilder::AddFilesAndDirectories(std::uint32_t maxEntries, ProgressTracker* tracker, bool verbose,
                                            LogSink& log) {
  // The base must be a directory the walk can search: a missing base, or
  // a file, is no empty tree.
  bool missing = false;
  if (!FileOps::isDirectory(baseDir_, missing, nullptr)) {
    // The code is read before the log calls, since those could replace it.
    const std::uint32_t code = LibraryGlobals::lastWindowsError();
    log.logError(missing ? "Base directory not found." : "Base directory is not a directory.");
    log.logData("dir", baseDir_.getUtf8());
    if (missing) logWindowsErrorText(log, "winError", code != 0 ? code : platform::winerr::kPathNotFound);
    return false;
  }
  if (tracker != nullptr && tracker->checkAbort()) {
    logAborted(log);
    return false;
  }
  PtrQueue queue;
  MultiFormText* start = MultiFormText::create();
  if (start == nullptr) return false;
  start->setUtf8(baseDir_.getUtf8());
  if (queue.push(start) == nullptr) {
    delete start;
    return false;
  }
  bool result = true;
  bool stop = false;
  offered_ = 0;
  const std::string pattern = pattern_.getUtf8();
  // accept compares every path with this copy to find the relative part, so it must be set before
  // the first offer.
  baseUtf8_ = baseDir_.getUtf8();
  // A pattern that is one name (no directory part) is matched in memory, so
  // that one read of a directory serves both of its passes.
  const bool listable = !pattern.empty() && pattern.find_first_of("/\\") == std::string::npos;
  // A pattern that finds nothing in a directory is normal, so the entries search does not write
  // its failures to the caller's log. The sub-directory search does.
  SilentLog silent;
  DirIterator it;

  while (!stop && queue.hasItems()) {
    auto* dText = static_cast<MultiFormText*>(queue.pop());
    if (dText == nullptr) continue;
    // A directory may hold nothing the walk offers: ask at the heartbeat
    // before each one too.
    if (tracker != nullptr && tracker->checkAbort()) {
      delete dText;
      logAborted(log);
      result = false;
      break;
    }
    const std::string d = dText->getUtf8();
    auto withSeparator = [&](const std::string& tail) {
      bool plain = (!d.empty() && isSeparator(d.back())) || (!tail.empty() && isSeparator(tail[0]));
      return plain ? d + tail : d + "/" + tail;
    };
    if (listable && walkListed(d, pattern, maxEntries, tracker, verbose, log, queue, result, stop)) {
      delete dText;
      continue;
    }

    // The entries of d.
    if (it.open(withSeparator(pattern).c_str(), verbose, silent)) {
      Offer o = Offer::Continue;
      // Opening already stands on the first entry, so it is offered before the loop asks for the
      // next one.
      if (it.isDirectory() == directoriesMode_) o = offer(d, Found::of(it), maxEntries, tracker, verbose, log);
      bool matches = true;
      while (o == Offer::Continue && it.next(matches, verbose, silent)) {
        // Directories pass this test whether they match or not; the mode test after it then
        // decides on them.
        if (!it.isDirectory() && !matches) {
          if (verbose) log.logInfo("Skipping because filename does not match pattern.");
          continue;
        }
        if (it.isDirectory() != directoriesMode_) continue;
        o = offer(d, Found::of(it), maxEntries, tracker, verbose, log);
      }
      if (verbose) {
        for (const std::string& skipped : it.takeSkippedNames()) {
          log.logInfo("Skipping a name that no path can name.");
          log.logDataHexDump("name", skipped.data(), static_cast<std::uint32_t>(skipped.size()));
        }
      }
      // The same iterator serves the sub-directory search below, so this search is closed first.
      it.close();
      if (o != Offer::Continue) {
        stop = true;
        if (o == Offer::Failed || o == Offer::Aborted) result = false;
        if (o == Offer::Aborted) logAborted(log);
      }
    }

    // Its sub-directories.
    if (!stop && recurse_) {
      const std::string subSearch = withSeparator("*");
      if (it.open(subSearch.c_str(), verbose, log)) {
        bool first = true;
        bool matches = true;
        do {
          // In this loop, continue goes to the condition at the bottom, so the next entry is still
          // fetched. The first entry is taken without a look at matches, which only next sets.
          if (!first && !matches) continue;
          first = false;
          if (!it.isDirectory()) continue;
          const char* name = it.nameUtf8();
          if (isDotName(name) || isExcluded(name)) continue;
          if (!offerSubdirectory(d, Found::of(it), maxEntries, tracker, verbose, log, queue, result)) {
            stop = true;
            break;
          }
        } while (it.next(matches, verbose, log));
        // Taken and dropped without a word: only the entries pass logs skipped names.
        it.takeSkippedNames();
        it.close();
      } else if (it.lastError() != platform::winerr::kNoMoreFiles) {
        // A search that merely found nothing ends with kNoMoreFiles and is no error. Any other
        // code means that a part of the tree could not be read, and the walk fails.
        log.logError("FindFirst on sub-directory failed.");
        log.logData("dir", subSearch.c_str());
        logWindowsErrorText(log, "winError", it.lastError());
        result = false;
        stop = true;
      }
    }
    delete dText;
  }
  while (queue.hasItems()) delete static_cast<MultiFormText*>(queue.pop());
  // A whole walk is all of the work: the application's bar reaches 100 %.
  if (result && tracker != nullptr && !stop) tracker->complete();
  return result;
}

// Gives the full paths of the matching files, or of the directories, as sorted TextBuffer items
// that the array then owns.
bool FileSetBuilder::list(const char* baseDirUtf8, const char* patternUtf8, bool directories, PtrArray& out,
                          LogSink& log) {
  // The texts belong to the array: one that holds items it does not own
  // would let them leak. An empty one is made owning once the listing
  // succeeded (a failed listing leaves it as it was).
  if (!out.ownsItems() && out.getSize() != 0) {
    log.logError("The listing's array holds items it does not own.");
    return false;
  }
  // A listing is a query: it walks with a builder of its own and leaves
  // this one's settings and results as they are.
  FileSetBuilder walker;
  walker.setBaseDirectory(baseDirUtf8);
  walker.setPattern(patternUtf8);
  walker.directoriesMode_ = directories;
  if (!walker.buildAll(nullptr, false, log)) return false;
  // The texts are gathered outside the array, so a failure half-way can delete them without
  // touching what the array holds.
  std::vector<LibObject*> texts;
  auto dropTexts = [&texts] {
    for (LibObject* t : texts) delete t;
  };
  for (DirEntryInfo* e = walker.head_; e != nullptr; e = e->next) {
    // The recursive pass stores sub-directories in files mode too, so the results must be sorted
    // out by kind here.
    if (((e->attributes & 0x10) != 0) != directories) continue;
    TextBuffer* text = TextBuffer::createFrom(e->fullPathUtf8());
    if (text == nullptr) {
      dropTexts();
      return false;
    }
    texts.push_back(text);
  }
  // Byte order, as strcmp compares.
  std::sort(texts.begin(), texts.end(), [](const LibObject* a, const LibObject* b) {
    return std::strcmp(static_cast<const TextBuffer*>(a)->getString(),
                       static_cast<const TextBuffer*>(b)->getString()) < 0;
  });
  // From a successful append on, the texts are the array's, and dropTexts must not run any more.
  if (!out.appendAll(texts.data(), static_cast<int>(texts.size()))) {
    dropTexts();
    return false;
  }
  out.setOwnsItems(true);
  return true;
}

bool FileSetBuilder::listFiles(const char* baseDirUtf8, const char* patternUtf8, PtrArray& out,
                               LogSink& log) {
  return list(baseDirUtf8, patternUtf8, false, out, log);
}

bool FileSetBuilder::listDirectories(const char* baseDirUtf8, const char* patternUtf8, PtrArray& out,
                                     LogSink& log) {
  return list(baseDirUtf8, patternUtf8, true, out, log);
}

}  // namespace complib
