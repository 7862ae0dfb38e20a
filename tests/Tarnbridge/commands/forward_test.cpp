// Forward and retrieve: over the connection while the endpoint is
// connected, as "FWRD" datagrams once it is not, and repeated after the
// endpoint's password challenge.
#include <thread>

#include "command_fixture.h"

using cmdtest::Endpoint;
using simutil::countLines;
using simutil::readFile;
using simutil::waitFor;

namespace {

class Forward : public Endpoint {
 protected:
  sockaddr_in target() {
    sockaddr_in t{};
    t.sin_family = AF_INET;
    t.sin_addr.s_addr = htonl(0x0A4D0107);  // 10.77.1.7
    t.sin_port = htons(5060);
    return t;
  }
  // Ends the connection; the record stays listed (aborted) for a while.
  void disconnect() {
    ASSERT_EQ(ZuDisconnect(handle, id), 0);
    ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000));
  }
};

}  // namespace

TEST_F(Forward, WithoutConnectionAsDatagramsToEveryEndpoint) {
  connect({"--caps", "0x0505"});
  disconnect();
  sockaddr_in t = target();
  ASSERT_EQ(ZuForwardIcom(handle, id, &t), 0);
  ASSERT_TRUE(waitFor([&] {
    return countLines(readFile(log), {"FWRD mac=02:54:42:00:01:11 address=10.77.1.7 port=5060"}) == 2;
  })) << readFile(log);
  std::string text = readFile(log);
  EXPECT_EQ(countLines(text, {"FWRD mac=", "address=10.77.1.7", "dst=255.255.255.255"}), 1) << text;
  EXPECT_EQ(countLines(text, {"FWRD mac=", "address=10.77.1.7", "dst=224.0.23.59"}), 1) << text;
  ASSERT_EQ(ZuRetrieveIcom(handle, id), 0);
  ASSERT_TRUE(waitFor([&] {
    return countLines(readFile(log), {"FWRD mac=", "address=0.0.0.0 port=0"}) == 2;
  }));
  EXPECT_EQ(ZuRetrieveIcom(handle, 0), ZU_ERR_NO_DEVICE);
}

TEST_F(Forward, WithoutTheCapabilityItIsRefused) {
  connect({"--caps", "0x0105"});
  sockaddr_in t = target();
  EXPECT_EQ(ZuForwardIcom(handle, id, &t), ZU_ERR_CANNOT_FORWARD);
}

TEST_F(Forward, AChallengedForwardIsRepeatedWithItsTarget) {
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
  connect({"--caps", "0x0505", "--password", "pw-16"});
  // The session learns the password only now: the datagram is challenged.
  ASSERT_EQ(ZuSetIntercomPassword(handle, mac, "Alpha", "pw-16"), 0);
  disconnect();
  sockaddr_in t = target();
  // Datagrams may be lost: a bounded number of tries.
  bool answered = false;
  for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
    ASSERT_EQ(ZuForwardIcom(handle, id, &t), 0);
    answered = waitFor([&] { return countLines(readFile(log), {"RESP ok command=11"}) >= 1; }, 3000);
  }
  ASSERT_TRUE(answered) << readFile(log);
  ASSERT_TRUE(waitFor([&] {
    return countLines(readFile(log), {"FWRD mac=", "address=10.77.1.7 port=5060"}) >= 1;
  })) << readFile(log);
}
