// The help pages: a folder of HTML pages per language ("HelpFile0407",
// the English "HelpFile"), each with an index.html (the contents) and one
// page per dialog, opened in the user's browser through the desktop's
// opener.
#pragma once

#include <string>
#include <vector>

namespace mirevale {

inline constexpr const char* kHelpIndexPage = "index.html";

struct HelpChoice {
  std::string file;  // the chosen index.html (kept even when absent)
  bool found = false;
  std::string logLine;
};

// The first "<folder>/HelpFile%04x/index.html" of the language ids that can
// be opened for reading ("Loaded language for 0x%04x"); else
// "<folder>/HelpFile/index.html" ("Loaded Help from '%s'").
HelpChoice chooseHelpFile(const std::string& folder, const std::vector<int>& languageIds);

// The page of a dialog template ("main.html" for the main dialog); "" for
// a dialog without one.
std::string helpPageFor(int templateId);

// A file:// address of an absolute path: every byte other than letters,
// digits, "-._~" and "/" percent-encoded.
std::string fileUrl(const std::string& path);

}  // namespace mirevale
