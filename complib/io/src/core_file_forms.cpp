// The file operations of the core's text and byte classes and of the parse
// cursor: they need the file layer, so they are compiled here.
#include <cstring>
#include <string>

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/utf8_util.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_handle.h"
#include "complib/io/file_ops.h"
#include "complib/markup/text_cursor.h"
#include "io_internal.h"

namespace complib {

namespace {

// The loaders ask for size + 4 bytes as a 32-bit count, so the largest file they take has
// 0xFFFFFFFB bytes; with one byte more the sum would wrap to 0.
constexpr std::int64_t kMaxBlock = 0xFFFFFFFFLL - 4;  // size + 4 must fit 32 bits

// Drops the kind that openHandleForRead hands back, since the callers here only need success or
// failure.
bool openRead(FileHandle& file, const MultiFormText& path, LogSink* log) {
  std::int32_t kind = 0;
  return FileOps::openHandleForRead(file, path, kind, log);
}

// A relative path is resolved against the current directory, so a failed read logs it next to the
// file name.
void logCurrentDir(LogSink* log) {
  if (!log) return;
  MultiFormText cwd;
  FileOps::getCurrentDirectory(cwd);
  log->logData("current_dir", cwd.getUtf8());
}

// The shared loader of the narrow and wide forms: 64-bit size, refused
// before any allocation when size + 4 does not fit; capacity size + 4.
bool loadWhole(ByteBuffer& buf, const MultiFormText& path, bool wide, LogSink* log) {
  // The old content goes before the file is opened, so a load that fails early does not leave the
  // previous bytes looking like the new ones.
  buf.freeStorage();
  FileHandle file;
  if (!openRead(file, path, log)) return false;
  const std::int64_t size = file.size64(log);
  if (size < 0) return false;
  // An empty file is a success without an allocation; the buffer stays as freeStorage left it.
  if (size == 0) return true;
  if (size > kMaxBlock) {
    if (log) {
      log->logError(wide ? "Out of memory when loading Unicode file into data buffer."
                         : "Out of memory for data buffer");
      log->logDataInt64("fileSize", size);
    }
    return false;
  }
  // The size check above makes this cast exact and keeps n + 4 from wrapping. A 10-byte file gets
  // a zeroed block of 14 bytes, adopted with size 10 and capacity 14.
  const std::uint32_t n = static_cast<std::uint32_t>(size);
  void* block = libAllocZeroed(n + 4u, 1);
  if (block == nullptr) {
    if (log) {
      log->logError(wide ? "Out of memory when loading Unicode file into data buffer." : "Out of memory");
      log->logDataInt64("fileSize", size);
    }
    return false;
  }
  // The buffer owns the block from here on, so the failure returns below free nothing. It also has
  // size n before a byte is read, so after a failed read only the return value tells that the
  // content is not valid.
  buf.adoptWithCapacity(block, n, n + 4u);
  std::uint32_t got = 0;
  bool eof = false;
  if (!file.readBytes(buf.getData(), n, got, eof, log)) {
    if (log) {
      if (wide) {
        log->logLastWindowsError();
      } else {
        log->logDataText("filename", const_cast<MultiFormText&>(path));
        logCurrentDir(log);
      }
    }
    return false;
  }
  // A read can succeed and still be short, for example when the file shrank after its size was
  // taken; that counts as a failure.
  if (got != n) {
    if (log && !wide) {
      log->logDataInt64("fileSize", size);
      log->logDataUInt("numBytesRead", got);
      log->logError("Failed to read the entire file (2)");
    }
    return false;
  }
  return true;
}

// Opens a header file and reads its 4-byte length; false (with the
// messages) when anything is wrong with them.
bool readHeaderLength(FileHandle& file, const char* utf8Path, std::uint32_t maxHeader, const char* pathTag,
                      std::int64_t& size, std::uint32_t& headerLength, LogSink& log) {
  MultiFormText path;
  path.setUtf8(utf8Path ? utf8Path : "");
  if (!openRead(file, path, &log)) return false;
  size = file.size64(&log);
  if (size < 0) return false;
  if (size < 4) {
    // Too short to hold even the length: a failure, not an empty success.
    log.logError("File is empty or too small");
    return false;
  }
  // Reading these four bytes leaves the file position right behind the length field, which is
  // where readHeaderBytes goes on.
  unsigned char b[4];
  std::uint32_t got = 0;
  bool eof = false;
  if (!file.readBytes(b, 4, got, eof, &log) || got != 4) return false;
  // The length is little-endian: bytes 14 01 00 00 give 0x114, which is 276. The top byte is made
  // unsigned before the shift, because a value of 0x80 or more would otherwise run into the sign
  // bit of int.
  headerLength = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  // The stored length counts its own four bytes, so 4 means a header without content and is
  // refused. Smaller values must not pass either, since readHeaderBytes subtracts 4 without a
  // check. The upper limit bounds the allocation made from this number.
  if (headerLength <= 4 || headerLength > maxHeader) {
    log.logError("Invalid header size");
    log.logDataText(pathTag, path);
    return false;
  }
  return true;
}

// Expects the file right behind the length field and a headerLength above 4, both as
// readHeaderLength leaves them. The bytes go through a temporary block and are appended to out
// only when complete, so a failed or short read leaves out unchanged.
bool readHeaderBytes(FileHandle& file, std::uint32_t headerLength, const char* utf8Path, const char* pathTag,
                     const char* outOfMemory, ByteBuffer& out, LogSink& log) {
  const std::uint32_t n = headerLength - 4;
  void* block = libAlloc(n);
  if (block == nullptr) {
    log.logError(outOfMemory);
    return false;
  }
  std::uint32_t got = 0;
  bool eof = false;
  const bool ok = file.readBytes(block, n, got, eof, &log);
  if (!ok || got != n) {
    // Only the short read needs a message here; a read that failed outright was given the log
    // itself.
    if (ok) log.logError("Failed to read the entire header");
    log.logData(pathTag, utf8Path);
    libFree(block);
    return false;
  }
  const bool appended = out.append(block, n);
  libFree(block);
  return appended;
}

}  // namespace

// --- ByteBuffer ----------------------------------------------------------------------

bool ByteBuffer::loadFile(const char* utf8Path, LogSink* log) {
  MultiFormText path;
  path.setUtf8(utf8Path ? utf8Path : "");
  // The test only picks the context name and the wording of the messages; both kinds of path go
  // through the same loadWhole.
  const bool narrow = path.fitsAnsi();
  if (log) log->enterContext(narrow ? "loadFileAnsi" : "loadFileUnicode", 1);
  // The result is held so that the log context is left on failure as well as on success.
  const bool ok = loadWhole(*this, path, !narrow, log);
  if (log) log->leaveContext();
  return ok;
}

// Uses the narrow messages whatever the path holds, and opens no log context of its own.
bool ByteBuffer::loadFileByAnsiName(const char* ansiPath, LogSink* log) {
  MultiFormText path;
  path.setAnsi(ansiPath ? ansiPath : "");
  return loadWhole(*this, path, false, log);
}

bool ByteBuffer::loadFileByWideName(const char16_t* widePath, LogSink* log) {
  MultiFormText path;
  path.setUtf16(widePath ? widePath : u"");
  return loadWhole(*this, path, true, log);
}

bool ByteBuffer::saveFile(const char* utf8Path, LogSink* log) const {
  return FileOps::writeWholeFileUtf8(utf8Path, getData(), getSize(), log);
}

// Splits a file into header and body. With a stored length of 20 in a 100-byte file, header gets
// 16 bytes and this buffer gets 80; the length field itself lands in neither.
bool ByteBuffer::loadFileWithHeader(const char* utf8Path, ByteBuffer& header, std::uint32_t maxHeader,
                                    LogSink* log) {
  // The helpers take the log by reference, so a silent one stands in when the caller passes null.
  SilentLog silent;
  LogSink& l = log ? *log : silent;
  freeStorage();
  FileHandle file;
  std::int64_t size = 0;
  std::uint32_t headerLength = 0;
  if (!readHeaderLength(file, utf8Path, maxHeader, "path", size, headerLength, l)) return false;
  // The header is read into a local buffer first, so the caller's header is replaced only once it
  // has been read in full. It stays replaced if loading the body fails afterwards.
  ByteBuffer headerBytes;
  if (!readHeaderBytes(file, headerLength, utf8Path, "path", "Out of memory for header.", headerBytes, l))
    return false;
  header.clear();
  header.append(headerBytes.getData(), headerBytes.getSize());
  // The stored length includes its own field, so subtracting it from the file size leaves just the
  // body.
  const std::int64_t body = size - headerLength;
  if (body < 0) {
    l.logError("Failed to read the entire file (1)");
    return false;
  }
  if (body > kMaxBlock) {
    l.logError("Out of memory reading file after header");
    return false;
  }
  const std::uint32_t n = static_cast<std::uint32_t>(body);
  void* block = libAllocZeroed(n + 4u, 1);
  if (block == nullptr) {
    l.logError("Out of memory reading file after header");
    return false;
  }
  // A file that ends with its header still gets a four-byte block, adopted with size 0, and counts
  // as a success.
  adoptWithCapacity(block, n, n + 4u);
  if (n == 0) return true;
  std::uint32_t got = 0;
  bool eof = false;
  if (!file.readBytes(getData(), n, got, eof, &l)) {
    l.logData("path", utf8Path);
    return false;
  }
  if (got != n) {
    l.logError("Failed to read the entire file (1)");
    return false;
  }
  return true;
}

// Appends the header content to this buffer, unlike loadFileWithHeader, which replaces what both
// buffers held. The body is not read.
bool ByteBuffer::loadFileHeader(const char* utf8Path, std::uint32_t maxHeader, LogSink* log) {
  SilentLog silent;
  LogSink& l = log ? *log : silent;
  FileHandle file;
  std::int64_t size = 0;
  std::uint32_t headerLength = 0;
  if (!readHeaderLength(file, utf8Path, maxHeader, "filePath", size, headerLength, l)) return false;
  return readHeaderBytes(file, headerLength, utf8Path, "filePath", "Out of memory loading header.", *this, l);
}

// --- TextBuffer ----------------------------------------------------------------------

bool TextBuffer::loadFile(const MultiFormText& path, LogSink* log) {
  // Appends the file to the text already held. The bytes are read straight in behind the old text,
  // and the failures after that cut the text back to its old length.
  FileHandle file;
  if (!openRead(file, path, log)) return false;
  const std::int64_t size = file.size64(log);
  if (size == 0) return true;
  if (size < 0) {
    if (log) {
      log->logDataText("filename", const_cast<MultiFormText&>(path));
      log->logError("Failed to get file size when loading string from file");
    }
    return false;
  }
  const std::uint32_t old = getSize();
  // The comparison runs in 64 bits before the cast, so old + size + 4 is known to fit 32 bits.
  // With 100 bytes held, the largest file accepted is kMaxBlock - 100.
  if (size > kMaxBlock - old || !ensureRoom(static_cast<std::uint32_t>(size) + 4u)) {
    if (log) {
      log->logError("Out of memory reading file into string m_buffer");
      log->logDataInt64("fileSize", size);
    }
    return false;
  }
  const std::uint32_t n = static_cast<std::uint32_t>(size);
  std::uint32_t got = 0;
  bool eof = false;
  if (!file.readBytes(pointerAt(old), n, got, eof, log)) {
    truncateAt(old);
    if (log) {
      log->logDataText("filename", const_cast<MultiFormText&>(path));
      log->logError("Failed to read data from file");
    }
    return false;
  }
  if (got != n) {
    truncateAt(old);
    if (log) {
      log->logDataInt64("filesize", size);
      log->logDataUInt("bytes_received", got);
      log->logDataText("filename", const_cast<MultiFormText&>(path));
      log->logError("Failed to read the entire file (3)");
    }
    return false;
  }
  // The length moves only after the full count has arrived, and the byte-order mark is then looked
  // for at old, not at the start of the whole text.
  setLength(old + n);
  // A byte-order mark at the start of the bytes just read decides.
  const unsigned char* t = reinterpret_cast<const unsigned char*>(getString()) + old;
  if (n >= 2 && ((t[0] == 0xFF && t[1] == 0xFE) || (t[0] == 0xFE && t[1] == 0xFF))) {
    // 1200 and 1201 are the Windows code pages for UTF-16 little-endian and big-endian, and 65001
    // is UTF-8. FF FE marks the little-endian form.
    const int from = t[0] == 0xFF ? 1200 : 1201;
    CodePageConverter converter;
    SilentLog silent;
    ByteBuffer out;
    converter.convert(from, 65001, t, n, out, silent);
    // The source bytes lie in this text, so they may be cut off only after the conversion has put
    // its result in a separate buffer.
    truncateAt(old);
    appendByteBuffer(out);
  } else if (n > 3 && t[0] == 0xEF && t[1] == 0xBB && t[2] == 0xBF) {
    // Source and target overlap, hence memmove. With old = 10 and n = 8, the five bytes at 13 to
    // 17 move to 10 to 14 and the length becomes 15.
    std::memmove(pointerAt(old), pointerAt(old + 3), n - 3);
    truncateAt(old + n - 3);
  }
  return true;
}

bool TextBuffer::loadFileAnsiPath(const char* ansiPath, LogSink* log) {
  MultiFormText path;
  path.setAnsi(ansiPath ? ansiPath : "");
  return loadFile(path, log);
}

// Returns a new text that the caller must delete, or null when the path is null, the file is not
// found or too large, or the load fails.
TextBuffer* TextBuffer::createFromFile(const char* utf8Path, LogSink* log) {
  if (utf8Path == nullptr) return nullptr;
  std::string p = utf8Path;
  // "file://" goes; the third '/' stays unless a drive follows it.
  if (p.size() >= 7) {
    std::string head = p.substr(0, 7);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "file://") {
      p = p.substr(7);
      if (p.size() >= 3 && p[0] == '/' && std::isalpha(static_cast<unsigned char>(p[1])) &&
          (p[2] == '|' || p[2] == ':'))
        p = p.substr(1);
    }
  }
  for (char& c : p)
    if (c == '|') c = ':';
  bool found = false;
  const std::int64_t size = FileOps::getFileSize64Utf8(p.c_str(), log, found);
  if (!found) return nullptr;
  // Stops before the text object is made, with some headroom kept above the file size; loadFile
  // applies its own limit later.
  if (size + 200 > 0xFFFFFFFFLL) {
    if (log) log->logError("File too large to hold in memory");
    return nullptr;
  }
  TextBuffer* text = TextBuffer::create();
  if (text == nullptr) {
    if (log) log->logError("File too large to hold in memory.");
    return nullptr;
  }
  MultiFormText path;
  path.setUtf8Bytes(p.data(), static_cast<std::uint32_t>(p.size()));
  if (!text->loadFile(path, log)) {
    delete text;
    return nullptr;
  }
  return text;
}

