// The Mirevale program run as a technician's script would run it: headless,
// with its settings store and tracking folder in scratch folders.
#include "program/app.h"
#include "program_run.h"
#include "scratch_home.h"
#include "wait_for.h"
#include "services/registration.h"
#include "services/settings.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirevale;
using platform::RegRoot;
using platform::RegValue;

namespace {

class Program : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    store_ = std::make_unique<platform::RegistryStore>(root_ + "/config/Tavorin");
  }

  // Runs the program headless with a script; its report and standard error
  // are kept.
  int run(const std::string& script, std::vector<std::string> args = {}, const std::string& readOnly = "") {
    writeText(root_ + "/script.txt", script);
    std::vector<std::string> argv = {MIREVALE_EXE, "--ui=headless", "--ui-script",
                                     root_ + "/script.txt", "--ui-dump", root_ + "/report.txt"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::remove((root_ + "/report.txt").c_str());
    Outcome o = execute(root_, argv, {}, readOnly);
    report_ = readAll(root_ + "/report.txt");
    stderr_ = o.err;
    return o.status;
  }
  platform::RegKey settingsKey() {
    platform::RegKey tree = store_->snapshot(RegRoot::CurrentUser);
    const platform::RegKey* k = tree.find("Software\\Tavorin\\Mirevale\\settings");
    return k ? *k : platform::RegKey();
  }
  std::string trackingText() { return readAll(root_ + "/state/Tavorin/MirevaleTracking.txt"); }

  ScratchHome home_{"mvprog"};
  std::string root_, report_, stderr_;
  std::unique_ptr<platform::RegistryStore> store_;
};

}  // namespace

TEST_F(Program, FirstRunWritesTheSettingsDefaultsAndNothingElse) {
  ASSERT_EQ(run("dump \"start\"\nclick 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("dialog 102 \"Tavorin - Endpoint Discovery / SIP Configuration\" @0,0,800x600"),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\"\n"), std::string::npos)
      << report_;  // unchecked: recording off

  platform::RegKey tree = store_->snapshot(RegRoot::CurrentUser);
  const platform::RegKey* app = tree.find("Software\\Tavorin\\Mirevale");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->subkeyNames(), std::vector<std::string>{"settings"});
  const AppSettings defaults;
  std::vector<std::string> names;
  for (const auto& [name, value] : app->subkey("settings")->values()) names.push_back(name);
  std::vector<std::string> saved;
  for (const SettingDef& d : settingsTable()) {
    if (!d.saved) continue;
    saved.push_back(d.name);
    const RegValue* v = app->subkey("settings")->value(d.name);
    ASSERT_NE(v, nullptr) << d.name;
    switch (d.kind) {
      case SettingKind::Int: EXPECT_TRUE(*v == RegValue::ofInt(defaults.*d.intMember)) << d.name; break;
      case SettingKind::Word: EXPECT_TRUE(*v == RegValue::ofInt(defaults.*d.wordMember)) << d.name; break;
      case SettingKind::Text: EXPECT_TRUE(*v == RegValue::ofText(defaults.*d.textMember)) << d.name; break;
    }
  }
  EXPECT_EQ(names, saved);
  // Recording was off: no tracking file, and nothing on standard error.
  EXPECT_EQ(trackingText(), "");
  EXPECT_EQ(stderr_, "");
  // The developers' diagnostic lines come when asked for.
  setenv("MIREVALE_DEBUG_OUTPUT", "1", 1);
  int rc = run("click 1\n");
  unsetenv("MIREVALE_DEBUG_OUTPUT");
  ASSERT_EQ(rc, 0) << report_ << stderr_;
  EXPECT_NE(stderr_.find("Mirevale Version 1."), std::string::npos) << stderr_;
}

