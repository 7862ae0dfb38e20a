// Start-up, settings and registration of the application object, with the
// window layer replaced by a recording host.
#include "full_disk.h"
#include "scratch_home.h"
#include "app.h"
#include "registration.h"
#include "settings.h"
#include "ui_host.h"

#include "platform/process.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

using namespace mirevale;
using platform::RegRoot;
using platform::RegValue;

namespace {

// Runs CMirevaleApp::InitInstance from start to end on a file-backed registry store in a scratch
// home, then checks the return code, stored values, message boxes and files left behind. Tests on
// the fixture mostly go through run(), which parses the switches and builds a fresh application
// over a shared host and store, so the store carries state from one run to the next. RecordingHost
// replaces the window layer: it counts dialogs, keeps box texts and hands the live application to
// whileRunning. Some later tests use UiHost with a scripted TestDriver instead, and two put the
// files on a small disk that runs full.
class RecordingHost : public AppHost {
public:
  // False fails the step before the base class is called. True does not force success, since the
  // base result still counts; the blocked store folder in PlatformFailuresShowTheirMessageAndEnd
  // depends on that.
  bool socketsOk = true, automationOk = true;
  std::vector<std::string> boxes;
  // Neither these counters nor boxes are reset between runs, so expectations are running totals:
  // after two runs with a dialog, dialogsRun is 2.
  int dialogsMade = 0, dialogsRun = 0;
  // Called from inside the modal run, after the settings are loaded and before they are saved, so
  // what it changes in app.settings reaches the store. It stays set for later runs until replaced,
  // and may be empty.
  std::function<void(CMirevaleApp&)> whileRunning;

  bool startSockets() override { return socketsOk && AppHost::startSockets(); }
  bool startAutomation(platform::RegistryStore& s) override {
    return automationOk && AppHost::startAutomation(s);
  }
  // A fixed path, so the LocalServer32 entry can be compared exactly wherever the test binary
  // lies.
  std::string executablePath() override { return "/opt/tavorin/bin/Mirevale"; }
  void messageBox(const std::string& text) override { boxes.push_back(text); }
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp& app) override {
    ++dialogsMade;
    // Holds plain references to the host and the application, so it must not outlive either.
    struct Dlg : MainDialogHandle {
      RecordingHost& host;
      CMirevaleApp& app;
      Dlg(RecordingHost& h, CMirevaleApp& a) : host(h), app(a) {}
      long runModal() override {
        ++host.dialogsRun;
        if (host.whileRunning) host.whileRunning(app);
        // The dialog's own result, which is not what InitInstance returns: runs that end through
        // here are still expected to give 0.
        return 1;
      }
    };
    return std::make_unique<Dlg>(*this, app);
  }
};

class AppStartup : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    // Built here and not as a plain member, so that the scratch home has been checked before the
    // default folder is worked out.
    store_ = std::make_unique<platform::RegistryStore>(platform::RegistryStore::defaultFolder());
  }

  // The application is destroyed before this returns, so a test that wants its settings has to
  // copy them from whileRunning. The result is 0 for a finished dialog or registration and 1 for a
  // failed start.
  int run(std::vector<std::string> args) {
    CMirevaleApp app(host_, *store_);
    return app.InitInstance(parseCommandLine(args));
  }
  const platform::RegKey* settingsKey(platform::RegKey& tree) {
    return tree.find("Software\\Tavorin\\Mirevale\\settings");
  }

  // Declared first and therefore destroyed last, after the store and the host.
  ScratchHome home_{"apptest"};
  std::string root_;
  std::unique_ptr<platform::RegistryStore> store_;
  RecordingHost host_;
};

}  // namespace

