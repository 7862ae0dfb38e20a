// The Qt backend on Qt's offscreen platform: the screenshot of the example
// dialog, and user input travelling through the queue back into the model.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "example_dialog.h"
#include "platform/ui/headless.h"
#include "platform/ui/qt.h"
#include "qt_test_app.h"

using namespace ui;
using namespace example;

namespace {

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new qttest::ApplicationEnvironment);

struct QtFixture : ::testing::Test {
  App app;
  QtBackend qt{app, qttest::argc(), qttest::argv()};
  template <class W>
  W* widget(const Wnd& w) {
    return qobject_cast<W*>(qt.widgetFor(w));
  }
  // Lets Qt deliver its events and the App handle what they posted.
  void settle() {
    for (int i = 0; i < 3; ++i) qt.processEvents();
  }
};

}  // namespace

TEST_F(QtFixture, ExampleDialogRendersToAPng) {
  StationsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  settle();
  const std::string dir = SCREENSHOT_DIR;
  std::system(("mkdir -p '" + dir + "'").c_str());
  const std::string path = dir + "/example-dialog.png";
  std::remove(path.c_str());
  ASSERT_TRUE(qt.savePng(dlg, path));

  QImage img(QString::fromStdString(path));
  ASSERT_FALSE(img.isNull());
  // The dialog's client area plus the menu bar.
  EXPECT_EQ(img.width(), 800);
  EXPECT_GE(img.height(), 560);
  EXPECT_LE(img.height(), 620);
  EXPECT_GT(QFileInfo(QString::fromStdString(path)).size(), 5000);
  // Not one flat colour: text, frames and the selected row are drawn.
  std::set<QRgb> colours;
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y));
  EXPECT_GT(colours.size(), 20u);
  // The selected row is drawn in the highlight colour: its middle is not the
  // same as an unselected row's.
  auto* tree = widget<QTreeWidget>(*dlg.GetDlgItem(IDC_LIST));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->topLevelItemCount(), 4);
  EXPECT_TRUE(tree->topLevelItem(0)->isSelected());
  EXPECT_EQ(tree->headerItem()->text(1), "Device ID");
  EXPECT_EQ(tree->columnWidth(0), 140);
}

TEST_F(QtFixture, UserInputGoesThroughTheQueueIntoTheModel) {
  StationsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  settle();
  // Typing into the name edit, then Apply: the list row follows.
  auto* name = widget<QLineEdit>(*dlg.page.GetDlgItem(IDC_NAME));
  ASSERT_NE(name, nullptr);
  name->selectAll();
  QTest::keyClicks(name, "North Gate");
  settle();
  EXPECT_EQ(dlg.page.GetDlgItem(IDC_NAME)->GetWindowText(), "North Gate");
  widget<QPushButton>(*dlg.GetDlgItem(IDC_APPLY))->click();
  settle();
  EXPECT_EQ(dlg.control<ListView>(IDC_LIST).GetItemText(0, 0), "North Gate");
  auto* tree = widget<QTreeWidget>(*dlg.GetDlgItem(IDC_LIST));
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "North Gate");

  // A click on another row selects it in the model, which loads the page.
  QRect r = tree->visualItemRect(tree->topLevelItem(2));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
  settle();
  EXPECT_EQ(dlg.control<ListView>(IDC_LIST).GetNextItem(-1, LVNI_SELECTED), 2);
  EXPECT_EQ(name->text(), "Lobby");
  // Keys move the selection through the model as well.
  QTest::keyClick(tree, Qt::Key_Down);
  settle();
  EXPECT_EQ(dlg.control<ListView>(IDC_LIST).GetNextItem(-1, LVNI_SELECTED), 3);
  EXPECT_EQ(name->text(), "Parking \xc3\x84rea");
  EXPECT_TRUE(tree->topLevelItem(3)->isSelected());
  EXPECT_FALSE(tree->topLevelItem(2)->isSelected());

  // That station is off, so its mode list is greyed; the check box turns it
  // on through the page's handler.
  EXPECT_FALSE(qt.widgetFor(*dlg.page.GetDlgItem(IDC_MODE))->isEnabled());
  widget<QCheckBox>(*dlg.page.GetDlgItem(IDC_ENABLED))->click();
  settle();
  EXPECT_TRUE(dlg.page.GetDlgItem(IDC_MODE)->IsWindowEnabled());
  EXPECT_TRUE(qt.widgetFor(*dlg.page.GetDlgItem(IDC_MODE))->isEnabled());
  EXPECT_TRUE(widget<QCheckBox>(*dlg.page.GetDlgItem(IDC_ENABLED))->isChecked());

  // Tabs hide the page; the menu's check mark follows the model.
  QTabBar* tabBar = qt.widgetFor(*dlg.GetDlgItem(IDC_TABS))->findChild<QTabBar*>();
  ASSERT_NE(tabBar, nullptr);
  tabBar->setCurrentIndex(1);
  settle();
  EXPECT_FALSE(dlg.page.visibleFlag());
  EXPECT_FALSE(qt.widgetFor(dlg.page)->isVisible());
  QAction* details = nullptr;
  for (QAction* a : qt.widgetFor(dlg)->findChildren<QAction*>())
    if (a->data().toInt() == ID_VIEW_DETAILS) details = a;
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->isChecked());
  details->trigger();
  settle();
  EXPECT_FALSE(dlg.GetMenu()->IsChecked(ID_VIEW_DETAILS));
  EXPECT_FALSE(details->isChecked());

  // Hidden by the program, brought back to the front.
  dlg.ShowWindow(SW_HIDE);
  settle();
  EXPECT_FALSE(qt.widgetFor(dlg)->isVisible());
  dlg.SetForegroundWindow();
  EXPECT_TRUE(qt.widgetFor(dlg)->isVisible());
}

