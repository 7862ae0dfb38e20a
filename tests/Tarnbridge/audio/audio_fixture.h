// Host audio against simulated endpoints: a session listening on
// 10.77.1.1:3000 and endpoints connecting from child namespaces. The host
// callback records every event (with the status word of each status
// change) and answers the library's requests for a clip from a buffer.
// What the endpoint received is read back from its log and its audio
// files.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tarnbridge.h"
#include "TarnbridgeEvents.h"
#include "audio/host_audio.h"
#include "host_events.h"
#include "sim_util.h"
#include "tcp/timings.h"

namespace audiotest {

using simutil::readFile;
using simutil::waitFor;

// A host that plays a clip when asked: each EVENT_AUDIO_REQUEST is answered
// with the next bytes (`piece` at most, 2048 unless set); after the last,
// ZuEndAudio(.., 0).
struct AudioHost : tcptest::Host {
  std::atomic<int> handle{0};
  std::mutex clipLock;
  std::vector<std::uint8_t> clip;
  std::size_t pos = 0;
  bool answer = true;                 // answer requests at all
  std::size_t piece = 2048;           // bytes per answer
  std::vector<std::uint32_t> states;  // audio state of each status change
  std::vector<int> requestResults;
  // Called for every event after it was recorded (set before the session
  // starts; runs on the library's threads).
  std::function<void(int code, int id)> onEvent;

  static int callback(int code, int id, DeviceIdentity* device, void* data, void* user) {
    auto* h = static_cast<AudioHost*>(user);
    tcptest::Host::callback(code, id, device, data, static_cast<tcptest::Host*>(h));
    if (code == EVENT_STATUS_CHANGE && device) {
      std::lock_guard<std::mutex> g(h->m);
      h->states.push_back(device->status & 0xff);
    }
    if (code == EVENT_AUDIO_REQUEST) {
      auto* r = static_cast<ZuAudioRequest*>(data);
      EXPECT_EQ(r->wanted, 2048);
      h->feed(id);
    }
    if (h->onEvent) h->onEvent(code, id);
    return 0;
  }
  void setClip(std::vector<std::uint8_t> bytes, bool answerRequests = true) {
    std::lock_guard<std::mutex> g(clipLock);
    clip = std::move(bytes);
    pos = 0;
    answer = answerRequests;
  }
  void feed(int id) {
    std::lock_guard<std::mutex> g(clipLock);
    if (!answer) return;
    std::size_t n = std::min<std::size_t>(piece, clip.size() - pos);
    int r = ZuSendAudio(handle, id, clip.data() + pos, int(n));
    requestResults.push_back(r);
    pos += n;
    if (pos >= clip.size()) requestResults.push_back(ZuEndAudio(handle, id, 0));
  }
  std::vector<std::uint32_t> stateList() {
    std::lock_guard<std::mutex> g(m);
    return states;
  }
  int count(int code) { return int(of(code).size()); }
};

// One "RTP RECV" line of the endpoint's log.
struct RtpSeen {
  int type = -1, marker = -1, seq = -1, length = -1;
  std::uint32_t ts = 0, ssrc = 0;
  double t = 0;
  std::string verdict;  // "ok" or "bad=..."
};

inline std::vector<RtpSeen> rtpPackets(const std::string& log) {
  std::vector<RtpSeen> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = line.find("RTP RECV pt=");
    if (at == std::string::npos) continue;
    RtpSeen p;
    char verdict[128] = {};
    if (std::sscanf(line.c_str() + at, "RTP RECV pt=%d m=%d seq=%d ts=%u ssrc=%x len=%d from=%*s t=%lf %127s",
                    &p.type, &p.marker, &p.seq, &p.ts, &p.ssrc, &p.length, &p.t, verdict) == 8) {
      p.verdict = verdict;
      out.push_back(p);
    }
  }
  return out;
}

// The sum of a field ("n=" or "wire=") over the "AUDIO BYTES" lines.
inline long audioBytes(const std::string& log, const std::string& field) {
  long sum = 0;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("AUDIO BYTES") == std::string::npos) continue;
    std::size_t at = line.find(" " + field);
    if (at != std::string::npos) sum += std::atol(line.c_str() + at + 1 + field.size());
  }
  return sum;
}