// A switch has a single '-' or '/' before its name. The last row holds what must be passed over
// quietly: a file path that starts with '/', the two prefixes alone, and a double dash before a
// known name.
TEST(CommandLine, SwitchesIgnoreCaseAndTakeEitherPrefix) {
  struct Case {
    std::vector<std::string> args;
    bool embedded, automated, reg, unreg;
  } cases[] = {
      {{}, false, false, false, false},
      {{"-Regserver"}, false, false, true, false},
      {{"/REGSERVER"}, false, false, true, false},
      {{"-register"}, false, false, true, false},
      {{"/Unregserver"}, false, false, false, true},
      {{"-unregister"}, false, false, false, true},
      {{"-Embedding"}, true, false, false, false},
      {{"/automation"}, false, true, false, false},
      {{"/tmp/some-file", "-", "/", "--regserver"}, false, false, false, false},
  };
  for (const auto& c : cases) {
    CommandLineInfo info = parseCommandLine(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(info.runEmbedded, c.embedded) << what;
    EXPECT_EQ(info.runAutomated, c.automated) << what;
    EXPECT_EQ(info.registerOnly, c.reg) << what;
    EXPECT_EQ(info.unregister, c.unreg) << what;
  }
  // "--ui-script" takes the next argument as its value, so "s.txt" has to travel with it.
  // "-regserver" stands between window arguments to show that it is still recognised, is left out
  // of windowArgs and does not disturb their order.
  CommandLineInfo ui =
      parseCommandLine({"--ui=headless", "--ui-script", "s.txt", "-regserver", "--ui-dump=d.txt"});
  EXPECT_EQ(ui.windowArgs,
            (std::vector<std::string>{"--ui=headless", "--ui-script", "s.txt", "--ui-dump=d.txt"}));
  EXPECT_TRUE(ui.registerOnly);
}

TEST_F(AppStartup, FirstRunWritesTheSavedSettingsWithTheirDefaultsOnly) {
  AppSettings seen;
  host_.whileRunning = [&](CMirevaleApp& app) { seen = app.settings; };
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(host_.dialogsRun, 1);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_EQ(seen.IPPort, 3010);
  EXPECT_EQ(seen.recordEvents, 0);
  EXPECT_EQ(seen.hideMinimized, 0);
  // This default and the menu text below exist in memory but have no row in the expected table:
  // they are loaded, not saved.
  EXPECT_EQ(seen.threadPriority, 2);
  EXPECT_EQ(seen.onlineWebMenu, "Tavorin Web Site");

  // Kept in a local because the key pointers and the values reference below lead into this
  // snapshot.
  platform::RegKey tree = store_->snapshot(RegRoot::CurrentUser);
  const platform::RegKey* app = tree.find("Software\\Tavorin\\Mirevale");
  ASSERT_NE(app, nullptr);
  // A single subkey shows that the "options" and "program" sections, which loading also reads, are
  // not created by a save.
  EXPECT_EQ(app->subkeyNames(), std::vector<std::string>{"settings"});
  const auto& values = app->subkey("settings")->values();
  // Exactly the saved rows of the table, in table order, with the defaults.
  std::vector<std::pair<std::string, RegValue>> expected = {
      {"startWidth", RegValue::ofInt(0)},
      {"startHeight", RegValue::ofInt(0)},
      {"hideMinimized", RegValue::ofInt(0)},
      {"sortBy", RegValue::ofInt(1)},
      {"bOrder", RegValue::ofInt(0)},
      {"path", RegValue::ofText("")},
      {"DNS_IPAddress", RegValue::ofText("0.0.0.0")},
      {"IPPort", RegValue::ofInt(3010)},
      {"recordEvents", RegValue::ofInt(0)},
      {"DefaultSipRegistrar1IpAddress", RegValue::ofText("")},
      {"DefaultSipRegistrar1IpPort", RegValue::ofInt(0)},
      {"DefaultSipServer1IpAddress", RegValue::ofText("")},
      {"DefaultSipServer1IpPort", RegValue::ofInt(0)},
      {"DefaultSipRegistrar2IpAddress", RegValue::ofText("")},
      {"DefaultSipRegistrar2IpPort", RegValue::ofInt(0)},
      {"DefaultSipServer2IpAddress", RegValue::ofText("")},
      {"DefaultSipServer2IpPort", RegValue::ofInt(0)},
      {"DefaultSipLocalPort", RegValue::ofInt(5060)},
      {"DefaultSipRtpPort", RegValue::ofInt(21000)},
      {"DefaultSipFullDuplex", RegValue::ofInt(0)},
      {"DefaultSipDefaultToListen", RegValue::ofInt(0)},
      {"DefaultSipRegistrarIsProxy", RegValue::ofInt(0)},
      {"DefaultSipPeerToPeer", RegValue::ofInt(0)},
      {"DefaultSipAlwaysConnected", RegValue::ofInt(0)},
      {"DefaultSipTcp", RegValue::ofInt(0)},
      {"DefaultSipRelayCode", RegValue::ofText("1")},
      {"DefaultSipCallTimeout", RegValue::ofInt(10)},
      {"DefaultSipCallEnd", RegValue::ofInt(0)},
  };
  // Has to stop the test on a mismatch, because the loop indexes values by the length of expected.
  // It also catches a surplus row, which the loop would miss.
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(values[i].first, expected[i].first);
    EXPECT_TRUE(values[i].second == expected[i].second) << expected[i].first;
  }
  // The tracking folder exists from the settings load on.
  struct stat st {};
  EXPECT_EQ(stat((root_ + "/state/Tavorin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(AppStartup, SecondRunReadsBackWhatTheFirstSaved) {
  host_.whileRunning = [](CMirevaleApp& app) {
    // Stored as an unsigned 32-bit value, so -1 goes out as 0xFFFFFFFF and must come back as -1.
    app.settings.recordEvents = -1;
    app.settings.DefaultSipLocalPort = 5070;
    app.settings.DefaultSipRelayCode = "1234";
    app.settings.path = "/opt/help";
    app.settings.threadPriority = 0;  // not saved
    app.settings.startRight = 700;    // not saved
  };
  ASSERT_EQ(run({}), 0);
  AppSettings seen;
  // Replaces the first hook; left in place, it would set the same values again and hide a failed
  // load.
  host_.whileRunning = [&](CMirevaleApp& app) { seen = app.settings; };
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(seen.recordEvents, -1);
  EXPECT_EQ(seen.DefaultSipLocalPort, 5070);
  EXPECT_EQ(seen.DefaultSipRelayCode, "1234");
  EXPECT_EQ(seen.path, "/opt/help");
  EXPECT_EQ(seen.helpFolder(), "/opt/help");
  EXPECT_EQ(seen.threadPriority, 2);
  EXPECT_EQ(seen.startRight, 0);
}

TEST_F(AppStartup, StoredValuesAreCheckedOnLoad) {
  // Opens the same branch the application uses, so unusual values can be planted and loadSettings
  // called without a start-up.
  platform::AppProfile p(*store_, "Tavorin", "Mirevale");
  ASSERT_TRUE(p.writeString("settings", "path", "/srv/help/"));
  ASSERT_TRUE(p.writeInt("settings", "DefaultSipRtpPort", 70000));   // not a port
  ASSERT_TRUE(p.writeInt("settings", "DefaultSipCallTimeout", -1));  // not a port
  ASSERT_TRUE(p.writeString("settings", "IPPort", "3011"));          // wrong type
  ASSERT_TRUE(p.writeString("settings", "DNS_IPAddress", std::string(300, '9')));
  // Ranges belong to the single setting: -1 is accepted here but refused for DefaultSipCallTimeout
  // above.
  ASSERT_TRUE(p.writeInt("options", "threadPriority", -1));
  ASSERT_TRUE(p.writeString("program", "onlineWebURL", "https://example.test/"));
  ASSERT_TRUE(p.writeInt("settings", "startRight", 640));
  AppSettings s;
  loadSettings(p, s);
  EXPECT_EQ(s.path, "/srv/help");  // one trailing separator cut
  // A number out of range or a value of the wrong type gives the default: 70000 becomes 21000, -1
  // becomes 10 and the text "3011" leaves 3010. Overlong text is treated differently and is cut,
  // here from 300 characters to kSettingTextMax.
  EXPECT_EQ(s.DefaultSipRtpPort, 21000);
  EXPECT_EQ(s.DefaultSipCallTimeout, 10);
  EXPECT_EQ(s.IPPort, 3010);
  EXPECT_EQ(s.DNS_IPAddress.size(), kSettingTextMax);
  EXPECT_EQ(s.threadPriority, -1);
  EXPECT_EQ(s.onlineWebURL, "https://example.test/");
  EXPECT_EQ(s.startRight, 640);

  // At most one separator is cut, so "/a//" keeps one. The lone "/" stays whole, because cutting
  // it would leave an empty path, and that has a different meaning, shown below.
  for (auto [stored, used] : std::vector<std::pair<std::string, std::string>>{
           {"/", "/"}, {"//", "/"}, {"/a//", "/a/"}, {"rel/", "rel"}}) {
    ASSERT_TRUE(p.writeString("settings", "path", stored));
    loadSettings(p, s);
    EXPECT_EQ(s.path, used) << stored;
  }
  // An empty path means the folder of the program file, where the pages
  // are installed; never the working directory.
  ASSERT_TRUE(p.writeString("settings", "path", ""));
  loadSettings(p, s);
  // Without this, two empty strings would satisfy the comparison that follows.
  ASSERT_FALSE(platform::executableFolder().empty());
  EXPECT_EQ(s.helpFolder(), platform::executableFolder());
}

TEST_F(AppStartup, RegserverWritesItsEntriesAndEndsWithoutDialog) {
  // A foreign entry under the same parent key, planted first so that unregistering can be seen to
  // remove the program's own branch and not the whole of CLSID.
  ASSERT_TRUE(store_->setValue(RegRoot::ClassesRoot, "CLSID\\{other}", "", RegValue::ofText("x")));
  EXPECT_EQ(run({"-Regserver"}), 0);
  EXPECT_EQ(host_.dialogsMade, 0);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(isServerRegistered(*store_));
  // Reads a key's default value; the marker text tells a missing value from one that is present
  // but empty.
  auto text = [&](const std::string& key) {
    auto v = store_->getValue(RegRoot::ClassesRoot, key, "");
    return v ? v->data : std::string("(missing)");
  };
  EXPECT_EQ(text("Mirevale.Application\\CLSID"), kClsid);
  EXPECT_EQ(text(std::string("CLSID\\") + kClsid + "\\LocalServer32"), "/opt/tavorin/bin/Mirevale");
  EXPECT_EQ(text(std::string("CLSID\\") + kClsid + "\\ProgID"), "Mirevale.Application");
  EXPECT_EQ(text(std::string("TypeLib\\") + kTypeLibId + "\\1.0"), "Mirevale");
  // Settings are neither read nor written by a registration run.
  EXPECT_FALSE(store_->keyExists(RegRoot::CurrentUser, "Software\\Tavorin"));

  EXPECT_EQ(run({"/unregserver"}), 0);
  EXPECT_EQ(host_.dialogsMade, 0);
  EXPECT_FALSE(isServerRegistered(*store_));
  EXPECT_FALSE(store_->keyExists(RegRoot::ClassesRoot, kProgId));
  EXPECT_FALSE(store_->keyExists(RegRoot::ClassesRoot, "TypeLib"));
  EXPECT_EQ(text("CLSID\\{other}"), "x");  // other entries stay
  EXPECT_EQ(run({"-Unregister"}), 0);      // nothing left to remove is fine
}

TEST_F(AppStartup, NormalRunRegistersAndEmbeddedRunLeavesEntriesAlone) {
  // The embedded run has to come first: both runs share the store, and the entries left by a
  // normal run would hide whether this one wrote them.
  ASSERT_EQ(run({"-Embedding"}), 0);
  EXPECT_EQ(host_.dialogsRun, 1);
  EXPECT_FALSE(isServerRegistered(*store_));
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(host_.dialogsRun, 2);
  EXPECT_TRUE(isServerRegistered(*store_));
}

TEST_F(AppStartup, PlatformFailuresShowTheirMessageAndEnd) {
  host_.socketsOk = false;
  EXPECT_EQ(run({}), 1);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0], "Windows sockets initialization failed.");
  host_.socketsOk = true;
  host_.automationOk = false;
  EXPECT_EQ(run({}), 1);
  ASSERT_EQ(host_.boxes.size(), 2u);
  EXPECT_EQ(host_.boxes[1],
            "OLE initialization failed.  Make sure that the OLE libraries are the correct version.");
  EXPECT_EQ(host_.dialogsMade, 0);
  // A store folder that cannot be made is the automation layer failing.
  host_.automationOk = true;
  // A regular file where a parent folder is needed makes creating the folder below it fail. The
  // temporary stream closes at the end of the statement, so the file is there before the store is
  // used.
  std::ofstream(root_ + "/blocker") << "x";
  platform::RegistryStore blocked(root_ + "/blocker/Tavorin");
  // Built by hand because run() is tied to the fixture's own store.
  CMirevaleApp app(host_, blocked);
  EXPECT_EQ(app.InitInstance({}), 1);
  EXPECT_EQ(host_.boxes.size(), 3u);
}

TEST_F(AppStartup, RegserverFailureIsAnError) {
  // The classes file cannot be replaced when a folder sits in its place.
  ASSERT_TRUE(store_->ensureFolder());
  // Unlike removed write permission, a folder in the way also stops a process that runs as root.
  ASSERT_EQ(mkdir(store_->fileOf(RegRoot::ClassesRoot).c_str(), 0700), 0);
  // Capturing must start before the run, since this failure is looked for on standard error and
  // not in a message box.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run({"-Regserver"}), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write the automation entries"),
            std::string::npos);
  EXPECT_EQ(host_.dialogsMade, 0);
  // The store says why, and nothing was registered.
  EXPECT_FALSE(platform::RegistryStore::lastError().empty());
  EXPECT_FALSE(isServerRegistered(*store_));
}

