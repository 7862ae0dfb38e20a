// The About box, the version texts it shows and the tray icon. The main
// dialog loads the library: private network namespace only.
#include "about_dlg.h"
#include "automation.h"
#include "main_dlg.h"
#include "main_dlg_fixture.h"
#include "program_run.h"
#include "readelf_ref.h"
#include "text_format.h"

#include "platform/dynlib.h"
#include "platform/file_version.h"
#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace mirevale;

namespace {

// Checks the About box, the tray icon, automation's hold on the main dialog, the text formatter
// and the version notes, and finally runs the whole program. The fixture tests drive a real main
// dialog through the headless driver drv_ and change app_->settings before creating it. aboutLines
// opens the box through a callback while a loaded script dumps and closes it, then picks the list
// items out of the report. The plain tests need no dialog: they call the formatter and version
// readers directly, or start the executable with a script.
class AboutTray : public MainDialogFixture {
 protected:
  AboutTray() : MainDialogFixture("mvabout") {}
  // The About box's lines, as the dump of a script run inside the menu
  // command shows them.
  std::vector<std::string> aboutLines(std::function<bool()> open) {
    std::vector<std::string> lines;
    // Loaded before open() because the box is modal: open() cannot return until the script's click
    // on 1 closes it.
    EXPECT_TRUE(drv_->loadScript("dump \"about\"\nclick 1\n"));
    EXPECT_TRUE(open());
    std::string rep = drv_->report();
    // The list box's items in the last dump of the box.
    std::size_t at = rep.rfind("  listbox 1056 ");
    // Goes line by line from the one after the list box for as long as lines begin with the item
    // prefix, which is nine characters long.
    for (at = rep.find('\n', at) + 1; rep.compare(at, 9, "    item ") == 0; at = rep.find('\n', at) + 1) {
      std::size_t q = rep.find('"', at), end = rep.find('\n', at);
      // Leaves out both quotes. In a line with the quote at 11 and the newline at 16, 16 - 11 - 2
      // gives the three characters between them.
      lines.push_back(rep.substr(q + 1, end - q - 2));
    }
    EXPECT_NE(rep.find("dialog 100 \"About Mirevale\" @0,0,"), std::string::npos) << rep;
    // The icon static keeps its id as text, and Dialog::build turns that text into the icon
    // number, so 144 shows up twice.
    EXPECT_NE(rep.find(" icon 144 modal\n  static -1 \"144\" @14,14,48x48 icon 144\n"), std::string::npos)
        << rep;
    return lines;
  }
};

// Needs the library loaded, as the last two lines come from it. The box must show the same lines
// from the menu and from the system menu.
TEST_F(AboutTray, AboutShowsTheVersionsOfTheProgramAndTheLibraryLoaded) {
  auto dlg = makeDialog();
  ASSERT_TRUE(dlg->Create());
  ASSERT_TRUE(dlg->libraryModule().loaded());
  const std::vector<std::string> expected = {"Lorvik Configuration Utility Version 1.0.0.1",
                                             "Vantora PassThru Interface Version 1.8.1",
                                             "Vantora PassThru DLL Version 1.8.1.0"};
  EXPECT_EQ(aboutLines([&] { return drv_->menu(ID_HELP_ABOUT); }), expected);
  EXPECT_EQ(aboutLines([&] { return drv_->sysCommand(IDM_ABOUTBOX); }), expected);
  EXPECT_EQ(aboutLines([&] { return drv_->sysCommand(31); }), expected) << "ids 16 to 31 all open it";
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  dlg->DestroyWindow();
}

// Without the library the interface version falls back to zeros, and the DLL line stops after its
// trailing blank.
TEST_F(AboutTray, WithoutALibraryTheLibraryLinesSayNothingLoaded) {
  auto dlg = makeDialog(false);
  ASSERT_TRUE(dlg->Create());
  ASSERT_FALSE(dlg->libraryModule().loaded());
  EXPECT_EQ(aboutLines([&] { return drv_->menu(ID_HELP_ABOUT); }),
            (std::vector<std::string>{"Lorvik Configuration Utility Version 1.0.0.1",
                                      "Vantora PassThru Interface Version 0.0.0",
                                      "Vantora PassThru DLL Version "}));
  dlg->DestroyWindow();
}

TEST_F(AboutTray, TranslatedAboutTextsAreFilledByTheProgramNotByPrintf) {
  // A language's text holds only the conversions it was checked for; the
  // formatter fills them from the arguments and never reads past them.
  ui_.strings().set(IDS_ABOUT_VERSION, "Version %s (100%%)");
  // Only two of the three texts are replaced, so only those two lines are compared below. The
  // doubled percent sign in the first must come out as one.
  ui_.strings().set(IDS_ABOUT_INTERFACE, "Schnittstelle %d.%d.%d");
  auto dlg = makeDialog(false);
  ASSERT_TRUE(dlg->Create());
  auto lines = aboutLines([&] { return drv_->menu(ID_HELP_ABOUT); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Version 1.0.0.1 (100%)");
  EXPECT_EQ(lines[1], "Schnittstelle 0.0.0");
  dlg->DestroyWindow();
}

// textConversions gives the conversion letters in order, or nullopt for a text it refuses. A
// doubled percent sign takes no argument and adds no letter, so "100%% sure" is accepted with an
// empty list, which is different from a refusal.
TEST(TextFormat, ConversionsAndFilling) {
  struct Case {
    const char* text;
    std::optional<std::string> conversions;
  } cases[] = {
      {"Lorvik Configuration Utility Version %s", "s"},
      {"Vantora PassThru Interface Version %d.%d.%d", "ddd"},
      {"100%% sure", ""},
      {"%-8s|%05d|%.3s|%x", "sdsx"},
      {"%n", std::nullopt},
      {"%*d", std::nullopt},
      {"%ld", std::nullopt},
      {"trailing %", std::nullopt},
      {"%1$s", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(textConversions(c.text), c.conversions) << c.text;

  EXPECT_EQ(formatText("%-8s|%05d|%.3s|%x", {std::string("ab"), 42LL, std::string("abcdef"), 255LL}),
            "ab      |00042|abc|ff");
  EXPECT_EQ(formatText("%s and %s", {std::string("one")}), "one and ") << "a missing argument stays empty";
  // An argument of the wrong type is converted and not misread: a text given to %d yields 0, a
  // number given to %s its digits.
  EXPECT_EQ(formatText("%d", {std::string("x")}), "0");
  EXPECT_EQ(formatText("%s", {7LL}), "7");
  EXPECT_EQ(formatText("%n%s", {std::string("x")}), "%n%s") << "a refused text is not filled";
  // A sentence ends once: a system's reason that ends in a full stop takes
  // the place of the text's own.
  EXPECT_EQ(formatText("Cannot be saved: %s.\n\nLost.", {std::string("There is no room left on the disk.")}),
            "Cannot be saved: There is no room left on the disk.\n\nLost.");
  EXPECT_EQ(formatText("Cannot be saved: %s.", {std::string("no space")}), "Cannot be saved: no space.");
  // Here the bracket follows the argument, not a full stop, so the argument keeps its own.
  EXPECT_EQ(formatText("(%s). Next", {std::string("why.")}), "(why.). Next");
  // Just one full stop goes at each join: "B..." followed by the text's own stop stays "B...".
  EXPECT_EQ(formatText("%s. %s.", {std::string("A."), std::string("B...")}), "A. B...");
}

// Both 1 and -1 must give an icon, so the setting counts as on for either value. Each round
// creates a new dialog after changing the setting.
TEST_F(AboutTray, TrayIconFollowsHideMinimizedAndBringsTheDialogBack) {
  struct Case {
    int hideMinimized;
    bool icon;
  } cases[] = {{0, false}, {1, true}, {-1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hideMinimized);
    app_->settings.hideMinimized = c.hideMinimized;
    auto dlg = makeDialog(false);
    ASSERT_TRUE(dlg->Create());
    ASSERT_EQ(drv_->trayIcons().size(), c.icon ? 1u : 0u);
    if (!c.icon) {
      // This round skips the close step that the others use, so the clean-up is called by hand
      // before the window goes.
      dlg->cleanUp();
      dlg->DestroyWindow();
      continue;
    }
    // A reference into the driver's list, so it is read only while the icon is still there and not
    // after the close below.
    const ui::TrayRecord& icon = drv_->trayIcons()[0];
    EXPECT_EQ(icon.id, 0x1400u);
    EXPECT_EQ(icon.callbackMsg, 0x1400u);
    EXPECT_EQ(icon.tip, "Lorvik Configuration");
    EXPECT_EQ(icon.target, dlg->GetSafeHwnd());

    // Minimised by the user, a click restores it.
    ASSERT_TRUE(drv_->minimize());
    EXPECT_TRUE(dlg->IsIconic());
    ASSERT_TRUE(drv_->clickTray(0x1400));
    EXPECT_FALSE(dlg->IsIconic());
    EXPECT_TRUE(dlg->visibleFlag());
    // A second click while visible changes nothing.
    const std::string before = drv_->dump();
    ASSERT_TRUE(drv_->clickTray(0x1400));
    EXPECT_EQ(drv_->dump(), before);
    // Other notifications of the icon (other buttons, other ids) do nothing
    // and are answered 1.
    dlg->ShowWindow(ui::SW_HIDE);
    // wParam carries the icon's id and lParam the mouse message. Each call gets one of them wrong
    // while the dialog is hidden, so a wrongly accepted click would show it.
    EXPECT_EQ(dlg->SendMessage(WM_TRAY_NOTIFY, 0x1400, 0x0205), 1);
    EXPECT_EQ(dlg->SendMessage(WM_TRAY_NOTIFY, 0x1401, ui::WM_LBUTTONUP), 1);
    EXPECT_FALSE(dlg->visibleFlag());
    // Hidden, a click shows it.
    ASSERT_TRUE(drv_->clickTray(0x1400));
    EXPECT_TRUE(dlg->visibleFlag());

    // Closing removes the icon.
    ASSERT_TRUE(drv_->close());
    EXPECT_TRUE(drv_->trayIcons().empty());
    dlg->DestroyWindow();
  }
}

// Asks for an icon with no tray service present: creating and closing must still work, and the
// only trace is a line in the tracking file. The dialog is deleted before that file is read.
TEST_F(AboutTray, WithoutANotificationAreaATrackingLineAndTheProgramGoesOn) {
  ui_.setTrayIconService(nullptr);  // no tray service: as a desktop without one
  app_->settings.hideMinimized = 1;
  app_->settings.recordEvents = -1;
  auto dlg = makeDialog(false);
  ASSERT_TRUE(dlg->Create());
  EXPECT_FALSE(dlg->trayIconShown());
  EXPECT_TRUE(dlg->IsWindow());
  ASSERT_TRUE(drv_->close());
  dlg->DestroyWindow();
  dlg.reset();
  std::string tracking = readAll(app_->trackingFilePath());
  EXPECT_NE(tracking.find("No notification area on this desktop: the tray icon is not shown"),
            std::string::npos)
      << tracking;
}

// Stands in for the automation client and records the request numbers of both kinds of reply, so a
// test can check which request got which answer. The reason for a refusal is dropped.
struct FakeChannel : AutomationChannel {
  std::vector<std::uint64_t> created;
  std::vector<std::uint64_t> refused;
  void replyCreated(std::uint64_t r) override { created.push_back(r); }
  void replyRefused(std::uint64_t r, const std::string&) override { refused.push_back(r); }
};

// While an automation client holds the dialog, closing it must only hide it. The setting for the
// tray icon is on because the tray click is what brings it back between rounds.
TEST_F(AboutTray, AHeldDialogOnlyHidesAndEndsWhenLetGoHidden) {
  FakeChannel channel;
  Automation automation(channel);
  app_->automation = &automation;
  app_->settings.hideMinimized = 1;
  automation.requestCreate(7);  // before the window exists: held
  auto dlg = makeDialog(false);
  ASSERT_TRUE(dlg->Create());
  drv_->pumpUntilIdle();
  // The request came before the window, and its reply is expected only once the dialog exists and
  // the messages have been pumped.
  EXPECT_EQ(channel.created, std::vector<std::uint64_t>{7});
  ASSERT_NE(automation.proxy(), nullptr);
  // Dialog and proxy point at each other. Whichever goes first must clear the other's pointer,
  // which the end of this test and the next one check from either side.
  EXPECT_EQ(dlg->m_pAutoProxy, automation.proxy());
  EXPECT_EQ(automation.proxy()->m_pDialog, dlg.get());

  // Every way of closing hides it; a tray click brings it back.
  const std::vector<std::function<bool()>> closers = {
      [&] { return drv_->close(); }, [&] { return drv_->escape(); }, [&] { return drv_->menu(ID_FILE_EXIT); },
      [&] { return drv_->click("1"); }};
  // Hidden but not ended is the point of each round. The tray click then makes it visible again,
  // so that the next closer has something to hide.
  for (std::size_t i = 0; i < closers.size(); ++i) {
    ASSERT_TRUE(closers[i]()) << i;
    EXPECT_FALSE(dlg->visibleFlag()) << i;
    EXPECT_FALSE(dlg->ended()) << i;
    ASSERT_TRUE(drv_->clickTray(0x1400));
    EXPECT_TRUE(dlg->visibleFlag()) << i;
  }
  // A second creation is refused.
  automation.requestCreate(8);
  drv_->pumpUntilIdle();
  EXPECT_EQ(channel.refused, std::vector<std::uint64_t>{8});

  // Let go while hidden: clean-up and the end, with IDOK.
  ASSERT_TRUE(drv_->close());
  automation.requestRelease();
  drv_->pumpUntilIdle();
  EXPECT_EQ(automation.proxy(), nullptr);
  EXPECT_EQ(dlg->m_pAutoProxy, nullptr);
  EXPECT_TRUE(dlg->ended());
  EXPECT_EQ(dlg->result(), ui::IDOK);
  EXPECT_TRUE(dlg->closing()) << "cleaned up";
  EXPECT_TRUE(drv_->trayIcons().empty());
  dlg->DestroyWindow();
}

// The reverse order: the dialog is deleted while the proxy lives on. The proxy must then hold a
// null pointer, and release() must still succeed without a dialog.
TEST_F(AboutTray, TheDialogGoingFirstClearsTheProxysPointer) {
  FakeChannel channel;
  Automation automation(channel);
  app_->automation = &automation;
  auto dlg = makeDialog(false);
  ASSERT_TRUE(dlg->Create());
  automation.requestCreate(1);
  drv_->pumpUntilIdle();
  ASSERT_NE(automation.proxy(), nullptr);
  dlg->DestroyWindow();
  dlg.reset();
  EXPECT_EQ(automation.proxy()->m_pDialog, nullptr);
  EXPECT_TRUE(automation.release());
  // automation is a local variable and app_ belongs to the fixture, so the pointer is cleared
  // before the object goes out of scope.
  app_->automation = nullptr;
}

// The version notes of both deliverables, against readelf and against the
// library's own interface version.
TEST(VersionNotes, BothFilesCarryTheirVersionAndTheReaderAgrees) {
  // The expected version is read in two independent ways, by readelf and by the program's own
  // reader, so an error in one does not hide behind the other.
  bool found = false;
  EXPECT_EQ(readelfVersionNote(MIREVALE_EXE, &found), "1.0.0.1");
  EXPECT_TRUE(found);
  EXPECT_EQ(platform::fileVersionText(MIREVALE_EXE), "1.0.0.1");
  EXPECT_EQ(platform::fileVersionText(MIREVALE_EXE), programFileVersion());

  const std::string lib = TARNBRIDGE_LIB;
  std::string text = readelfVersionNote(lib, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(text, "1.8.1.0");
  EXPECT_EQ(platform::fileVersionText(lib), text);

  platform::LibraryHandle h = platform::loadLibrary(lib);
  ASSERT_NE(h, nullptr);
  auto fn = reinterpret_cast<int (*)(int*, int*, int*)>(platform::libraryExport(h, "ZuDllVersion"));
  ASSERT_NE(fn, nullptr);
  // Starts at -1 so that a value the function does not fill in makes the comparison fail.
  int v[3] = {-1, -1, -1};
  fn(&v[0], &v[1], &v[2]);
  char first3[48];
  std::snprintf(first3, sizeof first3, "%d.%d.%d.", v[0], v[1], v[2]);
  EXPECT_EQ(text.rfind(first3, 0), 0u) << text << " against " << first3;
}

// The program run headless: the box opens from the menu and the system
// menu, and a picture of it is kept.
TEST(AboutProgram, OpensFromTheMenuAndTheSystemMenuWithAPicture) {
  ScratchHome home("mvaboutprog");
  ASSERT_TRUE(home.ok());
  const std::string root = home.path();
  // The steps after menu and syscommand run inside the modal box. The picture is therefore taken
  // while it is open, and click 1 closes it each time; the last click 1 goes to the main dialog
  // and ends the program.
  writeText(root + "/script.txt", "menu 32772\npng \"" SCREENSHOT_DIR
                                  "/about.png\"\nclick 1\nsyscommand 16\n"
                                  "dump \"about\"\nclick 1\nclick 1\n");
  Outcome o = execute(root, {MIREVALE_EXE, "--ui=headless", "--ui-script", root + "/script.txt", "--ui-dump",
                             root + "/report.txt"});
  std::string rep = readAll(root + "/report.txt");
  // The exit status covers the script as a whole; the report and the error output are printed if
  // it is not 0.
  EXPECT_EQ(o.status, 0) << rep << o.err;
  EXPECT_NE(rep.find("    item 0 \"Lorvik Configuration Utility Version 1.0.0.1\"\n"
                     "    item 1 \"Vantora PassThru Interface Version 1.8.1\"\n"
                     "    item 2 \"Vantora PassThru DLL Version 1.8.1.0\"\n"),
            std::string::npos)
      << rep;
  // Tested before the next line, where substr would throw if the heading were missing. That line
  // expects nothing after the heading, which means no step reported an error.
  EXPECT_NE(rep.find("errors:\n"), std::string::npos);
  EXPECT_EQ(rep.substr(rep.find("errors:")), "errors:\n") << rep;
}

}  // namespace
