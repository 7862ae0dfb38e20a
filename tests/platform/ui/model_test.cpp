// The dialog model: queue, timers, data exchange, notifications and vetoes,
// menus, nested modal loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/ui/headless.h"
#include "platform/ui/ui.h"

using namespace ui;

namespace {

// Constructor and destructor of the payload type below keep this count, so a test can read a leak
// or an early free as a number. It is atomic because worker threads build payloads while the UI
// thread destroys them. The tests share it, and they compare it with 0, so a leak in one test
// would also fail a later one.
std::atomic<int> g_payloadsAlive{0};
struct CountedPayload : Payload {
  int value;
  explicit CountedPayload(int v) : value(v) { ++g_payloadsAlive; }
  ~CountedPayload() override { --g_payloadsAlive; }
};

// WM_USER starts the range for private messages, so this number cannot clash with a system
// message.
constexpr int kMsgRecord = WM_USER + 1;

// None of these ids occurs in kMain, so the driver can find the controls by bare number. The order
// of the combo strings matters: "Stand Alone" is index 2, the value a test later expects in
// sipMode.
const DialogTemplate kPage{
    132, "", 300, 200,
    {
        {Kind::Edit, 1006, "", {10, 10, 150, 22}},
        {Kind::Check, 1007, "DHCP", {10, 40, 150, 22}},
        {Kind::ComboBox, 1080, "", {10, 70, 150, 22}, 0, 0, {"Not a SIP Device", "SIP Enabled", "Stand Alone"}},
    }};

// Button 1004 starts disabled for the refused-click test, and IDOK is the default button so that
// Enter has something to press. The list allows one selected row, which the veto tests depend on.
const DialogTemplate kMain{
    102, "Main", 800, 600,
    {
        {Kind::ListView, 1000, "", {8, 8, 370, 500}, LVS_SINGLESEL},
        {Kind::TabCtrl, 1001, "", {386, 8, 400, 24}},
        {Kind::Edit, 1042, "", {10, 520, 60, 22}},
        {Kind::Edit, 1018, "", {80, 520, 60, 22}},
        {Kind::Edit, 1028, "", {150, 520, 60, 22}},
        {Kind::Edit, 1021, "", {220, 520, 60, 22}},
        {Kind::Button, 1003, "Find Devices", {300, 560, 100, 26}},
        {Kind::Button, 1004, "Save Settings", {410, 560, 100, 26}, WS_DISABLED},
        {Kind::Button, 1045, "Set...", {520, 560, 60, 26}},
        {Kind::Button, IDOK, "Close", {600, 560, 80, 26}, BS_DEFPUSHBUTTON},
    }};

class PageDlg : public Dialog {
public:
  PageDlg() : Dialog(kPage) {}
  std::string name;
  bool dhcp = false;
  int sipMode = 0;
  int clicks = 0;
  // One function serves both directions: UpdateData(true) moves control text into the members and
  // UpdateData(false) moves it back. DDV_MaxChars gets no control id, so it must directly follow
  // the DDX_Text of the edit it limits, here 1006.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, 1006, name);
    DDV_MaxChars(dx, name, 47);
    DDX_Check(dx, 1007, dhcp);
    DDX_CBIndex(dx, 1080, sipMode);
  }
  bool OnCommand(int id, int code) override {
    if (id == 1007 && code == BN_CLICKED) {
      ++clicks;
      return true;
    }
    return false;
  }
};

const DialogTemplate kSub{141, "Add / Edit", 200, 100,
                          {{Kind::Edit, 1054, "", {10, 10, 80, 22}},
                           {Kind::Button, IDOK, "OK", {10, 60, 60, 24}, BS_DEFPUSHBUTTON},
                           {Kind::Button, IDCANCEL, "Cancel", {80, 60, 60, 24}}}};
// The caller fills reg before DoModal and reads it back afterwards, but only when the result is
// IDOK.
class SubDlg : public Dialog {
public:
  SubDlg() : Dialog(kSub) {}
  std::string reg;
  void DoDataExchange(DataExchange& dx) override { DDX_Text(dx, 1054, reg); }
};

class MainDlg : public Dialog {
public:
  MainDlg() : Dialog(kMain) {}
  PageDlg page;
  int level = 10, keepAlive = 30;
  std::string doorCode;
  std::uint16_t port = 5060;
  bool dirty = false;  // refuse to lose the selection while set
  std::vector<std::string> log;
  std::vector<int> records;
  int timerTicks = 0;
  std::string subResult;

