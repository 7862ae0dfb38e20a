// Helpers for tests that run simulated endpoints (tools/endpoint-sim) in
// child network namespaces and read what they logged.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netns.h"
#include "wait_for.h"

namespace simutil {

inline std::string macString(const uint8_t* m) {
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Number of lines of `text` that contain every one of `parts`.
inline int countLines(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    bool all = true;
    for (auto& p : parts) all = all && line.find(p) != std::string::npos;
    n += all;
  }
  return n;
}

// Holds this whole process up for `ms` milliseconds, as a busy machine
// does: a child stops it and lets it go on (the length of the stall is what
// a test asks for, not a wait for something). The endpoints run on. False
// when no child could be made.
inline bool holdProcess(int ms) {
  const pid_t self = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::kill(self, SIGSTOP);
    ::usleep(useconds_t(ms) * 1000);
    ::kill(self, SIGCONT);
    ::_exit(0);
  }
  return ::waitpid(child, nullptr, 0) == child;
}

// The arrival of each piece of the first audio session in an endpoint's
// log ("AUDIO BYTES ... t=<seconds> total=<bytes>" lines up to the first
// "AUDIO END"): (seconds, bytes of the session so far).
inline std::vector<std::pair<double, long>> audioArrivals(const std::string& log) {
  std::vector<std::pair<double, long>> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("AUDIO END") != std::string::npos) break;
    std::size_t total = line.find(" total="), t = line.find(" t=");
    if (line.find("AUDIO BYTES") == std::string::npos || total == std::string::npos || t == std::string::npos)
      continue;
    out.emplace_back(std::atof(line.c_str() + t + 3), std::atol(line.c_str() + total + 7));
  }
  return out;
}

inline std::string tempLog(const std::string& tag) {
  return "/tmp/tb-sim-" + std::to_string(getpid()) + "-" + tag + ".log";
}

// Starts a simulated endpoint in `peer`'s namespace on its peer address,
// logging into `log`; waits until it is listening. Its pid, or -1.
inline pid_t startSim(netns::ChildNamespace& peer, const std::string& log,
                      std::vector<std::string> extra = {}) {
  std::remove(log.c_str());
  // Ten minutes, as long as a test program may run (the namespace ends it
  // sooner): a fixed minute ran out while later simulators of the same test
  // were still starting on a loaded machine.
  std::vector<std::string> argv = {PYTHON3, ENDPOINT_SIM, "--address",  peer.peerAddress(),
                                   "--log", log,          "--lifetime", "600"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  pid_t pid = peer.spawn(argv);
  if (pid < 0) return -1;
  // Python and a fresh namespace start in well under a second on an idle
  // machine; the bound only decides when a simulator that never comes up
  // counts as failed, so it is generous for loaded CI machines (a start
  // took 27 s with the machine's load at 50).
  if (!waitFor([&] { return readFile(log).find("READY") != std::string::npos; }, 120000)) return -1;
  return pid;
}

// The hardware address of interface `dev` as `ip` reports it (sysfs shows
// the namespace it was mounted in, not this one).
inline std::string macOf(const std::string& dev) {
  std::string out;
  if (netns::runCommand({"ip", "-o", "link", "show", "dev", dev}, &out) != 0) return "";
  size_t at = out.find("link/ether ");
  return at == std::string::npos ? "" : out.substr(at + 11, 17);
}

}  // namespace simutil
