#include "app.h"

#include <cstring>

namespace mirevale {

namespace {

// The version record of the program file, kept as one marker in the binary
// so a reader of the file finds the same text the program reports.
[[gnu::used]] const char kVersionRecord[] =
    "\0StringFileInfo\\040904E4\\FileVersion\0" MIREVALE_FILE_VERSION;
constexpr std::size_t kVersionPrefix = sizeof("\0StringFileInfo\\040904E4\\FileVersion\0") - 1;

}  // namespace

const char* programFileVersion() { return kVersionRecord + kVersionPrefix; }

}  // namespace mirevale
