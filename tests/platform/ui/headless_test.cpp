// The headless backend: script format, message-box answers, the dump and the
// command-line options.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "platform/ui/headless.h"

using namespace ui;

namespace {
const DialogTemplate kSmall{
    200, "Small \"one\"", 300, 120,
    {
        {Kind::Static, 10, "Name:", {4, 4, 60, 20}},
        {Kind::Edit, 11, "", {70, 4, 100, 20}, ES_READONLY},
        {Kind::ComboBox, 12, "", {70, 30, 100, 20}, 0, 0, {"PCM", "uLaw"}},
        {Kind::ListView, 13, "", {4, 56, 200, 60}, LVS_SINGLESEL | WS_DISABLED},
        {Kind::TabCtrl, 14, "", {210, 4, 80, 20}, WS_HIDDEN},
        {Kind::Check, 15, "On", {210, 30, 80, 20}},
        {Kind::Button, IDOK, "OK", {210, 90, 80, 24}},
    }};

class SmallDlg : public Dialog {
public:
  SmallDlg() : Dialog(kSmall) {}
  bool OnInitDialog() override {
    auto& lv = control<ListView>(13);
    lv.InsertColumn(0, "Register", LVCFMT_LEFT, 120);
    lv.InsertColumn(1, "Value", LVCFMT_CENTER, 60);
    lv.InsertItem(0, "0x0001");
    lv.SetItemText(0, 1, "0x02");
    lv.SetItemData(0, 42);
    lv.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    control<ComboBox>(12).SetItemData(1, 7);
    control<ComboBox>(12).SetCurSel(1);
    control<TabCtrl>(14).InsertItem(0, "A");
    control<CheckBox>(15).SetCheck(BST_CHECKED);
    GetDlgItem(11)->SetWindowText("line1\nline2");
    auto m = std::make_unique<Menu>();
    Menu& f = m->AppendPopup("&File");
    f.AppendMenu(100, "E&xit");
    f.AppendSeparator();
    f.AppendMenu(101, "&Record");
    f.CheckMenuItem(101, true);
    f.EnableMenuItem(100, false);
    SetMenu(std::move(m));
    return Dialog::OnInitDialog();
  }
};
}  // namespace

TEST(Dump, IsDeterministicText) {
  App app;
  TestDriver drv(app);
  SmallDlg d;
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(drv.dump(),
            "dialog 200 \"Small \\\"one\\\"\" @0,0,300x120\n"
            "  menu\n"
            "    popup \"&File\"\n"
            "      item 100 \"E&xit\" disabled\n"
            "      separator\n"
            "      item 101 \"&Record\" checked\n"
            "  static 10 \"Name:\" @4,4,60x20\n"
            "  edit 11 \"line1\\nline2\" @70,4,100x20 focus readonly\n"
            "  combo 12 \"\" @70,30,100x20 cur=1\n"
            "    item 0 \"PCM\"\n"
            "    item 1 \"uLaw\" data=7\n"
            "  listview 13 \"\" @4,56,200x60 disabled\n"
            "    column 0 \"Register\" width=120 left\n"
            "    column 1 \"Value\" width=60 center\n"
            "    row 0 selected data=42 : \"0x0001\" | \"0x02\"\n"
            "  tab 14 \"\" @210,4,80x20 hidden cur=0\n"
            "    tab 0 \"A\"\n"
            "  check 15 \"On\" @210,30,80x20 checked\n"
            "  button 1 \"OK\" @210,90,80x24\n");
}

TEST(Script, SyntaxErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {"# comment\n\nclick 1\n  settext 11 \"a \\\"b\\\"\"  \nanswer YES \"Save?\" \"Cap\"\n", nullptr},
      {"select 12 \"uLaw\"\nselect 12 0\nrow 13 -1\ntime 100\ndump\ndump \"x\"\n", nullptr},
      {"click 1\nfrobnicate 2\n", "script line 2: unknown step \"frobnicate\""},
      {"settext 11 abc\n", "script line 1: settext needs a \"text\""},
      {"settext 11 \"abc\n", "script line 1: unterminated text"},
      {"click\n", "script line 1: wrong number of arguments to click"},
      {"answer MAYBE \"x\"\n", "script line 1: unknown button MAYBE"},
      {"row 13 x\n", "script line 1: row needs a number"},
      {"time 99999999999\n", "script line 1: time needs a number"},
      {"\"click\" 1\n", "script line 1: a step begins with a verb"},
      {"waitrows 13 2 30000\nwaittext 11 \"a\" 0\n", nullptr},
      {"waitrows 13 2\n", "script line 1: wrong number of arguments to waitrows"},
      {"waitrows 13 x 100\n", "script line 1: waitrows needs a control, a number of rows and a time in ms"},
      {"waitrows 13 1 -5\n", "script line 1: waitrows needs a control, a number of rows and a time in ms"},
      {"waittext 11 abc 100\n", "script line 1: waittext needs a \"text\""},
      {"waittext 11 \"abc\" soon\n", "script line 1: waittext needs a control, a \"text\" and a time in ms"},
      {"waitstate taken 100\n", nullptr},
      {"waitstate held\n", "script line 1: wrong number of arguments to waitstate"},
      {"waitstate held soon\n", "script line 1: waitstate needs a state's name and a time in ms"},
      {"waitstate \"held\" 100\n", "script line 1: waitstate needs a state's name and a time in ms"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    std::string err;
    bool ok = parseScript(c.text, steps, err);
    EXPECT_EQ(ok, c.error == nullptr) << c.text;
    if (c.error) {
      EXPECT_EQ(err, c.error);
    }
  }
  std::vector<ScriptStep> steps;
  std::string err;
  ASSERT_TRUE(parseScript("settext 11 \"a \\\"b\\\"\\n\"", steps, err));
  EXPECT_EQ(steps[0].args[1], "a \"b\"\n");
  EXPECT_EQ(parseButton("IDYES"), IDYES);
  EXPECT_EQ(parseButton("no"), IDNO);
  EXPECT_EQ(parseButton("2"), IDCANCEL);
  EXPECT_EQ(parseButton("8"), 0);
}

