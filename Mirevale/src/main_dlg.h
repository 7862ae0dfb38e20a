// The main dialog: the program's only main window. It owns the tracking
// file, whose recording the "&Tools" menu switches.
#pragma once

#include "app.h"
#include "tracking.h"

#include "platform/ui/ui.h"

namespace mirevale {

inline constexpr const char* kMainDialogCaption =
    "Tavorin - Endpoint Discovery / SIP Configuration";

// Template 102 and menu 129.
const ui::DialogTemplate& mainDialogTemplate();
std::unique_ptr<ui::Menu> makeMainMenu();

class CMirevaleDlg : public ui::Dialog {
public:
  explicit CMirevaleDlg(CMirevaleApp& app);
  ~CMirevaleDlg() override;

  TrackingFile& tracking() { return tracking_; }
  CMirevaleApp& app() { return app_; }

  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;

  // Menu "&Record Program Events to File": switches recording and shows the
  // new state as the item's check mark.
  void OnRecordEvents();

private:
  CMirevaleApp& app_;
  TrackingFile tracking_;
};

}  // namespace mirevale
