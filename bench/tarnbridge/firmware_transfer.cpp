// Firmware transfer time, one run: the wall time of a 100 000-byte image
// to a fast endpoint's firmware port (100 chunks paced 60 ms apart, 6 s
// nominal) from the request to the endpoint's answer, over the nominal
// time. The endpoint is simulated in a child namespace (the program enters
// its own private namespace).
//
//   firmware_transfer [ROUNDS]
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tarnbridge.h"
#include "TarnbridgeEvents.h"
#include "netns.h"
#include "platform/process.h"
#include "test_images.h"

namespace {

using Clock = std::chrono::steady_clock;

// Guards statuses and discovered, which callback changes. waitFor holds it while it runs the
// predicate, so a predicate reads both directly and must not lock m again.
std::mutex m;
std::vector<int> statuses;
// Counts EVENT_IMIN reports, not distinct endpoints; a repeated answer counts again, which is
// harmless because main tests just for more than zero.
int discovered = 0;

int callback(int code, int, DeviceIdentity*, void* data, void*) {
  std::lock_guard<std::mutex> g(m);
  if (code == EVENT_FIRMWARE_STATUS) statuses.push_back(*static_cast<int*>(data));
  if (code == EVENT_IMIN) ++discovered;
  return 0;
}

// Polls p every 2 ms until it holds or ms have passed. With ms at 0 or below it returns false
// without calling p.
template <class P>
bool waitFor(P p, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    {
      std::lock_guard<std::mutex> g(m);
      if (p()) return true;
    }
    // Sleeps after the inner scope has released m, so callback can get in between two checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!netns::enterPrivateNamespace(argc, argv)) return 2;
  // Text that is no number gives 0 and is raised to 1, so ratios holds at least one entry when the
  // median is taken.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  netns::bringLoopbackUp();
  netns::ChildNamespace one{1};
  if (!one.ok()) {
    std::fprintf(stderr, "%s\n", one.error().c_str());
    return 1;
  }
  // The six sizes add up to 99 896, which is 104 short of the 100 000 bytes reported.
  fwtest::Bytes image = fwtest::ssvk(6, {20000, 20000, 20000, 20000, 10000, 10000 - 104});
  std::string log = "/tmp/tb-fwbench-" + std::to_string(getpid()) + ".log";
  pid_t sim = one.spawn({PYTHON3, ENDPOINT_SIM, "--address", one.peerAddress(), "--log", log, "--lifetime",
                         "600", "--mac", "02:54:42:00:01:11", "--name", "Bench", "--fw-listen", "--fw-length",
                         std::to_string(image.size()), "--fw-answer", "1"});
  int handle = 0, flags = 0;
  ZuOpen(&handle, &flags, callback, nullptr);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr);
  // Must equal the --mac given to the simulator, since the transfer is addressed by it.
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
  const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  bool found = false;
  // Up to 60 finds, 500 ms apart, give the simulator about 30 s to come up. A failed spawn skips
  // the loop and ends in the message below.
  for (int k = 0; k < 60 && !found && sim > 0; ++k) {
    ZuFindIntercom(handle, all, 0);
    found = waitFor([] { return discovered > 0; }, 500);
  }
  if (!found) {
    std::fprintf(stderr, "the endpoint was not found\n");
    return 1;
  }
  const double nominal = 100 * 0.060;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    {
      // Without this, the closing 10 of the previous round would end the next wait at once.
      std::lock_guard<std::mutex> g(m);
      statuses.clear();
    }
    auto t0 = Clock::now();
    if (ZuFirmwareUpdate(handle, mac, image.data(), int(image.size())) != 0) {
      std::fprintf(stderr, "the transfer was refused\n");
      return 1;
    }
    // 10 or a negative status ends the round; other values keep it waiting, for at most 60 s.
    bool done =
        waitFor([] { return !statuses.empty() && (statuses.back() == 10 || statuses.back() < 0); }, 60000);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    int last = statuses.empty() ? 0 : statuses.back();
    // A negative status also makes done true, so the value itself is checked.
    if (!done || last != 10) {
      std::fprintf(stderr, "round %d ended with status %d\n", r, last);
      return 1;
    }
    std::printf("round %d: %.3f s, %.4f of the nominal %.1f s\n", r, wall, wall / nominal, nominal);
    ratios.push_back(wall / nominal);
  }
  // With 3 rounds the median is index 1; with 4 it is index 2, the upper of the middle two, not
  // their mean.
  std::sort(ratios.begin(), ratios.end());
  std::printf("firmware transfer 100000 bytes: median %.4f of nominal (%d rounds)\n",
              ratios[ratios.size() / 2], rounds);
  ZuStop(handle);
  ZuClose(handle);
  one.stop(sim);
  std::remove(log.c_str());
  return 0;
}
