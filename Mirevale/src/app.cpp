#include "app.h"

#include "language.h"
#include "registration.h"
#include "resource.h"
#include "text_format.h"
#include "tracking.h"

#include "automation.h"

#include "platform/bus/factory_server.h"
#include "platform/process.h"
#include "platform/registry_folders.h"
#include "platform/sockets.h"

namespace mirevale {

namespace {

CMirevaleApp* gApp = nullptr;

bool equalsNoCase(std::string_view a, std::string_view b) {
  return platform::regNameEquals(a, b);
}

}  // namespace

CommandLineInfo parseCommandLine(const std::vector<std::string>& args) {
  CommandLineInfo info;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--ui=", 0) == 0 || arg.rfind("--ui-script=", 0) == 0 || arg.rfind("--ui-dump=", 0) == 0) {
      info.windowArgs.push_back(arg);
      continue;
    }
    if (arg == "--ui-script" || arg == "--ui-dump") {
      // These take the next argument as their value.
      info.windowArgs.push_back(arg);
      if (i + 1 < args.size()) info.windowArgs.push_back(args[++i]);
      continue;
    }
    if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/')) {
      std::string_view word = std::string_view(arg).substr(1);
      if (equalsNoCase(word, "Embedding")) {
        info.runEmbedded = true;
        continue;
      }
      if (equalsNoCase(word, "Automation")) {
        info.runAutomated = true;
        continue;
      }
      if (equalsNoCase(word, "Regserver") || equalsNoCase(word, "Register")) {
        info.registerOnly = true;
        continue;
      }
      if (equalsNoCase(word, "Unregserver") || equalsNoCase(word, "Unregister")) {
        info.unregister = true;
        continue;
      }
    }
    info.ignored.push_back(arg);
  }
  return info;
}

std::string defaultTrackingFolder() {
  return platform::xdgBaseFolder("XDG_STATE_HOME", ".local/state") + "/Tavorin";
}

bool AppHost::startSockets() {
  // A peer that closes its end must give the writer an error, never end
  // the program.
  return platform::startSockets();
}

std::vector<int> AppHost::languageIds() {
  return programLanguageCandidates(platform::processEnvironment(), platform::kDebianLocaleFile,
                                   platform::kLocaleConfFile);
}

std::string AppHost::loadString(int id) {
  const char* text = englishString(id);
  return text ? text : "";
}

bool AppHost::startAutomation(platform::RegistryStore& store) { return store.ensureFolder(); }

std::string AppHost::executablePath() {
  std::string exe = platform::executablePath();
  return exe.empty() ? "Mirevale" : exe;
}

CMirevaleApp::CMirevaleApp(AppHost& host, platform::RegistryStore& store)
    : host_(host), store_(store), profile_(store, "Tavorin", "Mirevale") {
  gApp = this;
}

CMirevaleApp::~CMirevaleApp() {
  if (gApp == this) gApp = nullptr;
}

CMirevaleApp* CMirevaleApp::instance() { return gApp; }

