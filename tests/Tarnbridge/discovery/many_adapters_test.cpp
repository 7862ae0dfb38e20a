// More adapters than one socket may hold multicast memberships for: the
// library, loaded as a host loads it, on veth adapters 10.77.k.1 with an
// endpoint behind each in a child namespace. The per-socket limit
// (net.ipv4.igmp_max_memberships, per network namespace) is lowered in the
// test's own namespace; twelve adapters hold 24 memberships, more than the
// default limit of 20 as well.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Tarnbridge.h"
#include "TarnbridgeRecords.h"
#include "host_events.h"
#include "sim_util.h"

using simutil::waitFor;

namespace {

const char kLimitFile[] = "/proc/sys/net/ipv4/igmp_max_memberships";

int readLimit() {
  std::ifstream f(kLimitFile);
  int v = -1;
  f >> v;
  return v;
}

// Sets this namespace's per-socket membership limit; true when it holds.
bool setLimit(int limit) {
  {
    std::ofstream f(kLimitFile);
    f << limit << "\n";
  }
  return readLimit() == limit;
}

// The multicast groups `ip maddr` lists for an interface of this namespace.
std::string maddr(const std::string& dev) {
  std::string out;
  netns::runCommand({"ip", "maddr", "show", "dev", dev}, &out);
  return out;
}

bool joined(const std::string& dev, const std::string& group) {
  return maddr(dev).find(" " + group + "\n") != std::string::npos;
}

std::string macOf(int k) {
  char t[18];
  std::snprintf(t, sizeof t, "02:54:42:00:05:%02x", k);
  return t;
}

// An endpoint's unasked "IMIN": a version 8 record with its MAC and a
// location name that tells the rounds apart.
std::vector<uint8_t> imin(int k, const std::string& name) {
  std::vector<uint8_t> d(4 + ZU_ICOM_CONFIG_MAX, 0);
  std::memcpy(d.data(), "IMIN", 4);
  uint8_t* r = d.data() + 4;
  const uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x05, uint8_t(k)};
  std::memcpy(r, mac, 6);
  r[ZU_REC_VERSION] = 8;
  r[ZU_REC_SUB_VERSION] = 0;
  std::memcpy(r + 46, name.data(), name.size());
  d.resize(4 + size_t(ZuIcomConfigLength(8, 0)));
  return d;
}

// One endpoint: a child namespace and a socket in it that sends to the
// endpoints' group through its one interface.
struct Endpoint {
  explicit Endpoint(int k) : k(k), ns(k) {
    if (!ns.ok()) return;
    fd = ns.socketInside(AF_INET, SOCK_DGRAM, 0);
    in_addr self{};
    inet_pton(AF_INET, ns.peerAddress().c_str(), &self);
    if (fd >= 0) setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &self, sizeof self);
  }
  ~Endpoint() {
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ns.ok() && fd >= 0; }
  bool sendImin(const std::string& name) const {
    std::vector<uint8_t> d = imin(k, name);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5001);
    inet_pton(AF_INET, "224.0.23.59", &to.sin_addr);
    return sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(d.size());
  }
  int k;
  netns::ChildNamespace ns;
  int fd = -1;
};

bool linkUp(const Endpoint& e, bool up) {
  return netns::runCommand({"ip", "link", "set", e.ns.localInterface(), up ? "up" : "down"}) == 0;
}

std::string nameOf(const tcptest::Seen& e) {
  return std::string(reinterpret_cast<const char*>(e.data.data()) + 46);
}

class ManyAdapters : public ::testing::Test {
 protected:
  void SetUp() override { defaultLimit_ = readLimit(); }
  void TearDown() override {
    if (handle_) {
      ZuStop(handle_);
      ZuClose(handle_);
    }
    setLimit(defaultLimit_);
  }
  int open() {
    int flags = 0;
    return ZuOpen(&handle_, &flags, &tcptest::Host::callback, &host_);
  }
  void start() {
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle_, &listen, 0, 0, 0, nullptr, nullptr), 0);
  }
  // IMIN records per MAC and location name.
  std::map<std::pair<std::string, std::string>, int> records() {
    std::map<std::pair<std::string, std::string>, int> n;
    for (auto& e : host_.of(EVENT_IMIN)) ++n[{simutil::macString(e.data.data()), nameOf(e)}];
    return n;
  }
  bool allArrived(const std::vector<std::unique_ptr<Endpoint>>& eps, const std::string& name) {
    auto n = records();
    for (auto& e : eps)
      if (n[{macOf(e->k), name}] == 0) return false;
    return true;
  }

  int defaultLimit_ = -1;
  int handle_ = 0;
  tcptest::Host host_;
};

}  // namespace

