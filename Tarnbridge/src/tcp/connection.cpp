#include "tcp/connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TarnbridgeEvents.h"
#include "devices/collector.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/threads.h"
#include "tcp/framing.h"

namespace tarnbridge {

namespace {

ConnectionTimings g_timings;
std::atomic<std::uint64_t> g_connectionNumber{0};
// Serialises the reconnect test of all connections.
platform::CriticalSection g_reconnectSection;

constexpr std::size_t kConnectionStack = 30720;

// Events found while locks are held, raised once they are released. The
// record stays alive through its pointer.
struct PendingEvent {
  int code;
  int deviceId;
  DevicePtr device;
  std::string text;
};

void raisePending(std::vector<PendingEvent>& events) {
  for (PendingEvent& e : events) {
    if (e.text.empty())
      raiseEvent(e.code, e.deviceId, e.device ? &e.device->identity : nullptr, nullptr);
    else
      raiseEvent(e.code, e.deviceId, e.device ? &e.device->identity : nullptr, e.text.data());
  }
  events.clear();
}

bool sameMac(const DeviceRecord& a, const DeviceRecord& b) { return std::memcmp(a.identity.mac, b.identity.mac, 6) == 0; }

std::string mac(const DeviceRecord& d) { return macText(d.identity.mac); }

int socketError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    int e = errno;
    debugText("threadConnection: getsockopt failed for socket %d - using WSAGetLastError (%d)", fd, e);
    return e;
  }
  return err;
}

// Waits (2 ms polls, a line every 10 s) until a thread of another record ends.
void awaitThread(DeviceRecord& o, std::atomic<unsigned>& id, const char* name) {
  if (id.load() == 0 || id.load() == platform::currentThreadId()) return;
  debugText("reconnect: waiting for %s = %u to complete for socket %d (%d) MAC=%s", name, id.load(), o.socket.load(),
            o.deviceId.load(), mac(o).c_str());
  int count = 0;
  std::uint64_t last = platform::monotonicMs();
  while (id.load() != 0) {
    platform::sleepMs(2);
    if (platform::monotonicMs() - last >= 10000) {
      last = platform::monotonicMs();
      ++count;
      debugText("reconnect:STATE_RUNNING: 10 second timeout waiting for %s (0x%x) for socket %d (%d), count=%d ***",
                name, id.load(), o.socket.load(), o.deviceId.load(), count);
    }
  }
  debugText("reconnect: %s complete for socket %d (%d), count=%d", name, o.socket.load(), o.deviceId.load(), count);
}

void abortRecord(DeviceRecord& o) {
  o.bAbort = 1;
  o.bAbortSend = 1;
  o.stopEvent.set();
}

void clearDeviceStateCollect(DeviceRecord& d, int deviceId, std::vector<PendingEvent>& events) {
  for (const DevicePtr& o : deviceSnapshot()) {
    if (o.get() == &d || o->deviceId.load() != deviceId) continue;
    std::string state = connectionStateName(o->state.load());
    if (o->bAbort.load()) {
      if (o->state.load() == STATE_NOTHING) continue;
      debugText("clearDeviceState: Clearing socket %d (%d) abort=%d name='%s' MAC=%s state=%s threadIcomID=0x%x "
                "timeDeleted=%ld to STATE_NOTHING",
                o->socket.load(), o->deviceId.load(), o->bAbort.load(), o->identity.name, mac(*o).c_str(),
                state.c_str(), o->threadIcomID.load(), static_cast<long>(o->timeDeleted.load()));
      if (d.state.load() == STATE_RUNNING && libraryOptions().debugInformationCalled.load())
        events.push_back({EVENT_DEVICE_CLEARED, o->deviceId.load(), o, "clearDeviceState"});
      o->state = STATE_NOTHING;
    } else {
      debugText("clearDeviceState: Not clearing socket %d (%d) abort=%d name='%s' MAC=%s state=%s(%d) "
                "threadIcomID=0x%x not aborted",
                o->socket.load(), o->deviceId.load(), o->bAbort.load(), o->identity.name, mac(*o).c_str(),
                state.c_str(), o->state.load(), o->threadIcomID.load());
    }
  }
}

