// Helpers for tests that run many endpoints in one process
// (tools/endpoint-crowd) against the library: a host callback that keeps
// who was announced and when, and the swarm's own counts read from its log.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Tarnbridge.h"
#include "sim_util.h"

namespace swarmtest {

using Clock = std::chrono::steady_clock;

// True in the optimised CI leg, which runs the scale tests at full size and
// with their time bounds.
inline bool optimisedBuild() {
  const char* v = std::getenv("TAVORIN_OPTIMISED");
  return v && std::string(v) == "1";
}

struct Host {
  struct Announcement {
    std::string mac;
    Clock::time_point at;
  };
  std::mutex m;
  std::vector<Announcement> announced;  // EVENT_NEW_CONNECTION and EVENT_RECONNECT
  int disconnects = 0, records = 0, other = 0;

  static std::string macOf(const DeviceIdentity* d) {
    if (!d) return "";
    char t[18];
    const std::uint8_t* b = d->mac;
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return t;
  }
  static int callback(int code, int, DeviceIdentity* device, void*, void* user) {
    auto* h = static_cast<Host*>(user);
    if (code == EVENT_DEBUG_TEXT) return 0;
    // The identity is read whole, as a host would (a snapshot of the record's).
    std::string mac = macOf(device);
    std::lock_guard<std::mutex> g(h->m);
    if (code == EVENT_NEW_CONNECTION || code == EVENT_RECONNECT)
      h->announced.push_back({mac, Clock::now()});
    else if (code == EVENT_DISCONNECT)
      ++h->disconnects;
    else if (code == EVENT_IMIN || code == EVENT_SETC)
      ++h->records;
    else
      ++h->other;
    return 0;
  }
  // Distinct MACs announced at or after `since`, and when the last of them
  // was first announced.
  size_t announcedSince(Clock::time_point since, Clock::time_point* lastFirst = nullptr) {
    std::lock_guard<std::mutex> g(m);
    std::map<std::string, Clock::time_point> first;
    for (auto& a : announced)
      if (a.at >= since && !first.count(a.mac)) first[a.mac] = a.at;
    if (lastFirst) {
      *lastFirst = since;
      for (auto& [mac, at] : first)
        if (at > *lastFirst) *lastFirst = at;
    }
    return first.size();
  }
  size_t announcements() {
    std::lock_guard<std::mutex> g(m);
    return announced.size();
  }
};

// The numbers of the swarm's last "STATS <tag>" line (-1 when absent).
struct Stats {
  long opened = -1, refused = -1, running = -1, delivered = -1, misdirected = -1, garbled = -1;
};
inline Stats lastStats(const std::string& log, const std::string& tag) {
  Stats s;
  std::istringstream in(simutil::readFile(log));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("STATS " + tag + " ") == std::string::npos) continue;
    auto field = [&](const char* name) {
      size_t at = line.find(std::string(" ") + name + "=");
      return at == std::string::npos ? -1L : std::atol(line.c_str() + at + std::strlen(name) + 2);
    };
    s = {field("opened"),    field("refused"),     field("running"),
         field("delivered"), field("misdirected"), field("garbled")};
  }
  return s;
}

// argv of a swarm in `ns` connecting to the library on ns's local side.
inline std::vector<std::string> swarmArgs(netns::ChildNamespace& ns, const std::string& log, int count,
                                          const std::string& macBase, std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {PYTHON3,      ENDPOINT_CROWD,
                                "--tcp",      ns.localAddress() + ":3000",
                                "--count",    std::to_string(count),
                                "--mac-base", macBase,
                                "--log",      log,
                                "--lifetime", "600"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

}  // namespace swarmtest
