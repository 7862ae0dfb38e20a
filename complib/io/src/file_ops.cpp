// FileOps: standard directories, the openers, queries and changes by path,
// and the directory chain.
#include "complib/io/file_ops.h"

#include <cstring>
#include <string>

#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "io_internal.h"
#include "platform/native_dir.h"
#include "platform/native_file.h"
#include "platform/native_fs.h"

namespace complib {

using io_internal::errorKindOf;
using io_internal::utf8Of;
namespace wf = platform::winfile;

namespace {

std::string nativeSeparators(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Counts characters of UTF-8 text, not bytes, since the 260 limits below are in characters.
// Continuation bytes have the bit pattern 10xxxxxx and are skipped: for the two bytes C3 A9, C3 &
// C0 is C0 and counts, A9 & C0 is 80 and does not, so the result is 1.
std::size_t charCount(const std::string& s) {
  std::size_t n = 0;
  for (char b : s)
    if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++n;
  return n;
}

// The generic opener behind the named modes.
FileHandle* openGeneric(const MultiFormText& path, bool reading, bool writing, bool exclusive, bool hidden,
                        bool append, std::int32_t& errorKind, LogSink* log) {
  (void)hidden;  // a hidden file is an ordinary one here
  // Separators are unified before sanitizing, which is told whether the file will be written. An
  // empty result ends the open here, with errorKind left as the caller set it.
  std::string s = io_internal::sanitized(nativeSeparators(utf8Of(path)), writing, nullptr);
  if (s.empty()) return nullptr;
  std::uint32_t access = 0;
  if (reading) access |= wf::kGenericRead;
  if (writing) access |= wf::kGenericWrite;
  // Reading alone needs an existing file. Reading and writing together opens the file or creates
  // it, and keeps its content. Writing alone creates the file or empties an existing one. Append
  // asks for both read and write, so it lands in the middle case and old content survives.
  const std::uint32_t creation = !writing ? wf::kOpenExisting : reading ? wf::kOpenAlways : wf::kCreateAlways;
  // Sharing is granted only to opens that read and are not exclusive. A write-only open gets share
  // 0 whatever its exclusive argument says.
  const std::uint32_t share = (reading && !exclusive) ? (wf::kShareRead | wf::kShareWrite) : 0;
  MultiFormText text;
  text.setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size()));
  // The narrow and the wide form reach the same call; they differ in what
  // they log.
  const bool narrow = charCount(s) < 260 && text.fitsAnsi();
  // Wrapped in a lambda because the same call may run twice, the second time after the read-only
  // attribute has been cleared.
  auto attempt = [&]() -> FileHandle* {
    std::uint32_t code = 0;
    if (narrow)
      return FileOpener::createFileAnsi(text.getAnsi(), access, share, nullptr, creation, 0x80, nullptr, code,
                                        log);
    return FileOpener::createFileWide(text, access, share, nullptr, creation, 0x80, nullptr, code, log);
  };
  FileHandle* h = attempt();
  if (h == nullptr) {
    // The code is saved first because the attribute calls below can replace the last error, which
    // is what gets reported in the end.
    const std::uint32_t code = LibraryGlobals::lastWindowsError();
    const std::uint32_t attributes = platform::fileAttributes(s);
    // Second chance for a file marked read-only: the attribute is cleared and the open repeated
    // once. The kInvalid test has to come first, since that value means the query failed and its
    // bits are not attributes. The attribute is not put back afterwards.
    if (attributes != platform::winattr::kInvalid && (attributes & platform::winattr::kReadOnly) != 0 &&
        platform::setFileAttributes(s, attributes & ~platform::winattr::kReadOnly)) {
      h = attempt();
    } else {
      // No second attempt was made, so the error of the first open is restored for errorKindOf
      // below and for callers that read the last error.
      LibraryGlobals::setLastWindowsError(code);
    }
  }
  if (h == nullptr) {
    // errorKind is written only on this path, with a log present. A caller that passes no log must
    // judge by the null result alone.
    if (log) {
      errorKind = errorKindOf(LibraryGlobals::lastWindowsError());
      log->logData("localWindowsFilePath", s.c_str());
    }
    return nullptr;
  }
  if (append) h->seekToEnd(nullptr);
  return h;
}

// Runs openGeneric inside a named log context, so that what it logs is grouped under the mode's
// name. Every early return of openGeneric comes back here first, which keeps enter and leave
// paired.
FileHandle* openWithContext(const char* context, const MultiFormText& path, bool reading, bool writing,
                            bool exclusive, bool hidden, bool append, std::int32_t& errorKind, LogSink* log) {
  if (log) log->enterContext(context, 1);
  FileHandle* h = openGeneric(path, reading, writing, exclusive, hidden, append, errorKind, log);
  if (log) log->leaveContext();
  return h;
}

// Opener for existing files that skips what openGeneric does: no separator change, no sanitizing,
// no narrow form and no read-only retry. The backup-semantics flag is the one Win32 requires for a
// handle to a directory.
FileHandle* openDirect(const MultiFormText& path, std::uint32_t access, std::uint32_t share, bool logCode,
                       std::int32_t& errorKind, LogSink* log) {
  if (path.isEmpty()) return nullptr;
  MultiFormText text;
  text.copyFrom(path);
  std::uint32_t code = 0;
  // The opener gets no log. The failure is reported below from the returned code, and the code
  // itself is logged only if logCode asks for it.
  FileHandle* h = FileOpener::createFileWide(text, access, share, nullptr, wf::kOpenExisting,
                                             wf::kFlagBackupSemantics, nullptr, code, nullptr);
  if (h == nullptr && log) {
    if (logCode) log->logDataHex("WindowsError", code);
    errorKind = errorKindOf(code);
  }
  return h;
}

// Turns an opener's heap object into the caller's FileHandle. It owns h: the open file moves into
// file, then the emptied object is deleted. When h is null, file is not touched. The openHandle
// methods all end here.
bool intoHandle(FileHandle& file, FileHandle* h) {
  if (h == nullptr) return false;
  file.takeOver(*h);
  delete h;
  return true;
}

// Adds a created directory to the caller's list as its path followed by the letter D, so "a/b" is
// stored as "a/bD". A null record means nobody is keeping a list and counts as success.
bool recordCreated(PtrArray* record, const std::string& path) {
  if (record == nullptr) return true;
  TextBuffer* t = TextBuffer::create();
  if (t == nullptr) return false;
  t->append(path.c_str());
  t->appendChar('D');
  t->shrinkToFit();
  // The list owns the buffer once append succeeds; until then it belongs to this function and must
  // be deleted on failure.
  if (!record->append(t)) {
    delete t;
    return false;
  }
  return true;
}

// Handles one level of the chain. Levels that already existed are not recorded, so the list holds
// just what this call chain made. A failure to record also returns false, although the directory
// then exists.
bool ensureLevel(const std::string& path, PtrArray* record, LogSink* log) {
  bool created = false;
  if (!FileOps::ensureDirectory(path.c_str(), created, log)) return false;
  return !created || recordCreated(record, path);
}

bool isSep(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

// --- Drives ---------------------------------------------------------------------------

bool FileOps::mapDrive(char letter, const char* nativeDirectory) {
  return nativeDirectory != nullptr && platform::mapDrive(letter, nativeDirectory);
}

void FileOps::unmapDrive(char letter) {
  platform::unmapDrive(letter);
}

// --- Standard directories --------------------------------------------------------------

void FileOps::getCurrentDirectory(MultiFormText& out) {
  const std::string s = platform::currentDirectory();
  out.setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size()));
}

