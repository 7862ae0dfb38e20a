/*
 * Finds, checks and loads a language file into the string table. Locale ids become an ordered list
 * of candidates, and loadLanguage tries one file for each until a file is accepted.
 * parseLanguageText checks the form of the whole file first, and one malformed line rejects it.
 * entryProblem then checks each entry against the program's own strings, templates and menu, where
 * a bad entry is only logged and skipped. Menu texts wait in the table until applyMenuTexts puts
 * them on a menu, so that call belongs after loading.
 */
#include "language.h"

#include "about_dlg.h"
#include "audio_profiles_dlg.h"
#include "main_dlg.h"
#include "page_advanced.h"
#include "page_general.h"
#include "page_sip.h"
#include "sip_defaults_dlg.h"
#include "resource.h"
#include "text_format.h"

#include "platform/language_ids.h"
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mirevale {

namespace {

// 1,048,576 bytes. A file of exactly this size is still accepted.
constexpr std::size_t kMaxLanguageFile = 1u << 20;

// Keys of the main menu's popups in the table's dialog texts (commands use
// their own ids).
int popupKey(int position) {
  // Position 0 gives -1 and position 1 gives -2. Command ids parsed from a file are not negative,
  // so the two kinds of key cannot meet under the same menu id.
  return -1 - position;
}

std::string hex4(int id) {
  // Pads to four digits, so 7 is logged as 0x0007, with the same digits as in the language file's
  // name.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(id));
  return buf;
}

// Strict check: besides broken sequences it refuses overlong forms, surrogates and code points
// above 0x10FFFF. Empty text is valid.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the number of continuation bytes, and -1 marks a byte that
    // cannot start a character.
    int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and lead bytes above 0xF4 only code
    // points beyond 0x10FFFF.
    if (more < 0 || (more == 1 && c < 0xC2) || (more == 3 && c > 0xF4)) return false;
    // Must come before the loop below, which reads the next bytes without a bounds check of its
    // own.
    if (more > 0 && i + more >= s.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For E2 82 AC this starts with 2, then gives 0x82 and finally 0x20AC.
    unsigned cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

// Reads one line's words: bare words and quoted texts; a '#' outside a
// text and at the start of a word starts a comment.
bool splitLine(std::string_view line, std::vector<std::string>& words, std::vector<bool>& quoted,
               std::string& why) {
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    // Skipping '\r' here lets files with CRLF line ends parse like those with plain newlines.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      std::string text;
      ++i;
      bool ended = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          ended = true;
          break;
        }
        if (d != '\\') {
          text += d;
          continue;
        }
        // A backslash as the last character leaves the text unended, so the line is reported as
        // lacking its closing quote.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case '"':
            text += '"';
            break;
          case '\\':
            text += '\\';
            break;
          case 'n':
            text += '\n';
            break;
          case 't':
            text += '\t';
            break;
          default:
            why = std::string("unknown escape \\") + e;
            return false;
        }
      }
      if (!ended) {
        why = "a text without its closing quote";
        return false;
      }
      words.push_back(std::move(text));
      quoted.push_back(true);
      continue;
    }
    // A '#' inside a word is part of it ("132/#0").
    std::size_t end = line.find_first_of(" \t\r\"", i);
    // A quote also ends a bare word, so a text may follow its id without a space. The word has at
    // least one character, since the blanks and quotes were handled above, and the loop thus
    // always advances.
    if (end == std::string_view::npos) end = line.size();
    words.emplace_back(line.substr(i, end - i));
    quoted.push_back(false);
    i = end;
  }
  return true;
}

// Takes decimal or 0x hex digits without a sign, so a result is never negative; "0x0407" gives
// 1031. A lone "0x" is too short for the prefix test and fails at the 'x'. The output is written
// only on success.
bool parseNumber(std::string_view s, int& out) {
  if (s.empty()) return false;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  long long v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return false;
    v = v * base + d;
    // Checked after each digit, so even a very long run of digits cannot overflow v. The largest
    // number accepted is 1048575.
    if (v > 0xFFFFF) return false;
  }
  out = static_cast<int>(v);
  return true;
}

