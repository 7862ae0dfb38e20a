// Scale measurements of the library, run by discovery_scale.sh and
// idle_cost.sh inside the private network namespace they build (never on
// a real network).
//
//   scale_bench discovery --adapter ADDR --count N --runs R
//     One find for every endpoint, R times: the library (time from
//     ZuFindIntercom until N distinct endpoints were reported by EVENT_IMIN)
//     side by side with a plain poll-driven UDP receiver doing the same
//     exchange from the same adapter (the same two "FIND" datagrams, the
//     same receive-buffer size), alternating. One line per run and a
//     summary line with the medians.
//
//   scale_bench idle --count N --seconds S --status FILE
//     Starts the library, waits until the status file of the endpoint swarm
//     says N endpoints run (N = 0: at once), lets it idle S seconds and
//     prints the process's CPU seconds per minute in that time.
//
//   scale_bench churn --count N --seconds S --every E
//     Starts the library, gives it a password for the endpoints of the
//     swarm's bad-login role (endpoint k with k % 4 == 2), and prints the
//     process's resident memory every E seconds for S seconds while the
//     swarm's connections (started by churn_memory.sh) end and come back;
//     the summary line gives the plateau (median of the second half).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Tarnbridge.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Host {
  std::mutex m;
  std::set<int> ids;
  std::atomic<int> found{0};
  std::atomic<int> running{0};
  std::atomic<long> disconnects{0};
  std::atomic<long> loginsRefused{0};
  int target = 0;  // distinct endpoints to wait for
  Clock::time_point allFound{};  // when the target-th distinct endpoint was reported
  std::condition_variable done;   // the target was reached
  bool trace = false;             // keep the time of every report
  std::vector<Clock::time_point> times;
  static int callback(int code, int id, DeviceIdentity*, void*, void* user) {
    auto* self = static_cast<Host*>(user);
    if (code == EVENT_IMIN) {
      std::lock_guard<std::mutex> g(self->m);
      if (self->ids.insert(id).second) {
        self->found = int(self->ids.size());
        if (self->trace) self->times.push_back(Clock::now());
      }
      if (int(self->ids.size()) == self->target) {
        self->allFound = Clock::now();
        self->done.notify_all();
      }
    } else if (code == EVENT_NEW_CONNECTION || code == EVENT_RECONNECT) {
      ++self->running;
    } else if (code == EVENT_DISCONNECT) {
      ++self->disconnects;
    } else if (code == EVENT_AUTHENTICATION_FAILED) {
      ++self->loginsRefused;
    }
    return 0;
  }
};

struct Result {
  int found = 0;
  double ms = -1;        // until all were found; -1 when some were missing
  double repeatMs = -1;  // the same for a second find, the records known
};

const uint8_t kAll[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

int startLibrary(Host& host, uint16_t port) {
  int handle = 0, flags = 0;
  if (ZuOpen(&handle, &flags, &Host::callback, &host) != 0) return 0;
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(port);
  if (ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr) != 0) {
    ZuClose(handle);
    return 0;
  }
  return handle;
}

void stopLibrary(int handle) {
  ZuStop(handle);
  ZuClose(handle);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sleeps until the callback has seen `count` distinct endpoints or the
// time is up, without waking in between: a polling loop here would take
// processor time from the library's threads and the kernel's, which the
// plain receiver's side does not pay.
void waitAllFound(Host& host, int count, int timeoutMs) {
  std::unique_lock<std::mutex> g(host.m);
  host.done.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return int(host.ids.size()) >= count; });
}

// With SCALE_BENCH_TRACE set, when the given shares of the endpoints were
// found, in ms after the find (where the time goes: the first answers'
// delay or the pace of the rest).
const bool kTrace = std::getenv("SCALE_BENCH_TRACE") != nullptr;
void printShares(const char* who, const std::vector<double>& ms) {
  if (!kTrace || ms.empty()) return;
  std::fprintf(stderr, "%s", who);
  for (int q : {1, 10, 25, 50, 75, 90, 100})
    std::fprintf(stderr, " %d%%=%.2f", q, ms[std::max<size_t>(1, ms.size() * size_t(q) / 100) - 1]);
  std::fprintf(stderr, "\n");
}

std::vector<double> sharesSince(const std::vector<Clock::time_point>& times, Clock::time_point t0) {
  std::vector<double> ms;
  for (auto t : times) ms.push_back(std::chrono::duration<double, std::milli>(t - t0).count());
  return ms;
}

