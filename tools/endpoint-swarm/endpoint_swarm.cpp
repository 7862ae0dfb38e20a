// Many simulated endpoints in one process: answers discovery for all of
// them at once and, on request, connects each to the host's listening port
// and keeps it running. See README.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kDle = 0x10;
constexpr uint16_t kEndpointPort = 1459;
constexpr size_t kRecordSize = 1024;
const uint8_t kFindBody[4] = {0x23, 0x45, 0x01, 0x18};

struct Options {
  uint32_t first = 0;  // host order
  int count = 0;
  int macOffset = 0;
  std::string dev;
  bool udp = false;
  std::string tcpHost;
  uint16_t tcpPort = 0;
  std::string status;
  int lifetimeS = 600;
  int connectsInFlight = 8;
  // The answers to a find leave at most as fast as a link of this speed
  // carries them (0: as fast as the kernel takes them).
  int linkMbps = 1000;
  // Churn: every connection ends in one of four ways (by endpoint number,
  // in turn) and connects again reconnectMs after it ended.
  bool churn = false;
  int reconnectMs = 300;
  int holdMs = 1000;          // a logged-in connection drops this long after running
  int handshakeDropMs = 50;   // a connection dropped during its handshake
  int garbageBytes = 65536;   // random bytes sent before dropping
};

volatile std::sig_atomic_t g_stop = 0;

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "endpoint-swarm: %s\nusage: endpoint-swarm --first ADDR --count N [--dev IF] [--udp] "
               "[--tcp HOST:PORT] [--status FILE] [--lifetime S] [--mac-offset K] [--in-flight N] [--link-mbps M]\n"
               "       [--churn [--reconnect-ms MS] [--hold-ms MS] [--handshake-drop-ms MS] [--garbage-bytes N]]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--first") {
      in_addr x{};
      if (inet_pton(AF_INET, value().c_str(), &x) != 1) usage("bad --first");
      o.first = ntohl(x.s_addr);
    } else if (a == "--count") {
      o.count = std::atoi(value().c_str());
    } else if (a == "--mac-offset") {
      o.macOffset = std::atoi(value().c_str());
    } else if (a == "--dev") {
      o.dev = value();
    } else if (a == "--udp") {
      o.udp = true;
    } else if (a == "--tcp") {
      std::string v = value();
      size_t c = v.rfind(':');
      if (c == std::string::npos) usage("--tcp needs HOST:PORT");
      o.tcpHost = v.substr(0, c);
      o.tcpPort = uint16_t(std::atoi(v.c_str() + c + 1));
    } else if (a == "--status") {
      o.status = value();
    } else if (a == "--lifetime") {
      o.lifetimeS = std::atoi(value().c_str());
    } else if (a == "--link-mbps") {
      o.linkMbps = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--churn") {
      o.churn = true;
    } else if (a == "--reconnect-ms") {
      o.reconnectMs = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--hold-ms") {
      o.holdMs = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--handshake-drop-ms") {
      o.handshakeDropMs = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--garbage-bytes") {
      o.garbageBytes = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--in-flight") {
      o.connectsInFlight = std::max(1, std::atoi(value().c_str()));
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (!o.first || o.count <= 0) usage("--first and --count are needed");
  if (o.churn && o.tcpHost.empty()) usage("--churn needs --tcp");
  return o;
}

void status(const Options& o, const char* fmt, long n) {
  if (o.status.empty()) return;
  FILE* f = std::fopen(o.status.c_str(), "a");
  if (!f) return;
  std::fprintf(f, fmt, n);
  std::fputc('\n', f);
  std::fclose(f);
}

struct Endpoint {
  uint32_t address = 0;  // network order
  uint8_t record[kRecordSize] = {};
  std::string name;
};

void buildEndpoint(Endpoint& e, int k, uint32_t addressHost) {
  e.address = htonl(addressHost);
  uint8_t* r = e.record;
  const uint8_t mac[6] = {0x02, 0x54, 0x42, uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)};
  std::memcpy(r, mac, 6);
  std::memcpy(r + 7, &e.address, 4);
  r[40] = 8;  // version 8.0: a 1024-byte record
  r[41] = 0;
  e.name = "Swarm " + std::to_string(k);
  std::memcpy(r + 46, e.name.data(), e.name.size());
  r[115] = 2;
  r[122] = 22;
  r[137] |= 0x80;
  r[140] |= 0x08 | 0x10;
}

int udpSocket(const Options& o) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  int big = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kEndpointPort);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("endpoint-swarm: bind 1459");
    std::exit(1);
  }
  if (!o.dev.empty()) {
    ip_mreqn join{};
    inet_pton(AF_INET, "224.0.23.59", &join.imr_multiaddr);
    join.imr_ifindex = int(if_nametoindex(o.dev.c_str()));
    if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
      std::perror("endpoint-swarm: joining 224.0.23.59");
  }
  return s;
}