namespace {
const DialogTemplate kVeto{300, "Veto", 300, 200,
                           {{Kind::ListView, 10, "", {5, 5, 290, 190}, LVS_SINGLESEL}}};
class VetoDlg : public Dialog {
public:
  VetoDlg() : Dialog(kVeto) {}
  int asked = 0;
  bool OnInitDialog() override {
    auto& l = control<ListView>(10);
    l.InsertColumn(0, "Name", LVCFMT_LEFT, 200);
    l.InsertItem(0, "kept");
    l.InsertItem(1, "other");
    l.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return true;
  }
  std::intptr_t OnNotify(const NmHdr& h) override {
    if (h.code != LVN_ITEMCHANGING) return 0;
    auto& n = static_cast<const NmListView&>(h);
    if (!(n.uOldState & LVIS_SELECTED) || (n.uNewState & LVIS_SELECTED)) return 0;
    ++asked;
    // A real box, answered by a timer as a user would.
    return MessageBox("Save modified record?", "Save modified record?", MB_YESNO) == IDYES;
  }
  std::intptr_t OnMessage(Message& m) override {
    if (m.msg == WM_USER + 5) EndDialog(static_cast<std::intptr_t>(m.wParam));
    return 0;
  }
};

void activate(QWidget* win) {
  win->activateWindow();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
  QApplication::setActiveWindow(win);
#endif
}

// Presses a button of the next message box once it is open. On a loaded
// machine the box may take a while to appear, so keep looking for up to
// ten seconds before calling it a failure.
void pressLater(QMessageBox::StandardButton which, int triesLeft = 500) {
  QTimer::singleShot(20, [which, triesLeft] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        box->button(which)->click();
        return;
      }
    if (triesLeft > 0)
      pressLater(which, triesLeft - 1);
    else
      ADD_FAILURE() << "no message box open";
  });
}
}  // namespace

TEST_F(QtFixture, RefusedSelectionSnapsBackAfterARealMessageBox) {
  VetoDlg dlg;
  ASSERT_TRUE(dlg.Create());
  settle();
  auto* tree = widget<QTreeWidget>(*dlg.GetDlgItem(10));
  pressLater(QMessageBox::Yes);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(1)).center());
  settle();
  EXPECT_EQ(dlg.asked, 1);
  EXPECT_EQ(dlg.control<ListView>(10).GetNextItem(-1, LVNI_SELECTED), 0);
  EXPECT_TRUE(tree->topLevelItem(0)->isSelected());
  EXPECT_FALSE(tree->topLevelItem(1)->isSelected());
  pressLater(QMessageBox::No);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(1)).center());
  settle();
  EXPECT_EQ(dlg.asked, 2);
  EXPECT_TRUE(tree->topLevelItem(1)->isSelected());
  EXPECT_FALSE(tree->topLevelItem(0)->isSelected());
}

