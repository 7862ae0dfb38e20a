// The main dialog's Qt window with two simulated endpoints listed, rendered
// on Qt's offscreen platform and saved as a PNG in the build tree
// (screenshots/mirevale-main-dialog.png). Runs in a private network
// namespace; the endpoints sit in child namespaces.
#include "main_dlg.h"
#include "page_general.h"
#include "scratch_home.h"

#include "qt_test_app.h"
#include "sim_util.h"

#include "platform/registry.h"
#include "platform/ui/qt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace mirevale;

namespace {

struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

TEST(MainDialogWindow, TwoEndpointsListedRenderToAPng) {
  qttest::useOffscreenPlatform();
  ScratchHome home("mvqt");
  ASSERT_TRUE(home.ok());
  const std::string root = home.path();

  netns::ChildNamespace n1(1), n2(2);
  ASSERT_TRUE(n1.ok()) << n1.error();
  ASSERT_TRUE(n2.ok()) << n2.error();
  std::string log1 = simutil::tempLog("qt1"), log2 = simutil::tempLog("qt2");
  ASSERT_GT(simutil::startSim(n1, log1, {"--mac", "02:54:42:00:10:01", "--name", "Front Door"}), 0);
  ASSERT_GT(
      simutil::startSim(n2, log2, {"--mac", "0a:54:42:00:10:02", "--name", "Lobby", "--version", "6.0"}), 0);

  {
    QApplication qapp(qttest::argc(), qttest::argv());
    ui::App app;
    app.title = "Mirevale";
    ui::QtBackend qt(app, qttest::argc(), qttest::argv());
    platform::RegistryStore store(platform::RegistryStore::defaultFolder());
    NoHost host;
    CMirevaleApp mv(host, store);
    mv.LoadSettings();
    CMirevaleDlg dlg(mv);
    app.setMainWnd(&dlg);
    ASSERT_TRUE(dlg.Create());
    // Both endpoints listed; a minute at most.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dlg.list().GetItemCount() < 2 && std::chrono::steady_clock::now() < end) {
      qt.processEvents();
      simutil::waitFor([] { return false; }, 20);
    }
    for (int i = 0; i < 3; ++i) qt.processEvents();
    ASSERT_EQ(dlg.list().GetItemCount(), 2);
    EXPECT_EQ(dlg.list().GetItemText(0, 0), "Lobby");
    EXPECT_EQ(dlg.list().GetItemText(1, 0), "Front Door");

    const std::string dir = SCREENSHOT_DIR;
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string path = dir + "/mirevale-main-dialog.png";
    std::remove(path.c_str());
    ASSERT_TRUE(qt.savePng(dlg, path));
    QImage img(QString::fromStdString(path));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 800);
    EXPECT_GE(img.height(), 600);
    EXPECT_LE(img.height(), 660);
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 3)
      for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 8u);

    // The tabs are a real tab bar, every label in view, joined to the page
    // area below it.
    QWidget* tabs = qt.widgetFor(dlg.tabs());
    ASSERT_NE(tabs, nullptr);
    auto* bar = tabs->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->count(), 3);
    EXPECT_LE(bar->sizeHint().width(), tabs->width());
    EXPECT_LT(bar->height(), 40);
    EXPECT_GT(tabs->height(), 400);
    EXPECT_EQ(bar->tabText(bar->currentIndex()), "General Settings");

    // Enter inside an edit is the Close button: with an edited name it asks
    // before anything closes. Escape, pressed to back out, leaves the box
    // open (it has no Cancel, and No would drop the edit); Yes then sends
    // the name, and the program closes.
    auto* name = qobject_cast<QLineEdit*>(qt.widgetFor(*dlg.pages()->general().GetDlgItem(IDC_GEN_NAME)));
    ASSERT_NE(name, nullptr);
    qt.widgetFor(dlg)->activateWindow();
    name->setFocus(Qt::MouseFocusReason);
    for (int i = 0; i < 3; ++i) qt.processEvents();
    // Whichever endpoint answered first is the selected one; the page shows
    // its name.
    const std::string shown = dlg.pages()->general().GetDlgItem(IDC_GEN_NAME)->GetWindowText();
    EXPECT_TRUE(shown == "Lobby" || shown == "Front Door") << shown;
    QTest::keyClick(name, Qt::Key_End);
    QTest::keyClicks(name, " 2");
    for (int i = 0; i < 3; ++i) qt.processEvents();
    EXPECT_EQ(dlg.pages()->general().GetDlgItem(IDC_GEN_NAME)->GetWindowText(), shown + " 2");
    std::string asked;
    bool openAfterEscape = false;
    // Looks for the box until it is there (a loaded machine may take longer
    // than one look to show it), presses Escape, then answers Yes.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&asked, &answer, &openAfterEscape] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          asked = box->text().toStdString();
          answer.stop();
          QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape);
          openAfterEscape = box->isVisible();
          if (openAfterEscape) box->button(QMessageBox::Yes)->click();
          return;
        }
    });
    answer.start(50);
    QTest::keyClick(name, Qt::Key_Return);
    for (int i = 0; i < 5 && !dlg.ended(); ++i) qt.processEvents();
    EXPECT_EQ(asked, "Save modified record?");
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(dlg.result(), ui::IDOK);
    EXPECT_TRUE(dlg.closing());
    // The endpoint shown got the edited name (its own record, not the
    // group's copy).
    const std::string& sentTo = shown == "Lobby" ? log2 : log1;
    std::string hexName;
    for (unsigned char c : shown + " 2") {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hexName += two;
    }
    auto own = [&] {
      const std::string text = simutil::readFile(sentTo);
      return simutil::countLines(text, {"RECV SETT", hexName}) -
             simutil::countLines(text, {"RECV SETT", hexName, "dst=224.0.23.59"});
    };
    EXPECT_TRUE(simutil::waitFor([&] { return own() > 0; }, 60000)) << simutil::readFile(sentTo);

    dlg.cleanUp();
    dlg.DestroyWindow();
    app.setMainWnd(nullptr);
  }
  std::remove(log1.c_str());
  std::remove(log2.c_str());
}

