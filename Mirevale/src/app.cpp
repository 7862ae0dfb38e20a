#include "app.h"

#include "registration.h"
#include "resource.h"
#include "tracking.h"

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
    if (arg.rfind("--ui", 0) == 0) {
      info.windowArgs.push_back(arg);
      // "--ui-script FILE" style options take the next argument as value.
      if (arg.find('=') == std::string::npos && arg != "--ui" && i + 1 < args.size())
        info.windowArgs.push_back(args[++i]);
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
  if (!host_.startSockets()) {
    host_.messageBox(host_.loadString(IDP_SOCKETS_INIT_FAILED));
    return 1;
  }
  if (!host_.startAutomation(store_)) {
    host_.messageBox(host_.loadString(IDP_OLE_INIT_FAILED));
    return 1;
  }
  // Settings live under the user's Software\Tavorin\Mirevale (profile_).
  if (runEmbedded()) {
    // Started by an automation client: the entries are left as they are
    // and the main dialog runs as usual.
  } else if (cmd_.unregister) {
    if (!unregisterServer(store_)) {
      debugOut("Mirevale: cannot remove the automation entries: " +
               platform::RegistryStore::lastError());
      return 1;
    }
    return 0;
  } else {
    bool ok = registerServer(store_, host_.executablePath());
    if (!ok)
      debugOut("Mirevale: cannot write the automation entries: " +
               platform::RegistryStore::lastError());
    if (cmd_.registerOnly) return ok ? 0 : 1;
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
  std::string error;
  if (!platform::makeFolders(trackingFolder_, &error))
    debugOut("Mirevale: cannot create the tracking folder: " + error);
}

void CMirevaleApp::SaveSettings() {
  if (!saveSettings(profile_, settings))
    debugOut("Mirevale: cannot save the settings: " + platform::RegistryStore::lastError());
}

}  // namespace mirevale