TEST_F(AppStartup, TrackingFolderFollowsXdgStateHome) {
  EXPECT_EQ(defaultTrackingFolder(), root_ + "/state/Tavorin");
  // A relative value is treated like an unset one, so this step and the next both end under
  // .local/state in the home folder.
  setenv("XDG_STATE_HOME", "not/absolute", 1);
  EXPECT_EQ(defaultTrackingFolder(), root_ + "/.local/state/Tavorin");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(defaultTrackingFolder(), root_ + "/.local/state/Tavorin");
}

TEST(Version, ProgramVersionIsTheEmbeddedRecord) {
  EXPECT_STRNE(programFileVersion(), "");
  // The first dot must be the second character: "4.2" would pass and "10.2" would not. A text
  // without a dot gives npos and fails too.
  EXPECT_EQ(std::string(programFileVersion()).find('.'), 1u);
}

TEST_F(AppStartup, FailureBoxesGoThroughTheDialogLayer) {
  ui::App uiApp;
  uiApp.title = "Mirevale";
  ui::TestDriver drv(uiApp);
  // Queued before InitInstance because the box opens inside that call and needs its answer there.
  drv.answer(ui::IDOK, "Windows sockets initialization failed.", "Mirevale");
  struct NoSockets : UiHost {
    using UiHost::UiHost;
    bool startSockets() override { return false; }
  } host(uiApp);
  CMirevaleApp app(host, *store_);
  EXPECT_EQ(app.InitInstance({}), 1);
  EXPECT_TRUE(drv.finish()) << drv.report();
  EXPECT_EQ(drv.boxes().shown().size(), 1u);
  EXPECT_TRUE(uiApp.topLevels().empty());

  // The texts come from the App's string table, which a language may change.
  ui::TestDriver drv2(uiApp);
  // Set before the second start, so the changed text can appear only if the failure path looks up
  // string 100 when the box is shown.
  uiApp.strings().set(100, "OLE-Initialisierung fehlgeschlagen.");
  drv2.answer(ui::IDOK, "OLE-Initialisierung fehlgeschlagen.", "Mirevale");
  struct NoAutomation : UiHost {
    using UiHost::UiHost;
    bool startAutomation(platform::RegistryStore&) override { return false; }
  } host2(uiApp);
  CMirevaleApp app2(host2, *store_);
  EXPECT_EQ(app2.InitInstance({}), 1);
  EXPECT_TRUE(drv2.finish()) << drv2.report();
}

