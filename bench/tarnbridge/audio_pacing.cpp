// Host audio pacing against the 8000 bytes/s clock, one run, as ratios:
//  - device file mode over TCP: the bytes the endpoint received after the
//    1536-byte prefill over 8000 x the time since, and the largest lead or
//    lag (ms) of what had arrived against that clock;
//  - device file mode over RTP: packet payload bytes over 8000 x the time
//    after the first ten (jitter-filling) packets, the largest lead or lag
//    of a packet's arrival against its 20 ms slot, and the drift of the
//    RTP timestamp (8000 per second) against the wall clock at the end.
// Arrival times are the simulated endpoint's (its log uses the host's
// monotonic clock).
//
//   audio_pacing [SECONDS [REPORT_FILE]]   (default 60 s per path)
//
// With TAVORIN_PACING_BOUND=x (e.g. 0.05) the exit status is 1 when a
// ratio is off by more than x.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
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

using Clock = std::chrono::steady_clock;

std::mutex m, clipLock;  // clipLock: the feeding (its calls raise debug lines)
std::vector<std::uint8_t> clip;
std::size_t pos = 0;
int handle = 0, doneEvents = 0;
std::vector<int> ids;

int callback(int code, int id, DeviceIdentity*, void*, void*) {
  if (code == EVENT_DEBUG_TEXT) return 0;
  if (code == EVENT_AUDIO_REQUEST) {
    std::lock_guard<std::mutex> g(clipLock);
    std::size_t n = std::min<std::size_t>(2048, clip.size() - pos);
    ZuSendAudio(handle, id, clip.data() + pos, int(n));
    pos += n;
    if (pos >= clip.size()) ZuEndAudio(handle, id, 0);
    return 0;
  }
  std::lock_guard<std::mutex> g(m);
  if (code == EVENT_AUDIO_DONE) ++doneEvents;
  if (code == EVENT_NEW_CONNECTION) ids.push_back(id);
  return 0;
}

struct Figures {
  double ratio = 0, worstMs = 0, driftMs = 0;
  long bytes = 0;
  double seconds = 0;
};

// TCP: "AUDIO BYTES n=N wire=W total=T t=S" lines.
Figures tcpFigures(const std::string& log) {
  std::vector<std::pair<double, long>> points;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = line.find("AUDIO BYTES");
    if (at == std::string::npos) continue;
    long total = std::atol(line.c_str() + line.find("total=") + 6);
    double t = std::atof(line.c_str() + line.find(" t=") + 3);
    points.push_back({t, total});
  }
  Figures f;
  // The prefill: three sends of 1024 bytes at the pace of 512 (1536 ahead).
  const long prefill = 3072;
  std::size_t k = 0;
  while (k < points.size() && points[k].second < prefill) ++k;
  if (k + 1 >= points.size()) return f;
  double t0 = points[k].first;
  long b0 = points[k].second;
  for (std::size_t i = k; i < points.size(); ++i) {
    double expected = double(b0) + 8000.0 * (points[i].first - t0);
    double leadMs = (double(points[i].second) - expected) / 8.0;
    if (std::fabs(leadMs) > std::fabs(f.worstMs)) f.worstMs = leadMs;
  }
  f.bytes = points.back().second - b0;
  f.seconds = points.back().first - t0;
  f.ratio = double(f.bytes) / (8000.0 * f.seconds);
  return f;
}

// RTP: "RTP RECV pt=.. m=.. seq=.. ts=.. ssrc=.. len=.. from=.. t=.." lines.
Figures rtpFigures(const std::string& log) {
  struct P {
    double t;
    unsigned ts;
    int len, type;
  };
  std::vector<P> p;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = line.find("RTP RECV pt=");
    if (at == std::string::npos) continue;
    P x{};
    int marker, seq;
    unsigned ssrc;
    if (std::sscanf(line.c_str() + at, "RTP RECV pt=%d m=%d seq=%d ts=%u ssrc=%x len=%d from=%*s t=%lf",
                    &x.type, &marker, &seq, &x.ts, &ssrc, &x.len, &x.t) == 7 &&
        x.type != 126)
      p.push_back(x);
  }
  Figures f;
  if (p.size() < 20) return f;
  // After the ten jitter-filling packets, packet k belongs to slot
  // t10 + 20 ms x (k - 10).
  const std::size_t first = 10;
  double t0 = p[first].t;
  for (std::size_t k = first; k < p.size(); ++k) {
    double slot = t0 + 0.020 * double(k - first);
    double leadMs = (slot - p[k].t) * 1000.0;
    if (std::fabs(leadMs) > std::fabs(f.worstMs)) f.worstMs = leadMs;
  }
  f.bytes = 160L * long(p.size() - 1 - first);
  f.seconds = p.back().t - t0;
  f.ratio = double(f.bytes) / (8000.0 * f.seconds);
  // Timestamp clock against the wall clock, from the first packet.
  double tsSeconds = double(p.back().ts - p[0].ts) / 8000.0, wall = p.back().t - p[0].t;
  f.driftMs = (tsSeconds - wall) * 1000.0;
  return f;
}