// Qt's offscreen platform has no notification area: the tray icon is not
// shown, the tracking file says so, and the program goes on. Minimising the
// window enters the model, and the model's restore shows it again.
TEST(MainDialogWindow, NoNotificationAreaAndTheMinimisedStateFollowTheModel) {
  qttest::useOffscreenPlatform();
  ScratchHome home("mvqttray");
  ASSERT_TRUE(home.ok());
  std::string trackingFile;
  {
    QApplication qapp(qttest::argc(), qttest::argv());
    ui::App app;
    ui::QtBackend qt(app, qttest::argc(), qttest::argv());
    app.setIconFile(IDI_MAINFRAME, ICON_FILE);
    platform::RegistryStore store(platform::RegistryStore::defaultFolder());
    NoHost host;
    CMirevaleApp mv(host, store);
    mv.LoadSettings();
    mv.settings.hideMinimized = 1;
    mv.settings.recordEvents = -1;
    CMirevaleDlg dlg(mv);
    dlg.setLibraryPaths({});
    app.setMainWnd(&dlg);
    ASSERT_TRUE(dlg.Create());
    qt.processEvents();
    EXPECT_FALSE(dlg.trayIconShown());
    EXPECT_TRUE(dlg.IsWindow());
    QWidget* win = qt.widgetFor(dlg);
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(win->windowIcon().isNull()) << "the program's icon";

    win->showMinimized();  // as the user's minimise button
    for (int i = 0; i < 3; ++i) qt.processEvents();
    EXPECT_TRUE(dlg.IsIconic());
    // What a tray click does, with the model leading.
    dlg.SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_LBUTTONUP);
    for (int i = 0; i < 3; ++i) qt.processEvents();
    EXPECT_FALSE(dlg.IsIconic());
    EXPECT_FALSE(win->isMinimized());
    EXPECT_TRUE(win->isVisible());

    dlg.cleanUp();
    dlg.DestroyWindow();
    app.setMainWnd(nullptr);
    trackingFile = mv.trackingFilePath();
  }
  std::ifstream f(trackingFile);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find("No notification area on this desktop: the tray icon is not shown"),
            std::string::npos)
      << ss.str();
}

// A recording opener: nothing is started.
struct RecordingOpener : ui::OpenerService {
  std::vector<std::string> opened;
  bool open(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
};

void activate(QWidget* win) {
  win->activateWindow();
  QApplication::setActiveWindow(win);
}

// Answers every message box that opens, noting its text and caption, with
// the button given (the first when it has none of that kind).
struct BoxAnswerer {
  std::vector<std::string> texts, captions;
  QMessageBox::StandardButton button;
  QTimer timer;
  explicit BoxAnswerer(QMessageBox::StandardButton b) : button(b) {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() && !box->property("seen").toBool()) {
          box->setProperty("seen", true);
          texts.push_back(box->text().toStdString());
          captions.push_back(box->windowTitle().toStdString());
          QAbstractButton* b = box->button(button) ? box->button(button) : box->buttons().value(0);
          if (b) b->click();
        }
    });
    timer.start(30);
  }
};

