#include "app/lifecycle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstring>

#include "devices/device_io.h"
#include "devices/device_list.h"
#include "firmware/firmware_job.h"
#include "platform/thread.h"
#include "rtp/shared_rtp.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "app/lifecycle_steps.h"
#include "runtime/threads.h"
#include "runtime/timer.h"
#include "stun/stun.h"
#include "tcp/connection.h"

using namespace tarnbridge;

namespace tarnbridge {

namespace {

// Joins a thread of a session, unless it is the calling thread (a host that
// calls ZuStop from inside a callback): that one ends by itself once its
// callback returns and is joined by the next start, stop, close or unload.
// Another path may join the same thread at the same time (ZuRTPConfig ends
// the shared RTP thread under its own lock): the Thread joins it once and
// lets the other caller wait for that join.
void joinThread(ZuSession&, platform::Thread& t) {
  const unsigned id = t.id();
  if (id != 0 && id == platform::currentThreadId()) return;
  t.join();
}

void raiseAllStopSignals() {
  stopControl().raiseAll();
}
void clearAllStopSignals() {
  stopControl().clearAll();
}

// Threads left from an earlier stop that could not join them (see joinThread).
void joinLeftoverThreads() {
  for (const SessionPtr& s : sessionList()) {
    joinThread(*s, s->threadSharedRTP);
    joinThread(*s, s->threadListen);
    joinThread(*s, s->threadWorker);
    joinThread(*s, s->threadUDPRecv);
  }
}

bool validPriority(int p) {
  switch (p) {
    case -15:
    case -2:
    case -1:
    case 0:
    case 1:
    case 2:
    case 15:
      return true;
    default:
      return false;
  }
}

// True when tid runs one of the threads a session owns (UDP receive,
// listener, collector, shared RTP).
bool isSessionThread(unsigned tid) {
  for (const SessionPtr& s : sessionList()) {
    platform::CsGuard g(s->threadLock);
    for (const platform::Thread* t :
         {&s->threadUDPRecv, &s->threadListen, &s->threadWorker, &s->threadSharedRTP})
      if (t->joinable() && t->id() == tid) return true;
  }
  return false;
}

// The lifecycle lock for one export. Its holder may wait for events in
// flight, for callbacks and for library threads to end, so a host callback
// that waited for the lock could keep the holder waiting for ever while the
// holder keeps it. An export called from inside a callback therefore never
// waits: when another lifecycle call is in progress it gets no lock, and
// the export returns ZU_ERR_BUSY. (The lock is recursive: a callback raised
// by the holder's own thread gets it.)

std::atomic<void (*)()> g_waitHook{nullptr};

class LifecycleGuard {
 public:
  LifecycleGuard() : lock_(lifecycleLock()) {
    if (insideCallback()) {
      held_ = lock_.tryEnter();
    } else {
      if (void (*hook)() = g_waitHook.load()) hook();
      lock_.enter();
      held_ = true;
    }
  }
  ~LifecycleGuard() {
    if (held_) lock_.leave();
  }
  LifecycleGuard(const LifecycleGuard&) = delete;
  LifecycleGuard& operator=(const LifecycleGuard&) = delete;
  bool held() const { return held_; }

