// The application object: start-up, command line, settings and the run of
// the main dialog.
#pragma once

#include "platform/registry.h"
#include "settings.h"

#include <memory>
#include <string>
#include <vector>

namespace mirevale {

// The switches of the command line. Switches start with '-' or '/' and
// ignore case. The window layer's options (--ui=..., --ui-script FILE,
// --ui-dump FILE) are handed on untouched; anything else is collected in
// ignored, which the program refuses to start with.
struct CommandLineInfo {
  bool runEmbedded = false;   // "Embedding": started by an automation client
  bool runAutomated = false;  // "Automation"
  bool registerOnly = false;  // "Regserver" (or "Register"): write the entries, end
  bool unregister = false;    // "Unregserver" or "Unregister": remove them, end
  std::vector<std::string> windowArgs;
  std::vector<std::string> ignored;
};
CommandLineInfo parseCommandLine(const std::vector<std::string>& args);

// $XDG_STATE_HOME/Tavorin, else $HOME/.local/state/Tavorin (a relative
// XDG_STATE_HOME is ignored).
std::string defaultTrackingFolder();
inline constexpr const char* kTrackingFileName = "MirevaleTracking.txt";

// The program's own file version text.
const char* programFileVersion();

class CMirevaleApp;
class Automation;

// The main dialog as start-up sees it.
class MainDialogHandle {
public:
  virtual ~MainDialogHandle() = default;
  // Runs the dialog modally; the dialog's end code.
  virtual long runModal() = 0;
};

// What start-up needs of the system and the window layer; tests replace
// parts of it.
class AppHost {
public:
  virtual ~AppHost() = default;
  // Prepares the process for socket use: a write to a closed connection
  // must give an error, not end the program, and IPv4 sockets must be
  // available. False ends start-up with its message.
  virtual bool startSockets();
  // Prepares the automation layer: its registration lives in the settings
  // store, whose folder must exist. False ends start-up with its message,
  // which names the folder and the reason (RegistryStore::lastError()).
  virtual bool startAutomation(platform::RegistryStore& store);
  // Full path of the running program.
  virtual std::string executablePath();
  // Text of a string-table id in the program's language.
  virtual std::string loadString(int id);
  // A message box with the program's name as caption and an OK button.
  virtual void messageBox(const std::string& text) = 0;
  // Loads the program's texts in the user's language, when a language file
  // for it is there; the lines to record once the tracking file is open.
  virtual std::vector<std::string> loadLanguage() { return {}; }
  // The language ids the program looks for, in order (the user's, its
  // primary language, the system's, its primary language).
  virtual std::vector<int> languageIds();
  // Builds the main dialog (not yet run) and makes it the main window.
  virtual std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp& app) = 0;
};

class CMirevaleApp {
public:
  CMirevaleApp(AppHost& host, platform::RegistryStore& store);
  ~CMirevaleApp();
  CMirevaleApp(const CMirevaleApp&) = delete;
  CMirevaleApp& operator=(const CMirevaleApp&) = delete;

  // The application object of this process, or null.
  static CMirevaleApp* instance();

  // Start-up in order; ends when the main dialog has returned (or a switch
  // or failure ends it earlier). The process exit code: 0, or 1 when
  // start-up failed.
  int InitInstance(const CommandLineInfo& cmd);

  // Reads the settings and creates the tracking folder.
  void LoadSettings();
  // Writes the saved settings; a failure is always told in a box, even
  // after another box of the run (settingsTrouble).
  void SaveSettings();
  // Trouble with the settings store at start (a damaged or unreadable file,
  // a write that failed): the first of a run is shown in a box, which says
  // which file, what happened and what was kept; the program goes on.
  void settingsTrouble(const std::string& text);
  bool settingsTroubleShown() const { return settingsBoxShown_; }
  // Why the tracking folder could not be made ("" when it could).
  const std::string& trackingFolderError() const { return trackingFolderError_; }

  AppSettings settings;

  platform::RegistryStore& store() { return store_; }
  platform::AppProfile& profile() { return profile_; }
  const CommandLineInfo& commandLine() const { return cmd_; }
  bool runEmbedded() const { return cmd_.runEmbedded || cmd_.runAutomated; }
  const std::string& trackingFolder() const { return trackingFolder_; }
  std::string trackingFilePath() const { return trackingFolder_ + "/" + kTrackingFileName; }
  MainDialogHandle* mainDialog() const { return mainDialog_; }
  // Lines for the tracking file from before it opens (the language and the
  // help file chosen); the main dialog writes and clears them once
  // recording has been set up.
  std::vector<std::string>& pendingLogLines() { return pendingLog_; }
  // The host's languageIds(), taken at start-up (the help pages are chosen
  // in the same order).
  std::vector<int> languageIds;
  // The automation side of a run started by a client ("Embedding",
  // "Automation"); null otherwise.
  Automation* automation = nullptr;

private:
  AppHost& host_;
  platform::RegistryStore& store_;
  platform::AppProfile profile_;
  CommandLineInfo cmd_;
  std::string trackingFolder_;
  std::string trackingFolderError_;
  MainDialogHandle* mainDialog_ = nullptr;
  std::vector<std::string> pendingLog_;
  bool settingsBoxShown_ = false;

  // Looks at the store's files before anything is written: a damaged file
  // is written again with what could be read (the damaged one kept beside
  // it), and either is told.
  void checkSettingsFiles();
  // The box of a settings folder that cannot be made.
  std::string settingsFolderFailure();
};

}  // namespace mirevale