bool reconnectCollect(DeviceRecord& d, std::vector<PendingEvent>& events) {
  platform::CriticalSection& garbage = garbageSection();
  bool waited = false;
  if (!garbage.tryEnter()) {
    debugText("reconnect: CriticalSectionGarbage Already Set - Waiting for clear for '%s' socket %d (%d)",
              d.identity.name, d.socket.load(), d.deviceId.load());
    garbage.enter();
    waited = true;
    debugText("reconnect: CriticalSectionGarbage Already Set - Running again for '%s' socket %d (%d)",
              d.identity.name, d.socket.load(), d.deviceId.load());
  }
  (void)waited;
  std::uint64_t mine = d.tcp.nConnectionNumber;
  std::uint64_t highest = highestConnectionNumber(d);
  if (mine < highest) {
    debugText("reconnect: Not latest connection for '%s' socket %d (%d), (%llu < %llu), aborting", d.identity.name,
              d.socket.load(), d.deviceId.load(), static_cast<unsigned long long>(mine),
              static_cast<unsigned long long>(highest));
    d.bAbort = 1;
    garbage.leave();
    return false;
  }
  bool found = false;
  // The walk works on a snapshot: the records stay alive through their
  // pointers, and no hold of the list is kept while waiting for threads.
  for (const DevicePtr& op : deviceSnapshot()) {
    DeviceRecord& o = *op;
    if (&o == &d || o.deviceId.load() == d.deviceId.load()) continue;
    if (!sameMac(o, d)) continue;
    std::uint64_t theirs = o.tcp.nConnectionNumber;
    if (theirs >= mine) {
      if (o.state.load() < STATE_RUNNING) {
        if (theirs >= highest) {
          debugText("reconnect: Found newer connection for MAC=%s, socket %d (%d) while connecting socket %d (%d), "
                    "(%llu>=%llu) latest so not aborted",
                    mac(o).c_str(), o.socket.load(), o.deviceId.load(), d.socket.load(), d.deviceId.load(),
                    static_cast<unsigned long long>(theirs), static_cast<unsigned long long>(highest));
        } else {
          abortRecord(o);
          debugText("reconnect: Found newer connection for MAC=%s, socket %d (%d) while connecting socket %d (%d), "
                    "(%llu<%llu) it is not the latest so is being aborted",
                    mac(o).c_str(), o.socket.load(), o.deviceId.load(), d.socket.load(), d.deviceId.load(),
                    static_cast<unsigned long long>(theirs), static_cast<unsigned long long>(highest));
        }
      }
      continue;
    }
    // An older record of the same endpoint. Its configuration copy is left
    // to the collector: another thread may be reading it right now.
    o.stopEvent.set();
    if (o.state.load() == STATE_RUNNING) {
      found = true;
      debugText("reconnect:STATE_RUNNING: Found old socket %d record for MAC=%s abort=%d", o.socket.load(),
                mac(o).c_str(), o.bAbort.load());
      if (o.bAbort.load()) {
        debugText("reconnect: Old socket %d (%d) being reconnected into (%d) for MAC=%s, thread already aborted.",
                  o.socket.load(), o.deviceId.load(), d.socket.load(), mac(o).c_str());
        abortRecord(o);
        clearDeviceStateCollect(d, o.deviceId.load(), events);
        o.state = STATE_NOTHING;
      } else {
        debugText("reconnect: Old socket %d (%d) being reconnected into (%d) for MAC=%s, thread being aborted",
                  o.socket.load(), o.deviceId.load(), d.socket.load(), mac(o).c_str());
        abortRecord(o);
        awaitThread(o, o.threadSendDataID, "threadSendDataID");
        awaitThread(o, o.threadIcomID, "threadIcomID");
        awaitThread(o, o.threadFirmwareID, "threadFirmwareID");
        o.state = STATE_NOTHING;
        if (!o.tcp.disconnectSent.exchange(true)) {
          debugText("reconnect: sending EVENT_DISCONNECT to socket %d (%d) (0x%x) MAC=%s", o.socket.load(),
                    o.deviceId.load(), o.identity.status, mac(o).c_str());
          events.push_back({EVENT_DISCONNECT, o.deviceId.load(), op, {}});
        }
        clearDeviceStateCollect(d, o.deviceId.load(), events);
      }
      debugText("reconnect: old socket %d (%d) MAC=%s taking ID for reconnect into new record from socket %d (%d)",
                o.socket.load(), o.deviceId.load(), mac(o).c_str(), d.socket.load(), d.deviceId.load());
      d.deviceId = o.deviceId.load();
      d.identity.statusSequence = o.identity.statusSequence;
    } else {
      debugText("reconnect: Found old state=%d abort=%d threadIcomID=0x%x socket %d record for MAC=%s by new socket "
                "%d (%d) - no bReconnect",
                o.state.load(), o.bAbort.load(), o.threadIcomID.load(), o.socket.load(), mac(o).c_str(),
                d.socket.load(), d.deviceId.load());
      if (!o.bAbort.load() && o.threadIcomID.load()) {
        debugText("reconnect: Old socket %d (%d) Not previously running so being stopped by new socket %d (%d), "
                  "current state=%d",
                  o.socket.load(), o.deviceId.load(), d.socket.load(), d.deviceId.load(), o.state.load());
        abortRecord(o);
        awaitThread(o, o.threadSendDataID, "threadSendDataID");
        awaitThread(o, o.threadID, "threadID");
        awaitThread(o, o.threadFirmwareID, "threadFirmwareID");
      }
    }
  }
  if (!found) debugText("reconnect: No old socket found for MAC=%s", mac(d).c_str());
  debugText("reconnect: Leaving CriticalSectionGarbage - done");
  garbage.leave();
  return found;
}

}  // namespace

