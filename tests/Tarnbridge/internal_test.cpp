// The library's inner parts: device records and ids, the device list's
// lock, sending and carry-over, the collector and the timer slots.
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "devices/collector.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "devices/guards.h"
#include "discovery/discovery.h"
#include "discovery/library_adapters.h"
#include "event_log.h"
#include "groups/group_addresses.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/sections.h"
#include "runtime/session.h"
#include "runtime/threads.h"
#include "runtime/timer.h"
#include "tcp/framing.h"

using namespace tarnbridge;

namespace {

// Every test runs with one open, started session whose callback records
// the library's lines and notes any event raised by a thread that holds the
// device list.
class Frame : public ::testing::Test {
protected:
  static int callback(int code, int id, DeviceIdentity* d, void* data, void* user) {
    auto* self = static_cast<Frame*>(user);
    if (ProtectedSection::holdsOnThisThread() != 0) ++self->raisedUnderLock;
    EventLog::callback(code, id, d, data, &self->log);
    if (self->onText && code == EVENT_DEBUG_TEXT) self->onText(static_cast<const char*>(data));
    return 0;
  }
  void SetUp() override {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &callback, this), 0);
    ZuListenAddress a{};
    a.sin_family = AF_INET;  // port 0: any free port
    ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
    log.clear();
  }
  void TearDown() override {
    EXPECT_EQ(raisedUnderLock.load(), 0);
    ZuStop(handle);
    ZuClose(handle);
  }
  DevicePtr addDevice(int id, const char* creator = "test") {
    DevicePtr d = newDeviceRecord(creator);
    d->deviceId = id;
    d->identity.mac[0] = 0x00;
    d->identity.mac[5] = static_cast<std::uint8_t>(id);
    d->identity.mac[4] = static_cast<std::uint8_t>(id >> 8);
    linkDevice(d, "test");
    return d;
  }

  EventLog log;
  int handle = 0;
  std::atomic<int> raisedUnderLock{0};
  std::function<void(const std::string&)> onText;
};

} // namespace

// ---- device ids --------------------------------------------------------------

TEST_F(Frame, DeviceIdsWrapFrom31999ToOneAndSkipIdsInUse) {
  addDevice(31999);
  addDevice(1);
  addDevice(2);
  setNextDeviceIdForTest(31998);
  EXPECT_EQ(getNewID(), 31998);
  addDevice(31998);
  EXPECT_EQ(getNewID(), 3);  // 31999 taken, wrap, 1 and 2 taken
  EXPECT_EQ(getNewID(), 4);
  setNextDeviceIdForTest(40000);  // above the range: start again at 1
  EXPECT_EQ(getNewID(), 3);
}

TEST(DeviceIds, SearchEndsWithAnErrorWhenEveryIdIsTaken) {
  std::vector<bool> used(kMaxDeviceId + 1, true);
  EXPECT_EQ(findFreeDeviceId(used, 1, kMaxDeviceId), -1);
  EXPECT_EQ(findFreeDeviceId(used, 31999, kMaxDeviceId), -1);
  used[17] = false;
  EXPECT_EQ(findFreeDeviceId(used, 18, kMaxDeviceId), 17);  // found after wrapping
  EXPECT_EQ(findFreeDeviceId(used, 0, kMaxDeviceId), 17);
}

TEST_F(Frame, LookupsFindRecordsAndSkipAbortedOnesUnlessAsked) {
  DevicePtr a = addDevice(5), b = addDevice(6);
  b->bAbort = 1;
  EXPECT_EQ(findDeviceById(5), a);
  EXPECT_EQ(findDeviceById(6), nullptr);
  EXPECT_EQ(findDeviceById(6, true), b);
  EXPECT_EQ(findDeviceByMac(a->identity.mac), a);
  EXPECT_EQ(findDeviceByMac(b->identity.mac), nullptr);
  EXPECT_EQ(findDeviceByMac(b->identity.mac, true), b);
  EXPECT_EQ(findDeviceByPosition(0), b);  // newest first
  EXPECT_EQ(findDeviceByPosition(1), a);
  EXPECT_EQ(findDeviceByPosition(2), nullptr);
  EXPECT_EQ(deviceCount(), 2);
  EXPECT_EQ(deviceCount(true), 0);
  EXPECT_GT(b->connectionSerial, a->connectionSerial);
}

