// Endpoints' TCP connections: the listener thread, one connection thread
// per accepted connection, the connection states and their time-outs,
// pings, and the take-over of an older connection of the same endpoint.
#pragma once

#include <atomic>
#include <cstdint>

#include "devices/device_record.h"
#include "runtime/session.h"

namespace tarnbridge {

// Time-outs of a connection, in milliseconds. The defaults are the
// library's; tests shorten them.
struct ConnectionTimings {
  int identifyMs = 10000;       // MAC and name after connecting; name re-requests
  int authenticationMs = 10000; // the endpoint's digest answer
  int handshakeMs = 60000;      // from connecting to running, at most (three name
                                // re-requests and the digest answer fit in it)
  int noMacPauseMs = 500;       // after 0x10 0x08, before closing
  int oldDevicePauseMs = 500;   // between the two frames to an old device
  int pingSilenceMs = 10000;    // silence before a ping (no keep-alive capability)
  int keepAliveExtraMs = 5000;  // added to the session's keep-alive interval
  int pingErrorRetryMs = 3000;  // silence before retrying after a ping error
  int pingAnswerMs = 5000;      // the endpoint's answer to a ping it must answer
  int badPingMs = 5000;         // a socket that takes no ping for this long is closed
};
ConnectionTimings& connectionTimings();
void resetConnectionTimings();

// Starts threadListen for the session (into session.threadListen) on the
// session's bound listenSocket. Once started, the thread owns that socket
// and closes it when it ends; on failure the caller still owns it.
bool startListenThread(ZuSession& session);
// Progress marker of the TCP listener (the application object holds it).
std::atomic<int>& listenerWhereAmI();

// The reconnect test of a connection that identified (and authenticated):
// takes over an older connection of the same MAC, or announces a new one.
void testReconnect(DeviceRecord& d);
// True when an older running record of the same MAC was taken over.
bool reconnect(DeviceRecord& d);
// Resets aborted records (other than d) with this device id to state 0.
void clearDeviceState(DeviceRecord& d, int deviceId);
// The highest connection number among the records with d's MAC.
std::uint64_t highestConnectionNumber(const DeviceRecord& d);
// The body of a connection's thread: reads and answers the endpoint until
// the connection ends, then marks the record ended for the collector.
void threadConnection(DeviceRecord* dp);
// One step of a connection that is not running yet; false to disconnect.
bool doConnectionState(DeviceRecord& d, std::uint64_t nowMs);

}  // namespace tarnbridge
