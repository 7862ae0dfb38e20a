// Text form of one root of the settings store.
//
//   # comment lines start with '#' or ';'
//   [Software\Tavorin\Mirevale\settings]
//   "startWidth" = dword:0
//   "recordEvents" = dword:-1
//   "path" = text:"/opt/tavorin/help"
//   "logon" = expand:"%HOME%/logon"
//   "block" = binary:01 02 0a ff
//   @ = text:"the key's default value"
//
// A line "[path]" starts a key (its parents exist implicitly); the lines below
// it up to the next "[...]" are its values. "[]" holds values of the root
// itself. Inside quotes, '\\' '"' are escaped with a backslash; tab, line feed
// and carriage return are \t \n \r; any other control byte, and every byte
// from 0x80 up when the text is not valid UTF-8, is \xHH. In key paths,
// control bytes and '%' are written %HH. Integers are decimal, signed or
// unsigned (0x hex is accepted on reading). Files are at most 16 MiB, and
// key paths at most 512 keys deep (a deeper key line is a damaged line).
#pragma once

#include "platform/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegParseError {
  int line = 0;  // 1-based
  std::string message;
};

constexpr std::size_t kRegMaxFileBytes = 16u << 20;
// Keys below the root a key path may name; the tree is walked recursively.
constexpr std::size_t kRegMaxKeyDepth = 512;

// The file text of a tree; title names the root in the header comment.
std::string regFormat(const RegKey& root, std::string_view title);

// Reads text into out (merging with what out holds). Lines that cannot be
// understood are skipped and listed in errors; true when there were none.
bool regParse(std::string_view text, RegKey& out, std::vector<RegParseError>* errors = nullptr);

}  // namespace platform