  bool OnInitDialog() override {
    // The base runs first, before the columns, tabs, page and menus are added.
    Dialog::OnInitDialog();
    auto& lv = control<ListView>(1000);
    lv.InsertColumn(0, "Location Name", LVCFMT_CENTER, 150);
    lv.InsertColumn(1, "Device ID", LVCFMT_CENTER, 100);
    auto& tab = control<TabCtrl>(1001);
    tab.InsertItem(0, "General Settings");
    tab.InsertItem(1, "SIP Settings");
    // The page becomes a child of this dialog, which is why its controls can be reached through
    // the main window. It is placed at y 32, just under the tab strip, which starts at 8 and is 24
    // high.
    page.Create(this);
    page.MoveWindow(390, 32, 300, 200);
    auto menu = std::make_unique<Menu>();
    Menu& tools = menu->AppendPopup("&Tools");
    tools.AppendMenu(32773, "&Record Program Events to File");
    tools.AppendMenu(32777, "&Setup SIP Defaults");
    tools.EnableMenuItem(32777, false);
    // The menu is moved away here, so the items are appended and disabled before this line; later
    // access goes through GetMenu().
    SetMenu(std::move(menu));
    GetSystemMenu().AppendSeparator();
    // Item 16 sits in the system menu, so it arrives in OnSysCommand and not in OnCommand.
    GetSystemMenu().AppendMenu(16, "&About...");
    return true;
  }
  // Fields are handled in this order and the first failure ends the exchange, so it decides which
  // box the user sees. Each DDV call must stay right behind the DDX call of its field. The port
  // has no DDV: its range of 0 to 65535 comes from the 16-bit member type.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, 1042, level);
    DDV_MinMaxInt(dx, level, 0, 63);
    DDX_Text(dx, 1018, keepAlive);
    DDV_MinMaxInt(dx, keepAlive, 30, 285);
    DDX_Text(dx, 1028, doorCode);
    DDV_MaxChars(dx, doorCode, 4);
    DDX_Text(dx, 1021, port);
  }
  bool OnCommand(int id, int code) override {
    // Runs when the edit loses the focus. Empty text passes, because find_first_not_of then
    // returns npos; "12a" gives index 2, so the box appears and the focus is pulled back to the
    // edit.
    if (id == 1028 && code == EN_KILLFOCUS) {
      std::string t = GetDlgItem(1028)->GetWindowText();
      if (t.find_first_not_of("0123456789") != std::string::npos) {
        MessageBox("Bad Relay Code, must only include numbers", "Fix entry and retry", MB_OK);
        GetDlgItem(1028)->SetFocus();
      }
      return true;
    }
    if (id == 1003 && code == BN_CLICKED) {
      log.push_back("find");
      return true;
    }
    if (id == 1045 && code == BN_CLICKED) {
      SubDlg sub;
      sub.reg = "1a";
      // DoModal returns only after the sub-dialog has ended, so sub can live on the stack. With
      // any result other than IDOK, subResult keeps its former value.
      if (sub.DoModal(this) == IDOK) subResult = sub.reg;
      return true;
    }
    if (id == 32773) {
      Menu* tools = GetMenu()->FindPopup("&Tools");
      // Writes the opposite of the present mark, so choosing the item twice restores the first
      // state.
      tools->CheckMenuItem(32773, !tools->IsChecked(32773));
      return true;
    }
    return false;
  }
  // For LVN_ITEMCHANGING the return value decides: 1 vetoes the change and 0 lets it go on. For
  // the tab notification it carries no decision.
  std::intptr_t OnNotify(const NmHdr& h) override {
    if (h.idFrom == 1000 && h.code == LVN_ITEMCHANGING) {
      auto& n = static_cast<const NmListView&>(h);
      // Logged before the veto is decided, so refused changes appear too. Selecting and focusing a
      // fresh row gives "changing 0 0->3", since LVIS_FOCUSED is 1 and LVIS_SELECTED is 2.
      log.push_back("changing " + std::to_string(n.iItem) + " " + std::to_string(n.uOldState) + "->" +
                    std::to_string(n.uNewState));
      // Asks only about the row that is losing its state: 3->0 on the old row asks, while 0->3 on
      // the new row has an old state of 0 and passes.
      if (n.uOldState && !(n.uNewState & LVIS_SELECTED) && dirty) {
        if (MessageBox("Save modified record?", "Save modified record?", MB_YESNO) == IDYES) return 1;
        // Cleared so that further notifications, from this click or a later one, do not ask again.
        // After Yes the flag stays set, so the next attempt to leave the row asks once more.
        dirty = false;
      }
      return 0;
    }
    if (h.idFrom == 1001 && h.code == TCN_SELCHANGE) {
      // The page belongs to tab 0; choosing the other tab hides it.
      page.ShowWindow(control<TabCtrl>(1001).GetCurSel() == 0 ? SW_SHOW : SW_HIDE);
      return 0;
    }
    return 0;
  }
  std::intptr_t OnMessage(Message& m) override {
    if (m.msg == kMsgRecord) {
      // Only the int is copied out, so nothing here refers to the payload once the message is
      // done. A message for which payloadAs gives null adds no record.
      if (auto* p = m.payloadAs<CountedPayload>()) records.push_back(p->value);
    }
    return 0;
  }
  void OnTimer(int id) override {
    ++timerTicks;
    // Timer 1 is a one-shot because it stops itself here; other ids repeat until someone kills
    // them.
    if (id == 1) KillTimer(1);
  }
  void OnSysCommand(int id) override {
    if (id == 16) log.push_back("about");
    else Dialog::OnSysCommand(id);
  }
};

