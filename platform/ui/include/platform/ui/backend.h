// User actions as a backend feeds them in, and the interface a backend
// (headless.h, qt.h) implements. Part of the dialog layer (ui.h).
#pragma once

#include <string>

#include "platform/ui/messages.h"

namespace ui {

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
  Minimize,    // the window's minimise button (a top-level dialog)
  Restore,     // the desktop restored a minimised top-level dialog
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
  virtual void windowCreated(Dialog& /*top*/) {}
  // A top-level window is about to go.
  virtual void windowDestroyed(Dialog& /*top*/) {}
  // Something was dispatched; the model may have changed.
  virtual void afterDispatch() {}
  // A modal loop has nothing to do. Wait for work up to waitMs (-1: no
  // limit), or do the next scripted step. Return false to give up on the
  // dialog (the loop then ends it with IDCANCEL).
  virtual bool idle(Dialog& modal, int waitMs) = 0;
  // A user action could not be applied (disabled control, ...).
  virtual void actionRefused(const std::string& /*why*/) {}
  // A dialog kept its pick and said why (App::explainKeptPick).
  virtual void pickKept(const std::string& /*why*/) {}
  // Bring a top-level window to the front and give it the input.
  virtual void activate(Dialog& /*top*/) {}
  // App::waitBlockingInput has nothing to do: keep the screen up to date
  // and wait for work up to waitMs (never runs a scripted step).
  virtual void waitForWork(App& app, int waitMs);
};

}  // namespace ui