// Splits at the first slash, so "129/1" gives 129 and 1. A second slash lands in the second number
// and makes it fail. The first output may already be set when the second part is refused.
bool parsePair(std::string_view s, int& a, int& b) {
  std::size_t slash = s.find('/');
  return slash != std::string_view::npos && parseNumber(s.substr(0, slash), a) &&
         parseNumber(s.substr(slash + 1), b);
}

// A dialog's control: its id, or "#N" for the control at place N of the
// template (its key in the string table).
bool parseControl(std::string_view s, int& key) {
  if (!s.empty() && s[0] == '#') {
    int n = 0;
    if (!parseNumber(s.substr(1), n)) return false;
    // The key made here is what controlOf and controlName later pass through the same function to
    // get the place back.
    key = ui::dialogControlKey(n);
    return true;
  }
  return parseNumber(s, key);
}

// "D/C" (dialog) or "D/C/N" (item).
bool parseDialogIds(std::string_view s, bool item, int& dialog, int& control, int& index) {
  // For an item, "132/1007/2" gives dialog 132, control 1007 and index 2. For a dialog entry the
  // same text fails, because "1007/2" is no control, and index is left untouched.
  std::size_t slash = s.find('/');
  if (slash == std::string_view::npos || !parseNumber(s.substr(0, slash), dialog)) return false;
  std::string_view rest = s.substr(slash + 1);
  if (!item) return parseControl(rest, control);
  std::size_t second = rest.find('/');
  return second != std::string_view::npos && parseControl(rest.substr(0, second), control) &&
         parseNumber(rest.substr(second + 1), index);
}

// The largest place or size a language may give, in pixels.
constexpr int kMaxPlace = 4000;

// Writes a key the way the file spells it, "#N" for a place and decimal for an id, so that a
// logged problem can be matched to its entry.
std::string controlName(int key) {
  return key < 0 ? "#" + std::to_string(ui::dialogControlKey(key)) : std::to_string(key);
}

// The templates a language may translate.
const ui::DialogTemplate* knownDialog(int id) {
  // An id without a case here has its dialog and item entries ignored, so a newly translatable
  // dialog must be added to this list.
  switch (id) {
    case IDD_ABOUTBOX:
      return &aboutDialogTemplate();
    case IDD_MIREVALE_DIALOG:
      return &mainDialogTemplate();
    case IDD_GENERAL_PAGE:
      return &generalPageTemplate();
    case IDD_ADVANCED_PAGE:
      return &advancedPageTemplate();
    case IDD_SIP_PAGE:
      return &sipPageTemplate();
    case IDD_AUDIO_PROFILES:
      return &audioProfilesTemplate();
    case IDD_EDIT_CUSTOM_PROFILE:
      return &editCustomProfileTemplate();
    case IDD_CUSTOM_REGISTER:
      return &customRegisterTemplate();
    case IDD_SIP_DEFAULTS:
      return &sipDefaultsTemplate();
    default:
      return nullptr;
  }
}

// Accepts the program's own strings and also the messages and button captions of the ui layer. The
// button ids are tested as one unbroken range from OK to No.
bool knownString(int id) {
  return englishString(id) != nullptr || id == ui::IDS_UI_PARSE_INT || id == ui::IDS_UI_PARSE_INT_RANGE ||
         id == ui::IDS_UI_STRING_SIZE || (id >= ui::IDS_UI_BUTTON_OK && id <= ui::IDS_UI_BUTTON_NO);
}

// The "%1", "%2" of the layer's own messages, in order.
std::string numberedPlaceholders(std::string_view s) {
  // Collects just the digits: "%1 to %2" gives "12" and "%2 to %1" gives "21". Comparing two
  // results therefore also requires the same order.
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '%' && s[i + 1] >= '1' && s[i + 1] <= '9') out += s[i + 1];
  return out;
}

