// The dialog layer: windows, controls, dialogs, menus, string tables, data
// exchange, a posted-message queue and window timers. This model is the only
// place user-interface state lives; a backend (headless.h for tests and
// scripted runs, qt.h for a real screen) only shows it and feeds user actions
// back in.
//
// ---------------------------------------------------------------------------
// How to use it (the short version)
//
//   ui::App app;                       // one per program, on the UI thread
//   ui::TestDriver drv(app);           // or: ui::QtBackend qt(app, argc, argv)
//
//   static const ui::DialogTemplate kMain{
//     102, "Main", 400, 300, {
//       {ui::Kind::ListView, 1000, "", {8, 8, 200, 200}, ui::LVS_SINGLESEL},
//       {ui::Kind::Edit,     1006, "", {220, 8, 150, 22}},
//       {ui::Kind::Button,   ui::IDOK, "Close", {300, 260, 80, 26},
//        ui::BS_DEFPUSHBUTTON},
//     }};
//
//   class CMainDlg : public ui::Dialog {
//   public:
//     CMainDlg() : Dialog(kMain) {}
//     std::string name;
//     bool OnInitDialog() override {
//       Dialog::OnInitDialog();                 // runs UpdateData(false)
//       control<ui::ListView>(1000).InsertColumn(0, "Name", ui::LVCFMT_CENTER, 150);
//       return true;
//     }
//     void DoDataExchange(ui::DataExchange& dx) override {
//       ui::DDX_Text(dx, 1006, name);
//       ui::DDV_MaxChars(dx, name, 47);
//     }
//     bool OnCommand(int id, int code) override { ... return handled; }
//     intptr_t OnNotify(const ui::NmHdr& h) override { ... return result; }
//     intptr_t OnMessage(ui::Message& m) override { ... }   // posted messages
//     void OnTimer(int id) override { ... }
//   };
//   CMainDlg dlg; intptr_t r = dlg.DoModal();   // IDOK, IDCANCEL, ...
//
// Windows and handles. Every live window (dialog or control) has a Handle,
// a number that is never reused. Posting goes by handle, so a message to a
// window that has gone is dropped (and its payload freed) rather than
// delivered to freed memory.
//
// Threads. Everything here is for the UI thread (the thread that made the
// App), except ui::PostMessage / App::post and App::mainWndHandle, which any
// thread may call (a library callback thread posts its records to the main
// window by handle).
//
// Posted messages. post(target, msg, wParam, lParam, payload) queues a
// Message; payload is a std::unique_ptr<Payload> owned by the queue, then by
// the handler. A handler may move it out of Message::payload to keep it;
// otherwise it is freed after the handler returns. Messages still queued when
// the App ends (or whose window has gone) are freed unhandled.
//
// User actions (clicks, typing, picking items, menu commands, closing) enter
// through the same queue as UIM_ACTION messages, from both backends, and are
// applied on the UI thread by the model. Handlers therefore never run inside
// a toolkit callback: a handler may open a message box or a nested modal
// dialog, or veto a list selection, without re-entering the toolkit.
//
// Notifications. Controls tell their parent dialog about changes the way the
// classic dialog API does: WM_COMMAND with (control id, code) for BN_CLICKED,
// CBN_SELCHANGE, LBN_SELCHANGE, EN_CHANGE, EN_SETFOCUS, EN_KILLFOCUS, which
// reach Dialog::OnCommand; WM_NOTIFY with an NmHdr (or NmListView) for
// LVN_ITEMCHANGING (return non-zero to refuse the change), LVN_ITEMCHANGED,
// NM_CLICK, TCN_SELCHANGING (non-zero refuses), TCN_SELCHANGE, which reach
// Dialog::OnNotify. Programmatic state changes notify as they do there:
// ListView::SetItemState sends LVN_ITEMCHANGING/CHANGED, TabCtrl::SetCurSel,
// ComboBox::SetCurSel and SetWindowText send nothing.
//
// Focus. Each user action on a control first moves the focus to it; an edit
// losing the focus sends EN_KILLFOCUS to its dialog (which may take the focus
// back, e.g. after a validation box). A click on a button whose focus was
// taken back does not happen.
//
// Timers. Wnd::SetTimer(id, ms) makes WM_TIMER -> OnTimer(id) come every ms
// on the App's Clock (replaceable: ManualClock makes time move only when told).
// A timer message is made only when no posted message waits; several missed
// periods give one WM_TIMER; periods below 10 ms count as 10 ms.
//
// Data exchange. UpdateData(true) reads controls into members, UpdateData
// (false) writes members into controls, both through DoDataExchange. A failed
// parse or validation shows a message box (texts from the string table,
// ids IDS_UI_*), focuses the control, puts every member already read back as
// it was, and UpdateData returns false: the store does not happen.
//
// Dialogs. DoModal creates the windows from the template, sends OnInitDialog,
// shows the dialog and pumps the App's queue until EndDialog; modal loops
// nest; while one runs, user actions aimed at other windows are refused, and
// while a message box is open, every user action is.
// Create(parent) makes a modeless child dialog (a tab page) or a modeless
// top-level window. A page's controls notify the page, not its parent
// dialog. A Dialog keeps a reference to its template: make templates static.
//
// Texts are UTF-8 throughout. Converting record bytes (code page 1252) to and
// from these strings is the caller's business.
//
// Services are small interfaces installed into the App; tests and the
// headless driver replace them: MessageBoxService (App::MessageBox,
// Wnd::MessageBox, AfxMessageBox), Clock (timers), TrayIconService,
// OpenerService (the "open" verb for addresses and documents; default
// SpawnOpener = xdg-open), Backend (the screen). With no message-box service
// a box goes to standard error and gets defaultAnswer (IDOK for MB_OK, else
// the cancelling or negative button).
// ---------------------------------------------------------------------------
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ui {

class App;
class Wnd;
class Dialog;

using Handle = std::uint32_t;  // 0: no window

// ---- Message, command and notification numbers ----------------------------
enum : std::uint32_t {
  WM_NULL = 0x0000,
  WM_DESTROY = 0x0002,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_CLOSE = 0x0010,
  WM_NOTIFY = 0x004E,
  WM_INITDIALOG = 0x0110,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_USER = 0x0400,
  WM_LBUTTONUP = 0x0202,   // lParam of a tray-icon click
  WM_APP = 0x8000,
  UIM_ACTION = 0xC001,  // a user action from a backend (ActionPayload)
};

// Dialog results and message-box answers.
enum : int {
  IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
  IDNO = 7,
};

// Message-box types (low nibble: buttons; next: icon; next: which button
// Enter presses, the first unless told).
enum : unsigned {
  MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_ABORTRETRYIGNORE = 0x02,
  MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04, MB_RETRYCANCEL = 0x05,
  MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
  MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};

// WM_COMMAND notification codes (high word of wParam).
enum : int {
  BN_CLICKED = 0,
  CBN_SELCHANGE = 1, LBN_SELCHANGE = 1,
  EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300,
};

// WM_NOTIFY codes.
enum : int {
  NM_CLICK = -2, NM_DBLCLK = -3,
  LVN_ITEMCHANGING = -100, LVN_ITEMCHANGED = -101, LVN_ITEMACTIVATE = -114,
  TCN_SELCHANGE = -551, TCN_SELCHANGING = -552,
};

// System commands (WM_SYSCOMMAND wParam). Ids below 0xF000 are the
// program's own items appended to the system menu.
enum : int { SC_CLOSE = 0xF060 };

// ShowWindow commands.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_RESTORE = 9 };

// SetWindowPos flags (z-order and activation flags are accepted and ignored).
enum : unsigned {
  SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOACTIVATE = 0x0010,
  SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080,
};

// Check-box states.
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };

// List-view item states, GetNextItem flags, column formats, extended styles.
enum : std::uint32_t {
  LVIS_FOCUSED = 0x0001, LVIS_SELECTED = 0x0002,
  LVIF_STATE = 0x0008,
  LVNI_ALL = 0x0000, LVNI_FOCUSED = 0x0001, LVNI_SELECTED = 0x0002,
  LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2,
  LVS_EX_GRIDLINES = 0x01, LVS_EX_SUBITEMIMAGES = 0x02,
  LVS_EX_FULLROWSELECT = 0x20,
};

// Control styles in templates (bit values are our own).
enum : std::uint32_t {
  WS_DISABLED = 1u << 0,      // starts disabled
  WS_HIDDEN = 1u << 1,        // starts hidden
  ES_READONLY = 1u << 4,
  ES_PASSWORD = 1u << 5,
  ES_NUMBER = 1u << 6,        // typing accepts digits only
  ES_RIGHT = 1u << 7,
  SS_CENTER = 1u << 8, SS_RIGHT = 1u << 9,
  BS_DEFPUSHBUTTON = 1u << 10,  // Enter clicks it
  LVS_SINGLESEL = 1u << 12,
  LVS_SHOWSELALWAYS = 1u << 13,
};

// Combo and list box error result.
constexpr int CB_ERR = -1;
constexpr int LB_ERR = -1;