TEST(Script, BoxesNobodyExpectedAndAnswersNeverUsedAreErrors) {
  App app;
  TestDriver drv(app);
  app.title = "T";
  // Expected with wildcards; answers are used in order of matching.
  drv.answer(IDYES, "Reset this device*", "Reset this device?");
  drv.answer(IDNO, "Reset this device*");
  EXPECT_EQ(AfxMessageBox("Reset this device to factory defaults?\nNOTE", MB_YESNO), IDNO)
      << "caption T does not match the first answer";
  EXPECT_EQ(app.MessageBox(nullptr, "Reset this device now", "Reset this device?", MB_YESNO), IDYES);
  // Unexpected: the cancelling answer, and an error.
  EXPECT_EQ(AfxMessageBox("Surprise", MB_YESNO), IDNO);
  EXPECT_EQ(AfxMessageBox("Surprise", MB_OK), IDOK);
  EXPECT_EQ(AfxMessageBox("Surprise", MB_YESNOCANCEL), IDCANCEL);
  // An answer the box does not offer.
  drv.answer(IDYES, "Only OK");
  EXPECT_EQ(AfxMessageBox("Only OK", MB_OK), IDOK);
  drv.answer(IDOK, "Never shown");
  EXPECT_FALSE(drv.finish());
  auto errs = drv.errors();
  ASSERT_EQ(errs.size(), 5u);
  EXPECT_EQ(errs[0], "unexpected message box \"Surprise\" caption \"T\"");
  EXPECT_EQ(errs[3], "message box \"Only OK\" has no button YES");
  EXPECT_EQ(errs[4], "never shown: answer OK \"Never shown\"");
}

TEST(Script, RunsFromAFileAndReportsWhatHappened) {
  App app;
  TestDriver drv(app);
  SmallDlg d;
  std::string path = ::testing::TempDir() + "ui_script.txt";
  {
    std::ofstream f(path);
    f << "select 12 \"PCM\"\n"
         "expect 12 \"PCM\"\n"
         "expect 10 \"Name:\"\n"
         "check 15 0\n"
         "expect 11 \"other\"\n"
         "settext 11 \"x\"\n"
         "dump \"end\"\n"
         "click 1\n";
  }
  ASSERT_TRUE(drv.loadScriptFile(path));
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_FALSE(drv.finish());
  std::string rep = drv.report();
  EXPECT_NE(rep.find("--- dump end (line 7)\ndialog 200"), std::string::npos) << rep;
  EXPECT_NE(rep.find("  combo 12 \"\" @70,30,100x20 cur=0\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("  check 15 \"On\" @210,30,80x20 focus unchecked\n"), std::string::npos) << rep;
  EXPECT_NE(rep.find("errors:\n"
                     "  script line 5: control 11 shows \"line1\\nline2\", expected \"other\"\n"
                     "  script line 6: refused: edit 11: read-only\n"),
            std::string::npos)
      << rep;
  std::string out = ::testing::TempDir() + "ui_report.txt";
  ASSERT_TRUE(drv.writeReport(out));
  std::ifstream in(out);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "--- dump end (line 7)");
  std::remove(path.c_str());
  std::remove(out.c_str());
  EXPECT_FALSE(drv.loadScriptFile(path));
}

TEST(Script, ModalDialogsBlockTheOthers) {
  App app;
  TestDriver drv(app);
  SmallDlg owner;
  ASSERT_TRUE(owner.Create());
  Dialog modal(kSmall);
  // While the modal one runs, a click into the other window is refused.
  ASSERT_TRUE(drv.loadScript("escape\n"));
  app.postAction(owner.GetDlgItem(15)->GetSafeHwnd(), ActionKind::Click);
  EXPECT_EQ(modal.DoModal(), IDCANCEL);
  auto errs = drv.takeErrors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], "refused: check 15: blocked by modal dialog 200");
  EXPECT_EQ(owner.control<CheckBox>(15).GetCheck(), BST_CHECKED);
  EXPECT_TRUE(drv.finish());
}

TEST(UiOptions, AreTakenOutOfTheArguments) {
  std::vector<std::string> args = {"prog", "--ui=headless", "-Regserver", "--ui-script", "s.txt",
                                   "--ui-dump=d.txt"};
  UiOptions o;
  std::string err;
  ASSERT_TRUE(parseUiOptions(args, o, err));
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "-Regserver"}));
  EXPECT_EQ(o.backend, "headless");
  EXPECT_EQ(o.script, "s.txt");
  EXPECT_EQ(o.dump, "d.txt");
  args = {"prog", "--ui-script"};
  EXPECT_FALSE(parseUiOptions(args, o, err));
  EXPECT_EQ(err, "--ui-script needs a file name");
  args = {"prog", "--ui=gtk"};
  EXPECT_FALSE(parseUiOptions(args, o, err));
}

namespace {
const DialogTemplate kTrayDlg{210, "Tray", 100, 50, {}};
class TrayDlg : public Dialog {
public:
  TrayDlg() : Dialog(kTrayDlg) {}
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> clicks;
  bool OnInitDialog() override {
    app()->trayIconService()->add(GetSafeHwnd(), 0x1400, 0x1400, "Tip");
    app()->opener().open("https://www.tavorin.example/docs");
    return true;
  }
  std::intptr_t OnMessage(Message& m) override {
    if (m.msg == 0x1400) clicks.emplace_back(m.wParam, m.lParam);
    return 1;
  }
};
}  // namespace

TEST(Script, TrayIconsAndOpenedAddressesAreRecordedNotShown) {
  App app;
  TestDriver drv(app);
  TrayDlg d;
  ASSERT_TRUE(drv.loadScript("tray 5120\ntray 7\nclose\n"));
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_EQ(d.clicks, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{0x1400, WM_LBUTTONUP}}));
  EXPECT_FALSE(drv.finish());
  EXPECT_EQ(drv.opened(), std::vector<std::string>{"https://www.tavorin.example/docs"});
  std::string rep = drv.report();
  EXPECT_NE(rep.find("tray icons:\n  5120 \"Tip\"\nopened:\n  \"https://www.tavorin.example/docs\"\n"
                     "errors:\n  script line 2: no tray icon 7\n"),
            std::string::npos)
      << rep;
}

TEST(SpawnOpener, HandsTheTargetOverAsOneLiteralArgument) {
  const std::string out = ::testing::TempDir() + "opener_out.txt";
  std::remove(out.c_str());
  // The program prints its last argument; no shell ever sees the target.
  SpawnOpener o({"/bin/sh", "-c", "printf '%s' \"$0\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'"});
  const std::string target = "a b;touch /tmp/x `id` $(id) 'q\"";
  ASSERT_TRUE(o.open(target));
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::ifstream f(out);
    if (f) std::getline(f, got);
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, target);
  std::remove(out.c_str());
  EXPECT_FALSE(SpawnOpener({"no-such-program-here"}).open("x"));
  EXPECT_FALSE(SpawnOpener(std::vector<std::string>{}).open("x"));
}

