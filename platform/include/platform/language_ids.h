// The user's and the system's language as numeric language ids (the
// primary language in the low 10 bits, the country above it: 0x0407 German
// in Germany, 0x0007 German), taken from the locale settings the way
// gettext takes its message language.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The id of a locale name ("de_DE.UTF-8", "fr_CA@euro", "pt"): codeset and
// modifier are dropped; a known language and country gives its id, a known
// language with an unknown or no country its primary id (de_LU: 0x0007);
// "C", "POSIX", "" and unknown languages give 0.
int languageIdOfLocale(std::string_view locale);

// Reads an environment variable; "" when unset. Tests pass their own.
using EnvReader = std::function<std::string(const char* name)>;
EnvReader processEnvironment();

// The locale the user's messages are shown in: the first entry of
// LANGUAGE, unless the messages locale (the first non-empty of LC_ALL,
// LC_MESSAGES, LANG) is empty, C or POSIX; else that messages locale.
std::string userMessagesLocale(const EnvReader& env);

// The system's default locale: LC_ALL, LC_MESSAGES or LANG (the first set)
// of the first of the files that sets one (Debian's /etc/default/locale,
// then /etc/locale.conf); values may be quoted. "" when none does.
inline constexpr const char* kDebianLocaleFile = "/etc/default/locale";
inline constexpr const char* kLocaleConfFile = "/etc/locale.conf";
std::string systemLocale(const std::string& debianFile = kDebianLocaleFile,
                         const std::string& localeConf = kLocaleConfFile);

}  // namespace platform
