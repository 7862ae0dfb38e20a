// Start-up's view of the dialog layer: message boxes through the App's
// message-box service, and the main dialog built on the layer.
#pragma once

#include "program/app.h"

#include "platform/ui/ui.h"

namespace mirevale {

// The picture of icon 144 beside the program (the largest of its sizes).
inline constexpr const char* kProgramIconFile = "icon144-128.png";

class UiHost : public AppHost {
public:
  // Puts the program's English string table into the App's table (a
  // language file may replace entries later).
  explicit UiHost(ui::App& app);
  std::string loadString(int id) override;
  void messageBox(const std::string& text) override;
  std::vector<std::string> loadLanguage() override;
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp& app) override;

private:
  ui::App& ui_;
};

}  // namespace mirevale
