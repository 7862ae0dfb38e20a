// What the main dialog and its pages use of the running program: its
// settings, the folders it keeps things in, the languages it looks for and
// the automation side. The application object (program/app.h) is the one
// the program hands them; they never reach up to it.
#pragma once

#include "services/settings.h"

#include <string>
#include <vector>

namespace mirevale {

class Automation;

class ProgramContext {
 public:
  virtual ~ProgramContext() = default;

  // The settings, read at start-up and written when the program ends.
  AppSettings settings;
  // The language ids the program looks for, in order (the help pages are
  // chosen in the same order).
  std::vector<int> languageIds;
  // The automation side of a run started by a client; null otherwise.
  Automation* automation = nullptr;

  // The settings store's folder (the marker file and the profile
  // workbooks may be there).
  virtual std::string settingsFolder() const = 0;
  // The tracking file's folder and the file itself.
  virtual const std::string& trackingFolder() const = 0;
  virtual std::string trackingFilePath() const = 0;
  // Lines for the tracking file from before it opens (the language and the
  // help file chosen); the main dialog writes and clears them once
  // recording has been set up.
  virtual std::vector<std::string>& pendingLogLines() = 0;
};

}  // namespace mirevale
