// The program's per-user settings: loaded from the settings store before the
// main dialog runs and (the "saved" ones) written back when it returns.
#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirevale {

// Texts are kept as at most this many bytes (fixed buffers of 260 with the
// terminator in the original layout).
constexpr std::size_t kSettingTextMax = 259;

// Factory door code of the endpoints, the default relay code.
inline constexpr const char* kDefaultSipRelayCode = "1";
inline constexpr const char* kDefaultOnlineDocsUrl = "https://www.tavorin.example/docs";
inline constexpr const char* kDefaultOnlineWebUrl = "https://www.tavorin.example/";
inline constexpr const char* kDefaultOnlineWebMenu = "Tavorin Web Site";

struct AppSettings {
  // settings
  int startWidth = 0;
  int startHeight = 0;
  int hideMinimized = 0;
  int sortBy = 1;
  int bOrder = 0;
  int startLeft = 0, startTop = 0, startRight = 0, startBottom = 0;
  std::string path;  // help-file folder; empty: the program's folder
  std::string DNS_IPAddress = "0.0.0.0";
  int IPPort = 3010;
  int recordEvents = 0;
  std::string DefaultSipRegistrar1IpAddress;
  std::uint16_t DefaultSipRegistrar1IpPort = 0;
  std::string DefaultSipServer1IpAddress;
  std::uint16_t DefaultSipServer1IpPort = 0;
  std::string DefaultSipRegistrar2IpAddress;
  std::uint16_t DefaultSipRegistrar2IpPort = 0;
  std::string DefaultSipServer2IpAddress;
  std::uint16_t DefaultSipServer2IpPort = 0;
  std::uint16_t DefaultSipLocalPort = 5060;
  std::uint16_t DefaultSipRtpPort = 21000;
  int DefaultSipFullDuplex = 0;
  int DefaultSipDefaultToListen = 0;
  int DefaultSipRegistrarIsProxy = 0;
  int DefaultSipPeerToPeer = 0;
  int DefaultSipAlwaysConnected = 0;
  int DefaultSipTcp = 0;
  std::string DefaultSipRelayCode = kDefaultSipRelayCode;
  std::uint16_t DefaultSipCallTimeout = 10;
  std::uint16_t DefaultSipCallEnd = 0;
  // program
  std::string onlineDocsURL = kDefaultOnlineDocsUrl;
  std::string onlineWebURL = kDefaultOnlineWebUrl;
  std::string onlineWebMenu = kDefaultOnlineWebMenu;
  // options
  int threadPriority = 2;

  // The folder of the help files: path, or the folder of the program file
  // when path is empty.
  std::string helpFolder() const;
};

enum class SettingKind { Int, Word, Text };

// One row of the settings table.
struct SettingDef {
  const char* section;
  const char* name;
  SettingKind kind;
  bool saved;  // written back at exit
  int AppSettings::*intMember;
  std::uint16_t AppSettings::*wordMember;
  std::string AppSettings::*textMember;
};

// Every setting, in the order they are read.
const std::vector<SettingDef>& settingsTable();

// Reads every setting from the profile; missing values (and values of the
// wrong type or out of range) take their defaults. A trailing '/' of path
// is cut.
void loadSettings(const platform::AppProfile& profile, AppSettings& s);
// Writes the saved settings in one replacement of the store file. False
// when the store could not be written.
bool saveSettings(platform::AppProfile& profile, const AppSettings& s);

}  // namespace mirevale