ConnectionTimings& connectionTimings() { return g_timings; }
void resetConnectionTimings() { g_timings = ConnectionTimings{}; }

std::uint64_t highestConnectionNumber(const DeviceRecord& d) {
  std::uint64_t highest = d.tcp.nConnectionNumber;
  for (const DevicePtr& o : deviceSnapshot())
    if (sameMac(*o, d) && o->tcp.nConnectionNumber > highest) highest = o->tcp.nConnectionNumber;
  return highest;
}

void clearDeviceState(DeviceRecord& d, int deviceId) {
  std::vector<PendingEvent> events;
  clearDeviceStateCollect(d, deviceId, events);
  raisePending(events);
}

bool reconnect(DeviceRecord& d) {
  std::vector<PendingEvent> events;
  bool found = reconnectCollect(d, events);
  raisePending(events);
  return found;
}

void testReconnect(DeviceRecord& d) {
  d.identity.status = makeDeviceStatus(d, d.identity.status & 0xff);
  int sock = d.socket.load();
  unsigned long long number = d.tcp.nConnectionNumber;
  if (d.deviceId.load() < 0) debugText("processRecv: device socket can not be negative, but it is (%d)", d.deviceId.load());
  if (!g_reconnectSection.tryEnter()) {
    debugText("processRecv: socket %d (%d) CriticalSectionReconnect Already Set - Waiting for clear - ConnectionNumber=%llu",
              sock, d.deviceId.load(), number);
    g_reconnectSection.enter();
    debugText("processRecv: socket %d (%d) CriticalSectionReconnect Already Set - Running again - ConnectionNumber=%llu",
              sock, d.deviceId.load(), number);
  } else {
    debugText("processRecv: socket %d (%d) CriticalSectionReconnect not already set - ConnectionNumber=%llu", sock,
              d.deviceId.load(), number);
  }
  std::vector<PendingEvent> events;
  if (!d.bAbort.load()) {
    unsigned long long highest = highestConnectionNumber(d);
    debugText("processRecv: socket %d (%d) ConnectionNumber=%llu, highest=%llu '%s'", sock, d.deviceId.load(), number,
              highest, d.identity.name);
    if (number < highest) {
      debugText("processRecv: Not latest connection (%llu<%llu) for '%s' socket %d (%d), aborting", number, highest,
                d.identity.name, sock, d.deviceId.load());
      d.bAbort = 1;
    }
  }
  if (!d.bAbort.load()) {
    bool found = reconnectCollect(d, events);
    if (!d.bAbort.load()) {
      if (found) {
        debugText("processRecv:%d: sending EVENT_RECONNECT (seq=%u) for socket %d (%d) (0x%x) MAC=%s", __LINE__,
                  d.identity.statusSequence, sock, d.deviceId.load(), d.identity.status, mac(d).c_str());
        if (d.inUse.load())
          debugText("processRecv: Connection socket %d (%d) already inUse by %d", sock, d.deviceId.load(),
                    d.inUse.load());
      } else {
        debugText("processRecv:%d: sending EVENT_NEW_CONNECTION (seq=%u) for socket %d (%d) MAC=%s", __LINE__,
                  d.identity.statusSequence, sock, d.deviceId.load(), mac(d).c_str());
      }
      d.state = STATE_RUNNING;
      // The record raises its own announcement; &d stays valid on its thread.
      events.push_back({found ? EVENT_RECONNECT : EVENT_NEW_CONNECTION, d.deviceId.load(), nullptr, {}});
    }
  }
  debugText("processRecv: socket %d (%d) CriticalSectionReconnect leaving critical section for socket %d (%d), bAbort=%d",
            sock, d.deviceId.load(), sock, d.deviceId.load(), d.bAbort.load());
  g_reconnectSection.leave();
  for (PendingEvent& e : events) {
    DeviceIdentity* who = e.device ? &e.device->identity : &d.identity;
    if (e.code == EVENT_DEVICE_CLEARED)
      raiseEvent(e.code, e.deviceId, who, e.text.data());
    else
      raiseEvent(e.code, e.deviceId, who, nullptr);
  }
}