 private:
  platform::CriticalSection& lock_;
  bool held_ = false;
};

}  // namespace

void setLifecycleWaitHook(void (*hook)()) {
  g_waitHook = hook;
}

void StopThreads(ZuSession* session) {
  std::vector<SessionPtr> all = sessionList();
  if (session)
    debugText("StopThreads(0x%x)", static_cast<unsigned>(session->handle));
  else
    debugText("StopThreads()");

  // Level-triggered: every thread of every session sees its signal at its
  // next poll and ends; then each family is joined in turn.
  raiseAllStopSignals();
  for (auto& s : all) joinThread(*s, s->threadSharedRTP);
  // The listener starts the collector: once it has ended, the collector has
  // been started or never will be, so it is joined after the listener.
  for (auto& s : all) joinThread(*s, s->threadListen);
  for (auto& s : all) joinThread(*s, s->threadWorker);
  for (auto& s : all) joinThread(*s, s->threadUDPRecv);
  // Sockets are closed only after the threads that read them have ended.
  stopStepCloseAdapterSockets();
  stopStepFreeAdapters();
  for (auto& s : all) {
    // The listener closes its own socket as it ends (possibly only after
    // this, when the stop was called from a callback on it).
    s->listenSocket = -1;
    s->started = false;
  }

  platform::sleepMs(100);
  stopStepKeyDebounce();

  // Device records are library-wide: every session loses them. Take them off
  // the list under the exclusive hold, stop their threads after leaving it
  // (those threads may need shared holds), and let the last owner free them.
  std::vector<DevicePtr> records = takeAllDevices(session ? "StopThreads(pd)" : "StopThreads()");
  for (auto& d : records) releaseSocketThread(*d);
  records.clear();
  // A stop from a firmware transfer's callback cannot wait for that
  // transfer: it is cut here, and its final status raised now.
  cutCallingThreadsTransfers();

  if (session) {
    stopStepSessionRecords(*session);
  } else {
    for (auto& s : all) stopStepSessionRecords(*s);
  }
}

void unloadLibrary() {
  platform::CsGuard g(lifecycleLock());
  stopControl().flag = 1;
  waitForEventsToDrain();
  StopThreads(nullptr);
  for (const SessionPtr& s : sessionList()) {
    s->closed = true;
    unlinkSession(s->handle);
  }
  stopStun();
  StopTimer();
}

}  // namespace tarnbridge

extern "C" {

TARNBRIDGE_API int ZuOpen(int* outHandle, int* flags, ZuEventCallback callback, void* userData) {
  if (!outHandle) return ZU_ERR_INVALID;
  LifecycleGuard g;
  if (!g.held()) return ZU_ERR_BUSY;
  const int f = flags ? *flags : 0;
  // Filled in before the session is linked: event delivery on library
  // threads walks the session list and reads these.
  SessionPtr s = openSession([&](ZuSession& n) {
    n.keepAliveSeconds = 5;
    n.userData = userData;
    n.callback = callback;
    n.stdcallFlag = (f & ZU_OPEN_STDCALL_CALLBACK) != 0;
    n.udpRtpPerConnection = (f & ZU_OPEN_UDP_RTP) != 0;
  });
  if (!s) return ZU_ERR_BUSY;
  openStepRtpPortPool(*s);
  bumpNextDeviceId();
  *outHandle = s->handle;  // before anything can fail
  if (!openStepAdapterSockets(*s)) {
    // A session that failed to open is gone at once: the host, which may
    // free its user data now, is never called for it again. Its handle is
    // refused by every export (ZuClose does nothing with it).
    unlinkSession(s->handle);
    s->closed = true;
    waitForSessionCallbacks(s.get());
    // With no session left, nothing keeps the half-made adapter sockets.
    if (sessionCount() == 0) stopStepFreeAdapters();
    return ZU_ERR_SOCKET;
  }
  sessionText(s.get(), "ZuOpen Called");
  if (flags) *flags = 0;
  StartTimer();
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuStart(int handle, const ZuListenAddress* listenAddress, int threadPriority, int, int,
                           char* outText, int* outValue) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  LibraryOptions& options = libraryOptions();
  StopControl& stop = stopControl();
  LifecycleGuard g;
  if (!g.held()) return ZU_ERR_BUSY;
  // Looked up again under the lock: a ZuClose may have ended the session
  // while this call waited for it.
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  sessionText(s.get(), "ZuStart Called - Version is %s (%s)", options.versionText.c_str(),
              options.isXP ? "XP" : "Not XP");
  if (!validPriority(threadPriority)) {
    debugText("ZuStart: Invalid threadPriority %d detected, set to THREAD_PRIORITY_NORMAL (0)",
              threadPriority);
    threadPriority = 0;
  }
  options.threadPriority = threadPriority;
  if (!listenAddress) return ZU_ERR_INVALID;
  // A restart ends and starts the sessions' own threads again; the thread
  // that asks for it cannot be one of them, since it cannot end itself.
  if (insideCallback() && isSessionThread(platform::currentThreadId())) {
    debugText("ZuStart: Can not restart from one of the library's own threads");
    return ZU_ERR_BUSY;
  }
  // A second start of a running session restarts it.
  if (s->started) {
    stop.flag = 1;
    waitForEventsToDrain();
    StopThreads(s.get());
  }
  std::memcpy(&s->listenAddress, listenAddress, sizeof s->listenAddress);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    debugText("ZuStart: Failed to get a QOS listener socket");
    return ZU_ERR_SOCKET;
  }
  int one = 1;
  // Without address reuse a restart within the TIME_WAIT period would fail.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = listenAddress->sin_port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    sessionText(s.get(), "ZuStart:Bind Failed for device port %d", ntohs(listenAddress->sin_port));
    ::close(fd);
    return ZU_ERR_SOCKET;
  }
  s->listenSocket = fd;

  // Threads of an earlier run have all seen the raised signals by now.
  const int wasStopped = stop.flag.load();
  if (wasStopped) joinLeftoverThreads();
  stop.flag = 0;
  clearAllStopSignals();

  // A thread that cannot be started fails the start: what this call set up
  // is undone (the thread that did start is stopped and joined, the
  // listener socket closed), so the session is as before and a later
  // ZuStart can succeed.
  auto undoStart = [&] {
    stopSignal(StopRole::UdpRecv).raise();
    joinThread(*s, s->threadUDPRecv);
    ::close(fd);
    s->listenSocket = -1;
    s->started = false;
    if (wasStopped) stop.flag = 1;
    return ZU_ERR_THREAD;
  };
  if (!startStepUdpReceive(*s)) {
    debugText("ZuStart: Failed to start threadUDPRecv");
    return undoStart();
  }
  // The TCP listener starts the collector.
  if (!startListenThread(*s)) {
    debugText("ZuStart: Failed to start threadListen");
    return undoStart();
  }
  s->started = true;

  if (outValue) *outValue = 0;
  if (outText) outText[0] = 0;
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuStartAtAddress(int handle, const char* address, int port, int threadPriority, int r1,
                                    int r2, char* outText, int* outValue) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (!address) return ZU_ERR_INVALID;
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // The listener binds to every local address whatever the text says.
  if (inet_pton(AF_INET, address, &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_NONE);
  return ZuStart(handle, &a, threadPriority, r1, r2, outText, outValue);
}