void FileOps::getTempPath(MultiFormText& out) {
  const std::string s = platform::tempDirectory();
  out.setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size()));
}

void FileOps::getModulePath(MultiFormText& out) {
  const std::string s = platform::modulePath();
  out.setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size()));
}

// --- Opening ------------------------------------------------------------------------------

FileHandle* FileOps::openForReadWin32(const MultiFormText& path, std::int32_t& errorKind, LogSink* log) {
  return openGeneric(path, true, false, false, false, false, errorKind, log);
}

FileHandle* FileOps::openForWriteWin32(const MultiFormText& path, std::int32_t& errorKind, LogSink* log) {
  return openWithContext("openForWriteWin32", path, false, true, true, false, false, errorKind, log);
}

FileHandle* FileOps::openForWriteHiddenWin32(const MultiFormText& path, std::int32_t& errorKind,
                                             LogSink* log) {
  return openWithContext("openForWriteHiddenWin32", path, false, true, true, true, false, errorKind, log);
}

FileHandle* FileOps::openForReadWriteWin32(const MultiFormText& path, bool exclusive, std::int32_t& errorKind,
                                           LogSink* log) {
  return openWithContext("openForReadWriteWin32", path, true, true, exclusive, false, false, errorKind, log);
}

// Asks for read access as well, because that selects the mode that keeps existing content; a
// missing file is created. The position is moved to the end once, at opening.
FileHandle* FileOps::openForAppendWin32(const MultiFormText& path, std::int32_t& errorKind, LogSink* log) {
  return openWithContext("openForAppendWin32", path, true, true, false, false, true, errorKind, log);
}

