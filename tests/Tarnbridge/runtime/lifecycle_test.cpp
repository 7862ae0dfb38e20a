// Starting and stopping the library, also from inside a host callback, and
// what a stop leaves behind.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "devices/device_io.h"
#include "library_frame.h"
#include "platform/thread.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/threads.h"

using namespace tarnbridge;

namespace {
class LifecycleTest : public tbtest::LibraryFrame {
 protected:
  // Whether the session's collector, which its listener starts on its own
  // thread, has been started.
  bool workerStarted() {
    SessionPtr s = findSession(handle);
    if (!s) return false;
    platform::CsGuard g(s->threadLock);
    return s->threadWorker.joinable();
  }
  // The threads of the running session, once all of them are there.
  int runningThreadCount() {
    for (int i = 0; i < 3000 && !workerStarted(); ++i) platform::sleepMs(10);
    EXPECT_TRUE(workerStarted());
    return settledThreadCount();
  }
  // The thread count once the session runs again and the threads of the
  // stopped one have ended: `expected`, or what was seen at the limit.
  int threadsOnceRunningAgain(int expected) {
    for (int i = 0; i < 3000 && !workerStarted(); ++i) platform::sleepMs(10);
    return threadCountReaches(expected);
  }
};

// Waits, at most 30 seconds, until `done` holds.
template <class Pred>
void waitUntil(Pred done) {
  for (int i = 0; i < 3000 && !done(); ++i) platform::sleepMs(10);
}
}  // namespace

TEST_F(LifecycleTest, StopJoinsDeviceThreadsBeforeFreeingTheirRecords) {
  DevicePtr d = addDevice(30);
  std::atomic<int> rounds{0};
  DeviceRecord* raw = d.get();
  d->connectionThread.start(
      [raw, &rounds] {
        raw->threadIcomID = platform::currentThreadId();
        while (!raw->stopEvent.wait(15)) {
          // A thread of a record keeps looking the list up while it runs.
          if (findDeviceById(30, true)) ++rounds;
        }
        raw->threadIcomID = 0;
      },
      kThreadStackBytes);
  while (rounds.load() < 3) platform::sleepMs(5);
  ASSERT_EQ(ZuStop(handle), 0);
  EXPECT_EQ(d->threadIcomID.load(), 0u);
  EXPECT_FALSE(d->connectionThread.joinable());
  EXPECT_EQ(d.use_count(), 1);  // the list let go; the thread has ended
  EXPECT_EQ(deviceCount(), 0);
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
}

// A connection that ends frees its descriptor at once, even while an
// export still holds its record; a late send through the record fails
// instead of landing on the socket that takes the number next. Both
// teardown paths: the endpoint going away, and ZuStop.
TEST_F(LifecycleTest, EndedConnectionFreesItsDescriptorAndLateSendsGoNowhere) {
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "ZuStop" : "endpoint closed");
    int fds0 = procEntries("/proc/self/fd");
    SessionPtr s = findSession(handle);
    ASSERT_TRUE(s);
    sockaddr_in listen{};
    socklen_t len = sizeof listen;
    ASSERT_EQ(getsockname(s->listenSocket, reinterpret_cast<sockaddr*>(&listen), &len), 0);
    listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int peer = -1;
    for (int i = 0; i < 3000 && peer < 0; ++i) {  // the listener may not listen yet
      peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(peer, 0);
      if (connect(peer, reinterpret_cast<sockaddr*>(&listen), sizeof listen) != 0) {
        close(peer);
        peer = -1;
        platform::sleepMs(10);
      }
    }
    ASSERT_GE(peer, 0);
    DevicePtr d;  // what an export holds
    for (int i = 0; i < 3000 && !d; ++i) {
      for (const DevicePtr& r : deviceSnapshot())
        if (r->socket.load() >= 0) d = r;
      if (!d) platform::sleepMs(10);
    }
    ASSERT_TRUE(d);
    int fd = d->socket.load();  // the number the export loaded

    if (byStop) {
      ASSERT_EQ(ZuStop(handle), 0);
    } else {
      close(peer);
      peer = -1;
      for (int i = 0; i < 3000 && d->threadIcomID.load() != 0; ++i) platform::sleepMs(10);
    }
    ASSERT_EQ(d->threadIcomID.load(), 0u);
    EXPECT_EQ(d->socket.load(), -1);
    // The descriptor is free although the record is still held.
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    // A new connection takes the number; a late send through the old record
    // does not reach it.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (sv[1] == fd) std::swap(sv[0], sv[1]);
    if (sv[0] != fd) {
      ASSERT_EQ(dup2(sv[0], fd), fd);
      close(sv[0]);
      sv[0] = fd;
    }
    EXPECT_EQ(sendUnblocked(*d, "\x10\x06", 2, 0, false), 0);
    EXPECT_EQ(sendUnblocked(*d, "\x10\x06", 2, 0, true), 0);
    char got[4];
    EXPECT_EQ(recv(sv[1], got, sizeof got, MSG_DONTWAIT), -1);
    close(sv[0]);
    close(sv[1]);

    if (!byStop) {
      ASSERT_EQ(ZuStop(handle), 0);
    }
    d.reset();
    if (peer >= 0) close(peer);
    ZuListenAddress a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(procEntries("/proc/self/fd"), fds0);
  }
}

