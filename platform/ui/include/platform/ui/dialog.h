// Dialogs: modal and modeless, built from a template, with their
// handlers. Part of the dialog layer (ui.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/data_exchange.h"
#include "platform/ui/menus.h"
#include "platform/ui/messages.h"
#include "platform/ui/templates.h"
#include "platform/ui/window.h"

namespace ui {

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
  virtual void DoDataExchange(DataExchange& /*dx*/) {}
  // WM_COMMAND; return true when handled. Unhandled IDOK and IDCANCEL go to
  // OnOK and OnCancel.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  virtual std::intptr_t OnNotify(const NmHdr& /*hdr*/) { return 0; }
  // Any other message (posted or sent); the result goes back to SendMessage.
  virtual std::intptr_t OnMessage(Message& /*m*/) { return 0; }
  virtual void OnTimer(int /*id*/) {}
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

}  // namespace ui