bool doConnectionState(DeviceRecord& d, std::uint64_t nowMs) {
  TcpLink& t = d.tcp;
  int sock = d.socket.load(), id = d.deviceId.load();
  int state = d.state.load();
  // Whatever the step, a connection that has not finished its handshake in
  // time is ended: a peer that stops half-way must not keep a thread and a
  // descriptor for ever.
  if (state != STATE_FAILED_AUTHENTICATION && nowMs > t.startMs &&
      nowMs - t.startMs > static_cast<std::uint64_t>(g_timings.handshakeMs)) {
    debugText("doConnectionState: Handshake not finished after %d ms (state %d), disconnecting from socket %d (%d) "
              "MAC=%s",
              g_timings.handshakeMs, state, sock, id, mac(d).c_str());
    return false;
  }
  switch (state) {
    case STATE_NOTHING: {
      if (nowMs - t.nameRequestMs <= static_cast<std::uint64_t>(g_timings.identifyMs)) return true;
      static const std::uint8_t zero[6] = {};
      if (std::memcmp(d.identity.mac, zero, 6) == 0) {
        static const std::uint8_t bye[2] = {DLE, 0x08};
        sendUnblocked(d, bye, 2, 0, false);
        platform::sleepMs(g_timings.noMacPauseMs);
        debugText("doConnectionState: No MAC address received after 10 seconds, disconnecting from socket %d (%d)",
                  sock, id);
        return false;
      }
      if (t.nameRequests < 3) {
        ++t.nameRequests;
        t.nameRequestMs = nowMs;
        debugText("doConnectionState: Re-requesting intercom name from socket %d (%d)", sock, id);
        static const std::uint8_t ask[2] = {DLE, 0x2F};
        sendUnblocked(d, ask, 2, 0, false);
      }
      return true;
    }
    case STATE_WAIT_RESPONSE:
      if (nowMs - t.startMs > static_cast<std::uint64_t>(g_timings.authenticationMs)) {
        debugText("doConnectionState: No Authentication Response recieved after 10 seconds, disconnecting from Socket %d (%d)",
                  sock, id);
        return false;
      }
      return true;
    case STATE_FAILED_AUTHENTICATION: {
      debugText("doConnectionState: BAD Authenication receved for intercom '%s', socket %d (%d), disconnecting",
                d.identity.name, sock, id);
      ZuTextCode data{"Authentication from Server failed", 2};
      raiseEvent(EVENT_AUTHENTICATION_FAILED, id, &d.identity, &data);
      return false;
    }
    default: return true;
  }
}