// Built-in string-table ids of the data-exchange messages; a language file
// may replace them. %1 and %2 stand for the numbers.
enum : int {
  IDS_UI_PARSE_INT = 0xF100,        // "Enter an integer."
  IDS_UI_PARSE_INT_RANGE = 0xF101,  // "Enter an integer between %1 and %2."
  IDS_UI_STRING_SIZE = 0xF102,      // "Enter no more than %1 characters."
};

inline constexpr std::uintptr_t MAKEWPARAM(int lo, int hi) {
  return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(hi)) << 16) |
         static_cast<std::uint16_t>(lo);
}
inline constexpr int LOWORD(std::uintptr_t v) { return static_cast<int>(v & 0xFFFF); }
inline constexpr int HIWORD(std::uintptr_t v) { return static_cast<int>((v >> 16) & 0xFFFF); }

// ---- Geometry --------------------------------------------------------------
// x, y relative to the parent's client area; w, h the size. Pixels.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// ---- Messages and their payloads ------------------------------------------
// Base of whatever a posted message carries. Owned by the queue, then by the
// handler; freed if never handled.
struct Payload {
  virtual ~Payload() = default;
};
struct BytesPayload : Payload {
  std::vector<std::uint8_t> bytes;
  BytesPayload() = default;
  explicit BytesPayload(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
};
template <class T>
struct ValuePayload : Payload {
  T value;
  explicit ValuePayload(T v) : value(std::move(v)) {}
};

struct Message {
  Handle target = 0;
  std::uint32_t msg = WM_NULL;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::unique_ptr<Payload> payload;

