// Audio profiles end to end: the main dialog run headless with the real
// library, a simulated endpoint that takes profiles in a child namespace,
// and the generated workbooks in the working directory. What reaches the
// endpoint is read from the block it stored.
#include "dialogs/audio_profiles_dlg.h"
#include "main_dialog/main_dlg.h"
#include "program/app.h"
#include "record/audio_profile.h"
#include "scratch_home.h"
#include "sim_util.h"
#include "work_dir.h"
#include "workbooks/profile_workbook.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mirevale;

namespace {

struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
std::string fixture(const std::string& name) {
  return fileText(std::string(PROFILE_FIXTURES) + "/" + name);
}

constexpr std::uint8_t kMac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0xa1};

class AudioProfilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    cwd_ = std::make_unique<audiotest::WorkingDirectory>(root_);
    ASSERT_TRUE(cwd_->ok());
    store_ = std::make_unique<platform::RegistryStore>(platform::RegistryStore::defaultFolder());
    ASSERT_TRUE(store_->ensureFolder());
    app_ = std::make_unique<CMirevaleApp>(host_, *store_);
    app_->LoadSettings();
    drv_ = std::make_unique<ui::TestDriver>(ui_);
    ASSERT_TRUE(n1_.ok()) << n1_.error();
    log_ = root_ + "/front.log";
    out_ = root_ + "/profile.out";
  }
  void TearDown() override {
    if (dlg_) dlg_->cleanUp();
    dlg_.reset();
    drv_.reset();
    app_.reset();
  }

  void startEndpoint(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--mac", "02:54:42:00:00:a1", "--name",        "Front Door", "--version",
                                     "8.0",   "--profiles",        "--profile-out", out_};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_GT(simutil::startSim(n1_, log_, args), 0);
  }
  void openDialog() {
    dlg_ = std::make_unique<CMirevaleDlg>(*app_);
    ui_.setMainWnd(dlg_.get());
    ASSERT_TRUE(dlg_->Create());
    ASSERT_TRUE(dlg_->libraryModule().loaded());
    ASSERT_TRUE(waitUntil([&] { return dlg_->list().GetItemCount() == 1; }));
    ASSERT_TRUE(drv_->clickRow("1000", 0));
    ASSERT_TRUE(drv_->selectTab("1001", 2));
    ASSERT_TRUE(drv_->find("133/1045")->IsWindowEnabled());
  }
  // Waits for p, handling the dialog's messages; the limit is only reached
  // when it never holds, so it is generous for a loaded machine.
  template <class Pred>
  bool waitUntil(Pred p, int ms = 60000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (p()) return true;
      drv_->wait(50);
    }
    return p();
  }
  int count(const std::vector<std::string>& parts) { return simutil::countLines(fileText(log_), parts); }
  // "Set", then the script in the Audio Profiles dialog.
  void set(const std::string& script) {
    std::remove(out_.c_str());
    storedBefore_ = count({"PROFILE STORED"});
    ASSERT_TRUE(drv_->loadScript(script));
    ASSERT_TRUE(drv_->click("133/1045"));
    EXPECT_EQ(drv_->stepsLeft(), 0u);
    EXPECT_TRUE(drv_->errors().empty()) << drv_->report();
  }
  // Waits for the block the endpoint stores after the last "Set"; its bytes.
  // The library broadcasts the "SETA" and sends a copy to the group: the
  // endpoint stores both, the same bytes.
  // (It logs a block before it writes the file.)
  std::string stored() {
    std::string block;
    EXPECT_TRUE(waitUntil([&] {
      if (count({"PROFILE STORED"}) < storedBefore_ + 2) return false;
      block = fileText(out_);
      return block.size() == 462u;
    })) << fileText(log_);
    return block;
  }
  // "SETA"s for this endpoint (the group's copy not counted).
  int setas() {
    return count({"RECV SETA", "hex=534554410254420000a1"}) -
           count({"RECV SETA", "hex=534554410254420000a1", "dst=224.0.23.59"});
  }
  static std::string bytes(const AudioProfileBlock& b) { return std::string(b.begin(), b.end()); }

  ScratchHome home_{"mvaudio-e2e"};
  std::string root_, log_, out_;
  std::unique_ptr<audiotest::WorkingDirectory> cwd_;
  int storedBefore_ = 0;
  NoHost host_;
  std::unique_ptr<platform::RegistryStore> store_;
  std::unique_ptr<CMirevaleApp> app_;
  ui::App ui_;
  std::unique_ptr<ui::TestDriver> drv_;
  netns::ChildNamespace n1_{1};
  std::unique_ptr<CMirevaleDlg> dlg_;
};

