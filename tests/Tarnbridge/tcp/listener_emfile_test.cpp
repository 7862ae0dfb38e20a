// The listener out of descriptors: a connection waits in the backlog while
// every accept fails with EMFILE. The listener must back off between tries
// (little CPU, a bounded number of error lines to the host) and take the
// connection as soon as descriptors are free again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tarnbridge.h"
#include "sim_util.h"

namespace {

struct Host {
  std::mutex m;
  std::vector<std::string> texts;
  static int callback(int code, int, DeviceIdentity*, void* data, void* user) {
    auto* h = static_cast<Host*>(user);
    if (code == EVENT_DEBUG_TEXT && data) {
      std::lock_guard<std::mutex> g(h->m);
      h->texts.push_back(static_cast<const char*>(data));
    }
    return 0;
  }
  int count(const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (auto& t : texts) n += t.find(part) != std::string::npos;
    return n;
  }
};

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Lowers the soft descriptor limit and takes every descriptor left under
// it; the destructor gives them back and restores the limit.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) highest = fd;
    rlimit lower = saved_;
    lower.rlim_cur = rlim_t(highest + 8);
    ok_ = setrlimit(RLIMIT_NOFILE, &lower) == 0;
    for (int fd; (fd = dup(0)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsUsedUp() { release(); }
  void release() {
    for (int fd : held_) close(fd);
    held_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
  std::vector<int> held_;
};

TEST(ListenerOutOfDescriptors, BacksOffAndAcceptsOnceDescriptorsAreFree) {
  Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &Host::callback, &host), 0);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3051);
  ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);

  // The client's socket exists before the descriptors run out.
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(3051);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const std::string badAccept = "threadListen: Bad Accept Occurred (";
  const std::string accepted = "threadConnection: Starting Intercom Thread";
  // Nothing is checked while the descriptors are used up: reporting a
  // failure may itself need one.
  bool limited = false, connected = false, failed = false, acceptedEarly = false;
  int connectErrno = 0, lines = 0;
  double cpu = 0, seconds = 0;
  {
    DescriptorsUsedUp full;
    limited = full.ok();
    // The handshake completes in the kernel: the connection waits in the
    // listener's backlog, where every accept now fails.
    // (The listener thread may not listen yet: a refused connect is tried
    // again on the same socket.)
    for (int tries = 0; tries < 500 && !connected; ++tries) {
      connected = connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      connectErrno = errno;
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    failed = connected && simutil::waitFor([&] { return host.count(badAccept) > 0; }, 5000);
    if (failed) {
      int lines0 = host.count(badAccept);
      double cpu0 = processCpuSeconds();
      auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      cpu = processCpuSeconds() - cpu0;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      lines = host.count(badAccept) - lines0;
    }
    acceptedEarly = host.count(accepted) > 0;
  }
  ASSERT_TRUE(limited) << "the descriptor limit could not be lowered";
  ASSERT_TRUE(connected) << "connect: errno " << connectErrno;
  ASSERT_TRUE(failed) << "no failed accept was reported";
  // One try per 75 ms wait: about 13 a second, a few more for the edges.
  EXPECT_LE(lines, int(seconds * 1000 / 75) + 3) << lines << " error lines in " << seconds << " s";
  EXPECT_GE(lines, 1) << "the listener stopped trying";
  // A spinning listener uses a whole core; a waiting one next to nothing.
  EXPECT_LT(cpu / seconds, 0.25) << cpu << " s of CPU in " << seconds << " s";
  EXPECT_FALSE(acceptedEarly);
  {
    std::lock_guard<std::mutex> g(host.m);
    bool exact = false;
    for (auto& t : host.texts) exact = exact || t.find(" - error = 24") != std::string::npos;
    EXPECT_TRUE(exact) << "the line names the error (EMFILE)";
  }
  // Descriptors are free again: the waiting connection is taken.
  EXPECT_TRUE(simutil::waitFor([&] { return host.count(accepted) > 0; }, 30000))
      << "the connection was not accepted after descriptors were freed";
  close(client);
  ZuStop(handle);
  ZuClose(handle);
}

}  // namespace