namespace {

void closeRtpSocket(DeviceRecord& d) {
  if (d.tcp.rtpSocket >= 0) {
    ::close(d.tcp.rtpSocket);
    d.tcp.rtpSocket = -1;
  }
}

// The per-connection RTP socket for sessions opened with ZU_OPEN_UDP_RTP:
// a UDP socket on the local address of the TCP connection.
void setupUdpRtp(DeviceRecord& d) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    debugText("doSetupUdpRtp:UDP Command Bind Failed for port %d, error = %d", 0, errno);
    return;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    debugText("doSetupUdpRtp:UDP Command Bind Failed for port %d, error = %d", 0, errno);
    ::close(fd);
    return;
  }
  int sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
  debugText("doSetupUdpRtp: socket %d (%d) RTP socket %d has %d bytes in send buffer", d.socket.load(),
            d.deviceId.load(), fd, sndbuf);
  d.tcp.rtpSocket = fd;
}

// The keep-alive step; false (with the reason) to end the connection.
bool keepAlive(DeviceRecord& d, std::uint64_t now, int& reason) {
  TcpLink& t = d.tcp;
  std::uint64_t silence = now - t.lastDataMs;
  SessionPtr owner = d.owner.lock();
  std::uint64_t interval = static_cast<std::uint64_t>(owner ? owner->keepAliveSeconds.load() : 5) * 1000;
  bool capable = (d.capabilities.load() & 0x0800) != 0;
  bool due = (t.pingErrorPending && silence > static_cast<std::uint64_t>(g_timings.pingErrorRetryMs)) ||
             (capable && silence > interval + static_cast<std::uint64_t>(g_timings.keepAliveExtraMs)) ||
             (t.awaitingDevicePing.load() && silence > static_cast<std::uint64_t>(g_timings.pingAnswerMs)) ||
             (!capable && silence > static_cast<std::uint64_t>(g_timings.pingSilenceMs));
  if (!due) return true;
  t.lastDataMs = now;
  int sock = d.socket.load(), id = d.deviceId.load();
  static const std::uint8_t ping[2] = {DLE, 0x06};
  if (!t.awaitingDevicePing.load() && sendUnblocked(d, ping, 2, 0, true) == 2) {
    t.pingErrorPending = false;
    if (icomConfigBit(d, ZU_REC_FLAGS_140, ZU_REC_ANSWERS_PINGS)) t.awaitingDevicePing = true;
    if (t.badPingRunning) {
      debugText("Bad Ping cleared on %d (%d)", sock, id);
      t.badPingRunning = false;
    }
    return true;
  }
  if (!t.pingErrorPending) {
    t.pingErrorPending = true;
    debugText("threadConnection: Ping error on %d (%d) MAC=%s", sock, id, mac(d).c_str());
  }
  int err = sock >= 0 ? socketError(sock) : 0;
  if (t.awaitingDevicePing.load()) {
    debugText("threadConnection: Closing due to no PING response on %d (%d) MAC=%s '%s'", sock, id, mac(d).c_str(),
              d.identity.name);
    reason = 5;
    return false;
  }
  if (err == 0) {
    ++t.failedPings;
    if (!t.badPingRunning) {
      t.badPingRunning = true;
      t.badPingStartMs = now;
      t.failedPings = 0;
    } else if (now - t.badPingStartMs > static_cast<std::uint64_t>(g_timings.badPingMs)) {
      debugText("threadConnection: Closing due to socket %d (%d) MAC=%s '%s' locked for over 5 seconds (%d). %d Pings "
                "failed",
                sock, id, mac(d).c_str(), d.identity.name, static_cast<int>((now - t.badPingStartMs) / 1000),
                t.failedPings);
      reason = 6;
      return false;
    }
    return true;
  }
  if (err == EAGAIN || err == EWOULDBLOCK) return true;
  debugText("threadConnection: Closing due to ping error on %d (%d) MAC=%s '%s'", sock, id, mac(d).c_str(),
            d.identity.name);
  reason = 7;
  return false;
}

}  // namespace

