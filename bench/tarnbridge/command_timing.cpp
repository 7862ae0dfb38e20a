// Device command timing, one run, as ratios:
//  - the delay of a debounced key report over its hold time, for 200
//    presses (median and 99th percentile); the press time is the simulated
//    endpoint's send time (its log uses the same monotonic clock);
//  - ZuGetExtBoards over a raw TCP request/answer of the same bytes to a
//    plain responder in the same child namespace (medians of 200).
//
//   command_timing [REPORT_FILE]
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// On Linux steady_clock reads CLOCK_MONOTONIC, which processes share, so these values can be
// subtracted from times logged by another process.
double nowSeconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// callback holds m while it updates the lists and counters below.
std::mutex m;
std::vector<double> pressReports;
std::vector<int> ids;
int releaseReports = 0, maskedLines = 0;

// State 0 counts as a press and is stamped on arrival here; state 1 counts as a release and needs
// no time. The data pointer is cast only after the event code has been checked, since its type
// depends on the code.
int callback(int code, int id, DeviceIdentity*, void* data, void*) {
  std::lock_guard<std::mutex> g(m);
  if (code == EVENT_KEY_PRESS && static_cast<ZuKeyPress*>(data)->state == 0)
    pressReports.push_back(nowSeconds());
  if (code == EVENT_KEY_PRESS && static_cast<ZuKeyPress*>(data)->state == 1) ++releaseReports;
  if (code == EVENT_DEBUG_TEXT && std::strstr(static_cast<const char*>(data), "Masked off")) ++maskedLines;
  if (code == EVENT_NEW_CONNECTION) ids.push_back(id);
  return 0;
}

