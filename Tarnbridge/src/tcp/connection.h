// Endpoints' TCP connections: the listener thread, and one connection
// thread per accepted connection, which reads the command stream, keeps
// the link alive with pings and tears the connection down when it ends.
#pragma once

#include <atomic>

#include "devices/device_record.h"
#include "runtime/session.h"

namespace tarnbridge {

// Starts threadListen for the session (into session.threadListen) on the
// session's bound listenSocket. Once started, the thread owns that socket
// and closes it when it ends; on failure the caller still owns it.
bool startListenThread(ZuSession& session);
// Progress marker of the TCP listener (the application object holds it).
std::atomic<int>& listenerWhereAmI();

// The body of a connection's thread: reads and answers the endpoint until
// the connection ends, then marks the record ended for the collector.
void threadConnection(DeviceRecord* dp);

}  // namespace tarnbridge
