// The STUN listener: which datagrams pass its check, that it answers none,
// survives bad ones, rebinds on a second start, and lives until the last
// session closes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "Tarnbridge.h"
#include "protocol/command_timings.h"
#include "host_events.h"
#include "netns.h"
#include "sim_util.h"
#include "stun/stun.h"

using simutil::waitFor;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes header(std::uint16_t type, std::uint16_t length, std::uint32_t cookie = 0x2112A442) {
  Bytes b = {std::uint8_t(type >> 8),   std::uint8_t(type),         std::uint8_t(length >> 8),
             std::uint8_t(length),      std::uint8_t(cookie >> 24), std::uint8_t(cookie >> 16),
             std::uint8_t(cookie >> 8), std::uint8_t(cookie)};
  for (int k = 0; k < 12; ++k) b.push_back(std::uint8_t(k));  // transaction id
  return b;
}

Bytes prefix(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

bool threadNamed(const std::string& name) {
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    if (simutil::readFile(e.path().string() + "/comm") == name + "\n") return true;
  return false;
}

}  // namespace

TEST(StunCheck, ShapeOfABindingRequest) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool passes;
  };
  Bytes withAttr = header(1, 8);
  withAttr.resize(28);
  const Case cases[] = {
      {"binding request", header(1, 0), true},       {"length 368", header(1, 368), true},
      {"length 372", header(1, 372), false},         {"length 6", header(1, 6), false},
      {"top bit", header(0x8001, 0), false},         {"second bit", header(0x4001, 0), false},
      {"cookie", header(1, 0, 0x2112A443), false},   {"attributes", withAttr, true},
      {"19 bytes", prefix(header(1, 0), 19), false}, {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact-size copy: a read past the end is caught by the sanitizer.
    std::vector<std::uint8_t> exact(c.bytes);
    EXPECT_EQ(tarnbridge::isStunRequestShape(exact.data(), exact.size()), c.passes);
  }
  EXPECT_FALSE(tarnbridge::isStunRequestShape(nullptr, 20));
}

class Stun : public ::testing::Test {
 protected:
  netns::ChildNamespace one{1};
  tcptest::Host host;
  int handle = 0;
  int peer = -1;  // a socket in the child namespace
  static constexpr int kPort = 3478;

  void SetUp() override {
    ASSERT_TRUE(one.ok()) << one.error();
    tarnbridge::commandTimings().stunSleepMs = 50;
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
    peer = one.socketInside(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
    if (handle) ZuClose(handle);
    tarnbridge::resetCommandTimings();
  }
  void send(const Bytes& b, int port = kPort) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, one.localAddress().c_str(), &to.sin_addr);
    ASSERT_EQ(::sendto(peer, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(b.size()));
  }
  bool answered(int ms) {
    pollfd p{peer, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
};

TEST_F(Stun, RequestsAreCheckedAndNeverAnswered) {
  ASSERT_EQ(ZuStunStart(handle, kPort), 0);
  ASSERT_EQ(ZuStunStart(handle, kPort), 0);  // stops the first, binds again
  EXPECT_TRUE(waitFor([] { return threadNamed("Stun"); }, 30000));
  send(header(1, 0));
  ASSERT_TRUE(waitFor([] { return tarnbridge::stunChecked() == 1; }));
  EXPECT_EQ(tarnbridge::stunPassed(), 1u);
  EXPECT_FALSE(answered(300));

  // Empty, short and random datagrams: checked (or ignored) and dropped;
  // the listener lives on and checks the next request.
  send({});
  send(prefix(header(1, 0), 12));
  Bytes noise(100);
  for (size_t k = 0; k < noise.size(); ++k) noise[k] = std::uint8_t(k * 37 + 11);
  send(noise);
  send(header(1, 4));
  ASSERT_TRUE(waitFor([] { return tarnbridge::stunPassed() == 2; }));
  EXPECT_EQ(tarnbridge::stunChecked(), 4u);
  EXPECT_TRUE(tarnbridge::stunRunning());
  EXPECT_FALSE(answered(100));
}

TEST_F(Stun, ATakenOrImpossiblePortIsRefused) {
  int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort + 1);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(ZuStunStart(handle, kPort + 1), ZU_ERR_SOCKET);
  EXPECT_TRUE(host.saw("ZuStunStart:UDP STUN Bind Failed for port 3479"));
  EXPECT_EQ(ZuStunStart(handle, 0), ZU_ERR_SOCKET);
  EXPECT_EQ(ZuStunStart(handle, 65536), ZU_ERR_SOCKET);
  EXPECT_EQ(ZuStunStart(handle + 50, kPort), ZU_ERR_SESSION);
  EXPECT_FALSE(tarnbridge::stunRunning());
  ::close(taken);
}

// A restart on a port that cannot be bound leaves the running listener as
// it was; one on a free port moves it there and frees the old port.
TEST_F(Stun, AFailedRestartKeepsTheRunningListener) {
  auto bound = [](int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  ASSERT_EQ(ZuStunStart(handle, kPort), 0);
  int taken = bound(kPort + 1);
  ASSERT_GE(taken, 0);
  EXPECT_EQ(ZuStunStart(handle, kPort + 1), ZU_ERR_SOCKET);
  EXPECT_EQ(ZuStunStart(handle, 0), ZU_ERR_SOCKET);
  EXPECT_TRUE(tarnbridge::stunRunning());
  send(header(1, 0));
  ASSERT_TRUE(waitFor([] { return tarnbridge::stunPassed() == 1; }));

  ASSERT_EQ(ZuStunStart(handle, kPort + 2), 0);
  EXPECT_EQ(tarnbridge::stunChecked(), 0u);  // counted afresh
  send(header(1, 0), kPort + 2);
  ASSERT_TRUE(waitFor([] { return tarnbridge::stunPassed() == 1 && tarnbridge::stunChecked() == 1; }));
  int old = bound(kPort);
  EXPECT_GE(old, 0);  // the first listener's socket is gone
  if (old >= 0) ::close(old);
  ::close(taken);
}

// The listener is library-wide: ZuStop leaves it, the last ZuClose ends it.
TEST_F(Stun, ItLivesUntilTheLastSessionCloses) {
  int second = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&second, &flags, &tcptest::Host::callback, &host), 0);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(ZuStunStart(handle, kPort), 0);
  ASSERT_EQ(ZuStop(handle), 0);
  EXPECT_TRUE(tarnbridge::stunRunning());
  ASSERT_EQ(ZuClose(handle), 0);
  handle = 0;
  EXPECT_TRUE(tarnbridge::stunRunning());
  ASSERT_EQ(ZuClose(second), 0);
  EXPECT_FALSE(tarnbridge::stunRunning());
  EXPECT_FALSE(threadNamed("Stun"));
}