// A negative key is a place in the template and is checked against the number of controls; other
// keys find the first control with that id. The pointer refers into the template, and null means
// there is no such control.
const ui::ControlTemplate* controlOf(const ui::DialogTemplate& t, int key) {
  if (key < 0) {
    const std::size_t n = static_cast<std::size_t>(ui::dialogControlKey(key));
    return n < t.controls.size() ? &t.controls[n] : nullptr;
  }
  for (const auto& c : t.controls)
    if (c.id == key) return &c;
  return nullptr;
}

// Why an entry cannot be used ("" when it can). table holds what the file
// has set so far (the dialogs' sizes first).
std::string entryProblem(const LanguageEntry& e, const ui::Menu& menu, const ui::StringTable& table) {
  const ui::StringTable& english = table;
  switch (e.kind) {
    case LanguageEntry::Kind::String: {
      if (!knownString(e.first)) return "no string " + std::to_string(e.first) + " in this program; ignored";
      const char* en = englishString(e.first);
      if (!en) {
        // Strings of the ui layer have no text in englishString, so the table's present text is
        // the reference. An accepted text keeps the same placeholders, so a repeated entry for one
        // id is still held to the same sequence.
        std::string base = english.get(e.first);
        if (numberedPlaceholders(base) != numberedPlaceholders(e.text))
          return "string " + std::to_string(e.first) +
                 " must hold the placeholders of its English text; the English text is kept";
        return {};
      }
      // An English text without conversions sets no condition on its translation. Otherwise the
      // translation must have an equal list of conversions.
      auto want = textConversions(en);
      if (want && !want->empty() && textConversions(e.text) != want)
        return "string " + std::to_string(e.first) + " must hold the conversions of its English text (\"" +
               std::string(en) + "\"); the English text is kept";
      return {};
    }
    case LanguageEntry::Kind::Dialog:
    case LanguageEntry::Kind::Item: {
      const ui::DialogTemplate* t = knownDialog(e.first);
      if (!t) return "no dialog " + std::to_string(e.first) + " in this program; ignored";
      const std::string d = "dialog " + std::to_string(e.first);
      // Control 0 of a dialog entry is the dialog itself, with its caption and perhaps its size,
      // so there is no control to look up.
      if (e.second == 0 && e.kind == LanguageEntry::Kind::Dialog) return {};
      const ui::ControlTemplate* c = controlOf(*t, e.second);
      if (!c) return d + " has no control " + controlName(e.second) + "; ignored";
      // A control with an id must be named by it; otherwise one control could get entries under
      // two different keys.
      if (e.second < 0 && c->id > 0)
        return d + ": control " + controlName(e.second) + " has the id " + std::to_string(c->id) +
               "; name it by its id; ignored";
      if (e.kind == LanguageEntry::Kind::Item) {
        // Items count from 0, so a control with three items accepts 0 to 2.
        if (e.third >= static_cast<int>(c->items.size()))
          return d + ": control " + controlName(e.second) + " has no item " + std::to_string(e.third) +
                 "; ignored";
        return {};
      }
      if (c->kind == ui::Kind::Static && (c->style & ui::SS_ICON))
        return d + ": control " + controlName(e.second) + " is an icon and takes no text; ignored";
      if (e.placed) {
        // Measures against the size the dialog will have with this file, which is why loadLanguage
        // handles the size entries first. In a dialog 300 wide, x 250 with width 50 fits exactly,
        // and width 60 is refused. Both parts are at most kMaxPlace, so the sums cannot overflow.
        const ui::DialogTemplate shown = ui::localizedTemplate(*t, table);
        if (e.place.x + e.place.w > shown.width || e.place.y + e.place.h > shown.height)
          return d + ": control " + controlName(e.second) + " would reach outside the dialog (" +
                 std::to_string(shown.width) + " x " + std::to_string(shown.height) + "); ignored";
      }
      return {};
    }
    case LanguageEntry::Kind::Menu:
      if (e.first != IDR_MAINFRAME || !menu.findItem(e.second))
        return "no menu command " + std::to_string(e.first) + "/" + std::to_string(e.second) +
               " in this program; ignored";
      return {};
    case LanguageEntry::Kind::Popup:
      // The position is compared with the item count before item() is called with it. A top-level
      // entry that opens no popup is refused too.
      if (e.first != IDR_MAINFRAME || e.second >= menu.GetMenuItemCount() || !menu.item(e.second).popup)
        return "no popup " + std::to_string(e.first) + "/" + std::to_string(e.second) +
               " in this program; ignored";
      return {};
  }
  return {};
}

}  // namespace