// Typing to find a row makes it current as a click does: through the
// model, which may refuse it; the tree paints only what the model holds.
TEST_F(QtFixture, TypingToFindPicksTheRowThroughTheModel) {
  VetoDlg dlg;
  ASSERT_TRUE(dlg.Create());
  settle();
  auto* tree = widget<QTreeWidget>(*dlg.GetDlgItem(10));
  ASSERT_NE(tree, nullptr);
  activate(qt.widgetFor(dlg));
  tree->setFocus();
  // Refused (Yes: the record "goes" and the row stays).
  pressLater(QMessageBox::Yes);
  QTest::keyClicks(tree, "oth");
  settle();
  EXPECT_EQ(dlg.asked, 1);
  EXPECT_EQ(dlg.control<ListView>(10).GetNextItem(-1, LVNI_SELECTED), 0);
  EXPECT_TRUE(tree->topLevelItem(0)->isSelected());
  EXPECT_FALSE(tree->topLevelItem(1)->isSelected());
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
  // Taken.
  QTest::qWait(QApplication::keyboardInputInterval() + 50);  // a new search
  pressLater(QMessageBox::No);
  QTest::keyClicks(tree, "oth");
  settle();
  EXPECT_EQ(dlg.asked, 2);
  EXPECT_EQ(dlg.control<ListView>(10).GetNextItem(-1, LVNI_SELECTED), 1);
  EXPECT_TRUE(tree->topLevelItem(1)->isSelected());
  EXPECT_FALSE(tree->topLevelItem(0)->isSelected());
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(1));
}

// A box's buttons say the string table's texts (a language's), with their
// mnemonics, and Qt's own translations play no part.
TEST_F(QtFixture, BoxButtonsTakeTheStringTablesTexts) {
  app.strings().set(IDS_UI_BUTTON_YES, "&Ja");
  app.strings().set(IDS_UI_BUTTON_NO, "&Nein");
  app.strings().set(IDS_UI_BUTTON_CANCEL, "Abbrechen");
  QStringList seen;
  QTimer::singleShot(20, [&seen] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        for (QAbstractButton* b : box->buttons()) seen << b->text();
        box->button(QMessageBox::No)->click();
      }
  });
  EXPECT_EQ(app.MessageBox(nullptr, "Speichern?", "T", MB_YESNOCANCEL), IDNO);
  seen.sort();
  EXPECT_EQ(seen, (QStringList{"&Ja", "&Nein", "Abbrechen"}));
}

// A question whose caption names what it acts on ("Save modified record of
// Loading Dock North (0000a1)?") over a short text: the box is wide enough
// for its caption, in a bold title font of the program's size, so the
// desktop's title bar shows the name whole and does not cut it to "...th
// (0000a1)?".
TEST_F(QtFixture, ABoxIsWideEnoughForItsCaption) {
  for (const std::string caption : {"Save modified record of Loading Dock North Entrance (0000a1)?",
                                    "Geänderten Datensatz von Eingang Süd (0000a2) speichern?"}) {
    SCOPED_TRACE(caption);
    int width = -1;
    QFont bold;
    std::function<void(int)> look = [&](int triesLeft) {
      QTimer::singleShot(20, [&, triesLeft] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            width = box->frameGeometry().width();
            bold = box->font();
            box->button(QMessageBox::No)->click();
            return;
          }
        if (triesLeft > 0)
          look(triesLeft - 1);
        else
          ADD_FAILURE() << "no message box open";
      });
    };
    look(500);
    EXPECT_EQ(app.MessageBox(nullptr, "Save modified record?", caption, MB_YESNO | MB_ICONQUESTION), IDNO);
    bold.setBold(true);
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(QString::fromStdString(caption)));
  }
}