// Nanoseconds a datagram of `payload` bytes takes on an Ethernet link of
// `mbps` (UDP, IP and Ethernet headers, the frame check, the preamble and
// the gap between frames included).
uint64_t wireNs(size_t payload, int mbps) {
  constexpr size_t kOverhead = 8 + 20 + 14 + 4 + 8 + 12;
  return uint64_t(payload + kOverhead) * 8 * 1000 / uint64_t(mbps);
}

uint64_t nowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Answers one "FIND" for every endpoint, each from its own address. On a
// real site the answers reach the host no faster than its link carries
// them: with a link speed, answer k leaves k wire times after the first
// (waiting by yielding the processor: the gaps are microseconds). Without one they go
// as fast as the kernel takes them, which on a virtual link is faster
// than any wire.
void answerFind(int s, const std::vector<Endpoint>& eps, const sockaddr_in& to, int linkMbps) {
  constexpr size_t kBatch = 64;
  static uint8_t data[kBatch][4 + kRecordSize];
  static iovec iov[kBatch];
  alignas(cmsghdr) static char control[kBatch][CMSG_SPACE(sizeof(in_pktinfo))];
  static mmsghdr msgs[kBatch];
  static sockaddr_in dest;
  dest = to;
  const uint64_t gap = linkMbps > 0 ? wireNs(sizeof data[0], linkMbps) : 0;
  const uint64_t start = nowNs();
  for (size_t base = 0; base < eps.size(); base += kBatch) {
    size_t n = std::min(kBatch, eps.size() - base);
    for (size_t j = 0; j < n; ++j) {
      const Endpoint& e = eps[base + j];
      std::memcpy(data[j], "IMIN", 4);
      std::memcpy(data[j] + 4, e.record, kRecordSize);
      iov[j] = {data[j], sizeof data[j]};
      msgs[j] = {};
      msghdr& m = msgs[j].msg_hdr;
      m.msg_name = &dest;
      m.msg_namelen = sizeof dest;
      m.msg_iov = &iov[j];
      m.msg_iovlen = 1;
      m.msg_control = control[j];
      m.msg_controllen = sizeof control[j];
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_spec_dst.s_addr = e.address;
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    size_t sent = 0;
    while (sent < n) {
      size_t upTo = n;  // answers of this batch due by now
      if (gap) {
        uint64_t elapsed;
        // Yielding while waiting: the kernel hands the datagrams sent so
        // far to the receiver in a thread of its own on this processor.
        while ((elapsed = nowNs() - start) < (base + sent) * gap) sched_yield();
        upTo = std::min(n, size_t(elapsed / gap) + 1 - base);
      }
      int r = sendmmsg(s, msgs + sent, unsigned(upTo - sent), 0);
      if (r > 0) {
        sent += size_t(r);
      } else if (errno == EAGAIN || errno == ENOBUFS) {
        pollfd p{s, POLLOUT, 0};
        poll(&p, 1, 10);
      } else if (errno != EINTR) {
        std::perror("endpoint-swarm: sendmmsg");
        return;
      }
    }
  }
}

// How a churning connection ends (endpoint k takes role k % 4).
enum class Role {
  Login,          // runs, then drops --hold-ms later
  HandshakeDrop,  // drops --handshake-drop-ms after connecting (MAC and name sent)
  BadDigest,      // answers the host's login challenge wrongly
  Garbage,        // sends --garbage-bytes random bytes and drops
};

// One endpoint's TCP connection to the host.
struct Link {
  int fd = -1;
  bool connected = false;
  bool running = false;
  bool closed = false;
  std::vector<uint8_t> in;
  // Churn: the role, and when the open connection drops or the closed one
  // connects again (0: nothing due).
  Role role = Role::Login;
  uint64_t dueMs = 0;
  bool draining = false;  // sent its last bytes, waits for the host to close
};

uint64_t nowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void sendAll(Link& l, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t r = send(l.fd, p, n, MSG_NOSIGNAL);
    if (r > 0) {
      p += r;
      n -= size_t(r);
    } else if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd q{l.fd, POLLOUT, 0};
      poll(&q, 1, 100);
    } else {
      return;
    }
  }
}

void sendName(Link& l, const Endpoint& e) {
  std::vector<uint8_t> f = {kDle, 0x2E, uint8_t(e.name.size())};
  f.insert(f.end(), e.name.begin(), e.name.end());
  sendAll(l, f.data(), f.size());
}

