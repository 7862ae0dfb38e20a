// Mirevale: the technician's configuration program. `Mirevale --help` says
// how to run it.
//
// With --ui=headless the dialogs run without a screen, driven by the script;
// the report (dumps, message boxes shown, errors) goes to the dump file.
#include "program/app.h"
#include "program/ui_host.h"
#include "services/automation.h"
#include "services/library.h"
#include "services/tracking.h"

#include "platform/bus/factory_server.h"
#include "platform/registry.h"
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"
#ifdef TAVORIN_HAVE_QT
#include "platform/ui/qt.h"
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char kUsage[] =
    "Usage: Mirevale [OPTION]...\n"
    "Finds the intercom endpoints on the local networks (it broadcasts on every\n"
    "network adapter and listens on TCP port 3000) and edits their settings.\n"
    "\n"
    "Window:\n"
    "  --ui=qt                 the window (the default); needs a display, or\n"
    "                          QT_QPA_PLATFORM=offscreen to draw it nowhere\n"
    "  --ui=headless           no window: the dialogs follow a script\n"
    "  --ui-script FILE        the script of a headless run, one step a line\n"
    "                          (click, settext, answer, wait, dump, png, ...;\n"
    "                          see README.md)\n"
    "  --ui-dump FILE          where a headless run writes its report\n"
    "\n"
    "Automation switches (with - or /, in any case):\n"
    "  -Regserver, -Register   write the automation entries, then end\n"
    "  -Unregserver, -Unregister\n"
    "                          remove them, then end\n"
    "  -Embedding, -Automation started by an automation client\n"
    "\n"
    "  --help                  this text\n"
    "  --version               the program's and the library's versions\n"
    "\n"
    "Settings: $XDG_CONFIG_HOME/Tavorin/ (else ~/.config/Tavorin/).\n"
    "Tracking file (Tools > Record Program Events to File):\n"
    "  $XDG_STATE_HOME/Tavorin/MirevaleTracking.txt (else ~/.local/state/Tavorin/).\n"
    "MIREVALE_DEBUG_OUTPUT=1 prints the program's diagnostic lines on standard error.\n";

constexpr const char kHint[] = "Try 'Mirevale --help' for the options it takes.";

int usageError(const std::string& what) {
  std::fprintf(stderr, "Mirevale: %s\n%s\n", what.c_str(), kHint);
  return 2;
}

// The program's version and that of the library it would load.
int printVersion() {
  std::printf("Mirevale %s\n", mirevale::programFileVersion());
  mirevale::LibraryModule module;
  if (!module.load(mirevale::defaultLibraryPaths())) {
    std::printf("Tarnbridge: not found (%s)\n",
                module.error().empty() ? "no library next to the program" : module.error().c_str());
    return 0;
  }
  mirevale::LibraryEntries entries;
  entries.resolve(module.handle());
  int v[3] = {0, 0, 0};
  if (auto fn = entries.ZuDllVersion()) fn(&v[0], &v[1], &v[2]);
  std::printf("Tarnbridge %d.%d.%d (%s)\n", v[0], v[1], v[2], module.path().c_str());
  return 0;
}

// The session bus as the automation side sees it.
class BusChannel : public mirevale::AutomationChannel {
public:
  void replyCreated(std::uint64_t request) override {
    if (server) server->replyCreated(request);
  }
  void replyRefused(std::uint64_t request, const std::string& why) override {
    if (server) server->replyFailed(request, mirevale::kInstanceTakenError, why);
  }
  std::unique_ptr<platform::bus::FactoryServer> server;
};