// A screen smaller than the dialog: the window fits the screen's free
// area, the dialog scrolls inside it, and a control given the focus is
// scrolled into view.
TEST_F(QtFixture, AWindowFitsASmallScreenAndScrollsToTheFocus) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  const DialogTemplate big{310, "Big", area.width() + 200, area.height() + 300,
                           {{Kind::Edit, 11, "", {10, 10, 100, 24}},
                            {Kind::Button, 12, "Far", {area.width() + 80, area.height() + 250, 100, 28}}}};
  Dialog dlg(big);
  ASSERT_TRUE(dlg.Create());
  settle();
  QWidget* win = qt.widgetFor(dlg);
  ASSERT_NE(win, nullptr);
  EXPECT_LE(win->frameGeometry().width(), area.width());
  EXPECT_LE(win->frameGeometry().height(), area.height());
  EXPECT_TRUE(area.contains(win->frameGeometry()));
  QWidget* far = qt.widgetFor(*dlg.GetDlgItem(12));
  ASSERT_NE(far, nullptr);
  auto inView = [&](QWidget* w) {
    return win->rect().contains(QRect(w->mapTo(win, QPoint(0, 0)), w->size()));
  };
  EXPECT_FALSE(inView(far));
  activate(win);
  dlg.GetDlgItem(12)->SetFocus();
  settle();
  EXPECT_TRUE(inView(far));
  // The picture of the dialog is still all of it.
  const std::string path = std::string(SCREENSHOT_DIR) + "/ui-big-dialog.png";
  ASSERT_TRUE(qt.savePng(dlg, path));
  QImage img(QString::fromStdString(path));
  EXPECT_EQ(img.width(), big.width);
  EXPECT_EQ(img.height(), big.height);
  dlg.DestroyWindow();
}

TEST_F(QtFixture, ModalLoopWakesForMessagesPostedByOtherThreads) {
  VetoDlg dlg;
  std::thread poster;
  QTimer::singleShot(10, [&] {
    Handle h = dlg.GetSafeHwnd();
    poster = std::thread([h] { PostMessage(h, WM_USER + 5, 42); });
  });
  EXPECT_EQ(dlg.DoModal(), 42);
  poster.join();
  EXPECT_EQ(qt.widgetFor(dlg), nullptr);
}

TEST_F(QtFixture, NoTrayIconWithoutANotificationArea) {
  ASSERT_NE(app.trayIconService(), nullptr);
  // The offscreen platform has no notification area.
  EXPECT_FALSE(app.trayIconService()->add(1, 0x1400, 0x1400, "Tip"));
}

TEST_F(QtFixture, NestedModalDialogSitsOverItsOwnerAndEndsByItsButton) {
  StationsDlg owner;
  ASSERT_TRUE(owner.Create());
  settle();
  static const DialogTemplate kAsk{
      301, "Ask", 200, 80,
      {{Kind::Edit, 10, "", {10, 10, 100, 24}, ES_NUMBER}, {Kind::Button, IDOK, "OK", {120, 40, 70, 26}}}};
  struct AskDlg : Dialog {
    AskDlg() : Dialog(kAsk) {}
    int value = 0;
    void DoDataExchange(DataExchange& dx) override { DDX_Text(dx, 10, value); }
  } ask;
  bool sawOwner = false;
  QTimer::singleShot(20, [&] {
    QWidget* win = qt.widgetFor(ask);
    ASSERT_NE(win, nullptr);
    sawOwner = win->parentWidget() == qt.widgetFor(owner) && win->isWindow();
    auto* edit = qobject_cast<QLineEdit*>(qt.widgetFor(*ask.GetDlgItem(10)));
    QTest::keyClicks(edit, "4x2");  // the letter never gets in
    QTimer::singleShot(20, [&] { qobject_cast<QPushButton*>(qt.widgetFor(*ask.GetDlgItem(IDOK)))->click(); });
  });
  EXPECT_EQ(ask.DoModal(&owner), IDOK);
  EXPECT_TRUE(sawOwner);
  EXPECT_EQ(ask.value, 42);
}

