// The main dialog against the real library and simulated endpoints, each
// endpoint in a child network namespace behind its own veth pair. The whole
// program runs inside the harness's private namespace.
#include "scratch_home.h"
#include "main_dlg.h"

#include "resource.h"
#include "sim_util.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

using namespace mirevale;

namespace {

// Start-up's host, not used to run anything here: the tests build the
// dialog themselves.
struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

const ui::DialogTemplate kGeneral{IDD_GENERAL_PAGE, "", 400, 520, {{ui::Kind::Edit, 1006, "", {8, 8, 200, 22}}}};
const ui::DialogTemplate kAdvanced{IDD_ADVANCED_PAGE, "", 400, 520, {}};
const ui::DialogTemplate kSip{IDD_SIP_PAGE, "", 400, 520, {}};

// Pages that record what the main dialog asks of them.
struct FakePages : SettingsPages {
  explicit FakePages(PageHost& h) : host(h) {}
  PageHost& host;
  ui::Dialog g{kGeneral}, a{kAdvanced}, s{kSip};
  std::vector<std::string> loads;  // names of the records loaded
  int saves = 0;
  int saveAnswer = 1;
  int resets = 0;
  bool create() override {
    return g.Create(&host.hostWindow()) && a.Create(&host.hostWindow()) && s.Create(&host.hostWindow());
  }
  ui::Dialog& general() override { return g; }
  ui::Dialog& advanced() override { return a; }
  ui::Dialog& sip() override { return s; }
  void load(const DeviceListEntry& e) override { loads.push_back(locationName(e.icomConfig7)); }
  int saveStep() override {
    ++saves;
    return saveAnswer;
  }
  int closeQuestions = 0;
  bool closeAnswer = true;
  bool saveBeforeClosing() override {
    ++closeQuestions;
    return closeAnswer;
  }
  void factoryReset() override { ++resets; }
};

IcomConfig makeRecord(std::uint8_t last, const std::string& name, const char* address, bool listed = true) {
  IcomConfig r{};
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, last};
  std::memcpy(r.data(), mac, 6);
  writeAddress(r, field::kIpAddress, inet_addr(address));
  r[field::kVersion] = 8;
  writeText(r, field::kName, field::kNameSize, name);
  if (listed) r[field::kFlags137] = 0x80;
  return r;
}

class MainDialog : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    store_ = std::make_unique<platform::RegistryStore>(platform::RegistryStore::defaultFolder());
    ASSERT_TRUE(store_->ensureFolder());
    app_ = std::make_unique<CMirevaleApp>(host_, *store_);
    app_->LoadSettings();
    drv_ = std::make_unique<ui::TestDriver>(ui_);
  }
  void TearDown() override {
    drv_.reset();
    app_.reset();
  }

  std::unique_ptr<CMirevaleDlg> makeDialog(FakePages** pages = nullptr) {
    auto dlg = std::make_unique<CMirevaleDlg>(*app_, [pages](PageHost& h) {
      auto p = std::make_unique<FakePages>(h);
      if (pages) *pages = p.get();
      return p;
    });
    ui_.setMainWnd(dlg.get());
    return dlg;
  }
  // Waits for the list to have n rows; the limit is only reached when they
  // never come, so it is generous for a loaded machine.
  bool waitRows(CMirevaleDlg& dlg, int n, int ms = 60000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (dlg.list().GetItemCount() == n) return true;
      drv_->wait(50);
    }
    return dlg.list().GetItemCount() == n;
  }
  // The rows as "name|id|address".
  static std::vector<std::string> rows(CMirevaleDlg& dlg) {
    std::vector<std::string> out;
    ui::ListView& lv = dlg.list();
    for (int i = 0; i < lv.GetItemCount(); ++i)
      out.push_back(lv.GetItemText(i, 0) + "|" + lv.GetItemText(i, 1) + "|" + lv.GetItemText(i, 2));
    return out;
  }
  void postRecord(CMirevaleDlg& dlg, const IcomConfig& rec, int code = EVENT_IMIN) {
    auto p = std::make_unique<RecordPayload>();
    p->record = rec;
    ui::PostMessage(dlg.GetSafeHwnd(), WM_DEVICE_RECORD, std::uintptr_t(code), 0, std::move(p));
    drv_->pumpUntilIdle();
  }
  static bool portFree(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  ScratchHome home_{"mvdlgtest"};
  std::string root_;
  NoHost host_;
  std::unique_ptr<platform::RegistryStore> store_;
  std::unique_ptr<CMirevaleApp> app_;
  ui::App ui_;
  std::unique_ptr<ui::TestDriver> drv_;
};