// ---- guard words -------------------------------------------------------------

TEST_F(Frame, ChangedGuardWordIsReportedWithItsBytesInMemoryOrder) {
  DevicePtr d = addDevice(7);
  EXPECT_TRUE(testBufferOverrunCheck("label", *d));
  const std::uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(&d->buf.guard3, bytes, 4);
  std::memcpy(&d->guardEnd, bytes + 1, 3);
  EXPECT_FALSE(doBufferOverrunCheck("label", nullptr));
  EXPECT_TRUE(log.saw("testBufferOverrunCheck():label: Overrun for buffer 3 11223344 for socket -1 (7)"));
  EXPECT_TRUE(log.saw("testBufferOverrunCheck():label: Overrun for buffer End 22334433 for socket -1 (7)"));
  EXPECT_FALSE(log.saw("buffer 1 "));
  d->setGuards();
}

// ---- protected section ---------------------------------------------------------

TEST(ProtectedSectionTest, SharedHoldersRunTogetherAndAWriterWaitsForThem) {
  ProtectedSection s;
  std::atomic<int> inside{0}, maxInside{0};
  std::atomic<bool> writerIn{false};
  s.enterShared("a");
  std::thread reader([&] {
    s.enterShared("b");  // a second shared hold does not wait for the first
    inside = 2;
    s.leaveShared();
  });
  reader.join();
  EXPECT_EQ(inside.load(), 2);

  std::thread writer([&] {
    s.enterExclusive("writer");
    writerIn = true;
    platform::sleepMs(30);
    writerIn = false;
    s.leaveExclusive();
  });
  while (s.exclusiveCount() == 0) platform::sleepMs(1);
  platform::sleepMs(30);
  EXPECT_FALSE(writerIn.load());  // still waiting for our shared hold

  // A new reader queues behind the waiting writer.
  std::atomic<bool> lateReaderSawWriter{false}, lateReaderIn{false};
  std::thread late([&] {
    s.enterShared("late");
    lateReaderIn = true;
    lateReaderSawWriter = !writerIn.load();
    s.leaveShared();
  });
  platform::sleepMs(30);
  EXPECT_FALSE(lateReaderIn.load());
  s.leaveShared();
  writer.join();
  late.join();
  EXPECT_TRUE(lateReaderIn.load());
  EXPECT_TRUE(lateReaderSawWriter.load());
  EXPECT_EQ(s.sharedCount(), 0);
  EXPECT_EQ(s.exclusiveCount(), 0);
  (void)maxInside;
}

TEST(ProtectedSectionTest, ExclusiveHolderMayEnterAgainInEitherMode) {
  ProtectedSection s;
  ZuEnterProtectedSection(s, "outer", 1);
  EXPECT_EQ(s.holderName(), "outer");
  ZuEnterProtectedSection(s, "inner", 1);
  ZuEnterProtectedSection(s, "read", 0);
  ZuLeaveProtectedSection(s, 0);
  ZuLeaveProtectedSection(s, 1);
  EXPECT_EQ(s.holderName(), "outer");
  ZuLeaveProtectedSection(s, 1);
  EXPECT_EQ(s.holderName(), "Empty");
  std::atomic<bool> got{false};
  std::thread t([&] {
    s.enterExclusive("other");
    got = true;
    s.leaveExclusive();
  });
  t.join();
  EXPECT_TRUE(got.load());
}

// ---- sending -----------------------------------------------------------------

