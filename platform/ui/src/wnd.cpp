// Windows, controls and dialogs.
#include <cstdlib>
#include <algorithm>
#include <stdexcept>

#include "platform/ui/ui.h"

namespace ui {

// ---- Wnd -------------------------------------------------------------------
Wnd::Wnd(Kind kind) : kind_(kind) {}

// Unlinks in both directions. Children are not deleted, only left without a parent, because
// children_ does not own them. Unregistering keeps the handle from resolving to a dead window.
Wnd::~Wnd() {
  if (parent_) parent_->removeChild(this);
  for (Wnd* c : children_) c->parent_ = nullptr;
  if (app_ && handle_) app_->unregisterWnd(handle_);
}

// Until this has run the window has no app and no handle, and methods such as PostMessage,
// SetTimer and SetFocus do nothing. The parent gets a plain pointer, not ownership.
void Wnd::attach(App& app, Wnd* parent, int id) {
  app_ = &app;
  handle_ = app.registerWnd(this);
  id_ = id;
  parent_ = parent;
  if (parent) parent->addChild(this);
}

void Wnd::addChild(Wnd* w) { children_.push_back(w); }

void Wnd::removeChild(Wnd* w) { std::erase(children_, w); }

// Minimizing leaves visible_ set, and hiding leaves iconic_ alone. A window hidden while minimized
// is therefore still minimized when SW_SHOW brings it back; it takes SW_RESTORE or SW_SHOWNORMAL
// to clear that.
void Wnd::ShowWindow(int cmd) {
  visible_ = cmd != SW_HIDE;
  if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) iconic_ = true;
  if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) iconic_ = false;
}

// A window counts as visible only if it and all its ancestors have the flag, so hiding a dialog
// hides its controls without touching their own flags.
bool Wnd::IsWindowVisible() const {
  for (const Wnd* w = this; w; w = w->parent_)
    if (!w->visible_) return false;
  return true;
}

void Wnd::MoveWindow(int x, int y, int w, int h) { rect_ = Rect{x, y, w, h}; }

// The SWP_NO flags name what to leave alone, so with flags 0 both position and size are set. If
// both the show and hide flags are given, hide wins because it is applied last.
void Wnd::SetWindowPos(int x, int y, int w, int h, unsigned flags) {
  if (!(flags & SWP_NOMOVE)) {
    rect_.x = x;
    rect_.y = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    rect_.w = w;
    rect_.h = h;
  }
  if (flags & SWP_SHOWWINDOW) visible_ = true;
  if (flags & SWP_HIDEWINDOW) visible_ = false;
}

void Wnd::SetFocus() {
  if (app_ && handle_) app_->setFocusTo(this);
}

bool Wnd::HasFocus() const { return app_ && handle_ && app_->focus_ == handle_; }

// Looks at direct children only and returns the first match in the order they were added. Child
// dialogs are passed over; build() attaches each dialog with id 0.
Wnd* Wnd::GetDlgItem(int id) const {
  for (Wnd* c : children_)
    if (c->kind() != Kind::Dialog && c->id_ == id) return c;
  return nullptr;
}

// Queued by handle and not by pointer, and handled later by the message pump. Returns false for a
// window that is not attached.
bool Wnd::PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                      std::unique_ptr<Payload> payload) {
  if (!app_ || !handle_) return false;
  return app_->post(handle_, msg, wParam, lParam, std::move(payload));
}

// Runs WindowProc at once on the caller's stack and returns its answer. The handler may close the
// dialog, so callers must check their state again afterwards, as changeState does.
std::intptr_t Wnd::SendMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  Message m;
  m.target = handle_;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  App::Busy busy(app_);
  return WindowProc(m);
}

bool Wnd::SetTimer(int id, unsigned ms) { return app_ && handle_ && app_->setTimer(handle_, id, ms); }

bool Wnd::KillTimer(int id) { return app_ && handle_ && app_->killTimer(handle_, id); }

// Falls back to the current App for a window that is not attached, and to the default answer for
// the box type when there is no App at all. An empty caption is replaced by the application's
// title.
int Wnd::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  App* a = app_ ? app_ : App::current();
  if (!a) return defaultAnswer(type);
  return a->MessageBox(this, text, caption.empty() ? a->title : caption, type);
}

std::intptr_t Wnd::WindowProc(Message&) { return 0; }

