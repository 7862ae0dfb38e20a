// The three pages in the Qt window, offscreen, with an endpoint's record
// loaded: one PNG each, and every control the pages name shown inside the
// page and reachable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>

#include <arpa/inet.h>

#include "main_dialog/main_dlg.h"
#include "pages_fixture.h"
#include "platform/registry.h"
#include "platform/ui/qt.h"
#include "program/app.h"
#include "qt_test_app.h"
#include "scratch_home.h"

namespace pagetest {
namespace {

// Feeds two made-up records to the main dialog as posted messages, the way the program takes
// device records, then walks the tabs and measures each page before saving its picture.
// sampleRecord supplies the data, NoHost stands in for the application's host, and the Qt backend
// turns the dialog's controls into widgets. Nothing posted or shown takes effect until
// processEvents runs, so each stage pumps events before it checks. The environment is registered
// during static initialisation; googletest sets it up before the first test and deletes it itself.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new qttest::ApplicationEnvironment);

IcomConfig sampleRecord() {
  IcomConfig r = makeRecord(7, 1, 2, 22);
  r[field::kFlags192] = 0x07;  // SIP, outdial, full duplex
  r[field::kFlags137] |= 0x58;
  r[field::kFlags112] = 0x10;
  r[field::kRelaySeconds] = 5;
  r[field::kKeepAlive] = 30;
  r[field::kRegisterRetry] = 60;
  r[field::kMicLevel] = 40;
  // Exactly the 16 characters, without a terminator: the text's end relies on the byte after it.
  std::memcpy(r.data() + field::kRegistrar1, "pbx.site.example", 16);
  // Low byte first: 0xC4 then 0x13 is 0x13C4, port 5060.
  r[field::kRegistrar1Port] = 0xC4;
  r[field::kRegistrar1Port + 1] = 0x13;
  std::memcpy(r.data() + field::kSipExtension, "2101", 4);
  std::memcpy(r.data() + field::kOutdial, "100", 3);
  std::memcpy(r.data() + field::kDoorCode, "1", 1);
  r[field::kCallTimeout] = 30;
  return r;
}

// The test constructs the dialog itself, so the host's factory can return null.
struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

// The main dialog (without the library) with two endpoints listed and the
// first selected: one PNG per tab.
TEST(QtPages, EachPageOfTheMainDialogRenders) {
  ScratchHome home("mvpages-qt");
  ASSERT_TRUE(home.ok());
  const std::string root = home.path();
  platform::RegistryStore store(platform::RegistryStore::defaultFolder());
  ASSERT_TRUE(store.ensureFolder());
  NoHost host;
  CMirevaleApp app(host, store);
  app.LoadSettings();
  {
    // This scope destroys the dialog, then the backend, then the App, all before the app and store
    // they use.
    ui::App ui;
    ui::QtBackend qt(ui, qttest::argc(), qttest::argv());
    CMirevaleDlg dlg(app);
    ui.setMainWnd(&dlg);
    dlg.setLibraryPaths({});
    ASSERT_TRUE(dlg.Create());
    IcomConfig second = sampleRecord();
    // Byte 5 is the last of the MAC, set so that this record stands for another endpoint.
    second[5] = 0x02;
    writeText(second, field::kName, field::kNameSize, "Back Gate");
    writeAddress(second, field::kIpAddress, htonl(0x0A4D0103));
    for (const IcomConfig& r : {sampleRecord(), second}) {
      // The message owns its own copy of the record, since the loop's list is gone before the
      // message is handled.
      auto p = std::make_unique<RecordPayload>();
      p->record = r;
      ui::PostMessage(dlg.GetSafeHwnd(), WM_DEVICE_RECORD, EVENT_IMIN, 0, std::move(p));
    }
    for (int i = 0; i < 5; ++i) qt.processEvents();
    ASSERT_EQ(dlg.list().GetItemCount(), 2);
    ASSERT_NE(dlg.selectedEntry(), nullptr);

    const std::string dir = SCREENSHOT_DIR;
    std::system(("mkdir -p '" + dir + "'").c_str());
    struct Shot {
      int tab;
      ui::Dialog* page;
      const char* file;
    };
    const Shot shots[] = {{0, &dlg.pages()->general(), "mirevale-page-general.png"},
                          {1, &dlg.pages()->sip(), "mirevale-page-sip.png"},
                          {2, &dlg.pages()->advanced(), "mirevale-page-advanced.png"}};
    for (const Shot& s : shots) {
      SCOPED_TRACE(s.file);
      dlg.tabs().SetCurSel(s.tab);
      dlg.showPage(s.tab);
      for (int i = 0; i < 3; ++i) qt.processEvents();
      // Every control inside its page, the page inside the dialog, and each
      // shown by a visible widget.
      const ui::Rect page = s.page->GetWindowRect();
      EXPECT_LE(page.x + page.w, 800);
      EXPECT_LE(page.y + page.h, 560);  // above the buttons
      for (ui::Wnd* c : s.page->children()) {
        // Measured from the page's corner, unlike the page's own rectangle: on a page 800 wide, a
        // control 100 wide may start at 700 but not 701.
        const ui::Rect r = c->GetWindowRect();
        EXPECT_GE(r.x, 0) << c->GetDlgCtrlID();
        EXPECT_GE(r.y, 0) << c->GetDlgCtrlID();
        EXPECT_LE(r.x + r.w, page.w) << c->GetDlgCtrlID();
        EXPECT_LE(r.y + r.h, page.h) << c->GetDlgCtrlID();
        QWidget* w = qt.widgetFor(*c);
        ASSERT_NE(w, nullptr) << c->GetDlgCtrlID();
        EXPECT_TRUE(w->isVisible()) << c->GetDlgCtrlID();
      }
      const std::string path = dir + "/" + s.file;
      // A picture left by an earlier run must not pass for this one.
      std::remove(path.c_str());
      ASSERT_TRUE(qt.savePng(dlg, path));
      QImage img(QString::fromStdString(path));
      ASSERT_FALSE(img.isNull());
      EXPECT_EQ(img.width(), 800);
    }
    // Closed while the backend and App still exist.
    dlg.cleanUp();
    dlg.DestroyWindow();
  }
}

}  // namespace
}  // namespace pagetest
