#include "complib/io/dir_walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_util.h"
#include "complib/io/file_ops.h"
#include "platform/native_fs.h"

namespace complib {

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool isLongPathForm(std::string_view s) {
  return s.size() >= 4 && isSeparator(s[0]) && isSeparator(s[1]) && s[2] == '?' && isSeparator(s[3]);
}

// Directory and found name with one '/' between them. A found name is a
// single component: nothing of it is taken for a root or a drive, and
// blanks at either end belong to it.
std::string joinFound(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isSeparator(out.back())) out += '/';
  out += name;
  return out;
}

bool isDotName(const char* n) {
  return std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0;
}

void logWindowsErrorText(LogSink& log, const char* tag, std::uint32_t code) {
  const char* text = platform::windowsErrorText(code);
  log.logData(tag, text != nullptr ? text : "x");
}

}  // namespace

// ---- DirIterator --------------------------------------------------------------

DirIterator::DirIterator() = default;

DirIterator::~DirIterator() {
  close();
}

void DirIterator::close() {
  search_.close();
  current_ = platform::NativeFindData{};
}

bool DirIterator::open(MultiFormText& searchText, bool verbose, LogSink& log) {
  return open(searchText.getUtf8(), verbose, log);
}

bool DirIterator::open(const char* searchText, bool verbose, LogSink& log) {
  close();
  if (searchText == nullptr) searchText = "";
  verifyPattern_.clear();
  std::string_view s = searchText;
  bool sevenBit = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) sevenBit = false;
  if (sevenBit && s.find_first_of("/?\\:") == std::string_view::npos &&
      s.find('*') != std::string_view::npos) {
    verifyPattern_.append(searchText);
    verifyPattern_.toLower();
  }
  MultiFormText searchForm, longText;
  searchForm.setUtf8(searchText);
  FileOps::addLongPathPrefix(searchForm, longText);
  std::string longForm = longText.getUtf8();
  if (search_.open(longForm, current_)) {
    lastError_ = 0;
    return true;
  }
  lastError_ = platform::lastWindowsError();
  log.logData("filePath", longForm.c_str());
  if (isLongPathForm(longForm)) {
    std::string plain = longForm.substr(4);
    if (plain.size() >= 4 && (plain[0] == 'U' || plain[0] == 'u') && (plain[1] == 'N' || plain[1] == 'n') &&
        (plain[2] == 'C' || plain[2] == 'c') && isSeparator(plain[3]))
      plain = "//" + plain.substr(4);
    if (verbose) log.logData("FindFirstFileW", plain.c_str());
    if (search_.open(plain, current_)) {
      lastError_ = 0;
      return true;
    }
    lastError_ = platform::lastWindowsError();
    log.logData("filePath2", plain.c_str());
  }
  return false;
}

bool DirIterator::next(bool& matches, bool verbose, LogSink& log) {
  if (!search_.isOpen()) {
    log.logError("Directory handle not yet open.");
    return false;
  }
  if (!search_.next(current_)) return false;
  if (verbose && current_.name != "..") log.logData("FindNextFile", current_.name.c_str());
  if (verifyPattern_.getSize() == 0) {
    matches = true;
    return true;
  }
  TextBuffer lowered;
  lowered.append(current_.name.c_str());
  lowered.toLower();
  matches = StrUtil::wildcardMatch(lowered.getString(), verifyPattern_.getString(), true);
  if (!matches && verbose) {
    log.logInfo("Not a match.");
    log.logData("matchString", lowered.getString());
    log.logData("verifyPattern", verifyPattern_.getString());
  }
  return true;
}

void DirIterator::getName(MultiFormText& out) const {
  out.setUtf8(current_.name.c_str());
}

void DirIterator::getCreationTime(UnixTime64& out) const {
  std::uint64_t ft = platform::fileTimeValueOf(current_.creation);
  out.setFromFileTimeParts(static_cast<std::uint32_t>(ft >> 32), static_cast<std::uint32_t>(ft));
}

void DirIterator::getLastWriteTime(UnixTime64& out) const {
  std::uint64_t ft = platform::fileTimeValueOf(current_.lastWrite);
  out.setFromFileTimeParts(static_cast<std::uint32_t>(ft >> 32), static_cast<std::uint32_t>(ft));
}

// ---- DirEntryInfo -----------------------------------------------------------

void DirEntryInfo::compact() {
  fullPath.dropExtraForms();
  name.dropExtraForms();
  relativePath.dropExtraForms();
}

// ---- FileSetBuilder ---------------------------------------------------------

FileSetBuilder::FileSetBuilder() {
  FileOps::getCurrentDirectory(baseDir_);
}

FileSetBuilder::~FileSetBuilder() {
  clearResults();
  excludedNames_ = nullptr;
}