// The id goes in the low word and the code in the high word of wParam, which Dialog::WindowProc
// takes apart again with LOWORD and HIWORD.
void Wnd::notifyParentCommand(int code) {
  if (parent_)
    parent_->SendMessage(WM_COMMAND, MAKEWPARAM(id_, code), static_cast<std::intptr_t>(handle_));
}

// Passes the header's address in lParam, which works because SendMessage returns before the
// caller's header goes out of scope; a handler must not keep it. Without a parent the answer is 0,
// which changeState reads as consent.
std::intptr_t Wnd::notifyParent(NmHdr& hdr) {
  if (!parent_) return 0;
  return parent_->SendMessage(WM_NOTIFY, static_cast<std::uintptr_t>(id_),
                              reinterpret_cast<std::intptr_t>(&hdr));
}

// ---- Combo and list boxes --------------------------------------------------
int ItemListWnd::AddString(std::string_view text) { return InsertString(-1, text); }

// An index out of range, such as the -1 from AddString, appends. The selection stays on the same
// item: with item 2 selected, inserting at 1 makes it item 3. No selection is -1 and so never
// moves.
int ItemListWnd::InsertString(int index, std::string_view text) {
  if (index < 0 || index > GetCount()) index = GetCount();
  items_.insert(items_.begin() + index, Item{std::string(text), 0});
  if (cur_ >= index) ++cur_;
  return index;
}

// Returns the number of items left, or CB_ERR. Deleting the selected item clears the selection,
// and deleting one above it moves the index down by one.
int ItemListWnd::DeleteString(int index) {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  items_.erase(items_.begin() + index);
  if (cur_ == index)
    cur_ = -1;
  else if (cur_ > index)
    --cur_;
  return GetCount();
}

void ItemListWnd::ResetContent() {
  items_.clear();
  cur_ = -1;
}

// An index out of range clears the selection, so -1 is the way to deselect, and that also returns
// CB_ERR. The parent is not notified.
int ItemListWnd::SetCurSel(int index) {
  if (index < 0 || index >= GetCount()) {
    cur_ = -1;
    return CB_ERR;
  }
  cur_ = index;
  return index;
}

bool ItemListWnd::SetItemData(int index, std::uintptr_t data) {
  if (index < 0 || index >= GetCount()) return false;
  items_[index].data = data;
  return true;
}

// A bad index gives 0, which cannot be told from a stored 0.
std::uintptr_t ItemListWnd::GetItemData(int index) const {
  if (index < 0 || index >= GetCount()) return 0;
  return items_[index].data;
}

std::string ItemListWnd::GetText(int index) const {
  if (index < 0 || index >= GetCount()) return {};
  return items_[index].text;
}

// Compares case-sensitively and returns the first of several equal items.
int ItemListWnd::FindStringExact(std::string_view text) const {
  for (int i = 0; i < GetCount(); ++i)
    if (items_[i].text == text) return i;
  return CB_ERR;
}

// ---- ListView --------------------------------------------------------------
int ListView::InsertColumn(int col, std::string_view text, int fmt, int width) {
  if (col < 0) return -1;
  col = std::min(col, GetColumnCount());
  columns_.insert(columns_.begin() + col, Column{std::string(text), fmt, width});
  // A row holds texts only as far as they have been set, so just the rows that reach this column
  // are shifted. Inserting at 1 turns "a","b" into "a","","b", while a row with only "a" stays as
  // it is.
  for (auto& r : rows_)
    if (static_cast<int>(r.texts.size()) > col) r.texts.insert(r.texts.begin() + col, std::string());
  return col;
}

bool ListView::DeleteColumn(int col) {
  if (col < 0 || col >= GetColumnCount()) return false;
  columns_.erase(columns_.begin() + col);
  for (auto& r : rows_)
    if (static_cast<int>(r.texts.size()) > col) r.texts.erase(r.texts.begin() + col);
  return true;
}

bool ListView::SetColumnWidth(int col, int width) {
  if (col < 0 || col >= GetColumnCount()) return false;
  columns_[col].width = width;
  return true;
}

// Refuses a negative index and appends for one past the end, so the returned index can be smaller
// than the one asked for.
int ListView::InsertItem(int index, std::string_view text, int image) {
  if (index < 0) return -1;
  index = std::min(index, GetItemCount());
  Row r;
  r.texts.push_back(std::string(text));
  r.image = image;
  rows_.insert(rows_.begin() + index, std::move(r));
  return index;
}

bool ListView::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return false;
  rows_.erase(rows_.begin() + index);
  return true;
}

