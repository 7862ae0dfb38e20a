#include "dialogs/about_dlg.h"

#include "texts/resource.h"
#include "texts/text_format.h"

namespace mirevale {

const ui::DialogTemplate& aboutDialogTemplate() {
  static const ui::DialogTemplate tpl{
      IDD_ABOUTBOX,
      kAboutCaption,
      540,
      170,
      {
          {ui::Kind::Static, -1, "144", {14, 14, 48, 48}, ui::SS_ICON},
          {ui::Kind::ListBox, IDC_ABOUT_VERSIONS, "", {76, 14, 450, 104}},
          {ui::Kind::Button, ui::IDOK, "OK", {436, 130, 90, 28}, ui::BS_DEFPUSHBUTTON},
      },
  };
  return tpl;
}

CAboutDlg::CAboutDlg(std::string programVersion, const int libraryVersion[3], std::string libraryFileVersion)
    : ui::Dialog(aboutDialogTemplate()),
      programVersion_(std::move(programVersion)),
      libraryVersion_{libraryVersion[0], libraryVersion[1], libraryVersion[2]},
      libraryFileVersion_(std::move(libraryFileVersion)) {}

bool CAboutDlg::OnInitDialog() {
  bool focus = ui::Dialog::OnInitDialog();
  SetIcon(IDI_MAINFRAME);
  auto& list = control<ui::ListBox>(IDC_ABOUT_VERSIONS);
  list.AddString(formatText(programText(IDS_ABOUT_VERSION), {programVersion_}));
  list.AddString(formatText(programText(IDS_ABOUT_INTERFACE),
                            {libraryVersion_[0], libraryVersion_[1], libraryVersion_[2]}));
  list.AddString(formatText(programText(IDS_ABOUT_DLL), {libraryFileVersion_}));
  return focus;
}

}  // namespace mirevale