// Three endpoints answer discovery; a fourth answers with a record that is
// not meant to be listed.
TEST_F(MainDialog, FindDevicesListsTheEndpointsSortedAndUpdatesInPlace) {
  netns::ChildNamespace n1(1), n2(2), n3(3), n4(4);
  for (auto* n : {&n1, &n2, &n3, &n4}) ASSERT_TRUE(n->ok()) << n->error();
  std::string log[4];
  for (int i = 0; i < 4; ++i) log[i] = simutil::tempLog("mv" + std::to_string(i));
  ASSERT_GT(simutil::startSim(n1, log[0], {"--mac", "02:54:42:00:00:a1", "--name", "Alpha"}), 0);
  ASSERT_GT(simutil::startSim(n2, log[1], {"--mac", "0a:54:42:12:34:b2", "--name", "Beta", "--version", "6.0"}), 0);
  ASSERT_GT(simutil::startSim(n3, log[2], {"--mac", "02:54:42:00:00:c3", "--name", "alpha", "--version", "7.1"}), 0);
  IcomConfig hidden = makeRecord(0xd4, "Hidden", "10.77.4.2", false);
  std::string hiddenFile = root_ + "/hidden.rec";
  std::ofstream(hiddenFile, std::ios::binary).write(reinterpret_cast<const char*>(hidden.data()), 1024);
  ASSERT_GT(simutil::startSim(n4, log[3], {"--record-file", hiddenFile}), 0);

  FakePages* pages = nullptr;
  auto dlg = makeDialog(&pages);
  ASSERT_TRUE(dlg->Create());
  ASSERT_TRUE(dlg->libraryModule().loaded());
  ASSERT_TRUE(waitRows(*dlg, 3)) << ::testing::PrintToString(rows(*dlg));
  // The hidden endpoint answered too; give its record time to arrive. (What
  // is checked is that it is not listed: nothing shows that it has come,
  // so a record later than this only lets the check pass unproven.)
  ASSERT_TRUE(simutil::waitFor(
      [&] { return simutil::readFile(log[3]).find("SENT IMIN") != std::string::npos; }, 60000));
  drv_->wait(300);

  // Descending byte order of the names: 'a' > 'B' > 'A'.
  std::vector<std::string> expected = {"alpha|0000c3|10.77.3.2", "Beta|1234b2|10.77.2.2", "Alpha|0000a1|10.77.1.2"};
  EXPECT_EQ(rows(*dlg), expected);
  // The first endpoint found became the selected one and loaded the pages.
  ASSERT_EQ(pages->loads.size(), 1u);
  int selected = dlg->list().GetNextItem(-1, ui::LVNI_SELECTED);
  ASSERT_GE(selected, 0);
  EXPECT_EQ(dlg->list().GetItemText(selected, 0), pages->loads[0]);
  EXPECT_EQ(dlg->selectedEntry(), dlg->entryAt(selected));

  // A second round of answers updates the rows in place.
  std::vector<std::uintptr_t> data;
  for (int i = 0; i < 3; ++i) data.push_back(dlg->list().GetItemData(i));
  std::string before = simutil::readFile(log[0]);
  ASSERT_TRUE(drv_->click("1003"));
  ASSERT_TRUE(simutil::waitFor(
      [&] { return simutil::countLines(simutil::readFile(log[0]), {"SENT IMIN"}) >= 2; }, 60000));
  // As above: the answers change nothing that shows, so they get time.
  drv_->wait(300);
  EXPECT_EQ(rows(*dlg), expected);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dlg->list().GetItemData(i), data[i]);

  // A changed record of a listed endpoint changes its texts, not its place.
  IcomConfig renamed = dlg->entryAt(2)->icomConfig7;
  writeText(renamed, field::kName, field::kNameSize, "Zulu");
  writeAddress(renamed, field::kIpAddress, inet_addr("10.77.1.9"));
  postRecord(*dlg, renamed, EVENT_SETC);
  EXPECT_EQ(dlg->list().GetItemText(2, 0), "Zulu");
  EXPECT_EQ(dlg->list().GetItemText(2, 2), "10.77.1.9");
  EXPECT_EQ(dlg->list().GetItemCount(), 3);
  EXPECT_EQ(dlg->entryAt(2)->icomConfig7, renamed);

  EXPECT_TRUE(drv_->finish()) << drv_->report();
  EXPECT_TRUE(drv_->boxes().shown().empty());
  dlg->cleanUp();
  EXPECT_EQ(dlg->list().GetItemCount(), 0);
  for (auto& l : log) std::remove(l.c_str());
}