bool ListView::DeleteAllItems() {
  rows_.clear();
  return true;
}

bool ListView::SetItemText(int index, int sub, std::string_view text) {
  // The maximum with 1 lets column 0 be written in a list that has no columns yet.
  if (index < 0 || index >= GetItemCount() || sub < 0 || sub >= std::max(1, GetColumnCount()))
    return false;
  auto& t = rows_[index].texts;
  // Grows the row on demand. Cells skipped on the way are empty, as GetItemText also reports cells
  // beyond the end of the row.
  if (static_cast<int>(t.size()) <= sub) t.resize(sub + 1);
  t[sub] = text;
  return true;
}

std::string ListView::GetItemText(int index, int sub) const {
  if (index < 0 || index >= GetItemCount() || sub < 0) return {};
  auto& t = rows_[index].texts;
  return sub < static_cast<int>(t.size()) ? t[sub] : std::string();
}

bool ListView::SetItemData(int index, std::uintptr_t data) {
  if (index < 0 || index >= GetItemCount()) return false;
  rows_[index].data = data;
  return true;
}

std::uintptr_t ListView::GetItemData(int index) const {
  if (index < 0 || index >= GetItemCount()) return 0;
  return rows_[index].data;
}

// Sets a row's whole state in two notifications: LVN_ITEMCHANGING, which the parent can refuse
// with a nonzero answer, then LVN_ITEMCHANGED once the state is stored. An unchanged state
// succeeds without notifying. False means refused, a bad index, or a list that changed under the
// call.
bool ListView::changeState(int index, std::uint32_t newState) {
  if (index < 0 || index >= GetItemCount()) return false;
  if (rows_[index].state == newState) return true;
  App::Busy busy(app_);
  // Kept because closing the dialog sets handle_ to 0, so a comparison after the notification
  // shows whether the list is still in use.
  const Handle h = handle_;
  NmListView n;
  n.from = this;
  n.idFrom = id_;
  n.code = LVN_ITEMCHANGING;
  n.iItem = index;
  n.uOldState = rows_[index].state;
  n.uNewState = newState;
  n.uChanged = LVIF_STATE;
  n.lParam = rows_[index].data;
  if (notifyParent(n) != 0) return false;
  // The handler may have changed the rows, or closed the dialog.
  if (h != handle_ || index >= GetItemCount()) return false;
  rows_[index].state = newState;
  n.code = LVN_ITEMCHANGED;
  notifyParent(n);
  return true;
}

bool ListView::SetItemState(int index, std::uint32_t state, std::uint32_t mask) {
  App::Busy busy(app_);
  // Other state bits are dropped here, so callers can change only selection and focus.
  mask &= LVIS_SELECTED | LVIS_FOCUSED;
  if (index == -1) {
    bool ok = true;
    // Index -1 means every row. changeState stands before && ok so that one refusal does not skip
    // the remaining rows, and testing handle_ stops the loop if a handler closes the dialog.
    for (int i = 0; i < GetItemCount() && handle_; ++i)
      ok = changeState(i, (rows_[i].state & ~mask) | (state & mask)) && ok;
    return ok;
  }
  if (index < 0 || index >= GetItemCount()) return false;
  // Collects the bits that only one row may hold: focus always, selection only with LVS_SINGLESEL.
  // The other rows lose them first, so a refusal there returns before the new row gets them.
  std::uint32_t exclusive = 0;
  if ((mask & state & LVIS_SELECTED) && (style_ & LVS_SINGLESEL)) exclusive |= LVIS_SELECTED;
  if (mask & state & LVIS_FOCUSED) exclusive |= LVIS_FOCUSED;
  if (exclusive) {
    for (int i = 0; i < GetItemCount(); ++i) {
      if (i == index || !(rows_[i].state & exclusive)) continue;
      if (!changeState(i, rows_[i].state & ~exclusive)) return false;
    }
  }
  // The notifications above may have removed rows, so the index is checked a second time before it
  // is used.
  if (index >= GetItemCount()) return false;
  // Bits outside the mask survive. A row with only focus, state 1, that is given LVIS_SELECTED,
  // value 2, as state and mask ends up with 3.
  return changeState(index, (rows_[index].state & ~mask) | (state & mask));
}

std::uint32_t ListView::GetItemState(int index, std::uint32_t mask) const {
  if (index < 0 || index >= GetItemCount()) return 0;
  return rows_[index].state & mask;
}

