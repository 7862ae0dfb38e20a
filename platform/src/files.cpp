/*
 * Answers path questions through stat, so symbolic links are followed; empty paths and failed
 * lookups give false.
 */
#include "platform/files.h"

#include <sys/stat.h>

namespace platform {

bool pathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