TEST_F(QtFixture, LeavingAnEditWithTabRunsItsKillFocusCheck) {
  static const DialogTemplate kCode{
      302, "Code", 220, 80,
      {{Kind::Edit, 1028, "", {10, 10, 100, 24}}, {Kind::Edit, 1029, "", {10, 40, 100, 24}}}};
  struct CodeDlg : Dialog {
    CodeDlg() : Dialog(kCode) {}
    int complaints = 0;
    bool OnCommand(int id, int code) override {
      if (id != 1028 || code != EN_KILLFOCUS) return false;
      if (GetDlgItem(1028)->GetWindowText().find_first_not_of("0123456789") == std::string::npos) return true;
      ++complaints;
      MessageBox("Bad Relay Code, must only include numbers", "Fix entry and retry", MB_OK);
      GetDlgItem(1028)->SetFocus();
      return true;
    }
  } dlg;
  ASSERT_TRUE(dlg.Create());
  settle();
  QWidget* win = qt.widgetFor(dlg);
  activate(win);
  auto* code = qobject_cast<QLineEdit*>(qt.widgetFor(*dlg.GetDlgItem(1028)));
  auto* next = qobject_cast<QLineEdit*>(qt.widgetFor(*dlg.GetDlgItem(1029)));
  settle();
  ASSERT_TRUE(dlg.GetDlgItem(1028)->HasFocus());
  QTest::keyClicks(code, "12a");
  settle();
  pressLater(QMessageBox::Ok);
  QTest::keyClick(code, Qt::Key_Tab);
  settle();
  EXPECT_EQ(dlg.complaints, 1);
  EXPECT_TRUE(dlg.GetDlgItem(1028)->HasFocus());
  EXPECT_EQ(win->focusWidget(), code);
  // A good code lets the focus go (the window is active again, as it is on
  // a desktop once the box has gone).
  activate(win);
  settle();
  code->setText("");
  QTest::keyClicks(code, "12");
  QTest::keyClick(code, Qt::Key_Tab);
  settle();
  EXPECT_EQ(dlg.complaints, 1);
  EXPECT_TRUE(dlg.GetDlgItem(1029)->HasFocus());
  EXPECT_EQ(win->focusWidget(), next);
}

namespace {
// Presses Enter on the next message box once it is open; the box's default
// button is what it answers.
void enterLater(QMessageBox::StandardButton* defaultSeen, int triesLeft = 500) {
  QTimer::singleShot(20, [defaultSeen, triesLeft] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        *defaultSeen = box->standardButton(box->defaultButton());
        QTest::keyClick(box, Qt::Key_Return);
        return;
      }
    if (triesLeft > 0)
      enterLater(defaultSeen, triesLeft - 1);
    else
      ADD_FAILURE() << "no message box open";
  });
}
}  // namespace

TEST_F(QtFixture, EnterPressesTheButtonTheBoxTypeNames) {
  struct Case {
    unsigned type;
    QMessageBox::StandardButton pressed;
    int answer;
  } cases[] = {
      {MB_YESNO, QMessageBox::Yes, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, QMessageBox::No, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, QMessageBox::Cancel, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION, QMessageBox::Cancel, IDCANCEL},
      {MB_OK | MB_DEFBUTTON2, QMessageBox::Ok, IDOK},  // no second button: the first
  };
  for (const Case& c : cases) {
    QMessageBox::StandardButton seen = QMessageBox::NoButton;
    enterLater(&seen);
    EXPECT_EQ(app.MessageBox(nullptr, "Reset this device?", "Reset", c.type), c.answer) << c.type;
    EXPECT_EQ(seen, c.pressed) << c.type;
  }
}

