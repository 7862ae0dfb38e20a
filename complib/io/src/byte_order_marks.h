// How the text loaders tell the form of a file's text: whether the file
// begins with a byte-order mark (FF FE, FE FF or EF BB BF: the text readers
// have then already made its text UTF-8, and it must not be converted from
// the ANSI page again), and whether text without one is UTF-8.
#pragma once

#include <cstdint>

#include "complib/charset/utf8_util.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_ops.h"

namespace complib {
namespace io_internal {

inline bool fileBeginsWithByteOrderMark(const MultiFormText& path) {
  FileHandle file;
  std::int32_t kind = 0;
  if (!FileOps::openHandleForRead(file, path, kind, nullptr)) return false;
  unsigned char head[3] = {0, 0, 0};
  std::uint32_t got = 0;
  bool end = false;
  file.readBytes(head, 3, got, end, nullptr);
  file.close();
  if (got >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
  return got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
}

// Whether the text holds bytes above 0x7F and all of them form well-made
// UTF-8 sequences. Text in an ANSI code page rarely passes: a single
// accented letter or symbol between ASCII characters is not UTF-8.
inline bool isNonAsciiUtf8(const TextBuffer& text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.getString());
  const std::uint32_t n = text.getSize();
  bool nonAscii = false;
  for (std::uint32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int trailing = Utf8Util::trailingCount(s[i]);
    if (trailing < 1 || trailing > 3 || n - i <= static_cast<std::uint32_t>(trailing) ||
        !Utf8Util::isLegalSequence(s + i, trailing + 1))
      return false;
    nonAscii = true;
    i += static_cast<std::uint32_t>(trailing) + 1;
  }
  return nonAscii;
}

// A loaded file's text as UTF-8: text with a byte-order mark arrives as
// UTF-8 already, text that is UTF-8 with characters beyond ASCII is taken
// as it is, other text is converted from the ANSI code page.
inline void textFileToUtf8(const MultiFormText& path, TextBuffer& text) {
  if (!fileBeginsWithByteOrderMark(path) && !isNonAsciiUtf8(text)) text.ansiToUtf8();
}

}  // namespace io_internal
}  // namespace complib
