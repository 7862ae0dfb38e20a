// Per-user folders after the XDG base-directory rules, where the settings
// store and the programs' other per-user files live.
#pragma once

#include <string>

namespace platform {

// $HOME, else the home folder of the user's account entry.
std::string homeFolder();

// The folder named by the environment variable envName when it holds an
// absolute path (relative values are ignored, as the rules ask), else
// $HOME/fallbackUnderHome. E.g. xdgBaseFolder("XDG_STATE_HOME", ".local/state").
std::string xdgBaseFolder(const char* envName, const char* fallbackUnderHome);

// Creates path and its missing parents (new folders private to the user);
// an existing folder is no error. False, with the reason in *error when
// given, when a part cannot be made or is not a folder.
bool makeFolders(const std::string& path, std::string* error = nullptr);

}  // namespace platform