// Port 3000 taken: the box says so; the list keeps endpoints only.
TEST_F(MainDialog, PortInUseGivesOneBoxAndNoRow) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3000);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  drv_->answer(ui::IDOK, kPortInUseText, kStartErrorCaption);
  auto dlg = makeDialog();
  ASSERT_TRUE(dlg->Create());
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  ASSERT_EQ(drv_->boxes().shown().size(), 1u);
  EXPECT_EQ(drv_->boxes().shown()[0].caption, "Failed to start Tarnbridge");
  EXPECT_EQ(drv_->boxes().shown()[0].type & 0xF, ui::MB_OK);
  EXPECT_EQ(dlg->list().GetItemCount(), 0);
  dlg->cleanUp();
  ::close(fd);
}

// With the command port taken (another copy of the program holds it), the
// session fails to open: the box names the ports and the other copy, not
// the start that could only fail after it.
TEST_F(MainDialog, CommandPortInUseNamesThePortsAndAnotherCopy) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5001);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  drv_->answer(ui::IDOK, programString(IDS_UDP_PORTS_IN_USE), kStartErrorCaption);
  auto dlg = makeDialog();
  ASSERT_TRUE(dlg->Create());
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  ASSERT_EQ(drv_->boxes().shown().size(), 1u);
  EXPECT_NE(drv_->boxes().shown()[0].text.find("Another copy of this program may be running"), std::string::npos);
  EXPECT_EQ(dlg->list().GetItemCount(), 0);
  dlg->cleanUp();
  ::close(fd);
}

TEST_F(MainDialog, WithoutTheLibraryTheDialogOpensEmptyAndSilent) {
  auto dlg = makeDialog();
  dlg->setLibraryPaths({root_ + "/nowhere/libTarnbridge.so", "libTarnbridge.so"});
  ASSERT_TRUE(dlg->Create());
  drv_->wait(100);
  EXPECT_FALSE(dlg->libraryModule().loaded());
  EXPECT_EQ(dlg->list().GetColumnCount(), 3);
  EXPECT_EQ(dlg->list().column(0).text, "Location Name");
  EXPECT_EQ(dlg->list().column(1).text, "Device ID");
  EXPECT_EQ(dlg->list().column(2).text, "Address");
  EXPECT_EQ(dlg->list().GetItemCount(), 0);
  ASSERT_EQ(dlg->tabs().GetItemCount(), 3);
  EXPECT_EQ(dlg->tabs().GetItemText(0), "General Settings");
  EXPECT_EQ(dlg->tabs().GetItemText(1), "SIP Settings");
  EXPECT_EQ(dlg->tabs().GetItemText(2), "Advanced Settings");
  // Buttons that call the library do nothing.
  ASSERT_TRUE(drv_->click("1003"));
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  EXPECT_TRUE(drv_->boxes().shown().empty());
}

// Every way the dialog ends stops and closes the session before the dialog
// returns: the listening port is free again and no entry is left.
TEST_F(MainDialog, EveryWayOutCleansUp) {
  for (const char* way : {"escape", "close", "click 1", "menu 32771"}) {
    SCOPED_TRACE(way);
    auto dlg = makeDialog();
    ASSERT_TRUE(drv_->loadScript(std::string("wait 100\n") + way + "\n"));
    std::intptr_t r = dlg->DoModal();
    EXPECT_EQ(r, std::string(way) == "escape" ? ui::IDCANCEL : ui::IDOK);
    EXPECT_TRUE(dlg->closing());
    EXPECT_EQ(dlg->sessionHandle(), 0);
    EXPECT_EQ(dlg->selectedEntry(), nullptr);
    EXPECT_TRUE(portFree(3000));
    ui_.setMainWnd(nullptr);
  }
  EXPECT_TRUE(drv_->finish()) << drv_->report();

  // A script that leaves the dialog open: the driver ends it, and the
  // session still goes before the dialog returns.
  auto dlg = makeDialog();
  ASSERT_TRUE(drv_->loadScript("wait 100\n"));
  EXPECT_EQ(dlg->DoModal(), ui::IDCANCEL);
  EXPECT_EQ(dlg->sessionHandle(), 0);
  EXPECT_TRUE(portFree(3000));
  drv_->takeErrors();
}