// Shares for reading only, so under Win32 rules others cannot open the file for writing while this
// handle is open.
FileHandle* FileOps::openForReadBackupWin32(const MultiFormText& path, std::int32_t& errorKind,
                                            LogSink* log) {
  return openDirect(path, wf::kGenericRead, wf::kShareRead, true, errorKind, log);
}

// Fails if the path is missing instead of creating it. Others may read or delete the file
// meanwhile. A failure sets errorKind when there is a log, but the code is not logged.
FileHandle* FileOps::openExistingForReadWrite(const MultiFormText& path, std::int32_t& errorKind,
                                              LogSink* log) {
  return openDirect(path, wf::kGenericRead | wf::kGenericWrite, wf::kShareRead | wf::kShareDelete, false,
                    errorKind, log);
}

bool FileOps::openHandleForWrite(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                 LogSink* log) {
  return intoHandle(file, openForWriteWin32(path, errorKind, log));
}

bool FileOps::openHandleForWriteHidden(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                       LogSink* log) {
  return intoHandle(file, openForWriteHiddenWin32(path, errorKind, log));
}

bool FileOps::openHandleForRead(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                LogSink* log) {
  return intoHandle(file, openForReadWin32(path, errorKind, log));
}

bool FileOps::openHandleForReadBackup(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                      LogSink* log) {
  return intoHandle(file, openForReadBackupWin32(path, errorKind, log));
}

bool FileOps::openHandleExistingForReadWrite(FileHandle& file, const MultiFormText& path,
                                             std::int32_t& errorKind, LogSink* log) {
  return intoHandle(file, openExistingForReadWrite(path, errorKind, log));
}

bool FileOps::openHandleForReadWrite(FileHandle& file, const MultiFormText& path, bool exclusive,
                                     std::int32_t& errorKind, LogSink* log) {
  return intoHandle(file, openForReadWriteWin32(path, exclusive, errorKind, log));
}

bool FileOps::openHandleForAppend(FileHandle& file, const MultiFormText& path, std::int32_t& errorKind,
                                  LogSink* log) {
  return intoHandle(file, openForAppendWin32(path, errorKind, log));
}

// Tests by really opening the file, so access rights and sharing conflicts count, not just
// existence. The error kind is dropped.
bool FileOps::canOpenForRead(const MultiFormText& path, LogSink* log) {
  FileHandle file;
  std::int32_t kind = 0;
  return openHandleForRead(file, path, kind, log);
}

// --- Queries ------------------------------------------------------------------------------

bool FileOps::GetAttributes(const MultiFormText& path, std::uint32_t& attributes, std::uint32_t& errorCode,
                            LogSink* log) {
  attributes = platform::winattr::kInvalid;
  errorCode = 0;
  if (path.isEmpty()) {
    if (log) log->logError("GetAttributes: filename is empty");
    return false;
  }
  attributes = platform::fileAttributes(utf8Of(path));
  if (attributes == platform::winattr::kInvalid) errorCode = LibraryGlobals::lastWindowsError();
  return attributes != platform::winattr::kInvalid;
}

bool FileOps::isDirectory(const MultiFormText& path, bool& notFound, LogSink* log) {
  notFound = false;
  std::uint32_t attributes = 0, code = 0;
  if (!GetAttributes(path, attributes, code, log)) {
    // Set for every failed query, not just for a missing path: an empty path or a refused access
    // gives notFound as well.
    notFound = true;
    return false;
  }
  return (attributes & platform::winattr::kDirectory) != 0;
}

