// Facts about files and folders, by path.
#pragma once

#include <string>

namespace platform {

// True when something (a file, a folder, ...) exists at path and can be
// looked at.
bool pathExists(const std::string& path);

// True when path names a regular file (a link to one counts).
bool isRegularFile(const std::string& path);

}  // namespace platform
