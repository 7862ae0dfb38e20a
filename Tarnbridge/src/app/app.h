// The library's application object: it composes the library-wide modules
// (options, stop signals, sessions, timer table, device list, adapters,
// collector) and holds their state from load to unload. Each module reaches
// its own state through an accessor its header declares and app.cpp
// defines, so no module includes this header; the application wires the
// few calls that would otherwise run against the layering (the collector's
// adapter check, the timer table's log, a group release's audio end).
#pragma once

#include <atomic>

#include "devices/collector.h"
#include "devices/device_list.h"
#include "discovery/library_adapters.h"
#include "groups/group_addresses.h"
#include "platform/sync.h"
#include "rtp/port_pool.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/session.h"
#include "runtime/threads.h"
#include "runtime/timer.h"

namespace tarnbridge {

class CTarnbridgeApp {
 public:
  CTarnbridgeApp();
  ~CTarnbridgeApp();
  CTarnbridgeApp(const CTarnbridgeApp&) = delete;
  CTarnbridgeApp& operator=(const CTarnbridgeApp&) = delete;

  // Members are destroyed in reverse order after the destructor's body has
  // stopped everything; the later ones may still log through the earlier
  // ones as they go.
  LibraryOptions options;
  StopControl stop;
  EventDelivery delivery;
  SessionList sessions;
  TimerTable timers;
  MulticastDefaults multicast;
  // Made once per load: sessions opened later never hand out a port that
  // an earlier one still uses.
  RtpPortPool rtpPorts{nullptr, [](const std::string& line) { debugText("%s", line.c_str()); }};
  platform::CriticalSection lifecycleLock;
  DeviceList devices;
  LibraryAdapters adapters;  // made with multicast.base
  Collector collector;
  std::atomic<int> listenerWhereAmI{0};
};

CTarnbridgeApp& theApp();

}  // namespace tarnbridge
