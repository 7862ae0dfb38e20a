/*
 * Builds a modal station dialog from two constant control templates and a fixed station table.
 * Selecting a list row raises a notification that copies that station into the fields of a child
 * settings page, whose data exchange then fills its controls. Apply runs the exchange the other
 * way and copies the accepted name and address into the selected row. The table index links it
 * all: it is the row number, the item data and the argument for loading the page.
 */
#include "example_dialog.h"

using namespace ui;

namespace example {

namespace {
// Rectangles are x, y, width, height within the page. The order of the drop-down strings matters,
// because the page's mode is an index into them: 1 means "Talk and listen".
const DialogTemplate kPage{
    201, "", 380, 260,
    {
        {Kind::Group, 0, "Station", {0, 0, 380, 250}},
        {Kind::Static, 0, "&Name:", {12, 26, 90, 22}},
        {Kind::Edit, IDC_NAME, "", {110, 24, 250, 24}},
        {Kind::Static, 0, "&Address:", {12, 60, 90, 22}},
        {Kind::Edit, IDC_ADDRESS, "", {110, 58, 250, 24}},
        {Kind::Check, IDC_ENABLED, "&Enabled", {110, 92, 250, 24}},
        {Kind::Static, 0, "&Mode:", {12, 128, 90, 22}},
        {Kind::ComboBox, IDC_MODE, "", {110, 126, 250, 26}, 0, 0, {"Listen only", "Talk and listen", "Stand alone"}},
        {Kind::Static, 0, "Level (0-63):", {12, 164, 100, 22}},
        {Kind::Edit, IDC_LEVEL, "", {116, 162, 60, 24}, ES_NUMBER},
        {Kind::Static, 0, "Firmware:", {12, 198, 90, 22}},
        {Kind::Edit, IDC_FIRMWARE, "", {110, 196, 250, 24}, ES_READONLY},
    }};

// LVS_SINGLESEL keeps at most one row selected, which lets Apply stop at the first selected item
// it finds.
const DialogTemplate kMain{
    200, "Example - Stations", 800, 560,
    {
        {Kind::ListView, IDC_LIST, "", {10, 10, 370, 490}, LVS_SINGLESEL | LVS_SHOWSELALWAYS},
        {Kind::TabCtrl, IDC_TABS, "", {390, 10, 400, 26}},
        {Kind::Button, IDC_REFRESH, "&Refresh", {10, 516, 110, 30}},
        {Kind::Button, IDC_APPLY, "&Apply", {130, 516, 110, 30}},
        {Kind::Button, IDOK, "Close", {560, 516, 110, 30}, BS_DEFPUSHBUTTON},
        {Kind::Button, IDC_HELP, "&Help", {680, 516, 110, 30}},
    }};

struct Station {
  const char* name;
  const char* id;
  const char* address;
  const char* firmware;
};
// Order counts: showRow derives the mode and the enabled state from the position. The bytes
// \xc3\x84 are UTF-8 for an A with diaeresis; a hex escape runs on through following hex digits,
// and here the "r" ends it.
const Station kStations[] = {
    {"Front Gate", "0a1b2c", "192.168.10.21", "7.1.0.4"},
    {"Loading Dock", "0a1b3d", "192.168.10.22", "6.3.2.0"},
    {"Lobby", "0a1b4e", "192.168.10.23", "7.1.0.4"},
    {"Parking \xc3\x84rea", "0a1b5f", "192.168.10.24", "5.0.0.0"},
};
}  // namespace

SettingsPage::SettingsPage() : Dialog(kPage) {}

// Serves both directions: UpdateData(false) shows the fields, UpdateData(true) reads them back.
// Each DDV check follows the DDX line that transfers its value.
void SettingsPage::DoDataExchange(DataExchange& dx) {
  DDX_Text(dx, IDC_NAME, name);
  DDV_MaxChars(dx, name, 47);
  DDX_Text(dx, IDC_ADDRESS, address);
  DDX_Check(dx, IDC_ENABLED, enabled);
  DDX_CBIndex(dx, IDC_MODE, mode);
  DDX_Text(dx, IDC_LEVEL, level);
  // Keep these limits in step with the "Level (0-63)" label in kPage.
  DDV_MinMaxInt(dx, level, 0, 63);
}

bool SettingsPage::OnCommand(int id, int code) {
  if (id == IDC_ENABLED && code == BN_CLICKED) {
    // Asks the control itself, since the enabled field is refreshed only by UpdateData(true).
    bool on = control<CheckBox>(IDC_ENABLED).GetCheck() == BST_CHECKED;
    GetDlgItem(IDC_MODE)->EnableWindow(on);
    return true;
  }
  return false;
}

StationsDlg::StationsDlg() : Dialog(kMain) {}

bool StationsDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  auto& list = control<ListView>(IDC_LIST);
  list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  list.InsertColumn(0, "Location Name", LVCFMT_CENTER, 140);
  list.InsertColumn(1, "Device ID", LVCFMT_CENTER, 90);
  list.InsertColumn(2, "Address", LVCFMT_CENTER, 136);
  int i = 0;
  for (const Station& s : kStations) {
    list.InsertItem(i, s.name);
    list.SetItemText(i, 1, s.id);
    list.SetItemText(i, 2, s.address);
    // Comes back as lParam in OnNotify, where it picks the station.
    list.SetItemData(i, static_cast<std::uintptr_t>(i));
    ++i;
  }
  auto& tabs = control<TabCtrl>(IDC_TABS);
  tabs.InsertItem(0, "General Settings");
  tabs.InsertItem(1, "Advanced Settings");
  // The page must exist before the first row is selected below, because that selection leads to
  // showRow, which uses the page's controls.
  page.Create(this);
  page.MoveWindow(400, 44, 380, 260);

