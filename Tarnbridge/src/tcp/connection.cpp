#include "tcp/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

#include "TarnbridgeEvents.h"
#include "rtp/device_rtp.h"
#include "devices/collector.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "devices/key_debounce.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/thread.h"
#include "rtp/rtp_receive.h"
#include "rtp/rtp_socket.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/threads.h"
#include "protocol/commands.h"
#include "tcp/device_time.h"
#include "tcp/framing.h"
#include "tcp/handshake.h"
#include "devices/status_words.h"
#include "tcp/timings.h"

namespace tarnbridge {

namespace {

std::atomic<std::uint64_t> g_connectionNumber{0};

constexpr std::size_t kConnectionStack = 30720;
// Longest idle wait of a running connection (data, a stop and an abort
// wake it at once; the keep-alive step shortens the wait to when it is
// due): what it notices without being woken, it notices within this.
constexpr int kConnectionIdleWaitMs = 1000;
// Longest idle wait of the listener when the stop signal wakes it.
constexpr int kListenerIdleWaitMs = 1000;

std::string mac(const DeviceRecord& d) {
  return d.macString();
}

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

void abortRecord(DeviceRecord& o) {
  o.bAbort = 1;
  o.bAbortSend = 1;
  o.stopEvent.set();
  stopControl().connectionBell.ring();
}

// The keep-alive step; false (with the reason) to end the connection.
bool keepAlive(DeviceRecord& d, std::uint64_t now, ConnectionEnd& reason) {
  TcpLink& t = d.tcp;
  const ConnectionTimings& timings = connectionTimings();
  std::uint64_t silence = now - t.lastDataMs;
  SessionPtr owner = d.owner.lock();
  std::uint64_t interval = static_cast<std::uint64_t>(owner ? owner->keepAliveSeconds.load() : 5) * 1000;
  bool capable = (d.capabilities.load() & kCapKeepAlive) != 0;
  bool due = (t.pingErrorPending && silence > static_cast<std::uint64_t>(timings.pingErrorRetryMs)) ||
             (capable && silence > interval + static_cast<std::uint64_t>(timings.keepAliveExtraMs)) ||
             (t.awaitingDevicePing.load() && silence > static_cast<std::uint64_t>(timings.pingAnswerMs)) ||
             (!capable && silence > static_cast<std::uint64_t>(timings.pingSilenceMs));
  if (!due) return true;
  t.lastDataMs = now;
  // Plain audio from the host (its own, or a group's) is on the wire: a
  // ping would be heard as audio (and never answered). The audio going out
  // is the sign of life.
  if (d.audio.plainAudioOnWire()) return true;
  int sock = d.socket.load(), id = d.deviceId.load();
  static const std::uint8_t ping[2] = {DLE, wire(HostCommand::Ping)};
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
    debugText("threadConnection: Closing due to no PING response on %d (%d) MAC=%s '%s'", sock, id,
              mac(d).c_str(), d.name().c_str());
    reason = ConnectionEnd::NoPingAnswer;
    return false;
  }
  if (err == 0) {
    ++t.failedPings;
    if (!t.badPingRunning) {
      t.badPingRunning = true;
      t.badPingStartMs = now;
      t.failedPings = 0;
    } else if (now - t.badPingStartMs > static_cast<std::uint64_t>(timings.badPingMs)) {
      debugText(
          "threadConnection: Closing due to socket %d (%d) MAC=%s '%s' locked for over 5 seconds (%d). %d "
          "Pings "
          "failed",
          sock, id, mac(d).c_str(), d.name().c_str(), static_cast<int>((now - t.badPingStartMs) / 1000),
          t.failedPings);
      reason = ConnectionEnd::PingsStalled;
      return false;
    }
    return true;
  }
  if (err == EAGAIN || err == EWOULDBLOCK) return true;
  debugText("threadConnection: Closing due to ping error on %d (%d) MAC=%s '%s'", sock, id, mac(d).c_str(),
            d.name().c_str());
  reason = ConnectionEnd::PingError;
  return false;
}

// Milliseconds until the keep-alive step is next due (the conditions of
// keepAlive, each as the time its silence runs out), at most `cap`.
int untilKeepAliveDue(DeviceRecord& d, std::uint64_t now, int cap) {
  TcpLink& t = d.tcp;
  const ConnectionTimings& timings = connectionTimings();
  SessionPtr owner = d.owner.lock();
  std::uint64_t interval = static_cast<std::uint64_t>(owner ? owner->keepAliveSeconds.load() : 5) * 1000;
  bool capable = (d.capabilities.load() & kCapKeepAlive) != 0;
  std::uint64_t due = UINT64_MAX;
  auto after = [&](bool applies, std::uint64_t silence) {
    if (applies) due = std::min(due, t.lastDataMs + silence + 1);
  };
  after(t.pingErrorPending, static_cast<std::uint64_t>(timings.pingErrorRetryMs));
  after(capable, interval + static_cast<std::uint64_t>(timings.keepAliveExtraMs));
  after(t.awaitingDevicePing.load(), static_cast<std::uint64_t>(timings.pingAnswerMs));
  after(!capable, static_cast<std::uint64_t>(timings.pingSilenceMs));
  if (due <= now) return 0;
  return static_cast<int>(std::min<std::uint64_t>(due - now, static_cast<std::uint64_t>(cap)));
}

// The wait of a pass that found no data. A running connection sleeps on
// its socket, the stop signal and the abort bell until its keep-alive step
// is due; one still being identified (its hand-shake steps are timed) polls
// its socket for the short pass.
void waitForWork(DeviceRecord& d, int fd) {
  int stopFd = stopSignal(StopRole::Connection).pollFd();
  platform::WakeBell& bell = stopControl().connectionBell;
  int rtp = d.tcp.rtpSocket;  // RTP packets wake it too
  if (d.state.load() != STATE_RUNNING || stopFd < 0 || bell.pollFd() < 0) {
    pollfd p[2] = {{fd, POLLIN, 0}, {rtp, POLLIN, 0}};
    ::poll(p, 2, kConnectionPollMs);
    return;
  }
  if (d.bAbort.load()) return;  // asked to end before the bell could wake it
  pollfd p[4] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}, {bell.pollFd(), POLLIN, 0}, {rtp, POLLIN, 0}};
  ::poll(p, 4, untilKeepAliveDue(d, platform::monotonicMs(), kConnectionIdleWaitMs));
  if (p[2].revents & POLLIN) bell.take();
}

