/*
 * Finds the user's base folders and creates folder paths on disk. xdgBaseFolder takes an absolute
 * path from the environment or else builds one under homeFolder, and makeFolders creates a path
 * level by level, with an optional text to explain a failure.
 */
#include "platform/registry_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string xdgBaseFolder(const char* envName, const char* fallbackUnderHome) {
  const char* v = std::getenv(envName);
  if (v && v[0] == '/') return v;
  return homeFolder() + "/" + fallbackUnderHome;
}

bool makeFolders(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = "empty folder name";
    return false;
  }
  // For "/a/b" the prefixes made are "/a" and then "/a/b"; starting at 1 keeps a leading slash
  // from giving an empty part.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = "cannot create folder '" + part + "': " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = "cannot examine folder '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (error) *error = "'" + path + "' is a file, not a folder";
    return false;
  }
  return true;
}

}  // namespace platform
