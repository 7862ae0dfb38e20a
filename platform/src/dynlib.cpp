/*
 * Thin layer over the dynamic loader: a handle from loadLibrary serves libraryExport until
 * unloadLibrary gives it up.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle loadLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
  // symbols from libraries loaded later.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib && error) {
    const char* why = ::dlerror();
    *error = why ? why : "cannot load " + path;
  }
  return lib;
}

void* libraryExport(LibraryHandle lib, const char* name) {
  if (!lib || !name) return nullptr;
  return ::dlsym(lib, name);
}

bool unloadLibrary(LibraryHandle lib) {
  return lib && ::dlclose(lib) == 0;
}

std::string sharedLibraryFileName(std::string_view base) {
  std::string name = "lib";
  name.append(base);
  name += ".so";
  return name;
}

}  // namespace platform