// The search begins after start, so -1 covers the list from the first row, and passing the last
// result back walks through all matches. A row must have every bit in flags; with 0 the next row
// matches.
int ListView::GetNextItem(int start, std::uint32_t flags) const {
  for (int i = std::max(start + 1, 0); i < GetItemCount(); ++i)
    if ((rows_[i].state & flags) == flags) return i;
  return -1;
}

int ListView::GetSelectedCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(),
                                        [](const Row& r) { return r.state & LVIS_SELECTED; }));
}

// Compares the rows' data values and not their texts. Whole rows move, so selection and focus go
// with them, and rows that compare equal keep their order. No notification is sent.
void ListView::SortItems(const std::function<int(std::uintptr_t, std::uintptr_t)>& cmp) {
  std::stable_sort(rows_.begin(), rows_.end(),
                   [&](const Row& a, const Row& b) { return cmp(a.data, b.data) < 0; });
}

// ---- TabCtrl ---------------------------------------------------------------
int TabCtrl::InsertItem(int index, std::string_view text) {
  if (index < 0) return -1;
  index = std::min(index, GetItemCount());
  tabs_.insert(tabs_.begin() + index, std::string(text));
  // The first tab inserted becomes the current one. After that the current tab stays the same one:
  // inserting at or before it moves its index up by one.
  if (cur_ < 0)
    cur_ = 0;
  else if (index <= cur_)
    ++cur_;
  return index;
}

bool TabCtrl::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return false;
  tabs_.erase(tabs_.begin() + index);
  // Deleting the current tab falls back to the first one, or to -1 when none is left. With tab 2
  // current, deleting tab 0 makes the current index 1.
  if (cur_ == index)
    cur_ = tabs_.empty() ? -1 : 0;
  else if (cur_ > index)
    --cur_;
  return true;
}

bool TabCtrl::DeleteAllItems() {
  tabs_.clear();
  cur_ = -1;
  return true;
}

std::string TabCtrl::GetItemText(int index) const {
  if (index < 0 || index >= GetItemCount()) return {};
  return tabs_[index];
}

// Returns the previous index. Unlike the list boxes, a bad index returns -1 and leaves the
// selection alone.
int TabCtrl::SetCurSel(int index) {
  if (index < 0 || index >= GetItemCount()) return -1;
  int old = cur_;
  cur_ = index;
  return old;
}

// ---- Dialog ----------------------------------------------------------------
Dialog::Dialog(const DialogTemplate& tpl) : Wnd(Kind::Dialog), tpl_(tpl) {}

// By now the derived part of the object is gone, so WM_DESTROY reaches only Dialog's own handlers.
// A derived class whose OnDestroy must run has to be closed with DestroyWindow before it is
// deleted.
Dialog::~Dialog() { DestroyWindow(); }

void Dialog::missingControl(int id) const {
  throw std::logic_error("dialog " + std::to_string(tpl_.id) + " has no control " +
                         std::to_string(id) + " of that kind");
}

namespace {
std::unique_ptr<Wnd> makeControl(Kind k) {
  switch (k) {
    case Kind::Static: return std::make_unique<Static>();
    case Kind::Group: return std::make_unique<GroupBox>();
    case Kind::Button: return std::make_unique<Button>();
    case Kind::Check: return std::make_unique<CheckBox>();
    case Kind::Edit: return std::make_unique<Edit>();
    case Kind::ComboBox: return std::make_unique<ComboBox>();
    case Kind::ListBox: return std::make_unique<ListBox>();
    case Kind::ListView: return std::make_unique<ListView>();
    case Kind::TabCtrl: return std::make_unique<TabCtrl>();
    case Kind::Dialog: break;
  }
  throw std::logic_error("a dialog template cannot hold a dialog");
}

// Visibility includes the ancestors, so nothing in a hidden dialog can take the focus.
bool focusable(const Wnd& w) {
  switch (w.kind()) {
    case Kind::Static:
    case Kind::Group:
    case Kind::Dialog: return false;
    default: return w.IsWindowVisible() && w.IsWindowEnabled();
  }
}
}  // namespace

