/*
 * Finds which locale the user or the system has chosen for messages and turns locale names into
 * numeric language ids. userMessagesLocale works from environment variables through an EnvReader,
 * so a caller can supply its own; systemLocale works from configuration files. Either result can
 * go to languageIdOfLocale, which drops the encoding and modifier itself.
 */
#include "platform/language_ids.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace platform {

namespace {

// Language and country to language id, as the ids are assigned.
const std::map<std::string_view, int>& localeIds() {
  static const std::map<std::string_view, int> ids = {
      {"cs_CZ", 0x0405}, {"da_DK", 0x0406}, {"de_AT", 0x0c07}, {"de_CH", 0x0807}, {"de_DE", 0x0407},
      {"el_GR", 0x0408}, {"en_AU", 0x0c09}, {"en_CA", 0x1009}, {"en_GB", 0x0809}, {"en_IE", 0x1809},
      {"en_NZ", 0x1409}, {"en_US", 0x0409}, {"es_ES", 0x0c0a}, {"es_MX", 0x080a}, {"fi_FI", 0x040b},
      {"fr_BE", 0x080c}, {"fr_CA", 0x0c0c}, {"fr_CH", 0x100c}, {"fr_FR", 0x040c}, {"hu_HU", 0x040e},
      {"it_CH", 0x0810}, {"it_IT", 0x0410}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"nb_NO", 0x0414},
      {"nl_BE", 0x0813}, {"nl_NL", 0x0413}, {"pl_PL", 0x0415}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
      {"ru_RU", 0x0419}, {"sv_SE", 0x041d}, {"tr_TR", 0x041f}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
  };
  return ids;
}

// Primary language ids.
const std::map<std::string_view, int>& primaryIds() {
  static const std::map<std::string_view, int> ids = {
      {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b},
      {"fr", 0x0c}, {"hu", 0x0e}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14},
      {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19}, {"sv", 0x1d}, {"tr", 0x1f}, {"zh", 0x04},
  };
  return ids;
}

// Trailing blanks go first, since a blank or carriage return after the closing quote would hide
// it. Only one matching pair is removed.
std::string unquote(std::string v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// The messages locale a locale file sets, "" when none (or no file).
std::string localeOfFile(const std::string& path) {
  std::ifstream f(path);
  if (!f) return {};
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(f, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A later assignment of the same name replaces the earlier one, as it would in a shell.
    values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
  }
  // The order is the precedence, whatever the order in the file; an empty value counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto it = values.find(name);
    if (it != values.end() && !it->second.empty()) return it->second;
  }
  return {};
}

}  // namespace

// Tries the full name, then the language alone, and gives 0 for no match. "de_AT.UTF-8" is cut to
// "de_AT" and gives 0x0c07; "de_LU" is not in the table, so "de" gives 0x07. The match is
// case-sensitive.
int languageIdOfLocale(std::string_view locale) {
  std::size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return 0;
  if (auto it = localeIds().find(locale); it != localeIds().end()) return it->second;
  std::string_view lang = locale.substr(0, locale.find('_'));
  if (auto it = primaryIds().find(lang); it != primaryIds().end()) return it->second;
  return 0;
}

// An unset variable reads as "", so callers cannot tell it from an empty one.
EnvReader processEnvironment() {
  return [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
}

std::string userMessagesLocale(const EnvReader& env) {
  std::string messages;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = env(name);
    if (!messages.empty()) break;
  }
  const std::string base = messages.substr(0, messages.find_first_of(".@"));
  // LANGUAGE counts only when a real locale is in force: with LANG "C.UTF-8" it is ignored and
  // "C.UTF-8" is returned. With LANG "de_DE.UTF-8" and LANGUAGE ":fr:en" the empty entry is passed
  // over and the result is "fr".
  if (messages.empty() || base == "C" || base == "POSIX") return messages;
  // The first entry of the list that names anything.
  std::istringstream list(env("LANGUAGE"));
  std::string entry;
  while (std::getline(list, entry, ':'))
    if (!entry.empty()) return entry;
  return messages;
}

// The second file is consulted also when the first exists but sets none of the three names.
std::string systemLocale(const std::string& debianFile, const std::string& localeConf) {
  std::string v = localeOfFile(debianFile);
  return v.empty() ? localeOfFile(localeConf) : v;
}

}  // namespace platform