// The play thread has not yet ended (its last event not yet raised).
bool playRunning(const DeviceRecord& d) {
  return d.audio.playThreads.load() > 0;
}

// Waits in 10 ms polls while `running()` holds, calling `late(count)` every
// 10 s; the number of such 10 s periods. A library stop ends the wait: the
// stop joins the record's threads itself (and one of them may be the very
// thread that asked for the stop, from a host callback).
template <class Running, class Late>
int waitWhileRunning(Running running, Late late) {
  int timeouts = 0;
  std::uint64_t last = platform::monotonicMs();
  while (running() && !stopRequested()) {
    platform::sleepMs(10);
    std::uint64_t now = platform::monotonicMs();
    if (now - last >= 10000) {
      last = now;
      late(++timeouts);
    }
  }
  return timeouts;
}

// The end of a connection, after its socket was closed, before the host is
// told of it: a clip being played ends first, so EVENT_AUDIO_DONE reaches
// the host before EVENT_DISCONNECT.
void endPlayBeforeDisconnect(DeviceRecord& d, int sock, int id) {
  if (!playRunning(d)) return;
  std::string m = mac(d);
  debugText("threadConnection: ending playing thread for socket %d (%d) MAC=%s", sock, id, m.c_str());
  d.audio.abortImmediately = true;
  d.stopEvent.set();  // wakes its waits at once
  d.audio.wakeReader();
  int count = waitWhileRunning([&] { return playRunning(d); },
                               [&](int n) {
                                 debugText(
                                     "threadConnection: ending playing thread before EVENT_DISCONNECT, 10 second "
                                     "timeout waiting for threadID (0x%x), socket %d (%d) MAC=%s, "
                                     "sendWhereAmI=%d, count=%d ***",
                                     d.threadID.load(), sock, id, m.c_str(), d.audio.whereAmI.load(), n);
                               });
  debugText("threadConnection: ended playing thread for socket %d (%d) MAC=%s count=%d", sock, id, m.c_str(),
            count);
}