// Length of the host's frame at in[i] (a DLE), 0 when it is incomplete.
size_t frameLength(const std::vector<uint8_t>& in, size_t i) {
  if (i + 1 >= in.size()) return 0;
  size_t n = 2;
  switch (in[i + 1]) {
    case 0x5C:
      n = 10;
      break;
    case 0x13:
    case 0xFC:
    case 0xFD:
      n = 6;
      break;
    case 0x48:
      n = 35;
      break;
    case 0x5A:
    case 0x0F:
    case 0x4B:
    case 0x68:
      n = 3;
      break;
    case 0x78:
      if (i + 5 > in.size()) return 0;
      n = 5 + size_t(in[i + 3] | in[i + 4] << 8);
      break;
    default:
      break;
  }
  return i + n <= in.size() ? n : 0;
}

// Handles what the host sent; true when the endpoint became running.
bool handleInput(Link& l, const Endpoint& e) {
  bool nowRunning = false;
  size_t i = 0;
  while (i < l.in.size()) {
    if (l.in[i] != kDle) {
      ++i;
      continue;
    }
    size_t n = frameLength(l.in, i);
    if (!n) break;
    uint8_t code = l.in[i + 1];
    if (code == 0x2A) {
      static const char banner[] = "CONNECT-HV5 client v7.2.0.22.1-01.00-00.28";
      sendAll(l, banner, sizeof banner - 1);
      const uint8_t caps[7] = {kDle, 0x78, 0x00, 0x02, 0x00, 0x05, 0x01};
      sendAll(l, caps, sizeof caps);
      if (!l.running) nowRunning = l.running = true;
    } else if (code == 0x2F) {
      sendName(l, e);
    } else if (code == 0x06) {
      const uint8_t pong[2] = {kDle, 0x06};
      sendAll(l, pong, 2);
    } else if (code == 0x48 && l.in[i + 2] == 0x00 && l.role == Role::BadDigest) {
      // The host's login challenge: an answer of 32 zeros is never right.
      uint8_t answer[35] = {kDle, 0x48, 0x01};
      std::memset(answer + 3, '0', 32);
      sendAll(l, answer, sizeof answer);
    } else if (code == 0x78 && l.in[i + 2] == 0x01) {
      std::vector<uint8_t> f(5 + kRecordSize);
      const uint8_t head[5] = {kDle, 0x78, 0x02, uint8_t(kRecordSize & 0xff), uint8_t(kRecordSize >> 8)};
      std::memcpy(f.data(), head, sizeof head);
      std::memcpy(f.data() + sizeof head, e.record, kRecordSize);
      sendAll(l, f.data(), f.size());
    }
    i += n;
  }
  l.in.erase(l.in.begin(), l.in.begin() + std::ptrdiff_t(i));
  return nowRunning;
}