bool TextBuffer::saveToFile(const char* utf8Path, LogSink* log) const {
  return FileOps::writeWholeFileUtf8(utf8Path, getString(), getSize(), log);
}

bool TextBuffer::equalsFileContent(const char* utf8Path) const {
  bool found = false;
  const std::int64_t size = FileOps::getFileSize64Utf8(utf8Path, nullptr, found);
  // The full 64-bit size is compared, never its low half.
  if (!found || size != static_cast<std::int64_t>(getSize())) return false;
  // The file is read raw here and not through loadFile, which would convert or strip a byte-order
  // mark and so compare something other than the bytes on disk.
  TextBuffer content;
  MultiFormText path;
  path.setUtf8(utf8Path);
  FileHandle file;
  if (!openRead(file, path, nullptr)) return false;
  // The sizes are known to be equal by now, so an empty file matches without a read, though it
  // must still be possible to open it.
  if (size == 0) return getSize() == 0;
  if (!content.ensureRoom(static_cast<std::uint32_t>(size) + 4u)) return false;
  std::uint32_t got = 0;
  bool eof = false;
  if (!file.readBytes(content.pointerAt(0), static_cast<std::uint32_t>(size), got, eof, nullptr) ||
      got != size)
    return false;
  content.setLength(got);
  return content.equalsBuffer(*this);
}