  template <class T>
  T* payloadAs() const { return dynamic_cast<T*>(payload.get()); }
};

// Thread-safe FIFO of posted messages. Any thread may post; only the UI
// thread takes.
class MessageQueue {
public:
  MessageQueue() = default;
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // False (and the payload freed) once the queue is closed.
  bool post(Message m);
  std::optional<Message> take();
  // Waits until a message is queued or timeoutMs passes (-1: no limit).
  bool waitFor(int timeoutMs);
  std::size_t size() const;
  // Frees every queued message; further posts fail.
  void close();
  // Called (under the queue's lock, so keep it short and non-blocking) after
  // every successful post; a backend uses it to wake its event loop.
  void setWakeup(std::function<void()> fn);

private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Message> q_;
  bool closed_ = false;
  std::function<void()> wake_;
};

// ---- Services --------------------------------------------------------------
class Clock {
public:
  virtual ~Clock() = default;
  virtual std::uint64_t nowMs() = 0;
  // True when time moves by itself (waiting for a timer makes sense).
  virtual bool realTime() const { return true; }
};
class SystemClock : public Clock {
public:
  std::uint64_t nowMs() override;
};
class ManualClock : public Clock {
public:
  std::uint64_t nowMs() override { return now_; }
  bool realTime() const override { return false; }
  void advance(std::uint64_t ms) { now_ += ms; }
  void set(std::uint64_t ms) { now_ = ms; }

private:
  std::uint64_t now_ = 1000;
};

class MessageBoxService {
public:
  virtual ~MessageBoxService() = default;
  // Shows a box and returns the button pressed (IDOK, IDYES, ...). owner may
  // be null.
  virtual int show(Wnd* owner, const std::string& text, const std::string& caption,
                   unsigned type) = 0;
};

// Notification-area (tray) icon. A click with the left button posts
// (callbackMsg, wParam = id, lParam = WM_LBUTTONUP) to the target window.
class TrayIconService {
public:
  virtual ~TrayIconService() = default;
  // False when the desktop has no notification area. iconPath may be empty
  // (a stock icon is used).
  virtual bool add(Handle target, std::uint32_t id, std::uint32_t callbackMsg, const std::string& tip,
                   const std::string& iconPath = {}) = 0;
  virtual void remove(std::uint32_t id) = 0;
};

// Opens a document or address with the desktop's handler (the "open" verb).
class OpenerService {
public:
  virtual ~OpenerService() = default;
  virtual bool open(const std::string& target) = 0;
};
// Starts program (default xdg-open) with the target as its last argument:
// an argument vector, never a shell, so the target is taken literally. The
// program runs detached; true when it could be started.
class SpawnOpener : public OpenerService {
public:
  explicit SpawnOpener(std::vector<std::string> program = {"xdg-open"}) : program_(std::move(program)) {}
  bool open(const std::string& target) override;

private:
  std::vector<std::string> program_;
};

// String table (id -> text) plus per-dialog text overrides (dialog template
// id, control id -> text; control id 0 is the dialog's caption), as a
// language resource file would supply them.
class StringTable {
public:
  StringTable();
  void set(int id, std::string text) { strings_[id] = std::move(text); }
  bool LoadString(int id, std::string& out) const;
  std::string get(int id) const;  // "" when absent
  bool has(int id) const { return strings_.count(id) != 0; }
  void setDialogText(int dialogId, int controlId, std::string text) {
    dialogTexts_[{dialogId, controlId}] = std::move(text);
  }
  const std::string* dialogText(int dialogId, int controlId) const;

private:
  std::map<int, std::string> strings_;
  std::map<std::pair<int, int>, std::string> dialogTexts_;
};

// Fills %1, %2 in a string-table text.
std::string formatMessage(std::string text, const std::vector<std::string>& args);

// ---- Menus -----------------------------------------------------------------
class Menu {
public:
  struct Item {
    int id = 0;  // 0 for popups and separators
    std::string text;
    bool separator = false;
    bool checked = false;
    bool enabled = true;
    std::unique_ptr<Menu> popup;
  };

  Menu& AppendPopup(std::string_view text);  // returns the new sub-menu
  void AppendMenu(int id, std::string_view text);
  void AppendSeparator();
  // By command id, searching sub-menus. False when no such item.
  bool CheckMenuItem(int id, bool checked);
  bool EnableMenuItem(int id, bool enabled);
  bool IsChecked(int id) const;
  bool IsEnabled(int id) const;  // false when absent
  const Item* findItem(int id) const;
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  const Item& item(int pos) const { return items_.at(pos); }
  Menu* GetSubMenu(int pos) const;
  Menu* FindPopup(std::string_view text) const;  // direct child popup by text

private:
  Item* find(int id);
  std::vector<Item> items_;
};

// ---- Windows ---------------------------------------------------------------
enum class Kind { Dialog, Static, Group, Button, Check, Edit, ComboBox, ListBox, ListView, TabCtrl };
const char* kindName(Kind k);

class Wnd {
public:
  explicit Wnd(Kind kind);
  virtual ~Wnd();
  Wnd(const Wnd&) = delete;
  Wnd& operator=(const Wnd&) = delete;

  Kind kind() const { return kind_; }
  Handle GetSafeHwnd() const { return handle_; }
  bool IsWindow() const { return handle_ != 0; }
  int GetDlgCtrlID() const { return id_; }
  Wnd* GetParent() const { return parent_; }
  const std::vector<Wnd*>& children() const { return children_; }
  App* app() const { return app_; }
  std::uint32_t GetStyle() const { return style_; }
  void ModifyStyle(std::uint32_t remove, std::uint32_t add) { style_ = (style_ & ~remove) | add; }