// Member order matters: app is built first and destroyed last, so the driver and the dialog have a
// living App for their whole life.
struct Fixture : ::testing::Test {
  App app;
  TestDriver drv{app};
  MainDlg dlg;
  void SetUp() override {
    app.title = "Mirevale";
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can take the
    // created window for granted.
    ASSERT_TRUE(dlg.Create());
  }
  // Row 0 gets a second column and row 1 gets item data 7, which the veto test reads back after
  // moving the selection.
  void addRows() {
    auto& lv = dlg.control<ListView>(1000);
    lv.InsertItem(0, "Beta");
    lv.SetItemText(0, 1, "0a0b0c");
    lv.InsertItem(1, "Alpha");
    lv.SetItemData(1, 7);
  }
};

}  // namespace

TEST(MessageQueue, PostsFromManyThreadsArriveInEachThreadsOrder) {
  App app;
  TestDriver drv(app);
  MainDlg dlg;
  ASSERT_TRUE(dlg.Create());
  // The workers get this handle by value and never touch the dialog object itself.
  Handle h = dlg.GetSafeHwnd();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([=] {
      // Each value encodes its origin: 3042 is message 42 of thread 3. A failed assertion only
      // leaves the lambda, ending that thread's posts.
      for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(PostMessage(h, kMsgRecord, 0, 0, std::make_unique<CountedPayload>(t * 1000 + i)));
    });
  // Joining first puts all 4 x 500 messages in the queue before pumping starts, so one pump until
  // idle must deliver 2000.
  for (auto& t : ts) t.join();
  drv.pumpUntilIdle();
  ASSERT_EQ(dlg.records.size(), 2000u);
  // Starts at -1 so that sequence number 0 already counts as an increase.
  int last[4] = {-1, -1, -1, -1};
  for (int v : dlg.records) {
    // Messages of different threads may interleave freely, so the order is checked per thread. The
    // strict comparison also catches a message delivered twice.
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  EXPECT_EQ(g_payloadsAlive, 0);
}

TEST(MessageQueue, PayloadsNeverHandledAreFreed) {
  {
    // The inner scope ends the App before the last count is read.
    App app;
    MainDlg dlg;
    ASSERT_TRUE(dlg.Create());
    Handle h = dlg.GetSafeHwnd();
    for (int i = 0; i < 10; ++i) app.post(h, kMsgRecord, 0, 0, std::make_unique<CountedPayload>(i));
    // A window that has gone drops its messages and frees their payloads.
    dlg.DestroyWindow();
    // Handles exactly one of the ten messages: its payload is freed although no handler saw it,
    // which leaves 9.
    ASSERT_TRUE(app.pumpOne());
    EXPECT_EQ(g_payloadsAlive, 9);
    EXPECT_TRUE(dlg.records.empty());
  }  // the App ends with 9 still queued
  EXPECT_EQ(g_payloadsAlive, 0);
  // No App: the post fails and the payload is freed at once.
  EXPECT_FALSE(PostMessage(1, kMsgRecord, 0, 0, std::make_unique<CountedPayload>(1)));
  EXPECT_EQ(g_payloadsAlive, 0);
}

TEST_F(Fixture, TimersRunOnTheInjectedClockAndPostedMessagesComeFirst) {
  dlg.SetTimer(2, 100);
  drv.advanceTime(99);
  EXPECT_EQ(dlg.timerTicks, 0);
  dlg.PostMessage(kMsgRecord, 0, 0, std::make_unique<CountedPayload>(5));
  // Reaches 100 on the clock, so the timer becomes due while the posted message is still waiting.
  drv.advanceTime(1);
  EXPECT_EQ(dlg.records, std::vector<int>{5});
  EXPECT_EQ(dlg.timerTicks, 1);
  // Moves the clock from 100 to 350: the timer fires at 200 and 300, making three ticks in all.
  drv.advanceTime(250);
  EXPECT_EQ(dlg.timerTicks, 3);
  dlg.KillTimer(2);
  // Timer 1 kills itself the first time it fires.
  dlg.SetTimer(1, 100);
  // A repeating timer would fire ten times here; the self-killing one adds a single tick, 3 + 1 =
  // 4.
  drv.advanceTime(1000);
  EXPECT_EQ(dlg.timerTicks, 4);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST_F(Fixture, FailedValidationShowsABoxFocusesTheControlAndStoresNothing) {
  struct Case {
    const char* level;
    const char* keepAlive;
    const char* door;
    const char* port;
    const char* box;  // nullptr: passes
    int focusId;      // failing control; when passing, the level stored
  };
  // The first row holds the largest accepted value of each field; later rows step just outside a
  // limit or use text that is no number. An empty port gets the range message, while "abc" in an
  // int field gets the plain integer message. Blanks around a number are accepted.
  const Case cases[] = {
      {"63", "285", "1234", "65535", nullptr, 63},
      {"64", "30", "", "1", "Enter an integer between 0 and 63.", 1042},
      {"-1", "30", "", "1", "Enter an integer between 0 and 63.", 1042},
      {"5", "29", "", "1", "Enter an integer between 30 and 285.", 1018},
      {"5", "abc", "", "1", "Enter an integer.", 1018},
      {"5", "30", "12345", "1", "Enter no more than 4 characters.", 1028},
      {"5", "30", "", "70000", "Enter an integer between 0 and 65535.", 1021},
      {"5", "30", "", "", "Enter an integer between 0 and 65535.", 1021},
      {" 7 ", "30", "", "80", nullptr, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + "/" + c.keepAlive + "/" + c.door + "/" + c.port);
    // No case types any of these four values, so finding them afterwards proves that the members
    // were left alone.
    dlg.level = 10;
    dlg.keepAlive = 40;
    dlg.doorCode = "9";
    dlg.port = 5060;
    dlg.GetDlgItem(1042)->SetWindowText(c.level);
    dlg.GetDlgItem(1018)->SetWindowText(c.keepAlive);
    dlg.GetDlgItem(1028)->SetWindowText(c.door);
    dlg.GetDlgItem(1021)->SetWindowText(c.port);
    // Puts the focus on a neutral button, so that focus on the failing control can only come from
    // the validation.
    dlg.GetDlgItem(1003)->SetFocus();
    std::size_t boxes = drv.boxes().shown().size();
    // The answer has to be queued beforehand, because the box opens and closes inside UpdateData.
    if (c.box) drv.answer(IDOK, c.box, "Mirevale");
    bool ok = dlg.UpdateData(true);
    EXPECT_EQ(ok, c.box == nullptr);
    if (c.box) {
      // Nothing stored, not even the fields before the failing one.
      EXPECT_EQ(dlg.level, 10);
      EXPECT_EQ(dlg.keepAlive, 40);
      EXPECT_EQ(dlg.doorCode, "9");
      EXPECT_EQ(dlg.port, 5060);
      EXPECT_TRUE(dlg.GetDlgItem(c.focusId)->HasFocus());
      EXPECT_EQ(drv.boxes().shown().size(), boxes + 1);
    } else {
      EXPECT_EQ(dlg.level, c.focusId);
      EXPECT_EQ(drv.boxes().shown().size(), boxes);
    }
  }
  EXPECT_TRUE(drv.finish()) << drv.report();
  // Loading sets the limit of the edit named by DDV_MaxChars; typing is cut.
  EXPECT_TRUE(dlg.UpdateData(false));
  EXPECT_EQ(dlg.control<Edit>(1028).GetLimitText(), 4);
  EXPECT_TRUE(drv.setText("1028", "123456"));
  EXPECT_EQ(dlg.GetDlgItem(1028)->GetWindowText(), "1234");
  // The test never calls UpdateData on the page itself, so this limit has to be in place without
  // an explicit call.
  EXPECT_EQ(dlg.page.control<Edit>(1006).GetLimitText(), 47);
}

TEST_F(Fixture, UserActionsReachThePageAndOkRunsDataExchange) {
  // The path names the dialog template id first, then the control in it.
  EXPECT_TRUE(drv.setText("132/1006", "Front door"));
  EXPECT_TRUE(drv.click("1007"));  // only the page has 1007
  EXPECT_TRUE(drv.selectCombo("1080", "Stand Alone"));
  EXPECT_EQ(dlg.page.clicks, 1);
  EXPECT_TRUE(dlg.page.UpdateData(true));
  EXPECT_EQ(dlg.page.name, "Front door");
  EXPECT_TRUE(dlg.page.dhcp);
  EXPECT_EQ(dlg.page.sipMode, 2);
  // The box is ticked from the earlier click, so setting it to 0 is a real change and counts as a
  // second click.
  EXPECT_TRUE(drv.check("1007", 0));
  EXPECT_EQ(dlg.page.clicks, 2);
  // A disabled control cannot be clicked.
  EXPECT_FALSE(drv.click("1004"));
  ASSERT_EQ(drv.errors().size(), 1u);
  EXPECT_NE(drv.errors()[0].find("disabled"), std::string::npos);
  dlg.control<Edit>(1042).SetReadOnly();
  EXPECT_FALSE(drv.setText("1042", "3"));
  // Enter clicks the default button: IDOK runs UpdateData and ends the dialog.
  EXPECT_TRUE(drv.enter());
  EXPECT_TRUE(dlg.ended());
  EXPECT_EQ(dlg.result(), IDOK);
}

TEST_F(Fixture, ListViewVetoKeepsTheOldRowSelected) {
  addRows();
  auto& lv = dlg.control<ListView>(1000);
  // Programmatic selection notifies too.
  EXPECT_TRUE(lv.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(dlg.log.back(), "changing 0 0->3");
  dlg.dirty = true;
  drv.answer(IDYES, "Save modified record?");
  // The kept row makes the click a failed step, naming both rows.
  EXPECT_FALSE(drv.clickRow("1000", 1));
  ASSERT_EQ(drv.errors().size(), 1u);
  // rfind with position 0 is a starts-with test, so the rest of the message is left open.
  // takeErrors also empties the list, which lets the final check count one new error.
  EXPECT_EQ(drv.takeErrors()[0].rfind("row 1000: row 1 asked, the program kept row 0 ", 0), 0u);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 0);
  EXPECT_EQ(lv.GetItemState(1, LVIS_SELECTED), 0u);
  EXPECT_EQ(lv.GetSelectedCount(), 1);
  // Answering No lets the selection move.
  drv.answer(IDNO, "Save modified record?");
  EXPECT_TRUE(drv.clickRow("1000", 1));
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 1);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_FOCUSED), 1);
  EXPECT_EQ(lv.GetSelectedCount(), 1);
  EXPECT_EQ(lv.GetItemData(1), 7u);
  // Clicking empty space clears the selection but keeps the focus row.
  EXPECT_TRUE(drv.clickRow("1000", -1));
  EXPECT_EQ(lv.GetSelectedCount(), 0);
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_FOCUSED), 1);
  // The list has only rows 0 and 1, so this click fails and leaves the single error counted next.
  EXPECT_FALSE(drv.clickRow("1000", 5));
  EXPECT_EQ(drv.errors().size(), 1u);
}

