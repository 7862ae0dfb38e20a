// Language files: the program's texts in another language, read from
// "Mirevale%04x.lang" (the language id in lowercase hex) in the folder of
// the program file. A file holds the texts and, where a text needs more
// room, the dialogs' sizes and the controls' places; it is checked like any
// input and a damaged one is passed over.
//
// Format: UTF-8, one entry a line, blank lines and '#' comments ignored;
// texts in double quotes with \" \\ \n \t escapes; numbers decimal or 0x
// hex:
//
//   language 0x0007 "Deutsch"        # first entry: the file's language id
//   string 104 "Standortname"        # a string-table text
//   dialog 132/0 "Allgemein"         # a dialog's caption (control 0) ...
//   dialog 132/1007 "Name"           # ... or a control's text
//   dialog 132/#0 "Standortname"     # a control without an id: its place in
//                                    # the dialog's template, from 0
//   dialog 132/1007 "Name" 150 10 240 24   # text, then x y width height
//   dialog 102/0 "Geräte" 860 600    # caption, then width height
//   item 132/1010/0 "Kein SIP-Gerät" # item 0 of a combo or list box
//   menu 129/32773 "&Aufzeichnen"    # a command of the main menu
//   popup 129/1 "&Extras"            # a popup of the main menu, by position
//
// Places and sizes are pixels, as in the templates; a control must lie
// inside its dialog. The main dialog's pages sit where the program puts
// them on its tab control, so a language that resizes a page keeps it on
// the tab control's page area.
#pragma once

#include "platform/language_ids.h"
#include "platform/ui/ui.h"

#include <string>
#include <string_view>
#include <vector>

namespace mirevale {

struct LanguageEntry {
  enum class Kind { String, Dialog, Item, Menu, Popup };
  Kind kind = Kind::String;
  int first = 0;   // string id, dialog template id or menu id
  int second = 0;  // control key (ui::StringTable), command id or popup position
  int third = 0;   // an item's index
  std::string text;
  bool placed = false;   // a dialog entry with its place (its size for control 0)
  ui::DialogPlace place;
  int line = 0;
};

struct LanguageFile {
  int id = -1;
  std::string name;
  std::vector<LanguageEntry> entries;
};

// Parses a language file's text; false with "line N: why" on the first
// malformed line (unknown word, bad number, text not quoted or not ended,
// bad escape, invalid UTF-8, a missing or second "language" line).
bool parseLanguageText(std::string_view text, LanguageFile& out, std::string& error);

// "Mirevale0407.lang".
std::string languageFileName(int id);

// The ids tried, in order: the user's, its primary language, the system's,
// its primary language; zeros and repeats left out.
std::vector<int> languageCandidates(int userId, int systemId);

struct LanguageLoad {
  int id = 0;                    // the language in use; 0: the program's own texts
  std::string path;              // its file
  std::vector<std::string> log;  // lines for the tracking file, in order
};

// Tries the candidates' files in folder in order and applies the first that
// loads to table: strings, dialog texts and the main menu's texts (see
// applyMenuTexts). The last log line is "Loaded language for 0x%04x", or
// "Loaded language from <programName>" when none loaded.
LanguageLoad loadLanguage(const std::string& folder, const std::vector<int>& candidates,
                          ui::StringTable& table, const std::string& programName);

// Applies the language's texts of menu 129 (kept in table) to the menu.
void applyMenuTexts(ui::Menu& menu, const ui::StringTable& table);

// The candidates of the user's language (from env) and the system's (from
// its locale files).
std::vector<int> programLanguageCandidates(const platform::EnvReader& env,
                                           const std::string& debianLocaleFile,
                                           const std::string& localeConfFile);

// loadLanguage on the program's folder with the candidates of this process
// and this system, logging under the program file's name.
LanguageLoad loadProgramLanguage(ui::StringTable& table);

}  // namespace mirevale