// Every way of closing runs the pages' save step first; while it keeps the
// edits (refused, or not sent) the dialog stays open with its session.
TEST_F(MainDialog, EveryWayOfClosingRunsTheSaveStepFirst) {
  const std::vector<std::pair<const char*, std::function<bool(ui::TestDriver&)>>> ways = {
      {"Close", [](ui::TestDriver& d) { return d.click("1"); }},
      {"Enter", [](ui::TestDriver& d) { return d.enter(); }},
      {"Escape", [](ui::TestDriver& d) { return d.escape(); }},
      {"File > Exit", [](ui::TestDriver& d) { return d.menu(ID_FILE_EXIT); }},
      {"close button", [](ui::TestDriver& d) { return d.close(); }},
      {"system menu Close", [](ui::TestDriver& d) { return d.sysCommand(ui::SC_CLOSE); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    FakePages* pages = nullptr;
    auto dlg = makeDialog(&pages);
    dlg->setLibraryPaths({});
    ASSERT_TRUE(dlg->Create());
    pages->closeAnswer = false;
    ASSERT_TRUE(way(*drv_));
    EXPECT_EQ(pages->closeQuestions, 1);
    EXPECT_FALSE(dlg->ended());
    EXPECT_FALSE(dlg->closing());
    pages->closeAnswer = true;
    ASSERT_TRUE(way(*drv_));
    EXPECT_EQ(pages->closeQuestions, 2);
    EXPECT_TRUE(dlg->ended());
    EXPECT_TRUE(dlg->closing());
    dlg->DestroyWindow();
    ui_.setMainWnd(nullptr);
  }
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(MainDialog, TheSessionHoldsThePortWhileTheDialogRuns) {
  auto dlg = makeDialog();
  ASSERT_TRUE(dlg->Create());
  EXPECT_NE(dlg->sessionHandle(), 0);
  EXPECT_FALSE(portFree(3000));
  ASSERT_TRUE(drv_->escape());
  EXPECT_TRUE(portFree(3000));
  // Records the library posted before the end are dropped.
  postRecord(*dlg, makeRecord(1, "Late", "10.0.0.1"));
  EXPECT_EQ(dlg->list().GetItemCount(), 0);
}

// Selection: a focus-only change asks nothing; losing the selection runs the
// save step, whose "sent" answer keeps the old row selected.
TEST_F(MainDialog, SelectionChangeAndItsVeto) {
  FakePages* pages = nullptr;
  auto dlg = makeDialog(&pages);
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  postRecord(*dlg, makeRecord(1, "Alpha", "10.0.0.1"));
  postRecord(*dlg, makeRecord(2, "Beta", "10.0.0.2"));
  ui::ListView& lv = dlg->list();
  ASSERT_EQ(lv.GetItemCount(), 2);
  // Alpha came first and was selected; Beta sorts above it.
  EXPECT_EQ(lv.GetItemText(1, 0), "Alpha");
  EXPECT_EQ(lv.GetNextItem(-1, ui::LVNI_SELECTED), 1);
  ASSERT_EQ(pages->loads, std::vector<std::string>{"Alpha"});

  // Focus moves to Beta, the selection stays: no save question.
  lv.SetItemState(0, ui::LVIS_FOCUSED, ui::LVIS_FOCUSED);
  drv_->pumpUntilIdle();
  EXPECT_EQ(pages->saves, 0);
  EXPECT_EQ(lv.GetNextItem(-1, ui::LVNI_SELECTED), 1);

  // The save step sent the record, or kept the edits on the pages: the
  // change is refused, and a script's row step fails saying why.
  const struct {
    int saveAnswer;
    const char* why;
  } vetoes[] = {
      {0,
       "the record sent to the selected endpoint waits for its answer; wait for it (for example with waittext "
       "on the new name) before picking another row"},
      {-1, "its edits stay on the pages (a field was refused, or the record could not be sent)"},
  };
  for (const auto& v : vetoes) {
    pages->saveAnswer = v.saveAnswer;
    EXPECT_FALSE(drv_->clickRow("1000", 0));
    EXPECT_EQ(drv_->takeErrors(), std::vector<std::string>{std::string("row 1000: row 0 asked, the program kept row "
                                                                        "1 \"Alpha\" selected; ") +
                                                            v.why});
  }
  EXPECT_EQ(pages->saves, 2);
  EXPECT_EQ(lv.GetNextItem(-1, ui::LVNI_SELECTED), 1);
  EXPECT_EQ(pages->loads.size(), 1u);
  EXPECT_EQ(locationName(dlg->selectedEntry()->icomConfig7), "Alpha");

  // Nothing to save: the change goes through and Beta's record is loaded.
  pages->saveAnswer = 1;
  ASSERT_TRUE(drv_->clickRow("1000", 0));
  EXPECT_EQ(pages->saves, 3);
  EXPECT_EQ(lv.GetNextItem(-1, ui::LVNI_SELECTED), 0);
  EXPECT_EQ(pages->loads, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(locationName(dlg->selectedEntry()->icomConfig7), "Beta");

  // Save Settings and Set Factory Defaults go to the pages.
  ASSERT_TRUE(drv_->click("1004"));
  EXPECT_EQ(pages->saves, 4);
  ASSERT_TRUE(drv_->menu(ID_TOOLS_FACTORY_DEFAULTS));
  EXPECT_EQ(pages->resets, 1);

  // The pages may force a reload of an entry.
  dlg->reloadPages(dlg->entryForMac(makeRecord(1, "", "0.0.0.0").data()));
  EXPECT_EQ(pages->loads.back(), "Alpha");
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(MainDialog, PagesSitRightOfTheListAndFollowTheTabs) {
  FakePages* pages = nullptr;
  auto dlg = makeDialog(&pages);
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  for (ui::Dialog* p : {&pages->g, &pages->a, &pages->s}) {
    EXPECT_EQ(p->GetParent(), dlg.get());
    EXPECT_EQ(p->GetWindowRect().x, kPageX);
    EXPECT_EQ(p->GetWindowRect().y, kPageY);
  }
  auto shown = [&] {
    return std::string(pages->g.visibleFlag() ? "G" : "") + (pages->s.visibleFlag() ? "S" : "") +
           (pages->a.visibleFlag() ? "A" : "");
  };
  EXPECT_EQ(shown(), "G");
  ASSERT_TRUE(drv_->selectTab("1001", 1));
  EXPECT_EQ(shown(), "S");
  ASSERT_TRUE(drv_->selectTab("1001", 2));
  EXPECT_EQ(shown(), "A");
  ASSERT_TRUE(drv_->selectTab("1001", 0));
  EXPECT_EQ(shown(), "G");
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(MainDialog, AudioProfilesGoToTheirEntry) {
  auto dlg = makeDialog();
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  IcomConfig rec = makeRecord(7, "Gate", "10.0.0.7");
  postRecord(*dlg, rec);
  for (std::uint8_t last : {std::uint8_t(7), std::uint8_t(8)}) {
    auto p = std::make_unique<AudioProfilePayload>();
    std::memcpy(p->profile.data(), rec.data(), 5);
    p->profile[5] = last;
    std::memcpy(p->profile.data() + kAudioProfileNameOffset, last == 7 ? "Loud" : "Other", 5);
    ui::PostMessage(dlg->GetSafeHwnd(), WM_AUDIO_PROFILE, 0, 0, std::move(p));
  }
  drv_->pumpUntilIdle();
  DeviceListEntry* e = dlg->entryAt(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->audioProfile.data()) + kAudioProfileNameOffset), "Loud");
  EXPECT_EQ(dlg->list().GetItemCount(), 1);
}

// Names are network text: read within their 48 bytes, shown as UTF-8.
TEST_F(MainDialog, NamesAreBoundedAndConverted) {
  auto dlg = makeDialog();
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  IcomConfig full = makeRecord(1, "", "10.0.0.1");
  std::memset(full.data() + field::kName, 'N', 48);
  std::memset(full.data() + field::kName + 48, 'X', 18);  // the bytes after the field
  postRecord(*dlg, full);
  postRecord(*dlg, makeRecord(2, "Caf\xe9", "10.0.0.2"));
  // Not listed: no row, no entry.
  postRecord(*dlg, makeRecord(3, "Quiet", "10.0.0.3", false));
  ASSERT_EQ(dlg->list().GetItemCount(), 2);
  EXPECT_EQ(dlg->list().GetItemText(0, 0), std::string(48, 'N'));
  EXPECT_EQ(dlg->list().GetItemText(1, 0), "Caf\xC3\xA9");
  EXPECT_EQ(dlg->entryForMac(makeRecord(3, "", "0.0.0.0").data()), nullptr);
}

TEST_F(MainDialog, ConsoleReadyTimerRunsOnceOnTheUiThread) {
  auto dlg = makeDialog();
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  EXPECT_EQ(ui_.msUntilNextTimer(), -1);
  ui::PostMessage(dlg->GetSafeHwnd(), CallbackContext::kStartTimerMsg);
  drv_->pumpUntilIdle();
  EXPECT_GE(ui_.msUntilNextTimer(), 0);
  drv_->advanceTime(150);
  EXPECT_EQ(ui_.msUntilNextTimer(), -1);  // killed when it first fired
}

TEST_F(MainDialog, SavedRectangleOnlyWithARightEdge) {
  app_->settings.startLeft = 20;
  app_->settings.startTop = 30;
  app_->settings.startBottom = 630;
  {
    auto dlg = makeDialog();
    dlg->setLibraryPaths({});
    ASSERT_TRUE(dlg->Create());
    EXPECT_EQ(dlg->GetWindowRect(), (ui::Rect{0, 0, 800, 600}));
  }
  app_->settings.startRight = 840;
  auto dlg = makeDialog();
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  EXPECT_EQ(dlg->GetWindowRect(), (ui::Rect{20, 30, 820, 600}));
}

TEST_F(MainDialog, OnlineMenusOpenTheirAddresses) {
  app_->settings.onlineDocsURL = "https://docs.example/";
  app_->settings.onlineWebURL = "https://web.example/";
  auto dlg = makeDialog();
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  ASSERT_TRUE(drv_->menu(ID_HELP_ONLINE_DOCS));
  ASSERT_TRUE(drv_->menu(ID_HELP_WEBSITE));
  EXPECT_EQ(drv_->opened(), (std::vector<std::string>{"https://docs.example/", "https://web.example/"}));

  // No browser opens: each says so in a box, as the help entries do.
  ui::SpawnOpener failing({"/bin/sh", "-c", "exit 3"});
  ui_.setOpenerService(&failing);
  drv_->answer(ui::IDOK, "https://docs.example/ could not be opened: * ended with status 3");
  drv_->answer(ui::IDOK, "https://web.example/ could not be opened: * ended with status 3");
  ASSERT_TRUE(drv_->menu(ID_HELP_ONLINE_DOCS));
  ASSERT_TRUE(drv_->menu(ID_HELP_WEBSITE));
  ui_.setOpenerService(nullptr);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  EXPECT_EQ(drv_->boxes().shown().size(), 2u);
}

TEST_F(MainDialog, MarkerFileOffersSpecialMode) {
  std::ofstream(store_->folder() + "/ZuTestFile.txt") << "x";
  drv_->answer(ui::IDYES, "Special File Found, Enter Special Mode?", "Enter Special Mode?  Yes or No?");
  auto dlg = makeDialog();
  dlg->setLibraryPaths({});
  EXPECT_EQ(dlg->markerFilePath(), root_ + "/config/Tavorin/ZuTestFile.txt");
  ASSERT_TRUE(dlg->Create());
  EXPECT_TRUE(dlg->specialMode());
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(MainDialog, NoMarkerNoQuestion) {
  auto dlg = makeDialog();
  dlg->setLibraryPaths({});
  ASSERT_TRUE(dlg->Create());
  EXPECT_FALSE(dlg->specialMode());
  EXPECT_TRUE(drv_->boxes().shown().empty());
}

}  // namespace