// A message-box service that, like a real one, keeps the queue running
// while the box is up.
struct PumpingBoxes : MessageBoxService {
  App& app;
  int shown = 0;
  explicit PumpingBoxes(App& a) : app(a) {}
  int show(Wnd*, const std::string&, const std::string&, unsigned) override {
    ++shown;
    // Dispatches queued input while the dialog's OnNotify is still waiting for this answer, which
    // is the nesting the test needs.
    app.pumpUntilIdle();
    // Yes makes the dialog veto the change and stay dirty, so a later click opens another box.
    return IDYES;
  }
};

TEST_F(Fixture, InputQueuedBehindAMessageBoxDoesNotReachTheDialog) {
  addRows();
  auto& lv = dlg.control<ListView>(1000);
  lv.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  dlg.dirty = true;
  PumpingBoxes boxes(app);
  app.setMessageBoxService(&boxes);
  // Two quick clicks: the second, handled while the first one's box is up,
  // must not run the veto (and open a box) inside it.
  app.postAction(lv.GetSafeHwnd(), ActionKind::ClickRow, 1);
  app.postAction(lv.GetSafeHwnd(), ActionKind::ClickRow, 1);
  // The first click starts the veto and opens the box; pumping inside show then meets the second
  // click, which is refused. That gives one box and one error.
  drv.pumpUntilIdle();
  EXPECT_EQ(boxes.shown, 1);
  EXPECT_EQ(drv.takeErrors(), std::vector<std::string>{"refused: listview 1000: blocked by a message box"});
  EXPECT_EQ(lv.GetNextItem(-1, LVNI_SELECTED), 0);
  // Once the box is gone, input counts again.
  app.postAction(lv.GetSafeHwnd(), ActionKind::ClickRow, 1);
  drv.pumpUntilIdle();
  EXPECT_EQ(boxes.shown, 2);
  // The local boxes object dies before the fixture's app does, so the driver's own service is put
  // back first.
  app.setMessageBoxService(&drv.boxes());
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST(Dialog, HandlersMayDestroyTheirDialogMidNotification) {
  // Static because a local class cannot use an automatic variable of the enclosing function in its
  // constructor.
  static const DialogTemplate kT{5, "T", 100, 100, {{Kind::ListView, 1, "", {0, 0, 90, 90}, LVS_SINGLESEL}}};
  struct Dlg : Dialog {
    Dlg() : Dialog(kT) {}
    int seen = 0;
    std::intptr_t OnNotify(const NmHdr& h) override {
      // The counter rises only for item changes: selecting row 0 is the first, and the move
      // towards row 1 brings the second, which destroys the window.
      if (h.code == LVN_ITEMCHANGING && ++seen == 2) DestroyWindow();
      return 0;
    }
  };
  App app;
  TestDriver drv(app);
  // Round 0 changes the selection by a direct call, round 1 by a queued user click. Each round
  // builds a new dialog, so the counter starts again at 0.
  for (int how = 0; how < 2; ++how) {
    Dlg d;
    ASSERT_TRUE(d.Create());
    auto& lv = d.control<ListView>(1);
    lv.InsertItem(0, "a");
    lv.InsertItem(1, "b");
    lv.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // The second notification closes the window while the list is still
    // working on the change.
    if (how == 0) {
      EXPECT_FALSE(lv.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED));
    } else {
      app.postAction(lv.GetSafeHwnd(), ActionKind::ClickRow, 1);
      drv.pumpUntilIdle();
    }
    EXPECT_FALSE(d.IsWindow());
    // The C++ object d outlives its window, but its controls can no longer be looked up.
    EXPECT_EQ(d.GetDlgItem(1), nullptr);
  }
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST_F(Fixture, SortIsStableAndByTheCallersOrder) {
  auto& lv = dlg.control<ListView>(1000);
  const char* names[] = {"Beta", "alpha", "Alpha", "Beta", "\xc3\xa9t\xc3\xa9"};
  for (int i = 0; i < 5; ++i) {
    // Inserting at 0 each time reverses the list, so it starts with item data 4, 3, 2, 1, 0.
    lv.InsertItem(0, names[i]);
    lv.SetItemData(0, static_cast<std::uintptr_t>(i));
  }
  // Descending byte order of the name, equal names keep their order.
  lv.SortItems([&](std::uintptr_t a, std::uintptr_t b) {
    // The callback receives item data, here indexes into names, and not row numbers. The minus
    // sign turns ascending into descending.
    return -std::string(names[a]).compare(names[b]);
  });
  std::vector<std::uintptr_t> order;
  for (int i = 0; i < lv.GetItemCount(); ++i) order.push_back(lv.GetItemData(i));
  // Bytes above 127 compare as unsigned and come first, then lowercase "alpha", then the B names,
  // then "Alpha". Of the two equal "Beta" entries, 3 stood before 0 in the starting list and stays
  // there.
  EXPECT_EQ(order, (std::vector<std::uintptr_t>{4, 1, 3, 0, 2}));
}

TEST_F(Fixture, TabsShowPagesAndKillFocusCanTakeTheFocusBack) {
  EXPECT_TRUE(dlg.page.IsWindowVisible());
  EXPECT_TRUE(drv.selectTab("1001", 1));
  EXPECT_FALSE(dlg.page.IsWindowVisible());
  // Controls of a hidden page cannot be used.
  EXPECT_FALSE(drv.setText("1006", "x"));
  EXPECT_TRUE(drv.selectTab("1001", 0));
  EXPECT_EQ(drv.takeErrors().size(), 1u);

  EXPECT_TRUE(drv.setText("1028", "12a"));
  drv.answer(IDOK, "Bad Relay Code, must only include numbers", "Fix entry and retry");
  // The click on Find Devices takes the focus, the edit complains and takes
  // it back, so the click does not happen.
  EXPECT_TRUE(drv.click("1003"));
  EXPECT_TRUE(dlg.GetDlgItem(1028)->HasFocus());
  EXPECT_TRUE(dlg.log.empty());
  EXPECT_TRUE(drv.setText("1028", "12"));
  EXPECT_TRUE(drv.click("1003"));
  EXPECT_EQ(dlg.log, std::vector<std::string>{"find"});
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST_F(Fixture, MenusCarryCheckMarksAndRefuseDisabledItems) {
  EXPECT_TRUE(drv.menu(32773));
  EXPECT_TRUE(dlg.GetMenu()->IsChecked(32773));
  EXPECT_TRUE(drv.menu(32773));
  EXPECT_FALSE(dlg.GetMenu()->IsChecked(32773));
  EXPECT_FALSE(drv.menu(32777));  // disabled
  EXPECT_FALSE(drv.menu(40000));  // absent
  EXPECT_TRUE(drv.sysCommand(16));
  EXPECT_EQ(dlg.log, std::vector<std::string>{"about"});
  EXPECT_EQ(drv.errors().size(), 2u);
}

TEST_F(Fixture, NestedModalLoopsRunFromTheScript) {
  // The sub-dialog opens inside the click; its loop runs the script steps.
  ASSERT_TRUE(drv.loadScript("expect 1054 \"1a\"\n"
                             "settext 1054 \"2b\"\n"
                             "click 1\n"));
  // The sub-dialog opens with "1a", the script replaces it with "2b" and clicks control 1, which
  // is IDOK, so the new text is exchanged and copied to subResult.
  EXPECT_TRUE(drv.click("1045"));
  EXPECT_EQ(dlg.subResult, "2b");
  EXPECT_EQ(drv.stepsLeft(), 0u);
  // A script that runs out leaves no dialog hanging: the loop ends it.
  EXPECT_TRUE(drv.loadScript("settext 1054 \"3c\"\n"));
  // No script step presses OK this time, so "3c" is dropped and subResult keeps "2b".
  EXPECT_FALSE(drv.click("1045"));
  EXPECT_EQ(dlg.subResult, "2b");
  auto errs = drv.errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0], "script ended with dialog 141 still open");
  // The focus went back to the button that opened it.
  EXPECT_TRUE(dlg.GetDlgItem(1045)->HasFocus());
}