// Clears out first, then reads line by line and stops at the first malformed one. After a failure
// out may still hold the entries read before that line, so callers must go by the result.
bool parseLanguageText(std::string_view text, LanguageFile& out, std::string& error) {
  out = LanguageFile{};
  if (!validUtf8(text)) {
    // Name the first line that is not UTF-8.
    int line = 1;
    // A newline byte cannot be part of a longer UTF-8 character, so each line can be checked alone
    // and the damaged one is found.
    std::size_t start = 0;
    for (;;) {
      std::size_t end = text.find('\n', start);
      if (!validUtf8(
              text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)) ||
          end == std::string_view::npos)
        break;
      start = end + 1;
      ++line;
    }
    error = "line " + std::to_string(line) + ": not UTF-8 text";
    return false;
  }
  int lineNo = 0;
  std::size_t start = 0;
  // The "<=" lets a last line without a newline, and even an empty text, be handled as a line.
  // Setting start to size + 1 after the last line ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++lineNo;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    std::vector<std::string> words;
    std::vector<bool> quoted;
    std::string why;
    if (!splitLine(line, words, quoted, why)) return fail(why);
    if (words.empty()) continue;
    const std::string& verb = words[0];
    if (quoted[0]) return fail("an entry starts with a word, not a text");
    // A dialog entry may add its place: width and height for the dialog
    // itself, x, y, width and height for a control.
    const bool placed = verb == "dialog" && (words.size() == 5 || words.size() == 7);
    // The order of the tests matters: the quoted flags of words 1 and 2 are read only when there
    // are at least three words.
    if ((words.size() != 3 && !placed) || quoted[1] || !quoted[2])
      return fail("an entry is a word, an id and a quoted text (\"" + verb + "\" is not)");
    for (std::size_t k = 3; k < words.size(); ++k)
      if (quoted[k]) return fail("a place is numbers, not a text");
    if (verb == "language") {
      // An id of -1 means no language entry has been read yet, and it drives the three checks for
      // a second, late or absent one.
      if (out.id >= 0) return fail("a second \"language\" entry");
      int id = 0;
      if (!parseNumber(words[1], id) || id > 0xFFFF) return fail("\"" + words[1] + "\" is no language id");
      out.id = id;
      out.name = words[2];
      continue;
    }
    if (out.id < 0) return fail("the file must start with its \"language\" entry");
    LanguageEntry e;
    e.line = lineNo;
    e.text = words[2];
    if (verb == "string") {
      e.kind = LanguageEntry::Kind::String;
      if (!parseNumber(words[1], e.first)) return fail("\"" + words[1] + "\" is no string id");
    } else if (verb == "dialog" || verb == "item") {
      const bool item = verb == "item";
      e.kind = item ? LanguageEntry::Kind::Item : LanguageEntry::Kind::Dialog;
      if (!parseDialogIds(words[1], item, e.first, e.second, e.third))
        return fail("\"" + words[1] + "\" is not " + (item ? "three ids" : "two ids") + " with a slash between them");
      if (placed) {
        const bool dialogItself = e.second == 0;
        if (words.size() != (dialogItself ? 5u : 7u))
          return fail(dialogItself ? "a dialog's size is two numbers: width and height"
                                   : "a control's place is four numbers: x, y, width and height");
        int v[4] = {0, 0, 0, 0};
        for (std::size_t k = 3; k < words.size(); ++k) {
          // v holds x, y, width and height. A dialog's two numbers go to v[2] and v[3] and leave x
          // and y at 0, while a control's four fill v[0] to v[3]. The zero check below thus covers
          // both forms.
          int& n = v[dialogItself ? k - 1 : k - 3];
          if (!parseNumber(words[k], n) || n > kMaxPlace)
            return fail("\"" + words[k] + "\" is no place (0 to " + std::to_string(kMaxPlace) + " pixels)");
        }
        if (v[2] == 0 || v[3] == 0) return fail("a width or height of 0");
        e.placed = true;
        e.place = {v[0], v[1], v[2], v[3]};
      }
    } else if (verb == "menu" || verb == "popup") {
      e.kind = verb == "menu" ? LanguageEntry::Kind::Menu : LanguageEntry::Kind::Popup;
      if (!parsePair(words[1], e.first, e.second))
        return fail("\"" + words[1] + "\" is not two ids with a slash between them");
    } else {
      return fail("unknown entry \"" + verb + "\"");
    }
    out.entries.push_back(std::move(e));
  }
  // Reached without an id only when the text has nothing but blank lines and comments, since
  // another entry would have failed earlier.
  if (out.id < 0) {
    error = "line 1: the file has no \"language\" entry";
    return false;
  }
  return true;
}

