// RTP from an endpoint on the session's shared port: packets sent from the
// endpoint's namespace reach the host as microphone data byte for byte;
// the wrong payload type, runts and strangers are refused with their lines.
// The shared port is claimed from the pool.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "command_fixture.h"
#include "rtp/port_pool.h"

using cmdtest::Endpoint;
using simutil::waitFor;

namespace {

constexpr int kSharedPort = 20100;
constexpr int kEndpointRtpPort = 30000;

std::vector<std::uint8_t> rtp(int type, int sequence, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> p = {0x80,
                                 std::uint8_t(type),
                                 std::uint8_t(sequence >> 8),
                                 std::uint8_t(sequence),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0x12,
                                 0x34,
                                 0x56,
                                 0x78};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

class RtpReceive : public Endpoint {
 protected:
  int sender = -1;
  std::string script = simutil::tempLog("rtpscript");

  void TearDown() override {
    if (sender >= 0) ::close(sender);
    std::remove(script.c_str());
    Endpoint::TearDown();
  }
  // A socket in the endpoint's namespace on its address and this port.
  int senderOn(int port) {
    int s = one.socketInside(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    inet_pton(AF_INET, one.peerAddress().c_str(), &a.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  void sendTo(int s, const std::vector<std::uint8_t>& p) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSharedPort);
    inet_pton(AF_INET, one.localAddress().c_str(), &to.sin_addr);
    ASSERT_EQ(sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(p.size()));
  }
  bool sawText(const std::string& part) {
    std::lock_guard<std::mutex> g(host.m);
    for (const std::string& t : host.texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::uint8_t> micBytes() {
    std::vector<std::uint8_t> all;
    for (const tcptest::Seen& s : host.of(EVENT_MIC_DATA)) {
      EXPECT_EQ(s.data.back(), 1);  // the format
      all.insert(all.end(), s.data.begin(), s.data.end() - 1);
    }
    return all;
  }
};

}  // namespace

TEST_F(RtpReceive, SharedPortDeliversOnlyTheEndpointsOwnPackets) {
  ZuSetDebug(1);
  {
    std::ofstream f(script);
    f << "0.3 105e01\n";  // the endpoint talks over RTP, linear audio
  }
  afterStart = [&] { ASSERT_EQ(ZuRTPConfig(handle, kSharedPort, 1), 0); };
  connect({"--caps", "0x0107", "--tcp-script", script});
  ASSERT_EQ(ZuRTPIcomConfig(handle, id, kEndpointRtpPort, 1), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_MIC_ON).empty(); }, 10000));
  sender = senderOn(kEndpointRtpPort);
  ASSERT_GE(sender, 0);
  std::vector<std::uint8_t> first(160), second(77);
  for (std::size_t k = 0; k < first.size(); ++k) first[k] = std::uint8_t(k * 3 + 1);
  for (std::size_t k = 0; k < second.size(); ++k) second[k] = std::uint8_t(0xff - k);
  sendTo(sender, rtp(100, 0, first));
  sendTo(sender, rtp(8, 1, {9, 9, 9}));
  sendTo(sender, std::vector<std::uint8_t>(11, 0x80));
  sendTo(sender, rtp(0, 2, {7, 7}));
  sendTo(sender, rtp(100, 3, second));
  std::vector<std::uint8_t> want = first;
  want.insert(want.end(), second.begin(), second.end());
  ASSERT_TRUE(waitFor([&] { return micBytes().size() >= want.size(); }, 10000));
  EXPECT_EQ(micBytes(), want);
  EXPECT_TRUE(waitFor([&] { return sawText("bad audio type expecting 1 received 0 (rtp=8)"); }, 30000));
  EXPECT_TRUE(sawText("bad audio type expecting 1 received 7 (rtp=0)"));
  EXPECT_TRUE(sawText("processRTP: Dropped 11 bytes"));
  // From another port of the endpoint's address: nobody's packet.
  int stranger = senderOn(kEndpointRtpPort + 2);
  ASSERT_GE(stranger, 0);
  sendTo(stranger, rtp(100, 4, {1, 2, 3}));
  EXPECT_TRUE(waitFor(
      [&] { return sawText("Could not find record for RTP at " + one.peerAddress() + ":30002"); }, 5000));
  ::close(stranger);
  EXPECT_EQ(micBytes(), want);
}

TEST_F(RtpReceive, SharedPortIsClaimedFromThePool) {
  connect();
  int other = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&other, &flags, &tcptest::Host::callback, &host), 0);
  EXPECT_EQ(ZuRTPConfig(handle, kSharedPort, 1), 0);
  // Claimed by the first session: refused, and the pool goes on.
  EXPECT_EQ(ZuRTPConfig(other, kSharedPort, 1), ZU_ERR_SOCKET);
  EXPECT_EQ(ZuRTPConfig(other, kSharedPort + 2, 1), 0);
  // Moving the first session's port frees the old one.
  EXPECT_EQ(ZuRTPConfig(handle, kSharedPort + 4, 1), 0);
  EXPECT_EQ(ZuRTPConfig(other, kSharedPort, 1), 0);
  EXPECT_EQ(tarnbridge::rtpPortPool().claim(kSharedPort + 2), 1);  // released by the move
  tarnbridge::rtpPortPool().release(kSharedPort + 2);
  EXPECT_EQ(ZuRTPConfig(handle, 0, 0), 0);
  EXPECT_EQ(tarnbridge::rtpPortPool().claim(kSharedPort + 4), 1);
  tarnbridge::rtpPortPool().release(kSharedPort + 4);
  EXPECT_EQ(ZuRTPConfig(handle, 70000, 1), ZU_ERR_RANGE);
  ZuStop(other);
  ZuClose(other);
}

// Listening to RTP firmware that takes RTP: told to send its microphone to
// the shared port, then greeted from it (payload type 127, its MAC).
TEST_F(RtpReceive, ListenTellsTheEndpointAndGreetsIt) {
  afterStart = [&] { ASSERT_EQ(ZuRTPConfig(handle, kSharedPort, 1), 0); };
  connect({"--caps", "0x0107"});
  ASSERT_EQ(ZuRTPIcomConfig(handle, id, kEndpointRtpPort, 1), 0);
  sender = senderOn(kEndpointRtpPort);
  ASSERT_GE(sender, 0);
  EXPECT_EQ(ZuListenIcom(handle, id, 1, 1), 0);
  EXPECT_EQ(frames(), (std::vector<std::string>{"105f01307500000000844e"}));
  std::uint8_t buf[64];
  pollfd p{sender, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  ssize_t n = recvfrom(sender, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  ASSERT_EQ(n, 18);
  EXPECT_EQ(ntohs(from.sin_port), kSharedPort);
  const std::uint8_t want[18] = {0x80, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 18), std::vector<std::uint8_t>(want, want + 18));
}