TEST_F(AppStartup, MainDialogRunsOnTheDialogLayerAndEveryWayOutSaves) {
  for (const char* closing : {"click 1", "close", "escape", "menu 32771"}) {
    store_->deleteKey(RegRoot::CurrentUser, "Software");  // each pass starts with recording off
    ui::App uiApp;
    uiApp.title = "Mirevale";
    ui::TestDriver drv(uiApp);
    // The menu command switches recording on, the dump puts the tick into the report, and then
    // comes the way out under test. The dump must precede it, as the dialog is gone afterwards.
    ASSERT_TRUE(drv.loadScript(std::string("menu 32773\ndump\n") + closing + "\n"));
    UiHost host(uiApp);
    {
      CMirevaleApp app(host, *store_);
      EXPECT_EQ(app.InitInstance({}), 0) << closing;
      // The application must not keep a pointer to the dialog once its modal run has ended.
      EXPECT_EQ(app.mainDialog(), nullptr);
    }
    EXPECT_TRUE(drv.finish()) << closing << "\n" << drv.report();
    EXPECT_NE(drv.report().find("item 32773 \"&Record Program Events to File\" checked"),
              std::string::npos)
        << drv.report();
    auto v = store_->getValue(RegRoot::CurrentUser, "Software\\Tavorin\\Mirevale\\settings",
                              "recordEvents");
    ASSERT_TRUE(v.has_value()) << closing;
    EXPECT_EQ(static_cast<int>(v->dword), -1) << closing;
  }
  // Deleting the registry branch leaves this file alone, so it gathers one start line from each of
  // the four passes. A file rewritten at each start would give 1.
  std::ifstream f(root_ + "/state/Tavorin/MirevaleTracking.txt");
  std::string line;
  int running = 0;
  while (std::getline(f, line)) running += line.find(" Mirevale Application Version ") != std::string::npos;
  EXPECT_EQ(running, 4);
}

