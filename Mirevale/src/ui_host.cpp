/*
 * Shows message boxes through the ui toolkit and wraps the main dialog in a handle that registers
 * it as main window before it runs.
 */
#include "ui_host.h"

#include "main_dlg.h"

namespace mirevale {

namespace {

class MainDialog : public MainDialogHandle {
public:
  MainDialog(ui::App& ui, CMirevaleApp& app) : ui_(ui), dlg_(app) { ui_.setMainWnd(&dlg_); }
  ~MainDialog() override {
    // Clears only this dialog's own pointer, before dlg_ is destroyed; a main window set since
    // then stays.
    if (ui_.mainWnd() == &dlg_) ui_.setMainWnd(nullptr);
  }
  long runModal() override { return static_cast<long>(dlg_.DoModal()); }

private:
  ui::App& ui_;
  CMirevaleDlg dlg_;
};

}  // namespace

void UiHost::messageBox(const std::string& text) {
  ui_.MessageBox(nullptr, text, ui_.title, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

std::unique_ptr<MainDialogHandle> UiHost::createMainDialog(CMirevaleApp& app) {
  return std::make_unique<MainDialog>(ui_, app);
}

}  // namespace mirevale