// --- MultiFormText ---------------------------------------------------------------------

namespace {

// A name that yields code page 0 falls back to the library's ANSI code page, so loading and saving
// still have a page to work with.
int codePageOfName(const MultiFormText& name) {
  CharsetSpec spec;
  spec.setByName(const_cast<MultiFormText&>(name).getAnsi());
  return spec.codePage() == 0 ? LibraryGlobals::ansiCodePage() : spec.codePage();
}

}  // namespace

// Characters of a UTF-8 text that have no form in the code page.
std::uint32_t io_internal::unconvertibleCount(const char* utf8, std::uint32_t n, int codePage) {
  // Converts one character at a time, so each failed conversion stands for one lost character and
  // the failures can be counted.
  std::uint32_t count = 0;
  CodePageConverter converter;
  SilentLog silent;
  ByteBuffer out;
  std::uint32_t i = 0;
  while (i < n) {
    // The lead byte gives the length, so 0xE2 takes three bytes. Anything below 0xC0, a stray
    // continuation byte included, is taken alone, and so the loop moves on in each round.
    std::uint32_t len = 1;
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // A sequence cut off by the end of the text is shortened to what is left, which keeps the read
    // inside the n bytes.
    if (i + len > n) len = n - i;
    out.clear();
    if (!converter.convert(65001, codePage, utf8 + i, len, out, silent)) ++count;
    i += len;
  }
  return count;
}


