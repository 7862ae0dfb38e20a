// What the host set for the whole library, and what the library learnt
// about the system when it was loaded.
#pragma once

#include <atomic>
#include <string>

namespace tarnbridge {

struct LibraryOptions {
  std::atomic<int> debugFlag{0};       // ZuSetDebug
  std::atomic<int> threadPriority{0};  // given to ZuStart
  // ZuDebugInformation was called since the library was loaded.
  std::atomic<bool> debugInformationCalled{false};
  std::string versionText;  // "%d.%d.%d" of the kernel
  bool isXP = false;        // shown as "XP" / "Not XP" by ZuStart
};

// The library's options (the application object holds them).
LibraryOptions& libraryOptions();

}  // namespace tarnbridge
