// Sessions and their handles.
//
// A session holds the host's callback and user data, its listen address,
// its threads and its password records. The exported interface passes
// sessions as small integer handles; every export looks its handle up here
// and fails with ZU_ERR_SESSION when it is not an open session. Lookups hand
// out shared ownership, so a session stays valid for a thread that still
// works with it after ZuClose.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Tarnbridge.h"
#include "auth/passwords.h"
#include "runtime/group_ring.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace tarnbridge {

struct ZuSession {
  int handle = 0;
  void* userData = nullptr;
  ZuEventCallback callback = nullptr;  // one calling convention on this platform
  bool stdcallFlag = false;            // ZU_OPEN_STDCALL_CALLBACK given
  bool udpRtpPerConnection = false;    // ZU_OPEN_UDP_RTP given
  ZuListenAddress listenAddress{};
  std::atomic<int> keepAliveSeconds{5};  // 5..3600
  std::atomic<int> udpWhereAmI{0};       // progress marker of the UDP receive thread

  // Threads this session started (joined by StopThreads). ZuStart starts
  // them on the host's thread, except threadWorker, which the listener
  // starts on its own; threadLock guards that start and every look at the
  // Thread objects from another thread.
  platform::Thread threadUDPRecv;
  platform::Thread threadListen;
  platform::Thread threadWorker;
  platform::Thread threadSharedRTP;
  platform::CriticalSection threadLock;

  // TCP listener socket made by ZuStart (-1 when none); the listener
  // thread owns it once started and closes it as it ends.
  int listenSocket = -1;
  bool started = false;  // ZuStart succeeded and ZuStop has not run since

  // Password records of the endpoints that use a password.
  PasswordList passwords;
  // The session's groups.
  GroupRing groups;

  // The shared RTP port (ZuRTPConfig): its socket is read by
  // threadSharedRTP, which ends when sharedRtpStop is set (or on the stop
  // signal). sharedRtpConfigLock serialises configuration and release;
  // sharedRtpLock guards the socket and port while they change or are
  // used to send (held briefly, never while waiting for the thread).
  std::atomic<int> sharedRtpPort{0};
  std::atomic<bool> sharedRtpEnabled{false};
  std::atomic<bool> sharedRtpStop{false};
  int sharedRtpSocket = -1;
  std::mutex sharedRtpLock;
  std::mutex sharedRtpConfigLock;

  // Delivery bookkeeping: ZuClose waits for callbacks in flight.
  std::atomic<bool> closed{false};
  std::atomic<int> callbacksInFlight{0};
};

using SessionPtr = std::shared_ptr<ZuSession>;

// The open sessions, newest first.
class SessionList {
 public:
  SessionPtr find(int handle) const;
  // Makes a new session at the head of the list and issues its handle.
  // Null when no handle is free. prepare (if given) fills the session in
  // before it is linked: other threads walk the list (event delivery) and
  // must never see a half-made session.
  SessionPtr open(const std::function<void(ZuSession&)>& prepare = nullptr);
  void unlink(int handle);
  std::vector<SessionPtr> list() const;
  // The same list, shared: it is never changed once made (open and unlink
  // replace it), so a caller walks it without a lock and without a copy.
  std::shared_ptr<const std::vector<SessionPtr>> shared() const;
  int count() const;

 private:
  // Makes the shared list again from sessions_ (under lock_).
  void republish();

  mutable platform::CriticalSection lock_;
  std::vector<SessionPtr> sessions_;  // newest first
  std::shared_ptr<const std::vector<SessionPtr>> published_ = std::make_shared<std::vector<SessionPtr>>();
  int lastHandle_ = 0;
};

// The library's sessions (the application object holds them).
SessionList& sessions();

// The open session with this handle, or null.
SessionPtr findSession(int handle);
// Makes a new session, fills it in with prepare, links it at the head of the
// session list and issues its handle. Null when no handle is free.
SessionPtr openSession(const std::function<void(ZuSession&)>& prepare = nullptr);
// Unlinks the session; its handle is not issued again soon.
void unlinkSession(int handle);
// The open sessions, newest first.
std::vector<SessionPtr> sessionList();
// The same, shared and unchangeable: for walks that happen often (every
// event), which then copy one pointer instead of the list.
std::shared_ptr<const std::vector<SessionPtr>> sharedSessionList();
// Number of open sessions.
int sessionCount();
// The stub exports' answer: -7 for an open session, else -1.
int notSupported(int handle);

}  // namespace tarnbridge
