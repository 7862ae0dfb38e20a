// The library's application object: all library-wide state in one place.
// It is built when the library is loaded and destroyed when it is unloaded
// (which stops every session's threads first).
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include <deque>
#include <memory>

#include "discovery/adapters.h"
#include "devices/device_record.h"
#include "platform/periodic_timer.h"
#include "platform/sync.h"
#include "runtime/sections.h"
#include "runtime/session.h"
#include "runtime/timer.h"

namespace tarnbridge {

// The worker thread families, each with its own stop signal. ZuStop raises
// all of them, ZuStart clears them; a thread polls its signal at its
// interval and ends when it is raised.
enum class StopRole { Listener, Connection, GroupAudio, UdpRecv, Worker, SharedRtp, Count };
constexpr int kListenerPollMs = 75;
constexpr int kConnectionPollMs = 15;
constexpr int kGroupAudioPollMs = 10;
constexpr int kUdpRecvPollMs = 25;
constexpr int kWorkerPollMs = 500;
constexpr int kSharedRtpPollMs = 10;

// Stack size of every library thread: room for the 4096- and 10240-byte
// format buffers with sanitizers on.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;

class CTarnbridgeApp {
public:
  CTarnbridgeApp();
  ~CTarnbridgeApp();

  // Sessions.
  platform::CriticalSection sessionLock;
  std::vector<SessionPtr> sessions;  // newest first
  int lastHandle = 0;

  std::atomic<int> stopFlag{0};      // set by ZuStop, cleared by ZuStart
  std::atomic<int> debugFlag{0};     // ZuSetDebug
  std::atomic<int> threadPriority{0};
  std::atomic<bool> debugInformationCalled{false};
  std::atomic<int> eventsInFlight{0};      // raiseEvent calls delivering now
  std::atomic<int> listenerWhereAmI{0};    // progress marker of the TCP listener
  std::array<platform::StopSignal, static_cast<int>(StopRole::Count)> stopSignals;

  std::string versionText;           // "%d.%d.%d" of the kernel
  bool isXP = false;                 // shown as "XP" / "Not XP" by ZuStart

  // Multicast defaults.
  std::string multicastBase = "225.1.1.2";
  int multicastTtl = 128;
  int multicastFeatures = 3;

  // Serialises ZuOpen/ZuStart/ZuStop/ZuClose against each other.
  platform::CriticalSection lifecycleLock;

  // Device records (device.h).
  ProtectedSection deviceSection;
  std::deque<DevicePtr> devices;     // head first
  std::atomic<int> nextDeviceId{0};
  std::atomic<std::uint64_t> connectionSerial{0};
  NamedSection adapterListSection;   // the adapter list
  // The adapter list and its lock (which holds adapterListSection), made
  // with the application and declared after the section so they go first.
  std::unique_ptr<AdapterLock> adapterLock;
  std::unique_ptr<AdapterList> adapters;
  NamedSection newDeviceSection;     // creating a record and taking its id
  platform::CriticalSection garbage; // one collection at a time
  int garbageDepth = 0;
  std::atomic<int> garbageWhere{-1};

  // Timer slots (timer.h).
  std::unique_ptr<TimerSlot[]> timerSlots;
  std::atomic<int> timerHighWater{0};
  platform::CriticalSection timerLock;
  int timerNesting = 0;
  int timerFreeHint = 0;             // every slot below it is taken
  std::atomic<TimerSlot*> ownTimer{nullptr};
  std::atomic<bool> timerStarted{false};
  platform::PeriodicTimer periodicTimer;
};

CTarnbridgeApp& theApp();

inline platform::StopSignal& stopSignal(StopRole role) {
  return theApp().stopSignals[static_cast<int>(role)];
}
inline bool stopRequested() { return theApp().stopFlag.load() != 0; }

} // namespace tarnbridge
