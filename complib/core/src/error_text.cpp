// Texts of Windows error codes: the file layer keeps the Win32 code of a
// failure as the thread's last error, and these turn it into words.
#include <cstring>

#include "complib/core/lib_alloc.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "platform/native_fs.h"

namespace complib {

// Copies the text for code into buffer and returns its length without the terminator. A code with
// no text, a null buffer or a text that does not fit whole gives 0 and leaves buffer untouched; a
// size of 1024 takes at most 1023 characters.
std::uint32_t formatMessageA(std::uint32_t, std::uint32_t code, std::uint32_t, char* buffer,
                             std::uint32_t size) {
  const char* text = platform::windowsErrorText(code);
  if (text == nullptr || buffer == nullptr) return 0;
  const std::size_t n = std::strlen(text);
  if (n + 1 > size) return 0;
  std::memcpy(buffer, text, n + 1);
  return static_cast<std::uint32_t>(n);
}

void TextBuffer::appendErrorText(uint32_t code) {
  char* block = static_cast<char*>(libAlloc(1024));
  if (block == nullptr) return;
  std::memset(block, 0, 128);
  // Remains as the text when formatMessageA returns 0, so a code without words appends "x".
  block[0] = 'x';
  formatMessageA(0x1200, code, 0x400, block, 1024);
  append(block);
  libFree(block);
  trim();
}

void TextBuffer::appendLastErrorText() {
  appendErrorText(LibraryGlobals::lastWindowsError());
}

bool LogSink::logWindowsError(std::uint32_t code) {
  if (code == 0) return true;
  TextBuffer text;
  text.appendErrorText(code);
  return logData("WindowsError", text.getString());
}

bool LogSink::logLastWindowsError() {
  // Read once, before the buffer work and logging, so both entries describe the same failure.
  // Unlike logWindowsError, code 0 is logged too.
  const std::uint32_t code = LibraryGlobals::lastWindowsError();
  TextBuffer text;
  text.appendErrorText(code);
  logData("WindowsError", text.getString());
  return logDataHex("WindowsErrorCode", code);
}

}  // namespace complib