TEST_F(Program, SecondRunReadsTheStoredValuesBack) {
  ASSERT_EQ(run("click 1\n"), 0) << report_ << stderr_;
  platform::AppProfile p(*store_, "Tavorin", "Mirevale");
  ASSERT_TRUE(p.writeInt("settings", "recordEvents", 1));  // any non-zero: on
  ASSERT_TRUE(p.writeString("settings", "path", "/srv/help/"));
  ASSERT_TRUE(p.writeInt("settings", "DefaultSipRtpPort", 22000));
  ASSERT_TRUE(p.writeString("settings", "DefaultSipRelayCode", "42"));

  ASSERT_EQ(run("dump\nclick 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos)
      << report_;
  platform::RegKey k = settingsKey();
  EXPECT_EQ(static_cast<int>(k.value("recordEvents")->dword), -1);
  EXPECT_EQ(k.value("path")->data, "/srv/help");  // used (and kept) without the separator
  EXPECT_EQ(k.value("DefaultSipRtpPort")->dword, 22000u);
  EXPECT_EQ(k.value("DefaultSipRelayCode")->data, "42");
  std::string track = trackingText();
  EXPECT_NE(track.find(" Mirevale Application Version 1."), std::string::npos) << track;
  EXPECT_NE(track.find(" Mirevale Version 1."), std::string::npos) << track;
}

TEST_F(Program, RecordMenuSwitchesTheTrackingFile) {
  // Off -> on -> off -> on; the value stays 0 or -1 throughout.
  ASSERT_EQ(run("menu 32773\nmenu 32773\nmenu 32773\ndump\nmenu 32771\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos);
  EXPECT_EQ(static_cast<int>(settingsKey().value("recordEvents")->dword), -1);
  std::string track = trackingText();
  std::size_t first = track.find("running"), second = track.find("running", first + 1);
  EXPECT_NE(first, std::string::npos) << track;
  EXPECT_NE(second, std::string::npos) << track;
  ASSERT_EQ(run("menu 32773\nclick 1\n"), 0);
  EXPECT_EQ(static_cast<int>(settingsKey().value("recordEvents")->dword), 0);
}

TEST_F(Program, RegserverAndUnregserverRunWithoutADialog) {
  ASSERT_EQ(run("", {"-Regserver"}), 0) << report_ << stderr_;
  EXPECT_EQ(report_.find("dialog 102"), std::string::npos) << report_;
  EXPECT_TRUE(isServerRegistered(*store_));
  auto server = store_->getValue(RegRoot::ClassesRoot, std::string("CLSID\\") + kClsid + "\\LocalServer32", "");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->data.substr(server->data.rfind('/') + 1), "Mirevale");
  EXPECT_FALSE(store_->keyExists(RegRoot::CurrentUser, "Software\\Tavorin"));

  ASSERT_EQ(run("", {"/UNREGSERVER"}), 0) << report_ << stderr_;
  EXPECT_EQ(report_.find("dialog 102"), std::string::npos);
  EXPECT_FALSE(isServerRegistered(*store_));
  EXPECT_FALSE(store_->keyExists(RegRoot::ClassesRoot, kProgId));
}

TEST_F(Program, ScriptErrorsFailTheRun) {
  EXPECT_NE(run("click 4242\nclick 1\n"), 0);
  EXPECT_NE(run("nonsense verb\n"), 0);
}

// ---- The command line -----------------------------------------------------------

TEST_F(Program, HelpVersionAndOptionErrors) {
  Outcome help = execute(root_, {MIREVALE_EXE, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"Usage: Mirevale [OPTION]...", "--ui=headless", "--ui-script FILE", "--ui-dump FILE",
                           "-Regserver", "-Unregserver", "-Embedding", "--version", "TCP port 3000",
                           "$XDG_CONFIG_HOME/Tavorin/", "MirevaleTracking.txt", "MIREVALE_DEBUG_OUTPUT"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  EXPECT_EQ(execute(root_, {MIREVALE_EXE, "-h"}).out, help.out);

  // The program's version and the library's, from the library it would load
  // (next to it).
  Outcome version = execute(root_, {MIREVALE_EXE, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out.rfind("Mirevale " + std::string(programFileVersion()) + "\nTarnbridge ", 0), 0u)
      << version.out;
  EXPECT_NE(version.out.find("libTarnbridge.so)\n"), std::string::npos) << version.out;
  EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(\nTarnbridge \d+\.\d+\.\d+ \()"))) << version.out;

  struct Bad {
    std::vector<std::string> args;
    std::string first;
  } bad[] = {
      {{"--frobnicate"}, "Mirevale: unknown option '--frobnicate'\n"},
      {{"-Regserver", "--regserver"}, "Mirevale: unknown option '--regserver'\n"},
      {{"/Bogus"}, "Mirevale: unknown option '/Bogus'\n"},
      {{"--ui-scrip", "x"}, "Mirevale: unknown option '--ui-scrip'\n"},
      {{"somefile.txt"}, "Mirevale: unexpected argument 'somefile.txt'\n"},
      {{"--ui=windows"}, "Mirevale: unknown --ui backend \"windows\" (headless or qt)\n"},
      {{"--ui=headless", "--ui-script"}, "Mirevale: --ui-script needs a file name\n"},
      // An unknown option is an error wherever it stands: nothing is
      // printed or run first.
      {{"--version", "--bogus"}, "Mirevale: unknown option '--bogus'\n"},
      {{"--bogus", "--version"}, "Mirevale: unknown option '--bogus'\n"},
      {{"--help", "/Bogus"}, "Mirevale: unknown option '/Bogus'\n"},
      {{"-Regserver", "stray"}, "Mirevale: unexpected argument 'stray'\n"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> argv = {MIREVALE_EXE};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    Outcome o = execute(root_, argv);
    EXPECT_EQ(o.status, 2) << b.first;
    EXPECT_EQ(o.err, b.first + "Try 'Mirevale --help' for the options it takes.\n");
    EXPECT_EQ(o.out, "");
  }
  // Nothing ran: no settings were written.
  EXPECT_FALSE(store_->keyExists(RegRoot::CurrentUser, "Software"));
}

TEST_F(Program, WithoutADisplayTheWindowIsNotAttempted) {
  Outcome o = execute(root_, {MIREVALE_EXE}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Mirevale: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
            "Run it without a window with --ui=headless (see --help), or draw the window offscreen with "
            "QT_QPA_PLATFORM=offscreen.\n");
  o = execute(root_, {MIREVALE_EXE, "--ui=qt"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("(QT_QPA_PLATFORM names xcb, but DISPLAY is not set)"), std::string::npos) << o.err;
  EXPECT_FALSE(store_->keyExists(RegRoot::CurrentUser, "Software"));
}

// A display that is named but cannot be reached is found out before Qt
// starts (Qt would abort the program): the message names it, and the run
// ends with status 1 and the hint, having written nothing.
TEST_F(Program, ADisplayThatCannotBeOpenedIsNamedBeforeQtStarts) {
  const std::string hint =
      "Run it without a window with --ui=headless (see --help), or draw the window offscreen with "
      "QT_QPA_PLATFORM=offscreen.\n";
  // No X server listens on display 4711 here: the test runs in a network
  // namespace of its own, and no socket file of that number exists.
  ASSERT_NE(::access("/tmp/.X11-unix/X4711", F_OK), 0);
  struct Case {
    std::vector<std::string> env;
    std::string cause;
  } const cases[] = {
      {{"DISPLAY=:4711", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
       "the X display ':4711' cannot be opened: no X server answers there, or it refused the connection"},
      {{"DISPLAY=localhost:4711.0", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
       "the X display 'localhost:4711.0' cannot be opened: no X server answers there, or it refused the "
       "connection"},
      {{"DISPLAY=:4711", "WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=xcb"},
       "the X display ':4711' cannot be opened: no X server answers there, or it refused the connection"},
      {{"DISPLAY=no-display-here", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
       "the X display 'no-display-here' cannot be opened: that is not a display name"},
      // This Qt has no Wayland platform and would try X.
      {{"DISPLAY", "WAYLAND_DISPLAY=wayland-9", "QT_QPA_PLATFORM"},
       "WAYLAND_DISPLAY is set, but this program's Qt draws on X only (it has no Wayland platform) and "
       "DISPLAY "
       "is not set"},
  };
  for (const Case& c : cases) {
    Outcome o = execute(root_, {MIREVALE_EXE}, c.env);
    EXPECT_EQ(o.status, 1) << c.cause;
    EXPECT_EQ(o.err, "Mirevale: no display to open the window on (" + c.cause + ").\n" + hint);
    EXPECT_EQ(o.out, "");
  }
  // Every platform of a list is tried; the message gives each one's cause.
  Outcome o = execute(root_, {MIREVALE_EXE, "--ui=qt"}, {"DISPLAY=:4711", "QT_QPA_PLATFORM=wayland;xcb"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("wayland"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("; the X display ':4711' cannot be opened"), std::string::npos) << o.err;
  EXPECT_FALSE(store_->keyExists(RegRoot::CurrentUser, "Software"));
}

// Writing and removing the automation entries opens no window: it works
// without a display (and with one that cannot be reached), in every
// spelling the switches take.
TEST_F(Program, RegistrationFromATerminalNeedsNoDisplay) {
  const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  const std::vector<std::string> deadDisplay = {"DISPLAY=:4711", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  struct Case {
    std::string sw;
    bool registers;
    std::vector<std::string> env;
  } const cases[] = {
      {"-Regserver", true, noDisplay},   {"-Unregserver", false, noDisplay},
      {"/REGSERVER", true, deadDisplay}, {"/unregserver", false, noDisplay},
      {"-register", true, noDisplay},    {"-Unregister", false, deadDisplay},
  };
  for (const Case& c : cases) {
    Outcome o = execute(root_, {MIREVALE_EXE, c.sw}, c.env);
    EXPECT_EQ(o.status, 0) << c.sw << "\n" << o.err;
    EXPECT_EQ(o.err, "") << c.sw;
    EXPECT_EQ(o.out, "") << c.sw;
    EXPECT_EQ(isServerRegistered(*store_), c.registers) << c.sw;
    EXPECT_EQ(readAll(root_ + "/data/dbus-1/services/Mirevale.Application.service").empty(), !c.registers)
        << c.sw;
  }
  // Registration writes no settings.
  EXPECT_FALSE(store_->keyExists(RegRoot::CurrentUser, "Software\\Tavorin"));
}

// ---- Broken environments, each in a scratch home ------------------------------------

TEST_F(Program, RecordingThatCannotStartIsSaidAndStaysOn) {
  // The tracking folder cannot be made: a file holds its name.
  ASSERT_EQ(mkdir((root_ + "/state").c_str(), 0700), 0);
  writeText(root_ + "/state/Tavorin", "not a folder");
  const std::string box = "Program events cannot be recorded: the file '" + root_ +
                          "/state/Tavorin/MirevaleTracking.txt' cannot be opened ('" + root_ +
                          "/state/Tavorin' is a file, not a folder).\n\n"
                          "Recording stays switched on and is tried again at the next start.";
  // Switched on from the menu: the box, the tick stays.
  ASSERT_EQ(run("answer OK " + ui::quoteText(box) + "\nmenu 32773\ndump\nclick 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos) << report_;
  EXPECT_EQ(static_cast<int>(settingsKey().value("recordEvents")->dword), -1);
  // On at start: the same box as the dialog opens; the value stays on.
  ASSERT_EQ(run("answer OK " + ui::quoteText(box) + "\ndump\nclick 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos) << report_;
  EXPECT_EQ(static_cast<int>(settingsKey().value("recordEvents")->dword), -1);
  EXPECT_EQ(readAll(root_ + "/state/Tavorin"), "not a folder");
  // Once the folder can be made, recording works again.
  std::remove((root_ + "/state/Tavorin").c_str());
  ASSERT_EQ(run("click 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(trackingText().find(" Mirevale Application Version "), std::string::npos);
}

TEST_F(Program, ASettingsFolderThatIsAFileEndsStartUpWithItsCause) {
  ASSERT_EQ(mkdir((root_ + "/config").c_str(), 0700), 0);
  writeText(root_ + "/config/Tavorin", "keep me");
  const std::string folder = root_ + "/config/Tavorin";
  EXPECT_EQ(run("answer OK " +
                ui::quoteText("OLE initialization failed.  The settings folder '" + folder + "' cannot be used: '" +
                              folder + "' is a file, not a folder.") +
                "\n"),
            1)
      << report_ << stderr_;
  EXPECT_EQ(report_.find("dialog 102"), std::string::npos);
  EXPECT_NE(report_.find("message boxes:\n  OK \"OLE initialization failed."), std::string::npos) << report_;
  EXPECT_EQ(report_.find("errors:\n  "), std::string::npos) << report_;
  EXPECT_EQ(readAll(folder), "keep me");
}

TEST_F(Program, AReadOnlySettingsFolderIsSaidAtStartAndAtTheEndAndNothingIsLost) {
  // A first run leaves settings; one of them is the user's own.
  ASSERT_EQ(run("click 1\n"), 0) << report_ << stderr_;
  platform::AppProfile p(*store_, "Tavorin", "Mirevale");
  ASSERT_TRUE(p.writeInt("settings", "DefaultSipRtpPort", 22000));
  const std::string before = readAll(store_->fileOf(RegRoot::CurrentUser));
  const std::string classesBefore = readAll(store_->fileOf(RegRoot::ClassesRoot));

  // Read-only: one box at start-up (the first write); the program runs
  // normally; and one at the end, where saving fails again and the
  // session's changes are lost: that one is always said.
  ASSERT_EQ(run("answer OK \"The settings cannot be saved: *'" + store_->folder() +
                    "*': Read-only file system.\\n\\nThe program goes on with the settings it read*\"\n"
                    "answer OK \"The settings cannot be saved: *'" + store_->folder() +
                    "*': Read-only file system.\\n\\nThe settings files are left as they were; the changes made in "
                    "this session are lost.\"\n"
                    "menu 32773\ndump\nclick 1\n",
                {}, store_->folder()),
            0)
      << report_ << stderr_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos);
  EXPECT_EQ(report_.find("(unexpected)"), std::string::npos) << report_;
  EXPECT_NE(report_.find("the changes made in this session are lost."), std::string::npos) << report_;
  // What was there is there.
  EXPECT_EQ(readAll(store_->fileOf(RegRoot::CurrentUser)), before);
  EXPECT_EQ(readAll(store_->fileOf(RegRoot::ClassesRoot)), classesBefore);
  EXPECT_EQ(settingsKey().value("DefaultSipRtpPort")->dword, 22000u);

  // Started by an automation client nothing is written at start: the end
  // is the first write, and says so.
  ASSERT_EQ(run("answer OK \"The settings cannot be saved: *Read-only file system.\\n\\nThe settings files are left "
                "as they were; the changes made in this session are lost.\"\nclick 1\n",
                {"-Embedding"}, store_->folder()),
            0)
      << report_ << stderr_;
  EXPECT_EQ(readAll(store_->fileOf(RegRoot::CurrentUser)), before);
}

TEST_F(Program, ADamagedSettingsFileIsRepairedAndSaid) {
  ASSERT_TRUE(store_->ensureFolder());
  const std::string damaged =
      "[Software\\Tavorin\\Mirevale\\settings]\n"
      "\"DefaultSipRtpPort\" = dword:22000\n"
      "this line is not a setting\n"
      "\"DefaultSipRelayCode\" = text:\"42\"\n"
      "\"recordEvents\" = dword:\n";
  const std::string file = store_->fileOf(RegRoot::CurrentUser);
  writeText(file, damaged);
  ASSERT_EQ(run("answer OK \"The settings file '" + file + "' was damaged ('" + file +
                    "': line 3: *).  What could be read is used and has been written back; the damaged file is "
                    "kept as '" +
                    file + ".damaged'.\"\nclick 1\n"),
            0)
      << report_ << stderr_;
  EXPECT_EQ(report_.find("(unexpected)"), std::string::npos) << report_;
  // Nothing lost: the damaged text is kept whole, the good values live on.
  EXPECT_EQ(readAll(file + ".damaged"), damaged);
  platform::RegKey k = settingsKey();
  EXPECT_EQ(k.value("DefaultSipRtpPort")->dword, 22000u);
  EXPECT_EQ(k.value("DefaultSipRelayCode")->data, "42");
  EXPECT_EQ(store_->fileState(RegRoot::CurrentUser), platform::RegistryStore::FileState::Read);
  // The next start has nothing to say.
  ASSERT_EQ(run("click 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("message boxes:\nerrors:\n"), std::string::npos) << report_;
}

// A second copy next to a running one: the library cannot take its UDP
// ports, and the box says so and that another copy may be running; no text
// becomes a list row.
TEST_F(Program, ASecondCopySaysWhyItCannotStart) {
  // The first copy stays until the test ends it (SIGTERM below); the wait
  // is only its upper bound, past the program's time limit.
  writeText(root_ + "/first.txt", "wait 900000\nclick 1\n");
  const pid_t first = fork();
  if (first == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(MIREVALE_EXE, MIREVALE_EXE, "--ui=headless", "--ui-script", (root_ + "/first.txt").c_str(), "--ui-dump",
            (root_ + "/first-report.txt").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(first, 0);
  // The first holds the command port (5001, 0x1389) once its library runs.
  auto bound = [] { return readAll("/proc/net/udp").find(":1389 ") != std::string::npos; };
  EXPECT_TRUE(simutil::waitFor(bound, 60000));

  const int status = run(
      "answer OK \"Tarnbridge cannot use its UDP ports 5001 and 5002: another program holds them.  Another copy of "
      "this program may be running*\" \"Failed to start Tarnbridge\"\ndump \"second\"\nclick 1\n");
  ::kill(first, SIGTERM);
  ::waitpid(first, nullptr, 0);
  ASSERT_EQ(status, 0) << report_ << stderr_;
  EXPECT_EQ(report_.find("ZuStart"), std::string::npos) << report_;
  EXPECT_EQ(report_.find("    row 0"), std::string::npos) << report_;  // the list stays empty
}