// True for files and directories alike. The empty path is turned away first, so GetAttributes does
// not log it as an error.
bool FileOps::pathExists(const MultiFormText& path, LogSink* log) {
  if (path.isEmpty()) return false;
  std::uint32_t attributes = 0, code = 0;
  if (GetAttributes(path, attributes, code, log)) return true;
  // Only these codes count as proof of absence. With another one, such as access denied, something
  // may well be there, so the answer is true.
  if (code == platform::winerr::kFileNotFound || code == platform::winerr::kPathNotFound ||
      code == platform::winerr::kNotReady) {
    if (log) log->logWindowsError(code);
    return false;
  }
  return true;
}

bool FileOps::pathExistsUtf8(const char* path, LogSink* log) {
  MultiFormText t;
  t.setUtf8(path ? path : "");
  return pathExists(t, log);
}

bool FileOps::pathExistsAnsi(const char* path, LogSink* log) {
  MultiFormText t;
  t.setAnsi(path ? path : "");
  return pathExists(t, log);
}

bool FileOps::pathExistsUtf16(const char16_t* path, LogSink* log) {
  MultiFormText t;
  t.setUtf16(path ? path : u"");
  return pathExists(t, log);
}

std::uint32_t FileOps::getFileAttributesUtf8(const char* utf8Path) {
  if (utf8Path == nullptr || *utf8Path == '\0') {
    // No platform call is made for an empty path, so the last error is set by hand; otherwise a
    // caller would read one left by an earlier operation.
    LibraryGlobals::setLastWindowsError(platform::winerr::kPathNotFound);
    return platform::winattr::kInvalid;
  }
  return platform::fileAttributes(utf8Path);
}

bool FileOps::setFileAttributesUtf8(const char* utf8Path, std::uint32_t attributes) {
  return utf8Path != nullptr && platform::setFileAttributes(utf8Path, attributes);
}

// The size comes from an open handle, so a file that cannot be opened for reading has no size
// here. Since 0 is also returned on failure, found tells the cases apart: 0 with found true is an
// empty file.
std::uint32_t FileOps::getFileSize32(const MultiFormText& path, LogSink* log, bool& found) {
  found = false;
  std::int32_t kind = 0;
  FileHandle* h = openForReadWin32(path, kind, log);
  if (h == nullptr) return 0;
  const std::uint32_t size = h->size32(log);
  delete h;
  // All bits set is the failure value of the 32-bit size, so it is turned into 0 with found false.
  // Larger files need getFileSize64.
  if (size == 0xFFFFFFFFu) return 0;
  found = true;
  return size;
}

std::uint32_t FileOps::getFileSize32Ansi(const char* path, LogSink* log, bool& found) {
  MultiFormText t;
  t.setAnsi(path ? path : "");
  return getFileSize32(t, log, found);
}

std::uint32_t FileOps::getFileSize32Utf16(const char16_t* path, LogSink* log, bool& found) {
  MultiFormText t;
  t.setUtf16(path ? path : u"");
  return getFileSize32(t, log, found);
}

std::uint32_t FileOps::getFileSize32Utf8(const char* path, LogSink* log, bool& found) {
  MultiFormText t;
  t.setUtf8(path ? path : "");
  return getFileSize32(t, log, found);
}

// Works like getFileSize32, but failure is signalled by a negative size, which no real file has.
std::int64_t FileOps::getFileSize64(const MultiFormText& path, LogSink* log, bool& found) {
  found = false;
  std::int32_t kind = 0;
  FileHandle* h = openForReadWin32(path, kind, log);
  if (h == nullptr) return 0;
  const std::int64_t size = h->size64(log);
  delete h;
  if (size < 0) return 0;
  found = true;
  return size;
}

std::int64_t FileOps::getFileSize64Ansi(const char* path, LogSink* log, bool& found) {
  MultiFormText t;
  t.setAnsi(path ? path : "");
  return getFileSize64(t, log, found);
}

std::int64_t FileOps::getFileSize64Utf16(const char16_t* path, LogSink* log, bool& found) {
  MultiFormText t;
  t.setUtf16(path ? path : u"");
  return getFileSize64(t, log, found);
}

std::int64_t FileOps::getFileSize64Utf8(const char* path, LogSink* log, bool& found) {
  MultiFormText t;
  t.setUtf8(path ? path : "");
  return getFileSize64(t, log, found);
}

bool FileOps::getFileCreationTime(const MultiFormText& path, UnixTime64& out, LogSink* log) {
  std::int32_t kind = 0;
  FileHandle* h = openForReadWin32(path, kind, log);
  if (h == nullptr) return false;
  const bool ok = h->getCreationTime(out, log);
  delete h;
  return ok;
}

