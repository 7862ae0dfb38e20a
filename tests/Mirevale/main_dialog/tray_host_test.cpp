// The tray icon on a real notification area: a virtual X server (Xvfb),
// trayer as the tray, the Qt window backend on the xcb platform. The test
// hides the main dialog through the model, clicks the docked icon with
// xdotool where Qt says it is, and finds the dialog shown again. When the
// host cannot be started the test says so and is skipped; the model tests
// and the offscreen check stand in.
#include "main_dialog/main_dlg.h"
#include "private_bus.h"
#include "program/app.h"
#include "scratch_home.h"

#include "platform/registry.h"
#include "platform/ui/qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace mirevale;

namespace {

struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

// A child process ended by its pid.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
    }
  }
};

// Starts Xvfb; the display number, or -1.
int startXvfb(Child& x) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  x.pid = ::fork();
  if (x.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
    ::close(fds[0]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
             nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  pollfd p{fds[0], POLLIN, 0};
  char buf[32];
  while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  return text.empty() ? -1 : std::atoi(text.c_str());
}

pid_t startTrayer() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("trayer", "trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
             "--height", "32", nullptr);
    ::_exit(127);
  }
  return pid;
}

TEST(TrayHost, AClickOnTheDockedIconShowsTheHiddenDialog) {
  ScratchHome home("mvtrayhost");
  ASSERT_TRUE(home.ok());
  // Qt's tray looks for a StatusNotifier host on the session bus: a private
  // one, without such a host, so the icon docks in trayer (XEmbed).
  PrivateBus bus(home.path(), home.path() + "/services");
  ASSERT_TRUE(bus.ok());
  Child xvfb, trayer;
  const int display = startXvfb(xvfb);
  if (display < 0)
    GTEST_SKIP() << "no X server could be started here (Xvfb); the model and offscreen tests stand in";
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  trayer.pid = startTrayer();

  int argc = 1;
  char name[] = "tray_host_test";
  char* argv[] = {name, nullptr};
  QApplication qapp(argc, argv);
  // Each wait below is bounded at a minute: only what never comes takes it.
  bool tray = false;
  for (int i = 0; i < 3000 && !tray; ++i) {
    tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!tray) GTEST_SKIP() << "trayer did not become the notification area on display :" << display;

  ui::App app;
  ui::QtBackend qt(app, argc, argv);
  app.setIconFile(IDI_MAINFRAME, ICON_FILE);
  platform::RegistryStore store(platform::RegistryStore::defaultFolder());
  NoHost host;
  CMirevaleApp mv(host, store);
  mv.LoadSettings();
  mv.settings.hideMinimized = 1;
  CMirevaleDlg dlg(mv);
  dlg.setLibraryPaths({});
  app.setMainWnd(&dlg);
  ASSERT_TRUE(dlg.Create());
  EXPECT_TRUE(dlg.trayIconShown());
  int x = 0, y = 0, w = 0, h = 0;
  bool docked = false;
  for (int i = 0; i < 3000 && !docked; ++i) {
    qt.processEvents();
    docked = qt.trayIconGeometry(kTrayIconId, x, y, w, h);
    if (!docked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(docked) << "the icon never docked";

  dlg.ShowWindow(ui::SW_HIDE);
  for (int i = 0; i < 5; ++i) qt.processEvents();
  ASSERT_FALSE(qt.widgetFor(dlg)->isVisible());

  const std::string click =
      "xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0) << click;
  for (int i = 0; i < 3000 && !dlg.visibleFlag(); ++i) {
    qt.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(dlg.visibleFlag());
  for (int i = 0; i < 5; ++i) qt.processEvents();
  EXPECT_TRUE(qt.widgetFor(dlg)->isVisible());

  dlg.cleanUp();
  dlg.DestroyWindow();
  app.setMainWnd(nullptr);
}

}  // namespace