TEST(SpawnOpener, AProgramThatFailsQuicklyIsAFailureOneThatRunsOnIsNot) {
  struct Case {
    std::vector<std::string> program;
    bool ok;
    const char* error;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, true, ""},
      {{"/bin/sh", "-c", "exit 1"}, false, "/bin/sh ended with status 1"},
      {{"/bin/sh", "-c", "exit 4"}, false, "/bin/sh ended with status 4"},
      {{"/bin/sh", "-c", "sleep 3"}, true, ""},  // still running when the wait ends: a browser
      {{"no-such-program-here"}, false, "the program no-such-program-here was not found"},
  };
  for (const Case& c : cases) {
    SpawnOpener o(c.program, 500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(o.open("file:///x"), c.ok) << c.program.back();
    EXPECT_EQ(o.lastError(), c.error) << c.program.back();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "never waits for the program";
  }
}

namespace {
// Two pages that both use control 1008, as the program's General and SIP
// pages do.
const DialogTemplate kPageA{132, "", 100, 100, {{Kind::Edit, 1008, "", {0, 0, 80, 20}}, {Kind::Edit, 1006, "", {0, 30, 80, 20}}}};
const DialogTemplate kPageB{134, "", 100, 100, {{Kind::Check, 1008, "Full Duplex", {0, 0, 80, 20}}}};
const DialogTemplate kHost{102, "Host", 300, 200, {{Kind::Button, IDOK, "Close", {200, 160, 80, 24}}}};
struct PagedDlg : Dialog {
  PagedDlg() : Dialog(kHost) {}
  Dialog a{kPageA}, b{kPageB};
  bool OnInitDialog() override {
    a.Create(this);
    b.Create(this);
    return Dialog::OnInitDialog();
  }
};
}  // namespace

TEST(Script, AnIdSeveralPagesUseIsAmbiguousAndNamesTheCandidates) {
  App app;
  TestDriver drv(app);
  PagedDlg d;
  ASSERT_TRUE(d.Create());
  std::string why;
  EXPECT_EQ(drv.find("1008", &why), nullptr);
  EXPECT_EQ(why, "control 1008 is ambiguous in dialog 102: 132/1008, 134/1008");
  EXPECT_FALSE(drv.setText("1008", "10.1.2.3"));
  EXPECT_FALSE(drv.check("1008", 1));
  EXPECT_EQ(drv.takeErrors(), (std::vector<std::string>{"control 1008 is ambiguous in dialog 102: 132/1008, 134/1008",
                                                         "control 1008 is ambiguous in dialog 102: 132/1008, 134/1008"}));
  // Named by page, or unique: found.
  EXPECT_TRUE(drv.setText("132/1008", "10.1.2.3"));
  EXPECT_TRUE(drv.check("134/1008", 1));
  EXPECT_TRUE(drv.setText("1006", "Lobby"));
  EXPECT_EQ(drv.find("4242", &why), nullptr);
  EXPECT_EQ(why, "no control 4242 in dialog 102");
  EXPECT_EQ(drv.find("133/1008", &why), nullptr);
  EXPECT_EQ(why, "no control 133/1008 in dialog 102");
  // The script's expect step says the same.
  ASSERT_TRUE(drv.loadScript("expect 1008 \"x\"\n"));
  EXPECT_FALSE(drv.runScript());
  EXPECT_EQ(drv.takeErrors(),
            std::vector<std::string>{"script line 1: control 1008 is ambiguous in dialog 102: 132/1008, 134/1008"});
  d.DestroyWindow();
}

TEST(Script, AnAnswerThatNamesTheBoxGoesBeforeAWildcard) {
  App app;
  TestDriver drv(app);
  app.title = "T";
  // Given in this order, the wildcard would take the first box.
  ASSERT_TRUE(drv.loadScript("answer OK \"*\"\nanswer NO \"Save modified record?\"\nanswer YES \"Save*\" \"Other\"\n"));
  EXPECT_TRUE(drv.runScript());
  EXPECT_EQ(app.MessageBox(nullptr, "Save modified record?", "Save modified record?", MB_YESNO), IDNO);
  // The named rule is used up: the wildcards are left, the first matching
  // one wins.
  EXPECT_EQ(app.MessageBox(nullptr, "Saved.", "Other", MB_OK), IDOK);
  EXPECT_EQ(app.MessageBox(nullptr, "Save again?", "Other", MB_YESNO), IDYES);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST(Script, PngStepNeedsAWriterAndGetsTheActiveDialog) {
  App app;
  TestDriver drv(app);
  std::vector<ScriptStep> steps;
  std::string err;
  EXPECT_FALSE(parseScript("png\n", steps, err));
  EXPECT_EQ(err, "script line 1: wrong number of arguments to png");
  SmallDlg d;
  ASSERT_TRUE(d.Create());
  // Without a writer (a program built without the Qt backend): an error.
  ASSERT_TRUE(drv.loadScript("png \"/tmp/x.png\"\n"));
  EXPECT_FALSE(drv.runScript());
  auto errs = drv.takeErrors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].rfind("script line 1: png: this program was built without", 0), 0u) << errs[0];

  std::vector<std::pair<int, std::string>> drawn;
  drv.setPngWriter([&](const Dialog& dlg, const std::string& path, std::string& why) {
    drawn.emplace_back(dlg.templateId(), path);
    if (path == "bad.png") {
      why = "no room";
      return false;
    }
    return true;
  });
  ASSERT_TRUE(drv.loadScript("png \"main.png\"\npng bad.png\n"));
  EXPECT_FALSE(drv.runScript());
  EXPECT_EQ(drawn, (std::vector<std::pair<int, std::string>>{{200, "main.png"}, {200, "bad.png"}}));
  EXPECT_EQ(drv.takeErrors(), std::vector<std::string>{"script line 2: png bad.png: no room"});
  d.DestroyWindow();
}

