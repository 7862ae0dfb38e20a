// Mirevale: the technician's configuration program.
//
//   Mirevale [-Regserver | -Unregserver | -Embedding | -Automation]
//            [--ui=qt|headless] [--ui-script FILE] [--ui-dump FILE]
//
// With --ui=headless the dialogs run without a screen, driven by the script;
// the report (dumps, message boxes shown, errors) goes to the dump file.
#include "app.h"
#include "ui_host.h"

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

// Both backends run the program through here. The locals go in reverse order on return, so the app
// is destroyed before the host it was given, and both are gone before the caller goes on.
int runApp(ui::App& uiApp, const std::vector<std::string>& args) {
  mirevale::UiHost host(uiApp);
  mirevale::CMirevaleApp app(host, platform::RegistryStore::user());
  return app.InitInstance(mirevale::parseCommandLine(args));
}

}  // namespace

// Returns 2 when set-up or the report fails, 3 when only the script failed, otherwise the
// program's own code.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ui::UiOptions uiOptions;
  std::string error;
  if (!ui::parseUiOptions(args, uiOptions, error)) {
    std::fprintf(stderr, "Mirevale: %s\n", error.c_str());
    return 2;
  }

  ui::App uiApp;
  uiApp.title = "Mirevale";
  bool headless = uiOptions.backend == "headless";
#ifndef TAVORIN_HAVE_QT
  if (!headless) {
    std::fprintf(stderr, "Mirevale: built without a window backend; use --ui=headless\n");
    return 2;
  }
#else
  if (!headless) {
    static int qtArgc;
    // At most the program name is counted: an argc of 4 becomes 1, so the backend is not handed
    // the options.
    qtArgc = argc > 0 ? 1 : 0;
    ui::QtBackend qt(uiApp, qtArgc, argv);
    return runApp(uiApp, args);
  }
#endif

  ui::TestDriver driver(uiApp, false);
  if (!uiOptions.script.empty() && !driver.loadScriptFile(uiOptions.script)) {
    std::fprintf(stderr, "Mirevale: cannot use the script '%s'\n", uiOptions.script.c_str());
    for (const auto& e : driver.errors()) std::fprintf(stderr, "  %s\n", e.c_str());
    return 2;
  }
  int rc = runApp(uiApp, args);
  // Runs after the dialogs have ended and before the report is written, which happens even when
  // the script failed.
  bool clean = driver.finish();
  if (!uiOptions.dump.empty() && !driver.writeReport(uiOptions.dump)) {
    std::fprintf(stderr, "Mirevale: cannot write '%s'\n", uiOptions.dump.c_str());
    if (rc == 0) rc = 2;
  }
  if (!clean) {
    for (const auto& e : driver.errors()) std::fprintf(stderr, "Mirevale: script: %s\n", e.c_str());
    // An earlier code wins: if the report failed too, rc is already 2 and stays so, though the
    // script's errors are still printed.
    if (rc == 0) rc = 3;
  }
  return rc;
}
