// The directory search behind the walk: one pattern in one folder, its
// entries one after the other.
#include <string>
#include <string_view>

#include "complib/core/log_sink.h"
#include "complib/core/str_util.h"
#include "complib/io/dir_walk.h"
#include "complib/io/file_ops.h"
#include "io_internal.h"
#include "platform/native_fs.h"

namespace complib {

namespace {

using io_internal::isSeparator;

// Tests for the prefix \\?\, the four characters that open() cuts off with substr(4).
bool isLongPathForm(std::string_view s) {
  return s.size() >= 4 && isSeparator(s[0]) && isSeparator(s[1]) && s[2] == '?' && isSeparator(s[3]);
}

}  // namespace

// ---- DirIterator --------------------------------------------------------------

DirIterator::DirIterator() = default;

DirIterator::~DirIterator() {
  close();
}

void DirIterator::close() {
  search_.close();
  // Drops the old entry, so the getters do not return data of a finished search.
  current_ = platform::NativeFindData{};
}

bool DirIterator::open(MultiFormText& searchText, bool verbose, LogSink& log) {
  return open(searchText.getUtf8(), verbose, log);
}

// Starts a new search, ending a running one. The open itself fills current_ with the first entry,
// so the getters can be used before next().
bool DirIterator::open(const char* searchText, bool verbose, LogSink& log) {
  close();
  // A string_view must not be built from null.
  if (searchText == nullptr) searchText = "";
  verifyPattern_.clear();
  std::string_view s = searchText;
  bool sevenBit = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) sevenBit = false;
  // A plain 7-bit pattern with a * and no path part is kept for next() to check: "*.txt" is,
  // "C:\dir\*.txt" and "a?.txt" are not. Windows also compares patterns with short 8.3 names, so
  // "*.htm" can return "page.html".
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
  // Fetched before logging, since later system calls may replace the error code.
  lastError_ = platform::lastWindowsError();
  log.logData("filePath", longForm.c_str());
  if (isLongPathForm(longForm)) {
    std::string plain = longForm.substr(4);
    // A network path needs its two leading separators back: \\?\UNC\server\share becomes
    // //server\share, while \\?\C:\dir is simply C:\dir.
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

// False means there is no further entry or no open search, and matches is then not set. True with
// matches false means an entry was read but fails the kept pattern; the caller should go on.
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
  // The pattern was lowered in open(), so lowering the name makes the comparison ignore case.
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
  // The 64-bit file time is passed as its high and low halves: 0x0000000500000007 gives 5 and 7.
  out.setFromFileTimeParts(static_cast<std::uint32_t>(ft >> 32), static_cast<std::uint32_t>(ft));
}

void DirIterator::getLastWriteTime(UnixTime64& out) const {
  std::uint64_t ft = platform::fileTimeValueOf(current_.lastWrite);
  out.setFromFileTimeParts(static_cast<std::uint32_t>(ft >> 32), static_cast<std::uint32_t>(ft));
}

}  // namespace complib
