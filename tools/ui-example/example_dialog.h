// An example dialog built from template tables: a station list with
// columns, tabs with a settings page, edits, a check box, a drop-down list,
// buttons and a menu with a check mark. Used by the ui-example program and by
// the Qt backend's screenshot test.
#pragma once

#include "platform/ui/ui.h"

namespace example {

enum : int {
  IDC_LIST = 1000,
  IDC_TABS = 1001,
  IDC_REFRESH = 1003,
  IDC_APPLY = 1004,
  IDC_HELP = 1005,
  IDC_NAME = 2001,
  IDC_ADDRESS = 2002,
  IDC_ENABLED = 2003,
  IDC_MODE = 2004,
  IDC_LEVEL = 2005,
  IDC_FIRMWARE = 2006,
  ID_VIEW_DETAILS = 40001,
  ID_FILE_EXIT = 40002,
};

class SettingsPage : public ui::Dialog {
public:
  SettingsPage();
  std::string name, address;
  bool enabled = true;
  int mode = 0;
  int level = 32;
  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnCommand(int id, int code) override;
};

class StationsDlg : public ui::Dialog {
public:
  StationsDlg();
  SettingsPage page;
  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  std::intptr_t OnNotify(const ui::NmHdr& hdr) override;

private:
  void showRow(int row);
};

}  // namespace example
