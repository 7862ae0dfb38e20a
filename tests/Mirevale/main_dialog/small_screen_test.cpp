// The main window on a field laptop's 1024 x 600 panel under a window
// manager: a virtual X server (Xvfb) of that size, openbox framing the
// windows, the Qt window backend on the xcb platform. The window and its
// frame (the title bar with its close button) fit the screen once the
// window manager has framed it, and the dialog scrolls only the way it must:
// the screen is wide enough, so no horizontal bar takes the bottom row's
// room. When the X server or the window manager cannot be started the test
// says so and is skipped; the offscreen tests of the backend stand in.
#include "main_dialog/main_dlg.h"
#include "program/app.h"
#include "scratch_home.h"
#include "wait_for.h"

#include "platform/registry.h"
#include "platform/ui/qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

using namespace mirevale;

namespace {

struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

// A child process ended by its pid.
struct Child {
  pid_t pid = -1;
  bool running() {
    int st;
    return pid > 0 && ::waitpid(pid, &st, WNOHANG) == 0;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::kill(pid, SIGCONT);  // a stopped one too
      int st;
      ::waitpid(pid, &st, 0);
    }
  }
};

// Starts Xvfb with one screen of that size; the display number, or -1.
int startXvfb(Child& x, const char* screen) {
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
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen, nullptr);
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
  return text.empty() ? -1 : std::atoi(text.c_str());
}

pid_t startWindowManager() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("openbox", "openbox", "--sm-disable", nullptr);
    ::_exit(127);
  }
  return pid;
}

std::string text(const QRect& r) {
  std::ostringstream s;
  s << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
  return s.str();
}

TEST(SmallScreen, UnderAWindowManagerTheWindowAndItsTitleBarFitAndOnlyTheHeightScrolls) {
  ScratchHome home("mvsmallscreen");
  ASSERT_TRUE(home.ok());
  Child xvfb, wm;
  const int display = startXvfb(xvfb, "1024x600x24");
  if (display < 0) GTEST_SKIP() << "no X server could be started here (Xvfb); the offscreen tests stand in";
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("QT_SCALE_FACTOR");
  wm.pid = startWindowManager();
  // Up once it names the desktops on the root window (a minute at most);
  // no window of this process is framed before the dialog's, so Qt knows
  // no frame from an earlier one.
  bool up = false;
  simutil::waitFor(
      [&] {
        up = std::system("xdotool get_num_desktops >/dev/null 2>&1") == 0;
        return up || !wm.running();
      },
      60000);
  if (!up) GTEST_SKIP() << "no window manager could be started here (openbox)";

  int argc = 1;
  char name[] = "small_screen_test";
  char* argv[] = {name, nullptr};
  QApplication qapp(argc, argv);
  ui::App app;
  ui::QtBackend qt(app, argc, argv);
  platform::RegistryStore store(platform::RegistryStore::defaultFolder());
  NoHost host;
  CMirevaleApp mv(host, store);
  mv.LoadSettings();
  CMirevaleDlg dlg(mv);
  dlg.setLibraryPaths({});
  app.setMainWnd(&dlg);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(area.height(), 600);

  // The dialog runs as the program runs it (modally: the backend syncs
  // the window with the model only when the model changed); a timer looks
  // at the window meanwhile and ends the dialog once it has seen it framed
  // and on the screen. The window manager is held while the window shows
  // and for ten looks after, while something comes for the dialog, and goes
  // on then, as a busy desktop frames a window late: nothing changes in the
  // dialog from then on. Each wait is bounded (a minute to be framed, then
  // five seconds to fit): only what never comes takes it.
  QRect frame, client;
  bool framed = false, fits = false, barsSeen = false, vertical = false, horizontal = false;
  int ticks = 0, framedAt = 0, shownAt = 0;
  ::kill(wm.pid, SIGSTOP);
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    ++ticks;
    QWidget* win = qt.widgetFor(dlg);
    if (win && win->isVisible() && !shownAt) shownAt = ticks;
    // Something comes for the dialog while it waits to be framed (an
    // endpoint's record, say): the backend syncs the shown window.
    if (shownAt && ticks == shownAt + 2) dlg.PostMessage(0);
    if (shownAt && ticks == shownAt + 10) ::kill(wm.pid, SIGCONT);
    if (win && !framed && win->isVisible() && win->frameGeometry() != win->geometry()) {
      framed = true;
      framedAt = ticks;
    }
    if (win) {
      frame = win->frameGeometry();
      client = win->geometry();
      fits = framed && area.contains(frame);
    }
    if (fits && !barsSeen) {
      if (auto* scroll = win->findChild<QScrollArea*>()) {
        barsSeen = true;
        vertical = scroll->verticalScrollBar()->isVisible();
        horizontal = scroll->horizontalScrollBar()->isVisible();
      }
    }
    if (barsSeen || (framed && ticks - framedAt > 250) || (!framed && ticks > 3000) ||
        (!framed && !wm.running())) {
      look.stop();
      dlg.EndDialog(ui::IDCANCEL);
    }
  });
  look.start(20);
  dlg.DoModal();
  ::kill(wm.pid, SIGCONT);
  ASSERT_TRUE(framed) << "the window manager never framed the window";
  EXPECT_TRUE(fits) << "frame " << text(frame) << ", window " << text(client) << ", screen's free area "
                    << text(area);
  EXPECT_TRUE(vertical);
  EXPECT_FALSE(horizontal) << "window " << text(client) << " on a screen " << area.width() << " wide";

  app.setMainWnd(nullptr);
}

}  // namespace
