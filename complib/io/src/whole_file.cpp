// Whole-file writes (atomic, through the boundary's replaceWholeFile),
// appends, copies between handles and temporary names.
#include <unistd.h>

#include <atomic>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/progress.h"
#include "complib/core/random_source.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_ops.h"
#include "complib/io/testing/file_testing.h"
#include "io_internal.h"
#include "platform/native_file.h"

namespace complib {

using io_internal::utf8Of;

namespace {

// Upper bound for one platform write. A 25,000,000-byte buffer goes out as 10,000,000, 10,000,000
// and 5,000,000 bytes.
constexpr std::uint64_t kWritePiece = 10000000;
// Bounds the staging buffer of copyBetweenHandles, so the memory used does not grow with the
// count, and keeps each chunk within the 32-bit size that readIntoByteBuffer takes.
constexpr std::int64_t kCopyChunk = 60000;

// Advances by the piece asked for and does not look at written, so it relies on
// platform::writeFile returning true only when the whole piece is out. Size 0 succeeds without
// touching fd.
bool writeAllTo(int fd, const void* data, std::uint64_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const std::uint64_t piece = size < kWritePiece ? size : kWritePiece;
    std::size_t written = 0;
    if (!platform::writeFile(fd, p, static_cast<std::size_t>(piece), written)) return false;
    p += piece;
    size -= piece;
  }
  return true;
}

// The target text as the write opener sees it: separators made native,
// names Windows refuses rewritten (device names included).
std::string targetOf(const MultiFormText& path) {
  std::string s = utf8Of(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return io_internal::sanitized(s, true, nullptr);
}

}  // namespace

// The callback fills the descriptor that replaceWholeFile hands it, and its result decides whether
// the write counts as done. Null data or size 0 is no error: the callback writes nothing and
// reports success, which makes an empty file. An empty path, or one that is empty after targetOf,
// fails without a log entry.
bool FileOps::writeWholeFile(const MultiFormText& path, const void* data, std::uint64_t size, LogSink* log) {
  if (path.isEmpty()) return false;
  const std::string target = targetOf(path);
  if (target.empty()) return false;
  platform::WholeFileStage stage = platform::WholeFileStage::None;
  const bool ok = platform::replaceWholeFile(
      target, [&](int fd) { return data == nullptr || size == 0 || writeAllTo(fd, data, size); }, {}, &stage);
  if (ok) return true;
  if (log) {
    // Read before the log calls and put back after them, so the caller still finds the error of
    // the write even if logging changes the last error.
    const std::uint32_t code = LibraryGlobals::lastWindowsError();
    log->logData("filename", utf8Of(path).c_str());
    // The stage separates a temporary file that could not be created (7) from a failure at another
    // point (1).
    log->logError(stage == platform::WholeFileStage::CreateTemp ? "Failed to write complete file (7)"
                                                                : "Failed to write complete file (1)");
    log->logWindowsError(code);
    LibraryGlobals::setLastWindowsError(code);
  }
  return false;
}

bool FileOps::writeWholeFileUtf8(const char* path, const void* data, std::uint64_t size, LogSink* log) {
  MultiFormText t;
  t.setUtf8(path ? path : "");
  return writeWholeFile(t, data, size, log);
}

bool FileOps::writeWholeFileAnsi(const char* path, const void* data, std::uint64_t size, LogSink* log) {
  MultiFormText t;
  t.setAnsi(path ? path : "");
  return writeWholeFile(t, data, size, log);
}

bool FileOps::writeWholeFileUtf16(const char16_t* path, const void* data, std::uint64_t size, LogSink* log) {
  MultiFormText t;
  t.setUtf16(path ? path : u"");
  return writeWholeFile(t, data, size, log);
}

bool FileOps::writeByteBufferToFile(const char* utf8Path, const ByteBuffer& data, LogSink* log) {
  return writeWholeFileUtf8(utf8Path, data.getData(), data.getSize(), log);
}

// Header and body go through one callback into the same descriptor, so they replace the target
// together, not in two steps. Either part may be null or of size 0 and is then skipped; with both
// absent the file becomes empty.
bool FileOps::writeWholeFileWithHeader(const MultiFormText& path, const void* header,
                                       std::uint32_t headerSize, const void* body, std::uint64_t bodySize,
                                       LogSink* log) {
  if (path.isEmpty()) return false;
  const std::string target = targetOf(path);
  if (target.empty()) return false;
  bool headerFailed = false;
  platform::WholeFileStage stage = platform::WholeFileStage::None;
  const bool ok = platform::replaceWholeFile(
      target,
      [&](int fd) {
        if (header != nullptr && headerSize != 0 && !writeAllTo(fd, header, headerSize)) {
          // Affects only which message is logged below; returning false is what stops the
          // replacement.
          headerFailed = true;
          return false;
        }
        return body == nullptr || bodySize == 0 || writeAllTo(fd, body, bodySize);
      },
      {}, &stage);
  if (ok) return true;
  if (log) {
    const std::uint32_t code = LibraryGlobals::lastWindowsError();
    if (stage == platform::WholeFileStage::CreateTemp) {
      log->logData("filename", utf8Of(path).c_str());
      log->logError("Failed to write complete file (7)");
    } else {
      // With headerFailed unset, every failure after the creation of the temporary file gets the
      // second text, including one that replaceWholeFile meets outside the callback.
      log->logError(headerFailed ? "Failed to write header" : "Failed to write file data after header.");
    }
    log->logWindowsError(code);
    LibraryGlobals::setLastWindowsError(code);
  }
  return false;
}

bool FileOps::appendToFile(const MultiFormText& path, const void* data, std::uint64_t size, LogSink* log) {
  // Tested before the open, so an append of nothing succeeds without opening the path or finding
  // out whether it can be opened.
  if (data == nullptr || size == 0) return true;
  FileHandle file;
  std::int32_t kind = 0;
  if (!openHandleForReadWrite(file, path, false, kind, log)) return false;
  if (!file.seekToEnd(log)) return false;
  if (!file.writeBytes(data, size, nullptr, log)) {
    if (log) {
      log->logData("filename", utf8Of(path).c_str());
      log->logError("Failed to write complete file (2)");
    }
    return false;
  }
  return true;
}

// Nothing to write is tested before the handle, so a closed file with size 0 or null data gives
// true. Null data counts as nothing here whatever the size; writeBytesIfAny treats null data with
// a size above 0 as a failure.
bool FileOps::writeToOpenFile(FileHandle& file, const void* data, std::uint64_t size, LogSink* log) {
  if (data == nullptr || size == 0) return true;
  if (!file.isOpen()) {
    if (log) log->logError("File not open");
    return false;
  }
  return file.writeBytes(data, size, nullptr, log);
}

// Does not test whether the file is open; copyBetweenHandles does that once before its loop.
bool FileOps::writeBytesIfAny(FileHandle& file, const void* data, std::uint64_t size, LogSink* log) {
  if (size == 0) return true;
  if (data == nullptr) return false;
  return file.writeBytes(data, size, nullptr, log);
}

// True does not mean that size bytes arrived: near the end of the file the buffer is shorter, and
// the caller has to compare getSize() with what it asked for, as copyBetweenHandles does.
bool FileOps::readIntoByteBuffer(FileHandle& file, std::uint32_t size, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (!out.ensureCapacity(size)) {
    log.logAllocFailure(1063, size);
    return false;
  }
  std::uint32_t got = 0;
  bool eof = false;
  if (size == 0) return true;
  if (!file.readBytes(out.getData(), size, got, eof, &log)) return false;
  // The bytes were read straight into the reserved capacity, so the length has to be set by hand,
  // to what was really read.
  out.setSize(got);
  return true;
}

// Copies from the current position of each handle. A count of 150,000 moves as 60,000, 60,000 and
// 30,000 bytes; a count of zero or below copies nothing and gives true.
bool FileOps::copyBetweenHandles(FileHandle& source, FileHandle& destination, std::int64_t count,
                                 bool progress, ProgressTracker* tracker, LogSink* log) {
  if (!source.isOpen() || !destination.isOpen()) return false;
  SilentLog silent;
  LogSink& l = log ? *log : silent;
  ByteBuffer staging;
  std::int64_t remaining = count;
  while (remaining > 0) {
    const std::int64_t chunk = remaining < kCopyChunk ? remaining : kCopyChunk;
    if (!readIntoByteBuffer(source, static_cast<std::uint32_t>(chunk), staging, l)) return false;
    // The write comes before the short-read test below, so what the source still had reaches the
    // destination even when the copy then fails.
    if (!writeBytesIfAny(destination, staging.getData(), staging.getSize(), &l)) return false;
    // A source that ends before the count is used up is a failure, not an
    // endless run of empty chunks.
    if (static_cast<std::int64_t>(staging.getSize()) < chunk) {
      l.logError("Source ended before the requested count was copied.");
      return false;
    }
    // Polled after each chunk is written, the last one included, so an abort can give false when
    // all the bytes are already across.
    if (progress && tracker != nullptr && tracker->checkAbort()) {
      l.logError("Copy file data aborted by application.");
      return false;
    }
    remaining -= chunk;
  }
  return true;
}

bool FileOps::copyFileRange(const MultiFormText& sourcePath, std::int64_t offset, std::int64_t count,
                            FileHandle& destination, bool progress, ProgressTracker* tracker, LogSink* log) {
  if (!destination.isOpen()) return false;
  std::int32_t kind = 0;
  FileHandle* source = openForReadWin32(sourcePath, kind, log);
  if (source == nullptr) return false;
  bool ok = true;
  // A failed seek only clears ok instead of returning, so that the delete below still releases the
  // source opened here.
  if (offset != 0 && !source->seekTo(offset, log)) ok = false;
  if (ok) ok = copyBetweenHandles(*source, destination, count, progress, tracker, log);
  delete source;
  return ok;
}

// --- Temporary names ----------------------------------------------------------------------

namespace {
std::atomic<bool> gRepeatingSuffixes{false};
std::atomic<std::uint32_t> gSuffixDraws{0};
}  // namespace

namespace file_testing {
void forceRepeatingSuffixes(bool on) {
  // Reset before the switch goes on, so forcing starts at the beginning of the sequence, and
  // forcing again in the same process repeats the earlier values.
  gSuffixDraws = 0;
  gRepeatingSuffixes = on;
}
}  // namespace file_testing

void FileOps::appendRandomSuffix(TextBuffer& out) {
  if (gRepeatingSuffixes) {
    // Each value twice in a row, the values drawn from 3000 by a
    // per-process sequence, so names collide within and across processes.
    std::uint64_t x =
        (gSuffixDraws++ / 2) * 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    // The halved counter gives draws 0 and 1 the same x, draws 2 and 3 the next. These steps
    // spread neighbouring counters and process ids over the whole range before the remainder is
    // taken.
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 29;
    std::uint32_t n = static_cast<std::uint32_t>(x % 3000);
    char digits[4];
    // Base 36 filled from the right, padded with zeros: 2999 is 2*1296 + 11*36 + 11 and gives
    // "02BB". Values below 3000 need at most three digits, so the first character stays '0'.
    for (int i = 3; i >= 0; --i, n /= 36) {
      const std::uint32_t r = n % 36;
      digits[i] = r < 10 ? static_cast<char>('0' + r) : static_cast<char>('A' + (r - 10));
    }
    for (char c : digits) out.appendChar(c);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    // One of 36 characters, letters first: 0 gives 'A', 25 gives 'Z', 26 gives '0' and 35 gives
    // '9'.
    const int r = RandomSource::randomInt(0, 35);
    out.appendChar(r < 26 ? static_cast<char>('A' + r) : static_cast<char>('0' + (r - 26)));
  }
}

namespace {

struct TempParts {
  std::string dir;  // ends in a separator
  std::string stem;
  std::string ext;
};

// Base "report.txt" in "/var/tmp" gives dir "/var/tmp/", stem "report" and ext ".txt". Only the
// last dot splits, so "a.tar.gz" has the stem "a.tar"; an empty base becomes "x.tmp".
TempParts tempPartsOf(const std::string& base, const std::string& directory) {
  TempParts p;
  std::string name = base.empty() ? "x" : base;
  p.dir = directory;
  if (p.dir.empty() || (p.dir.back() != '/' && p.dir.back() != '\\')) p.dir += '/';
  // Guarantees a dot, so the rfind below cannot return npos.
  if (name.find('.') == std::string::npos) name += ".tmp";
  const std::size_t dot = name.rfind('.');
  p.ext = name.substr(dot);
  p.stem = name.substr(0, dot);
  return p;
}

// Each call draws a new suffix, as in "report_K3ZQ.txt"; whether the name is free is for the
// caller to find out.
std::string candidateOf(const TempParts& p) {
  TextBuffer suffix;
  FileOps::appendRandomSuffix(suffix);
  return p.dir + p.stem + "_" + suffix.getString() + p.ext;
}

}  // namespace

// The name is only looked up, not reserved: no file is created, so another writer can take it
// before the caller does. writeTempFile picks and creates in one step.
bool FileOps::makeTempFileName(const MultiFormText& baseName, const MultiFormText& directory,
                               MultiFormText& out, LogSink*) {
  const TempParts parts = tempPartsOf(utf8Of(baseName), utf8Of(directory));
  // The first candidate is the directory joined with the candidate's name.
  MultiFormText dirText, nameText, joined;
  const std::string first = candidateOf(parts);
  dirText.setUtf8Bytes(parts.dir.data(), static_cast<std::uint32_t>(parts.dir.size()));
  const std::string firstName = first.substr(parts.dir.size());
  nameText.setUtf8Bytes(firstName.data(), static_cast<std::uint32_t>(firstName.size()));
  joinDirAndFileName(dirText, nameText, joined);
  std::string candidate = utf8Of(joined);
  for (int tries = 0; pathExistsUtf8(candidate.c_str(), nullptr); ++tries) {
    // Gives up after 200 redraws, that is, once 201 candidates were found to exist.
    if (tries == 200) {
      out.clear();
      return false;
    }
    candidate = candidateOf(parts);
  }
  out.setUtf8Bytes(candidate.data(), static_cast<std::uint32_t>(candidate.size()));
  return true;
}

// Takes the directory first, the reverse of makeTempFileName's order.
bool FileOps::makeTempFileNameIn(const MultiFormText& directory, const MultiFormText& baseName,
                                 MultiFormText& out, LogSink* log) {
  if (makeTempFileName(baseName, directory, out, log)) return true;
  out.clear();
  return false;
}

bool FileOps::makeTempFileNameUtf8(const char* utf8BaseName, const char* utf8Directory, TextBuffer& out,
                                   LogSink* log) {
  MultiFormText base, dir, result;
  base.setUtf8(utf8BaseName ? utf8BaseName : "");
  dir.setUtf8(utf8Directory ? utf8Directory : "");
  const bool ok = makeTempFileName(base, dir, result, log);
  // Appended, not assigned: text already in out stays in front, and the replacement below runs
  // over that text too. A failed search has cleared result, so nothing is added.
  out.append(result.getUtf8());
  // Native separators throughout.
  out.replaceChar('\\', '/');
  return ok;
}

bool FileOps::makeTempFileNameInTempDir(const MultiFormText& baseName, MultiFormText& out, LogSink* log) {
  MultiFormText dir;
  getTempPath(dir);
  return makeTempFileName(baseName, dir, out, log);
}

bool FileOps::makeTempFileNameInTempDirUtf8(const char* utf8BaseName, TextBuffer& out, LogSink* log) {
  MultiFormText dir;
  getTempPath(dir);
  return makeTempFileNameUtf8(utf8BaseName, dir.getUtf8(), out, log);
}

// Null data or size 0 leaves an empty file under the new name and succeeds. out receives the name
// only on success and is cleared on each failure.
bool FileOps::writeTempFile(const MultiFormText& directory, const MultiFormText& baseName, const void* data,
                            std::uint64_t size, MultiFormText& out, LogSink* log) {
  SilentLog silent;
  LogSink& l = log ? *log : silent;
  const TempParts parts = tempPartsOf(utf8Of(baseName), utf8Of(directory));
  // The name is taken by creating the file exclusively, so two writers can
  // never pick the same one; a taken name draws a new one.
  for (int tries = 0; tries <= 200; ++tries) {
    const std::string candidate = candidateOf(parts);
    const int fd =
        platform::openFile(candidate, platform::winfile::kGenericWrite, 0, platform::winfile::kCreateNew, 0);
    if (fd < 0) {
      const std::uint32_t code = LibraryGlobals::lastWindowsError();
      // Only a taken name is worth another draw. Other errors, such as a missing directory, would
      // meet the next candidate too, so they end the loop at once.
      if (code == platform::winerr::kFileExists || code == platform::winerr::kSharingViolation) continue;
      out.clear();
      l.logData("filename", candidate.c_str());
      l.logError("Failed to write complete file (7)");
      return false;
    }
    FileHandle file;
    file.attachHandle(fd);
    if (data != nullptr && size != 0 && !file.writeBytes(data, size, nullptr, &l)) {
      // An empty or cut file is of no use to anyone: it goes, so a retry
      // on a nearly full disk does not leave one more each time.
      const std::uint32_t code = LibraryGlobals::lastWindowsError();
      // The close and the delete may set an error of their own, which is why the write's code is
      // saved before them and restored after.
      file.close();
      platform::deleteFile(candidate);
      LibraryGlobals::setLastWindowsError(code);
      out.clear();
      l.logData("filename", candidate.c_str());
      l.logError("Failed to write complete file (1)");
      return false;
    }
    out.setUtf8Bytes(candidate.data(), static_cast<std::uint32_t>(candidate.size()));
    return true;
  }
  out.clear();
  return false;
}

}  // namespace complib
