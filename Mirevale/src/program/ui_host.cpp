/*
 * Connects start-up to the dialog layer: fills the App's string table and icon, shows message
 * boxes and hands out the main dialog behind its handle. The strings set at construction are there
 * for loadString from the start, and loadLanguage later passes the same table to the language
 * loader. The App must outlive the host and the dialog, as both keep a reference to it.
 */
#include "program/ui_host.h"

#include "main_dialog/main_dlg.h"
#include "texts/language.h"
#include "texts/resource.h"

#include "platform/files.h"
#include "platform/process.h"

namespace mirevale {

namespace {

class MainDialog : public MainDialogHandle {
public:
  MainDialog(ui::App& ui, CMirevaleApp& app) : ui_(ui), dlg_(app) { ui_.setMainWnd(&dlg_); }
  ~MainDialog() override {
    // Leaves a main window set since then alone, and otherwise keeps the App from pointing at a
    // destroyed member.
    if (ui_.mainWnd() == &dlg_) ui_.setMainWnd(nullptr);
  }
  long runModal() override { return static_cast<long>(dlg_.DoModal()); }

private:
  ui::App& ui_;
  CMirevaleDlg dlg_;
};

}  // namespace

UiHost::UiHost(ui::App& app) : ui_(app) {
  for (int id = 100; id <= 124; ++id)
    if (const char* text = englishString(id); text && !ui_.strings().has(id)) ui_.strings().set(id, text);
  // The program's icon, installed beside it.
  const std::string icon = platform::executableFolder() + "/" + kProgramIconFile;
  if (ui_.iconFile(IDI_MAINFRAME).empty() && platform::pathExists(icon)) ui_.setIconFile(IDI_MAINFRAME, icon);
}

std::string UiHost::loadString(int id) {
  std::string text;
  if (ui_.strings().LoadString(id, text)) return text;
  return AppHost::loadString(id);
}

void UiHost::messageBox(const std::string& text) {
  ui_.MessageBox(nullptr, text, ui_.title, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

std::vector<std::string> UiHost::loadLanguage() { return loadProgramLanguage(ui_.strings()).log; }

std::unique_ptr<MainDialogHandle> UiHost::createMainDialog(CMirevaleApp& app) {
  return std::make_unique<MainDialog>(ui_, app);
}

}  // namespace mirevale
