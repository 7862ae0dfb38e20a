// Discovery at site scale: many endpoints behind one adapter answer one
// find in a single burst, and every one of them reaches the host. The
// endpoints are one swarm process (tools/endpoint-swarm) answering for
// many addresses in a child namespace.
//
// The optimised CI leg (TAVORIN_OPTIMISED=1) runs the full 500 endpoints
// with a time bound; other builds run 50 without one.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "Tarnbridge.h"
#include "sim_util.h"

namespace {

bool optimisedLeg() {
  const char* v = std::getenv("TAVORIN_OPTIMISED");
  return v && std::string(v) == "1";
}

struct Host {
  std::mutex m;
  std::set<int> ids;
  std::set<std::string> macs;
  static int callback(int code, int id, DeviceIdentity*, void* data, void* user) {
    auto* self = static_cast<Host*>(user);
    if (code == EVENT_IMIN && data) {
      std::lock_guard<std::mutex> g(self->m);
      self->ids.insert(id);
      self->macs.insert(simutil::macString(static_cast<const uint8_t*>(data)));
    }
    return 0;
  }
  size_t found() {
    std::lock_guard<std::mutex> g(m);
    return macs.size();
  }
};

const uint8_t kAll[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

TEST(DiscoveryScale, OneFindReportsEveryEndpointOfABurst) {
  const int count = optimisedLeg() ? 500 : 50;
  netns::ChildNamespace peer(41);
  ASSERT_TRUE(peer.ok()) << peer.error();
  // The endpoints' addresses: 10.79.0.10 on, on the child's side, routed
  // through the veth pair from here.
  std::string batch;
  for (int k = 0; k < count; ++k)
    batch += "addr add 10.79." + std::to_string((10 + k) / 256) + "." + std::to_string((10 + k) % 256) +
             "/16 dev " + peer.peerInterface() + "\n";
  std::string batchFile = simutil::tempLog("swarm-addresses");
  {
    std::ofstream f(batchFile);
    f << batch;
  }
  std::string out;
  ASSERT_EQ(peer.run({"ip", "-batch", batchFile}, &out), 0) << out;
  std::remove(batchFile.c_str());
  ASSERT_EQ(netns::runCommand({"ip", "route", "add", "10.79.0.0/16", "dev", peer.localInterface()}, &out), 0)
      << out;

  std::string status = simutil::tempLog("swarm-status");
  std::remove(status.c_str());
  pid_t swarm = peer.spawn({ENDPOINT_SWARM, "--first", "10.79.0.10", "--count", std::to_string(count),
                            "--dev", peer.peerInterface(), "--udp", "--status", status, "--lifetime", "120"});
  ASSERT_GT(swarm, 0);
  ASSERT_TRUE(
      simutil::waitFor([&] { return simutil::readFile(status).find("READY") != std::string::npos; }, 10000))
      << "the endpoint swarm did not start";

  Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &Host::callback, &host), 0);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3041);
  ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);

  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(ZuFindIntercom(handle, kAll, 0), 0);
  // Bounded: a lost answer is never repeated, so waiting longer than the
  // burst takes only makes a failure slower.
  simutil::waitFor([&] { return host.found() >= size_t(count); }, 20000);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  size_t found = host.found();
  std::string answered = simutil::readFile(status);
  ZuStop(handle);
  ZuClose(handle);
  peer.stop(swarm);
  std::remove(status.c_str());

  EXPECT_EQ(found, size_t(count)) << "endpoints reported by EVENT_IMIN after one find; swarm status:\n"
                                  << answered;
  {
    std::lock_guard<std::mutex> g(host.m);
    EXPECT_EQ(host.ids.size(), size_t(count)) << "each endpoint gets a device id of its own";
  }
  if (optimisedLeg()) {
    EXPECT_LT(ms, 1000.0) << "all " << count << " endpoints took " << ms << " ms";
  }
}

}  // namespace