// Works on a copy and settles each text in order: the language's own dialog text, then the string
// resource, then what the template holds. The ids are set to 0 because they have been resolved.
DialogTemplate localizedTemplate(const DialogTemplate& tpl, const StringTable& st) {
  DialogTemplate t = tpl;
  std::string s;
  if (const std::string* o = st.dialogText(tpl.id, 0))
    t.caption = *o;
  else if (tpl.captionId && st.LoadString(tpl.captionId, s))
    t.caption = s;
  t.captionId = 0;
  if (const DialogPlace* p = st.dialogPlace(tpl.id, 0)) {
    t.width = p->w;
    t.height = p->h;
  }
  for (std::size_t i = 0; i < t.controls.size(); ++i) {
    ControlTemplate& c = t.controls[i];
    // Controls without a positive id, such as statics with -1, cannot be told apart by id, so
    // their key comes from their position. Reordering a template's controls therefore changes the
    // keys that translations use.
    const int key = c.id > 0 ? c.id : dialogControlKey(static_cast<int>(i));
    const bool icon = c.kind == Kind::Static && (c.style & SS_ICON);  // its text is the icon's id
    if (const std::string* o = st.dialogText(tpl.id, key); o && !icon)
      c.text = *o;
    else if (c.textId && st.LoadString(c.textId, s))
      c.text = s;
    c.textId = 0;
    if (const DialogPlace* p = st.dialogPlace(tpl.id, key)) c.rect = Rect{p->x, p->y, p->w, p->h};
    for (std::size_t n = 0; n < c.items.size(); ++n)
      if (const std::string* o = st.itemText(tpl.id, key, static_cast<int>(n))) c.items[n] = *o;
  }
  return t;
}

// Resets the state as well as creating the controls, so the same object can be opened again after
// DestroyWindow. Template order becomes child order, which decides the first control to get the
// focus.
void Dialog::build(App& app, Wnd* parent) {
  attach(app, parent, 0);
  const DialogTemplate t = localizedTemplate(tpl_, app.strings());
  text_ = t.caption;
  rect_ = Rect{0, 0, t.width, t.height};
  style_ = t.style;
  enabled_ = !(style_ & WS_DISABLED);
  visible_ = !(style_ & WS_HIDDEN);
  ended_ = false;
  result_ = 0;
  for (const ControlTemplate& c : t.controls) {
    std::unique_ptr<Wnd> w = makeControl(c.kind);
    w->text_ = c.text;
    w->rect_ = c.rect;
    w->style_ = c.style;
    w->enabled_ = !(c.style & WS_DISABLED);
    w->visible_ = !(c.style & WS_HIDDEN);
    if (c.kind == Kind::Static && (c.style & SS_ICON)) w->icon_ = std::atoi(c.text.c_str());
    if (auto* l = dynamic_cast<ItemListWnd*>(w.get()))
      for (auto& item : c.items) l->AddString(item);
    w->attach(app, this, c.id);
    // owned_ holds the controls' lifetime, while children_ has plain pointers and also lists child
    // dialogs, which are not owned here.
    owned_.push_back(std::move(w));
  }
  if (!parent) app.topLevels_.push_back(this);
}

// Returning true asks Create or DoModal to focus the first usable control. An override that sets
// the focus itself returns false.
bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

// Opens the dialog without a loop of its own. Fails if it is already open, if there is no App, or
// if the init handler destroyed it. Only a dialog without a parent is announced to the backend and
// takes the focus.
bool Dialog::Create(Wnd* parent) {
  if (IsWindow()) return false;
  App* a = parent ? parent->app() : App::current();
  if (!a) return false;
  modal_ = false;
  build(*a, parent);
  const Handle h = handle_;
  bool focusFirst = SendMessage(WM_INITDIALOG) != 0;
  if (a->fromHandle(h) != this) return false;  // destroyed during init
  if (focusFirst && !parent) {
    for (Wnd* c : children_)
      if (focusable(*c)) {
        c->SetFocus();
        break;
      }
  }
  if (!parent && a->backend()) a->backend()->windowCreated(*this);
  return true;
}

