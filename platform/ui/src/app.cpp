// The application object: window registry, dispatch, timers, focus and the
// user actions that backends post.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/ui/ui.h"

namespace ui {

namespace {
// Guards g_current. PostMessage() holds it for the whole post, so ~App, which takes the same lock
// first, cannot tear down the queue under a thread that is posting.
std::mutex g_currentLock;
App* g_current = nullptr;
// setTimer() raises shorter periods to this, so a period of 0 becomes 10 and a timer is not due
// again the moment it has fired.
constexpr unsigned kMinTimerMs = 10;

// A window takes input when it and each of its parents are enabled; an enabled button on a
// disabled page fails here.
bool enabledChain(const Wnd& w) {
  for (const Wnd* p = &w; p; p = p->GetParent())
    if (!p->IsWindowEnabled()) return false;
  return true;
}

// Climbs to the root window. applyAction() compares it with the top of modalStack_, so a control
// on a nested page counts as part of its modal dialog.
const Wnd* topLevelOf(const Wnd& w) {
  const Wnd* p = &w;
  while (p->GetParent()) p = p->GetParent();
  return p;
}
}  // namespace

// The App built last is the current one. The one before it is not remembered, so it does not come
// back when this one goes.
App::App() : uiThread_(std::this_thread::get_id()) {
  std::lock_guard<std::mutex> l(g_currentLock);
  g_current = this;
}

App::~App() {
  {
    std::lock_guard<std::mutex> l(g_currentLock);
    // A newer App may have taken the place meanwhile; it then stays current.
    if (g_current == this) g_current = nullptr;
  }
  // From here on post() returns false, and what is still queued is dropped without being
  // dispatched.
  queue_.close();
  // Done before the loop below, so that no buried window is destroyed while windows_ is being
  // walked.
  graveyard_.clear();
  // Windows that outlive the App lose their link to it.
  for (auto& [h, w] : windows_) {
    w->app_ = nullptr;
    w->handle_ = 0;
  }
}

App* App::current() {
  std::lock_guard<std::mutex> l(g_currentLock);
  return g_current;
}

bool PostMessage(Handle target, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                 std::unique_ptr<Payload> payload) {
  // The queue's wakeup callback runs inside post() with this lock still held, so it must not call
  // PostMessage() or App::current(): the mutex is not recursive.
  std::lock_guard<std::mutex> l(g_currentLock);
  if (!g_current) return false;
  return g_current->post(target, msg, wParam, lParam, std::move(payload));
}

// With no App there is nobody to ask, so defaultAnswer() decides: a yes/no box gives IDNO.
int AfxMessageBox(const std::string& text, unsigned type) {
  App* a = App::current();
  if (!a) return defaultAnswer(type);
  return a->MessageBox(a->mainWnd(), text, a->title, type);
}

// False means that the queue is closed. The payload is then freed with the message, and the caller
// has nothing left to free.
bool App::post(Handle target, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
               std::unique_ptr<Payload> payload) {
  Message m;
  m.target = target;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.payload = std::move(payload);
  return queue_.post(std::move(m));
}

// True means queued and no more. Whether the window accepts the action is decided later, when
// dispatch() hands it to applyAction().
bool App::postAction(Handle target, ActionKind kind, int index, std::string text) {
  auto a = std::make_unique<ActionPayload>();
  a->kind = kind;
  a->index = index;
  a->text = std::move(text);
  return post(target, UIM_ACTION, 0, 0, std::move(a));
}

namespace {
App::BoxWatcher& boxWatcher() {
  // One watcher for the whole process, not one for each App.
  static App::BoxWatcher w;
  return w;
}
}  // namespace

void App::setBoxWatcher(BoxWatcher w) { boxWatcher() = std::move(w); }

int App::MessageBox(Wnd* owner, const std::string& text, const std::string& caption, unsigned type) {
  if (const BoxWatcher& w = boxWatcher()) w(*this, text, caption);
  if (boxes_) {
    // A backend may keep the queue running while the box is open; user
    // input that was already queued must not reach the windows behind it.
    ++boxesOpen_;
    int r = boxes_->show(owner, text, caption, type);
    // A count and not a flag, since a box may open while another is up; applyAction() refuses
    // input until it is back at 0.
    --boxesOpen_;
    return r;
  }
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return defaultAnswer(type);
}

void App::setMainWnd(Wnd* w) {
  main_ = w;
  mainHandle_ = w ? w->GetSafeHwnd() : 0;
}

Handle App::mainWndHandle() const { return mainHandle_.load(); }

// Gives null for a handle that is not registered. Code that has just run a handler calls this
// again to learn whether its window pointer still counts.
Wnd* App::fromHandle(Handle h) const {
  auto it = windows_.find(h);
  return it == windows_.end() ? nullptr : it->second;
}

Dialog* App::activeDialog() const {
  if (!modalStack_.empty()) return modalStack_.back();
  if (!topLevels_.empty()) return topLevels_.back();
  return nullptr;
}

Handle App::registerWnd(Wnd* w) {
  // Handles count up and are not reused, so a stale one finds nothing instead of a newer window.
  // Messages still queued for it are dropped in dispatch().
  Handle h = nextHandle_++;
  windows_[h] = w;
  return h;
}

// Call this while the window still reports h: the main window is recognised by asking it for its
// handle.
void App::unregisterWnd(Handle h) {
  windows_.erase(h);
  std::erase_if(timers_, [h](const Timer& t) { return t.target == h; });
  if (focus_ == h) focus_ = 0;
  if (main_ && main_->GetSafeHwnd() == h) setMainWnd(nullptr);
}

bool App::setTimer(Handle h, int id, unsigned ms) {
  if (!fromHandle(h)) return false;
  ms = std::max(ms, kMinTimerMs);
  std::uint64_t due = clock_->nowMs() + ms;
  for (auto& t : timers_) {
    // Setting a timer that exists changes its period and starts it afresh, so one window has at
    // most one timer for each id.
    if (t.target == h && t.id == id) {
      t.interval = ms;
      t.due = due;
      return true;
    }
  }
  timers_.push_back(Timer{h, id, ms, due});
  return true;
}

bool App::killTimer(Handle h, int id) {
  auto n = std::erase_if(timers_, [&](const Timer& t) { return t.target == h && t.id == id; });
  return n != 0;
}

// Returns -1 for no timers and 0 for one that is due. The cap keeps a far due time within an int.
int App::msUntilNextTimer() {
  if (timers_.empty()) return -1;
  std::uint64_t now = clock_->nowMs();
  std::uint64_t next = UINT64_MAX;
  for (auto& t : timers_) next = std::min(next, t.due);
  if (next <= now) return 0;
  return static_cast<int>(std::min<std::uint64_t>(next - now, 1u << 30));
}

// Queued messages go first; a timer gets its turn when the queue is empty, the one due longest
// before the others. Returns false when there was nothing to do.
bool App::pumpOne() {
  if (auto m = queue_.take()) {
    dispatch(*m);
    return true;
  }
  if (timers_.empty()) return false;
  std::uint64_t now = clock_->nowMs();
  Timer* best = nullptr;
  for (auto& t : timers_)
    if (t.due <= now && (!best || t.due < best->due)) best = &t;
  if (!best) return false;
  // Set before dispatch, whose handler may kill timers or add some and so leave best dangling.
  // Missed periods are not made up: with a period of 100, due at 1000 and pumped at 1350, it fires
  // once and is next due at 1450.
  best->due = now + best->interval;
  Message m;
  m.target = best->target;
  m.msg = WM_TIMER;
  m.wParam = static_cast<std::uintptr_t>(best->id);
  dispatch(m);
  return true;
}

// A handler that posts a new message each time it runs keeps this loop from ending.
void App::pumpUntilIdle() {
  while (pumpOne()) {
  }
}

void Backend::waitForWork(App& app, int waitMs) { app.queue().waitFor(waitMs); }

bool App::waitBlockingInput(const std::function<bool()>& done, int timeoutMs) {
  using std::chrono::steady_clock;
  const auto end = steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // Counts the wait in waitsOpen_ for as long as this call lasts, also when a handler throws.
  // Messages and timers still run meanwhile, but applyAction() refuses user actions.
  struct Count {
    int& n;
    explicit Count(int& c) : n(c) { ++n; }
    ~Count() { --n; }
  } blocking(waitsOpen_);
  for (;;) {
    if (done()) return true;
    if (pumpOne()) continue;
    const auto now = steady_clock::now();
    // Asked once more at the limit, since the condition may have come true after the check above.
    if (now >= end) return done();
    // Rounded up: a rest of 0.4 ms cut down to 0 would make the loop spin until the end.
    int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
    // A manual clock moves only when told: its timers cannot become due
    // while we wait.
    int timer = clock_->realTime() ? msUntilNextTimer() : -1;
    int wait = timer < 0 ? left : std::min(timer, left);
    if (backend_)
      backend_->waitForWork(*this, wait);
    else
      queue_.waitFor(wait);
  }
}

// A message whose window has gone since it was posted is dropped, but the backend still hears that
// a dispatch took place.
void App::dispatch(Message& m) {
  Wnd* w = fromHandle(m.target);
  if (w) {
    Busy busy(this);
    if (m.msg == UIM_ACTION) {
      if (auto* a = m.payloadAs<ActionPayload>()) applyAction(*w, *a);
    } else {
      w->WindowProc(m);
    }
  }
  if (backend_) backend_->afterDispatch();
}

// With no dispatch running, w is destroyed on return.
void App::bury(std::unique_ptr<Wnd> w) {
  // Code that is still running for this control (a notification on its way
  // back) finds it alive but without a handle; it goes when that is done.
  if (dispatching_ > 0)
    graveyard_.push_back(std::move(w));
}

void App::setFocusTo(Wnd* w) {
  Handle nh = w ? w->GetSafeHwnd() : 0;
  if (focus_ == nh) return;
  Wnd* old = fromHandle(focus_);
  // Changed before the notification, so the handler sees the new focus and can move it on with a
  // nested call.
  focus_ = nh;
  if (old && old->kind() == Kind::Edit) old->notifyParentCommand(EN_KILLFOCUS);
  // The kill-focus handler may have moved the focus elsewhere.
  if (focus_ == nh && w && fromHandle(nh) == w && w->kind() == Kind::Edit)
    w->notifyParentCommand(EN_SETFOCUS);
}

void App::refuse(const std::string& why) {
  if (backend_) backend_->actionRefused(why);
}

// Plays a user's action on t. The checks first ask whether a user could reach the window at all,
// then whether its kind fits. Most refusals come before the focus moves, so a refused action
// leaves the dialog as it was.
void App::applyAction(Wnd& t, ActionPayload& a) {
  const Handle h = t.GetSafeHwnd();
  auto describe = [&](const Wnd& w) {
    std::string s = kindName(w.kind());
    s += ' ';
    s += std::to_string(w.kind() == Kind::Dialog ? static_cast<const Dialog&>(w).templateId()
                                                 : w.GetDlgCtrlID());
    return s;
  };
  if (boxesOpen_ > 0) {
    refuse(describe(t) + ": blocked by a message box");
    return;
  }
  if (waitsOpen_ > 0) {
    refuse(describe(t) + ": blocked while the program waits");
    return;
  }
  if (!modalStack_.empty() && topLevelOf(t) != modalStack_.back()) {
    refuse(describe(t) + ": blocked by modal dialog " + std::to_string(modalStack_.back()->templateId()));
    return;
  }
  if (!t.IsWindowVisible() || !enabledChain(t)) {
    refuse(describe(t) + ": not visible or disabled");
    return;
  }
  // Actions on a control move the focus there first; kill-focus handlers may
  // take it back, in which case the action does not happen.
  auto focusHere = [&]() -> bool {
    setFocusTo(&t);
    return fromHandle(h) == &t && focus_ == h;
  };
  auto wrongKind = [&](const char* action) { refuse(describe(t) + ": cannot " + action); };

  switch (a.kind) {
    case ActionKind::Focus:
      if (t.kind() == Kind::Dialog) return wrongKind("take focus");
      setFocusTo(&t);
      return;
    case ActionKind::Click: {
      if (t.kind() != Kind::Button && t.kind() != Kind::Check) return wrongKind("click");
      if (!focusHere()) return;
      if (auto* c = dynamic_cast<CheckBox*>(&t))
        c->SetCheck(c->GetCheck() == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED);
      t.notifyParentCommand(BN_CLICKED);
      return;
    }
    case ActionKind::SetText: {
      auto* e = dynamic_cast<Edit*>(&t);
      if (!e) return wrongKind("type");
      if (e->IsReadOnly()) return refuse(describe(t) + ": read-only");
      // The whole text is turned down for one wrong character: "12a" changes nothing, and a minus
      // sign is no digit either.
      if (e->GetStyle() & ES_NUMBER) {
        for (char c : a.text)
          if (c < '0' || c > '9') return refuse(describe(t) + ": takes digits only");
      }
      if (!focusHere()) return;
      // As in typing, what exceeds the limit is cut off: with a limit of 3, "12345" becomes "123".
      // If the box shows "123" already, there is no EN_CHANGE.
      std::string text = e->GetLimitText() > 0 ? cutChars(a.text, e->GetLimitText()) : a.text;
      if (text == e->GetWindowText()) return;
      e->SetWindowText(text);
      e->notifyParentCommand(EN_CHANGE);
      return;
    }
    case ActionKind::SelectItem: {
      auto* l = dynamic_cast<ItemListWnd*>(&t);
      if (!l) return wrongKind("pick an item");
      if (a.index < 0 || a.index >= l->GetCount())
        return refuse(describe(t) + ": no item " + std::to_string(a.index));
      if (!focusHere()) return;
      if (l->GetCurSel() == a.index) return;
      l->SetCurSel(a.index);
      l->notifyParentCommand(CBN_SELCHANGE);
      return;
    }
    case ActionKind::ClickRow: {
      auto* lv = dynamic_cast<ListView*>(&t);
      if (!lv) return wrongKind("click a row");
      if (a.index < -1 || a.index >= lv->GetItemCount())
        return refuse(describe(t) + ": no row " + std::to_string(a.index));
      if (!focusHere()) return;
      // Other rows lose selection and focus first; a refusal stops the click.
      bool ok = true;
      // The row count is read again on each round, because changeState() may run handlers that add
      // or remove rows.
      for (int i = 0; ok && i < lv->GetItemCount(); ++i) {
        if (i == a.index) continue;
        std::uint32_t s = lv->rows_[i].state;
        std::uint32_t ns = s & ~(LVIS_SELECTED | LVIS_FOCUSED);
        if (a.index == -1) ns = s & ~LVIS_SELECTED;  // empty space keeps the focus row
        if (ns != s) ok = lv->changeState(i, ns);
      }
      if (ok && a.index >= 0 && a.index < lv->GetItemCount())
        lv->changeState(a.index, lv->rows_[a.index].state | LVIS_SELECTED | LVIS_FOCUSED);
      if (fromHandle(h) != &t) return;
      NmListView n;
      n.from = lv;
      n.idFrom = lv->GetDlgCtrlID();
      n.code = NM_CLICK;
      n.iItem = a.index;
      if (a.index >= 0 && a.index < lv->GetItemCount()) n.lParam = lv->GetItemData(a.index);
      lv->notifyParent(n);
      return;
    }
    case ActionKind::SelectTab: {
      auto* tab = dynamic_cast<TabCtrl*>(&t);
      if (!tab) return wrongKind("pick a tab");
      if (a.index < 0 || a.index >= tab->GetItemCount())
        return refuse(describe(t) + ": no tab " + std::to_string(a.index));
      if (!focusHere()) return;
      if (tab->GetCurSel() == a.index) return;
      NmHdr n;
      n.from = tab;
      n.idFrom = tab->GetDlgCtrlID();
      n.code = TCN_SELCHANGING;
      // A non-zero answer is the parent's veto, and the old tab stays.
      if (tab->notifyParent(n) != 0) return;
      // The handler just run may have destroyed the control or removed tabs, so both are checked
      // again.
      if (fromHandle(h) != &t || a.index >= tab->GetItemCount()) return;
      tab->SetCurSel(a.index);
      n.code = TCN_SELCHANGE;
      tab->notifyParent(n);
      return;
    }
    case ActionKind::Menu: {
      auto* d = dynamic_cast<Dialog*>(&t);
      if (!d || !d->GetMenu()) return wrongKind("run a menu command");
      const Menu::Item* it = d->GetMenu()->findItem(a.index);
      if (!it) return refuse(describe(t) + ": no menu item " + std::to_string(a.index));
      if (!it->enabled) return refuse(describe(t) + ": menu item " + std::to_string(a.index) + " is disabled");
      // The high word is 0 for a menu command, where a button puts its notification code.
      d->SendMessage(WM_COMMAND, MAKEWPARAM(a.index, 0), 0);
      return;
    }
    case ActionKind::SysCommand:
      if (t.kind() != Kind::Dialog) return wrongKind("run a system command");
      t.SendMessage(WM_SYSCOMMAND, static_cast<std::uintptr_t>(a.index), 0);
      return;
    case ActionKind::Close:
      if (t.kind() != Kind::Dialog) return wrongKind("close");
      t.SendMessage(WM_CLOSE);
      return;
    case ActionKind::Minimize:
      if (t.kind() != Kind::Dialog || t.GetParent()) return wrongKind("minimise");
      t.ShowWindow(SW_MINIMIZE);
      return;
    case ActionKind::Restore:
      if (t.kind() != Kind::Dialog || t.GetParent()) return wrongKind("restore");
      t.ShowWindow(SW_RESTORE);
      return;
    case ActionKind::Escape:
      if (t.kind() != Kind::Dialog) return wrongKind("take a key");
      t.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return;
    case ActionKind::Enter: {
      if (t.kind() != Kind::Dialog) return wrongKind("take a key");
      int id = IDOK;
      for (Wnd* c : t.children()) {
        if (c->kind() == Kind::Button && (c->GetStyle() & BS_DEFPUSHBUTTON)) {
          // A default button that is hidden or disabled swallows the key; IDOK is not sent in its
          // place. IDOK is for dialogs where no direct child is a default button.
          if (!c->IsWindowVisible() || !c->IsWindowEnabled()) return;
          id = c->GetDlgCtrlID();
          break;
        }
      }
      t.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
      return;
    }
  }
}

}  // namespace ui
