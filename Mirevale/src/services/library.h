// Binding of the pass-through library at run time: "Tarnbridge.dll" is
// libTarnbridge.so next to the running program (a development build may
// fall back to the build tree's copy); never a path relative to the working
// directory. Its exports are resolved by name into a table; every call tests
// its entry first.
#pragma once

#include "Tarnbridge.h"

#include "platform/dynlib.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirevale {

// The 57 names the program resolves, in order. ZuCheckEOL is not exported
// by the library, so resolving all of them always fails; every other entry
// stays usable.
inline constexpr std::array<const char*, 57> kLibraryEntryNames = {
    "ZuOpen", "ZuClose", "ZuStart", "ZuTestConnection", "ZuStop", "ZuDllVersion", "ZuSetDebug",
    "ZuDisconnect", "ZuCreateGroup", "ZuDeleteGroup", "ZuGetGroupMembers", "ZuSelectIntercom",
    "ZuStartAudio", "ZuSendAudio", "ZuPlayServerAudio", "ZuEndAudio", "ZuGetGPIOValues",
    "ZuSetGPIOValue", "ZuiComCount", "ZuFirstIcom", "ZuNextIcom", "ZuGetIcom", "ZuOpenDoor",
    "ZuGetVolume", "ZuSetVolume", "ZuForwardIcom", "ZuRetrieveIcom", "ZuListenIcom",
    "ZuDeleteServerCQ", "ZuTransferAudio", "ZuResetConnection", "ZuSayText", "ZuResendSettings",
    "ZuRingIntercom", "ZuRTPStartSpeakerFrom", "ZuRTPStopSpeaker", "ZuRTPConfig",
    "ZuSetExtBoardPort", "ZuGetExtBoards", "ZuGetExtBoardBank", "ZuSendSerialData",
    "ZuSIPCallExtension", "ZuSIPDisconnect", "ZuFirmwareUpdate", "ZuOverrideConsoles",
    "ZuFindIntercom", "ZuSetIntercom", "ZuSetIntercomAudioProfile", "ZuSetIntercomPassword",
    "ZuCheckEOL", "ZuCapabilities", "ZuMonitorDevice", "ZuSysVarCreateKey", "ZuSysVarSubscribe",
    "ZuSysVarSetValue", "ZuSysVarGetValue", "ZuSysVarDeleteValue",
};

// The file name the program asks for, and the library that stands for it.
inline constexpr const char* kLibraryRequestName = "Tarnbridge.dll";
inline constexpr const char* kLibraryName = "Tarnbridge";

// Where the library is looked for, in order: next to the running program,
// then, in a development build only, the build tree's library. Absolute
// paths only.
std::vector<std::string> defaultLibraryPaths();
// The same from its parts: the program's folder and the build tree's
// library ("" for none). Relative or empty parts are left out, and a path
// is never listed twice.
std::vector<std::string> libraryPaths(const std::string& programFolder, const std::string& buildTreeLibrary);
// The build tree's library a development build may fall back to; "" in
// every other build, which looks only next to its executable and holds no
// path of the machine it was built on.
const char* buildTreeLibrary();

// The resolved entry table. The calls the program makes have their types;
// the other names are kept as plain addresses.
class LibraryEntries {
public:
  using OpenFn = int (*)(int*, int*, ZuEventCallback, void*);
  using HandleFn = int (*)(int);
  using StartFn = int (*)(int, const ZuListenAddress*, int, int, int, char*, int*);
  using VersionFn = int (*)(int*, int*, int*);
  using DebugFn = int (*)(int);
  using FindFn = int (*)(int, const std::uint8_t*, int);
  using SetIntercomFn = int (*)(int, int, const std::uint8_t*, int, int);
  using SetProfileFn = int (*)(int, int, const std::uint8_t*, int, int);

  LibraryEntries() { entries_.fill(nullptr); }
  // Resolves every name from a loaded library; true only when all 57 were
  // found.
  bool resolve(platform::LibraryHandle module);
  void* entry(std::size_t index) const { return entries_.at(index); }
  void* entry(const char* name) const;
  void set(const char* name, void* address);  // tests: a table of fakes
  std::size_t resolvedCount() const;

  OpenFn ZuOpen() const { return reinterpret_cast<OpenFn>(entry("ZuOpen")); }
  HandleFn ZuClose() const { return reinterpret_cast<HandleFn>(entry("ZuClose")); }
  StartFn ZuStart() const { return reinterpret_cast<StartFn>(entry("ZuStart")); }
  HandleFn ZuStop() const { return reinterpret_cast<HandleFn>(entry("ZuStop")); }
  VersionFn ZuDllVersion() const { return reinterpret_cast<VersionFn>(entry("ZuDllVersion")); }
  DebugFn ZuSetDebug() const { return reinterpret_cast<DebugFn>(entry("ZuSetDebug")); }
  FindFn ZuFindIntercom() const { return reinterpret_cast<FindFn>(entry("ZuFindIntercom")); }
  SetIntercomFn ZuSetIntercom() const { return reinterpret_cast<SetIntercomFn>(entry("ZuSetIntercom")); }
  SetProfileFn ZuSetIntercomAudioProfile() const {
    return reinterpret_cast<SetProfileFn>(entry("ZuSetIntercomAudioProfile"));
  }

private:
  std::array<void*, kLibraryEntryNames.size()> entries_;
};

// A loaded library module. The module is never unloaded while the process
// runs: library threads may still be ending when the dialog goes.
class LibraryModule {
public:
  // Tries each path in order; false when none loads.
  bool load(const std::vector<std::string>& paths);
  bool loaded() const { return handle_ != nullptr; }
  platform::LibraryHandle handle() const { return handle_; }
  const std::string& path() const { return path_; }
  // Why the last path failed (the loader's reason), for the log.
  const std::string& error() const { return error_; }

private:
  platform::LibraryHandle handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace mirevale