// The bytes the library has written to its one accepted connection on
// local port `port` (sent, less resent, plus still queued), read from the
// kernel in one snapshot: what the library did, however late the endpoint
// reads it. -1 when there is not exactly one such connection.
inline long long libraryBytesWritten(int port) {
  long long found = -1;
  int matches = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    sockaddr_in self{}, peer{};
    socklen_t sl = sizeof self, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0 || self.sin_family != AF_INET ||
        ntohs(self.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
      continue;
    struct tcp_info info {};
    socklen_t il = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &il) != 0) continue;
    ++matches;
    found = static_cast<long long>(info.tcpi_bytes_sent - info.tcpi_bytes_retrans) + info.tcpi_notsent_bytes;
  }
  ::closedir(dir);
  return matches == 1 ? found : -1;
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::string s = readFile(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = std::uint8_t(seed + k * 7 + (k >> 8));
  return v;
}

// A simulated endpoint in its own child namespace.
struct SimEndpoint {
  netns::ChildNamespace ns;
  std::string log, audio, rtp;
  explicit SimEndpoint(int k, const std::string& tag)
      : ns(k), log(simutil::tempLog("audio-" + tag)), audio(log + ".audio"), rtp(log + ".rtp") {}
  ~SimEndpoint() {
    std::remove(log.c_str());
    std::remove(rtp.c_str());
    for (int k = 1; k < 100; ++k) std::remove((audio + "." + std::to_string(k)).c_str());
  }
  std::string text() { return readFile(log); }
  std::vector<std::uint8_t> session(int k) { return readBytes(audio + "." + std::to_string(k)); }
  bool start(const std::string& mac, std::vector<std::string> extra) {
    // Firmware whose status texts the host reads (operation byte's bit 0
    // clear): the end of audio comes back as "PWM off!".
    std::vector<std::string> a = {"--mac",
                                  mac,
                                  "--name",
                                  "Alpha",
                                  "--no-chat",
                                  "--tcp",
                                  ns.localAddress() + ":3000",
                                  "--audio-out",
                                  audio,
                                  "--rtp-out",
                                  rtp,
                                  "--banner",
                                  "CONNECT-HV5 client v7.2.0.22.1-00.00-00.28"};
    a.insert(a.end(), extra.begin(), extra.end());
    return simutil::startSim(ns, log, a) > 0;
  }
};

class AudioTest : public ::testing::Test {
 protected:
  SimEndpoint one{1, "one"};
  AudioHost host;
  int handle = 0;
  int id = 0;

  void SetUp() override { ASSERT_TRUE(one.ns.ok()) << one.ns.error(); }
  void TearDown() override {
    if (handle) {
      ZuStop(handle);
      ZuClose(handle);
    }
    // A test may have changed the connections' and the audio's time-outs.
    tarnbridge::resetConnectionTimings();
    tarnbridge::resetAudioTimings();
  }
  // Opens and starts a session (flags for ZuOpen), runs `before` after
  // ZuStart, starts the endpoint and waits until it runs.
  void open(int flags, const std::function<void()>& before = nullptr) {
    ASSERT_EQ(ZuOpen(&handle, &flags, &AudioHost::callback, &host), 0);
    host.handle = handle;
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    if (before) before();
  }
  // Connects endpoint `e` and returns its id (0 on failure).
  int connect(SimEndpoint& e, const std::string& mac, std::vector<std::string> extra) {
    std::size_t before = host.of(EVENT_IMIN).size();
    if (!e.start(mac, std::move(extra))) return 0;
    int found = 0;
    waitFor(
        [&] {
          for (auto& ev : host.of(EVENT_NEW_CONNECTION))
            if (ev.mac == mac) found = ev.id;
          return found != 0 && host.of(EVENT_IMIN).size() > before;
        },
        15000);
    // Status changes of the connection's start are not the audio's.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> g(host.m);
    host.states.clear();
    return found;
  }
  void connectOne(int flags, std::vector<std::string> extra) {
    open(flags);
    id = connect(one, "02:54:42:00:01:11", std::move(extra));
    ASSERT_NE(id, 0);
  }
  int linesWith(const std::string& part) {
    std::lock_guard<std::mutex> g(host.m);
    int n = 0;
    for (auto& t : host.texts) n += t.find(part) != std::string::npos;
    return n;
  }
};

}  // namespace audiotest