TEST_F(Frame, SendUnblockedSendsAllOrNothingWhenAborted) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  DevicePtr d = addDevice(9);
  d->socket = sv[0];
  const char msg[] = "\x10\x06hello";
  EXPECT_EQ(sendUnblocked(*d, msg, 7, 0, false), 7);
  char buf[16];
  EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), 7);
  EXPECT_NE(d->lastSend.load(), 0);

  d->bAbort = 1;
  EXPECT_EQ(sendUnblocked(*d, msg, 7, 0, false), 0);
  EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -1);  // nothing sent
  d->bAbort = 0;

  close(sv[1]);  // a broken connection gives its error at once
  int r = sendUnblocked(*d, msg, 7, 0, false);
  EXPECT_EQ(r, EPIPE);
  EXPECT_TRUE(log.saw("sendUnblocked exitting with error = "));
  d->socket = -1;
  EXPECT_EQ(sendUnblocked(*d, msg, 7, 0, false), 0);  // no socket
  close(sv[0]);
}

TEST_F(Frame, SendUnblockedGivesUpOnAFullBufferWhenAsked) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  DevicePtr d = addDevice(10);
  d->socket = sv[0];
  std::vector<char> big(1 << 20, 'x');
  EXPECT_EQ(sendUnblocked(*d, big.data(), static_cast<int>(big.size()), 0, true), 0);
  d->socket = -1;
  close(sv[0]);
  close(sv[1]);
}

TEST_F(Frame, SelectCommandGoesOnlyToFirmwareThatKnowsIt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  DevicePtr d = addDevice(13);
  d->socket = sv[0];
  d->owner = findSession(handle);
  struct Case {
    std::uint8_t v[3];
    int build;
    bool sent;
  };
  const Case cases[] = {
      {{6, 0, 0}, 0, true},  {{5, 3, 0}, 0, true},  {{5, 2, 1}, 0, true},
      {{5, 2, 0}, 22, true}, {{5, 2, 0}, 21, false}, {{5, 1, 9}, 99, false}, {{4, 9, 9}, 99, false},
  };
  for (const Case& c : cases) {
    std::memcpy(d->versionBytes, c.v, 3);
    d->version[3] = c.build;
    sendSelectCommand(*d, 0x21);
    std::uint8_t got[8];
    ssize_t n = recv(sv[1], got, sizeof got, MSG_DONTWAIT);
    if (c.sent) {
      ASSERT_EQ(n, 3) << int(c.v[0]) << "." << int(c.v[1]) << "." << int(c.v[2]);
      EXPECT_EQ(got[0], 0x10);
      EXPECT_EQ(got[1], 0x5A);
      EXPECT_EQ(got[2], 0x21);
    } else {
      EXPECT_EQ(n, -1) << int(c.v[0]) << "." << int(c.v[1]) << "." << int(c.v[2]);
    }
  }
  EXPECT_TRUE(log.saw("ZuSelectIntercom Sending Command to socket " + std::to_string(sv[0])));
  d->socket = -1;
  close(sv[0]);
  close(sv[1]);
}

// ---- carry-over of incomplete commands -----------------------------------------

TEST_F(Frame, DoCheckBufferKeepsAnIncompleteCommandForTheNextRead) {
  DevicePtr d = addDevice(11);
  for (int i = 0; i < 20; ++i) d->buf.recvBuffer[i] = static_cast<std::uint8_t>(i);
  d->recvFill = 20;
  EXPECT_EQ(doCheckBuffer(*d, 8, 5), 5);  // complete
  EXPECT_EQ(d->carryLen, 0);

  d->recvFill = 10;  // the command at 6,7 wants 5 data bytes; 2 are there
  EXPECT_EQ(doCheckBuffer(*d, 8, 5), 1 - 4);
  ASSERT_EQ(d->carryLen, 4);
  EXPECT_EQ(std::vector<int>(d->buf.carryOver, d->buf.carryOver + 4), (std::vector<int>{6, 7, 8, 9}));
  EXPECT_FALSE(log.saw("doCheckBuffer"));

  // Saved data already there: the partial data is appended.
  EXPECT_EQ(doCheckBuffer(*d, 8, 5), 1 - 2);
  EXPECT_EQ(d->carryLen, 6);
  EXPECT_TRUE(log.saw("*** doCheckBuffer: Already have saved data of 4 len."));
}