bool play(netns::ChildNamespace& ns, const std::string& log, const std::string& caps, int flags, int seconds,
          const std::string& mac) {
  {
    std::lock_guard<std::mutex> g(m);
    std::lock_guard<std::mutex> c(clipLock);
    clip.assign(std::size_t(seconds) * 8000, 0);
    for (std::size_t k = 0; k < clip.size(); ++k) clip[k] = std::uint8_t(k * 13 + 1);
    pos = 0;
    doneEvents = 0;
    ids.clear();
  }
  ZuOpen(&handle, &flags, callback, nullptr);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr);
  pid_t sim = ns.spawn({PYTHON3, ENDPOINT_SIM, "--address", ns.peerAddress(), "--log", log, "--lifetime",
                        std::to_string(seconds + 120), "--mac", mac, "--name", "Pacing", "--no-chat", "--tcp",
                        ns.localAddress() + ":3000", "--caps", caps, "--banner",
                        "CONNECT-HV5 client v7.2.0.22.1-00.00-00.28"});
  bool ok = sim > 0 && waitFor(
                           [&] {
                             std::lock_guard<std::mutex> g(m);
                             return !ids.empty();
                           },
                           30000);
  if (ok) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int id;
    {
      std::lock_guard<std::mutex> g(m);
      id = ids[0];
    }
    ok = ZuStartAudio(handle, id, 1) == 0 && waitFor(
                                                 [&] {
                                                   std::lock_guard<std::mutex> g(m);
                                                   return doneEvents > 0;
                                                 },
                                                 (seconds + 30) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ZuStop(handle);
  ZuClose(handle);
  if (sim > 0) ns.stop(sim);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (!netns::enterPrivateNamespace(argc, argv)) return 2;
  int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  netns::bringLoopbackUp();
  netns::ChildNamespace one{1};
  if (!one.ok()) {
    std::fprintf(stderr, "%s\n", one.error().c_str());
    return 1;
  }
  std::string base = "/tmp/tb-pacing-" + std::to_string(getpid());
  std::string tcpLog = base + "-tcp.log", rtpLog = base + "-rtp.log";
  bool tcpOk = play(one, tcpLog, "0x0105", 0, seconds, "02:54:42:00:01:11");
  bool rtpOk = play(one, rtpLog, "0x0107", ZU_OPEN_UDP_RTP, seconds, "02:54:42:00:01:12");
  Figures tcp = tcpFigures(readFile(tcpLog)), rtp = rtpFigures(readFile(rtpLog));
  char report[1024];
  std::snprintf(
      report, sizeof report,
      "device file mode over TCP, %d s clip%s: %ld bytes in %.3f s after the prefill = %.4f x 8000 B/s, "
      "largest lead/lag %+.1f ms\n"
      "device file mode over RTP, %d s clip%s: %ld bytes in %.3f s after the first ten packets = %.4f x "
      "8000 B/s, largest lead/lag of a packet against its 20 ms slot %+.1f ms, timestamp - wall clock "
      "%+.1f ms at the end\n",
      seconds, tcpOk ? "" : " (incomplete)", tcp.bytes, tcp.seconds, tcp.ratio, tcp.worstMs, seconds,
      rtpOk ? "" : " (incomplete)", rtp.bytes, rtp.seconds, rtp.ratio, rtp.worstMs, rtp.driftMs);
  std::fputs(report, stdout);
  if (argc > 2) std::ofstream(argv[2]) << report;
  std::remove(tcpLog.c_str());
  std::remove(rtpLog.c_str());
  if (const char* bound = std::getenv("TAVORIN_PACING_BOUND")) {
    double b = std::atof(bound);
    if (!tcpOk || !rtpOk || std::fabs(tcp.ratio - 1) > b || std::fabs(rtp.ratio - 1) > b) return 1;
  }
  return tcpOk && rtpOk ? 0 : 1;
}
