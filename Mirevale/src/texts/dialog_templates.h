// Every dialog template of the program and its main menu, kept together as
// a resource script keeps them (their ids are in texts/resource.h). The
// dialogs are built on them; the language layer checks a language file's
// entries against them without knowing the dialogs.
#pragma once

#include "platform/ui/ui.h"

#include <memory>

namespace mirevale {

inline constexpr const char* kAboutCaption = "About Mirevale";
inline constexpr const char* kMainDialogCaption = "Tavorin - Endpoint Discovery / SIP Configuration";

// 100: the About box.
const ui::DialogTemplate& aboutDialogTemplate();
// 102 and menu 129: the main dialog.
const ui::DialogTemplate& mainDialogTemplate();
std::unique_ptr<ui::Menu> makeMainMenu();
// 132, 133, 134: the General, Advanced and SIP pages.
const ui::DialogTemplate& generalPageTemplate();
const ui::DialogTemplate& advancedPageTemplate();
const ui::DialogTemplate& sipPageTemplate();
// 139, 140, 141: the audio-profile dialogs.
const ui::DialogTemplate& audioProfilesTemplate();
const ui::DialogTemplate& editCustomProfileTemplate();
const ui::DialogTemplate& customRegisterTemplate();
// 142: SIP Defaults.
const ui::DialogTemplate& sipDefaultsTemplate();

// The template of a dialog id (IDD_*), or null: the dialogs a language may
// translate.
const ui::DialogTemplate* dialogTemplate(int id);

}  // namespace mirevale