TEST_F(Frame, DoCheckBufferRefusesToOverflowTheCarryOverArea) {
  DevicePtr d = addDevice(12);
  d->carryLen = kCarryOverSize - 4;
  d->recvFill = 100;
  int r = doCheckBuffer(*d, 50, 80);
  EXPECT_EQ(d->carryLen, 0);
  EXPECT_EQ(r, 1 - 52);  // the incomplete command (2 + 50 bytes) is skipped
  EXPECT_TRUE(log.saw(("*** doCheckBuffer: Socket -1 (12) Would overflow " + std::to_string(kCarryOverSize + 46) + " > " +
                       std::to_string(kCarryOverSize) + " (100-50), " + std::to_string(kCarryOverSize - 4))
                          .c_str()));
  EXPECT_TRUE(testBufferOverrunCheck("after", *d));

  // A command at the very start cannot keep its two command bytes.
  d->recvFill = 1;
  EXPECT_EQ(doCheckBuffer(*d, 1, 4), 0);
  EXPECT_TRUE(log.saw("*** doCheckBuffer: Can not save original 2 bytes"));
  EXPECT_EQ(d->carryLen, 1);
}

// ---- helpers -------------------------------------------------------------------

TEST_F(Frame, SzDateTimeFormatsOrReportsOverflow) {
  const char* tz = getenv("TZ");
  std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[64];
  EXPECT_STREQ(szDateTime(0, buf, sizeof buf), "0:00:00 1/01/1970");
  EXPECT_STREQ(szDateTime(1700000000, buf, sizeof buf), "22:13:20 11/14/2023");
  EXPECT_EQ(timeText(1700000000), "22:13:20");
  char small[8] = "xxxxxxx";
  EXPECT_STREQ(szDateTime(1700000000, small, sizeof small), "");
  EXPECT_TRUE(log.saw("szDateTime: Overflow of output buffer, not copied"));
  if (tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(Helpers, MacTextAndVersionWord) {
  const std::uint8_t mac[6] = {0x00, 0x1b, 0xa9, 0x0a, 0xff, 0x01};
  EXPECT_EQ(macText(mac), "00:1b:a9:0a:ff:01");
  DeviceRecord d;
  d.version[0] = 7; d.version[1] = 1; d.version[2] = 2; d.version[3] = 0;
  int major = 0, build = -1;
  EXPECT_EQ(firmwareVersionWord(d, &major, nullptr, nullptr, &build), 0x07010200u);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(build, 0);
  EXPECT_EQ(connectionStateName(10), "STATE_RUNNING");
  EXPECT_EQ(connectionStateName(42), "Unknown (42)");
}

TEST_F(Frame, BindTestAndGroupAddresses) {
  EXPECT_EQ(testBind(htons(47001)), 1);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(47001);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(testBind(htons(47001)), 0);
  close(fd);

  // Defaults: base 225.1.1.2, features 3.
  EXPECT_EQ(groupMulticastAddress(1), "225.1.1.121");
  EXPECT_EQ(groupMulticastAddress(136), "225.1.1.0");
  EXPECT_EQ(groupMulticastAddress(2000), "225.1.1.72");
  EXPECT_EQ(groupFeatureValue(9), 9);
}

// ---- the collector ---------------------------------------------------------------

TEST_F(Frame, CollectorFreesOnlyRecordsDeletedOverAMinuteAgoAndUnused) {
  std::time_t now = std::time(nullptr);
  DevicePtr young = addDevice(20), old = addDevice(21), busy = addDevice(22), aborted = addDevice(23);
  for (auto& d : {young, old, busy}) d->started = true;
  young->timeDeleted = now - 59;
  old->timeDeleted = now - 61;
  busy->timeDeleted = now - 61;
  busy->nRecordInUse = 1;
  aborted->bAbort = 1;  // never started, aborted: goes at once

  doGarbageCollection();
  EXPECT_EQ(findDeviceById(20), young);
  EXPECT_EQ(findDeviceById(21, true), nullptr);
  EXPECT_EQ(findDeviceById(22), busy);
  EXPECT_EQ(findDeviceById(23, true), nullptr);
  EXPECT_TRUE(log.saw("doGarbageCollection: Deleting record for socket -1 MAC="));
  EXPECT_TRUE(log.saw("doGarbageCollection: Still 0 Active Sockets, 2 Total Records, 0 Total RTP Threads"));
  EXPECT_TRUE(log.saw("OLD but not deleted ***"));  // the busy one
  // A record taken off the list stays valid for whoever still holds it.
  EXPECT_EQ(old->deviceId.load(), 21);
  EXPECT_EQ(old.use_count(), 1);
}

TEST_F(Frame, StopJoinsDeviceThreadsBeforeFreeingTheirRecords) {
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

// A connection torn down while an export still holds its record (and may
// have loaded the socket's number to send on it): the descriptor stays this
// connection's until the last owner lets go, so a late send fails instead of
// landing on a socket or file that reused the number. Both teardown paths:
// the endpoint going away, and ZuStop.
TEST_F(Frame, TornDownConnectionKeepsItsDescriptorWhileItsRecordIsHeld) {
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
    for (int i = 0; i < 300 && peer < 0; ++i) {  // the listener may not listen yet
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
    for (int i = 0; i < 300 && !d; ++i) {
      for (const DevicePtr& r : deviceSnapshot())
        if (r->socket.load() >= 0) d = r;
      if (!d) platform::sleepMs(10);
    }
    ASSERT_TRUE(d);
    int fd = d->socket.load();  // the number the export loaded
    struct stat before{}, after{};
    ASSERT_EQ(fstat(fd, &before), 0);

    if (byStop) {
      ASSERT_EQ(ZuStop(handle), 0);
    } else {
      close(peer);
      peer = -1;
      for (int i = 0; i < 300 && d->threadIcomID.load() != 0; ++i) platform::sleepMs(10);
    }
    ASSERT_EQ(d->threadIcomID.load(), 0u);
    EXPECT_EQ(d->socket.load(), -1);
    // Something else opened now cannot take the number.
    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    EXPECT_NE(other, fd);
    ASSERT_EQ(fstat(fd, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(send(fd, "\x10\x06", 2, MSG_NOSIGNAL | MSG_DONTWAIT), -1);  // shut down: no bytes go anywhere
    close(other);

    if (!byStop) ASSERT_EQ(ZuStop(handle), 0);
    d.reset();  // the last owner: the descriptor goes with the record
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    if (peer >= 0) close(peer);
    ZuListenAddress a{};
    a.sin_family = AF_INET;
    ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(procEntries("/proc/self/fd"), fds0);
  }
}

TEST_F(Frame, RestartFromACallbackOnTheSessionsOwnThreadIsRefused) {
  int threads0 = settledThreadCount();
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
  for (int i = 0; i < 300 && result.load() == 99; ++i) platform::sleepMs(10);
  onText = nullptr;
  EXPECT_EQ(result.load(), ZU_ERR_BUSY);
  EXPECT_TRUE(log.saw("ZuStart: Can not restart from one of the library's own threads"));
  // Nothing was stopped: the session runs on as before.
  EXPECT_EQ(settledThreadCount(), threads0);
  EXPECT_EQ(ZuTestConnection(handle, 0), 50);
}

TEST_F(Frame, HostMayStopFromACallbackOnALibraryThread) {
  int threads0 = settledThreadCount();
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
  for (int i = 0; i < 300 && result.load() == 99; ++i) platform::sleepMs(10);
  ASSERT_EQ(result.load(), 0);
  EXPECT_NE(stoppedOn.load(), platform::currentThreadId());
  onText = nullptr;
  // Started again from the host's thread: the collector that stopped itself
  // is joined and a new one runs.
  ZuListenAddress a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(settledThreadCount(), threads0);
}

// The host stops from its own thread while a library thread is inside a
// callback that makes a lifecycle call. ZuStop waits for that callback to
// return, so the call inside it must not wait for ZuStop in turn. The
// scenario runs on threads of its own; a deadlock cannot be undone, so when
// it has not ended within a few seconds the program says so and ends.
// ZuStop from a callback on the listener thread cannot join that thread: it
// goes on until the callback returns, and it still polls its socket. The
// socket stays the listener's until the thread ends (no other descriptor
// can take its number meanwhile); then the thread closes it.
TEST_F(Frame, ListenerStoppedFromItsOwnCallbackKeepsItsSocketUntilItEnds) {
  int fdsRunning = procEntries("/proc/self/fd");
  ASSERT_EQ(ZuStop(handle), 0);
  int fds0 = procEntries("/proc/self/fd");
  static std::atomic<bool> started{false}, checked{false}, sameSocket{false};
  static std::atomic<int> result{99};
  started = checked = sameSocket = false;
  result = 99;
  onText = [this](const std::string& t) {
    if (t.find("Started threadListen") == std::string::npos || checked.load()) return;
    for (int i = 0; i < 200 && !started.load(); ++i) platform::sleepMs(5);  // ZuStart has returned
    SessionPtr s = findSession(handle);
    int fd = s ? s->listenSocket : -1;
    struct stat before{}, after{};
    if (fd < 0 || fstat(fd, &before) != 0) return;
    result = ZuStop(handle);  // on the listener's own thread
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
  for (int i = 0; i < 300 && !checked.load(); ++i) platform::sleepMs(10);
  ZuSetDebug(0);
  ASSERT_TRUE(checked.load());
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(sameSocket.load());
  // The listener ends by itself and closes its socket.
  int fds = -1;
  for (int i = 0; i < 300 && (fds = procEntries("/proc/self/fd")) != fds0; ++i) platform::sleepMs(10);
  EXPECT_EQ(fds, fds0);
  ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(procEntries("/proc/self/fd"), fdsRunning);
}

TEST_F(Frame, LifecycleCallInsideACallbackDuringStopReturnsBusy) {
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
    for (int i = 0; i < 200 && !stopRequested(); ++i) platform::sleepMs(5);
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
      for (int i = 0; i < 2000 && !inside.load(); ++i) platform::sleepMs(1);
      outer = ZuStop(handle);
      done = true;
    });
    for (int i = 0; i < 500 && !done.load(); ++i) platform::sleepMs(10);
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

TEST_F(Frame, DebugInformationListsRecordsWithoutHoldingTheList) {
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

// ---- datagrams from endpoints ------------------------------------------------------

namespace {

std::vector<uint8_t> iminDatagram(const uint8_t mac[6], const char* name = "") {
  std::vector<uint8_t> d = {'I', 'M', 'I', 'N'};
  std::vector<uint8_t> rec(512, 0);  // version 6: 512 bytes
  std::memcpy(rec.data(), mac, 6);
  rec[40] = 6;
  std::strncpy(reinterpret_cast<char*>(rec.data() + 46), name, 48);
  d.insert(d.end(), rec.begin(), rec.end());
  return d;
}

std::vector<uint8_t> chalDatagram(const uint8_t mac[6]) {
  std::vector<uint8_t> c = {'C', 'H', 'A', 'L'};
  c.insert(c.end(), mac, mac + 6);
  c.push_back(1);
  for (int i = 0; i < 32; ++i) c.push_back(static_cast<uint8_t>("0123456789abcdef"[(i * 5) % 16]));
  return c;
}

sockaddr_in endpointFrom() {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(1459);
  from.sin_addr.s_addr = htonl(0x0a4d0102);
  return from;
}

void deliver(int handle, const std::vector<uint8_t>& datagram) {
  SessionPtr s = findSession(handle);
  ASSERT_TRUE(s);
  ProcessUDPRecv(*s, datagram.data(), datagram.size(), endpointFrom(), 1);
}

int linesWith(EventLog& log, const std::string& part) {
  int n = 0;
  for (auto& t : log.texts()) n += t.find(part) != std::string::npos;
  return n;
}

} // namespace

// Only endpoints' MACs make records from datagrams, and the records of
// endpoints without a connection are capped: one more is dropped with a
// line (not one line per datagram), while known endpoints still report.
TEST_F(Frame, RecordsFromDatagramsNeedAnEndpointMacAndAreCapped) {
  const uint8_t foreign[6] = {0x00, 0x11, 0x22, 0, 0, 1}, reset[6] = {0xff, 0xff, 0xff, 0, 0, 2};
  deliver(handle, iminDatagram(foreign));
  deliver(handle, iminDatagram(reset));
  EXPECT_EQ(deviceCount(), 0);
  EXPECT_EQ(linesWith(log, "fails the MAC prefix test - ignored"), 2);

  setUdpOnlyRecordCapForTest(3);
  for (uint8_t i = 1; i <= 6; ++i) {
    const uint8_t mac[6] = {0x02, 0x54, 0x42, 0, 1, i};
    deliver(handle, iminDatagram(mac));
  }
  setUdpOnlyRecordCapForTest(0);
  EXPECT_EQ(deviceCount(), 3);
  EXPECT_EQ(linesWith(log, "3 endpoints known without a connection - record from 10.77.1.2 (MAC 02:54:42:00:01:04) dropped"), 1);
  EXPECT_EQ(linesWith(log, "endpoints known without a connection"), 1);
  // Endpoints already known still report.
  int before = 0;
  {
    std::lock_guard<std::mutex> g(log.m);
    for (auto& e : log.entries) before += e.code == EVENT_IMIN;
  }
  const uint8_t known[6] = {0x02, 0x54, 0x42, 0, 1, 2};
  deliver(handle, iminDatagram(known, "Renamed"));
  int after = 0;
  {
    std::lock_guard<std::mutex> g(log.m);
    for (auto& e : log.entries) after += e.code == EVENT_IMIN;
  }
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(deviceCount(), 3);
}

// With two sessions, an endpoint's challenge is answered from the session
// that holds its password, whichever session's thread reads it.
TEST_F(Frame, ChallengeIsAnsweredFromTheSessionWithThePassword) {
  EventLog otherLog;
  int other = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&other, &flags, &EventLog::callback, &otherLog), 0);
  const uint8_t mac[6] = {0x02, 0x54, 0x42, 0, 2, 1};
  ASSERT_EQ(ZuSetIntercomPassword(handle, mac, "Door", "pw"), 0);
  deliver(other, iminDatagram(mac, "Door"));  // the newest session owns it
  deliver(other, chalDatagram(mac));
  EXPECT_FALSE(log.saw("without a password record"));
  // The answering list counts the challenges: the twelfth is refused.
  for (int i = 0; i < 11; ++i) deliver(other, chalDatagram(mac));
  EXPECT_TRUE(log.saw("11 Challenges attempted without success"));
  EXPECT_EQ(ZuClose(other), 0);
}

// The record an event carries is the host's own copy for the call: a
// second datagram of the same endpoint handled meanwhile does not change it.
TEST_F(Frame, RecordEventDataStaysValidDuringTheCallback) {
  struct Watch {
    std::atomic<int> calls{0};
    std::function<void(const uint8_t*)> first;
    static int callback(int code, int, DeviceIdentity*, void* data, void* user) {
      auto* w = static_cast<Watch*>(user);
      if (code == EVENT_IMIN && data && w->calls++ == 0) w->first(static_cast<const uint8_t*>(data));
      return 0;
    }
  } watch;
  const uint8_t mac[6] = {0x02, 0x54, 0x42, 0, 3, 1};
  std::string before, after;
  watch.first = [&](const uint8_t* record) {
    before = reinterpret_cast<const char*>(record + 46);
    std::thread second([&] { deliver(handle, iminDatagram(mac, "Second")); });
    second.join();
    after = reinterpret_cast<const char*>(record + 46);
  };
  int other = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&other, &flags, &Watch::callback, &watch), 0);
  deliver(handle, iminDatagram(mac, "First"));
  EXPECT_EQ(watch.calls.load(), 2);
  EXPECT_EQ(before, "First");
  EXPECT_EQ(after, "First");
  EXPECT_EQ(ZuClose(other), 0);
}

// ---- timer slots -----------------------------------------------------------------

TEST_F(Frame, SlotSetToFiftyReachesZeroInAboutFiftyMilliseconds) {
  ASSERT_TRUE(timerRunning());
  TimerSlot* t = getTimer(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->value.load(), 1u);
  std::uint64_t start = platform::monotonicMs();
  t->value = 50;
  while (t->value.load() != 0 && platform::monotonicMs() - start < 5000) platform::sleepMs(1);
  std::uint64_t took = platform::monotonicMs() - start;
  EXPECT_EQ(t->value.load(), 0u);
  EXPECT_GE(took, 40u);    // a late tick may catch up a few ms at once
  EXPECT_LE(took, 1000u);  // generous for a loaded machine
  platform::sleepMs(5);
  EXPECT_EQ(t->value.load(), 0u);  // stays at 0
  EXPECT_EQ(releaseTimer(t), 1);

  // Counting up follows real time: never ahead of it.
  std::uint64_t upStart = platform::monotonicMs();
  TimerSlot* up = getTimer(1);
  ASSERT_NE(up, nullptr);
  while (up->value.load() < 31 && platform::monotonicMs() - upStart < 5000) platform::sleepMs(1);
  EXPECT_GE(up->value.load(), 31u);
  // A late tick hands over all the milliseconds it missed at once, some of
  // them from before the slot was taken: allow for that on a loaded machine.
  EXPECT_GE(platform::monotonicMs() - upStart, 20u);
  EXPECT_EQ(releaseTimer(up), 1);
}

TEST_F(Frame, The10241stGetTimerFailsCleanly) {
  ASSERT_TRUE(timerRunning());  // the library's own slot is one of the 10240
  std::vector<TimerSlot*> taken;
  for (;;) {
    TimerSlot* t = getTimer(0);
    if (!t) break;
    taken.push_back(t);
    ASSERT_LE(taken.size(), static_cast<size_t>(kTimerSlots));
  }
  EXPECT_EQ(taken.size(), static_cast<size_t>(kTimerSlots - 1));
  EXPECT_TRUE(log.saw("getTimer: Ran out of timers 0"));
  EXPECT_EQ(timerHighWater(), kTimerSlots);
  for (TimerSlot* t : taken) EXPECT_EQ(releaseTimer(t), 1);
  EXPECT_EQ(timerHighWater(), 1);  // only the library's own slot is left
  EXPECT_EQ(releaseTimer(taken[0]), 0);
  EXPECT_TRUE(log.saw("releaseTimer: Timer " + std::to_string(timerSlotIndex(taken[0])) + " was already ZERO"));
}

TEST_F(Frame, HighWaterFallsToTheLastSlotStillInUse) {
  TimerSlot* a = getTimer(0);
  TimerSlot* b = getTimer(0);
  TimerSlot* c = getTimer(0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(timerHighWater(), timerSlotIndex(c) + 1);
  EXPECT_EQ(releaseTimer(c), 1);
  EXPECT_EQ(timerHighWater(), timerSlotIndex(b) + 1);
  EXPECT_EQ(releaseTimer(a), 1);
  EXPECT_EQ(timerHighWater(), timerSlotIndex(b) + 1);
  TimerSlot* again = getTimer(0);  // the free slot below the mark is reused
  EXPECT_EQ(again, a);
  EXPECT_EQ(releaseTimer(again), 1);
  EXPECT_EQ(releaseTimer(b), 1);
}

TEST_F(Frame, DebugTextCarriesTheMillisecondsSinceTheTimerStarted) {
  platform::sleepMs(60);
  debugText("hello %d", 5);
  auto texts = log.texts();
  ASSERT_FALSE(texts.empty());
  unsigned ms = 0;
  char word[16] = {};
  ASSERT_EQ(sscanf(texts.back().c_str(), "(%u) %15s", &ms, word), 2) << texts.back();
  EXPECT_STREQ(word, "hello");
  EXPECT_GE(ms, 40u);  // the thread's start-up may take a few milliseconds
  log.clear();
  debugTextRaw("raw %s", "line");
  EXPECT_EQ(log.texts().at(0), "raw line");
}