bool FileOps::getFileModificationTime(const MultiFormText& path, UnixTime64& out, LogSink* log) {
  std::int32_t kind = 0;
  FileHandle* h = openForReadWin32(path, kind, log);
  if (h == nullptr) return false;
  const bool ok = h->getModificationTime(out, log);
  delete h;
  return ok;
}

// --- Changes -----------------------------------------------------------------------------

namespace {

// Opens an existing file or directory to change its times and creates nothing. The opener is given
// no log, so a failed open shows only as false from setFileTime and setFileTimes. The caller
// deletes the handle.
FileHandle* openForTimes(const MultiFormText& path) {
  MultiFormText text;
  text.copyFrom(path);
  std::uint32_t code = 0;
  return FileOpener::createFileWide(text, wf::kGenericRead | wf::kGenericWrite,
                                    wf::kShareRead | wf::kShareDelete, nullptr, wf::kOpenExisting,
                                    wf::kFlagBackupSemantics, nullptr, code, nullptr);
}

}  // namespace

bool FileOps::setFileTime(const MultiFormText& path, const UnixTime64& time, LogSink* log) {
  FileHandle* h = openForTimes(path);
  if (h == nullptr) return false;
  const bool ok = h->setTime(time, log);
  delete h;
  return ok;
}

bool FileOps::setFileTimes(const MultiFormText& path, const UnixTime64& creation, const UnixTime64& access,
                           const UnixTime64& write, LogSink* log) {
  FileHandle* h = openForTimes(path);
  if (h == nullptr) return false;
  const bool ok = h->setTimes(creation, access, write, log);
  delete h;
  return ok;
}

bool FileOps::setFileAttributes(const MultiFormText& path, std::uint32_t attributes) {
  // The path is sanitized as for writing, as openGeneric does for a write mode; the attribute
  // queries take it as it stands.
  const std::string s = io_internal::sanitized(utf8Of(path), true, nullptr);
  return platform::setFileAttributes(s, attributes);
}

bool FileOps::moveFile(const MultiFormText& from, const MultiFormText& to, LogSink* log) {
  if (platform::moveFile(utf8Of(from), utf8Of(to))) return true;
  if (log) log->logLastWindowsError();
  return false;
}

bool FileOps::moveFileUtf8(const char* from, const char* to, LogSink* log) {
  MultiFormText a, b;
  a.setUtf8(from ? from : "");
  b.setUtf8(to ? to : "");
  return moveFile(a, b, log);
}

bool FileOps::copyFile(const MultiFormText& from, const MultiFormText& to, bool failIfExists) {
  return platform::copyFile(utf8Of(from), utf8Of(to), failIfExists);
}

// The goal is that the file is gone, so a file that was not there counts as success. A missing
// parent directory gives a different code and is still a failure.
bool FileOps::deleteOneFile(const MultiFormText& path, LogSink* log) {
  const std::string s = utf8Of(path);
  if (platform::deleteFile(s)) return true;
  // Read straight after the failed delete, before another call can replace it.
  const std::uint32_t code = LibraryGlobals::lastWindowsError();
  if (code == platform::winerr::kFileNotFound) return true;
  if (log && charCount(s) <= 260) {
    log->logWindowsError(code);
    log->logData("failedToDeleteFilepath", s.c_str());
  }
  return false;
}

bool FileOps::deleteOneFileUtf8(const char* path, LogSink* log) {
  MultiFormText t;
  t.setUtf8(path ? path : "");
  return deleteOneFile(t, log);
}

bool FileOps::deleteOneFileUtf16(const char16_t* path, LogSink* log) {
  MultiFormText t;
  t.setUtf16(path ? path : u"");
  return deleteOneFile(t, log);
}