TEST_F(AudioProfilesE2E, ProfilesReachTheEndpointAndComeBack) {
  startEndpoint();
  openDialog();
  const WorkbookResult wb = readProfileWorkbook(fixture("typical.xml"), "typical.xml");
  ASSERT_EQ(wb.profiles.size(), 3u);

  // "Lobby Speaker": its MAC, number 12 little-endian, zero options, the
  // name and pairs, zeros after the table.
  set("expect 1048 \"None\"\nrow 1048 2\nclick 1\n");
  const std::string lobby = stored();
  AudioProfileRow want = wb.profiles[0];
  EXPECT_EQ(lobby, bytes(writeProfileBlock(kMac, want)));
  ASSERT_EQ(lobby.size(), 462u);
  EXPECT_EQ(lobby[6], 12);
  EXPECT_EQ(lobby[7], 0);
  EXPECT_EQ(drv_->find("133/1044")->GetWindowText(), "Lobby Speaker");
  // The endpoint's "IMIA" answer lands in the entry; "Set" opens on it.
  EXPECT_TRUE(waitUntil([&] { return bytes(dlg_->selectedEntry()->audioProfile) == lobby; }))
      << fileText(log_);
  set("expect 1048 \"Lobby Speaker\"\nescape\n");

  // The round trip: the block the endpoint stored, written as a workbook,
  // reads back as the same block.
  const std::string block = root_ + "/lobby.block", book = root_ + "/lobby.xml";
  std::ofstream(block, std::ios::binary) << lobby;
  ASSERT_EQ(std::system(
                ("'" PYTHON3 "' '" MAKE_WORKBOOKS "' --from-block '" + block + "' > '" + book + "'").c_str()),
            0);
  WorkbookResult back = readProfileWorkbook(fileText(book), book);
  ASSERT_FALSE(back.error) << back.error->boxText();
  ASSERT_EQ(back.profiles.size(), 1u);
  EXPECT_EQ(bytes(writeProfileBlock(kMac, back.profiles[0])), lobby);

  // "None": 0xFFFF, "None", an empty table.
  set("row 1048 0\nclick 1\n");
  AudioProfileRow none;
  none.number = 0xFFFF;
  none.name = "None";
  EXPECT_EQ(stored(), bytes(writeProfileBlock(kMac, none)));

  // Edit on "None", one new pair, Done: the endpoint's own MAC.
  set("row 1048 0\nclick 1047\nclick 1050\nsettext 1054 \"0x0010\"\nsettext 1055 \"0x7f\"\nclick 1\nclick 1\n"
      "expect 1048 \"Custom\"\nclick 1\n");
  AudioProfileRow custom;
  custom.number = 0;
  custom.name = "Custom";
  custom.pairs = {{0x10, 0x7f}};
  EXPECT_EQ(stored(), bytes(writeProfileBlock(kMac, custom)));
  EXPECT_EQ(count({"SETA not for me"}), 0);
  EXPECT_EQ(setas(), 3) << fileText(log_);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// An endpoint that reports its profile ("IMIA" after "IMIN"): the entry
// keeps it, the page shows its name, and "Set" opens on its row.
TEST_F(AudioProfilesE2E, TheEndpointsOwnProfileIsShownAndChosen) {
  const WorkbookResult wb = readProfileWorkbook(fixture("typical.xml"), "typical.xml");
  ASSERT_EQ(wb.profiles.size(), 3u);
  const AudioProfileBlock own = writeProfileBlock(kMac, wb.profiles[2]);
  const std::string file = root_ + "/own.block";
  std::ofstream(file, std::ios::binary) << bytes(own);
  startEndpoint({"--profile-file", file});
  dlg_ = std::make_unique<CMirevaleDlg>(*app_);
  ui_.setMainWnd(dlg_.get());
  ASSERT_TRUE(dlg_->Create());
  ASSERT_TRUE(waitUntil([&] { return dlg_->list().GetItemCount() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return dlg_->entryAt(0) && dlg_->entryAt(0)->audioProfile == own; }));
  // The pages show the profile from their next load of the entry.
  ASSERT_EQ(dlg_->selectEntry(0, true), 1);
  ASSERT_TRUE(drv_->selectTab("1001", 2));
  EXPECT_EQ(drv_->find("133/1044")->GetWindowText(), "R&D Lab");
  set("expect 1048 \"R&D Lab\"\nclick 2\n");
  EXPECT_EQ(count({"RECV SETA"}), 0);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// A workbook with a bad value: the box, the list without that sheet and the
// ones after it, and nothing sent or stored.
TEST_F(AudioProfilesE2E, ABadWorkbookSendsNothing) {
  std::ofstream("CustomAudioProfiles.xml", std::ios::binary) << fixture("bad_value_1ff.xml");
  startEndpoint();
  openDialog();
  const AudioProfileBlock before = dlg_->selectedEntry()->audioProfile;
  const std::string box =
      "Bad cell value (2)\n" + root_ +
      "/CustomAudioProfiles.xml: worksheet \"Bad Sheet\", row 5: the value \"0x1FF\" is not a "
      "number of 0-0xFF\nThis worksheet and the ones after it in the file were not loaded.";
  set("answer OK " + ui::quoteText(box) +
      " \"Error in XML format\"\nexpect 1048 \"None\"\nrow 1048 5\nexpect 1048 \"Lobby Speaker\"\nrow 1048 "
      "-1\n"
      "expect 1048 \"Lobby Speaker\"\nclick 2\n");
  drv_->wait(500);
  EXPECT_EQ(count({"RECV SETA"}), 0);
  EXPECT_EQ(count({"PROFILE STORED"}), 0);
  EXPECT_EQ(dlg_->selectedEntry()->audioProfile, before);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// What the reference reader (xml.etree, namespace-aware) makes of a
// workbook, in the generator's expected.txt form without the file name.
std::vector<std::string> referenceRead(const std::string& path) {
  std::vector<std::string> lines;
  FILE* p = ::popen(("'" PYTHON3 "' '" MAKE_WORKBOOKS "' --read '" + path + "'").c_str(), "r");
  if (!p) return lines;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (::pclose(p) != 0) return {"reference reader failed"};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find('\t') + 1));
  return lines;
}

// A stored block in the same form.
std::string blockLine(const std::string& block) {
  AudioProfileBlock b{};
  if (block.size() != b.size()) return "a block of " + std::to_string(block.size()) + " bytes";
  std::memcpy(b.data(), block.data(), b.size());
  const AudioProfileRow row = readProfileBlock(b);
  std::string line = "profile\t" + std::to_string(row.number) + "\t", pairs;
  char buf[16];
  for (unsigned char c : row.name) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    line += buf;
  }
  for (const AudioPair& q : row.pairs) {
    std::snprintf(buf, sizeof buf, "%s%04x:%02x", pairs.empty() ? "" : ",", q.reg, q.value);
    pairs += buf;
  }
  return line + "\t" + (pairs.empty() ? "-" : pairs);
}