// A box that comes while a program starts, before any dialog waits for a
// step, takes the answers waiting at the head of the script.
TEST(Script, ABoxAtStartFindsTheAnswersAtTheHeadOfTheScript) {
  App app;
  TestDriver drv(app);
  static const DialogTemplate kAsk{7, "Ask", 100, 60, {{Kind::Button, IDOK, "OK", {10, 10, 60, 24}}}};
  struct AskAtInit : Dialog {
    AskAtInit() : Dialog(kAsk) {}
    int answer = 0;
    bool OnInitDialog() override {
      answer = MessageBox("Enter special mode?", "Special", MB_YESNO);
      return Dialog::OnInitDialog();
    }
  } dlg;
  ASSERT_TRUE(drv.loadScript("answer YES \"Enter special mode?\"\nanswer NO \"Later*\"\nclick 1\n"));
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.answer, IDYES);
  // The answer step behind it was taken too; it is still waiting for its box.
  EXPECT_EQ(app.MessageBox(nullptr, "Later, then", "T", MB_YESNO), IDNO);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

namespace {
const DialogTemplate kIconDlg{
    211, "Icons", 120, 60, {{Kind::Static, 20, "144", {4, 4, 32, 32}, SS_ICON}, {Kind::Button, IDOK, "OK", {40, 4, 60, 24}}}};
class IconDlg : public Dialog {
public:
  IconDlg() : Dialog(kIconDlg) {}
  bool OnInitDialog() override {
    SetIcon(144);
    return Dialog::OnInitDialog();
  }
};
}  // namespace

TEST(Script, MinimiseAndRestoreFollowShowWindowAndTheDumpShowsThem) {
  App app;
  TestDriver drv(app);
  IconDlg d;
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.iconId(), 144);
  EXPECT_EQ(d.control<Static>(20).iconId(), 144) << "an SS_ICON static shows the icon its text names";
  EXPECT_NE(drv.dump().find("dialog 211 \"Icons\" @0,0,120x60 icon 144\n"), std::string::npos) << drv.dump();

  ASSERT_TRUE(drv.loadScript("minimize\n"));
  ASSERT_TRUE(drv.runScript()) << drv.report();
  EXPECT_TRUE(d.IsIconic());
  EXPECT_TRUE(d.visibleFlag()) << "a minimised window is still shown";
  EXPECT_NE(drv.dump().find("@0,0,120x60 minimized icon 144\n"), std::string::npos) << drv.dump();

  // SW_SHOW and SW_HIDE keep the state; SW_RESTORE and SW_SHOWNORMAL end it.
  struct Step {
    int cmd;
    bool visible, iconic;
  } steps[] = {{SW_SHOW, true, true},         {SW_HIDE, false, true},    {SW_SHOW, true, true},
               {SW_RESTORE, true, false},     {SW_SHOWMINIMIZED, true, true}, {SW_SHOWNORMAL, true, false},
               {SW_MINIMIZE, true, true},     {SW_HIDE, false, true},    {SW_RESTORE, true, false}};
  for (const Step& s : steps) {
    d.ShowWindow(s.cmd);
    EXPECT_EQ(d.visibleFlag(), s.visible) << s.cmd;
    EXPECT_EQ(d.IsIconic(), s.iconic) << s.cmd;
  }
  // A page cannot be minimised by the user.
  EXPECT_TRUE(app.postAction(d.control<Static>(20).GetSafeHwnd(), ActionKind::Minimize));
  drv.pumpUntilIdle();
  EXPECT_EQ(drv.takeErrors().size(), 1u);
  d.DestroyWindow();
}

// ---- Waiting for what another thread brings ----------------------------------

namespace {
constexpr int kMsgAddRow = WM_USER + 7;
// Each posted message adds a row to the list view and shows the count in
// the edit, as a library thread's records fill the program's list.
class FillingDlg : public SmallDlg {
 public:
  std::function<void()> onInit;
  bool OnInitDialog() override {
    bool r = SmallDlg::OnInitDialog();
    GetDlgItem(13)->EnableWindow(true);  // rows can be clicked
    if (onInit) onInit();
    return r;
  }
  std::intptr_t OnMessage(Message& m) override {
    if (m.msg != kMsgAddRow) return Dialog::OnMessage(m);
    auto& lv = control<ListView>(13);
    lv.InsertItem(lv.GetItemCount(), "row " + std::to_string(lv.GetItemCount()));
    GetDlgItem(11)->SetWindowText(std::to_string(lv.GetItemCount()) + " rows");
    return 0;
  }
};

// Posts n rows from another thread, each after `gap` ms (giving the waiter
// time to wait; nothing is expected of the gap).
std::thread postRows(Handle h, int n, int gap) {
  return std::thread([h, n, gap] {
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap));
      PostMessage(h, kMsgAddRow, 0, 0);
    }
  });
}
}  // namespace

TEST(Script, WaitsForRowsAndTextsUntilTheyComeOrTheLimitPasses) {
  App app;
  TestDriver drv(app, /*manualClock=*/false);
  FillingDlg d;
  ASSERT_TRUE(d.Create());
  std::thread poster = postRows(d.GetSafeHwnd(), 2, 50);
  EXPECT_TRUE(drv.waitRows("13", 3, 60000)) << drv.report();
  EXPECT_EQ(d.control<ListView>(13).GetItemCount(), 3);
  EXPECT_TRUE(drv.waitText("11", "3 rows", 60000)) << drv.report();
  poster.join();
  EXPECT_TRUE(drv.errors().empty());

  // Limits that pass: the error names what was awaited and what there was.
  struct Miss {
    std::function<bool()> wait;
    std::string error;
  } const misses[] = {
      {[&] { return drv.waitRows("13", 5, 40); }, "waitrows 13: 5 row(s) awaited for 40 ms, it has 3"},
      {[&] { return drv.waitText("11", "4 rows", 30); },
       "waittext 11: \"4 rows\" awaited for 30 ms, it shows \"3 rows\""},
      {[&] { return drv.waitText("13", "row 9", 0); },
       "waittext 13: \"row 9\" awaited for 0 ms, it shows \"0x0001\""},
      {[&] { return drv.waitRows("99", 1, 20); },
       "waitrows 99: 1 row(s) awaited for 20 ms; no control 99 in dialog 200"},
      {[&] { return drv.waitRows("11", 1, 20); },
       "waitrows 11: 1 row(s) awaited for 20 ms; control 11 is no list"},
  };
  for (const Miss& m : misses) {
    EXPECT_FALSE(m.wait());
    EXPECT_EQ(drv.takeErrors(), std::vector<std::string>{m.error});
  }
  // Rows there already, and a combo box's items, need no waiting at all.
  EXPECT_TRUE(drv.waitRows("13", 0, 0));
  EXPECT_TRUE(drv.waitRows("12", 2, 0));
  EXPECT_TRUE(drv.finish()) << drv.report();
  d.DestroyWindow();
}