std::string languageFileName(int id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Mirevale%04x.lang", static_cast<unsigned>(id));
  return buf;
}

// The low byte serves as the primary language. User 0x0407 and system 0x0409 give 0x0407, 0x0007,
// 0x0409 and 0x0009. If both are 0x0407, only the first two remain.
std::vector<int> languageCandidates(int userId, int systemId) {
  std::vector<int> out;
  for (int id : {userId, userId & 0xFF, systemId, systemId & 0xFF}) {
    if (id == 0) continue;
    bool seen = false;
    for (int o : out) seen = seen || o == id;
    if (!seen) out.push_back(id);
  }
  return out;
}

LanguageLoad loadLanguage(const std::string& folder, const std::vector<int>& candidates,
                          ui::StringTable& table, const std::string& programName) {
  LanguageLoad r;
  // Serves only to check menu entries against the commands and popups that exist; no text is put
  // on it.
  const std::unique_ptr<ui::Menu> menu = makeMainMenu();
  for (int id : candidates) {
    const std::string path = folder + "/" + languageFileName(id);
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      // A missing file is passed over without a log line, while another failure to open is logged.
      if (errno != ENOENT)
        r.log.push_back("Language file '" + path + "' cannot be read: " + std::strerror(errno));
      continue;
    }
    std::string text;
    char buf[65536];
    // The last read usually comes up short and fails, but gcount still reports its bytes. A file
    // of 70000 bytes arrives as 65536 and then 4464, and the next count of 0 ends the loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
      text.append(buf, static_cast<std::size_t>(f.gcount()));
      // Stops early, so at most one block beyond the limit is ever held in memory.
      if (text.size() > kMaxLanguageFile) break;
    }
    // Tells a real read error from the ordinary end of the file, which also makes the last read
    // fail.
    if (f.bad()) {
      r.log.push_back("Language file '" + path + "' cannot be read");
      continue;
    }
    if (text.size() > kMaxLanguageFile) {
      r.log.push_back("Language file '" + path + "' not used: larger than " +
                      std::to_string(kMaxLanguageFile) + " bytes");
      continue;
    }
    LanguageFile lf;
    std::string error;
    if (!parseLanguageText(text, lf, error)) {
      r.log.push_back("Language file '" + path + "' not used: " + error);
      continue;
    }
    // The id inside the file must match its name, so a file for 0x0007 stored under the name for
    // 0x0407 is not used. Up to this point the table is untouched, and a refused file leaves
    // nothing behind.
    if (lf.id != id) {
      r.log.push_back("Language file '" + path + "' not used: it names language " + hex4(lf.id) + ", not " +
                      hex4(id));
      continue;
    }
    // The dialogs' sizes first: a control's place is checked against its
    // dialog's size, wherever the file gives it.
    std::vector<const LanguageEntry*> order;
    // Two passes move the dialog sizes to the front and keep the file's order within each group.
    // The pointers refer into lf.entries, which must not change while they are in use.
    for (const LanguageEntry& e : lf.entries)
      if (e.kind == LanguageEntry::Kind::Dialog && e.second == 0 && e.placed) order.push_back(&e);
    for (const LanguageEntry& e : lf.entries)
      if (!(e.kind == LanguageEntry::Kind::Dialog && e.second == 0 && e.placed)) order.push_back(&e);
    std::vector<std::pair<int, std::string>> problems;
    for (const LanguageEntry* ep : order) {
      const LanguageEntry& e = *ep;
      std::string problem = entryProblem(e, *menu, table);
      if (!problem.empty()) {
        problems.emplace_back(e.line, path + " line " + std::to_string(e.line) + ": " + problem);
        continue;
      }
      switch (e.kind) {
        case LanguageEntry::Kind::String:
          table.set(e.first, e.text);
          break;
        case LanguageEntry::Kind::Dialog:
          // The size or place is stored right away, so the checks of later entries already see it.
          table.setDialogText(e.first, e.second, e.text);
          if (e.placed) table.setDialogPlace(e.first, e.second, e.place);
          break;
        case LanguageEntry::Kind::Item:
          table.setItemText(e.first, e.second, e.third, e.text);
          break;
        case LanguageEntry::Kind::Menu:
          table.setDialogText(IDR_MAINFRAME, e.second, e.text);
          break;
        case LanguageEntry::Kind::Popup:
          // Popups share the menu's id with the commands and are told apart by their negative
          // keys. applyMenuTexts must build its keys the same way.
          table.setDialogText(IDR_MAINFRAME, popupKey(e.second), e.text);
          break;
      }
    }
    // The entries were checked with the sizes first, so the messages are put back into the order
    // of their lines.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& p : problems) r.log.push_back(std::move(p.second));
    // Being accepted does not depend on the entries: a file whose entries were all ignored still
    // counts as loaded and ends the search.
    r.id = id;
    r.path = path;
    r.log.push_back("Loaded language for " + hex4(id));
    return r;
  }
  // No candidate was accepted, so id stays 0 and path stays empty.
  r.log.push_back("Loaded language from " + programName);
  return r;
}

