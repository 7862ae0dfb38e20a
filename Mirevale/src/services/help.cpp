/*
 * Finds the help index to show, names the page of a dialog and turns a path into an address for
 * the browser. The three functions share no state: chooseHelpFile probes the file system, while
 * the other two work on their arguments alone.
 */
#include "services/help.h"

#include "texts/resource.h"

#include <cstdio>
#include <fstream>

namespace mirevale {

HelpChoice chooseHelpFile(const std::string& folder, const std::vector<int>& languageIds) {
  HelpChoice c;
  for (int id : languageIds) {
    char name[32];
    // The id is padded to four hex digits: 1031 is 0x0407 and gives "/HelpFile0407/".
    std::snprintf(name, sizeof name, "/HelpFile%04x/", static_cast<unsigned>(id));
    const std::string file = folder + name + kHelpIndexPage;
    if (std::ifstream(file, std::ios::binary)) {
      char line[48];
      std::snprintf(line, sizeof line, "Loaded language for 0x%04x", static_cast<unsigned>(id));
      c.file = file;
      c.found = true;
      c.logLine = line;
      return c;
    }
  }
  c.file = folder + "/HelpFile/" + kHelpIndexPage;
  c.found = static_cast<bool>(std::ifstream(c.file, std::ios::binary));
  c.logLine = "Loaded Help from '" + c.file + "'";
  return c;
}

std::string helpPageFor(int templateId) {
  switch (templateId) {
    case IDD_ABOUTBOX:
      return "about.html";
    case IDD_MIREVALE_DIALOG:
      return "main.html";
    case IDD_GENERAL_PAGE:
      return "general.html";
    case IDD_ADVANCED_PAGE:
      return "advanced.html";
    case IDD_SIP_PAGE:
      return "sip.html";
    case IDD_AUDIO_PROFILES:
    case IDD_EDIT_CUSTOM_PROFILE:
    case IDD_CUSTOM_REGISTER:
      return "audio-profiles.html";
    case IDD_SIP_DEFAULTS:
      return "sip-defaults.html";
    default:
      return {};
  }
}

std::string fileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Bytes are taken as unsigned because a negative char would index before the start of hex. A
  // space (0x20) becomes "%20", and a UTF-8 é (bytes C3 A9) becomes "%C3%A9".
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace mirevale