// Alt+H opens the Help menu; the Help button has its own key (Alt+L).
TEST(MainDialogWindow, AltHOpensTheHelpMenuAndTheHelpButtonHasItsOwnKey) {
  qttest::useOffscreenPlatform();
  ScratchHome home("mvqtkeys");
  ASSERT_TRUE(home.ok());
  QApplication qapp(qttest::argc(), qttest::argv());
  ui::App app;
  ui::QtBackend qt(app, qttest::argc(), qttest::argv());
  RecordingOpener opener;
  app.setOpenerService(&opener);
  platform::RegistryStore store(platform::RegistryStore::defaultFolder());
  NoHost host;
  CMirevaleApp mv(host, store);
  mv.LoadSettings();
  CMirevaleDlg dlg(mv);
  dlg.setLibraryPaths({});
  app.setMainWnd(&dlg);
  ASSERT_TRUE(dlg.Create());
  for (int i = 0; i < 3; ++i) qt.processEvents();
  QWidget* win = qt.widgetFor(dlg);
  ASSERT_NE(win, nullptr);
  activate(win);
  qt.widgetFor(dlg.list())->setFocus();
  for (int i = 0; i < 3; ++i) qt.processEvents();

  QTest::keyClick(win, Qt::Key_H, Qt::AltModifier);
  for (int i = 0; i < 3; ++i) qt.processEvents();
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(popup, nullptr) << "Alt+H opened nothing";
  EXPECT_EQ(popup->title().toStdString(), "&Help");
  popup->close();
  for (int i = 0; i < 3; ++i) qt.processEvents();
  EXPECT_TRUE(opener.opened.empty());

  // Alt+L: the button, which opens the help (or says it is not there).
  BoxAnswerer boxes(QMessageBox::Ok);
  activate(win);
  QTest::keyClick(win, Qt::Key_L, Qt::AltModifier);
  for (int i = 0; i < 5 && opener.opened.empty() && boxes.texts.empty(); ++i) qt.processEvents();
  EXPECT_EQ(opener.opened.size() + boxes.texts.size(), 1u);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  dlg.cleanUp();
  dlg.DestroyWindow();
  app.setMainWnd(nullptr);
  app.setOpenerService(nullptr);
}

// On a screen smaller than the dialog (here 800 x 600 at a scale of 1.6:
// 500 x 375 pixels of room) the window fits the screen; Tab reaches every
// button and each shows as it gets the focus. The picture is the window as
// the technician sees it.
TEST(MainDialogWindow, OnASmallScreenTheWindowFitsAndEveryButtonShows) {
  qttest::useOffscreenPlatform();
  ScratchHome home("mvqtsmall");
  ASSERT_TRUE(home.ok());
  const char* oldScale = std::getenv("QT_SCALE_FACTOR");
  const std::string keep = oldScale ? oldScale : "";
  ::setenv("QT_SCALE_FACTOR", "1.6", 1);
  {
    QApplication qapp(qttest::argc(), qttest::argv());
    ui::App app;
    ui::QtBackend qt(app, qttest::argc(), qttest::argv());
    platform::RegistryStore store(platform::RegistryStore::defaultFolder());
    NoHost host;
    CMirevaleApp mv(host, store);
    mv.LoadSettings();
    CMirevaleDlg dlg(mv);
    dlg.setLibraryPaths({});
    app.setMainWnd(&dlg);
    ASSERT_TRUE(dlg.Create());
    for (int i = 0; i < 3; ++i) qt.processEvents();
    QWidget* win = qt.widgetFor(dlg);
    ASSERT_NE(win, nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(area.height(), 600);
    EXPECT_TRUE(area.contains(win->frameGeometry()))
        << win->frameGeometry().width() << "x" << win->frameGeometry().height() << " on " << area.width()
        << "x" << area.height();
    auto inView = [&](QWidget* w) {
      return w->isVisible() && win->rect().contains(QRect(w->mapTo(win, QPoint(0, 0)), w->size()));
    };
    activate(win);
    qt.widgetFor(dlg.list())->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i) qt.processEvents();
    std::set<int> reached;
    for (int presses = 0; presses < 80 && reached.size() < 4; ++presses) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : win, Qt::Key_Tab);
      for (int i = 0; i < 2; ++i) qt.processEvents();
      for (int id : {int(IDC_FIND_DEVICES), int(IDC_SAVE_SETTINGS), int(ID_HELP_BUTTON), int(ui::IDOK)}) {
        QWidget* b = qt.widgetFor(*dlg.GetDlgItem(id));
        if (b && QApplication::focusWidget() == b) {
          EXPECT_TRUE(inView(b)) << "button " << id << " has the focus out of view";
          reached.insert(id);
          if (id == IDC_SAVE_SETTINGS) {
            const std::string dir = SCREENSHOT_DIR;
            std::system(("mkdir -p '" + dir + "'").c_str());
            EXPECT_TRUE(win->grab().save(QString::fromStdString(dir + "/mirevale-small-screen.png")));
          }
        }
      }
    }
    EXPECT_EQ(reached.size(), 4u);
    dlg.cleanUp();
    dlg.DestroyWindow();
    app.setMainWnd(nullptr);
  }
  if (oldScale)
    ::setenv("QT_SCALE_FACTOR", keep.c_str(), 1);
  else
    ::unsetenv("QT_SCALE_FACTOR");
}