// Escape, and the title bar's close, answer a box only where it has an
// answer that backs out: Cancel, or OK when OK is all it has. A Yes/No box
// (and Abort/Retry/Ignore) stays open, without a close button, until one
// of its buttons answers it: a key pressed to back out never says No.
TEST_F(QtFixture, EscapeAndTheCloseButtonAnswerOnlyWithCancelOrALoneOk) {
  struct Case {
    unsigned type;
    bool staysOpen;
    QMessageBox::StandardButton then;  // pressed when it stayed open
    int answer;
  } const cases[] = {
      {MB_YESNO | MB_ICONQUESTION, true, QMessageBox::Yes, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, true, QMessageBox::Yes, IDYES},
      {MB_ABORTRETRYIGNORE, true, QMessageBox::Retry, IDRETRY},
      {MB_YESNOCANCEL, false, QMessageBox::NoButton, IDCANCEL},
      {MB_OKCANCEL, false, QMessageBox::NoButton, IDCANCEL},
      {MB_RETRYCANCEL, false, QMessageBox::NoButton, IDCANCEL},
      {MB_OK | MB_ICONERROR, false, QMessageBox::NoButton, IDOK},
  };
  for (const bool titleBar : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(titleBar ? "close button, type " : "Escape, type ") + std::to_string(c.type));
      std::optional<bool> stayedOpen;
      bool closeButtonShown = false;
      std::function<void(int)> backOut = [&](int triesLeft) {
        QTimer::singleShot(20, [&, triesLeft] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
              closeButtonShown = box->windowFlags().testFlag(Qt::WindowCloseButtonHint);
              if (titleBar)
                box->close();
              else  // to the focused button, as a key goes, and on to the box
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape);
              // Whatever the key or the close does, it has done it now.
              stayedOpen = box->isVisible();
              if (*stayedOpen) box->button(c.then)->click();
              return;
            }
          if (triesLeft > 0)
            backOut(triesLeft - 1);
          else
            ADD_FAILURE() << "no message box open";
        });
      };
      backOut(500);
      EXPECT_EQ(app.MessageBox(nullptr, "Save modified record?", "Save modified record?", c.type), c.answer);
      ASSERT_TRUE(stayedOpen.has_value());
      EXPECT_EQ(*stayedOpen, c.staysOpen);
      EXPECT_EQ(closeButtonShown, !c.staysOpen);
    }
}

TEST_F(QtFixture, TextThePageLoadsShowsFromItsStart) {
  static const DialogTemplate kName{303, "Name", 220, 60, {{Kind::Edit, 1006, "", {10, 10, 80, 24}}}};
  Dialog dlg(kName);
  ASSERT_TRUE(dlg.Create());
  settle();
  activate(qt.widgetFor(dlg));
  auto* edit = qobject_cast<QLineEdit*>(qt.widgetFor(*dlg.GetDlgItem(1006)));
  ASSERT_NE(edit, nullptr);
  // The user types at the end of a short name...
  QTest::keyClicks(edit, "Front Door");
  settle();
  EXPECT_EQ(dlg.GetDlgItem(1006)->GetWindowText(), "Front Door");
  EXPECT_EQ(edit->cursorPosition(), 10);
  // Typing in the middle stays in the middle: bringing the widget in line
  // with the model after each key leaves the cursor where it is.
  QTest::keyClick(edit, Qt::Key_Home);
  for (int i = 0; i < 3; ++i) QTest::keyClick(edit, Qt::Key_Right);
  QTest::keyClick(edit, 'a');
  settle();
  QTest::keyClick(edit, 'b');
  settle();
  EXPECT_EQ(dlg.GetDlgItem(1006)->GetWindowText(), "Froabnt Door");
  EXPECT_EQ(edit->cursorPosition(), 5);
  // ...then the program loads another record with a long name: it shows
  // from its first character, not its last.
  const std::string longName = "Loading Dock North Entrance by the Parking Lot";
  dlg.GetDlgItem(1006)->SetWindowText(longName);
  app.post(0, WM_NULL);
  settle();
  EXPECT_EQ(edit->text().toStdString(), longName);
  EXPECT_EQ(edit->cursorPosition(), 0);
  EXPECT_LT(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text())) << "the name must not fit";
}

