#include "runtime/app.h"

#include "discovery/discovery.h"
#include "runtime/lifecycle.h"
#include "platform/sysinfo.h"

namespace tarnbridge {

CTarnbridgeApp::CTarnbridgeApp() {
  versionText = platform::osVersionText();
  // The "XP" mark names one old release of the other host system; a Linux
  // kernel numbered 5 is not it, so the start line always says "Not XP".
  isXP = false;
  timerSlots = std::make_unique<TimerSlot[]>(kTimerSlots);
  adapterLock = newAdapterListLock();
  adapters = newAdapterList(adapterLock.get(), multicastBase);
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
