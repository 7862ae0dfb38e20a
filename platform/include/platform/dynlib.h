// Shared objects loaded while the program runs, and the addresses of the
// names they export.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A loaded shared object; nullptr stands for none.
using LibraryHandle = void*;

// Loads the shared object at path, resolving all its references now and
// keeping its names to itself. The path is taken as given: the caller
// decides which paths it trusts. nullptr on failure, with the loader's
// reason in *error when given.
LibraryHandle loadLibrary(const std::string& path, std::string* error = nullptr);

// The address the object exports under name; nullptr when it exports no
// such name or lib is nullptr.
void* libraryExport(LibraryHandle lib, const char* name);

// Gives back one load of the object; it leaves memory once every load is
// given back. False when the loader refuses (or lib is nullptr).
bool unloadLibrary(LibraryHandle lib);

// The file name this system gives the shared library called base
// ("Tarnbridge" -> "libTarnbridge.so").
std::string sharedLibraryFileName(std::string_view base);

}  // namespace platform