// A state the program offers, which another thread's message changes: the
// step waits until it holds; unknown, withdrawn and never-holding states
// are errors that name them.
TEST(Script, WaitsForAStateTheProgramOffers) {
  App app;
  TestDriver drv(app, /*manualClock=*/false);
  FillingDlg d;
  ASSERT_TRUE(d.Create());
  auto rows = [&] { return d.control<ListView>(13).GetItemCount(); };
  drv.offerState("three", [&] { return rows() >= 3; });
  drv.offerState("never", [] { return false; });
  std::thread poster = postRows(d.GetSafeHwnd(), 2, 50);
  EXPECT_TRUE(drv.waitState("three", 60000)) << drv.report();
  EXPECT_EQ(rows(), 3);
  poster.join();
  EXPECT_TRUE(drv.errors().empty());

  EXPECT_FALSE(drv.waitState("never", 30));
  EXPECT_EQ(drv.takeErrors(), std::vector<std::string>{"waitstate never: awaited for 30 ms, it does not hold"});
  EXPECT_FALSE(drv.waitState("held", 30));
  EXPECT_EQ(drv.takeErrors(),
            std::vector<std::string>{"waitstate held: the program offers no such state (it offers three, never)"});
  // Offered again under the same name: the newer test counts.
  drv.offerState("three", [] { return false; });
  EXPECT_FALSE(drv.waitState("three", 0));
  drv.takeErrors();
  drv.withdrawState("three");
  drv.withdrawState("never");
  EXPECT_FALSE(drv.waitState("never", 0));
  EXPECT_EQ(drv.takeErrors(),
            std::vector<std::string>{"waitstate never: the program offers no such state (it offers none)"});
  EXPECT_TRUE(drv.finish()) << drv.report();
  d.DestroyWindow();
}

// In a script run by a modal loop: the steps after the wait act on the rows
// that came, and a limit that passes fails the run with the line.
TEST(Script, ScriptStepsWaitForRowsThenActOnThem) {
  App app;
  TestDriver drv(app, /*manualClock=*/false);
  FillingDlg d;
  std::thread poster;
  ASSERT_TRUE(
      drv.loadScript("waitrows 13 3 60000\nwaittext 11 \"3 rows\" 60000\nrow 13 2\n"
                     "expect 13 \"row 2\"\nwaitrows 13 4 30\nclick 1\n"));
  // The rows are posted once the dialog exists (its handle).
  d.onInit = [&] { poster = postRows(d.GetSafeHwnd(), 2, 30); };
  EXPECT_EQ(d.DoModal(), IDOK);
  poster.join();
  EXPECT_FALSE(drv.finish());
  EXPECT_EQ(drv.errors(),
            std::vector<std::string>{"script line 5: waitrows 13: 4 row(s) awaited for 30 ms, it has 3"})
      << drv.report();
}

// A dialog that another thread ends while the step before "waitend" runs:
// the step it waited for is met, not "never run".
TEST(Script, AWaitendWhoseDialogHasAlreadyEndedIsMet) {
  App app;
  // The other thread starts as the first step is taken, so its message
  // comes while that step runs.
  struct FirstStepHook : TestDriver {
    using TestDriver::TestDriver;
    std::function<void()> beforeFirstStep;
    bool idle(Dialog& modal, int waitMs) override {
      if (beforeFirstStep) std::exchange(beforeFirstStep, nullptr)();
      return TestDriver::idle(modal, waitMs);
    }
  } drv(app, /*manualClock=*/false);
  constexpr int kMsgEnd = WM_USER + 8;
  struct Ending : FillingDlg {
    std::intptr_t OnMessage(Message& m) override {
      if (m.msg == kMsgEnd) {
        EndDialog(IDOK);
        return 0;
      }
      return FillingDlg::OnMessage(m);
    }
  } d;
  std::thread poster;
  drv.beforeFirstStep = [&] {
    const Handle h = d.GetSafeHwnd();
    poster = std::thread([h] { PostMessage(h, kMsgEnd, 0, 0); });
  };
  // The first step waits for a text that never comes, handling the posted
  // end meanwhile.
  ASSERT_TRUE(drv.loadScript("waittext 11 \"never\" 30000\nwaitend 60000\n"));
  EXPECT_EQ(d.DoModal(), IDOK);
  poster.join();
  EXPECT_FALSE(drv.finish());
  // The waittext step could not see its text; the waitend is met.
  const auto errors = drv.errors();
  ASSERT_EQ(errors.size(), 1u) << drv.report();
  EXPECT_EQ(errors[0].rfind("script line 1: waittext 11: \"never\" awaited; the dialog ended after ", 0), 0u)
      << errors[0];
  EXPECT_NE(errors[0].find(" ms (limit 30000 ms)"), std::string::npos) << errors[0];
}