Result libraryFind(int count, int timeoutMs) {
  Host host;
  host.target = count;
  host.trace = kTrace;
  int handle = startLibrary(host, 3100);
  if (!handle) {
    std::fprintf(stderr, "scale_bench: the library did not start\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Result r;
  Clock::time_point t0 = Clock::now();
  ZuFindIntercom(handle, kAll, 0);
  waitAllFound(host, count, timeoutMs);
  // Timed when the library reported the last endpoint (in the callback),
  // not when this thread, polling, noticed it: the plain receiver is
  // timed the same way.
  auto since = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  if (host.found.load() >= count) {
    std::lock_guard<std::mutex> g(host.m);
    r.ms = since(t0, host.allFound);
    printShares("library first find:", sharesSince(host.times, t0));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // stragglers
  r.found = host.found.load();
  // A second find: every endpoint is known, so no record is made; what
  // remains is the receive loop and the events.
  {
    std::lock_guard<std::mutex> g(host.m);
    host.ids.clear();
    host.times.clear();
    host.found = 0;
  }
  Clock::time_point t1 = Clock::now();
  ZuFindIntercom(handle, kAll, 0);
  waitAllFound(host, count, timeoutMs);
  if (host.found.load() >= count) {
    std::lock_guard<std::mutex> g(host.m);
    r.repeatMs = since(t1, host.allFound);
    printShares("library second find:", sharesSince(host.times, t1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stopLibrary(handle);
  return r;
}

void sendFind(int fd, uint32_t adapter, const char* to) {
  const uint8_t find[8] = {'F', 'I', 'N', 'D', 0x23, 0x45, 0x01, 0x18};
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(1459);
  inet_pton(AF_INET, to, &dest.sin_addr);
  iovec iov{const_cast<uint8_t*>(find), sizeof find};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &dest;
  msg.msg_namelen = sizeof dest;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = adapter;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  sendmsg(fd, &msg, 0);
}

// The plain receiver: one socket on the adapter's address, the same
// receive-buffer size as the library's, poll and read until all answered.
Result plainFind(uint32_t adapter, int count, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1, size = 0xA0000;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  in_addr outIf{adapter};
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outIf, sizeof outIf);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(5101);
  local.sin_addr.s_addr = adapter;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("scale_bench: plain receiver bind");
    std::exit(1);
  }
  std::set<uint32_t> from;
  std::vector<double> at;  // when each was found (with SCALE_BENCH_TRACE)
  Result r;
  Clock::time_point t0 = Clock::now();
  sendFind(fd, adapter, "224.0.23.59");
  sendFind(fd, adapter, "255.255.255.255");
  uint8_t buf[4096];
  auto drain = [&] {
    for (;;) {
      sockaddr_in src{};
      socklen_t len = sizeof src;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
      if (n < 0) return;
      if (n >= 4 && std::memcmp(buf, "IMIN", 4) == 0 && from.insert(src.sin_addr.s_addr).second && kTrace)
        at.push_back(msSince(t0));
    }
  };
  while (int(from.size()) < count) {
    int left = timeoutMs - int(msSince(t0));
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, left);
    drain();
  }
  if (int(from.size()) >= count) {
    r.ms = msSince(t0);
    printShares("plain receiver:", at);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  drain();
  r.found = int(from.size());
  close(fd);
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int discovery(uint32_t adapter, int count, int runs) {
  std::vector<double> libMs, plainMs, repeatMs;
  int libAll = 0, plainAll = 0, libMin = count, plainMin = count;
  for (int i = 0; i < runs; ++i) {
    Result l = libraryFind(count, 5000);
    Result p = plainFind(adapter, count, 5000);
    std::printf(
        "run N=%d %d: library found %d in %.2f ms (second find %.2f ms), plain receiver found %d in "
        "%.2f ms\n",
        count, i + 1, l.found, l.ms, l.repeatMs, p.found, p.ms);
    std::fflush(stdout);
    libMin = std::min(libMin, l.found);
    plainMin = std::min(plainMin, p.found);
    if (l.ms >= 0) {
      ++libAll;
      libMs.push_back(l.ms);
    }
    if (l.repeatMs >= 0) repeatMs.push_back(l.repeatMs);
    if (p.ms >= 0) {
      ++plainAll;
      plainMs.push_back(p.ms);
    }
  }
  double lm = median(libMs), pm = median(plainMs), rm = median(repeatMs);
  std::printf(
      "summary N=%d runs=%d library_all_found=%d/%d library_min_found=%d library_median_ms=%.2f "
      "plain_all_found=%d/%d plain_min_found=%d plain_median_ms=%.2f ratio=%.2f repeat_all_found=%zu/%d "
      "repeat_median_ms=%.2f repeat_ratio=%.2f\n",
      count, runs, libAll, runs, libMin, lm, plainAll, runs, plainMin, pm, (lm > 0 && pm > 0) ? lm / pm : -1,
      repeatMs.size(), runs, rm, (rm > 0 && pm > 0) ? rm / pm : -1);
  return libAll == runs ? 0 : 1;
}

int statusCount(const std::string& file, const std::string& word) {
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.rfind(word + " ", 0) == 0) n = std::max(n, std::atoi(line.c_str() + word.size() + 1));
  return n;
}

int idle(int count, int seconds, const std::string& status) {
  Host host;
  int handle = startLibrary(host, 3000);
  if (!handle) {
    std::fprintf(stderr, "scale_bench: the library did not start\n");
    return 1;
  }
  Clock::time_point t0 = Clock::now();
  while (host.running.load() < count && msSince(t0) < 120000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (host.running.load() < count) {
    std::fprintf(stderr, "scale_bench: only %d of %d endpoints running (swarm says %d)\n",
                 host.running.load(), count, statusCount(status, "RUNNING"));
    stopLibrary(handle);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // settle after the handshakes
  double c0 = cpuSeconds();
  Clock::time_point w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = cpuSeconds() - c0, wall = msSince(w0) / 1000;
  int disconnects = count - host.running.load();
  std::printf("idle endpoints=%d wall_s=%.1f cpu_s=%.3f cpu_s_per_min=%.3f\n", count, wall, cpu,
              cpu * 60 / wall);
  (void)disconnects;
  stopLibrary(handle);
  return 0;
}

// Resident memory of this process in MB.
double residentMb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int churn(int count, int seconds, int every) {
  Host host;
  int handle = startLibrary(host, 3000);
  if (!handle) {
    std::fprintf(stderr, "scale_bench: the library did not start\n");
    return 1;
  }
  // The bad-login role's MACs (as endpoint-swarm numbers them).
  for (int k = 2; k < count; k += 4) {
    const uint8_t mac[6] = {0x02, 0x54, 0x42, uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)};
    ZuSetIntercomPassword(handle, mac, "admin", "churn");
  }
  double idleMb = residentMb();
  std::printf("churn endpoints=%d seconds=%d idle_rss_mb=%.1f\n", count, seconds, idleMb);
  std::fflush(stdout);
  std::vector<double> samples;
  Clock::time_point t0 = Clock::now();
  long ends0 = 0;
  for (int t = every; t <= seconds; t += every) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(t));
    double mb = residentMb();
    samples.push_back(mb);
    long ends = host.disconnects.load();
    std::printf("t=%4d s rss_mb=%6.1f connections=%ld disconnects=%ld refused_logins=%ld\n", t, mb,
                long(host.running.load()), ends, host.loginsRefused.load());
    std::fflush(stdout);
    ends0 = ends;
  }
  (void)ends0;
  std::vector<double> late(samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
  double peak = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  double wall = msSince(t0) / 1000;
  std::printf("summary churn endpoints=%d seconds=%.0f idle_rss_mb=%.1f plateau_rss_mb=%.1f peak_rss_mb=%.1f "
              "connections_per_s=%.1f\n",
              count, wall, idleMb, median(late), peak, double(host.running.load()) / wall);
  stopLibrary(handle);
  std::printf("after_stop_rss_mb=%.1f\n", residentMb());
  return host.running.load() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scale_bench discovery|idle [options]\n");
    return 2;
  }
  std::string mode = argv[1], adapter = "10.78.0.1", status;
  int count = 100, runs = 5, seconds = 60, every = 5;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--adapter")
      adapter = v;
    else if (a == "--count")
      count = std::atoi(v.c_str());
    else if (a == "--runs")
      runs = std::atoi(v.c_str());
    else if (a == "--seconds")
      seconds = std::atoi(v.c_str());
    else if (a == "--status")
      status = v;
    else if (a == "--every")
      every = std::max(1, std::atoi(v.c_str()));
  }
  if (mode == "discovery") {
    in_addr a{};
    inet_pton(AF_INET, adapter.c_str(), &a);
    return discovery(a.s_addr, count, runs);
  }
  if (mode == "idle") return idle(count, seconds, status);
  if (mode == "churn") return churn(count, seconds, every);
  std::fprintf(stderr, "scale_bench: unknown mode %s\n", mode.c_str());
  return 2;
}