TEST_F(AppStartup, ATechniciansCopiesBesideTheSettingsFilesStay) {
  ASSERT_EQ(run({}), 0);
  const std::string folder = store_->folder();
  // The names extend those of the store's own files, so a clean-up that went by the beginning of a
  // name would take them as well.
  const std::vector<std::string> copies = {"user.reg.backup", "classes.reg.backup", "user.reg.241214",
                                           "classes.reg.241214", "user.reg.orig01"};
  for (const std::string& name : copies) std::ofstream(folder + "/" + name) << "kept: " + name;
  // A run that changes nothing, a registration run, and a run whose
  // settings change.
  ASSERT_EQ(run({}), 0);
  ASSERT_EQ(run({"-Regserver"}), 0);
  host_.whileRunning = [](CMirevaleApp& app) { app.settings.IPPort = 4000; };
  ASSERT_EQ(run({}), 0);
  EXPECT_TRUE(host_.boxes.empty());
  for (const std::string& name : copies) {
    std::ifstream f(folder + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "kept: " + name) << name;
  }
  // Proves that the last run really rewrote the settings file; otherwise the surviving copies
  // would say nothing about saving.
  EXPECT_EQ(store_->getValue(RegRoot::CurrentUser, "Software\\Tavorin\\Mirevale\\settings", "IPPort")->dword, 4000u);
}

