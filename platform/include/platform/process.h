// The running program: its own file, its working folder and its standard
// error stream.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Absolute path of the running program's executable file; "" when the
// system cannot tell.
std::string executablePath();

// The folder that holds the executable, without a trailing separator; ""
// when the system cannot tell.
std::string executableFolder();

// The process's working folder; "" when it cannot be read.
std::string currentFolder();

// Writes text to standard error, in one write where the system allows, so
// lines written by different threads do not interleave. False when not all
// of it could be written.
bool writeStandardError(std::string_view text);

}  // namespace platform