// Takes v by value because it sorts. The rank is rounded to the nearest index: with 200 values, q
// = 0.5 gives index 100 and q = 0.99 gives 197.01, so index 197.
double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  // Status 2 is kept for this step; the later failures return 1.
  if (!netns::enterPrivateNamespace(argc, argv)) return 2;
  netns::bringLoopbackUp();
  netns::ChildNamespace one{1};
  if (!one.ok()) {
    std::fprintf(stderr, "%s\n", one.error().c_str());
    return 1;
  }
  // holdMs is both the debounce time given to the host and the divisor of the delay ratios, so the
  // two can't drift apart.
  const int presses = 200, holdMs = 50;
  std::string log = "/tmp/tb-timing-" + std::to_string(getpid()) + ".log", script = log + ".script";
  {
    // Press k goes out at 0.5 + 0.2k seconds and its release 0.1 later, so a key is held 100 ms,
    // twice holdMs, and the last release falls at 40.4 s. The inner scope closes the file before
    // the endpoint is started with it.
    std::ofstream s(script);
    for (int k = 0; k < presses; ++k) s << 0.5 + k * 0.2 << " 1016fa05\n" << 0.6 + k * 0.2 << " 1016fb05\n";
  }
  int handle = 0, flags = 0;
  ZuOpen(&handle, &flags, callback, nullptr);
  // Must equal the --mac argument given to the endpoint below, and key 5 the last byte of the
  // scripted messages. The debounce is set before ZuStart, so it is in place before the endpoint
  // can connect.
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
  ZuDebounceDeviceKey(handle, mac, 5, holdMs);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr);
  // Spawned after ZuStart, with the host's port 3000 as its target. The lifetime of 300 s outlasts
  // the 120 s wait below and leaves room for the board queries.
  pid_t sim = one.spawn({PYTHON3, ENDPOINT_SIM, "--address", one.peerAddress(), "--log", log, "--lifetime",
                         "300", "--mac", "02:54:42:00:01:11", "--name", "Timing", "--no-chat", "--tcp",
                         one.localAddress() + ":3000", "--tcp-script", script});
  // Every press sent, and a second for the last report.
  if (sim < 0 || !waitFor(
                     [&] {
                       // Each poll rereads the whole log and counts its script lines; 400 are
                       // expected, a press and a release for each of the 200 rounds.
                       std::string t = readFile(log);
                       size_t n = 0;
                       for (size_t at = t.find("SENT SCRIPT"); at != std::string::npos;
                            at = t.find("SENT SCRIPT", at + 1))
                         ++n;
                       return n == 2 * presses;
                     },
                     120000)) {
    std::fprintf(stderr, "the endpoint did not send its presses\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> sent, released;
  {
    std::istringstream in(readFile(log));
    std::string line;
    while (std::getline(in, line)) {
      // A log line begins with its time, and atof stops at the first character that isn't part of
      // the number.
      if (line.find("SENT SCRIPT 1016fa05") != std::string::npos) sent.push_back(std::atof(line.c_str()));
      if (line.find("SENT SCRIPT 1016fb05") != std::string::npos) released.push_back(std::atof(line.c_str()));
    }
  }
  // A press not reported: how long the endpoint really held it (a hold
  // shorter than the debounce time, from a late send, is a bounce).
  std::string unreported;
  // A press counts as seen if a report falls from its send time up to, but not including, the next
  // press; the last press has an open end.
  for (size_t k = 0; k < sent.size(); ++k) {
    double next = k + 1 < sent.size() ? sent[k + 1] : 1e300;
    bool seen = std::any_of(pressReports.begin(), pressReports.end(),
                            [&](double r) { return r >= sent[k] && r < next; });
    // Presses and releases are paired by index, and the held time is rounded to whole
    // milliseconds: 0.0483 s prints as 48 ms.
    if (!seen && k < released.size())
      unreported += " " + std::to_string(int((released[k] - sent[k]) * 1000 + 0.5)) + " ms";
  }
  // Each report belongs to the last press sent before it.
  std::vector<double> ratios;
  for (double r : pressReports) {
    // lower_bound finds the first press at or after the report, so the one before it is the press
    // wanted; a report ahead of all presses is skipped. Sent at 12.300 and reported at 12.352
    // gives 52 ms / 50 = 1.04.
    auto it = std::lower_bound(sent.begin(), sent.end(), r);
    if (it != sent.begin()) ratios.push_back((r - *(it - 1)) * 1000.0 / holdMs);
  }
  // ZuGetExtBoards, 200 times.
  int id = ids.empty() ? 0 : ids[0];
  std::vector<double> query;
  for (int k = 0; k < 200; ++k) {
    int boards[3];
    auto t = Clock::now();
    // The sample covers the whole blocking call, host work included, which is what the raw
    // exchange below is compared with.
    if (ZuGetExtBoards(handle, id, boards) != 0) {
      std::fprintf(stderr, "ZuGetExtBoards failed\n");
      return 1;
    }
    query.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  // Host and endpoint are stopped before the raw exchange, so neither runs alongside it.
  ZuStop(handle);
  ZuClose(handle);
  one.stop(sim);

  // The same request and answer over a raw TCP connection to a plain
  // responder in the child namespace.
  const char* responder =
      "import socket\n"
      "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);s.bind(('0.0.0.0',3100));s."
      "listen()\n"
      "c,_=s.accept();c.setsockopt(socket.IPPROTO_TCP,socket.TCP_NODELAY,1)\n"
      "while True:\n"
      "  d=c.recv(2)\n"
      "  if not d: break\n"
      "  c.sendall(bytes([16,0x67,1,2,3,4]))\n";
  // The responder accepts a single connection and answers every two-byte request with six bytes
  // until the peer closes.
  pid_t raw = one.spawn({PYTHON3, "-c", responder});
  int fd = -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3100);
  inet_pton(AF_INET, one.peerAddress().c_str(), &to.sin_addr);
  waitFor(
      [&] {
        // Connecting fails until the Python process is listening, so this is retried. Each try
        // takes a new socket, as one whose connect failed can't be relied on for another; the
        // successful one stays open in fd.
        if (fd >= 0) ::close(fd);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      },
      10000);
  int one1 = 1;
  // Both ends turn Nagle's algorithm off, so the small messages leave at once and the baseline
  // holds no coalescing delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one1, sizeof one1);
  std::vector<double> rawMs;
  for (int k = 0; k < 200; ++k) {
    const std::uint8_t req[2] = {0x10, 0x66};
    std::uint8_t ans[6];
    auto t = Clock::now();
    ::send(fd, req, 2, 0);
    size_t got = 0;
    // TCP keeps no message boundaries, so the six bytes may arrive in pieces; the loop also ends
    // on a close or an error.
    while (got < 6) {
      ssize_t n = ::recv(fd, ans + got, 6 - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    rawMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  ::close(fd);
  one.stop(raw);

  char report[1024];
  // The last figure divides the two medians before any rounding, so it can differ slightly from
  // the quotient of the printed values.
  std::snprintf(report, sizeof report,
                "key report delay / hold (%d ms), %zu of %zu presses reported (%d releases, %d masked as "
                "bounces): median %.2f, p99 %.2f\n"
                "ZuGetExtBoards / raw TCP request-answer, 200 each: median %.3f ms / %.3f ms = %.0f\n",
                holdMs, ratios.size(), sent.size(), releaseReports, maskedLines, pct(ratios, 0.5),
                pct(ratios, 0.99), pct(query, 0.5), pct(rawMs, 0.5), pct(query, 0.5) / pct(rawMs, 0.5));
  std::fputs(report, stdout);
  // Goes to stdout only; the report file gets just the text in report.
  if (!unreported.empty())
    std::printf("presses not reported, held as sent by the endpoint:%s\n", unreported.c_str());
  if (argc > 1) std::ofstream(argv[1]) << report;
  std::remove(log.c_str());
  std::remove(script.c_str());
  return 0;
}
