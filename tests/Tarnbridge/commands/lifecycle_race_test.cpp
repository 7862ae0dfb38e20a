// Lifecycle calls that meet other calls on the same session, as a host with
// several threads makes them: ZuRTPConfig looping while the session is
// stopped or closed, a ZuOpen that fails, and ZuStart, ZuStop or ZuClose
// that lose the race to a ZuClose. Every call returns, a session that is
// gone stays gone, and no socket or thread is left behind.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Tarnbridge.h"
#include "app/lifecycle.h"
#include "event_log.h"
#include "host_events.h"
#include "newest_connection.h"
#include "platform/sync.h"
#include "process_baseline.h"
#include "sim_util.h"

using simutil::waitFor;

namespace {

ZuListenAddress listenPort(int port) {
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Runs call on a thread of its own and waits for it to return; a call that
// has not returned within the limit has hung, and a hung thread cannot be
// taken back: the program ends there with the name of the call.
int mustReturn(const char* what, const std::function<int()>& call, int limitMs = 60000) {
  std::atomic<bool> done{false};
  int rc = 0;
  std::thread t([&] {
    rc = call();
    done = true;
  });
  if (!waitFor([&] { return done.load(); }, limitMs)) {
    std::fprintf(stderr, "%s did not return within %d ms\n", what, limitMs);
    std::fflush(stderr);
    std::abort();
  }
  t.join();
  return rc;
}

// A UDP socket on the any-address at port, as another program would hold
// it (no address reuse).
int takeUdpPort(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Host threads reconfigure the shared RTP port in a loop while the main
// thread stops the session (even runs) or closes it (odd runs), with one
// endpoint connected. The stop and the reconfiguration both end the shared
// RTP thread; each run must return, and afterwards the process has the
// threads and descriptors it had before.
TEST(LifecycleRace, RtpConfigLoopMeetingStopOrCloseAlwaysReturns) {
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  std::string log = simutil::tempLog("lcrace");
  ProcessBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(baseline.take());

  tcptest::Host host;
  int handle = 0;
  struct CloseOnExit {
    int& handle;
    ~CloseOnExit() {
      if (handle) ZuClose(handle);
    }
  } closeOnExit{handle};
  ASSERT_GT(simutil::startSim(one, log,
                              {"--mac", "02:54:42:00:01:11", "--name", "Alpha", "--no-chat", "--tcp",
                               one.localAddress() + ":3000", "--tcp-reconnect", "--caps", "0x0107",
                               "--lifetime", "600"}),
            0);
  const ZuListenAddress listen = listenPort(3000);
  constexpr int kRuns = 24;
  constexpr int kLoopers = 2;
  int stops = 0, closes = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    host.clear();
    if (!handle) {
      int flags = 0;
      ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
    }
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_NE(tcptest::newestLiveConnection(host, 20000), 0);

    std::atomic<bool> quit{false};
    std::atomic<int> configs{0}, unexpected{0}, lastUnexpected{0};
    std::vector<std::thread> loopers;
    const int h = handle;
    for (int k = 0; k < kLoopers; ++k)
      loopers.emplace_back([&, h] {
        while (!quit.load()) {
          int rc = ZuRTPConfig(h, 7000, 1);
          if (rc == ZU_ERR_SESSION) break;  // closed under it
          if (rc != ZU_SUCCESS) {
            ++unexpected;
            lastUnexpected = rc;
          }
          ++configs;
        }
      });
    // The loops are under way (the shared thread is being ended and started
    // again) when the session goes.
    EXPECT_TRUE(waitFor([&] { return configs.load() >= 10; }, 30000));
    if (run % 2 == 0) {
      EXPECT_EQ(mustReturn("ZuStop", [&] { return ZuStop(h); }), 0);
      ++stops;
    } else {
      EXPECT_EQ(mustReturn("ZuClose", [&] { return ZuClose(h); }), 0);
      handle = 0;
      ++closes;
    }
    quit = true;
    for (auto& t : loopers) t.join();
    EXPECT_EQ(unexpected.load(), 0) << "last unexpected result " << lastUnexpected.load();
    if (handle) {
      // A configuration that came after the stop is ended by the next one.
      EXPECT_EQ(ZuRTPConfig(handle, 7000, 0), 0);
    } else {
      EXPECT_EQ(ZuRTPConfig(h, 7000, 1), ZU_ERR_SESSION);
    }
  }
  EXPECT_EQ(stops + closes, kRuns);
  if (handle) {
    ASSERT_EQ(ZuClose(handle), 0);
  }
  handle = 0;
  // Nothing holds the port any more.
  int fd = takeUdpPort(7000);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  baseline.expectBack();
  std::remove(log.c_str());
}

// With the command port taken by another program, ZuOpen fails with
// ZU_ERR_SOCKET and the session it began is gone: its handle is refused,
// ZuClose of it does nothing, and its callback is never called again, not
// even when another session raises library-wide events. The user data is
// freed right after the failure, as a host may do (a later call with it
// would be a use after free).
TEST(LifecycleRace, FailedOpenLeavesNoSessionBehind) {
  const int fds0 = procEntries("/proc/self/fd");
  int blocker = takeUdpPort(5001);
  ASSERT_GE(blocker, 0);

  static std::atomic<int> calls{0};
  struct UserData {
    int magic = 0x5a5a;
  };
  auto cb = [](int, int, DeviceIdentity*, void*, void* user) {
    ++calls;
    return static_cast<UserData*>(user)->magic;  // read: freed memory would be caught
  };
  auto* user = new UserData;
  int failed = 0, flags = ZU_OPEN_UDP_RTP;
  EXPECT_EQ(ZuOpen(&failed, &flags, cb, user), ZU_ERR_SOCKET);
  delete user;
  const int callsAtFailure = calls.load();
  EXPECT_NE(failed, 0);  // written before the failure
  EXPECT_EQ(flags, ZU_OPEN_UDP_RTP);  // not cleared
  // The only session failed: no socket of it is left open.
  EXPECT_EQ(procEntries("/proc/self/fd"), fds0 + 1);

  ZuListenAddress a = listenPort(3000);
  EXPECT_EQ(ZuTestConnection(failed, 0), ZU_ERR_SESSION);
  EXPECT_EQ(ZuStart(failed, &a, 0, 0, 0, nullptr, nullptr), ZU_ERR_SESSION);
  EXPECT_EQ(ZuStop(failed), ZU_ERR_SESSION);
  EXPECT_EQ(ZuDebugInformation(failed, 0), ZU_ERR_SESSION);
  EXPECT_EQ(ZuRTPConfig(failed, 7000, 1), ZU_ERR_SESSION);
  EXPECT_EQ(ZuClose(failed), 0);

  // Once the port is free, another session opens and starts, and its
  // library-wide events reach only it.
  ::close(blocker);
  EventLog log;
  int other = 0;
  flags = 0;
  ASSERT_EQ(ZuOpen(&other, &flags, &EventLog::callback, &log), 0);
  EXPECT_NE(other, failed);
  ASSERT_EQ(ZuStart(other, &a, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(ZuDebugInformation(other, 0), 0);
  EXPECT_TRUE(log.saw("Tarnbridge:ZuDebugInformation: 0 devices in list"));
  EXPECT_EQ(calls.load(), callsAtFailure);
  EXPECT_EQ(ZuStop(other), 0);
  EXPECT_EQ(ZuClose(other), 0);
  EXPECT_EQ(calls.load(), callsAtFailure);
}

namespace {
std::atomic<int> g_waiting{0};
void noteWaiting() {
  ++g_waiting;
}
}  // namespace

// A lifecycle call that was made before a ZuClose of its session but gets
// its turn after it: it answers as for a closed session (ZuStart,
// ZuStartAtAddress, ZuStop: ZU_ERR_SESSION; a second ZuClose: 0) and makes
// nothing, in particular not the adapter sockets again. The race is forced:
// the test holds the lifecycle lock, the call waits for it on another
// thread, and the ZuClose runs on the test's thread before the lock is
// let go.
TEST(LifecycleRace, CallsThatLoseToCloseMakeNothing) {
  ZuListenAddress a = listenPort(3000);
  struct Case {
    const char* name;
    std::function<int(int)> call;
    int expected;
  } cases[] = {
      {"ZuStart", [&](int h) { return ZuStart(h, &a, 0, 0, 0, nullptr, nullptr); }, ZU_ERR_SESSION},
      {"ZuStartAtAddress",
       [](int h) { return ZuStartAtAddress(h, "0.0.0.0", 3000, 0, 0, 0, nullptr, nullptr); }, ZU_ERR_SESSION},
      {"ZuStop", [](int h) { return ZuStop(h); }, ZU_ERR_SESSION},
      {"ZuClose", [](int h) { return ZuClose(h); }, ZU_SUCCESS},
  };
  ProcessBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(baseline.take());
  const int fds0 = procEntries("/proc/self/fd");
  tarnbridge::setLifecycleWaitHook(&noteWaiting);
  for (const Case& c : cases) {
    for (bool started : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (started ? " on a started session" : " on an open session"));
      EventLog log;
      int h = 0, flags = 0;
      ASSERT_EQ(ZuOpen(&h, &flags, &EventLog::callback, &log), 0);
      if (started) {
        ASSERT_EQ(ZuStart(h, &a, 0, 0, 0, nullptr, nullptr), 0);
      }
      platform::CriticalSection& lock = tarnbridge::lifecycleLock();
      lock.enter();
      g_waiting = 0;
      int rc = 1;
      std::thread racer([&] { rc = c.call(h); });
      // The call is on its way to the lock, past any look at the handle
      // made before it.
      bool waiting = waitFor([&] { return g_waiting.load() >= 1; }, 30000);
      EXPECT_TRUE(waiting);
      EXPECT_EQ(ZuClose(h), 0);  // the lock is this thread's: it goes first
      lock.leave();
      racer.join();
      EXPECT_EQ(rc, c.expected);
      EXPECT_EQ(ZuTestConnection(h, 0), ZU_ERR_SESSION);
      // No session is open: nothing of the library holds a descriptor.
      EXPECT_TRUE(waitFor([&] { return procEntries("/proc/self/fd") <= fds0; }, 30000))
          << procEntries("/proc/self/fd") << " descriptors, " << fds0 << " before";
    }
  }
  tarnbridge::setLifecycleWaitHook(nullptr);
  baseline.expectBack();
}