TARNBRIDGE_API int ZuStop(int handle) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  LifecycleGuard g;
  if (!g.held()) return ZU_ERR_BUSY;
  SessionPtr s = findSession(handle);  // a ZuClose may have ended it meanwhile
  if (!s) return ZU_ERR_SESSION;
  stopControl().flag = 1;
  raiseAllStopSignals();
  waitForEventsToDrain();
  StopThreads(s.get());
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuClose(int handle) {
  if (!findSession(handle)) return ZU_SUCCESS;
  LifecycleGuard g;
  if (!g.held()) return ZU_ERR_BUSY;
  SessionPtr s = findSession(handle);  // another ZuClose may have ended it meanwhile
  if (!s) return ZU_SUCCESS;
  sessionText(s.get(), "ZuClose Called");
  // A session closed while its threads run is stopped first, so no thread
  // goes on working for a session that no longer exists.
  if (s->started) {
    stopControl().flag = 1;
    raiseAllStopSignals();
    waitForEventsToDrain();
    StopThreads(s.get());
  }
  unlinkSession(handle);
  s->closed = true;
  // A ZuRTPConfig that raced the stop (or came while the session was not
  // started) may have made a shared port; none can be made from now on.
  releaseSharedRtp(*s);
  waitForSessionCallbacks(s.get());
  // The timer service is library-wide: it stops with the last open session,
  // so threads of other sessions keep counting.
  // So does the STUN listener, which ZuStop leaves running, and so do the
  // adapter sockets of a session that was never started (a stop frees
  // them; the next ZuOpen makes them again).
  if (sessionCount() == 0) {
    stopStepFreeAdapters();
    stopStun();
    StopTimer();
  }
  return ZU_SUCCESS;
}

}  // extern "C"
