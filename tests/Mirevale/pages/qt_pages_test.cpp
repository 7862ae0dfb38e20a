// The three pages in the Qt window, offscreen, with an endpoint's record
// loaded: one PNG each, and every control the pages name shown inside the
// page and reachable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>

#include "pages_fixture.h"
#include "platform/ui/qt.h"

namespace pagetest {
namespace {

int g_argc = 1;
char g_arg0[] = "mirevale_qt_pages_tests";
char* g_argv[] = {g_arg0, nullptr};

struct QtEnvironment : ::testing::Environment {
  std::unique_ptr<QApplication> qapp;
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qapp = std::make_unique<QApplication>(g_argc, g_argv);
  }
  void TearDown() override { qapp.reset(); }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

IcomConfig sampleRecord() {
  IcomConfig r = makeRecord(7, 1, 2, 22);
  r[field::kFlags192] = 0x07;  // SIP, outdial, full duplex
  r[field::kFlags137] |= 0x58;
  r[field::kFlags112] = 0x10;
  r[field::kRelaySeconds] = 5;
  r[field::kKeepAlive] = 30;
  r[field::kRegisterRetry] = 60;
  r[field::kMicLevel] = 40;
  std::memcpy(r.data() + field::kRegistrar1, "pbx.site.example", 16);
  r[field::kRegistrar1Port] = 0xC4;
  r[field::kRegistrar1Port + 1] = 0x13;
  std::memcpy(r.data() + field::kExtension, "2101", 4);
  std::memcpy(r.data() + field::kOutdial, "100", 3);
  std::memcpy(r.data() + field::kDoorCode, "1", 1);
  r[field::kCallTimeout] = 30;
  return r;
}

TEST(QtPages, EachPageRendersWithItsControlsInside) {
  ui::App app;
  ui::QtBackend qt(app, g_argc, g_argv);
  PagesHost host;
  ASSERT_TRUE(host.Create());
  host.select(sampleRecord());
  const std::string dir = SCREENSHOT_DIR;
  std::system(("mkdir -p '" + dir + "'").c_str());
  struct Shot {
    RecordPage* page;
    const char* file;
  };
  const Shot shots[] = {{&host.general, "mirevale-page-general.png"},
                        {&host.advanced, "mirevale-page-advanced.png"},
                        {&host.sip, "mirevale-page-sip.png"}};
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.file);
    for (RecordPage* p : host.recordPages()) p->ShowWindow(p == s.page ? ui::SW_SHOW : ui::SW_HIDE);
    for (int i = 0; i < 3; ++i) qt.processEvents();
    const ui::Rect page = s.page->GetWindowRect();
    for (ui::Wnd* c : s.page->children()) {
      const ui::Rect r = c->GetWindowRect();
      EXPECT_GE(r.x, 0) << c->GetDlgCtrlID();
      EXPECT_GE(r.y, 0) << c->GetDlgCtrlID();
      EXPECT_LE(r.x + r.w, page.w) << c->GetDlgCtrlID();
      EXPECT_LE(r.y + r.h, page.h) << c->GetDlgCtrlID();
      if (c->GetDlgCtrlID() == 0) continue;
      QWidget* w = qt.widgetFor(*c);
      ASSERT_NE(w, nullptr) << c->GetDlgCtrlID();
      EXPECT_TRUE(w->isVisible()) << c->GetDlgCtrlID();
    }
    const std::string path = dir + "/" + s.file;
    std::remove(path.c_str());
    ASSERT_TRUE(qt.savePng(host, path));
    QImage img(QString::fromStdString(path));
    ASSERT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 800);
  }
  host.DestroyWindow();
}

}  // namespace
}  // namespace pagetest