  virtual void SetWindowText(std::string_view text) { text_ = text; }
  std::string GetWindowText() const { return text_; }
  void EnableWindow(bool enable = true) { enabled_ = enable; }
  bool IsWindowEnabled() const { return enabled_; }
  void ShowWindow(int cmd);
  bool visibleFlag() const { return visible_; }
  // Visible itself and every parent visible.
  bool IsWindowVisible() const;
  void MoveWindow(int x, int y, int w, int h);
  void MoveWindow(const Rect& r) { MoveWindow(r.x, r.y, r.w, r.h); }
  void SetWindowPos(int x, int y, int w, int h, unsigned flags);
  Rect GetWindowRect() const { return rect_; }
  // Moves the keyboard focus here (see the focus rules above).
  void SetFocus();
  bool HasFocus() const;
  // Direct child with this control id, else null.
  Wnd* GetDlgItem(int id) const;

  // UI thread only; other threads post by handle with ui::PostMessage.
  bool PostMessage(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                   std::unique_ptr<Payload> payload = nullptr);
  // Handles the message at once, on the calling (UI) thread.
  std::intptr_t SendMessage(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  bool SetTimer(int id, unsigned ms);
  bool KillTimer(int id);
  int MessageBox(const std::string& text, const std::string& caption = "", unsigned type = MB_OK);

  // Handles one message on the UI thread.
  virtual std::intptr_t WindowProc(Message& m);

protected:
  friend class App;
  friend class Dialog;
  void attach(App& app, Wnd* parent, int id);  // registers a handle
  void detachTree();                           // unregisters this and all below
  void addChild(Wnd* w);
  void removeChild(Wnd* w);
  // Sends WM_COMMAND(id, code) to the parent.
  void notifyParentCommand(int code);
  std::intptr_t notifyParent(struct NmHdr& hdr);

  Kind kind_;
  App* app_ = nullptr;
  Handle handle_ = 0;
  int id_ = 0;
  Wnd* parent_ = nullptr;
  std::vector<Wnd*> children_;
  std::string text_;
  Rect rect_;
  std::uint32_t style_ = 0;
  bool enabled_ = true;
  bool visible_ = true;
};

struct NmHdr {
  Wnd* from = nullptr;
  int idFrom = 0;
  int code = 0;
  virtual ~NmHdr() = default;
};
struct NmListView : NmHdr {
  int iItem = -1;
  int iSubItem = 0;
  std::uint32_t uNewState = 0;
  std::uint32_t uOldState = 0;
  std::uint32_t uChanged = 0;
  std::uintptr_t lParam = 0;  // the row's item data
};

class Static : public Wnd {
public:
  Static() : Wnd(Kind::Static) {}
};
class GroupBox : public Wnd {
public:
  GroupBox() : Wnd(Kind::Group) {}
};
class Button : public Wnd {
public:
  Button() : Wnd(Kind::Button) {}
protected:
  explicit Button(Kind k) : Wnd(k) {}
};
class CheckBox : public Button {
public:
  CheckBox() : Button(Kind::Check) {}
  int GetCheck() const { return check_; }
  void SetCheck(int state) { check_ = state; }

private:
  int check_ = BST_UNCHECKED;
};

class Edit : public Wnd {
public:
  Edit() : Wnd(Kind::Edit) {}
  // Maximum characters the user may type (0: no limit). Text set by the
  // program is not cut.
  void SetLimitText(int chars) { limit_ = chars < 0 ? 0 : chars; }
  int GetLimitText() const { return limit_; }
  void SetReadOnly(bool ro = true) { ro ? style_ |= ES_READONLY : style_ &= ~ES_READONLY; }
  bool IsReadOnly() const { return style_ & ES_READONLY; }

private:
  int limit_ = 0;
};

// Common part of the combo box (drop-down list) and the list box.
class ItemListWnd : public Wnd {
public:
  struct Item {
    std::string text;
    std::uintptr_t data = 0;
  };
  int AddString(std::string_view text);
  int InsertString(int index, std::string_view text);  // -1 appends
  int DeleteString(int index);                         // count left, or CB_ERR
  void ResetContent();
  int GetCount() const { return static_cast<int>(items_.size()); }
  int GetCurSel() const { return cur_; }
  int SetCurSel(int index);  // -1 clears; returns index or CB_ERR
  bool SetItemData(int index, std::uintptr_t data);
  std::uintptr_t GetItemData(int index) const;  // 0 when out of range
  std::string GetText(int index) const;  // "" when out of range
  std::string GetLBText(int index) const { return GetText(index); }
  int FindStringExact(std::string_view text) const;
  const std::vector<Item>& items() const { return items_; }

protected:
  using Wnd::Wnd;
  std::vector<Item> items_;
  int cur_ = -1;
};
class ComboBox : public ItemListWnd {
public:
  ComboBox() : ItemListWnd(Kind::ComboBox) {}
};
class ListBox : public ItemListWnd {
public:
  ListBox() : ItemListWnd(Kind::ListBox) {}
};

// Report-mode list view.
class ListView : public Wnd {
public:
  struct Column {
    std::string text;
    int fmt = LVCFMT_LEFT;
    int width = 100;
  };
  struct Row {
    std::vector<std::string> texts;  // one per column (sub-item)
    std::uintptr_t data = 0;
    std::uint32_t state = 0;
    int image = 0;
  };
  ListView() : Wnd(Kind::ListView) {}

