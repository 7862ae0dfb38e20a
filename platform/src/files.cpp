#include "platform/files.h"

#include <sys/stat.h>

namespace platform {

bool pathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace platform