void threadConnection(DeviceRecord* dp) {
  DeviceRecord& d = *dp;
  TcpLink& t = d.tcp;
  d.threadIcomID = platform::currentThreadId();
  platform::setCurrentThreadPriority(libraryOptions().threadPriority.load());
  int id = d.deviceId.load();
  {
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &d.identity.address.sin_addr, addr, sizeof addr);
    debugText("threadConnection: Starting Intercom Thread for Socket %d (%d) MAC=%s from %s:%d nConnectionNumber=%llu",
              d.socket.load(), id, mac(d).c_str(), addr, ntohs(d.identity.address.sin_port),
              static_cast<unsigned long long>(t.nConnectionNumber));
  }
  SessionPtr owner = d.owner.lock();
  if (owner && owner->udpRtpPerConnection) setupUdpRtp(d);
  owner.reset();
  d.identity.status = makeDeviceStatus(d, 1);

  int reason = 0;
  bool stopped = false;
  bool gotData = true;
  try {
    for (;;) {
      t.whereWasI = 1;
      int fd = d.socket.load();
      if (!gotData && fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, kConnectionPollMs);
      }
      if (stopSignal(StopRole::Connection).raised()) {
        stopped = true;
        reason = 1;
        break;
      }
      if (d.bAbort.load()) {
        reason = 2;
        break;
      }
      std::uint64_t now = platform::monotonicMs();
      t.whereWasI = 2;
      if (d.state.load() != STATE_RUNNING && !doConnectionState(d, now)) {
        reason = 3;
        break;
      }
      sendDeviceTime(d, false);
      fd = d.socket.load();
      if (fd < 0) {
        reason = 4;
        break;
      }
      t.whereWasI = 3;
      int carried = d.carryLen;
      ssize_t n = ::recv(fd, d.buf.recvBuffer + carried, static_cast<size_t>(kRecvBufferSize - carried), 0);
      if (n > 0) {
        t.lastDataMs = now;
        gotData = true;
        t.totalBytes += static_cast<std::uint32_t>(n);
        t.whereWasI = 4;
        processReceived(d, static_cast<int>(n));
        continue;
      }
      gotData = false;
      if (n == 0) {
        reason = 11;
        break;
      }
      int e = errno;
      if (e == EINTR) continue;
      if (d.threadFirmwareID.load()) continue;
      if (e != EAGAIN && e != EWOULDBLOCK) {
        debugText("threadConnection error for socket %d = %d", fd, e);
        reason = 4;
        break;
      }
      t.whereWasI = 5;
      if (!keepAlive(d, now, reason)) break;
    }
  } catch (...) {
    debugText("threadConnection: Caught thread crash for socket %d (%d) MAC=%s, whereWasI=%d - exitting",
              d.socket.load(), d.deviceId.load(), mac(d).c_str(), t.whereWasI.load());
    debugText("threadConnection: closing socket %d (%d) MAC=%s after caught", d.socket.load(), d.deviceId.load(),
              mac(d).c_str());
    abortRecord(d);
    reason = 2;
  }

  t.howILeft = reason;
  int sock = d.socket.load();
  id = d.deviceId.load();
  debugText("threadConnection: Connection loop for socket %d (%d) MAC=%s '%s' exitted", sock, id, mac(d).c_str(),
            d.identity.name);
  // Only shut down: the descriptor is closed with the record, once no
  // export that may have loaded its number holds the record any more.
  d.shutdownSocket();

  if (!stopped) {
    d.identity.status = makeDeviceStatus(d, 0);
    if (d.state.load() == STATE_RUNNING) {
      bool aborted = d.bAbort.load() != 0;
      if (aborted)
        debugText("threadConnection: sending EVENT_DISCONNECT (Aborted) (seq=%u) for socket %d (%d) MAC=%s (0x%x)",
                  d.identity.statusSequence, sock, id, mac(d).c_str(), d.identity.status);
      else {
        d.bAbort = 1;
        debugText("threadConnection: sending EVENT_DISCONNECT (Not aborted) (seq=%u) for socket %d (%d) MAC=%s (0x%x)",
                  d.identity.statusSequence, sock, id, mac(d).c_str(), d.identity.status);
      }
      if (!t.disconnectSent.exchange(true)) raiseEvent(EVENT_DISCONNECT, id, &d.identity, nullptr);
    }
  }
  {
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &d.identity.address.sin_addr, addr, sizeof addr);
    debugText("threadConnection: Closing socket %d (%d) MAC=%s '%s' (%d) %s from %s:%d status=%d", sock, id,
              mac(d).c_str(), d.identity.name, reason, d.bAbort.load() ? "Aborted" : "", addr,
              ntohs(d.identity.address.sin_port), d.identity.status);
  }
  closeRtpSocket(d);
  t.awaitingDevicePing = false;
  // The record cannot be used for commands any more. An "in use" report
  // ends with its connection; a record left marked in use would never be
  // collected.
  d.bAbort = 1;
  d.inUse = 0;
  d.timeDeleted = std::time(nullptr);
  debugText("threadConnection: Ending thread for Socket %d (%d) MAC=%s nConnectionNumber=%llu, Stack Usage %d", sock,
            id, mac(d).c_str(), static_cast<unsigned long long>(t.nConnectionNumber), stackUsage());
  d.threadIcomID = 0;
}

