/*
 * Fills the About box: the constructor takes over the version texts and numbers, and OnInitDialog
 * formats them into three list lines, in the order program, interface, library file.
 */
#include "dialogs/about_dlg.h"

#include "texts/resource.h"
#include "texts/text_format.h"

namespace mirevale {

// libraryVersion must point at three readable ints; they are copied one by one, so the caller's
// array need not outlive this call.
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