TEST_F(LifecycleTest, RestartFromACallbackOnTheSessionsOwnThreadIsRefused) {
  int threads0 = runningThreadCount();
  std::atomic<int> result{99};
  onText = [&](const std::string& t) {
    if (t.find("Deleting record") != std::string::npos && result.load() == 99) {
      ZuListenAddress a{};
      a.sin_family = AF_INET;
      result = ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr);  // on the collector's thread
    }
  };
  DevicePtr d = addDevice(51);
  d->bAbort = 1;
  d.reset();
  waitUntil([&] { return result.load() != 99; });
  onText = nullptr;
  EXPECT_EQ(result.load(), ZU_ERR_BUSY);
  EXPECT_TRUE(log.saw("ZuStart: Can not restart from one of the library's own threads"));
  // Nothing was stopped: the session runs on as before.
  EXPECT_EQ(threadCountReaches(threads0), threads0);
  EXPECT_EQ(ZuTestConnection(handle, 0), 50);
}

TEST_F(LifecycleTest, HostMayStopFromACallbackOnALibraryThread) {
  int threads0 = runningThreadCount();
  std::atomic<unsigned> stoppedOn{0};
  std::atomic<int> result{99};
  onText = [&](const std::string& t) {
    if (t.find("Deleting record") != std::string::npos && !stoppedOn.load()) {
      stoppedOn = platform::currentThreadId();
      result = ZuStop(handle);  // on the collector's own thread
    }
  };
  DevicePtr d = addDevice(50);
  d->bAbort = 1;  // never started and aborted: the collector frees it
  waitUntil([&] { return result.load() != 99; });
  ASSERT_EQ(result.load(), 0);
  EXPECT_NE(stoppedOn.load(), platform::currentThreadId());
  onText = nullptr;
  // Started again from the host's thread: the collector that stopped itself
  // is joined and a new one runs.
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(threadsOnceRunningAgain(threads0), threads0);
}

// The host stops from its own thread while a library thread is inside a
// callback that makes a lifecycle call. ZuStop waits for that callback to
// return, so the call inside it must not wait for ZuStop in turn. The
// scenario runs on threads of its own; a deadlock cannot be undone, so when
// it has not ended within half a minute the program says so and ends.
// ZuStop from a callback on the listener thread cannot join that thread: it
// goes on until the callback returns, and it still polls its socket. The
// socket stays the listener's until the thread ends (no other descriptor
// can take its number meanwhile); then the thread closes it.
TEST_F(LifecycleTest, ListenerStoppedFromItsOwnCallbackKeepsItsSocketUntilItEnds) {
  int fdsRunning = procEntries("/proc/self/fd");
  ASSERT_EQ(ZuStop(handle), 0);
  int fds0 = procEntries("/proc/self/fd");
  static std::atomic<bool> started{false}, checked{false}, sameSocket{false};
  static std::atomic<int> result{99};
  started = checked = sameSocket = false;
  result = 99;
  onText = [this](const std::string& t) {
    if (t.find("Started threadListen") == std::string::npos || checked.load()) return;
    for (int i = 0; i < 6000 && !started.load(); ++i) platform::sleepMs(5);  // ZuStart has returned
    SessionPtr s = findSession(handle);
    int fd = s ? s->listenSocket : -1;
    struct stat before {
    }, after{};
    if (fd < 0 || fstat(fd, &before) != 0) return;
    result = ZuStop(handle);                                    // on the listener's own thread
    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // may take a freed number
    sameSocket = fstat(fd, &after) == 0 && after.st_ino == before.st_ino;
    if (other >= 0) close(other);
    checked = true;
  };
  ZuSetDebug(1);
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  started = true;
  for (int i = 0; i < 3000 && !checked.load(); ++i) platform::sleepMs(10);
  ZuSetDebug(0);
  ASSERT_TRUE(checked.load());
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(sameSocket.load());
  // The listener ends by itself and closes its socket.
  int fds = -1;
  for (int i = 0; i < 3000 && (fds = procEntries("/proc/self/fd")) != fds0; ++i) platform::sleepMs(10);
  EXPECT_EQ(fds, fds0);
  ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(procEntries("/proc/self/fd"), fdsRunning);
}

