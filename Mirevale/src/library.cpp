#include "library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

namespace mirevale {

std::vector<std::string> defaultLibraryPaths() {
  std::vector<std::string> paths;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    if (slash != std::string::npos) paths.push_back(exe.substr(0, slash + 1) + kLibraryFileName);
  }
#ifdef TARNBRIDGE_BUILD_LIBRARY
  // The build tree's library, for a program run from elsewhere in the tree.
  std::string built = TARNBRIDGE_BUILD_LIBRARY;
  if (!built.empty() && built[0] == '/' && (paths.empty() || paths[0] != built)) paths.push_back(built);
#endif
  return paths;
}

bool LibraryEntries::resolve(void* module) {
  for (std::size_t i = 0; i < kLibraryEntryNames.size(); ++i)
    entries_[i] = module ? ::dlsym(module, kLibraryEntryNames[i]) : nullptr;
  return resolvedCount() == entries_.size();
}

void* LibraryEntries::entry(const char* name) const {
  for (std::size_t i = 0; i < kLibraryEntryNames.size(); ++i)
    if (std::strcmp(kLibraryEntryNames[i], name) == 0) return entries_[i];
  return nullptr;
}

void LibraryEntries::set(const char* name, void* address) {
  for (std::size_t i = 0; i < kLibraryEntryNames.size(); ++i)
    if (std::strcmp(kLibraryEntryNames[i], name) == 0) entries_[i] = address;
}

std::size_t LibraryEntries::resolvedCount() const {
  std::size_t n = 0;
  for (void* p : entries_) n += p != nullptr;
  return n;
}

bool LibraryModule::load(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    // Only absolute paths: a bare or relative name would make the loader
    // search places (or the working directory) the program does not mean.
    if (p.empty() || p[0] != '/') continue;
    void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) {
      handle_ = h;
      path_ = p;
      error_.clear();
      return true;
    }
    const char* e = ::dlerror();
    error_ = e ? e : "cannot load " + p;
  }
  return false;
}

}  // namespace mirevale
