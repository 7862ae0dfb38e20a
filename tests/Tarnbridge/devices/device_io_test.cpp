// Sending to a device over its TCP connection.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_io.h"
#include "library_frame.h"
#include "runtime/session.h"

using namespace tarnbridge;

namespace {
class DeviceIoTest : public tbtest::LibraryFrame {};
}  // namespace

TEST_F(DeviceIoTest, SendUnblockedSendsAllOrNothingWhenAborted) {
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

TEST_F(DeviceIoTest, SendUnblockedGivesUpOnAFullBufferWhenAsked) {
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

TEST_F(DeviceIoTest, SelectCommandGoesOnlyToFirmwareThatKnowsIt) {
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
      {{6, 0, 0}, 0, true},   {{5, 3, 0}, 0, true},   {{5, 2, 1}, 0, true},   {{5, 2, 0}, 22, true},
      {{5, 2, 0}, 21, false}, {{5, 1, 9}, 99, false}, {{4, 9, 9}, 99, false},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) d->versionBytes[k] = c.v[k];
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

// An answer wait ends with the answer's bit (set by another thread, as
// the stream reader does), at once when the bit is already there, with
// false when the record is aborted, and with false after its time-out (2 s
// on the monotonic clock, however the wall clock's seconds fall) when only
// other bits arrive.
TEST_F(DeviceIoTest, AnswerWaitEndsOnItsBitAnAbortOrTheTimeOut) {
  struct Case {
    const char* what;
    std::uint32_t before, later;  // answer bits set before and during the wait
    bool abort;
    bool answered;
  };
  const Case cases[] = {
      {"answered while waiting", 0, 2, false, true},
      {"answered before", 2, 0, false, true},
      {"aborted", 0, 0, true, false},
      {"another answer only", 0, 4, false, false},
  };
  int id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DevicePtr d = addDevice(++id);
    d->answerFlags = c.before;
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.later) d->setAnswer(c.later);
      if (c.abort) d->bAbort = 1;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForAnswer(*d, 2), c.answered);
    auto waited = std::chrono::steady_clock::now() - start;
    if (!c.answered && !c.abort) {
      EXPECT_GE(waited, std::chrono::milliseconds(1990));  // less the clock's ms steps
    }
    other.join();
  }
}

// A request whose answer names what it answers (a register, a bank place)
// takes only the answer that names what it asked, with that answer's
// value; answers for another key or of another kind leave it to end
// without one. Each offer says what the waiting request asked (-1: none).
TEST_F(DeviceIoTest, AKeyedRequestTakesOnlyTheAnswerForItsKey) {
  struct Offer {
    std::uint32_t bit;
    int key, value;
    int asked;  // what offerAnswer returns
  };
  struct Case {
    const char* what;
    std::vector<Offer> offers;  // made while the request waits, in order
    int result, value;
  };
  const std::uint32_t kBit = 4;
  const int kKey = 0x42;
  const Case cases[] = {
      {"its answer", {{kBit, kKey, 0x3c, kKey}}, ZU_SUCCESS, 0x3c},
      {"another register's answer", {{kBit, 0x1234, 0x77, kKey}}, ZU_ERR_NO_ANSWER, -1},
      {"its key in an answer of another kind", {{2, kKey, 0x77, -1}}, ZU_ERR_NO_ANSWER, -1},
      {"another's, then its own", {{kBit, 0x1234, 0x77, kKey}, {kBit, kKey, 0x3c, kKey}}, ZU_SUCCESS, 0x3c},
  };
  int id = 60;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DevicePtr d = addDevice(++id);
    d->socket = sv[0];  // the question goes out
    std::thread endpoint([&] {
      auto asking = [&] {
        std::lock_guard<std::mutex> g(d->answerWakeLock);
        return d->askedBit != 0;
      };
      for (int k = 0; k < 10000 && !asking(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const Offer& o : c.offers) EXPECT_EQ(d->offerAnswer(o.bit, o.key, o.value), o.asked);
    });
    int value = -1;
    const std::uint8_t frame[2] = {0x10, 0xC9};
    EXPECT_EQ(askForAnswer(*d, kBit, kKey, frame, 2, [&](int v) { value = v; }), c.result);
    EXPECT_EQ(value, c.value);
    endpoint.join();
    // Once the request is over, no answer is taken for it.
    EXPECT_EQ(d->offerAnswer(kBit, kKey, 0x11), -1);
    d->socket = -1;
  }
  close(sv[0]);
  close(sv[1]);
}

// A command export's result for its frame: success only when the
// connection took the whole frame; a frame held back for a firmware
// transfer is "busy"; with no connection, an aborted one or a broken one,
// "no device" (and a request for an answer ends at once with it: there is
// no answer to wait for).
TEST_F(DeviceIoTest, AFrameNoConnectionTookIsNoDevice) {
  struct Case {
    const char* what;
    bool socket, abort, broken, firmware;
    int result;
  };
  const Case cases[] = {
      {"connected", true, false, false, false, ZU_SUCCESS},
      {"no socket (known from discovery)", false, false, false, false, ZU_ERR_NO_DEVICE},
      {"aborted (its connection ended)", true, true, false, false, ZU_ERR_NO_DEVICE},
      {"broken connection", true, false, true, false, ZU_ERR_NO_DEVICE},
      {"firmware transfer holds it", true, false, false, true, ZU_ERR_BUSY},
  };
  int id = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    DevicePtr d = addDevice(++id);
    if (c.socket) d->socket = sv[0];
    d->bAbort = c.abort ? 1 : 0;
    if (c.broken) close(sv[1]);
    if (c.firmware) d->tcpFirmwareUpdate = kFirmwareOverTcp;
    const std::uint8_t frame[3] = {0x10, 0x59, 0x02};
    EXPECT_EQ(hasConnection(*d), c.socket && !c.abort);
    EXPECT_EQ(sendCommandFrame(*d, frame, 3), c.result);
    int value = -1;
    const std::uint8_t ask[2] = {0x10, 0x66};
    if (c.result != ZU_SUCCESS) {
      EXPECT_EQ(askForAnswer(*d, 1, 0, ask, 2, [&](int v) { value = v; }), c.result);
      EXPECT_EQ(value, -1);
    }
    char buf[8];
    if (!c.broken) {
      EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), c.result == ZU_SUCCESS ? 3 : -1);
      close(sv[1]);
    }
    d->socket = -1;
    d->tcpFirmwareUpdate = 0;
    close(sv[0]);
  }
}