// Deletes or, with listOnly, just lists the files that match a pattern in one directory, without
// going into subdirectories. Every match is logged in both modes.
void FileOps::deleteFile(const char* utf8Pattern, bool listOnly, LogSink& log) {
  if (utf8Pattern == nullptr) return;
  const std::string pattern = utf8Pattern;
  const std::string dir = pattern.size() >= 3 ? pattern.substr(0, pattern.size() - 3) : std::string();
  platform::DirSearch search;
  platform::NativeFindData entry;
  if (!search.open(pattern, entry)) return;
  do {
    // "." and ".." by name: no entry is assumed to be the directory's own.
    if (entry.name == "." || entry.name == "..") continue;
    // Real directories are skipped. A directory entry that is a reparse point is a link and goes
    // on to be deleted like a file.
    if ((entry.attributes & platform::winattr::kDirectory) != 0 &&
        (entry.attributes & platform::winattr::kReparsePoint) == 0)
      continue;
    const std::string full = dir + entry.name;
    if (!listOnly) deleteOneFileUtf8(full.c_str(), nullptr);
    log.logData("deleteFile", full.c_str());
  } while (search.next(entry));
}

bool FileOps::createDirectory(const MultiFormText& path, LogSink* log) {
  if (platform::createDirectory(utf8Of(path))) return true;
  if (log) {
    // The text is built from the last error, so this must follow the failed call directly.
    TextBuffer why;
    why.appendLastErrorText();
    log->logData("errorMsg", why.getString());
  }
  return false;
}

bool FileOps::setCurrentDirectory(const MultiFormText& path) {
  return platform::setCurrentDirectoryTo(utf8Of(path));
}

bool FileOps::removeDirectory(const MultiFormText& path, LogSink* log) {
  if (platform::removeDirectory(utf8Of(path))) return true;
  if (log) log->logLastWindowsError();
  return false;
}

// Empties a directory depth first and leaves the directory itself in place. Failures inside the
// tree are neither logged nor returned, so a caller that needs certainty must check afterwards.
void FileOps::deleteDirectoryContents(const char* utf8Dir, LogSink* log) {
  if (utf8Dir == nullptr) return;
  std::string dir = utf8Dir;
  if (dir.empty() || !isSep(dir.back())) dir += '/';
  // The search below treats an asterisk as a wildcard, so in the directory part it could match
  // more than the one directory meant. Nothing has been deleted at this point.
  if (dir.find('*') != std::string::npos) {
    if (log) log->logError("Cannot use wildcards when deleting a directory tree.");
    return;
  }
  platform::DirSearch search;
  platform::NativeFindData entry;
  // By Windows convention this mask also matches names without a dot.
  if (!search.open(dir + "*.*", entry)) return;
  do {
    // Following these names would recurse into the directory itself without end, or climb into its
    // parent and delete there.
    if (entry.name == "." || entry.name == "..") continue;
    const std::string full = dir + entry.name;
    const bool link = (entry.attributes & platform::winattr::kReparsePoint) != 0;
    if ((entry.attributes & platform::winattr::kDirectory) != 0 && !link) {
      // The contents must go first, because a directory that is not empty cannot be removed.
      deleteDirectoryContents(full.c_str(), nullptr);
      MultiFormText t;
      t.setUtf8Bytes(full.data(), static_cast<std::uint32_t>(full.size()));
      removeDirectory(t, nullptr);
    } else {
      // Links (to directories too) are unlinked; what they point to stays.
      deleteOneFileUtf8(full.c_str(), nullptr);
    }
  } while (search.next(entry));
}

// Makes one directory, whose parent must already exist. created is true only if this call made it,
// which is what ensureLevel uses to decide on recording. A null or empty path and "." need no work
// and succeed.
bool FileOps::ensureDirectory(const char* utf8Path, bool& created, LogSink* log) {
  created = false;
  if (utf8Path == nullptr || *utf8Path == '\0' || std::strcmp(utf8Path, ".") == 0) return true;
  // Checked without a log, because a missing directory is the expected case here and not an error.
  if (pathExistsUtf8(utf8Path, nullptr)) return true;
  MultiFormText t;
  t.setUtf8(utf8Path);
  if (!createDirectory(t, log)) return false;
  created = true;
  return true;
}

bool FileOps::ensureDirectoryExists(const char* utf8Path, LogSink* log) {
  return ensureDirectoryChain(utf8Path, nullptr, log);
}

