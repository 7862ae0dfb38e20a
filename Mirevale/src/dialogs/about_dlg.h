// The About box (template 100): the program's icon and three version lines,
// the program's, the library interface's and the library file's.
#pragma once

#include "texts/dialog_templates.h"
#include "texts/resource.h"

#include "platform/ui/ui.h"

#include <string>

namespace mirevale {

class CAboutDlg : public ui::Dialog {
 public:
  // libraryVersion: ZuDllVersion's major, minor and build (0.0.0 without a
  // library); libraryFileVersion: the version text of the library file.
  CAboutDlg(std::string programVersion, const int libraryVersion[3], std::string libraryFileVersion);

  bool OnInitDialog() override;

 private:
  std::string programVersion_;
  int libraryVersion_[3];
  std::string libraryFileVersion_;
};

}  // namespace mirevale
