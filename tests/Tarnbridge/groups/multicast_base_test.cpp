// The command port's multicast membership follows the library's base
// address: an "IMIN" an endpoint sends unasked to the new base at 5001
// reaches the host, one sent to the old base after the move does not.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "Tarnbridge.h"
#include "host_events.h"
#include "sim_util.h"

using simutil::readFile;
using simutil::waitFor;

namespace {

int iminsFrom(tcptest::Host& host, const std::string& mac) {
  int n = 0;
  for (auto& e : host.of(EVENT_IMIN))
    if (e.data.size() >= 6 && simutil::macString(e.data.data()) == mac) ++n;
  return n;
}

int sentUnasked(const std::string& log) {
  return simutil::countLines(readFile(log), {"SENT UNASKED IMIN"});
}

}  // namespace

TEST(MulticastBase, UnaskedIminFollowsTheBase) {
  netns::ChildNamespace one{1}, two{2};
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(two.ok()) << two.error();
  std::string log1 = simutil::tempLog("mb1"), log2 = simutil::tempLog("mb2");
  tcptest::Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  // The endpoints answer nothing asked ("silent"): every IMIN the host
  // hears is one of the unasked ones.
  const std::string mac1 = "02:54:42:00:01:11", mac2 = "02:54:42:00:02:22";
  ASSERT_GT(simutil::startSim(one, log1,
                              {"--mac", mac1, "--misbehave", "silent", "--imin-to", "225.1.1.2:5001@1.0",
                               "--imin-to", "225.1.1.2:5001@8.0"}),
            0);
  // Before the move the old base reaches the host.
  ASSERT_TRUE(waitFor([&] { return iminsFrom(host, mac1) == 1; }, 10000)) << readFile(log1);
  // The simulator logs a datagram after sending it: the host may hear it
  // first.
  ASSERT_TRUE(waitFor([&] { return sentUnasked(log1) >= 1; }, 10000)) << readFile(log1);
  ASSERT_EQ(sentUnasked(log1), 1) << "the second IMIN went before the base moved\n" << readFile(log1);
  ASSERT_EQ(ZuSetMulticastFeatures(handle, "225.1.1.9", 128, 3), 0);
  ASSERT_GT(simutil::startSim(two, log2,
                              {"--mac", mac2, "--misbehave", "silent", "--imin-to", "225.1.1.9:5001@0.5"}),
            0);
  EXPECT_TRUE(waitFor([&] { return iminsFrom(host, mac2) == 1; }, 10000)) << readFile(log2);
  ASSERT_TRUE(waitFor([&] { return sentUnasked(log1) == 2; }, 10000)) << readFile(log1);
  // The old base's second IMIN had its chance to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(iminsFrom(host, mac1), 1);
  ZuSetMulticastFeatures(handle, "225.1.1.2", 128, 3);
  ZuStop(handle);
  ZuClose(handle);
  std::remove(log1.c_str());
  std::remove(log2.c_str());
}