// A state that holds as its dialog ends (what was awaited ended it, as a
// client's release ends a hidden program) is met; one that does not hold
// is an error saying how long the step really waited. A "waitstate" left
// when the dialog ended while the step before it ran is met when its state
// held as the program withdrew it.
TEST(Script, AWaitstateWhoseStateHoldsAsTheDialogEndsIsMet) {
  constexpr int kMsgRelease = WM_USER + 9;
  struct Releasing : FillingDlg {
    bool releases = true;  // whether the message lets go or only ends
    bool released = false;
    std::intptr_t OnMessage(Message& m) override {
      if (m.msg == kMsgRelease) {
        released = releases;
        EndDialog(IDOK);
        return 0;
      }
      return FillingDlg::OnMessage(m);
    }
  };
  struct FirstStepHook : TestDriver {
    using TestDriver::TestDriver;
    std::function<void()> beforeFirstStep;
    bool idle(Dialog& modal, int waitMs) override {
      if (beforeFirstStep) std::exchange(beforeFirstStep, nullptr)();
      return TestDriver::idle(modal, waitMs);
    }
  };
  for (const bool releases : {true, false}) {
    SCOPED_TRACE(releases ? "released" : "ended without the release");
    App app;
    FirstStepHook drv(app, /*manualClock=*/false);
    Releasing d;
    d.releases = releases;
    drv.offerState("released", [&d] { return d.released; });
    std::thread poster;
    // Posted as the step begins: it comes while the step waits.
    drv.beforeFirstStep = [&] {
      const Handle h = d.GetSafeHwnd();
      poster = std::thread([h] { PostMessage(h, kMsgRelease, 0, 0); });
    };
    ASSERT_TRUE(drv.loadScript("waitstate released 60000\n"));
    EXPECT_EQ(d.DoModal(), IDOK);
    poster.join();
    drv.withdrawState("released");
    if (releases) {
      EXPECT_TRUE(drv.finish()) << drv.report();
      continue;
    }
    EXPECT_FALSE(drv.finish());
    const auto errors = drv.errors();
    ASSERT_EQ(errors.size(), 1u) << drv.report();
    const std::string head = "script line 1: waitstate released: it does not hold; the dialog ended after ";
    const std::string tail = " ms (limit 60000 ms)";
    ASSERT_EQ(errors[0].rfind(head, 0), 0u) << errors[0];
    ASSERT_GT(errors[0].size(), head.size() + tail.size()) << errors[0];
    EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail) << errors[0];
    // The real wait, well short of the limit.
    EXPECT_LT(std::stoi(errors[0].substr(head.size())), 60000) << errors[0];
  }
  // Ended while the step before ran: met when the state held as it was
  // withdrawn, never run when it did not.
  for (const bool releases : {true, false}) {
    SCOPED_TRACE(releases ? "released before the step" : "ended before the step without the release");
    App app;
    FirstStepHook drv(app, /*manualClock=*/false);
    Releasing d;
    d.releases = releases;
    drv.offerState("released", [&d] { return d.released; });
    std::thread poster;
    drv.beforeFirstStep = [&] {
      const Handle h = d.GetSafeHwnd();
      poster = std::thread([h] { PostMessage(h, kMsgRelease, 0, 0); });
    };
    ASSERT_TRUE(drv.loadScript("waittext 11 \"never\" 30000\nwaitstate released 60000\n"));
    EXPECT_EQ(d.DoModal(), IDOK);
    poster.join();
    drv.withdrawState("released");
    EXPECT_FALSE(drv.finish());
    std::vector<std::string> errors = drv.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind("script line 1: waittext 11: \"never\" awaited; the dialog ended after ", 0), 0u)
        << errors[0];
    errors.erase(errors.begin());
    EXPECT_EQ(errors, releases ? std::vector<std::string>{}
                               : std::vector<std::string>{"1 script step(s) never run, from line 2"});
  }
}

namespace {
const DialogTemplate kGuarded{230,
                              "Guarded",
                              300,
                              120,
                              {
                                  {Kind::Edit, 11, "fixed", {4, 4, 100, 20}, ES_READONLY},
                                  {Kind::ListView, 13, "", {4, 30, 200, 60}},
                                  {Kind::Button, 16, "Surprise", {210, 4, 80, 24}},
                                  {Kind::Edit, 17, "", {110, 4, 90, 20}},
                                  {Kind::Button, 18, "Nested", {210, 30, 80, 24}},
                                  {Kind::Button, 19, "Then ask", {210, 60, 80, 24}},
                                  {Kind::Button, IDOK, "OK", {210, 90, 80, 24}},
                              }};
// A dialog whose closing saves: OK and Cancel ask "Save changes?" and count
// a save on Yes, and its destruction asks once more (as a program that
// saves on its way out may). Button 16 shows a box nobody expects; button
// 18 runs another of its kind modally; button 19 shows that box and then
// asks "Save changes?" with the buttons of thenAsk.
struct GuardedDlg : Dialog {
  GuardedDlg() : Dialog(kGuarded) {}
  unsigned thenAsk = MB_YESNO;
  int thenAnswer = 0;
  int saves = 0;
  int destroyAnswer = 0;
  std::string edited;  // edit 17 as the dialog went
  std::intptr_t nestedResult = 0;
  int nestedSaves = 0;
  void askAndSave() {
    if (MessageBox("Save changes?", "Guarded", MB_YESNO) == IDYES) ++saves;
  }
  bool OnCommand(int id, int /*code*/) override {
    if (id == 16) {
      MessageBox("Surprise", "Guarded", MB_OK);
      return true;
    }
    if (id == 19) {
      MessageBox("Surprise", "Guarded", MB_OK);
      thenAnswer = MessageBox("Save changes?", "Guarded", thenAsk);
      if (thenAnswer == IDYES) ++saves;
      return true;
    }
    if (id == 18) {
      GuardedDlg inner;
      nestedResult = inner.DoModal(this);
      nestedSaves = inner.saves;
      return true;
    }
    return false;
  }
  void OnOK() override {
    askAndSave();
    Dialog::OnOK();
  }
  void OnCancel() override {
    askAndSave();
    Dialog::OnCancel();
  }
  void OnDestroy() override {
    edited = GetDlgItem(17)->GetWindowText();
    destroyAnswer = MessageBox("Save changes?", "Guarded", MB_YESNO);
  }
};
}  // namespace

// A program's script run stops at its first error, whatever kind it is: no
// later step runs, the dialog is ended without its close handlers, a box
// that still comes gets the answer that does nothing (even with a Yes rule
// waiting for it), and the report says where it stopped.
TEST(ScriptStop, TheFirstErrorEndsTheRunWithoutSaving) {
  struct Case {
    const char* failing;  // the step on line 3
    const char* error;
  };
  const Case cases[] = {
      {"expect 11 \"other\"", "script line 3: control 11 shows \"fixed\", expected \"other\""},
      {"click 99", "script line 3: no control 99 in dialog 230"},
      {"settext 11 \"x\"", "script line 3: refused: edit 11: read-only"},
      {"waitrows 13 5 30", "script line 3: waitrows 13: 5 row(s) awaited for 30 ms, it has 0"},
      {"waittext 17 \"never\" 30", "script line 3: waittext 17: \"never\" awaited for 30 ms, it shows \"before\""},
      {"click 16", "script line 3: unexpected message box \"Surprise\" caption \"Guarded\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    App app;
    TestDriver drv(app);
    drv.setStopAtFirstError(true);
    GuardedDlg d;
    ASSERT_TRUE(drv.loadScript(std::string("answer YES \"Save changes?\"\nsettext 17 \"before\"\n") + c.failing +
                               "\nsettext 17 \"after\"\nanswer YES \"Save changes?\"\nclick 1\n"));
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.saves, 0);
    EXPECT_EQ(d.destroyAnswer, IDNO);
    EXPECT_EQ(d.edited, "before");
    EXPECT_TRUE(drv.stopped());
    EXPECT_FALSE(drv.finish());
    EXPECT_EQ(drv.errors(),
              (std::vector<std::string>{c.error,
                                        "script stopped at line 3, which failed; the 3 step(s) after it did not "
                                        "run; the dialogs still open were ended without their close handlers; what the "
                                        "steps before it did stands"}));
    EXPECT_NE(drv.report().find("  NO (after the stop) \"Save changes?\" caption \"Guarded\"\n"), std::string::npos)
        << drv.report();
  }
}