  int InsertColumn(int col, std::string_view text, int fmt = LVCFMT_LEFT, int width = 100);
  bool DeleteColumn(int col);
  int GetColumnCount() const { return static_cast<int>(columns_.size()); }
  const Column& column(int col) const { return columns_.at(col); }
  bool SetColumnWidth(int col, int width);

  int InsertItem(int index, std::string_view text, int image = 0);  // index or -1
  bool DeleteItem(int index);
  bool DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(rows_.size()); }
  bool SetItemText(int index, int sub, std::string_view text);
  std::string GetItemText(int index, int sub) const;
  bool SetItemData(int index, std::uintptr_t data);
  std::uintptr_t GetItemData(int index) const;
  // Changes the state bits in mask (LVIS_SELECTED, LVIS_FOCUSED) of a row
  // (index -1: every row). Sends LVN_ITEMCHANGING to the parent for every row
  // whose state would change; a non-zero answer refuses that row's change.
  // With LVS_SINGLESEL, selecting a row first deselects the others, and
  // focus is always on one row at most; a refusal there stops the whole
  // change. False when anything was refused.
  bool SetItemState(int index, std::uint32_t state, std::uint32_t mask);
  std::uint32_t GetItemState(int index, std::uint32_t mask) const;
  // Next row after start (-1: from the first) whose state has all flags.
  int GetNextItem(int start, std::uint32_t flags) const;
  int GetSelectedCount() const;
  // Stable sort by a compare function over item data (negative: first goes
  // first).
  void SortItems(const std::function<int(std::uintptr_t, std::uintptr_t)>& cmp);
  std::uint32_t SetExtendedStyle(std::uint32_t ex) {
    auto old = exStyle_;
    exStyle_ = ex;
    return old;
  }
  std::uint32_t GetExtendedStyle() const { return exStyle_; }
  bool EnsureVisible(int index, bool partialOk = false) { return index >= 0 && index < GetItemCount(); }
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<Column>& columns() const { return columns_; }

private:
  friend class App;
  // One row's state change with its notifications; false when refused.
  bool changeState(int index, std::uint32_t newState);
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::uint32_t exStyle_ = 0;
};

// Tab control: tabs only; pages are sibling windows shown and hidden by the
// dialog.
class TabCtrl : public Wnd {
public:
  TabCtrl() : Wnd(Kind::TabCtrl) {}
  int InsertItem(int index, std::string_view text);
  bool DeleteItem(int index);
  bool DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(tabs_.size()); }
  std::string GetItemText(int index) const;
  int GetCurSel() const { return cur_; }
  int SetCurSel(int index);  // returns the previous selection, or -1
  const std::vector<std::string>& tabs() const { return tabs_; }

private:
  std::vector<std::string> tabs_;
  int cur_ = -1;
};

// ---- Templates -------------------------------------------------------------
struct ControlTemplate {
  Kind kind = Kind::Static;
  int id = 0;
  std::string text;  // caption (ignored when textId names a string)
  Rect rect;
  std::uint32_t style = 0;
  int textId = 0;                  // string-table id of the caption, or 0
  std::vector<std::string> items;  // initial items of a combo or list box