// Creates the missing directories of a path from the outermost inwards, and records them in that
// order. A null or blank path succeeds with nothing done. After a failure, levels already made
// stay on disk and in the record.
bool FileOps::ensureDirectoryChain(const char* utf8Path, PtrArray* record, LogSink* log) {
  if (utf8Path == nullptr) return true;
  MultiFormText trimmedText;
  trimmedText.setUtf8(utf8Path);
  trimmedText.trim();
  std::string path = utf8Of(trimmedText);
  if (path.empty()) return true;
  for (char& c : path)
    if (c == '\\') c = '/';
  // Shortcut for the usual case that the path exists or lacks only its last level. If more is
  // missing, this attempt fails and can log an errorMsg even though the walk below then succeeds.
  if (ensureLevel(path, record, log)) return true;
  auto refuse = [&](const std::string& what) {
    if (log) {
      log->logError("Cannot ensure directory existence");
      log->logData("path", what.c_str());
    }
    return false;
  };
  // From here i moves past the root, the part that cannot be created, so that the walk starts at
  // the first real directory. The prefix "//?/" takes 4 characters, "//?/UNC/" takes 8, and a
  // plain "//" takes 2.
  std::size_t i = 0;
  bool unc = false;
  if (path.compare(0, 4, "//?/") == 0) {
    i = 4;
    if (path.compare(i, 4, "UNC/") == 0) {
      i += 4;
      unc = true;
    }
  } else if (path.compare(0, 2, "//") == 0) {
    i = 2;
    unc = true;
  }
  // Server and share are not directories that can be made, so both are skipped. In
  // "//server/share/a/b" the server ends at 8 and the share at 14, so i becomes 15 and the first
  // level tried is "//server/share/a".
  if (unc) {
    const std::size_t serverEnd = path.find('/', i);
    if (serverEnd != std::string::npos) {
      const std::size_t shareEnd = path.find('/', serverEnd + 1);
      // Nothing follows the share, so there are no levels to walk and the path as a whole decides
      // the result.
      if (shareEnd == std::string::npos || shareEnd + 1 >= path.size()) return ensureLevel(path, record, log);
      i = shareEnd + 1;
    }
  }
  // Skips a drive, also after "//?/". For "C:/a/b" i goes to 2, then past the slash to 3, so "C:"
  // alone is not tried as a level.
  if (i + 1 < path.size() && path[i + 1] == ':') i += 2;
  while (i < path.size() && path[i] == '/') ++i;
  std::size_t next = path.find('/', i);
  // A single level below the root was already tried as the whole path above, so there is nothing
  // more to attempt.
  if (next == std::string::npos) return refuse(path);
  while (next != std::string::npos) {
    // Each level is the path from its very start up to the next slash: "C:/a/b/c" gives "C:/a",
    // then "C:/a/b". A doubled slash just repeats a level that exists by then.
    const std::string level = path.substr(0, next);
    if (!ensureLevel(level, record, log)) return refuse(level);
    next = path.find('/', next + 1);
  }
  // The loop stops at the last slash, so the full path, whose last name has no slash after it, is
  // still to be made.
  if (!ensureLevel(path, record, log)) return refuse(path);
  return true;
}

// Takes a file path, cuts off the last name and makes sure the rest exists. For "a\b\c.txt",
// directory receives "a/b", and "a" and "a/b" are created if missing. The path is normalized first
// so that one search for a slash finds the cut.
bool FileOps::createParentDirectories(const char* utf8FilePath, MultiFormText& directory, LogSink* log) {
  if (utf8FilePath == nullptr) {
    if (log) log->logError("No filePath");
    return false;
  }
  directory.setUtf8(utf8FilePath);
  directory.trim();
  std::string s = utf8Of(directory);
  for (char& c : s)
    if (c == '\\') c = '/';
  directory.setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size()));
  const std::size_t last = s.rfind('/');
  // "file.txt" has no parent in its path and the parent of "/file.txt" is the root, so neither has
  // anything to create.
  if (last == std::string::npos || last == 0) return true;
  s.resize(last);
  directory.setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size()));
  if (s.empty()) return true;
  return ensureDirectoryChain(s.c_str(), nullptr, log);
}

bool FileOps::createParentDirectoriesChecked(const char* ansiFilePath, LogSink* log) {
  // The name is checked before any directory is made, so a refused name leaves nothing behind on
  // disk.
  if (!isValidFileName(ansiFilePath, log)) return false;
  MultiFormText t;
  t.setAnsi(ansiFilePath);
  // Needed by the call but not passed on; callers who want the parent path use
  // createParentDirectories.
  MultiFormText dir;
  return createParentDirectories(t.getUtf8(), dir, log);
}

}  // namespace complib