// Eight adapters when the library opens and four more while it runs, with
// each socket allowed four memberships (two adapters' worth): every
// adapter joins both groups, and every endpoint's unasked IMIN to
// 224.0.23.59:5001 reaches the host exactly once.
TEST_F(ManyAdapters, EveryEndpointsUnaskedIminArrivesOnce) {
  constexpr int kAtOpen = 8, kWhileRunning = 4, kLimit = 4;
  bool lowered = setLimit(kLimit);
  // Without a lowered limit the 24 memberships still exceed the default.
  if (!lowered) std::printf("the membership limit stays at %d in this kernel\n", readLimit());
  // Every namespace is made before the library opens (its holder process,
  // forked from this one, would keep copies of the library's sockets);
  // the last ones with their adapters down until the library runs.
  std::vector<std::unique_ptr<Endpoint>> eps;
  for (int k = 1; k <= kAtOpen + kWhileRunning; ++k) {
    eps.push_back(std::make_unique<Endpoint>(k));
    ASSERT_TRUE(eps.back()->ok()) << eps.back()->ns.error();
    if (k > kAtOpen) {
      ASSERT_TRUE(linkUp(*eps.back(), false));
    }
  }
  ASSERT_EQ(open(), 0) << host_.dump();
  start();
  for (int k = kAtOpen; k < kAtOpen + kWhileRunning; ++k) ASSERT_TRUE(linkUp(*eps[size_t(k)], true));
  // The adapters added while running are found by the worker's check.
  for (auto& e : eps) {
    const std::string dev = e->ns.localInterface();
    ASSERT_TRUE(waitFor([&] { return joined(dev, "224.0.23.59") && joined(dev, "225.1.1.2"); }))
        << dev << "\n"
        << maddr(dev) << host_.dump();
  }
  EXPECT_FALSE(host_.saw("Membership")) << host_.dump();

  for (auto& e : eps) ASSERT_TRUE(e->sendImin("first")) << e->k;
  ASSERT_TRUE(waitFor([&] { return allArrived(eps, "first"); })) << host_.dump();
  // A second round behind the first: a copy of a first-round datagram would
  // have been read before the second round's is.
  for (auto& e : eps) ASSERT_TRUE(e->sendImin("second")) << e->k;
  ASSERT_TRUE(waitFor([&] { return allArrived(eps, "second"); })) << host_.dump();
  auto n = records();
  for (auto& e : eps) {
    EXPECT_EQ((n[{macOf(e->k), "first"}]), 1) << e->k;
    EXPECT_EQ((n[{macOf(e->k), "second"}]), 1) << e->k;
  }
  EXPECT_EQ(host_.of(EVENT_IMIN).size(), 2 * eps.size());
}

// A join that fails even so reaches the host: ZuSetMulticastFeatures
// returns -10; an adapter found while running stays disabled; ZuOpen
// returns -10 as for an adapter that cannot be bound. The lines name the
// group, the adapter and the cause, for either of the two joins.
TEST_F(ManyAdapters, AFailedJoinIsReported) {
  if (!setLimit(2)) GTEST_SKIP() << "the membership limit cannot be changed in this namespace";
  Endpoint one(1), two(2);
  ASSERT_TRUE(one.ok()) << one.ns.error();
  ASSERT_TRUE(two.ok()) << two.ns.error();
  ASSERT_TRUE(linkUp(two, false));
  ASSERT_EQ(open(), 0) << host_.dump();
  start();
  ASSERT_TRUE(joined(one.ns.localInterface(), "224.0.23.59"));

  // Room for one group per socket: the new base cannot join beside the
  // endpoints' group.
  ASSERT_TRUE(setLimit(1));
  EXPECT_EQ(ZuSetMulticastFeatures(handle_, "225.1.1.9", 128, 3), ZU_ERR_SOCKET);
  EXPECT_TRUE(host_.saw("ZuSetMulticastFeatures: Add Membership of 225.1.1.9 failed for adapter " +
                        simutil::macOf(one.ns.localInterface()) + ", IP addr='10.77.1.1' (No buffer space available)"))
      << host_.dump();
  EXPECT_EQ(ZuSetMulticastFeatures(handle_, "10.1.1.9", 128, 3), ZU_ERR_RANGE);

  // An adapter found while running: its first join (the base) holds, the
  // second does not.
  ASSERT_TRUE(linkUp(two, true));
  ASSERT_TRUE(waitFor([&] { return host_.saw("IP addr='10.77.2.1'") && host_.saw("stays disabled"); }))
      << host_.dump();
  EXPECT_TRUE(host_.saw("checkAdapters: Add Membership of 224.0.23.59 failed for adapter " +
                        simutil::macOf(two.ns.localInterface()) + ", IP addr='10.77.2.1' (No buffer space available)"))
      << host_.dump();
  EXPECT_TRUE(host_.saw("stays disabled: its multicast membership failed"));
  // Disabled: nothing of it stays joined.
  EXPECT_FALSE(joined(two.ns.localInterface(), "225.1.1.9")) << maddr(two.ns.localInterface());
  ZuStop(handle_);
  ZuClose(handle_);
  handle_ = 0;
  host_.clear();

  // At open: -10, as for a port that cannot be bound (the lines of the
  // adapter list's build are tested with the list itself: after a stop the
  // library raises no events until the next start).
  EXPECT_EQ(open(), ZU_ERR_SOCKET);
  ZuClose(handle_);
  handle_ = 0;
  // With room again the next open builds the list whole.
  ASSERT_TRUE(setLimit(2));
  EXPECT_EQ(open(), 0) << host_.dump();
}
