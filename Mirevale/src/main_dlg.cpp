#include "main_dlg.h"

#include "resource.h"

namespace mirevale {

const ui::DialogTemplate& mainDialogTemplate() {
  static const ui::DialogTemplate tpl{
      IDD_MIREVALE_DIALOG,
      kMainDialogCaption,
      800,
      600,
      {
          {ui::Kind::Button, ui::IDOK, "Close", {700, 530, 80, 26}, ui::BS_DEFPUSHBUTTON},
      },
  };
  return tpl;
}

std::unique_ptr<ui::Menu> makeMainMenu() {
  auto menu = std::make_unique<ui::Menu>();
  ui::Menu& file = menu->AppendPopup("&File");
  file.AppendMenu(ID_FILE_EXIT, "E&xit");
  ui::Menu& tools = menu->AppendPopup("&Tools");
  tools.AppendMenu(ID_TOOLS_RECORD_EVENTS, "&Record Program Events to File");
  tools.AppendMenu(ID_TOOLS_SIP_DEFAULTS, "&Setup SIP Defaults");
  tools.AppendMenu(ID_TOOLS_FACTORY_DEFAULTS, "Set &Factory Defaults");
  ui::Menu& help = menu->AppendPopup("&Help");
  help.AppendMenu(ID_HELP_USING, "Help on using Lorvik Configuration");
  help.AppendMenu(ID_HELP_ONLINE_DOCS, "Online Documentation");
  help.AppendMenu(ID_HELP_WEBSITE, "Tavorin Website");
  help.AppendSeparator();
  help.AppendMenu(ID_HELP_ABOUT, "&About");
  // Commands whose dialogs are not part of the program yet stay greyed.
  for (int id : {ID_TOOLS_SIP_DEFAULTS, ID_TOOLS_FACTORY_DEFAULTS, ID_HELP_USING,
                 ID_HELP_ONLINE_DOCS, ID_HELP_WEBSITE, ID_HELP_ABOUT})
    menu->EnableMenuItem(id, false);
  return menu;
}

CMirevaleDlg::CMirevaleDlg(CMirevaleApp& app)
    : ui::Dialog(mainDialogTemplate()),
      app_(app),
      tracking_(app.settings.recordEvents, programFileVersion()) {
  SetMenu(makeMainMenu());
}

// The tracking file closes with the dialog, after every queued line is
// written.
CMirevaleDlg::~CMirevaleDlg() = default;

bool CMirevaleDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  tracking_.setPath(app_.trackingFilePath());
  // Recording: the toggle below switches it back, so the check mark shows
  // the loaded state and the file opens when recording is on.
  int& record = app_.settings.recordEvents;
  record = record ? 0 : -1;
  OnRecordEvents();
  tracking_.logAlways("Mirevale Version %s started", programFileVersion());
  return true;
}

bool CMirevaleDlg::OnCommand(int id, int code) {
  switch (id) {
    case ID_TOOLS_RECORD_EVENTS:
      OnRecordEvents();
      return true;
    case ID_FILE_EXIT:
      OnOK();
      return true;
    default:
      return false;
  }
}

void CMirevaleDlg::OnRecordEvents() {
  int now = tracking_.toggle();
  if (ui::Menu* menu = GetMenu()) menu->CheckMenuItem(ID_TOOLS_RECORD_EVENTS, now != 0);
}

}  // namespace mirevale