TEST_F(LifecycleTest, LifecycleCallInsideACallbackDuringStopReturnsBusy) {
  struct Case {
    const char* name;
    std::function<int(int)> call;
  };
  // Static: the callback may run until TearDown has stopped the session.
  static const Case cases[] = {
      {"ZuStop", [](int h) { return ZuStop(h); }},
      {"ZuClose", [](int h) { return ZuClose(h); }},
      {"ZuStart",
       [](int h) {
         ZuListenAddress a{};
         a.sin_family = AF_INET;
         return ZuStart(h, &a, 0, 0, 0, nullptr, nullptr);
       }},
      {"ZuOpen",
       [](int) {
         int h = 0, f = 0;
         return ZuOpen(&h, &f, nullptr, nullptr);
       }},
  };
  static std::atomic<const Case*> current{nullptr};
  static std::atomic<bool> inside{false};
  static std::atomic<int> inner{99};
  onText = [this](const std::string& t) {
    const Case* c = current.load();
    if (!c || t.find("lifecycle probe") == std::string::npos) return;
    inside = true;
    // Until the host's ZuStop holds the lifecycle and waits for this event.
    for (int i = 0; i < 6000 && !stopRequested(); ++i) platform::sleepMs(5);
    inner = c->call(handle);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inside = false;
    inner = 99;
    current = &c;
    std::atomic<bool> done{false};
    std::atomic<int> outer{99};
    std::thread library([] { debugText("lifecycle probe"); });
    std::thread host([&] {
      for (int i = 0; i < 30000 && !inside.load(); ++i) platform::sleepMs(1);
      outer = ZuStop(handle);
      done = true;
    });
    for (int i = 0; i < 3000 && !done.load(); ++i) platform::sleepMs(10);
    if (!done.load()) {
      std::fprintf(stderr, "%s from a callback during ZuStop deadlocked the library\n", c.name);
      std::fflush(stderr);
      std::_Exit(1);
    }
    library.join();
    host.join();
    current = nullptr;
    EXPECT_TRUE(inside.load());
    EXPECT_EQ(outer.load(), 0);
    EXPECT_EQ(inner.load(), ZU_ERR_BUSY);
    ZuListenAddress a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  }
}

TEST_F(LifecycleTest, DebugInformationListsRecordsWithoutHoldingTheList) {
  DevicePtr d = addDevice(40);
  std::strcpy(d->identity.name, "Front door");
  ASSERT_EQ(ZuDebugInformation(handle, 0), 0);
  EXPECT_TRUE(log.saw("Tarnbridge:ZuDebugInformation: 1 devices in list"));
  EXPECT_TRUE(log.saw("Tarnbridge Device 1 ======================"));
  EXPECT_TRUE(log.saw("Name = 'Front door'"));
  EXPECT_TRUE(log.saw("ID = 40 (-1)"));
  EXPECT_TRUE(log.saw("Connected = ") && log.saw("via test process, connection #"));
  EXPECT_TRUE(log.saw("Deleted = Not Deleted"));
}

namespace {
// Makes the `nth` thread start made on the calling thread from now on fail
// (counting from 1), for the life of the object.
class FailNthStartHere {
 public:
  explicit FailNthStartHere(int nth) {
    unsigned self = platform::currentThreadId();
    auto count = std::make_shared<std::atomic<int>>(0);
    platform::setThreadStartFault([self, count, nth] {
      return platform::currentThreadId() == self && ++*count == nth;
    });
  }
  ~FailNthStartHere() { platform::setThreadStartFault(nullptr); }
  FailNthStartHere(const FailNthStartHere&) = delete;
  FailNthStartHere& operator=(const FailNthStartHere&) = delete;
};

// Whether a socket of our own can bind the TCP port (without address
// reuse: it fails while any socket still holds the port).
bool portFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool connectsTo(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 500; ++i) {  // the listener may not listen yet
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (ok) return true;
    platform::sleepMs(20);
  }
  return false;
}
}  // namespace

// A thread ZuStart cannot start fails the start with -23, and the start
// leaves nothing behind: no thread, no bound port, the session stopped; the
// next ZuStart on the same port works. Both of its threads, in a fresh
// start and in a restart of a running session.
TEST_F(LifecycleTest, StartThatCannotStartAThreadFailsAndUndoesItself) {
  struct Case {
    const char* thread;
    int nth;  // the start of ZuStart that fails
    bool running;
  };
  const Case cases[] = {{"threadUDPRecv", 1, false}, {"threadListen", 2, false},
                        {"threadUDPRecv", 1, true},  {"threadListen", 2, true}};
  constexpr int kPort = 3456;
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  ASSERT_EQ(ZuStop(handle), 0);
  int threadsStopped = settledThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.thread) + (c.running ? ", restart" : ", fresh start"));
    if (c.running) {
      ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
    }
    log.clear();
    {
      FailNthStartHere fail(c.nth);
      EXPECT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), ZU_ERR_THREAD);
    }
    EXPECT_TRUE(log.saw(std::string("ZuStart: Failed to start ") + c.thread));
    SessionPtr s = findSession(handle);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->started);
    EXPECT_EQ(s->listenSocket, -1);
    EXPECT_FALSE(s->threadUDPRecv.joinable());
    EXPECT_FALSE(s->threadListen.joinable());
    EXPECT_EQ(threadCountReaches(threadsStopped), threadsStopped);
    EXPECT_TRUE(portFree(kPort));
    // Stopped: events go nowhere until a start succeeds.
    EXPECT_TRUE(stopRequested());
    ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(connectsTo(kPort));
    ASSERT_EQ(ZuStop(handle), 0);
  }
}