bool MultiFormText::loadFile(const MultiFormText& path, const MultiFormText& charsetName, LogSink* log) {
  clear();
  ByteBuffer bytes;
  MultiFormText p;
  // getUtf8 is called on a copy because path is const. The text was cleared before this, so a
  // failed load leaves it empty.
  p.copyFrom(path);
  if (!bytes.loadFile(p.getUtf8(), log)) return false;
  const int codePage = codePageOfName(charsetName);
  CodePageConverter converter;
  SilentLog silent;
  ByteBuffer out;
  if (bytes.getSize() != 0)
    converter.convert(codePage, 65001, bytes.getData(), bytes.getSize(), out, log ? *log : silent);
  // setUtf8 takes a C string, so the converted bytes need a terminator. For an empty file out
  // holds just this zero and the text becomes empty.
  out.appendByte(0);
  setUtf8(reinterpret_cast<const char*>(out.getData()));
  return true;
}

bool MultiFormText::loadFileNamed(const char* utf8Path, const char* charsetName, LogSink* log) {
  MultiFormText path, name;
  path.setUtf8(utf8Path ? utf8Path : "");
  name.setUtf8(charsetName ? charsetName : "");
  return loadFile(path, name, log);
}

bool MultiFormText::saveFile(const MultiFormText& path, const MultiFormText& charsetName, LogSink* log) {
  const int codePage = codePageOfName(charsetName);
  ByteBuffer out;
  bool exact = true;
  // An empty text skips the encoder and counts as exact, so saving it writes an empty file.
  if (!isEmpty()) exact = encodeTo(codePage, false, out);
  MultiFormText p;
  p.copyFrom(path);
  // The file is written even when some characters had no form in the code page; the call then
  // returns false although the file exists.
  const bool written = out.saveFile(p.getUtf8(), log);
  if (exact) return written;
  // Counting goes through the text character by character, so it is done only once the encoding is
  // known to have lost something.
  const std::uint32_t lost = io_internal::unconvertibleCount(getUtf8(), getUtf8Length(), codePage);
  if (log) {
    log->logError("Some characters cannot be written in this charset.");
    log->logDataUInt("unconvertibleCount", lost);
  }
  return false;
}