// Covers the top-level popups and the entries directly inside them. Where the table has no text,
// the menu keeps the one it has.
void applyMenuTexts(ui::Menu& menu, const ui::StringTable& table) {
  for (int pos = 0; pos < menu.GetMenuItemCount(); ++pos) {
    const ui::Menu::Item& it = menu.item(pos);
    if (it.popup) {
      if (const std::string* t = table.dialogText(IDR_MAINFRAME, popupKey(pos))) menu.SetPopupText(pos, *t);
      for (int sub = 0; sub < it.popup->GetMenuItemCount(); ++sub) {
        const ui::Menu::Item& s = it.popup->item(sub);
        // Separators have nothing to translate, and nested popups are not searched.
        if (s.popup || s.separator) continue;
        if (const std::string* t = table.dialogText(IDR_MAINFRAME, s.id)) menu.SetItemText(s.id, *t);
      }
    }
  }
}

std::vector<int> programLanguageCandidates(const platform::EnvReader& env,
                                           const std::string& debianLocaleFile,
                                           const std::string& localeConfFile) {
  // The user's locale comes from the environment and the system's from the two given files;
  // languageCandidates puts the user's first.
  const int user = platform::languageIdOfLocale(platform::userMessagesLocale(env));
  const int system = platform::languageIdOfLocale(platform::systemLocale(debianLocaleFile, localeConfFile));
  return languageCandidates(user, system);
}

LanguageLoad loadProgramLanguage(ui::StringTable& table) {
  std::string exe = platform::executablePath();
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken as the
  // name. An empty path gives an empty name, which the fallback below replaces. The name is used
  // only in the closing log line.
  std::string name = exe.substr(exe.rfind('/') + 1);
  return loadLanguage(platform::executableFolder(),
                      programLanguageCandidates(platform::processEnvironment(), platform::kDebianLocaleFile,
                                                platform::kLocaleConfFile),
                      table, name.empty() ? "Mirevale" : name);
}

}  // namespace mirevale
