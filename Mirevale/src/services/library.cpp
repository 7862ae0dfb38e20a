/*
 * Works out where the shared library may lie, loads the first candidate that opens and looks up
 * its exports by name. LibraryModule::load takes a path list such as libraryPaths builds;
 * LibraryEntries::resolve takes a module handle and fills a table parallel to kLibraryEntryNames.
 * The typed accessors read that table through entry, so they yield null until it is filled.
 */
#include "services/library.h"

#include "platform/process.h"

#include <algorithm>
#include <cstring>

namespace mirevale {

const char* buildTreeLibrary() {
#ifdef TARNBRIDGE_BUILD_LIBRARY
  return TARNBRIDGE_BUILD_LIBRARY;
#else
  return "";
#endif
}

std::vector<std::string> libraryPaths(const std::string& programFolder, const std::string& buildTreeLibrary) {
  std::vector<std::string> paths;
  auto add = [&paths](std::string p) {
    if (p.empty() || p[0] != '/') return;
    // When both parts name the same file, it keeps its first place and is tried once.
    if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(std::move(p));
  };
  if (!programFolder.empty()) {
    std::string folder = programFolder;
    if (folder.back() != '/') folder += '/';
    add(folder + platform::sharedLibraryFileName(kLibraryName));
  }
  add(buildTreeLibrary);
  return paths;
}

std::vector<std::string> defaultLibraryPaths() {
  return libraryPaths(platform::executableFolder(), buildTreeLibrary());
}

bool LibraryEntries::resolve(platform::LibraryHandle module) {
  for (std::size_t i = 0; i < kLibraryEntryNames.size(); ++i)
    entries_[i] = platform::libraryExport(module, kLibraryEntryNames[i]);
  return resolvedCount() == entries_.size();
}

void* LibraryEntries::entry(const char* name) const {
  // Names are compared by content. An unknown name gives null just as an unfilled entry does, so
  // callers test the result before calling it.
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
    std::string why;
    if (platform::LibraryHandle h = platform::loadLibrary(p, &why)) {
      handle_ = h;
      path_ = p;
      error_.clear();
      return true;
    }
    // Each failure replaces the reason before it; handle_ and path_ change only on success.
    error_ = why.empty() ? "cannot load " + p : why;
  }
  return false;
}

}  // namespace mirevale
