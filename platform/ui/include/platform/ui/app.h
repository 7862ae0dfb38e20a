// The application: the window registry, the message queue and its pump,
// timers, focus, modal loops and the installed services. Part of the
// dialog layer (ui.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/messages.h"
#include "platform/ui/services.h"
#include "platform/ui/window.h"

namespace ui {

// ---- Application -----------------------------------------------------------
class App {
public:
  App();
  ~App();  // frees whatever is still queued
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The App of this process (the last made), or null.
  static App* current();

  std::string title = "Application";  // caption of AfxMessageBox-style boxes

  MessageQueue& queue() { return queue_; }
  bool post(Handle target, std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
            std::unique_ptr<Payload> payload = nullptr);
  // Queues a user action for a control or dialog.
  bool postAction(Handle target, ActionKind kind, int index = 0, std::string text = {});

  void setClock(Clock* clock) { clock_ = clock ? clock : &systemClock_; }
  Clock& clock() { return *clock_; }
  void setMessageBoxService(MessageBoxService* s) { boxes_ = s; }
  // Null: no tray icon can be shown.
  void setTrayIconService(TrayIconService* s) { tray_ = s; }
  TrayIconService* trayIconService() const { return tray_; }
  // Default: a SpawnOpener running xdg-open.
  void setOpenerService(OpenerService* s) { opener_ = s ? s : &defaultOpener_; }
  OpenerService& opener() { return *opener_; }
  MessageBoxService* messageBoxService() const { return boxes_; }
  // Called with every box's text and caption before it is shown, in every
  // App of the process (tests check what the boxes say); null: none.
  using BoxWatcher = std::function<void(const App&, const std::string& text, const std::string& caption)>;
  static void setBoxWatcher(BoxWatcher w);
  int MessageBox(Wnd* owner, const std::string& text, const std::string& caption, unsigned type);
  StringTable& strings() { return strings_; }
  const StringTable& strings() const { return strings_; }
  // The picture file of an icon id (a PNG; "" when none is known).
  void setIconFile(int id, std::string path) { iconFiles_[id] = std::move(path); }
  std::string iconFile(int id) const {
    auto it = iconFiles_.find(id);
    return it == iconFiles_.end() ? std::string() : it->second;
  }
  void setBackend(Backend* b) { backend_ = b; }
  Backend* backend() const { return backend_; }
  // A dialog that keeps its row, tab or item against the user's pick (a
  // vetoed LVN_ITEMCHANGING or TCN_SELCHANGING) may say why, while it
  // handles the pick: a window shows the pick staying, a script's pick
  // step fails with this reason.
  void explainKeptPick(const std::string& why) {
    if (backend_) backend_->pickKept(why);
  }

  void setMainWnd(Wnd* w);
  Wnd* mainWnd() const { return main_; }
  // Readable from any thread (0 when there is no main window).
  Handle mainWndHandle() const;

  Wnd* fromHandle(Handle h) const;
  Wnd* focus() const { return fromHandle(focus_); }
  // Top-level windows in the order they were made.
  const std::vector<Dialog*>& topLevels() const { return topLevels_; }
  const std::vector<Dialog*>& modalStack() const { return modalStack_; }
  // Innermost modal dialog, else the newest top-level window, else null.
  Dialog* activeDialog() const;

  // Dispatches one queued message, else one due timer. False when there was
  // nothing to do.
  bool pumpOne();
  // Dispatches until nothing is queued and no timer is due.
  void pumpUntilIdle();
  // Milliseconds until the next timer is due (0: due now; -1: no timers).
  int msUntilNextTimer();
  // Runs posted messages, timers and the backend's own events until done()
  // is true or timeoutMs of real time have passed, refusing every user
  // action meanwhile as an open message box does. For work that runs on
  // another thread while the UI must stay alive; that thread posts any
  // message (a window handle of 0 will do) when it is done, to end the wait
  // at once. True when done() became true.
  bool waitBlockingInput(const std::function<bool()>& done, int timeoutMs);
  // Hands a message to its window (or drops it if the window has gone).
  void dispatch(Message& m);
  bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }

  // While one of these lives, controls of a destroyed dialog are kept (without
  // a handle) instead of deleted, so code still running for them stays safe.
  class Busy {
  public:
    explicit Busy(App* a) : a_(a) {
      if (a_) ++a_->dispatching_;
    }
    ~Busy() {
      if (a_ && --a_->dispatching_ == 0) a_->graveyard_.clear();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    App* a_;
  };

private:
  friend class Wnd;
  friend class Dialog;
  struct Timer {
    Handle target;
    int id;
    unsigned interval;
    std::uint64_t due;
  };
  Handle registerWnd(Wnd* w);
  void unregisterWnd(Handle h);
  void setFocusTo(Wnd* w);
  void applyAction(Wnd& target, ActionPayload& a);
  void refuse(const std::string& why);
  bool setTimer(Handle h, int id, unsigned ms);
  bool killTimer(Handle h, int id);

  MessageQueue queue_;
  SystemClock systemClock_;
  Clock* clock_ = &systemClock_;
  MessageBoxService* boxes_ = nullptr;
  TrayIconService* tray_ = nullptr;
  SpawnOpener defaultOpener_;
  OpenerService* opener_ = &defaultOpener_;
  Backend* backend_ = nullptr;
  StringTable strings_;
  std::map<int, std::string> iconFiles_;
  std::map<Handle, Wnd*> windows_;
  Handle nextHandle_ = 1;
  Handle focus_ = 0;
  Wnd* main_ = nullptr;
  std::atomic<Handle> mainHandle_{0};
  std::vector<Timer> timers_;
  std::vector<Dialog*> topLevels_;
  std::vector<Dialog*> modalStack_;
  std::thread::id uiThread_;
  int boxesOpen_ = 0;  // message boxes being shown
  int waitsOpen_ = 0;  // waitBlockingInput calls running
  int dispatching_ = 0;
  std::vector<std::unique_ptr<Wnd>> graveyard_;  // controls destroyed mid-dispatch
  void bury(std::unique_ptr<Wnd> w);
};

// Posts to the current App from any thread. False when there is no App or
// it is closing (the payload is then freed).
bool PostMessage(Handle target, std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                 std::unique_ptr<Payload> payload = nullptr);
// The answer a box of this type gets when nobody can answer it: IDOK for
// MB_OK, else the cancelling or negative button.
int defaultAnswer(unsigned type);
// Message box with the current App's title as caption.
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);

}  // namespace ui
