// The exported interface, as a host sees it through libTarnbridge.so.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "Tarnbridge.h"
#include "event_log.h"
#include "wait_for.h"

namespace {

// Drives the library purely through its exported C calls and checks return codes, logged texts and
// the process's own thread and descriptor counts. A test opens a session, which yields a handle
// and registers a callback with its user pointer; starting it binds a TCP port, and the library
// then reports through that callback until the session is stopped and closed. Port 3000 and the
// process-wide counts are shared between tests, so a session left running by one test would
// disturb the next. The order is therefore open, start, stop, close, except where a test
// deliberately departs from it.
ZuListenAddress port(int p) {
  // Zero-initialised, so the address part stays INADDR_ANY and only family and port need filling
  // in.
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  return a;
}

// The address of log is handed to the library as the callback's user pointer, so a Session must
// stay in place and alive until its handle is closed.
struct Session {
  EventLog log;
  int handle = 0;
  int open(int flags = 0) {
    // ZuOpen takes the flags by pointer and writes them back; the local copy gives it somewhere to
    // write when the caller passes a plain value.
    int f = flags;
    return ZuOpen(&handle, &f, &EventLog::callback, &log);
  }
};

}  // namespace

TEST(TarnbridgeApi, VersionIsOneEightOne) {
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(ZuDllVersion(&a, &b, &c), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(ZuSetDebug(1), 0);
  EXPECT_EQ(ZuSetDebug(0), 0);
}

TEST(TarnbridgeApi, EveryHandleExportRefusesAHandleNeverIssued) {
  ZuListenAddress a = port(3000);
  char text[8];
  int value;
  // Wraps exports of differing signatures as int(int), so one loop can try them all with the same
  // handle. Most other arguments are zero or null: expecting -1 means the handle must be judged
  // before the arguments.
  const std::vector<std::pair<const char*, std::function<int(int)>>> calls = {
      {"ZuStart", [&](int h) { return ZuStart(h, &a, 0, 0, 0, text, &value); }},
      {"ZuStartAtAddress",
       [&](int h) { return ZuStartAtAddress(h, "0.0.0.0", 3000, 0, 0, 0, text, &value); }},
      {"ZuStop", [](int h) { return ZuStop(h); }},
      {"ZuTestConnection", [](int h) { return ZuTestConnection(h, 0); }},
      {"ZuSetKeepAliveInterval", [](int h) { return ZuSetKeepAliveInterval(h, 10); }},
      {"ZuDebugInformation", [](int h) { return ZuDebugInformation(h, 0); }},
      {"ZuGetServerTime", [](int h) { return ZuGetServerTime(h); }},
      {"ZuCapabilities", [](int h) { return ZuCapabilities(h, 0); }},
      {"ZuMonitorDevice", [](int h) { return ZuMonitorDevice(h, 0, 0); }},
      {"ZuSysVarCreateKey", [](int h) { return ZuSysVarCreateKey(h, 0, 0, 0); }},
      {"ZuSysVarSubscribe", [](int h) { return ZuSysVarSubscribe(h, 0, 0, 0); }},
      {"ZuSysVarSetValue", [](int h) { return ZuSysVarSetValue(h, 0, 0, 0, 0); }},
      {"ZuSysVarGetValue", [](int h) { return ZuSysVarGetValue(h, 0, 0, 0, 0); }},
      {"ZuSysVarDeleteValue", [](int h) { return ZuSysVarDeleteValue(h, 0, 0, 0, 0); }},
      {"ZuFileWrite", [](int h) { return ZuFileWrite(h, 0, 0, 0, 0, 0, 0); }},
      {"ZuFileRead", [](int h) { return ZuFileRead(h, 0, 0, 0, 0); }},
      {"ZuFileDelete", [](int h) { return ZuFileDelete(h, 0, 0, 0, 0); }},
      {"ZuFileInfo", [](int h) { return ZuFileInfo(h, 0, 0, 0, 0, 0); }},
  };
  Session s;
  ASSERT_EQ(s.open(), 0);
  // Covers zero, negative, arbitrary, just-out-of-range and largest int handles. ZuClose is the
  // exception to the -1 rule: it answers 0 for a handle it does not know.
  for (int bad : {0, -1, 12345, s.handle + 1000, static_cast<int>(0x7fffffff)}) {
    for (auto& [name, call] : calls) EXPECT_EQ(call(bad), -1) << name << " with handle " << bad;
    EXPECT_EQ(ZuClose(bad), 0) << bad;
  }
  // The stubs answer "not supported" for an open session.
  for (auto& [name, call] : calls) {
    std::string n = name;
    // rfind with position 0 is a prefix test. The condition picks 12 of the 18 entries; the start,
    // stop, connection, keep-alive and debug calls are left out because they do real work on an
    // open session.
    if (n.rfind("ZuSysVar", 0) == 0 || n.rfind("ZuFile", 0) == 0 || n == "ZuGetServerTime" ||
        n == "ZuCapabilities" || n == "ZuMonitorDevice") {
      EXPECT_EQ(call(s.handle), -7) << name;
    }
  }
  int closed = s.handle;
  EXPECT_EQ(ZuClose(closed), 0);
  // A closed session's handle is refused like any other.
  EXPECT_EQ(ZuTestConnection(closed, 0), -1);
  EXPECT_EQ(ZuStop(closed), -1);
}

TEST(TarnbridgeApi, OpenSessionAnswersAndChecksItsArguments) {
  Session s;
  // Starts non-zero so that the 0 read afterwards can only have come from ZuOpen.
  int flags = ZU_OPEN_STDCALL_CALLBACK | ZU_OPEN_UDP_RTP;
  ASSERT_EQ(ZuOpen(&s.handle, &flags, &EventLog::callback, &s.log), 0);
  EXPECT_EQ(flags, 0);  // written back
  EXPECT_GT(s.handle, 0);
  EXPECT_TRUE(s.log.saw("ZuOpen Called"));
  EXPECT_EQ(ZuTestConnection(s.handle, 0), 50);
  // Both ends of the accepted range are inclusive: 5 and 3600 pass, while 4 and 3601 give -20.
  EXPECT_EQ(ZuSetKeepAliveInterval(s.handle, 5), 0);
  EXPECT_EQ(ZuSetKeepAliveInterval(s.handle, 3600), 0);
  EXPECT_EQ(ZuSetKeepAliveInterval(s.handle, 4), -20);
  EXPECT_EQ(ZuSetKeepAliveInterval(s.handle, 3601), -20);
  EXPECT_EQ(ZuClose(s.handle), 0);
}

TEST(TarnbridgeApi, StartLogsAndReplacesAnInvalidPriority) {
  Session s;
  ASSERT_EQ(s.open(), 0);
  ZuListenAddress a = port(3000);
  // Both outputs are preset to values a successful start must overwrite, so an untouched buffer or
  // integer would show up below.
  char text[16] = "junk";
  int value = 99;
  // An unusable priority does not fail the start: 3 is replaced by 0, the replacement is logged
  // and the call still returns 0.
  ASSERT_EQ(ZuStart(s.handle, &a, 3, 0, 0, text, &value), 0);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(s.log.saw("ZuStart Called - Version is "));
  EXPECT_TRUE(s.log.saw("ZuStart: Invalid threadPriority 3 detected, set to THREAD_PRIORITY_NORMAL (0)"));
  EXPECT_EQ(ZuStop(s.handle), 0);
  EXPECT_EQ(ZuClose(s.handle), 0);
}

TEST(TarnbridgeApi, StartFailsWithMinusTenWhenThePortIsTaken) {
  // A plain socket outside the library occupies the port on all local addresses, so both start
  // variants collide with it.
  int other = socket(AF_INET, SOCK_STREAM, 0);
  ZuListenAddress a = port(3000);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // On Linux a bound socket that is not listening can still share its port when both sides set
  // SO_REUSEADDR; listening rules that out.
  ASSERT_EQ(listen(other, 1), 0);
  Session s;
  ASSERT_EQ(s.open(), 0);
  // A failed start must leave the session open and reusable, since the same handle is started
  // further down without being reopened.
  EXPECT_EQ(ZuStart(s.handle, &a, 0, 0, 0, nullptr, nullptr), -10);
  EXPECT_TRUE(s.log.saw("ZuStart:Bind Failed for device port 3000"));
  EXPECT_EQ(ZuStartAtAddress(s.handle, "127.0.0.1", 3000, 0, 0, 0, nullptr, nullptr), -10);
  close(other);
  // ZuStartAtAddress needs its text, and refuses a null one before
  // anything else.
  EXPECT_EQ(ZuStartAtAddress(s.handle, nullptr, 3000, 0, 0, 0, nullptr, nullptr), ZU_ERR_INVALID);
  // Free again: the same session starts.
  EXPECT_EQ(ZuStartAtAddress(s.handle, "127.0.0.1", 3000, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ZuStop(s.handle), 0);
  // Any text will do: the listener binds to every local address.
  EXPECT_EQ(ZuStartAtAddress(s.handle, "not an address", 3000, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ZuStop(s.handle), 0);
  EXPECT_EQ(ZuClose(s.handle), 0);
}

TEST(TarnbridgeApi, StopThenStartWorksAgain) {
  Session s;
  ASSERT_EQ(s.open(), 0);
  ZuListenAddress a = port(3000);
  // Three rounds on one handle show that a stop releases the port and leaves nothing that blocks
  // the next start. Within a round the same debug call is made twice: it logs while started and is
  // silent once stopped, yet returns 0 both times.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ZuStart(s.handle, &a, 0, 0, 0, nullptr, nullptr), 0) << i;
    s.log.clear();
    EXPECT_EQ(ZuDebugInformation(s.handle, 0), 0);
    EXPECT_TRUE(s.log.saw("Tarnbridge:ZuDebugInformation: 0 devices in list")) << i;
    EXPECT_EQ(ZuStop(s.handle), 0);
    // Stopped: library-wide events reach nobody.
    s.log.clear();
    EXPECT_EQ(ZuDebugInformation(s.handle, 0), 0);
    EXPECT_EQ(s.log.count.load(), 0) << i;
  }
  EXPECT_EQ(ZuClose(s.handle), 0);
}

TEST(TarnbridgeApi, CloseWithoutStopAndRepeatedStartLeaveNoThreadBehind) {
  int threads0 = procEntries("/proc/self/task");
  Session s;
  ASSERT_EQ(s.open(), 0);
  // Taken after the open, so threads that belong to an open but idle session are not mistaken for
  // ones added by ZuStart.
  int withTimer = procEntries("/proc/self/task");
  ZuListenAddress a = port(3000);
  ASSERT_EQ(ZuStart(s.handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  int running = settledThreadCount();
  EXPECT_GT(running, withTimer);
  // A second start restarts the session rather than adding threads.
  ASSERT_EQ(ZuStart(s.handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(settledThreadCount(), running);
  // Closing a running session stops it first.
  EXPECT_EQ(ZuClose(s.handle), 0);
  // Compared with the count from before the open and read without waiting, so the threads must be
  // gone by the time ZuClose returns.
  EXPECT_EQ(procEntries("/proc/self/task"), threads0);
}

TEST(TarnbridgeApi, StopOfOneSessionEndsTheThreadsOfEverySession) {
  Session a, b;
  ASSERT_EQ(a.open(), 0);
  ASSERT_EQ(b.open(), 0);
  // The baseline is read with both sessions open but neither started; returning to it means that
  // no start thread of either session is left.
  int idle = procEntries("/proc/self/task");
  // Two different ports, because both sessions listen at the same time.
  ZuListenAddress p1 = port(3000), p2 = port(3001);
  ASSERT_EQ(ZuStart(a.handle, &p1, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(ZuStart(b.handle, &p2, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_GT(procEntries("/proc/self/task"), idle);
  // Only a is stopped, yet the count must fall all the way to idle, so b's threads end too. b's
  // handle stays valid and can be started again without a reopen.
  EXPECT_EQ(ZuStop(a.handle), 0);
  EXPECT_EQ(procEntries("/proc/self/task"), idle);
  // Both can start again.
  ASSERT_EQ(ZuStart(b.handle, &p2, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(ZuStart(a.handle, &p1, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ZuStop(b.handle), 0);
  EXPECT_EQ(ZuClose(a.handle), 0);
  EXPECT_EQ(ZuClose(b.handle), 0);
}

// The callback calls an export from inside an event. If the library held a non-recursive lock
// while delivering events, this test would hang rather than fail.
TEST(TarnbridgeApi, CallbackMayCallBackIntoTheLibrary) {
  struct Reentrant {
    EventLog log;
    int handle = 0;
    std::atomic<int> nested{0};
    static int cb(int code, int id, DeviceIdentity* d, void* data, void* user) {
      auto* self = static_cast<Reentrant*>(user);
      EventLog::callback(code, id, d, data, &self->log);
      // The code is tested first because data is read as a C string only for debug text; the short
      // circuit keeps other payloads from being treated as one.
      if (code == EVENT_DEBUG_TEXT &&
          std::string(static_cast<const char*>(data)).find("Device 1 ===") != std::string::npos)
        return 0;
      // fetch_add returns the old value, so the events that see 0, 1 and 2 call back in and the
      // one that sees 3 does not. Without this bound each nested call's own log lines would
      // trigger further calls endlessly.
      if (self->nested.fetch_add(1) < 3) ZuDebugInformation(self->handle, 0);
      return 0;
    }
  } r;
  int flags = 0;
  ASSERT_EQ(ZuOpen(&r.handle, &flags, &Reentrant::cb, &r), 0);
  ZuListenAddress a = port(3000);
  ASSERT_EQ(ZuStart(r.handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ZuDebugInformation(r.handle, 0), 0);
  EXPECT_GE(r.nested.load(), 3);
  EXPECT_EQ(ZuStop(r.handle), 0);
  EXPECT_EQ(ZuClose(r.handle), 0);
}

TEST(TarnbridgeApi, ClosingOneSessionKeepsTheOtherSessionsTimer) {
  Session a, b;
  ASSERT_EQ(a.open(), 0);
  ASSERT_EQ(b.open(), 0);
  EXPECT_NE(a.handle, b.handle);
  ZuListenAddress p = port(3000);
  ASSERT_EQ(ZuStart(b.handle, &p, 0, 0, 0, nullptr, nullptr), 0);
  // The session opened first is closed while the other runs, so a timer tied to the first
  // session's lifetime would stop here and the count read below would stand still.
  EXPECT_EQ(ZuClose(a.handle), 0);
  // Lines carry the running millisecond count, which only the timer moves
  // on: it passes 40 ms while the session stays open (checked until it
  // does, for half a minute at most, as a busy machine may hold the timer
  // thread back). Other threads of the session may log too: take the
  // export's own line.
  unsigned ms = 0;
  int rc = 0;
  std::string line;
  // Stops early on a failed call or an unreadable line, shown below.
  auto timerPassed40 = [&] {
    b.log.clear();
    rc = ZuDebugInformation(b.handle, 0);
    line.clear();
    for (auto& t : b.log.texts())
      if (line.empty() && t.find("ZuDebugInformation") != std::string::npos) line = t;
    // True means "stop waiting", not success: a line starting "(37) " polls again, "(52) " ends
    // the wait, and so does any failure, which the later assertions then tell apart.
    return rc != 0 || line.empty() || sscanf(line.c_str(), "(%u) ", &ms) != 1 || ms >= 40;
  };
  EXPECT_TRUE(simutil::waitFor(timerPassed40, 30000));
  ASSERT_EQ(rc, 0);
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(sscanf(line.c_str(), "(%u) ", &ms), 1) << line;
  EXPECT_GE(ms, 40u);
  EXPECT_EQ(ZuStop(b.handle), 0);
  EXPECT_EQ(ZuClose(b.handle), 0);
}

TEST(TarnbridgeApi, TwentyCyclesReturnToBaselineAndNoEventFollowsAStop) {
  // Both baselines are taken before the noise thread exists, so it has to be joined before the
  // final comparison.
  int threads0 = procEntries("/proc/self/task");
  int fds0 = procEntries("/proc/self/fd");
  ASSERT_GT(threads0, 0);
  ASSERT_GT(fds0, 0);

  // Another host thread keeps raising library-wide events throughout.
  std::atomic<int> current{0};
  std::atomic<bool> done{false};
  std::thread noise([&] {
    while (!done.load()) {
      int h = current.load();
      if (h) ZuDebugInformation(h, 0);
      usleep(500);
    }
  });

  struct Watch {
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    std::atomic<int> seen{0};
    static int cb(int code, int, DeviceIdentity*, void* data, void* user) {
      auto* w = static_cast<Watch*>(user);
      std::string t = code == EVENT_DEBUG_TEXT ? static_cast<const char*>(data) : "";
      if (t.find("ZuDebugInformation") == std::string::npos) return 0;  // session texts
      ++w->seen;
      // stopped is set only after ZuStop has returned, so anything counted here was delivered to a
      // session whose stop was already complete.
      if (w->stopped.load()) ++w->afterStop;
      return 0;
    }
  } w;

  for (int i = 0; i < 20; ++i) {
    int h = 0, flags = 0;
    ASSERT_EQ(ZuOpen(&h, &flags, &Watch::cb, &w), 0);
    ZuListenAddress a = port(3000);
    // Reset before the start, or the new cycle's legitimate events would be counted as late ones.
    w.stopped = false;
    ASSERT_EQ(ZuStart(h, &a, 0, 0, 0, nullptr, nullptr), 0) << i;
    current = h;
    usleep(10000);
    ASSERT_EQ(ZuStop(h), 0);
    w.stopped = true;
    // The noise thread still uses the handle during this pause, giving a late event time to appear
    // before the handle is withdrawn.
    usleep(5000);
    current = 0;
    ASSERT_EQ(ZuClose(h), 0);
  }
  done = true;
  noise.join();
  // Guards the next check: no events after a stop would prove nothing if none had been seen at
  // all.
  EXPECT_GT(w.seen.load(), 0);
  EXPECT_EQ(w.afterStop.load(), 0);
  EXPECT_EQ(procEntries("/proc/self/task"), threads0);
  EXPECT_EQ(procEntries("/proc/self/fd"), fds0);
}

// A record buffer is read only as far as the caller's size says: a size
// that does not reach the version bytes, or is short of (or beyond) the
// version's length, is refused before any byte is read. Each buffer is a
// heap block of exactly `size` bytes, so a read past it is caught.
TEST(TarnbridgeApi, SetIntercomRefusesRecordsShortOfTheirLength) {
  Session s;
  ASSERT_EQ(s.open(), 0);
  // Port 0 lets the system choose a free port; no device connects in this test, so the number does
  // not matter.
  ZuListenAddress listen = port(0);
  ASSERT_EQ(ZuStart(s.handle, &listen, 0, 0, 0, nullptr, nullptr), 0);  // lines flow while started
  // Builds a zeroed record with the address in bytes 0 to 5 and the version at byte 40, writing
  // only what fits. Size 6 therefore has an address but no version, and 41 is the smallest size
  // that carries byte 40.
  auto record = [](int size, uint8_t version) {
    std::vector<uint8_t> r(static_cast<size_t>(size), 0);
    const uint8_t mac[6] = {0x02, 0x54, 0x42, 0, 0, 0x11};
    for (int i = 0; i < 6 && i < size; ++i) r[i] = mac[i];
    if (size > 40) r[40] = version;
    return r;
  };
  // Version 6 goes with 512 bytes and version 8 with 1024, exactly: 513 is refused for version 6,
  // and 512 is refused for version 8. The log is not cleared between cases, so each expected text
  // must be unique, which its size ensures.
  struct Case {
    int size;
    uint8_t version;
    const char* line;
  } cases[] = {
      {0, 6, "ZuSetIntercom: Invalid config size 0 for socket 5"},
      {6, 6, "ZuSetIntercom: Invalid config size 6 for socket 5"},
      {41, 6, "ZuSetIntercom: Invalid config size 41 for socket 5"},
      {100, 6, "ZuSetIntercom: Invalid config size sent for version 6.0.  Should be 512 was 100."},
      {511, 6, "Should be 512 was 511."},
      {1023, 8, "Should be 1024 was 1023."},
      {512, 8, "Should be 1024 was 512."},
      {513, 6, "Should be 512 was 513."},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = record(c.size, c.version);
    // malloc(0) may return null, so the empty case gets one byte; the size passed to the call is
    // still 0.
    auto* exact = static_cast<uint8_t*>(std::malloc(std::max(c.size, 1)));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!r.empty()) std::memcpy(exact, r.data(), r.size());
    EXPECT_EQ(ZuSetIntercom(s.handle, 5, exact, c.size, 0), -11) << c.size;
    EXPECT_TRUE(s.log.saw(c.line)) << c.line;
    std::free(exact);
  }
  EXPECT_EQ(ZuStop(s.handle), 0);
  EXPECT_EQ(ZuClose(s.handle), 0);
}
