// Whether a file begins with a byte-order mark (FF FE, FE FF or EF BB BF):
// the text readers have then already made its text UTF-8, and it must not
// be converted from the ANSI page again.
#pragma once

#include "complib/core/multi_form_text.h"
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

}  // namespace io_internal
}  // namespace complib
