// Mirevale: the technician's configuration program.
//
//   Mirevale [-Regserver | -Unregserver | -Embedding | -Automation]
//            [--ui=headless|qt] [--ui-script FILE] [--ui-dump FILE]
#include "app.h"
#include "ui_host.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
  std::unique_ptr<ui::TestDriver> driver;
  // Without a window backend the dialogs run headless: from the script when
  // one is given, else they end at once.
  driver = std::make_unique<ui::TestDriver>(uiApp);
  if (!uiOptions.script.empty() && !driver->loadScriptFile(uiOptions.script)) {
    std::fprintf(stderr, "Mirevale: cannot use the script '%s'\n", uiOptions.script.c_str());
    for (const auto& e : driver->errors()) std::fprintf(stderr, "  %s\n", e.c_str());
    return 2;
  }

  mirevale::UiHost host(uiApp);
  int rc;
  {
    mirevale::CMirevaleApp app(host, platform::RegistryStore::user());
    rc = app.InitInstance(mirevale::parseCommandLine(args));
  }

  if (driver) {
    bool clean = driver->finish();
    if (!uiOptions.dump.empty() && !driver->writeReport(uiOptions.dump)) {
      std::fprintf(stderr, "Mirevale: cannot write '%s'\n", uiOptions.dump.c_str());
      if (rc == 0) rc = 2;
    }
    if (!clean) {
      for (const auto& e : driver->errors()) std::fprintf(stderr, "Mirevale: script: %s\n", e.c_str());
      if (rc == 0) rc = 3;
    }
  }
  return rc;
}
