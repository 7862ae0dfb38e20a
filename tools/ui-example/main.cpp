// Runs the example dialog: on screen (Qt), rendered to a PNG, or headless
// from a script.
//   ui-example [--ui=qt|headless] [--ui-script FILE] [--ui-dump FILE] [--png FILE]
#include <cstdio>
#include <string>
#include <vector>

#include "example_dialog.h"
#include "platform/ui/headless.h"
#ifdef TAVORIN_HAVE_QT
#include "platform/ui/qt.h"
#endif

// Returns 2 for bad options or a failed setup, 1 when the picture or the headless run fails, and 0
// otherwise.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ui::UiOptions opt;
  std::string err;
  if (!ui::parseUiOptions(args, opt, err)) {
    std::fprintf(stderr, "ui-example: %s\n", err.c_str());
    return 2;
  }
  std::string png;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Anything still in args other than --png with a value ends in the usage message, including a
    // final --png without a file name.
    if (args[i] == "--png" && i + 1 < args.size()) {
      png = args[++i];
    } else {
      std::fprintf(stderr, "usage: ui-example [--ui=qt|headless] [--ui-script FILE] [--ui-dump FILE] [--png FILE]\n");
      return 2;
    }
  }
  ui::App app;
  app.title = "Example";
  bool headless = opt.backend == "headless";
#ifndef TAVORIN_HAVE_QT
  if (!headless) {
    std::fprintf(stderr, "ui-example: built without Qt; use --ui=headless\n");
    return 2;
  }
#endif
  if (headless) {
    ui::HeadlessRun run(app, opt);
    if (!run.started()) {
      std::fprintf(stderr, "ui-example: %s\n", run.error().c_str());
      return 2;
    }
    example::StationsDlg dlg;
    std::intptr_t r = dlg.DoModal();
    std::printf("result %ld\n", static_cast<long>(r));
    // The exit code comes from the script run, not from the dialog result printed above.
    return run.finish() ? 0 : 1;
  }
#ifdef TAVORIN_HAVE_QT
  // Static because Qt keeps a reference to the argument count. A count of 1 shows Qt the program
  // name but none of the options.
  static int qtArgc;
  qtArgc = argc > 0 ? 1 : 0;
  ui::QtBackend qt(app, qtArgc, argv);
  example::StationsDlg dlg;
  if (!png.empty()) {
    // Create does not wait for the user as DoModal does; pending events are then handled so the
    // dialog can paint before it is saved.
    if (!dlg.Create()) return 1;
    qt.processEvents();
    if (!qt.savePng(dlg, png)) {
      std::fprintf(stderr, "ui-example: cannot write %s\n", png.c_str());
      return 1;
    }
    return 0;
  }
  std::intptr_t r = dlg.DoModal();
  std::printf("result %ld\n", static_cast<long>(r));
#endif
  return 0;
}