void FileSetBuilder::setPattern(MultiFormText& pattern) {
  pattern_.setUtf8(pattern.getUtf8());
}

void FileSetBuilder::setPattern(const char* patternUtf8) {
  pattern_.setUtf8(patternUtf8 != nullptr ? patternUtf8 : "");
}

void FileSetBuilder::setBaseDirectory(const char* dirUtf8) {
  std::string dir = dirUtf8 != nullptr ? dirUtf8 : "";
  for (char& c : dir)
    if (c == '\\') c = '/';
  baseDir_.setUtf8(dir.c_str());
  baseSetExplicitly_ = true;
}

void FileSetBuilder::clearResults() {
  while (head_ != nullptr) {
    DirEntryInfo* next = head_->next;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
  cursor_ = nullptr;
  count_ = 0;
}

bool FileSetBuilder::moveNext() {
  if (cursor_ != nullptr) cursor_ = cursor_->next;
  return cursor_ != nullptr;
}

void FileSetBuilder::currentName(MultiFormText& out) const {
  out.setUtf8(cursor_ != nullptr ? cursor_->name.getUtf8() : "");
}

void FileSetBuilder::currentRelativePath(MultiFormText& out) const {
  out.setUtf8(cursor_ != nullptr ? cursor_->relativePath.getUtf8() : "");
}

void FileSetBuilder::currentFullPath(MultiFormText& out) const {
  out.setUtf8(cursor_ != nullptr ? cursor_->fullPath.getUtf8() : "");
}

void FileSetBuilder::currentFullPath(TextBuffer& out) const {
  out.clear();
  if (cursor_ != nullptr) out.append(cursor_->fullPath.getAnsi());
}

bool FileSetBuilder::currentIsDirectory() const {
  return cursor_ != nullptr && (cursor_->attributes & 0x10) != 0;
}

std::int64_t FileSetBuilder::currentSize() const {
  return cursor_ != nullptr ? cursor_->size : 0;
}

bool FileSetBuilder::build(std::uint32_t maxEntries, ProgressTracker* tracker, bool verbose, LogSink& log) {
  if (pattern_.getUtf8Length() == 0) pattern_.setUtf8("*.*");
  extensionFilter_.clear();
  std::string_view pattern = pattern_.getUtf8();
  std::size_t dot = pattern.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = pattern.substr(dot);
    if (ext.find_first_of("*?") == std::string_view::npos) extensionFilter_.setUtf8(std::string(ext).c_str());
  }
  if (!baseSetExplicitly_) FileOps::getCurrentDirectory(baseDir_);
  return AddFilesAndDirectories(maxEntries, tracker, verbose, log);
}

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

// Filters one entry and, when it passes, appends it to the results. False
// only when memory ran out.
bool FileSetBuilder::accept(const char* d, DirIterator& it, bool verbose, LogSink& log) {
  const char* name = it.nameUtf8();
  if (isDotName(name)) return true;
  if (extensionFilter_.getUtf8Length() != 0) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) {
      if (verbose) log.logInfo("Skipping because of no file extension");
      return true;
    }
    if (!StrUtil::equalsNoCase(dot, extensionFilter_.getUtf8())) {
      if (verbose) log.logInfo("Skipping non-exact file extension");
      return true;
    }
  }
  std::uint32_t attributes = it.getAttributes();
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
  if ((attributes & 0x1000) != 0) {
    if (verbose) log.logInfo("Skipping offline file.");
    return true;
  }

  std::uint64_t failuresBefore = libAllocFailures();
  auto* entry = new (std::nothrow) DirEntryInfo;
  if (entry == nullptr) return false;
  std::string full = joinFound(d, name);
  entry->name.setUtf8(name);
  entry->fullPath.setUtf8(full.c_str());
  if (baseSetExplicitly_) {
    // The base is the front of every path the walk makes: take it off once.
    std::string_view rel = full;
    std::string_view base = baseDir_.getUtf8();
    if (!base.empty() && rel.substr(0, base.size()) == base) rel.remove_prefix(base.size());
    if (!rel.empty() && isSeparator(rel.front())) rel.remove_prefix(1);
    entry->relativePath.setUtf8(std::string(rel).c_str());
  } else {
    entry->relativePath.setUtf8(full.c_str());
  }
  entry->attributes = attributes;
  it.getCreationTime(entry->creationTime);
  it.getLastWriteTime(entry->lastWriteTime);
  entry->size = it.getSize();
  entry->compact();
  if (libAllocFailures() != failuresBefore) {
    delete entry;
    return false;
  }
  if (tail_ != nullptr)
    tail_->next = entry;
  else
    head_ = entry;
  tail_ = entry;
  if (cursor_ == nullptr) cursor_ = head_;
  ++count_;
  return true;
}

