// Language files: the program's texts in another language, read from
// "Mirevale%04x.lang" (the language id in lowercase hex) in the folder of
// the program file. A file holds only texts; it is checked like any input
// and a damaged one is passed over.
//
// Format: UTF-8, one entry a line, blank lines and '#' comments ignored;
// texts in double quotes with \" \\ \n \t escapes; numbers decimal or 0x
// hex:
//
//   language 0x0007 "Deutsch"        # first entry: the file's language id
//   string 104 "Standortname"        # a string-table text
//   dialog 132/0 "Allgemein"         # a dialog's caption (control 0) ...
//   dialog 132/1007 "Name"           # ... or a control's text
//   menu 129/32773 "&Aufzeichnen"    # a command of the main menu
//   popup 129/1 "&Extras"            # a popup of the main menu, by position
#pragma once

#include "platform/language_ids.h"
#include "platform/ui/ui.h"

#include <string>
#include <string_view>
#include <vector>

namespace mirevale {

struct LanguageEntry {
  enum class Kind { String, Dialog, Menu, Popup };
  Kind kind = Kind::String;
  int first = 0;   // string id, dialog template id or menu id
  int second = 0;  // control id, command id or popup position
  std::string text;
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
