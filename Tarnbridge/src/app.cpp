#include "app.h"

#include "lifecycle.h"
#include "platform/sysinfo.h"

namespace tarnbridge {

CTarnbridgeApp::CTarnbridgeApp() {
  versionText = platform::osVersionText();
  isXP = platform::osMajorVersion() == 5;
  timerSlots = std::make_unique<TimerSlot[]>(kTimerSlots);
}

CTarnbridgeApp::~CTarnbridgeApp() {
  // Unloading: stop every session's threads, free every record and session,
  // then the timer. The members (locks, lists) go after this body.
  unloadLibrary();
}

namespace {
CTarnbridgeApp g_app;
} // namespace

CTarnbridgeApp& theApp() { return g_app; }

} // namespace tarnbridge