// Typing in the endpoint list makes the row it finds the current one, as a
// click would: the pages show it, and the factory reset that follows goes
// to it, its question naming it.
TEST(MainDialogWindow, TypingToFindPicksTheEndpointEveryActionUses) {
  qttest::useOffscreenPlatform();
  ScratchHome home("mvqtfind");
  ASSERT_TRUE(home.ok());
  const std::string root = home.path();
  netns::ChildNamespace n1(1), n2(2);
  ASSERT_TRUE(n1.ok()) << n1.error();
  ASSERT_TRUE(n2.ok()) << n2.error();
  const std::string log1 = simutil::tempLog("find1"), log2 = simutil::tempLog("find2");
  const std::string front = root + "/front.stored", lobby = root + "/lobby.stored";
  ASSERT_GT(simutil::startSim(n1, log1,
                              {"--mac", "02:54:42:00:10:01", "--name", "Front Door", "--record-out", front}),
            0);
  ASSERT_GT(
      simutil::startSim(n2, log2, {"--mac", "0a:54:42:00:10:02", "--name", "Lobby", "--record-out", lobby}),
      0);
  {
    QApplication qapp(qttest::argc(), qttest::argv());
    ui::App app;
    ui::QtBackend qt(app, qttest::argc(), qttest::argv());
    platform::RegistryStore store(platform::RegistryStore::defaultFolder());
    NoHost host;
    CMirevaleApp mv(host, store);
    mv.LoadSettings();
    CMirevaleDlg dlg(mv);
    app.setMainWnd(&dlg);
    ASSERT_TRUE(dlg.Create());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dlg.list().GetItemCount() < 2 && std::chrono::steady_clock::now() < end) {
      qt.processEvents();
      simutil::waitFor([] { return false; }, 20);
    }
    for (int i = 0; i < 3; ++i) qt.processEvents();
    ASSERT_EQ(dlg.list().GetItemCount(), 2);
    auto* tree = qobject_cast<QTreeWidget*>(qt.widgetFor(dlg.list()));
    ASSERT_NE(tree, nullptr);
    QWidget* win = qt.widgetFor(dlg);
    activate(win);
    // Click "Front Door" (row 1: the rows run down from the last name).
    ASSERT_EQ(dlg.list().GetItemText(1, 0), "Front Door");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->topLevelItem(1)).center());
    for (int i = 0; i < 3; ++i) qt.processEvents();
    auto shownName = [&] { return dlg.pages()->general().GetDlgItem(IDC_GEN_NAME)->GetWindowText(); };
    ASSERT_EQ(shownName(), "Front Door");
    tree->setFocus();
    QTest::keyClicks(tree, "Lob");
    for (int i = 0; i < 3; ++i) qt.processEvents();
    EXPECT_EQ(dlg.list().GetNextItem(-1, ui::LVNI_SELECTED), 0);
    EXPECT_EQ(shownName(), "Lobby");
    EXPECT_TRUE(tree->topLevelItem(0)->isSelected());
    EXPECT_FALSE(tree->topLevelItem(1)->isSelected());

    BoxAnswerer boxes(QMessageBox::Yes);
    dlg.SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(ID_TOOLS_FACTORY_DEFAULTS, 0), 0);
    for (int i = 0; i < 3; ++i) qt.processEvents();
    ASSERT_EQ(boxes.captions.size(), 1u);
    EXPECT_EQ(boxes.captions[0], "Reset Lobby (001002) to factory defaults?");
    EXPECT_TRUE(simutil::waitFor([&] { return !simutil::readFile(lobby).empty(); }, 60000));
    const std::string reset = simutil::readFile(lobby);
    ASSERT_EQ(reset.size(), 1024u);
    EXPECT_EQ(reset[46], '\0');  // the reset record names nothing
    EXPECT_EQ(reset[42], 1);     // DHCP on
    EXPECT_TRUE(simutil::readFile(front).empty()) << "Front Door was reset";
    dlg.cleanUp();
    dlg.DestroyWindow();
    app.setMainWnd(nullptr);
  }
  std::remove(log1.c_str());
  std::remove(log2.c_str());
}

}  // namespace