int CMirevaleApp::InitInstance(const CommandLineInfo& cmd) {
  cmd_ = cmd;
  // The language comes first: every box of the start-up, and the main
  // dialog's menu and texts, come from the table it fills.
  languageIds = host_.languageIds();
  for (std::string& line : host_.loadLanguage()) pendingLog_.push_back(std::move(line));
  if (!host_.startSockets()) {
    host_.messageBox(host_.loadString(IDP_SOCKETS_INIT_FAILED));
    return 1;
  }
  if (!host_.startAutomation(store_)) {
    host_.messageBox(settingsFolderFailure());
    return 1;
  }
  checkSettingsFiles();
  // Settings live under the user's Software\Tavorin\Mirevale (profile_).
  if (runEmbedded()) {
    // Started by an automation client: the entries are left as they are
    // and the main dialog runs as usual.
  } else if (cmd_.unregister) {
    if (!unregisterServer(store_)) {
      platform::writeStandardError("Mirevale: cannot remove the automation entries: " +
                                   platform::RegistryStore::lastError() + "\n");
      return 1;
    }
    std::string why;
    if (!platform::bus::removeServiceFile(kBusName, why)) {
      platform::writeStandardError("Mirevale: cannot remove the automation entries: " + why + "\n");
      return 1;
    }
    return 0;
  } else {
    bool ok = registerServer(store_, host_.executablePath());
    // The session bus starts the program with -Embedding when a client
    // calls its name.
    std::string why;
    const bool busOk = platform::bus::writeServiceFile(kBusName, {host_.executablePath(), "-Embedding"}, why);
    if (cmd_.registerOnly) {
      if (!busOk) platform::writeStandardError("Mirevale: cannot write the automation entries: " + why + "\n");
      if (!busOk && ok) return 1;
      if (!ok)
        platform::writeStandardError("Mirevale: cannot write the automation entries: " +
                                     platform::RegistryStore::lastError() + "\n");
      return ok ? 0 : 1;
    }
    // The first write of a run: a store that takes none is said now, not
    // found out when the settings are lost at the end.
    if (!ok)
      settingsTrouble(formatText(host_.loadString(IDS_SETTINGS_NOT_SAVED_AT_START),
                                 {platform::RegistryStore::lastError()}));
    else if (!busOk)
      settingsTrouble(formatText(host_.loadString(IDS_BUS_SERVICE_FAILED), {why}));
  }

  std::unique_ptr<MainDialogHandle> dlg = host_.createMainDialog(*this);
  mainDialog_ = dlg.get();
  LoadSettings();
  dlg->runModal();
  SaveSettings();
  mainDialog_ = nullptr;
  dlg.reset();
  return 0;
}

void CMirevaleApp::LoadSettings() {
  loadSettings(profile_, settings);
  trackingFolder_ = defaultTrackingFolder();
  trackingFolderError_.clear();
  // Needed only while recording; the main dialog tells when recording
  // cannot start.
  if (!platform::makeFolders(trackingFolder_, &trackingFolderError_))
    debugOut("Mirevale: cannot create the tracking folder: " + trackingFolderError_);
}

void CMirevaleApp::SaveSettings() {
  if (saveSettings(profile_, settings)) return;
  // This is the save that loses the session's changes: it is always told,
  // whatever box of the run came before.
  const std::string text =
      formatText(host_.loadString(IDS_SETTINGS_NOT_SAVED_AT_END), {platform::RegistryStore::lastError()});
  debugOut("Mirevale: " + text);
  settingsBoxShown_ = true;
  host_.messageBox(text);
}

void CMirevaleApp::settingsTrouble(const std::string& text) {
  debugOut("Mirevale: " + text);
  if (settingsBoxShown_) return;  // one box a run
  settingsBoxShown_ = true;
  host_.messageBox(text);
}

std::string CMirevaleApp::settingsFolderFailure() {
  // The reason, as making the folder gives it now.
  if (store_.ensureFolder()) return host_.loadString(IDP_OLE_INIT_FAILED);
  // The start-up step that fails here is the settings folder: the folder
  // and the system's reason.
  return formatText(host_.loadString(IDS_SETTINGS_FOLDER_FAILED),
                    {store_.folder(), platform::RegistryStore::lastError()});
}

void CMirevaleApp::checkSettingsFiles() {
  using platform::RegistryStore;
  std::string told;
  for (platform::RegRoot root : {platform::RegRoot::CurrentUser, platform::RegRoot::ClassesRoot}) {
    RegistryStore::FileState state = store_.fileState(root);
    const std::string why = RegistryStore::lastError();
    const std::string file = store_.fileOf(root);
    std::string note;
    if (state == RegistryStore::FileState::Damaged) {
      if (store_.repair(root))
        note = formatText(host_.loadString(IDS_SETTINGS_REPAIRED), {file, why, store_.damagedFileOf(root)});
      else
        note = formatText(host_.loadString(IDS_SETTINGS_DAMAGED), {file, why, RegistryStore::lastError()});
    } else if (state == RegistryStore::FileState::Unreadable) {
      note = formatText(host_.loadString(IDS_SETTINGS_UNREADABLE), {file, why});
    }
    if (!note.empty()) told += (told.empty() ? "" : "\n\n") + note;
  }
  if (!told.empty()) settingsTrouble(told);
}

}  // namespace mirevale