FileSetBuilder::Offer FileSetBuilder::offer(const char* d, DirIterator& it, std::uint32_t maxEntries,
                                            ProgressTracker* tracker, bool verbose, LogSink& log) {
  if (!accept(d, it, verbose, log)) return Offer::Failed;
  if (tracker != nullptr && tracker->isAborted()) return Offer::Stop;
  ++offered_;
  if (maxEntries != 0 && offered_ >= maxEntries) return Offer::Stop;
  return Offer::Continue;
}

bool FileSetBuilder::AddFilesAndDirectories(std::uint32_t maxEntries, ProgressTracker* tracker, bool verbose,
                                            LogSink& log) {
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
  SilentLog silent;
  DirIterator it;

  while (!stop && queue.hasItems()) {
    auto* dText = static_cast<MultiFormText*>(queue.pop());
    if (dText == nullptr) continue;
    const std::string d = dText->getUtf8();
    auto withSeparator = [&](const std::string& tail) {
      bool plain = (!d.empty() && isSeparator(d.back())) || (!tail.empty() && isSeparator(tail[0]));
      return plain ? d + tail : d + "/" + tail;
    };

    // The entries of d.
    if (it.open(withSeparator(pattern).c_str(), verbose, silent)) {
      Offer o = Offer::Continue;
      if (it.isDirectory() == directoriesMode_) o = offer(d.c_str(), it, maxEntries, tracker, verbose, log);
      bool matches = true;
      while (o == Offer::Continue && it.next(matches, verbose, silent)) {
        if (!it.isDirectory() && !matches) {
          if (verbose) log.logInfo("Skipping because filename does not match pattern.");
          continue;
        }
        if (it.isDirectory() != directoriesMode_) continue;
        o = offer(d.c_str(), it, maxEntries, tracker, verbose, log);
      }
      if (verbose) {
        for (const std::string& skipped : it.takeSkippedNames()) {
          log.logInfo("Skipping a name that no path can name.");
          log.logDataHexDump("name", skipped.data(), static_cast<std::uint32_t>(skipped.size()));
        }
      }
      it.close();
      if (o != Offer::Continue) {
        stop = true;
        if (o == Offer::Failed) result = false;
      }
    }

    // Its sub-directories.
    if (!stop && recurse_) {
      const std::string subSearch = withSeparator("*");
      if (it.open(subSearch.c_str(), verbose, log)) {
        bool first = true;
        bool matches = true;
        do {
          if (!first && !matches) continue;
          first = false;
          if (!it.isDirectory()) continue;
          const char* name = it.nameUtf8();
          if (isDotName(name) || isExcluded(name)) continue;
          Offer o = offer(d.c_str(), it, maxEntries, tracker, verbose, log);
          if (o != Offer::Continue) {
            stop = true;
            if (o == Offer::Failed) result = false;
            break;
          }
          // A link is listed but never entered: the walk stays in its tree
          // and ends on loops.
          if (it.isLink()) continue;
          MultiFormText* sub = MultiFormText::create();
          std::uint64_t failuresBefore = libAllocFailures();
          if (sub != nullptr) sub->setUtf8(joinFound(d, name).c_str());
          if (sub == nullptr || libAllocFailures() != failuresBefore || queue.push(sub) == nullptr) {
            delete sub;
            stop = true;
            break;
          }
          if (maxEntries != 0 && offered_ >= maxEntries) {
            stop = true;
            break;
          }
        } while (it.next(matches, verbose, log));
        it.takeSkippedNames();
        it.close();
      } else if (it.lastError() != platform::winerr::kNoMoreFiles) {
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
  return result;
}

bool FileSetBuilder::list(const char* baseDirUtf8, const char* patternUtf8, bool directories, PtrArray& out,
                          LogSink& log) {
  clearResults();
  recurse_ = false;
  includeSystem_ = true;
  includeHidden_ = true;
  archiveOnly_ = false;
  setBaseDirectory(baseDirUtf8);
  setPattern(patternUtf8);
  directoriesMode_ = directories;
  bool ok = buildAll(nullptr, false, log);
  directoriesMode_ = false;
  if (!ok) return false;
  std::vector<TextBuffer*> texts;
  for (DirEntryInfo* e = head_; e != nullptr; e = e->next) {
    if (((e->attributes & 0x10) != 0) != directories) continue;
    TextBuffer* text = TextBuffer::createFrom(e->fullPath.getUtf8());
    if (text == nullptr) {
      for (TextBuffer* t : texts) delete t;
      return false;
    }
    texts.push_back(text);
  }
  // Byte order, as strcmp compares.
  std::sort(texts.begin(), texts.end(), [](const TextBuffer* a, const TextBuffer* b) {
    return std::strcmp(a->getString(), b->getString()) < 0;
  });
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!out.append(texts[i])) {
      for (std::size_t k = i; k < texts.size(); ++k) delete texts[k];
      return false;
    }
  }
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