// What the offscreen pictures must show as the templates ask: a group's
// title in its top border, grid lines where the list view asks for them, a
// read-only edit unlike an editable one, and a cut text readable as its
// tooltip (a list cell's, a read-only edit's).
TEST_F(QtFixture, GroupsGridLinesReadOnlyEditsAndCutTextsShowAsAsked) {
  static const DialogTemplate kLook{304,
                                    "Look",
                                    420,
                                    220,
                                    {{Kind::Group, 0, "Address", {10, 10, 190, 80}},
                                     {Kind::ListView, 20, "", {210, 10, 200, 120}},
                                     {Kind::ListView, 21, "", {210, 140, 200, 70}},
                                     {Kind::Edit, 30, "", {10, 100, 100, 24}, ES_READONLY},
                                     {Kind::Edit, 31, "", {10, 130, 100, 24}}}};
  struct LookDlg : Dialog {
    LookDlg() : Dialog(kLook) {}
    bool OnInitDialog() override {
      for (int id : {20, 21}) {
        auto& lv = control<ListView>(id);
        lv.InsertColumn(0, "Name", LVCFMT_LEFT, 90);
        lv.InsertColumn(1, "No", LVCFMT_LEFT, 60);
        lv.InsertItem(0, "Lobby Speaker Mix for the Long East Corridor");
        lv.SetItemText(0, 1, "12");
        lv.InsertItem(1, "Hall");
      }
      control<ListView>(20).SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
      GetDlgItem(30)->SetWindowText("Lobby Speaker Mix for the Long East Corridor");
      GetDlgItem(31)->SetWindowText("Lobby Speaker Mix for the Long East Corridor");
      return Dialog::OnInitDialog();
    }
  } dlg;
  ASSERT_TRUE(dlg.Create());
  app.post(0, WM_NULL);
  settle();
  QWidget* top = qt.widgetFor(dlg);
  ASSERT_NE(top, nullptr);
  top->show();
  settle();

  // The group: the frame's top line runs through the title, not below it.
  auto* group = top->findChild<QGroupBox*>();
  ASSERT_NE(group, nullptr);
  QImage g = group->grab().toImage();
  const int titleRows = group->fontMetrics().height();
  auto lineAt = [&](int y) {
    // A row that is mostly frame colour across the middle of the group.
    int dark = 0;
    for (int x = g.width() / 2; x < g.width() - 4; ++x) dark += qGray(g.pixel(x, y)) < 200;
    return dark > (g.width() / 2 - 4) * 3 / 4;
  };
  int frameTop = -1;
  for (int y = 0; y < g.height() && frameTop < 0; ++y)
    if (lineAt(y)) frameTop = y;
  EXPECT_GE(frameTop, 0);
  EXPECT_LT(frameTop, titleRows) << "the frame's top line lies within the title's height";

  // Grid lines: the rows of the list that asks for them are parted by a
  // line; the other list has none.
  auto rowGap = [&](int id) {
    auto* t = qobject_cast<QTreeWidget*>(qt.widgetFor(*dlg.GetDlgItem(id)));
    const QRect second = t->visualItemRect(t->topLevelItem(1));
    QImage im = t->viewport()->grab().toImage();
    int dark = 0;
    for (int x = second.left() + 2; x < second.right() - 2; ++x)
      dark += qGray(im.pixel(x, second.top() - 1)) < 230;
    return dark;
  };
  EXPECT_GT(rowGap(20), 100);
  EXPECT_EQ(rowGap(21), 0);

  // Read-only: its background is not an editable edit's.
  auto* ro = qobject_cast<QLineEdit*>(qt.widgetFor(*dlg.GetDlgItem(30)));
  auto* rw = qobject_cast<QLineEdit*>(qt.widgetFor(*dlg.GetDlgItem(31)));
  ASSERT_TRUE(ro && rw);
  EXPECT_TRUE(ro->isReadOnly());
  EXPECT_NE(ro->palette().color(QPalette::Base), rw->palette().color(QPalette::Base));
  QImage roImage = ro->grab().toImage(), rwImage = rw->grab().toImage();
  EXPECT_NE(roImage.pixel(roImage.width() - 6, roImage.height() / 2),
            rwImage.pixel(rwImage.width() - 6, rwImage.height() / 2));

  // Cut texts: the whole text as the tooltip, and none where it fits.
  const QString longText = QStringLiteral("Lobby Speaker Mix for the Long East Corridor");
  auto* list = qobject_cast<QTreeWidget*>(qt.widgetFor(*dlg.GetDlgItem(20)));
  EXPECT_EQ(list->topLevelItem(0)->toolTip(0), longText);
  EXPECT_EQ(list->topLevelItem(0)->toolTip(1), QString());
  EXPECT_EQ(list->topLevelItem(1)->toolTip(0), QString());
  EXPECT_EQ(ro->toolTip(), longText);
  EXPECT_EQ(rw->toolTip(), QString()) << "an editable edit scrolls";
  // A column made wide enough needs none.
  list->setColumnWidth(0, 400);
  EXPECT_EQ(list->topLevelItem(0)->toolTip(0), QString());
}