// driver: the headless driver of a scripted run (null otherwise), offered
// the automation's states for "waitstate" steps.
int runApp(ui::App& uiApp, const std::vector<std::string>& args, ui::TestDriver* driver = nullptr) {
  mirevale::UiHost host(uiApp);
  mirevale::CMirevaleApp app(host, platform::RegistryStore::user());
  const mirevale::CommandLineInfo cmd = mirevale::parseCommandLine(args);
  BusChannel channel;
  mirevale::Automation automation(channel);
  if (cmd.runEmbedded || cmd.runAutomated) {
    // Only a run a client started serves the factory, and it claims the
    // name before the dialog runs.
    platform::bus::FactoryConfig config;
    config.busName = mirevale::kBusName;
    config.factoryPath = mirevale::kFactoryPath;
    config.factoryInterface = mirevale::kFactoryInterface;
    config.createMethod = "CreateInstance";
    config.instancePath = mirevale::kInstancePath;
    config.instanceInterface = mirevale::kInstanceInterface;
    config.lifetimeInterface = mirevale::kLifetimeInterface;
    config.releaseMethod = "Release";
    config.instanceTakenError = mirevale::kInstanceTakenError;
    config.notHeldError = mirevale::kNotHeldError;
    platform::bus::FactoryEvents events;
    events.create = [&automation](std::uint64_t request) { automation.requestCreate(request); };
    events.release = [&automation](const std::string& why) {
      mirevale::debugOut("Mirevale: the automation client let go: " + why);
      automation.requestRelease();
    };
    std::string why;
    channel.server = platform::bus::startFactoryServer(config, std::move(events), why);
    if (channel.server)
      app.automation = &automation;
    else
      std::fprintf(stderr, "Mirevale: no automation object on the session bus (%s); running as a plain start\n",
                   why.c_str());
  }
  struct OfferedStates {
    ui::TestDriver* driver;
    ~OfferedStates() {
      if (!driver) return;
      driver->withdrawState("taken");
      driver->withdrawState("released");
    }
  } offered{driver};
  if (driver) {
    driver->offerState("taken", [&automation] { return automation.taken(); });
    driver->offerState("released", [&automation] { return automation.released(); });
  }
  int rc = app.InitInstance(cmd);
  channel.server.reset();  // its thread calls into automation
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Every argument is read before anything runs: an unknown option is an
  // error wherever it stands, --help and --version included.
  std::vector<std::string> args;
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?" || a == "/?")
      help = true;
    else if (a == "--version")
      version = true;
    else
      args.push_back(a);
  }

  ui::UiOptions uiOptions;
  std::string error;
  if (!ui::parseUiOptions(args, uiOptions, error)) return usageError(error);
  mirevale::CommandLineInfo cmd = mirevale::parseCommandLine(args);
  if (!cmd.ignored.empty()) {
    const std::string& first = cmd.ignored.front();
    bool option = first.size() > 1 && (first[0] == '-' || (first[0] == '/' && first.find('/', 1) == std::string::npos));
    return usageError((option ? "unknown option '" : "unexpected argument '") + first + "'");
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (version) return printVersion();

  ui::App uiApp;
  uiApp.title = "Mirevale";
  bool headless = uiOptions.backend == "headless";
  if (!headless && (!uiOptions.script.empty() || !uiOptions.dump.empty()))
    return usageError("--ui-script and --ui-dump need --ui=headless");
  // Writing or removing the automation entries opens no window: it needs no
  // display, and what goes wrong is said on standard error.
  const bool registrationOnly = (cmd.registerOnly || cmd.unregister) && !cmd.runEmbedded && !cmd.runAutomated;
  if (!headless && registrationOnly) return runApp(uiApp, args);
#ifndef TAVORIN_HAVE_QT
  if (!headless) {
    std::fprintf(stderr, "Mirevale: built without a window backend; use --ui=headless\n");
    return 2;
  }
#else
  if (!headless) {
    // A display that is named but cannot be reached is found out here, not
    // by Qt, which would abort the program.
    if (!ui::windowsCanBeShown(error)) {
      std::fprintf(stderr,
                   "Mirevale: no display to open the window on (%s).\n"
                   "Run it without a window with --ui=headless (see --help), or draw the window "
                   "offscreen with QT_QPA_PLATFORM=offscreen.\n",
                   error.c_str());
      return 1;
    }
    static int qtArgc;
    qtArgc = argc > 0 ? 1 : 0;
    ui::QtBackend qt(uiApp, qtArgc, argv);
    return runApp(uiApp, args);
  }
#endif

#ifdef TAVORIN_HAVE_QT
  // The session bus side runs on Qt's event machinery.
  {
    const mirevale::CommandLineInfo c = mirevale::parseCommandLine(args);
    if (c.runEmbedded || c.runAutomated) ui::ensureOffscreenQtApplication();
  }
#endif
  ui::TestDriver driver(uiApp, false);
  // A technician's script never goes on past a step that failed: what it
  // would do next may touch an endpoint it did not mean to.
  driver.setStopAtFirstError(true);
#ifdef TAVORIN_HAVE_QT
  // "png FILE" steps draw the dialog with the Qt backend, offscreen.
  driver.setPngWriter([&uiApp](const ui::Dialog& dlg, const std::string& path, std::string& why) {
    return ui::renderPng(uiApp, dlg, path, why);
  });
#endif
  if (!uiOptions.script.empty() && !driver.loadScriptFile(uiOptions.script)) {
    std::fprintf(stderr, "Mirevale: cannot use the script '%s'\n", uiOptions.script.c_str());
    for (const auto& e : driver.errors()) std::fprintf(stderr, "  %s\n", e.c_str());
    return 2;
  }
  int rc = runApp(uiApp, args, &driver);
  bool clean = driver.finish();
  if (!uiOptions.dump.empty() && !driver.writeReport(uiOptions.dump)) {
    std::fprintf(stderr, "Mirevale: cannot write '%s'\n", uiOptions.dump.c_str());
    if (rc == 0) rc = 2;
  }
  if (!clean) {
    for (const auto& e : driver.errors()) std::fprintf(stderr, "Mirevale: script: %s\n", e.c_str());
    if (rc == 0) rc = 3;
  }
  return rc;
}