bool startConnect(Link& l, const Endpoint& e, const sockaddr_in& host) {
  l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l.fd < 0) return false;
  int one = 1;
  setsockopt(l.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = e.address;
  if (bind(l.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      (connect(l.fd, reinterpret_cast<const sockaddr*>(&host), sizeof host) != 0 && errno != EINPROGRESS)) {
    close(l.fd);
    l.fd = -1;
    return false;
  }
  return true;
}

// Random bytes for the garbage role (xorshift: reproducible, no system source).
void fillRandom(std::vector<uint8_t>& out, uint64_t& state) {
  for (auto& b : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = uint8_t(state >> 24);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<Endpoint> eps(size_t(o.count));
  for (int k = 0; k < o.count; ++k) buildEndpoint(eps[size_t(k)], k + o.macOffset, o.first + uint32_t(k));

  int udp = o.udp ? udpSocket(o) : -1;
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (udp >= 0) {
    epoll_event ev{EPOLLIN, {}};
    ev.data.u64 = ~0ull;
    epoll_ctl(ep, EPOLL_CTL_ADD, udp, &ev);
  }
  status(o, "READY", 0);

  std::vector<Link> links(o.tcpHost.empty() ? 0 : eps.size());
  for (size_t k = 0; k < links.size(); ++k) links[k].role = Role(k % 4);
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(o.tcpPort);
  if (!links.empty()) inet_pton(AF_INET, o.tcpHost.c_str(), &host.sin_addr);
  size_t nextConnect = 0;
  int inFlight = 0, connected = 0, running = 0;
  long answered = 0, ended = 0;
  uint64_t random = 0x9e3779b97f4a7c15ull;
  std::vector<uint8_t> garbage(size_t(o.garbageBytes));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.lifetimeS);

  auto open = [&](size_t k) {
    Link& l = links[k];
    l = Link{-1, false, false, false, {}, l.role, 0, false};
    if (startConnect(l, eps[k], host)) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLOUT;
      ev.data.u64 = k;
      epoll_ctl(ep, EPOLL_CTL_ADD, l.fd, &ev);
      ++inFlight;
    } else {
      l.closed = true;
      if (o.churn) l.dueMs = nowMs() + uint64_t(o.reconnectMs);
    }
  };
  // Ends the connection; a churning one connects again later.
  auto end = [&](size_t k) {
    Link& l = links[k];
    if (l.fd >= 0) {
      epoll_ctl(ep, EPOLL_CTL_DEL, l.fd, nullptr);
      close(l.fd);
      l.fd = -1;
    }
    if (!l.connected) --inFlight;
    l.closed = true;
    l.dueMs = o.churn ? nowMs() + uint64_t(o.reconnectMs) : 0;
    ++ended;
    if (o.churn && ended % 1000 == 0) status(o, "ENDED %ld", ended);
  };

  while (!g_stop && std::chrono::steady_clock::now() < deadline) {
    while (inFlight < o.connectsInFlight && nextConnect < links.size()) open(nextConnect++);
    int timeoutMs = 200;
    if (o.churn) {
      // What is due: drops of open connections, new connects of closed ones.
      uint64_t now = nowMs();
      for (size_t k = 0; k < nextConnect; ++k) {
        Link& l = links[k];
        if (!l.dueMs) continue;
        if (l.dueMs > now) {
          timeoutMs = std::min<int>(timeoutMs, int(l.dueMs - now));
          continue;
        }
        if (l.closed) {
          if (inFlight >= o.connectsInFlight) continue;
          open(k);
        } else {
          end(k);
        }
      }
    }
    epoll_event evs[256];
    int n = epoll_wait(ep, evs, 256, timeoutMs);
    for (int j = 0; j < n; ++j) {
      if (evs[j].data.u64 == ~0ull) {
        uint8_t buf[2048];
        for (;;) {
          sockaddr_in from{};
          socklen_t len = sizeof from;
          ssize_t r = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
          if (r < 0) break;
          if (r == 8 && std::memcmp(buf, "FIND", 4) == 0 && std::memcmp(buf + 4, kFindBody, 4) == 0) {
            answerFind(udp, eps, from, o.linkMbps);
            status(o, "ANSWERED %ld", ++answered);
          }
        }
        continue;
      }
      size_t k = size_t(evs[j].data.u64);
      Link& l = links[k];
      if (l.closed) continue;
      if (!l.connected && (evs[j].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          end(k);
          continue;
        }
        --inFlight;
        l.connected = true;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = k;
        epoll_ctl(ep, EPOLL_CTL_MOD, l.fd, &ev);
        if (o.churn && l.role == Role::Garbage) {
          // Random bytes, then the end of what it sends; it closes when the
          // host has closed its side too (or at the drop time).
          fillRandom(garbage, random);
          sendAll(l, garbage.data(), garbage.size());
          shutdown(l.fd, SHUT_WR);
          l.draining = true;
          l.dueMs = nowMs() + 1000;
          continue;
        }
        const uint8_t macFrame[2] = {kDle, 0x2C};
        std::vector<uint8_t> hello(macFrame, macFrame + 2);
        hello.insert(hello.end(), eps[k].record, eps[k].record + 6);
        sendAll(l, hello.data(), hello.size());
        sendName(l, eps[k]);
        if (!o.churn) status(o, "CONNECTED %ld", ++connected);
        if (o.churn && l.role == Role::HandshakeDrop) l.dueMs = nowMs() + uint64_t(o.handshakeDropMs);
      }
      if (evs[j].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        uint8_t buf[4096];
        bool gone = false;
        for (;;) {
          ssize_t r = recv(l.fd, buf, sizeof buf, 0);
          if (r > 0) {
            if (!l.draining) l.in.insert(l.in.end(), buf, buf + r);
            continue;
          }
          gone = r == 0 || (errno != EAGAIN && errno != EINTR);
          break;
        }
        if (gone) {
          if (o.churn) {
            end(k);
          } else {
            epoll_ctl(ep, EPOLL_CTL_DEL, l.fd, nullptr);
            close(l.fd);
            l.closed = true;
          }
          continue;
        }
        if (l.draining || !handleInput(l, eps[k])) continue;
        if (o.churn) {
          if (l.role == Role::Login) l.dueMs = nowMs() + uint64_t(o.holdMs);
        } else {
          status(o, "RUNNING %ld", ++running);
        }
      }
    }
  }
  if (o.churn) status(o, "ENDED %ld", ended);
  for (Link& l : links)
    if (!l.closed && l.fd >= 0) close(l.fd);
  if (udp >= 0) close(udp);
  close(ep);
  return 0;
}