// The last step of a connection's end: the threads that still work for the
// record (data sender, play thread, firmware transfer) are told to stop and
// waited for, each in turn, so none outlives its connection.
void endWorkerThreads(DeviceRecord& d, int sock, int id) {
  if (!d.threadSendDataID.load() && !playRunning(d) && !d.threadFirmwareID.load()) return;
  d.bAbort = 1;
  d.bAbortSend = 1;
  d.audio.abortImmediately = true;
  d.stopEvent.set();
  d.audio.wakeReader();
  releaseRTPthread(d);
  std::string m = mac(d);
  auto report = [&](const char* name, int timeouts, int count) {
    if (timeouts)
      debugText("threadConnection: %s done for socket %d (%d) MAC=%s after %d 10 second timeout(s), count=%d ***",
                name, sock, id, m.c_str(), timeouts, count);
  };
  int n = waitWhileRunning([&] { return d.threadSendDataID.load() != 0; },
                           [&](int c) {
                             debugText(
                                 "threadConnection: 10 second timeout waiting for threadSendDataID (0x%x), socket "
                                 "%d (%d) MAC=%s, count=%d ***",
                                 d.threadSendDataID.load(), sock, id, m.c_str(), c);
                           });
  report("threadSendDataID", n, n);
  n = waitWhileRunning([&] { return playRunning(d); },
                       [&](int c) {
                         debugText(
                             "threadConnection: 10 second timeout waiting for threadID (0x%x), socket %d (%d) "
                             "MAC=%s, sendWhereAmI=%d, count=%d ***",
                             d.threadID.load(), sock, id, m.c_str(), d.audio.whereAmI.load(), c);
                       });
  report("threadID", n, n);
  n = waitWhileRunning([&] { return d.threadFirmwareID.load() != 0; },
                       [&](int c) {
                         debugText(
                             "threadConnection: 10 second timeout waiting for threadFirmwareID (0x%x), socket %d "
                             "(%d) MAC=%s, count=%d ***",
                             d.threadFirmwareID.load(), sock, id, m.c_str(), c);
                       });
  report("threadFirmwareID", n, n);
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
    sockaddr_in from = d.address();
    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    debugText(
        "threadConnection: Starting Intercom Thread for Socket %d (%d) MAC=%s from %s:%d "
        "nConnectionNumber=%llu",
        d.socket.load(), id, mac(d).c_str(), addr, ntohs(from.sin_port),
        static_cast<unsigned long long>(t.nConnectionNumber));
  }
  SessionPtr owner = d.owner.lock();
  // An RTP socket for sessions that asked for one per connection or share
  // one port.
  if (owner && (owner->udpRtpPerConnection || owner->sharedRtpEnabled.load())) doSetupUdpRtp(d, *owner);
  owner.reset();
  setStatus(d, kAudioIdle);

  ConnectionEnd reason = ConnectionEnd::None;
  bool stopped = false;
  bool gotData = true;
  try {
    for (;;) {
      t.whereWasI = 1;
      int fd = d.socket.load();
      if (!gotData && fd >= 0) waitForWork(d, fd);
      if (stopSignal(StopRole::Connection).raised()) {
        stopped = true;
        reason = ConnectionEnd::Stopped;
        break;
      }
      if (d.bAbort.load()) {
        reason = t.identityRefused ? ConnectionEnd::IdentityChanged : ConnectionEnd::Aborted;
        break;
      }
      std::uint64_t now = platform::monotonicMs();
      // A firmware transfer on this connection reads the endpoint's answer
      // itself: the reader leaves the socket alone meanwhile.
      if (d.tcpFirmwareUpdate.load() == kFirmwareOverTcpPaused) {
        t.lastDataMs = now;
        gotData = true;
        platform::sleepMs(kConnectionPollMs);
        continue;
      }
      t.whereWasI = 2;
      if (d.state.load() != STATE_RUNNING && !doConnectionState(d, now)) {
        reason = ConnectionEnd::HandshakeFailed;
        break;
      }
      // Time and keep-alive frames wait while a firmware transfer has the connection.
      if (!d.tcpFirmwareUpdate.load()) sendDeviceTime(d, false);
      if (d.tcp.rtpSocket >= 0) doRtpWork(d);
      fd = d.socket.load();
      if (fd < 0) {
        reason = ConnectionEnd::SocketError;
        break;
      }
      t.whereWasI = 3;
      int carried = d.carryLen;
      ssize_t n =
          ::recv(fd, d.stream->recvBuffer + carried, static_cast<size_t>(kRecvBufferSize - carried), 0);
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
        reason = ConnectionEnd::PeerClosed;
        break;
      }
      int e = errno;
      if (e == EINTR) continue;
      if (d.threadFirmwareID.load()) continue;
      if (e != EAGAIN && e != EWOULDBLOCK) {
        debugText("threadConnection error for socket %d = %d", fd, e);
        reason = ConnectionEnd::SocketError;
        break;
      }
      t.whereWasI = 5;
      if (d.tcpFirmwareUpdate.load()) {
        t.lastDataMs = now;
      } else if (!keepAlive(d, now, reason)) {
        break;
      }
    }
  } catch (...) {
    debugText("threadConnection: Caught thread crash for socket %d (%d) MAC=%s, whereWasI=%d - exitting",
              d.socket.load(), d.deviceId.load(), mac(d).c_str(), t.whereWasI.load());
    debugText("threadConnection: closing socket %d (%d) MAC=%s after caught", d.socket.load(),
              d.deviceId.load(), mac(d).c_str());
    abortRecord(d);
    reason = ConnectionEnd::Aborted;
  }

  t.howILeft = reason;
  int sock = d.socket.load();
  id = d.deviceId.load();
  debugText("threadConnection: Connection loop for socket %d (%d) MAC=%s '%s' exitted", sock, id,
            mac(d).c_str(), d.name().c_str());
  // The descriptor is freed now: senders reach it only under the record's
  // send lock, and closeSocket marks it closed under that lock first.
  d.closeSocket();
  endPlayBeforeDisconnect(d, sock, id);

  DeviceIdentity who = d.identitySnapshot();
  if (!stopped) {
    setStatus(d, 0);
    who = d.identitySnapshot();
    if (d.state.load() == STATE_RUNNING) {
      bool aborted = d.bAbort.load() != 0;
      if (aborted)
        debugText(
            "threadConnection: sending EVENT_DISCONNECT (Aborted) (seq=%u) for socket %d (%d) MAC=%s (0x%x)",
            who.statusSequence, sock, id, mac(d).c_str(), who.status);
      else {
        d.bAbort = 1;
        debugText(
            "threadConnection: sending EVENT_DISCONNECT (Not aborted) (seq=%u) for socket %d (%d) MAC=%s "
            "(0x%x)",
            who.statusSequence, sock, id, mac(d).c_str(), who.status);
      }
      // A debounced key of this endpoint being raised right now comes first;
      // any later one sees the abort and is dropped.
      endKeyReports(d);
      if (!t.disconnectSent.exchange(true)) raiseEvent(EVENT_DISCONNECT, id, &who, nullptr);
    }
  }
  {
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &who.address.sin_addr, addr, sizeof addr);
    debugText("threadConnection: Closing socket %d (%d) MAC=%s '%s' (%d) %s from %s:%d status=%d", sock, id,
              mac(d).c_str(), who.name, static_cast<int>(reason), d.bAbort.load() ? "Aborted" : "", addr,
              ntohs(who.address.sin_port), who.status);
  }
  releaseRTPthread(d);
  releaseRtpSocket(d);
  t.awaitingDevicePing = false;
  t.challenge.release();  // no answer to it is taken any more
  endWorkerThreads(d, sock, id);
  // The record cannot be used for commands any more. An "in use" report
  // ends with its connection; a record left marked in use would never be
  // collected.
  d.bAbort = 1;
  d.inUse = 0;
  d.timeDeleted = std::time(nullptr);
  debugText(
      "threadConnection: Ending thread for Socket %d (%d) MAC=%s nConnectionNumber=%llu, Stack Usage %d",
      sock, id, mac(d).c_str(), static_cast<unsigned long long>(t.nConnectionNumber), stackUsage());
  d.threadIcomID = 0;
}