  ControlTemplate() = default;
  ControlTemplate(Kind k, int i, std::string t, Rect r, std::uint32_t s = 0, int tid = 0,
                  std::vector<std::string> it = {})
      : kind(k), id(i), text(std::move(t)), rect(r), style(s), textId(tid), items(std::move(it)) {}
};
struct DialogTemplate {
  int id = 0;
  std::string caption;
  int width = 0;
  int height = 0;
  std::vector<ControlTemplate> controls;
  int captionId = 0;  // string-table id of the caption, or 0
  std::uint32_t style = 0;

  DialogTemplate() = default;
  DialogTemplate(int i, std::string c, int w, int h, std::vector<ControlTemplate> ctl, int cid = 0,
                 std::uint32_t s = 0)
      : id(i), caption(std::move(c)), width(w), height(h), controls(std::move(ctl)), captionId(cid), style(s) {}
};

// ---- Data exchange ---------------------------------------------------------
class DataExchange {
public:
  DataExchange(Dialog& dlg, bool saveAndValidate) : dialog(dlg), m_bSaveAndValidate(saveAndValidate) {}
  Dialog& dialog;
  const bool m_bSaveAndValidate;

  // Looks up a control of the dialog and remembers it as the one a later
  // failure focuses. Null (and a failure) when absent.
  Wnd* prepareCtrl(int id);
  Wnd* lastControl() const { return last_; }
  // Shows text in a box (MB_OK | MB_ICONEXCLAMATION, caption: the App's
  // title), focuses the last control and abandons the exchange.
  [[noreturn]] void fail(const std::string& text);
  [[noreturn]] void Fail();  // abandons without a box (after the caller's own)
  // Remembers a member's value so a failure puts it back.
  template <class T>
  void remember(T& member) {
    undo_.push_back([&member, old = member] { member = old; });
  }
  void rollback();

private:
  Wnd* last_ = nullptr;
  std::vector<std::function<void()>> undo_;
};

void DDX_Text(DataExchange& dx, int id, std::string& value);
void DDX_Text(DataExchange& dx, int id, int& value);
void DDX_Text(DataExchange& dx, int id, unsigned& value);
void DDX_Text(DataExchange& dx, int id, long long& value);
void DDX_Text(DataExchange& dx, int id, std::int16_t& value);
void DDX_Text(DataExchange& dx, int id, std::uint16_t& value);
void DDX_Text(DataExchange& dx, int id, std::uint8_t& value);
void DDX_Check(DataExchange& dx, int id, int& value);
void DDX_Check(DataExchange& dx, int id, bool& value);
void DDX_CBIndex(DataExchange& dx, int id, int& index);
void DDX_LBIndex(DataExchange& dx, int id, int& index);
// Loading: limits the last edit control to n characters; saving: refuses a
// longer text.
void DDV_MaxChars(DataExchange& dx, const std::string& value, int n);
void DDV_MinMaxInt(DataExchange& dx, long long value, long long min, long long max);
void DDV_MinMaxUInt(DataExchange& dx, unsigned long long value, unsigned long long min,
                    unsigned long long max);
inline void DDV_MinMaxByte(DataExchange& dx, std::uint8_t v, std::uint8_t min, std::uint8_t max) {
  DDV_MinMaxUInt(dx, v, min, max);
}

// Characters (UTF-8 code points) in a string.
std::size_t charCount(std::string_view utf8);
// The first n characters.
std::string cutChars(std::string_view utf8, std::size_t n);

// ---- Dialogs ---------------------------------------------------------------
class Dialog : public Wnd {
public:
  explicit Dialog(const DialogTemplate& tpl);
  ~Dialog() override;

  const DialogTemplate& dialogTemplate() const { return tpl_; }
  int templateId() const { return tpl_.id; }

  // Runs the dialog modally; returns the EndDialog result (-1 when no App).
  std::intptr_t DoModal(Wnd* parent = nullptr);
  // Creates the dialog modeless: a child page of parent, or a top-level
  // window when parent is null. Sends OnInitDialog. False when no App.
  bool Create(Wnd* parent = nullptr);
  void DestroyWindow();
  void EndDialog(std::intptr_t result);
  bool isModal() const { return modal_; }
  bool ended() const { return ended_; }
  std::intptr_t result() const { return result_; }
  bool UpdateData(bool saveAndValidate = true);
  // Shows the dialog and brings it to the front (a no-op headless).
  void SetForegroundWindow();