// An error that comes between steps (here a box shown while the dialog
// starts) stops the run before the next step; a failure inside a nested
// modal dialog ends it and its owner. HeadlessRun, a program's run, stops.
TEST(ScriptStop, ErrorsBetweenStepsAndInNestedDialogsStopTheRun) {
  {
    App app;
    TestDriver drv(app);
    drv.setStopAtFirstError(true);
    struct SurpriseAtStart : GuardedDlg {
      bool OnInitDialog() override {
        MessageBox("Surprise", "Guarded", MB_OK);
        return GuardedDlg::OnInitDialog();
      }
    } d;
    ASSERT_TRUE(drv.loadScript("settext 17 \"x\"\nclick 1\n"));
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.edited, "");
    EXPECT_FALSE(drv.finish());
    EXPECT_EQ(drv.errors(), (std::vector<std::string>{
                                "unexpected message box \"Surprise\" caption \"Guarded\"",
                                "script stopped before its first step at an error; the 2 step(s) after it did not "
                                "run; the dialogs still open were ended without their close handlers; what the "
                                        "steps before it did stands"}));
  }
  {
    App app;
    std::string path = ::testing::TempDir() + "ui_stop_script.txt";
    {
      std::ofstream f(path);
      f << "click 18\nsettext 17 \"inner\"\nexpect 17 \"other\"\nclick 1\nsettext 17 \"outer\"\nclick 1\n";
    }
    UiOptions opt;
    opt.script = path;
    HeadlessRun run(app, opt);
    ASSERT_TRUE(run.started()) << run.error();
    GuardedDlg d;
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.nestedResult, IDCANCEL);
    EXPECT_EQ(d.nestedSaves + d.saves, 0);
    EXPECT_EQ(d.edited, "");
    EXPECT_TRUE(run.driver().stopped());
    const auto errors = run.driver().errors();
    ASSERT_EQ(errors.size(), 1u) << run.driver().report();
    EXPECT_EQ(errors[0], "script line 3: control 17 shows \"inner\", expected \"other\"");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run.finish());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("script stopped at line 3, which failed; the 3 step(s) after it did not run"),
              std::string::npos)
        << err;
    std::remove(path.c_str());
  }
}

// The stop comes with the first error, not when the step returns: a box the
// same handler shows after the one nobody expected gets the answer that
// does nothing (NO, else CANCEL), whatever answer steps there are, before
// or after the failing line.
TEST(ScriptStop, BoxesAfterTheFirstErrorInTheSameHandlerGetTheAnswerThatDoesNothing) {
  struct Case {
    const char* script;
    unsigned thenAsk;
    int answer;
    const char* shown;
    const char* buttons;
  } const cases[] = {
      {"click 19\nanswer YES \"Save changes?\"\nclick 1\n", MB_YESNO, IDNO, "  NO (after the stop) ",
       "\"&Yes\" \"&No\""},
      {"answer YES \"Save changes?\"\nclick 19\nclick 1\n", MB_YESNO, IDNO, "  NO (after the stop) ",
       "\"&Yes\" \"&No\""},
      {"answer YES \"Save*\"\nclick 19\n", MB_YESNOCANCEL, IDNO, "  NO (after the stop) ",
       "\"&Yes\" \"&No\" \"Cancel\""},
      {"click 19\nanswer OK \"Save changes?\"\n", MB_OKCANCEL, IDCANCEL, "  CANCEL (after the stop) ",
       "\"OK\" \"Cancel\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    App app;
    TestDriver drv(app);
    drv.setStopAtFirstError(true);
    GuardedDlg d;
    d.thenAsk = c.thenAsk;
    ASSERT_TRUE(drv.loadScript(c.script));
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    EXPECT_EQ(d.thenAnswer, c.answer);
    EXPECT_EQ(d.saves, 0);
    EXPECT_FALSE(drv.finish());
    const std::string report = drv.report();
    EXPECT_NE(report.find("message boxes:\n  OK (unexpected) \"Surprise\" caption \"Guarded\"\n    buttons \"OK\"\n" +
                          std::string(c.shown) + "\"Save changes?\" caption \"Guarded\"\n    buttons " + c.buttons +
                          "\n"),
              std::string::npos)
        << report;
    const auto errors = drv.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("unexpected message box \"Surprise\""), std::string::npos) << errors[0];
  }
  // A test's own driver, which goes on after errors, still answers by the
  // rules.
  App app;
  TestDriver drv(app);
  GuardedDlg d;
  ASSERT_TRUE(d.Create());
  drv.answer(IDYES, "Save changes?");
  EXPECT_FALSE(drv.click("19"));
  EXPECT_EQ(d.thenAnswer, IDYES);
  drv.takeErrors();
  EXPECT_TRUE(drv.finish()) << drv.report();
  d.DestroyWindow();
}

// ---- Picks a dialog refuses --------------------------------------------------

namespace {
const DialogTemplate kPicky{240,
                            "Picky",
                            320,
                            160,
                            {
                                {Kind::ListView, 13, "", {4, 4, 200, 60}, LVS_SINGLESEL},
                                {Kind::ComboBox, 12, "", {4, 70, 100, 20}, 0, 0, {"PCM", "uLaw", "aLaw"}},
                                {Kind::TabCtrl, 14, "", {4, 96, 200, 20}},
                                {Kind::Check, 15, "On", {210, 4, 80, 20}},
                                {Kind::Button, IDOK, "OK", {210, 120, 80, 24}},
                            }};
// Keeps its row, item, tab or check-box state when told to: a vetoed
// LVN_ITEMCHANGING (saying why when it has a reason) and TCN_SELCHANGING,
// an item and a check box set back by their handlers.
struct PickyDlg : Dialog {
  PickyDlg() : Dialog(kPicky) {}
  bool keepRow = false, keepItem = false, keepTab = false, keepCheck = false;
  std::string why;
  int checkClicks = 0;
  bool OnInitDialog() override {
    auto& lv = control<ListView>(13);
    lv.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
    for (const char* n : {"Lobby", "Loading Dock", "Front Door"}) lv.InsertItem(lv.GetItemCount(), n);
    lv.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    control<ComboBox>(12).SetCurSel(0);
    control<TabCtrl>(14).InsertItem(0, "General");
    control<TabCtrl>(14).InsertItem(1, "SIP");
    return Dialog::OnInitDialog();
  }
  std::intptr_t OnNotify(const NmHdr& h) override {
    if (h.code == TCN_SELCHANGING) return keepTab;
    if (h.code != LVN_ITEMCHANGING || !keepRow) return 0;
    auto& n = static_cast<const NmListView&>(h);
    if (!(n.uOldState & LVIS_SELECTED) || (n.uNewState & LVIS_SELECTED)) return 0;
    if (!why.empty()) app()->explainKeptPick(why);
    return 1;
  }
  bool OnCommand(int id, int code) override {
    if (id == 12 && code == CBN_SELCHANGE && keepItem) control<ComboBox>(12).SetCurSel(0);
    if (id == 15 && code == BN_CLICKED) {
      ++checkClicks;
      if (keepCheck) control<CheckBox>(15).SetCheck(BST_UNCHECKED);
    }
    return Dialog::OnCommand(id, code);
  }
};
}  // namespace

