// Group audio pacing, one run: a clip of SECONDS seconds played to a
// group (file mode, UDP broadcast) and received by a simulated endpoint in
// a child namespace, which logs each datagram with its arrival time (the
// same monotonic clock). Reported against the 8000 bytes/s clock:
//  - bytes received after the prefill (the four pieces sent at once) over
//    8000 x the time they took;
//  - the largest lead and lag of a piece against its due time (the fifth
//    piece's arrival plus 128 ms per piece).
//
//   group_pacing [SECONDS] [REPORT_FILE]
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tarnbridge.h"
#include "TarnbridgeEvents.h"
#include "netns.h"
#include "platform/process.h"
#include "sim_util.h"

using simutil::readFile;
using simutil::waitFor;

namespace {

std::atomic<int> g_handle{0}, g_group{0}, g_done{0}, g_device{0}, g_running{0};
std::atomic<long> g_left{0};

int callback(int code, int id, DeviceIdentity*, void*, void*) {
  if (code == EVENT_NEW_CONNECTION) g_device = id;
  if (code == EVENT_IMIN) g_running = 1;  // identified: the connection runs
  if (id != g_group.load() || id == 0) return 0;
  if (code == EVENT_AUDIO_DONE) ++g_done;
  if (code != EVENT_AUDIO_REQUEST) return 0;
  static std::vector<std::uint8_t> page = [] {
    std::vector<std::uint8_t> p(2048);
    for (size_t k = 0; k < p.size(); ++k) p[k] = std::uint8_t(k * 7);
    return p;
  }();
  long left = g_left.load();
  if (left <= 0) {
    ZuEndAudio(g_handle, id, 0);
    return 0;
  }
  int n = int(std::min<long>(left, long(page.size())));
  g_left -= n;
  ZuSendAudio(g_handle, id, page.data(), n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!netns::enterPrivateNamespace(argc, argv)) return 2;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const char* report = argc > 2 ? argv[2] : nullptr;
  netns::bringLoopbackUp();
  netns::ChildNamespace one{1};
  if (!one.ok()) {
    std::fprintf(stderr, "%s\n", one.error().c_str());
    return 1;
  }
  std::string log = "/tmp/tb-gpacing-" + std::to_string(getpid()) + ".log";
  int handle = 0, flags = 0;
  ZuOpen(&handle, &flags, callback, nullptr);
  g_handle = handle;
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr);
  pid_t sim = one.spawn({PYTHON3, ENDPOINT_SIM, "--address", one.peerAddress(), "--log", log, "--lifetime",
                         std::to_string(seconds + 120), "--mac", "02:54:42:00:01:11", "--name", "Pacing",
                         "--no-chat", "--tcp", one.localAddress() + ":3000"});
  if (sim < 0 || !waitFor([&] { return g_device.load() && g_running.load(); }, 30000)) {
    std::fprintf(stderr, "the endpoint did not connect\n");
    return 1;
  }
  int id = g_device.load();
  int group = 0;
  if (!id || ZuCreateGroup(handle, &group, &id, 1, 0) != 0 || ZuSelectIntercom(handle, group, 1, 0) != 0) {
    std::fprintf(stderr, "no group could be made (device %d)\n", id);
    return 1;
  }
  g_group = group;
  g_left = long(seconds) * 8000;
  ZuStartAudio(handle, group, 0x1 | 0x4);
  if (!waitFor([&] { return g_done.load() > 0; }, (seconds + 60) * 1000)) {
    std::fprintf(stderr, "the clip did not end\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Audio pieces on the broadcast channel (the 2-byte start and the end
  // pattern left out).
  std::vector<std::pair<double, size_t>> pieces;
  {
    std::istringstream in(readFile(log));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" GAUDIO port=1459 ") == std::string::npos) continue;
      if (line.find("dst=255.255.255.255") == std::string::npos) continue;
      size_t at = line.find(" len=");
      size_t len = std::strtoul(line.c_str() + at + 5, nullptr, 10);
      if (len == 2 || len == 8) continue;
      pieces.emplace_back(std::strtod(line.c_str(), nullptr), len);
    }
  }
  ZuStop(handle);
  ZuClose(handle);
  one.stop(sim);
  std::remove(log.c_str());
  if (pieces.size() < 10) {
    std::fprintf(stderr, "only %zu pieces arrived\n", pieces.size());
    return 1;
  }
  // From the fifth piece on the sender paces: piece k is due 128 ms after
  // piece k - 1. The ratio counts the bytes after the fifth piece over the
  // time from its arrival to the last one's.
  double t0 = pieces[4].first, t1 = pieces.back().first;
  size_t bytes = 0;
  for (size_t k = 5; k < pieces.size(); ++k) bytes += pieces[k].second;
  double ratio = double(bytes) / (8000.0 * (t1 - t0));
  double lead = 0, lag = 0;
  for (size_t k = 4; k < pieces.size(); ++k) {
    double due = t0 + double(k - 4) * 0.128;
    lead = std::max(lead, due - pieces[k].first);
    lag = std::max(lag, pieces[k].first - due);
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "group file clip %d s, %zu pieces: bytes after the prefill / (8000 x elapsed) = %.4f; "
                "largest lead %.1f ms, largest lag %.1f ms\n",
                seconds, pieces.size(), ratio, lead * 1000, lag * 1000);
  std::fputs(line, stdout);
  if (report) std::ofstream(report, std::ios::app) << line;
  return ratio > 0.95 && ratio < 1.05 ? 0 : 3;
}
