/*
 * Maps each program setting to a member of AppSettings through one table, and uses that table both
 * to read the settings store and to write it back. A row holds section, name, kind and a pointer
 * to the member, so the load and save loops need no code for single settings. Loading visits every
 * row, while saving passes over the rows not marked as saved. A new setting therefore needs a
 * member with its default and one row here.
 */
#include "services/settings.h"

#include "platform/process.h"

namespace mirevale {

namespace {

using S = AppSettings;

// The three builders keep the rule both loops rely on: the member pointer matching the kind is set
// and the other two are null. The loops follow the pointer chosen by kind without testing it, so a
// row with a mismatched pair would dereference a null member pointer.
SettingDef intDef(const char* section, const char* name, int S::*m, bool saved) {
  return {section, name, SettingKind::Int, saved, m, nullptr, nullptr};
}
// Takes no saved flag: a Word row is always written back.
SettingDef wordDef(const char* section, const char* name, std::uint16_t S::*m) {
  return {section, name, SettingKind::Word, true, nullptr, m, nullptr};
}
SettingDef textDef(const char* section, const char* name, std::string S::*m, bool saved) {
  return {section, name, SettingKind::Text, saved, nullptr, nullptr, m};
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<SettingDef>& settingsTable() {
  static const std::vector<SettingDef> table = {
      intDef("settings", "startWidth", &S::startWidth, true),
      intDef("settings", "startHeight", &S::startHeight, true),
      intDef("settings", "hideMinimized", &S::hideMinimized, true),
      intDef("settings", "sortBy", &S::sortBy, true),
      intDef("settings", "bOrder", &S::bOrder, true),
      intDef("settings", "startLeft", &S::startLeft, false),
      intDef("settings", "startTop", &S::startTop, false),
      intDef("settings", "startRight", &S::startRight, false),
      intDef("settings", "startBottom", &S::startBottom, false),
      textDef("settings", "path", &S::path, true),
      textDef("settings", "DNS_IPAddress", &S::DNS_IPAddress, true),
      intDef("settings", "IPPort", &S::IPPort, true),
      intDef("settings", "recordEvents", &S::recordEvents, true),
      textDef("settings", "DefaultSipRegistrar1IpAddress", &S::DefaultSipRegistrar1IpAddress, true),
      wordDef("settings", "DefaultSipRegistrar1IpPort", &S::DefaultSipRegistrar1IpPort),
      textDef("settings", "DefaultSipServer1IpAddress", &S::DefaultSipServer1IpAddress, true),
      wordDef("settings", "DefaultSipServer1IpPort", &S::DefaultSipServer1IpPort),
      textDef("settings", "DefaultSipRegistrar2IpAddress", &S::DefaultSipRegistrar2IpAddress, true),
      wordDef("settings", "DefaultSipRegistrar2IpPort", &S::DefaultSipRegistrar2IpPort),
      textDef("settings", "DefaultSipServer2IpAddress", &S::DefaultSipServer2IpAddress, true),
      wordDef("settings", "DefaultSipServer2IpPort", &S::DefaultSipServer2IpPort),
      wordDef("settings", "DefaultSipLocalPort", &S::DefaultSipLocalPort),
      wordDef("settings", "DefaultSipRtpPort", &S::DefaultSipRtpPort),
      intDef("settings", "DefaultSipFullDuplex", &S::DefaultSipFullDuplex, true),
      intDef("settings", "DefaultSipDefaultToListen", &S::DefaultSipDefaultToListen, true),
      intDef("settings", "DefaultSipRegistrarIsProxy", &S::DefaultSipRegistrarIsProxy, true),
      intDef("settings", "DefaultSipPeerToPeer", &S::DefaultSipPeerToPeer, true),
      intDef("settings", "DefaultSipAlwaysConnected", &S::DefaultSipAlwaysConnected, true),
      intDef("settings", "DefaultSipTcp", &S::DefaultSipTcp, true),
      textDef("settings", "DefaultSipRelayCode", &S::DefaultSipRelayCode, true),
      wordDef("settings", "DefaultSipCallTimeout", &S::DefaultSipCallTimeout),
      wordDef("settings", "DefaultSipCallEnd", &S::DefaultSipCallEnd),
      textDef("program", "onlineDocsURL", &S::onlineDocsURL, false),
      textDef("program", "onlineWebURL", &S::onlineWebURL, false),
      textDef("program", "onlineWebMenu", &S::onlineWebMenu, false),
      intDef("options", "threadPriority", &S::threadPriority, false),
  };
  return table;
}

std::string AppSettings::helpFolder() const {
  if (!path.empty()) return path;
  // The pages are installed with the program.
  std::string folder = platform::executableFolder();
  // "." makes the result the working directory when the program's folder is unknown, so callers
  // never get an empty string.
  return folder.empty() ? "." : folder;
}

void loadSettings(const platform::AppProfile& profile, AppSettings& s) {
  // Defaults come from a fresh object, so the table and the member
  // initialisers cannot disagree.
  const AppSettings defaults;
  const platform::AppProfile::Snapshot snap = profile.snapshot();
  for (const SettingDef& d : settingsTable()) {
    switch (d.kind) {
      case SettingKind::Int:
        // The member access d.intMember binds before .*, so this reads as s.*(d.intMember).
        s.*d.intMember = snap.getInt(d.section, d.name, defaults.*d.intMember);
        break;
      case SettingKind::Word: {
        // A hand-edited value that does not fit 16 bits is not a port.
        int v = snap.getInt(d.section, d.name, defaults.*d.wordMember);
        // The range is tested while the value is still an int, because the cast would wrap: 70000
        // would become 4464. With the test, 70000 for DefaultSipLocalPort gives its default, 5060.
        s.*d.wordMember =
            (v >= 0 && v <= 0xFFFF) ? static_cast<std::uint16_t>(v) : defaults.*d.wordMember;
        break;
      }
      case SettingKind::Text: {
        std::string v = snap.getString(d.section, d.name, defaults.*d.textMember);
        // The limit counts bytes, and is applied before the trailing separator of path is cut
        // below.
        if (v.size() > kSettingTextMax) v.resize(kSettingTextMax);
        s.*d.textMember = std::move(v);
        break;
      }
    }
  }
  // One trailing separator is cut; "/" itself stays the root folder.
  if (s.path.size() > 1 && s.path.back() == '/') s.path.pop_back();
}

bool saveSettings(platform::AppProfile& profile, const AppSettings& s) {
  platform::AppProfile::Batch batch(profile);
  for (const SettingDef& d : settingsTable()) {
    // Skipped rows, such as startLeft or threadPriority, are read at each load, but a change made
    // to them in memory is not written.
    if (!d.saved) continue;
    switch (d.kind) {
      case SettingKind::Int: batch.writeInt(d.section, d.name, s.*d.intMember); break;
      // The 16-bit value widens to int without loss, so 65535 stays positive and passes the range
      // test on the next load.
      case SettingKind::Word: batch.writeInt(d.section, d.name, s.*d.wordMember); break;
      case SettingKind::Text: batch.writeString(d.section, d.name, s.*d.textMember); break;
    }
  }
  return batch.commit();
}

}  // namespace mirevale