bool MultiFormText::saveFileWithPreamble(const char* utf8Path, const char* charsetName) {
  // No charset name, an empty one and "ansi" in any case mean the ANSI form, which is written
  // without a preamble.
  if (charsetName == nullptr || std::strlen(charsetName) == 0 ||
      TextBuffer(charsetName).equalsNoCase("ansi")) {
    const bool exact = fitsAnsi();
    const bool written = FileOps::writeWholeFileUtf8(utf8Path, getAnsi(), getAnsiLength(), nullptr);
    return written && exact;
  }
  CharsetSpec spec;
  spec.setByName(charsetName);
  ByteBuffer out;
  // As in the ANSI branch, a lossy encoding is still written, and the result is true only when the
  // write succeeded and nothing was lost.
  const bool exact = getEncodedWithPreamble(spec, out);
  const bool written = FileOps::writeWholeFileUtf8(utf8Path, out.getData(), out.getSize(), nullptr);
  return written && exact;
}

// --- TextCursor ------------------------------------------------------------------------

TextCursor::TextCursor(const char* utf8Path, bool& ok, LogSink* log) {
  MultiFormText path;
  path.setUtf8(utf8Path ? utf8Path : "");
  // A constructor has no return value, so ok carries the result of the load; the cursor is
  // refreshed in both cases.
  ok = text_.loadFile(path, log);
  refresh();
}

}  // namespace complib