// Builds the dialog and pumps messages here until EndDialog or destruction, then returns the
// result. -1 means it was already open or there is no App. The parent serves only to find the App:
// the dialog itself is top-level.
std::intptr_t Dialog::DoModal(Wnd* parent) {
  if (IsWindow()) return -1;
  App* a = parent && parent->app() ? parent->app() : App::current();
  if (!a) return -1;
  const Handle prevFocus = a->focus_;
  build(*a, nullptr);
  modal_ = true;
  a->modalStack_.push_back(this);
  const Handle h = handle_;
  bool focusFirst = SendMessage(WM_INITDIALOG) != 0;
  if (focusFirst && !ended_) {
    for (Wnd* c : children_)
      if (focusable(*c)) {
        c->SetFocus();
        break;
      }
  }
  if (a->backend()) a->backend()->windowCreated(*this);
  while (!ended_ && a->fromHandle(h) == this) {
    // Messages are drained before any waiting, and ended_ is tested again because the pump can end
    // the dialog.
    if (a->pumpOne()) continue;
    if (ended_) break;
    // 0 means a timer is due now and a negative value that none is set. The backend, if there is
    // one, decides whether to go on. Without one, a pending timer on a clock that is not real time
    // cancels the dialog instead of waiting.
    int wait = a->msUntilNextTimer();
    bool goOn;
    if (a->backend()) {
      goOn = a->backend()->idle(*this, wait);
    } else if (wait != 0 && (a->clock().realTime() || wait < 0)) {
      a->queue().waitFor(wait);
      goOn = true;
    } else {
      goOn = wait == 0;
    }
    if (!goOn && !ended_) EndDialog(IDCANCEL);
  }
  std::erase(a->modalStack_, this);
  // Copied before DestroyWindow, whose WM_DESTROY handler could still call EndDialog.
  std::intptr_t r = result_;
  DestroyWindow();
  modal_ = false;
  // Give the focus back to where it was, as closing a modal window does.
  if (Wnd* f = a->fromHandle(prevFocus)) a->focus_ = f->GetSafeHwnd();
  return r;
}

// Only marks the end. DoModal's loop notices ended_ and destroys the window; a modeless dialog is
// hidden and stays allocated until someone calls DestroyWindow.
void Dialog::EndDialog(std::intptr_t result) {
  result_ = result;
  ended_ = true;
  if (!modal_) visible_ = false;
}

// Does nothing on a dialog that is not open, so the destructor can call it after an explicit
// close. The object itself survives and can be opened again.
void Dialog::DestroyWindow() {
  if (!IsWindow()) return;
  App* a = app_;
  // Sent first, while the handle and the controls still exist, so OnDestroy can read them.
  SendMessage(WM_DESTROY);
  // Child dialogs (pages) go with their parent.
  std::vector<Wnd*> kids = children_;
  for (Wnd* c : kids)
    if (c->kind() == Kind::Dialog) static_cast<Dialog*>(c)->DestroyWindow();
  if (!parent_ && a->backend()) a->backend()->windowDestroyed(*this);
  std::erase(a->topLevels_, this);
  std::erase(a->modalStack_, this);
  for (auto& w : owned_) {
    a->unregisterWnd(w->handle_);
    w->handle_ = 0;
    removeChild(w.get());
    w->parent_ = nullptr;
    // Handed to the App instead of deleted here, since a control may still be on the call stack:
    // changeState reads its handle_ after a handler has closed the dialog. Its parent pointer is
    // cleared first, so its destructor does not reach back to this dialog.
    a->bury(std::move(w));
  }
  owned_.clear();
  if (parent_) parent_->removeChild(this);
  parent_ = nullptr;
  a->unregisterWnd(handle_);
  handle_ = 0;
}

void Dialog::SetForegroundWindow() {
  if (!IsWindow()) return;
  visible_ = true;
  if (!parent_ && app_->backend()) app_->backend()->activate(*this);
}

// When UpdateData(true) returns false the dialog stays open.
void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

// Closing travels as a Cancel command, so OnCommand sees it like a click on the button. From the
// system menu the path is SC_CLOSE, WM_CLOSE, IDCANCEL, OnCancel.
void Dialog::OnClose() { SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

void Dialog::OnSysCommand(int id) {
  if (id == SC_CLOSE) SendMessage(WM_CLOSE);
}

std::intptr_t Dialog::WindowProc(Message& m) {
  switch (m.msg) {
    case WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case WM_COMMAND: {
      int id = LOWORD(m.wParam), code = HIWORD(m.wParam);
      // OnCommand has the first say: returning true suppresses the built-in handling of OK and
      // Cancel.
      if (OnCommand(id, code)) return 0;
      if (code == BN_CLICKED && id == IDOK) OnOK();
      else if (code == BN_CLICKED && id == IDCANCEL) OnCancel();
      return 0;
    }
    case WM_NOTIFY:
      if (!m.lParam) return 0;
      return OnNotify(*reinterpret_cast<const NmHdr*>(m.lParam));
    case WM_TIMER: OnTimer(static_cast<int>(m.wParam)); return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_SYSCOMMAND: OnSysCommand(static_cast<int>(m.wParam)); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    default: return OnMessage(m);
  }
}

}  // namespace ui
