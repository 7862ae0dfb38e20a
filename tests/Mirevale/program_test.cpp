// The Mirevale program run as a technician's script would run it: headless,
// with its settings store and tracking folder in scratch folders.
#include "scratch_home.h"
#include "registration.h"
#include "settings.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirevale;
using platform::RegRoot;
using platform::RegValue;

namespace {

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// alike; the checks for no tracking file and no report lean on this.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test runs the real executable as a child process, then judges it by its exit code, report,
// standard error and tracking text, and by the settings it left, read through the test's own
// store_ on the same folder.
class Program : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    store_ = std::make_unique<platform::RegistryStore>(root_ + "/config/Tavorin");
  }

  // Runs the program with a script; its report and standard error are kept.
  int run(const std::string& script, std::vector<std::string> args = {}) {
    writeText(root_ + "/script.txt", script);
    std::vector<std::string> argv = {MIREVALE_EXE, "--ui=headless", "--ui-script",
                                     root_ + "/script.txt", "--ui-dump", root_ + "/report.txt"};
    // Extra arguments go last, after the headless options, so a switch such as -Regserver still
    // runs with the script and report in place.
    argv.insert(argv.end(), args.begin(), args.end());
    // Some tests call run() twice; without this, a second run that writes no report would be
    // judged by the first one's.
    std::remove((root_ + "/report.txt").c_str());
    pid_t pid = fork();
    if (pid == 0) {
      int fd = ::open((root_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      // The pointers refer to the strings inside argv, which must stay unchanged until execv; the
      // closing null marks the end of the list.
      std::vector<char*> cargs;
      for (auto& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      ::execv(cargs[0], cargs.data());
      // Reached only when execv fails. _exit leaves the test process's exit handlers and copied
      // output buffers alone, and 127 makes the run fail.
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    report_ = readAll(root_ + "/report.txt");
    stderr_ = readAll(root_ + "/stderr.txt");
    // A child killed by a signal gives 128 plus its number, so a segmentation fault (11) returns
    // 139 and can't pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Returns a copy, since the snapshot searched is local to this call. A missing key comes back as
  // an empty one.
  platform::RegKey settingsKey() {
    platform::RegKey tree = store_->snapshot(RegRoot::CurrentUser);
    const platform::RegKey* k = tree.find("Software\\Tavorin\\Mirevale\\settings");
    return k ? *k : platform::RegKey();
  }
  std::string trackingText() { return readAll(root_ + "/state/Tavorin/MirevaleTracking.txt"); }

  // Members are destroyed in reverse order, so the store goes before the scratch home it lives in.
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
  // The newline straight after the closing quote is the check: a ticked item has " checked" there
  // and would not match.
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
  // Compares order as well as content, so an extra value, or one stored out of the table's order,
  // fails too.
  EXPECT_EQ(names, saved);
  // Recording was off: no tracking file, and nothing on standard error.
  EXPECT_EQ(trackingText(), "");
  EXPECT_EQ(stderr_, "");
  // The developers' diagnostic lines come when asked for.
  setenv("MIREVALE_DEBUG_OUTPUT", "1", 1);
  // The child inherits the variable. The result is kept so that the variable is unset before an
  // ASSERT can leave the test and pass it on to later ones.
  int rc = run("click 1\n");
  unsetenv("MIREVALE_DEBUG_OUTPUT");
  ASSERT_EQ(rc, 0) << report_ << stderr_;
  EXPECT_NE(stderr_.find("Mirevale Version 1."), std::string::npos) << stderr_;
}

TEST_F(Program, SecondRunReadsTheStoredValuesBack) {
  ASSERT_EQ(run("click 1\n"), 0) << report_ << stderr_;
  platform::AppProfile p(*store_, "Tavorin", "Mirevale");
  // Stored as 1, this must come back as -1 after the run: the program rewrites what it read in its
  // own form.
  ASSERT_TRUE(p.writeInt("settings", "recordEvents", 1));  // any non-zero: on
  ASSERT_TRUE(p.writeString("settings", "path", "/srv/help/"));
  ASSERT_TRUE(p.writeInt("settings", "DefaultSipRtpPort", 22000));
  ASSERT_TRUE(p.writeString("settings", "DefaultSipRelayCode", "42"));

  ASSERT_EQ(run("dump\nclick 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos)
      << report_;
  platform::RegKey k = settingsKey();
  // dword is unsigned, so the stored 0xFFFFFFFF is cast to compare as -1.
  EXPECT_EQ(static_cast<int>(k.value("recordEvents")->dword), -1);
  EXPECT_EQ(k.value("path")->data, "/srv/help");  // used (and kept) without the separator
  EXPECT_EQ(k.value("DefaultSipRtpPort")->dword, 22000u);
  EXPECT_EQ(k.value("DefaultSipRelayCode")->data, "42");
  std::string track = trackingText();
  // Neither text contains the other, so two separate entries are needed to satisfy both checks.
  EXPECT_NE(track.find(" Mirevale Application Version 1."), std::string::npos) << track;
  EXPECT_NE(track.find(" Mirevale Version 1."), std::string::npos) << track;
}

TEST_F(Program, RecordMenuSwitchesTheTrackingFile) {
  // Off -> on -> off -> on; the value stays 0 or -1 throughout.
  ASSERT_EQ(run("menu 32773\nmenu 32773\nmenu 32773\ndump\nmenu 32771\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find("item 32773 \"&Record Program Events to File\" checked"), std::string::npos);
  EXPECT_EQ(static_cast<int>(settingsKey().value("recordEvents")->dword), -1);
  std::string track = trackingText();
  // Two matches show that recording started twice, into a file that kept its first part. If the
  // first search fails, npos + 1 wraps to 0 and the second fails as well.
  std::size_t first = track.find("running"), second = track.find("running", first + 1);
  EXPECT_NE(first, std::string::npos) << track;
  EXPECT_NE(second, std::string::npos) << track;
  // The previous run left recording on, so a single switch here turns it off.
  ASSERT_EQ(run("menu 32773\nclick 1\n"), 0);
  EXPECT_EQ(static_cast<int>(settingsKey().value("recordEvents")->dword), 0);
}

TEST_F(Program, RegserverAndUnregserverRunWithoutADialog) {
  // The script is empty, so nothing in it closes a dialog; the run has to end by itself. The two
  // runs also cover both prefixes and different letter case.
  ASSERT_EQ(run("", {"-Regserver"}), 0) << report_ << stderr_;
  EXPECT_EQ(report_.find("dialog 102"), std::string::npos) << report_;
  EXPECT_TRUE(isServerRegistered(*store_));
  auto server = store_->getValue(RegRoot::ClassesRoot, std::string("CLSID\\") + kClsid + "\\LocalServer32", "");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->data.substr(server->data.rfind('/') + 1), "Mirevale");
  // Unlike an ordinary first run, registering must leave no settings behind.
  EXPECT_FALSE(store_->keyExists(RegRoot::CurrentUser, "Software\\Tavorin"));

  ASSERT_EQ(run("", {"/UNREGSERVER"}), 0) << report_ << stderr_;
  EXPECT_EQ(report_.find("dialog 102"), std::string::npos);
  EXPECT_FALSE(isServerRegistered(*store_));
  EXPECT_FALSE(store_->keyExists(RegRoot::ClassesRoot, kProgId));
}

TEST_F(Program, ScriptErrorsFailTheRun) {
  // The valid click that follows would end the run with 0 if the unknown control were merely
  // skipped.
  EXPECT_NE(run("click 4242\nclick 1\n"), 0);
  EXPECT_NE(run("nonsense verb\n"), 0);
}