// Workbooks that write the spreadsheet's names under other prefixes: what
// the endpoint stores is what the reference reader makes of the file, and
// a sheet the reader cannot follow is refused with its box and never sent.
TEST_F(AudioProfilesE2E, PrefixedWorkbooksReachTheEndpointAsTheReferenceReadsThem) {
  startEndpoint();
  openDialog();
  struct Case {
    const char* fixture;
    int row;             // in the Audio Profiles list
    const char* name;    // of that row
    std::size_t result;  // the reference's line for it
  };
  // Four register rows, one an <ss:Row>, one of <ss:Cell>s; a worksheet
  // written <ss:Worksheet><ss:Table> in a plain Workbook.
  for (Case c :
       {Case{"ns_mixed_rows.xml", 2, "Mixed Prefixes", 0}, Case{"ns_prefixed_sheet.xml", 5, "F1", 3}}) {
    SCOPED_TRACE(c.fixture);
    const std::string file = root_ + "/AudioProfiles.xml";
    std::ofstream(file, std::ios::binary) << fixture(c.fixture);
    const std::vector<std::string> reference = referenceRead(file);
    ASSERT_GT(reference.size(), c.result);
    set("row 1048 " + std::to_string(c.row) + "\nexpect 1048 " + ui::quoteText(c.name) + "\nclick 1\n");
    const std::string block = stored();
    EXPECT_EQ(blockLine(block), reference[c.result]);
    std::printf("%s: the endpoint stored %s\n", c.fixture, blockLine(block).c_str());
  }
  // The value of a register row written in column 3 with s:Index="3", s
  // bound to the spreadsheet namespace: the sheet is refused (as with
  // ss:Index="3"), not listed, and nothing of it is sent.
  const std::string file = root_ + "/AudioProfiles.xml";
  std::ofstream(file, std::ios::binary) << fixture("ns_index_other_prefix.xml");
  EXPECT_EQ(referenceRead(file).back(), "error\tCould not find 2nd cell for value data\tSkip\t5\t0");
  const int setasBefore = setas();
  const std::string box = "Could not find 2nd cell for value data\n" + file +
                          ": worksheet \"Skip\", row 5: the register 0x0293 has no value in column 2\n"
                          "This worksheet and the ones after it in the file were not loaded.";
  set("answer OK " + ui::quoteText(box) +
      " \"Error in XML format\"\nrow 1048 2\nexpect 1048 \"Lobby Speaker\"\n" + "dump profiles\nclick 2\n");
  // The list: None, Custom and the sheet before the refused one.
  const std::string report = drv_->report();
  EXPECT_NE(
      report.find(
          "    row 1 : \"Custom\"\n    row 2 selected focused : \"Lobby Speaker\"\n  button 1 \"Done\""),
      std::string::npos)
      << report;
  // Nothing was sent: the next "SETA" the endpoint sees is the one of the
  // sheet chosen next.
  set("answer OK " + ui::quoteText(box) + " \"Error in XML format\"\nrow 1048 2\nclick 1\n");
  EXPECT_EQ(blockLine(stored()), referenceRead(file).front());
  EXPECT_EQ(setas(), setasBefore + 1);
  std::printf("ns_index_other_prefix.xml: refused with \"%s\"; SETA sent for it: %d\n", box.c_str(),
              setas() - setasBefore - 1);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// Over TCP (capability 0x100) the same block arrives in the 467-byte frame.
TEST_F(AudioProfilesE2E, OverTcpTheBlockTravelsInItsFrame) {
  startEndpoint({"--tcp", n1_.localAddress() + ":3000", "--caps", "0x100"});
  openDialog();
  ASSERT_TRUE(waitUntil([&] { return count({"TCP", "CONNECTED"}) >= 1; }));
  drv_->wait(500);
  set("row 1048 2\nclick 1\n");
  ASSERT_TRUE(waitUntil([&] { return count({"PROFILE STORED by=TCP"}) >= 1; })) << fileText(log_);
  drv_->wait(300);
  const WorkbookResult wb = readProfileWorkbook(fixture("typical.xml"), "typical.xml");
  EXPECT_EQ(fileText(out_), bytes(writeProfileBlock(kMac, wb.profiles[0])));
  EXPECT_EQ(count({"TCP RECV RC sub=9 len=462"}), 1) << fileText(log_);
}

}  // namespace