TEST(Dialog, DoModalPumpsPostedMessagesFromOtherThreads) {
  App app;
  TestDriver drv(app);
  std::thread poster;
  // Another thread posts by handle while the modal loop runs the script.
  struct Hooked : MainDlg {
    std::function<void()> onInit;
    bool OnInitDialog() override {
      MainDlg::OnInitDialog();
      // Must come before onInit, which reads the main window's handle from the App.
      App::current()->setMainWnd(this);
      onInit();
      return true;
    }
    // The count shows in an edit, for the script to wait for.
    std::intptr_t OnMessage(Message& m) override {
      // The base handler adds the record first, so the text set next already includes it and runs
      // 1, 2, 3.
      std::intptr_t r = MainDlg::OnMessage(m);
      if (m.msg == kMsgRecord) GetDlgItem(1018)->SetWindowText(std::to_string(records.size()));
      return r;
    }
  } dlg;
  dlg.onInit = [&] {
    Handle h = app.mainWndHandle();
    // The thread captures only the handle, by value, so it does not depend on the lambda's locals
    // after onInit returns.
    poster = std::thread([h] {
      for (int i = 0; i < 3; ++i) PostMessage(h, kMsgRecord, 0, 0, std::make_unique<CountedPayload>(i));
    });
  };
  // waittext holds the script until the third message has arrived, so the dump and the close
  // cannot overtake the posts.
  ASSERT_TRUE(drv.loadScript("waittext 1018 \"3\" 60000\ndump \"after\"\nmenu 32773\nclose\n"));
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // A std::thread that is still joinable when destroyed terminates the program.
  poster.join();
  EXPECT_EQ(dlg.records, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(drv.finish()) << drv.report();
  EXPECT_EQ(app.mainWndHandle(), 0u);
  EXPECT_EQ(app.topLevels().size(), 0u);
  EXPECT_NE(drv.report().find("--- dump after (line 2)\ndialog 102 \"Main\" @0,0,800x600 modal\n"),
            std::string::npos) << drv.report();
}

TEST(Dialog, TemplateTextsComeFromTheStringTableAndLanguageOverrides) {
  App app;
  app.strings().set(104, "Location Name");
  app.strings().setDialogText(7, 0, "Titel");
  app.strings().setDialogText(7, 2, "Abbrechen");
  // The last number of an entry is a string id: 104 is in the table and replaces "literal", while
  // 999 was never set, so "kept" stays.
  const DialogTemplate t{7, "Title", 100, 100,
                         {{Kind::Static, 1, "literal", {}, 0, 104},
                          {Kind::Button, 2, "Cancel", {}},
                          {Kind::Static, 3, "kept", {}, 0, 999},
                          {Kind::Static, 0, "label without an id", {}},
                          {Kind::Static, -1, "another", {}}}};
  Dialog d(t);
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.GetWindowText(), "Titel");
  EXPECT_EQ(d.GetDlgItem(1)->GetWindowText(), "Location Name");
  EXPECT_EQ(d.GetDlgItem(2)->GetWindowText(), "Abbrechen");
  EXPECT_EQ(d.GetDlgItem(3)->GetWindowText(), "kept");
  // The caption's key (control 0) is not the text of controls without an id.
  EXPECT_EQ(d.GetDlgItem(0)->GetWindowText(), "label without an id");
  EXPECT_EQ(d.GetDlgItem(-1)->GetWindowText(), "another");
  // Control 1 is a Static, so asking for it as an Edit throws instead of giving a wrongly typed
  // reference.
  EXPECT_THROW(d.control<Edit>(1), std::logic_error);
  // Resized in place, as the main window is at start.
  d.MoveWindow(30, 40, 100, 100);
  d.SetWindowPos(0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The zeros passed as position were ignored because of SWP_NOMOVE. The rectangle holds position
  // and size, not the right and bottom edges.
  EXPECT_EQ(d.GetWindowRect(), (Rect{30, 40, 800, 600}));
  d.SetWindowPos(5, 6, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW);
  EXPECT_EQ(d.GetWindowRect(), (Rect{5, 6, 800, 600}));
  EXPECT_FALSE(d.IsWindowVisible());
}

// Work on another thread while the UI waits: timers and posted messages are
// handled, user input is refused, and the wait ends when the work is done or
// at its bound.
TEST(App, WaitBlockingInputKeepsTheQueueRunningAndRefusesInput) {
  App app;
  // The worker sleeps in real time, so the timers and the wait need the real clock as well.
  TestDriver drv(app, /*manualClock=*/false);
  MainDlg dlg;
  ASSERT_TRUE(dlg.Create());
  dlg.SetTimer(2, 20);
  std::atomic<bool> done{false};
  // Both handles are fetched before the worker starts, so it never has to touch the dialog's
  // objects.
  const Handle button = dlg.GetDlgItem(1003)->GetSafeHwnd();
  const Handle main = dlg.GetSafeHwnd();
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    app.postAction(button, ActionKind::Click);  // the user clicks meanwhile
    PostMessage(main, kMsgRecord, 0, 0, std::make_unique<CountedPayload>(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Set before the wake-up post: the other way round, the wait could wake, still see false and
    // go back to waiting.
    done = true;
    PostMessage(0, WM_NULL);  // wakes the wait
  });
  EXPECT_TRUE(app.waitBlockingInput([&] { return done.load(); }, 10000));
  worker.join();
  // About 260 ms of work would allow some 13 ticks of 20 ms; asking for more than 2 leaves room
  // for a slow machine.
  EXPECT_GT(dlg.timerTicks, 2);
  EXPECT_EQ(dlg.records, std::vector<int>{7});
  EXPECT_TRUE(dlg.log.empty());  // the click never reached the button
  EXPECT_EQ(drv.takeErrors(), std::vector<std::string>{"refused: button 1003: blocked while the program waits"});
  // Afterwards input counts again.
  EXPECT_TRUE(drv.click("1003"));
  EXPECT_EQ(dlg.log, std::vector<std::string>{"find"});

  // Work that never ends: the wait ends at its bound, not before.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(app.waitBlockingInput([] { return false; }, 150));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  dlg.KillTimer(2);
  EXPECT_TRUE(drv.finish()) << drv.report();
}