  // Typed access to a control of this dialog; throws std::logic_error when
  // there is none of that kind.
  template <class T>
  T& control(int id) const {
    T* p = dynamic_cast<T*>(GetDlgItem(id));
    if (!p) missingControl(id);
    return *p;
  }

  void SetMenu(std::unique_ptr<Menu> menu) { menu_ = std::move(menu); }
  Menu* GetMenu() const { return menu_.get(); }
  Menu& GetSystemMenu() { return sysMenu_; }
  const Menu& GetSystemMenu() const { return sysMenu_; }

  // Handlers.
  virtual bool OnInitDialog();  // UpdateData(false); true: focus the first control
  virtual void DoDataExchange(DataExchange& dx) {}
  // WM_COMMAND; return true when handled. Unhandled IDOK and IDCANCEL go to
  // OnOK and OnCancel.
  virtual bool OnCommand(int id, int code) { return false; }
  virtual std::intptr_t OnNotify(const NmHdr& hdr) { return 0; }
  // Any other message (posted or sent); the result goes back to SendMessage.
  virtual std::intptr_t OnMessage(Message& m) { return 0; }
  virtual void OnTimer(int id) {}
  virtual void OnOK();      // UpdateData(true), then EndDialog(IDOK) if it passed
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  virtual void OnClose();   // as IDCANCEL
  virtual void OnSysCommand(int id);  // SC_CLOSE: WM_CLOSE
  virtual void OnDestroy() {}

  std::intptr_t WindowProc(Message& m) override;

private:
  [[noreturn]] void missingControl(int id) const;
  void build(App& app, Wnd* parent);
  const DialogTemplate& tpl_;
  std::vector<std::unique_ptr<Wnd>> owned_;
  std::unique_ptr<Menu> menu_;
  Menu sysMenu_;
  bool modal_ = false;
  bool ended_ = false;
  std::intptr_t result_ = 0;
};

// ---- User actions ----------------------------------------------------------
enum class ActionKind {
  Focus,       // move the focus to the control
  Click,       // button or check box
  SetText,     // type into an edit (text replaces the contents)
  SelectItem,  // combo or list box: index
  ClickRow,    // list view: index (-1: empty space)
  SelectTab,   // tab control: index
  Menu,        // menu-bar command of a dialog: index = command id
  SysCommand,  // system-menu command of a dialog: index = command id
  Close,       // the window's close button
  Escape,      // Escape key in a dialog
  Enter,       // Enter key in a dialog
};
struct ActionPayload : Payload {
  ActionKind kind = ActionKind::Click;
  int index = 0;
  std::string text;
};

// ---- Backend ---------------------------------------------------------------
class Backend {
public:
  virtual ~Backend() = default;
  // A top-level window was created (dialog shown modally or modeless).
  virtual void windowCreated(Dialog& top) {}
  // A top-level window is about to go.
  virtual void windowDestroyed(Dialog& top) {}
  // Something was dispatched; the model may have changed.
  virtual void afterDispatch() {}
  // A modal loop has nothing to do. Wait for work up to waitMs (-1: no
  // limit), or do the next scripted step. Return false to give up on the
  // dialog (the loop then ends it with IDCANCEL).
  virtual bool idle(Dialog& modal, int waitMs) = 0;
  // A user action could not be applied (disabled control, ...).
  virtual void actionRefused(const std::string& why) {}
  // Bring a top-level window to the front and give it the input.
  virtual void activate(Dialog& top) {}
  // App::waitBlockingInput has nothing to do: keep the screen up to date
  // and wait for work up to waitMs (never runs a scripted step).
  virtual void waitForWork(App& app, int waitMs);
};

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
  int MessageBox(Wnd* owner, const std::string& text, const std::string& caption, unsigned type);
  StringTable& strings() { return strings_; }
  void setBackend(Backend* b) { backend_ = b; }
  Backend* backend() const { return backend_; }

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