// Each picking step fails when its pick does not take, naming what was
// asked and what the dialog kept (with its reason, when it gives one); a
// check box set back is clicked once, not again and again. The same steps
// pass when the dialog lets them.
TEST(ScriptPick, APickTheDialogRefusesIsAFailedStep) {
  struct Case {
    const char* step;
    std::function<void(PickyDlg&)> refuse;
    const char* error;
  } const cases[] = {
      {"row 13 1", [](PickyDlg& d) { d.keepRow = true; },
       "script line 1: row 13: row 1 asked, the program kept row 0 \"Lobby\" selected"},
      {"row 13 2",
       [](PickyDlg& d) {
         d.keepRow = true;
         d.why = "the record sent waits for its answer";
       },
       "script line 1: row 13: row 2 asked, the program kept row 0 \"Lobby\" selected; the record sent waits for "
       "its answer"},
      {"tab 14 1", [](PickyDlg& d) { d.keepTab = true; },
       "script line 1: tab 14: tab 1 \"SIP\" asked, the program kept tab 0 \"General\""},
      {"select 12 2", [](PickyDlg& d) { d.keepItem = true; },
       "script line 1: select 12: item 2 \"aLaw\" asked, the program kept item 0 \"PCM\""},
      {"select 12 \"uLaw\"", [](PickyDlg& d) { d.keepItem = true; },
       "script line 1: select 12: item 1 \"uLaw\" asked, the program kept item 0 \"PCM\""},
      {"check 15 1", [](PickyDlg& d) { d.keepCheck = true; },
       "script line 1: check 15: state 1 (checked) asked, the program kept state 0 (unchecked)"},
      {"check 15 2", [](PickyDlg&) {}, "script line 1: check 15: state 2 cannot be clicked to (0 or 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    for (const bool refused : {true, false}) {
      App app;
      TestDriver drv(app);
      PickyDlg d;
      ASSERT_TRUE(d.Create());
      if (refused) c.refuse(d);
      ASSERT_TRUE(drv.loadScript(std::string(c.step) + "\n"));
      const bool ok = drv.runScript();
      const auto errors = drv.takeErrors();
      if (refused || std::string(c.step) == "check 15 2") {
        EXPECT_FALSE(ok);
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
      } else {
        EXPECT_TRUE(ok) << drv.report();
      }
      EXPECT_LE(d.checkClicks, 1);
      d.DestroyWindow();
    }
  }
  // A click on empty space picks no row: a list that keeps its row then
  // refuses nothing.
  App app;
  TestDriver drv(app);
  PickyDlg d;
  ASSERT_TRUE(d.Create());
  d.keepRow = true;
  EXPECT_TRUE(drv.clickRow("13", -1)) << drv.report();
  EXPECT_EQ(d.control<ListView>(13).GetNextItem(-1, LVNI_SELECTED), 0);
  // From the third state a click clears the box; "1" takes a second one.
  d.control<CheckBox>(15).SetCheck(BST_INDETERMINATE);
  EXPECT_TRUE(drv.check("15", 1)) << drv.report();
  EXPECT_EQ(d.checkClicks, 2);
  EXPECT_EQ(d.control<CheckBox>(15).GetCheck(), BST_CHECKED);
  d.DestroyWindow();
}

// In a program's run a refused pick stops the script there: the step
// after it (which would edit the row the script meant to leave) never runs.
TEST(ScriptPick, ARefusedPickStopsAProgramsRun) {
  App app;
  TestDriver drv(app);
  drv.setStopAtFirstError(true);
  PickyDlg d;
  d.keepRow = true;
  ASSERT_TRUE(drv.loadScript("row 13 1\nclick 1\n"));
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_TRUE(drv.stopped());
  EXPECT_FALSE(drv.finish());
  EXPECT_EQ(drv.errors(), (std::vector<std::string>{
                              "script line 1: row 13: row 1 asked, the program kept row 0 \"Lobby\" selected",
                              "script stopped at line 1, which failed; the 1 step(s) after it did not run; the "
                              "dialogs still open were ended without their close handlers; what the steps before "
                              "it did stands"}));
}

// A box's buttons take their texts from the App's string table (a language
// file's, else the English ones), and the report lists them under the box.
TEST(HeadlessBoxes, ButtonTextsComeFromTheStringTable) {
  App app;
  TestDriver drv(app);
  drv.answer(IDNO, "Frage?");
  drv.answer(IDOK, "Hinweis");
  app.strings().set(IDS_UI_BUTTON_YES, "&Ja");
  app.strings().set(IDS_UI_BUTTON_NO, "&Nein");
  EXPECT_EQ(app.MessageBox(nullptr, "Frage?", "T", MB_YESNO), IDNO);
  EXPECT_EQ(app.MessageBox(nullptr, "Hinweis", "T", MB_OK), IDOK);
  ASSERT_EQ(drv.boxes().shown().size(), 2u);
  EXPECT_EQ(drv.boxes().shown()[0].buttons, (std::vector<std::string>{"&Ja", "&Nein"}));
  EXPECT_EQ(drv.boxes().shown()[1].buttons, (std::vector<std::string>{"OK"}));
  EXPECT_NE(drv.report().find("  NO \"Frage?\" caption \"T\"\n    buttons \"&Ja\" \"&Nein\"\n  OK \"Hinweis\" caption "
                              "\"T\"\n    buttons \"OK\"\n"),
            std::string::npos)
      << drv.report();
  EXPECT_TRUE(drv.finish()) << drv.report();
}