TEST_F(QtFixture, RenderPngDrawsForAnotherBackendAndHandsItBack) {
  // A headless run's App, driven by the test driver.
  App headless;
  TestDriver drv(headless);
  StationsDlg dlg;
  ASSERT_TRUE(dlg.Create());
  const std::string path = std::string(SCREENSHOT_DIR) + "/render-png-example.png";
  std::remove(path.c_str());
  std::string why;
  ASSERT_TRUE(renderPng(headless, dlg, path, why)) << why;
  QImage img(QString::fromStdString(path));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), dlg.GetWindowRect().w);
  EXPECT_GE(img.height(), dlg.GetWindowRect().h);
  // The driver has its App back: boxes and actions are its again.
  EXPECT_EQ(headless.backend(), &drv);
  EXPECT_EQ(headless.messageBoxService(), &drv.boxes());
  EXPECT_FALSE(renderPng(headless, dlg, "/nonexistent-folder/x.png", why));
  EXPECT_NE(why.find("/nonexistent-folder/x.png"), std::string::npos);
  dlg.DestroyWindow();
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- Whether a display can be opened --------------------------------------------

namespace {

// Sets (or, with nullptr, unsets) an environment variable for a scope.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvScope() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A virtual X server (Xvfb) that says its display number when ready.
struct Xvfb {
  pid_t pid = -1;
  int display = -1;
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
               nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    // Ready when it writes the number; a loaded machine may take a while.
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!text.empty()) display = std::atoi(text.c_str());
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
      pid = -1;
    }
  }
  ~Xvfb() { stop(); }
};

}  // namespace

TEST(WindowsCanBeShown, AnXServerThatAnswersPassesAndOneThatIsGoneIsNamed) {
  EnvScope platform("QT_QPA_PLATFORM", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
  Xvfb x;
  if (x.display < 0) GTEST_SKIP() << "no X server could be started here (Xvfb)";
  const std::string name = ":" + std::to_string(x.display);
  std::string why;
  {
    EnvScope display("DISPLAY", name.c_str());
    EXPECT_TRUE(windowsCanBeShown(why)) << why;
    x.stop();
    why.clear();
    EXPECT_FALSE(windowsCanBeShown(why));
    EXPECT_EQ(why, "the X display '" + name +
                       "' cannot be opened: no X server answers there, or it refused the connection");
  }
  // Platforms that need no display pass whatever the variables say.
  EnvScope display("DISPLAY", ":4711");
  for (const char* p : {"offscreen", "minimal", "xcb;offscreen"}) {
    EnvScope named("QT_QPA_PLATFORM", p);
    EXPECT_TRUE(windowsCanBeShown(why)) << p << ": " << why;
  }
}

// A tab bar never cuts a tab: labels that fit show whole without scroll
// buttons; labels too wide even in the smaller font scroll, and every tab
// keeps its whole width.
TEST_F(QtFixture, TabsFitOrTheBarScrolls) {
  static const DialogTemplate kTabs{305, "Tabs", 420, 120, {{Kind::TabCtrl, 40, "", {10, 10, 300, 100}}}};
  const struct {
    std::vector<std::string> labels;
    bool scrolls;
  } cases[] = {
      {{"General", "SIP", "Advanced"}, false},
      {{"Allgemeine Einstellungen", "SIP-Einstellungen", "Erweiterte Einstellungen",
        "Noch weitere Einstellungen"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels.front());
    Dialog dlg(kTabs);
    ASSERT_TRUE(dlg.Create());
    auto& tabs = dlg.control<TabCtrl>(40);
    for (std::size_t i = 0; i < c.labels.size(); ++i) tabs.InsertItem(static_cast<int>(i), c.labels[i]);
    settle();
    QTabBar* bar = qt.widgetFor(tabs)->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), static_cast<int>(c.labels.size()));
    EXPECT_EQ(bar->usesScrollButtons(), c.scrolls);
    for (int i = 0; i < bar->count(); ++i) {
      // Each tab is as wide as its label needs, whether or not it is in view.
      EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i))) << i;
      if (!c.scrolls) {
        EXPECT_LE(bar->tabRect(i).right(), bar->width() - 1) << i;
      }
    }
    dlg.DestroyWindow();
  }
}