namespace {

// The listener owns its socket and closes it when it ends: a stop that
// cannot join it (it was called from a callback on this thread) must not
// close a descriptor the thread still polls.
void threadListen(ZuSession* s, int listenFd) {
  LibraryOptions& options = libraryOptions();
  std::atomic<int>& whereAmI = listenerWhereAmI();
  int port = ntohs(s->listenAddress.sin_port);
  if (!startWorkerThread(*s)) debugText("threadListen: Failed to start threadWorker");
  if (options.debugFlag.load()) debugText("Started threadListen for port %d with socket %d", port, listenFd);
  if (::listen(listenFd, 10) != 0) debugText("threadListen: listen failed for socket %d - error = %d", listenFd, errno);
  ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  SessionPtr session = findSession(s->handle);
  try {
    for (;;) {
      whereAmI = 1;
      pollfd p{listenFd, POLLIN, 0};
      ::poll(&p, 1, kListenerPollMs);
      if (stopSignal(StopRole::Listener).raised()) break;
      sockaddr_in peer{};
      socklen_t peerLen = sizeof peer;
      int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR)
          debugText("threadListen: Bad Accept Occurred (%d) - error = %d", listenFd, e);
        continue;
      }
      whereAmI = 2;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      DevicePtr d = newDeviceRecord("threadListen");
      d->tcp.nConnectionNumber = ++g_connectionNumber;
      d->adoptSocket(fd);
      d->stopEvent.reset();
      d->owner = session;
      std::memcpy(&d->identity.address, &peer, sizeof peer);
      NamedHold hold(deviceList().newDeviceSection(), "threadListen()", "GetNewID");
      int id = getNewID();
      if (id < 0) debugText("threadListen: Device sockets can not be negative, but... (%d)", id);
      d->deviceId = id;
      std::uint64_t now = platform::monotonicMs();
      d->tcp.startMs = d->tcp.lastDataMs = d->tcp.nameRequestMs = now;
      d->started = true;
      d->threadIcomID = 1;  // until the thread stores its own id
      // The thread keeps its record alive while it runs (a host may stop the
      // library from a callback on it, and the record's socket stays open as
      // long as the record lives). A weak capture: the record owns the
      // Thread, which owns this function.
      std::weak_ptr<DeviceRecord> weak = d;
      if (!d->connectionThread.start(
              [weak] {
                if (DevicePtr self = weak.lock()) threadConnection(self.get());
              },
              std::max(kConnectionStack, kThreadStackBytes), options.threadPriority.load())) {
        debugText("threadListen: *** Failed to start threadConnection for socket %d (%d).  Error = %d", fd, id, errno);
        d->threadIcomID = 0;
        d->shutdownSocket();  // closed as d goes out of scope
        continue;
      }
      linkDevice(d, "threadListen");
    }
  } catch (...) {
    debugText("threadListen: Caught thread error = listenerWhereAmI = %d - exitting", whereAmI.load());
  }
  whereAmI = -1;
  ::close(listenFd);
  debugText("Stopped threadListen %d", port);
  debugText("threadListen: Stack Usage %d", stackUsage());
}

}  // namespace

bool startListenThread(ZuSession& session) {
  ZuSession* s = &session;
  int fd = session.listenSocket;
  return session.threadListen.start([s, fd] { threadListen(s, fd); }, kThreadStackBytes, 0);
}

}  // namespace tarnbridge
