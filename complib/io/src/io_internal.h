// Helpers shared by the file layer's sources.
#pragma once

#include <cstdint>
#include <string>

#include "complib/core/multi_form_text.h"
#include "complib/io/file_ops.h"

namespace complib {
namespace io_internal {

// The UTF-8 form of a path (made current on demand).
inline std::string utf8Of(const MultiFormText& text) {
  MultiFormText& t = const_cast<MultiFormText&>(text);
  return std::string(t.getUtf8(), t.getUtf8Length());
}

// '/' or '\\', which paths accept alike.
inline bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The full path text (FileOps::getFullPath).
std::string fullPath(const std::string& path, PathStyle style);
// The sanitiser's work on UTF-8 text.
std::string sanitized(const std::string& input, bool deviceNames, LogSink* log);

// Characters of a UTF-8 text that have no form in the code page (each
// converted on its own).
std::uint32_t unconvertibleCount(const char* utf8, std::uint32_t n, int codePage);

// The openers' error kind of a Win32 code: 5 -> 1, 3 -> 2, else 3.
inline std::int32_t errorKindOf(std::uint32_t code) {
  return code == 5 ? kFileErrorAccess : code == 3 ? kFileErrorPath : kFileErrorOther;
}

}  // namespace io_internal
}  // namespace complib
