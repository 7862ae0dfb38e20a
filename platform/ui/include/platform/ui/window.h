// Windows: the base of dialogs and controls, with handles, geometry,
// styles, focus, messages and timers, and the notification headers they
// send. Part of the dialog layer (ui.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/messages.h"
#include "platform/ui/services.h"

namespace ui {

// ShowWindow commands.
// SW_MINIMIZE and SW_SHOWMINIMIZED make a top-level window iconic (shown,
// minimised); SW_RESTORE and SW_SHOWNORMAL make it normal again; SW_SHOW and
// SW_HIDE leave that state as it is.
enum : int {
  SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOW = 5, SW_MINIMIZE = 6, SW_RESTORE = 9,
};

// SetWindowPos flags (z-order and activation flags are accepted and ignored).
enum : unsigned {
  SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOACTIVATE = 0x0010,
  SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080,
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
  SS_ICON = 1u << 14,  // a static showing the icon whose id is its text
};

// ---- Geometry --------------------------------------------------------------
// x, y relative to the parent's client area; w, h the size. Pixels.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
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
  // Minimised (see ShowWindow).
  bool IsIconic() const { return iconic_; }
  // The icon id the window shows (a dialog's own icon, an SS_ICON static's
  // picture); 0 for none. App::iconFile gives its picture.
  int iconId() const { return icon_; }
  void SetIcon(int id) { icon_ = id; }
  // Visible itself and every parent visible.
  bool IsWindowVisible() const;
  void MoveWindow(int x, int y, int w, int h);
  void MoveWindow(const Rect& r) { MoveWindow(r.x, r.y, r.w, r.h); }
  void SetWindowPos(int x, int y, int w, int h, unsigned flags);
  Rect GetWindowRect() const { return rect_; }
  // Moves the keyboard focus here (see the focus rules in ui.h).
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
  bool iconic_ = false;
  int icon_ = 0;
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

}  // namespace ui