namespace {

// Waits until a connection waits to be accepted or the listener's stop
// signal is raised (or the idle wait ends); true when the listener is to
// stop.
bool waitForConnection(int listenFd, platform::StopSignal& stop) {
  int stopFd = stop.pollFd();
  pollfd p[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  // Without a descriptor for the stop signal, poll at the listener's
  // interval to see it.
  ::poll(p, stopFd >= 0 ? 2 : 1, stopFd >= 0 ? kListenerIdleWaitMs : kListenerPollMs);
  return stop.raised();
}

// The listener owns its socket and closes it when it ends: a stop that
// cannot join it (it was called from a callback on this thread) must not
// close a descriptor the thread still polls.
void threadListen(ZuSession* s, int listenFd) {
  LibraryOptions& options = libraryOptions();
  std::atomic<int>& whereAmI = listenerWhereAmI();
  int port = ntohs(s->listenAddress.sin_port);
  if (!startWorkerThread(*s)) debugText("threadListen: Failed to start threadWorker");
  if (options.debugFlag.load()) debugText("Started threadListen for port %d with socket %d", port, listenFd);
  // Connections the kernel keeps waiting for accept. A site's endpoints come
  // back together after an outage; with a short queue those beyond it lose
  // their first SYN and wait out TCP's retransmission (1 s, 3 s, 7 s, ...).
  // The kernel caps the value at its own maximum.
  constexpr int kListenBacklog = 4096;
  if (::listen(listenFd, kListenBacklog) != 0)
    debugText("threadListen: listen failed for socket %d - error = %d", listenFd, errno);
  ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  SessionPtr session = findSession(s->handle);
  platform::StopSignal& stop = stopSignal(StopRole::Listener);
  try {
    for (;;) {
      whereAmI = 1;
      if (waitForConnection(listenFd, stop)) break;
      sockaddr_in peer{};
      socklen_t peerLen = sizeof peer;
      int fd =
          ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) continue;
        debugText("threadListen: Bad Accept Occurred (%d) - error = %d", listenFd, e);
        // The connection that could not be taken still waits in the
        // backlog, so the listening socket stays readable: wait on the stop
        // signal alone before the next try.
        if (stop.waitFor(kListenerPollMs)) break;
        continue;
      }
      whereAmI = 2;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // A ping that sits unacknowledged (the link died: no end ever comes)
      // fails the connection once the bound is up, instead of every send
      // succeeding into the system's buffer for many minutes.
      if (!platform::boundUnacknowledgedTime(fd, connectionTimings().deadLinkMs))
        debugText("threadListen: Could not bound the unacknowledged time of socket %d - error = %d", fd, errno);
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
        debugText("threadListen: *** Failed to start threadConnection for socket %d (%d).  Error = %d", fd,
                  id, errno);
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
  platform::CsGuard g(session.threadLock);
  return session.threadListen.start([s, fd] { threadListen(s, fd); }, kThreadStackBytes, 0);
}

}  // namespace tarnbridge
