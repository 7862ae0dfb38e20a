// The program's automation server entries in the classes root of the
// settings store: its programmatic id, class id and type library.
#pragma once

#include "platform/registry.h"

#include <string>

namespace mirevale {

inline constexpr const char* kProgId = "Mirevale.Application";
inline constexpr const char* kClsid = "{6CF1B140-1587-4CB0-8518-D0259E446FCF}";
inline constexpr const char* kTypeLibId = "{4ED6E311-9A6B-4A4D-8DC1-E2EC1DC98325}";
inline constexpr const char* kTypeLibVersion = "1.0";

// Writes (or refreshes) every entry, pointing at the program file exePath,
// in one replacement of the classes file. False when the store could not be
// written (RegistryStore::lastError() says why).
bool registerServer(platform::RegistryStore& store, const std::string& exePath);
// Removes every entry written by registerServer and leaves all others; the
// container keys it leaves empty go too. True when nothing of ours is left.
bool unregisterServer(platform::RegistryStore& store);
// True when the class id entry exists.
bool isServerRegistered(const platform::RegistryStore& store);

}  // namespace mirevale