  auto menu = std::make_unique<Menu>();
  Menu& file = menu->AppendPopup("&File");
  file.AppendMenu(ID_FILE_EXIT, "E&xit");
  Menu& view = menu->AppendPopup("&View");
  view.AppendMenu(ID_VIEW_DETAILS, "Show &Details");
  view.CheckMenuItem(ID_VIEW_DETAILS, true);
  SetMenu(std::move(menu));

  list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  list.SetFocus();
  // False says the focus has been set here, so the default control does not take it from the list.
  return false;
}

void StationsDlg::showRow(int row) {
  if (row < 0 || row >= static_cast<int>(std::size(kStations))) return;
  const Station& s = kStations[row];
  page.name = s.name;
  page.address = s.address;
  // Row 3 gives mode 0 again and is the one station shown as disabled.
  page.mode = row % 3;
  page.enabled = row != 3;
  page.UpdateData(false);
  // Firmware is not part of DoDataExchange, so it is set directly.
  page.GetDlgItem(IDC_FIRMWARE)->SetWindowText(s.firmware);
  // OnCommand updates the drop-down only on a click, so loading a row has to do it as well.
  page.GetDlgItem(IDC_MODE)->EnableWindow(page.enabled);
}

bool StationsDlg::OnCommand(int id, int /*code*/) {
  switch (id) {
    case ID_FILE_EXIT: EndDialog(IDOK); return true;
    case ID_VIEW_DETAILS: {
      Menu* m = GetMenu();
      m->CheckMenuItem(ID_VIEW_DETAILS, !m->IsChecked(ID_VIEW_DETAILS));
      return true;
    }
    case IDC_APPLY:
      // If the exchange fails, the row keeps its old text.
      if (page.UpdateData(true)) {
        auto& list = control<ListView>(IDC_LIST);
        int row = list.GetNextItem(-1, LVNI_SELECTED);
        if (row >= 0) {
          list.SetItemText(row, 0, page.name);
          list.SetItemText(row, 2, page.address);
        }
      }
      return true;
    case IDC_HELP: MessageBox("No help file is installed.", "Help", MB_OK | MB_ICONINFORMATION); return true;
  }
  return false;
}

std::intptr_t StationsDlg::OnNotify(const NmHdr& hdr) {
  if (hdr.idFrom == IDC_LIST && hdr.code == LVN_ITEMCHANGED) {
    auto& n = static_cast<const NmListView&>(hdr);
    // Moving from row 0 to row 2 also reports row 0 losing its selection; only the change to
    // selected loads the page.
    if ((n.uNewState & LVIS_SELECTED) && !(n.uOldState & LVIS_SELECTED)) showRow(static_cast<int>(n.lParam));
  }
  if (hdr.idFrom == IDC_TABS && hdr.code == TCN_SELCHANGE)
    page.ShowWindow(control<TabCtrl>(IDC_TABS).GetCurSel() == 0 ? SW_SHOW : SW_HIDE);
  return 0;
}

}  // namespace example