TEST_F(AppStartup, OnAFullDiskEveryFailedSaveIsToldWithItsReason) {
  // The settings and the bus's service file on a disk that fills up
  // between two runs. The program's path is long, so the service file
  // fills more than the one page the disk has left: its write comes up
  // short.
  FullDisk disk(root_ + "/disk", 256 * 1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  disk.makeRoom();
  // Both variables must be set before defaultFolder() is asked. The fixture's store_ was built
  // earlier and still points to the scratch home, hence the separate store and runOnce in place of
  // run().
  setenv("XDG_CONFIG_HOME", (disk.path() + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (disk.path() + "/data").c_str(), 1);
  platform::RegistryStore store(platform::RegistryStore::defaultFolder());
  struct LongPathHost : RecordingHost {
    // The path alone has 6014 characters, more than the 4096 bytes left free later.
    std::string executablePath() override { return "/opt/" + std::string(6000, 'p') + "/Mirevale"; }
  } host;
  auto runOnce = [&] {
    CMirevaleApp app(host, store);
    return app.InitInstance({});
  };
  ASSERT_EQ(runOnce(), 0);
  // The streamed text is evaluated only when the check fails, so boxes[0] is not touched while the
  // list is empty.
  ASSERT_TRUE(host.boxes.empty()) << host.boxes[0];
  const std::string userFile = store.fileOf(RegRoot::CurrentUser);
  const std::string services = disk.path() + "/data/dbus-1/services";
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  const std::string userBefore = read(userFile);
  const std::string serviceBefore = read(services + "/Mirevale.Application.service");
  ASSERT_NE(serviceBefore, "");

  ASSERT_TRUE(disk.fill()) << disk.error();
  // Filled first and then opened by exactly this much, so the service file can be started but not
  // finished.
  ASSERT_TRUE(disk.leaveRoom(4096)) << disk.error();
  // What room the failed service file gave back is gone again by the end.
  host.whileRunning = [&](CMirevaleApp& app) {
    app.settings.IPPort = 4000;
    EXPECT_TRUE(disk.fill()) << disk.error();
  };
  // Still 0: a failed save is told to the user but does not make the run a failure.
  ASSERT_EQ(runOnce(), 0);
  // Two boxes: the service file at start, and the settings at the end,
  // each with the disk as the reason; neither promises what it cannot know
  // and no sentence ends twice.
  std::string all;
  for (const std::string& box : host.boxes) all += "[" + box + "]\n";
  ASSERT_EQ(host.boxes.size(), 2u) << all;
  const std::string& service = host.boxes[0];
  EXPECT_EQ(service.find("Automation clients on the session bus cannot start the program: cannot write"), 0u)
      << service;
  EXPECT_NE(service.find("No space left on device"), std::string::npos) << service;
  // The reason must come from the failed write, not from an earlier attempt to make something that
  // already exists.
  EXPECT_EQ(service.find("File exists"), std::string::npos) << service;
  EXPECT_EQ(service.find("everything else works as usual"), std::string::npos) << service;
  const std::string& end = host.boxes[1];
  EXPECT_EQ(end,
            "The settings cannot be saved: cannot write '" + userFile +
                "': There is no room left on the disk.\n\nThe settings files are left as they were; the changes "
                "made in this session are lost.");
  for (const std::string& box : host.boxes) EXPECT_EQ(box.find(".."), std::string::npos) << box;

  // On the disk: the old files whole, and nothing left of the failed writes.
  EXPECT_EQ(read(userFile), userBefore);
  EXPECT_EQ(read(services + "/Mirevale.Application.service"), serviceBefore);
  std::vector<std::string> left;
  for (const std::string& dir : {store.folder(), services})
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Sorting goes by byte value, so the dot comes first and
  // capitals come before small letters.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".lock", "Mirevale.Application.service", "classes.reg", "user.reg"}));
}

TEST_F(AppStartup, ATrackingFileThatCannotBeWrittenIsToldAndSwitchedOff) {
  // The tracking folder on a full disk: the file opens, its first write
  // fails.
  FullDisk disk(root_ + "/state", 64 * 1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string file = disk.path() + "/Tavorin/MirevaleTracking.txt";
  ui::App uiApp;
  uiApp.title = "Mirevale";
  ui::TestDriver drv(uiApp);
  // Lets the script wait until the failure box has been shown, instead of assuming that it appears
  // at once after the menu command.
  drv.offerState("told", [&] {
    for (const auto& b : drv.boxes().shown())
      if (b.text.find("Program events can no longer be recorded") == 0) return true;
    return false;
  });
  // Room comes back (the technician has cleared the disk).
  drv.offerState("room", [&] {
    disk.makeRoom();
    return true;
  });
  drv.answer(ui::IDOK,
             "Program events can no longer be recorded: writing to the file '" + file +
                 "' failed (No space left on device).\n\nRecording has been switched off; switch it on again to "
                 "retry.");
  // The first menu command starts recording, which fails; "off" is dumped once the box was shown.
  // Waiting for "room" frees the disk as a side effect, the second command retries, "on" is dumped
  // and the click closes the dialog.
  ASSERT_TRUE(drv.loadScript(
      "menu 32773\nwaitstate told 20000\ndump \"off\"\nwaitstate room 1000\nmenu 32773\ndump \"on\"\nclick 1\n"));
  UiHost host(uiApp);
  {
    CMirevaleApp app(host, *store_);
    EXPECT_EQ(app.InitInstance({}), 0);
  }
  EXPECT_TRUE(drv.finish()) << drv.report();
  const std::string report = drv.report();
  const std::size_t off = report.find("--- dump off"), on = report.find("--- dump on");
  ASSERT_NE(off, std::string::npos) << report;
  ASSERT_NE(on, std::string::npos) << report;
  // Unticked after the failure, ticked again after the retry.
  EXPECT_NE(report.substr(off, on - off).find("item 32773 \"&Record Program Events to File\"\n"), std::string::npos)
      << report;
  EXPECT_NE(report.substr(on).find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos)
      << report;
  // The retry wrote the file; the setting follows the tick.
  std::ifstream f(file);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find(" Mirevale Application Version "), std::string::npos) << ss.str();
  auto v = store_->getValue(RegRoot::CurrentUser, "Software\\Tavorin\\Mirevale\\settings", "recordEvents");
  ASSERT_TRUE(v.has_value());
  // The box switched recording off in between, so -1 shows that the retry's state was saved, not
  // the failed one.
  EXPECT_EQ(static_cast<int>(v->dword), -1);
}
