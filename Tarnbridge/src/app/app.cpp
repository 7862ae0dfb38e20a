#include "app/app.h"

#include <string>

#include "audio/group_thread.h"
#include "devices/key_debounce.h"
#include "firmware/firmware_job.h"
#include "groups/group_release.h"
#include "platform/sysinfo.h"
#include "app/lifecycle.h"
#include "app/lifecycle_steps.h"
#include "stun/stun.h"
#include "tcp/connection.h"

namespace tarnbridge {

CTarnbridgeApp::CTarnbridgeApp()
    : timers([](const std::string& line) { debugText("%s", line.c_str()); }, [] { return deviceCount(); }),
      adapters(multicast.base) {
  options.versionText = platform::osVersionText();
  // The "XP" mark names one old release of the other host system; a Linux
  // kernel numbered 5 is not it, so the start line always says "Not XP".
  options.isXP = false;
  collector.setPeriodicStep([] { workerStepCheckAdapters(); });
  // A group's release ends its audio first; that code sits in audio/,
  // above groups/. Set here, at load, before any export can reach a group.
  setGroupAudioEnd(abortGroupAudio);
  // Library-wide state that the clean-up below uses is made first, so it is
  // destroyed after this object (statics go in reverse order of making).
  prepareKeyDebounceList();
  prepareStunListener();
  prepareFirmwareClaims();
}

CTarnbridgeApp::~CTarnbridgeApp() {
  // Unloading: stop every session's threads, free every record and session,
  // then the timer. The members (locks, lists) go after this body.
  unloadLibrary();
}

namespace {
CTarnbridgeApp g_app;
}  // namespace

CTarnbridgeApp& theApp() {
  return g_app;
}

// Each module's state, as the application holds it.
LibraryOptions& libraryOptions() {
  return g_app.options;
}
StopControl& stopControl() {
  return g_app.stop;
}
EventDelivery& eventDelivery() {
  return g_app.delivery;
}
SessionList& sessions() {
  return g_app.sessions;
}
TimerTable& timers() {
  return g_app.timers;
}
MulticastDefaults& multicastDefaults() {
  return g_app.multicast;
}
RtpPortPool& rtpPortPool() {
  return g_app.rtpPorts;
}
platform::CriticalSection& lifecycleLock() {
  return g_app.lifecycleLock;
}
DeviceList& deviceList() {
  return g_app.devices;
}
LibraryAdapters& libraryAdapters() {
  return g_app.adapters;
}
Collector& collector() {
  return g_app.collector;
}
std::atomic<int>& listenerWhereAmI() {
  return g_app.listenerWhereAmI;
}

}  // namespace tarnbridge
