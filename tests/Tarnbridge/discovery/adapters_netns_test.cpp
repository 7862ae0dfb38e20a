// Per-adapter sockets and the choice of adapters for outgoing datagrams, on
// veth adapters in the test's private namespace (the enumeration itself is
// tested with the platform layer).
#include "discovery/adapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "discovery/udp_protocol.h"
#include "sim_util.h"

using namespace tarnbridge;
using simutil::countLines;
using simutil::macString;
using simutil::readFile;
using simutil::waitFor;

namespace {

sockaddr_in to(const char* ip, uint16_t port = 1459) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

struct Received {
  std::string from;
  std::vector<uint8_t> data;
};

class Adapters : public ::testing::Test {
 protected:
  // Called with each line as it is logged, outside the test's own lock.
  std::function<void(const std::string&)> onLine;
  AdapterList list{[this](const std::string& line) {
    {
      std::lock_guard<std::mutex> g(logMutex);
      logLines.push_back(line);
    }
    if (onLine) onLine(line);
  }};
  std::mutex logMutex;
  std::vector<std::string> logLines;

  int logCount(const std::string& part) {
    std::lock_guard<std::mutex> g(logMutex);
    int n = 0;
    for (auto& l : logLines) n += l.find(part) != std::string::npos;
    return n;
  }

  std::string allLog() {
    std::lock_guard<std::mutex> g(logMutex);
    std::string s;
    for (auto& l : logLines) s += l + "\n";
    return s;
  }

  // Collects datagrams until `count` arrived or 30 s passed.
  std::vector<Received> collect(size_t count) {
    std::vector<Received> got;
    waitFor([&] {
      list.receiveRound([&](const uint8_t* d, size_t n, const sockaddr_in& from) {
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        got.push_back({ip, std::vector<uint8_t>(d, d + n)});
      });
      return got.size() >= count;
    });
    return got;
  }
};

}  // namespace

// Each adapter's "FIND" leaves through that adapter with its own address
// and port 5001 as source: every endpoint sees exactly one per destination.
TEST_F(Adapters, BroadcastAndMulticastLeaveThroughEveryAdapter) {
  netns::ChildNamespace one(1), two(2);
  ASSERT_TRUE(one.ok() && two.ok());
  std::string log1 = simutil::tempLog("a1"), log2 = simutil::tempLog("a2");
  ASSERT_GT(simutil::startSim(one, log1, {"--mac", "02:54:42:00:00:11", "--name", "One"}), 0);
  ASSERT_GT(simutil::startSim(two, log2, {"--mac", "0a:54:42:00:00:22", "--name", "Two"}), 0);
  ASSERT_TRUE(list.createBroadcastSockets());
  EXPECT_EQ(list.enabledCount(), 2u);

  auto find = buildFind();
  EXPECT_EQ(list.sendtoCmds(find.data(), find.size(), 0, to("255.255.255.255")), 8);
  EXPECT_EQ(list.sendtoCmds(find.data(), find.size(), 0, to(kEndpointGroup)), 8);
  auto got = collect(4);
  ASSERT_EQ(got.size(), 4u);
  int fromOne = 0, fromTwo = 0;
  for (auto& r : got) {
    ASSERT_EQ(r.data.size(), 4u + 1024);
    EXPECT_EQ(std::memcmp(r.data.data(), "IMIN", 4), 0);
    if (r.from == one.peerAddress()) {
      ++fromOne;
      EXPECT_EQ(macString(r.data.data() + 4), "02:54:42:00:00:11");
    } else if (r.from == two.peerAddress()) {
      ++fromTwo;
      EXPECT_EQ(macString(r.data.data() + 4), "0a:54:42:00:00:22");
    }
  }
  EXPECT_EQ(fromOne, 2);
  EXPECT_EQ(fromTwo, 2);
  for (auto [log, peer] : {std::pair{log1, &one}, std::pair{log2, &two}}) {
    std::string text = readFile(log);
    std::string src = "from=" + peer->localAddress() + ":5001";
    EXPECT_EQ(countLines(text, {"RECV FIND len=8", src, "dst=255.255.255.255"}), 1) << text;
    EXPECT_EQ(countLines(text, {"RECV FIND len=8", src, "dst=224.0.23.59"}), 1) << text;
    EXPECT_EQ(countLines(text, {"RECV FIND"}), 2) << text;
  }
}

// A destination inside one adapter's subnet leaves only through it.
TEST_F(Adapters, UnicastUsesTheAdapterOfItsSubnet) {
  netns::ChildNamespace one(1), two(2);
  ASSERT_TRUE(one.ok() && two.ok());
  std::string log1 = simutil::tempLog("u1"), log2 = simutil::tempLog("u2");
  ASSERT_GT(simutil::startSim(one, log1), 0);
  ASSERT_GT(simutil::startSim(two, log2), 0);
  ASSERT_TRUE(list.createBroadcastSockets());
  auto find = buildFind();
  list.sendtoCmds(find.data(), find.size(), 0, to(two.peerAddress().c_str()));
  auto got = collect(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, two.peerAddress());
  EXPECT_EQ(countLines(readFile(log2), {"RECV FIND", "from=" + two.localAddress() + ":5001"}), 1);
  EXPECT_EQ(countLines(readFile(log1), {"RECV"}), 0);
}

// Adapters that appear after the list was built are found by the check
// after the system's change notice; vanished ones are disabled.
TEST_F(Adapters, CheckFollowsAdapterChanges) {
  // The namespace is made first with its adapter down: its holder process
  // is forked from this one and would keep a copy of sockets made before.
  netns::ChildNamespace three(3);
  ASSERT_TRUE(three.ok()) << three.error();
  std::string log = simutil::tempLog("c3");
  ASSERT_GT(simutil::startSim(three, log), 0);
  ASSERT_EQ(netns::runCommand({"ip", "link", "set", three.localInterface(), "down"}), 0);

  list.initBroadcastSockets();
  EXPECT_EQ(logCount("Failed to register"), 0);
  // No adapters at first: the list is still made (the probes are bound).
  ASSERT_TRUE(list.createBroadcastSockets());
  EXPECT_EQ(logCount("No adapters currently found"), 1);
  EXPECT_EQ(list.enabledCount(), 0u);
  list.checkAdapters();  // the watch drains what happened so far
  int changes = logCount("adapter change detected");
  list.checkAdapters();  // nothing changed since
  EXPECT_EQ(logCount("adapter change detected"), changes);

  ASSERT_EQ(netns::runCommand({"ip", "link", "set", three.localInterface(), "up"}), 0);
  list.checkAdapters();
  EXPECT_EQ(logCount("checkAdapters: Found adapter"), 1);
  ASSERT_EQ(list.enabledCount(), 1u) << allLog();
  auto find = buildFind();
  list.sendtoCmds(find.data(), find.size(), 0, to("255.255.255.255"));
  auto got = collect(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, three.peerAddress());

  // A new address on the adapter: its sockets follow it.
  ASSERT_EQ(netns::runCommand({"ip", "addr", "flush", "dev", three.localInterface()}), 0);
  ASSERT_EQ(netns::runCommand({"ip", "addr", "add", "10.77.3.9/24", "dev", three.localInterface()}), 0);
  list.checkAdapters();
  EXPECT_EQ(logCount("checkAdapters: Re-enabling adapter"), 1) << allLog();
  list.sendtoCmds(find.data(), find.size(), 0, to("255.255.255.255"));
  ASSERT_EQ(collect(1).size(), 1u);
  EXPECT_EQ(countLines(readFile(log), {"RECV FIND", "from=10.77.3.9:5001"}), 1);

  // The adapter goes down: disabled, and nothing leaves through it.
  ASSERT_EQ(netns::runCommand({"ip", "link", "set", three.localInterface(), "down"}), 0);
  list.checkAdapters();
  EXPECT_EQ(logCount("checkAdapters: Disabling adapter"), 1);
  EXPECT_EQ(list.enabledCount(), 0u);
  // ... and its sockets are closed, not left open on the old address.
  for (auto& n : list.snapshot()) {
    EXPECT_EQ(n.commandSocket, -1);
    EXPECT_EQ(n.audioSocket, -1);
  }
}

// The library may be stopped from a callback on the worker thread while
// that thread reports an adapter change: the sockets are freed under the
// check, which must then open none again (they would stay bound to the
// ports after the stop).
TEST_F(Adapters, CheckOpensNoSocketsOnceTheyWereFreedUnderIt) {
  netns::ChildNamespace one(1);
  ASSERT_TRUE(one.ok()) << one.error();
  auto fdCount = [] {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (readdir(d)) ++n;
      closedir(d);
    }
    return n;
  };
  int fds0 = fdCount();
  ASSERT_TRUE(list.createBroadcastSockets());
  ASSERT_EQ(list.enabledCount(), 1u);
  onLine = [this](const std::string& l) {
    if (l.find("adapter change detected") != std::string::npos) list.freeBroadcastSockets();
  };
  list.checkAdapters(true);
  onLine = nullptr;
  EXPECT_TRUE(list.snapshot().empty()) << allLog();
  EXPECT_EQ(list.enabledCount(), 0u);
  EXPECT_EQ(fdCount(), fds0);
}

// Datagrams longer than the receive buffer are dropped with a line, not
// handled cut short; unicast and broadcast alike, and what follows counts.
TEST_F(Adapters, OversizeDatagramsAreDroppedWhole) {
  netns::ChildNamespace one(1);
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(list.createBroadcastSockets());
  int fd = one.socketInside(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
  int dropped = 0;
  for (const char* dest : {"10.77.1.1", "10.77.1.255"}) {
    sockaddr_in at = to(dest, 5001);
    std::vector<uint8_t> big(5000, 'x'), small = {'s', 'm', 'a', 'l', 'l'};
    ASSERT_EQ(sendto(fd, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at), 5000);
    ASSERT_EQ(sendto(fd, small.data(), small.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at), 5);
    auto got = collect(1);
    ASSERT_EQ(got.size(), 1u) << dest;
    EXPECT_EQ(got[0].data, small) << dest;
    EXPECT_EQ(got[0].from, one.peerAddress());
    EXPECT_EQ(logCount("Datagram of 5000 bytes from 10.77.1.2 is longer than the 4096-byte buffer, dropped"),
              ++dropped)
        << allLog();
  }
  close(fd);
}

// A command port that is taken fails the build (the session reports -10); once the port is free a new attempt
// builds the list whole.
TEST_F(Adapters, BindFailureFailsAndALaterAttemptStartsAfresh) {
  netns::ChildNamespace one(1), two(2);
  ASSERT_TRUE(one.ok() && two.ok());
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = to(one.localAddress().c_str(), 5001);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_FALSE(list.createBroadcastSockets());
  EXPECT_FALSE(list.built());
  close(blocker);
  ASSERT_TRUE(list.createBroadcastSockets());
  EXPECT_TRUE(list.built());
  EXPECT_EQ(list.snapshot().size(), 2u);
  EXPECT_EQ(list.enabledCount(), 2u);
}

// A burst is read whole and in order, several datagrams per read, up to
// the limit asked for (the rest waits for the next drain), unicast and
// broadcast alike; an oversize datagram in the middle is dropped with its
// line and counted as read. Closing the sockets changes the list's
// generation, which tells a waiter to ask for the descriptors again.
TEST_F(Adapters, DrainReadsABurstInOrderUpToTheLimit) {
  netns::ChildNamespace one(1);
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(list.createBroadcastSockets());
  uint64_t generation = 0;
  std::vector<int> fds = list.receiveDescriptors(generation);
  EXPECT_EQ(fds.size(), 2u);  // the adapter's and the any-address socket
  EXPECT_EQ(generation, list.generation());
  int fd = one.socketInside(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
  for (const char* dest : {"10.77.1.1", "10.77.1.255"}) {
    SCOPED_TRACE(dest);
    sockaddr_in at = to(dest, 5001);
    constexpr int kBurst = 45, kBig = 17;
    for (int k = 0; k < kBurst; ++k) {
      std::vector<uint8_t> d(k == kBig ? 5000 : size_t(100 + k), uint8_t(k));
      ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at), ssize_t(d.size()));
    }
    std::vector<AdapterList::Datagram> slots(3);  // grows as needed
    size_t used = 0, read = 0;
    ASSERT_TRUE(waitFor([&] {
      read += list.drain(slots, used, 20 - read);
      return read >= 20;
    }));
    EXPECT_EQ(read, 20u);  // the limit holds across batches
    ASSERT_TRUE(waitFor([&] {
      read += list.drain(slots, used, 1000);
      return read >= size_t(kBurst);
    }));
    EXPECT_EQ(read, size_t(kBurst));
    ASSERT_EQ(used, size_t(kBurst - 1));
    for (size_t i = 0; i < used; ++i) {
      int k = int(i) < kBig ? int(i) : int(i) + 1;
      EXPECT_EQ(slots[i].bytes, std::vector<uint8_t>(size_t(100 + k), uint8_t(k))) << i;
      EXPECT_EQ(slots[i].from.sin_addr.s_addr, inet_addr(one.peerAddress().c_str()));
    }
    EXPECT_EQ(list.drain(slots, used, 1000), 0u);
  }
  EXPECT_EQ(logCount("Datagram of 5000 bytes from 10.77.1.2 is longer than the 4096-byte buffer, dropped"), 2)
      << allLog();
  close(fd);
  list.closeBroadcastSockets();
  EXPECT_NE(list.generation(), generation);
}

// Each adapter's command socket holds its two memberships: with one
// membership allowed per socket (the limit of the test's own namespace)
// the second join fails, which fails the build with a line naming the
// group, the adapter and the cause, not the bind. With two allowed, three
// adapters (six memberships) all join.
TEST_F(Adapters, EachAdapterHoldsItsOwnMembershipsAndAFailedJoinFailsTheBuild) {
  const char* limitFile = "/proc/sys/net/ipv4/igmp_max_memberships";
  auto setLimit = [&](int limit) {
    { std::ofstream(limitFile) << limit << "\n"; }
    return std::stoi(readFile(limitFile)) == limit;
  };
  int defaultLimit = std::stoi(readFile(limitFile));
  if (!setLimit(1)) GTEST_SKIP() << "the membership limit cannot be changed in this namespace";
  netns::ChildNamespace one(1), two(2), three(3);
  ASSERT_TRUE(one.ok() && two.ok() && three.ok());
  EXPECT_FALSE(list.createBroadcastSockets());
  EXPECT_FALSE(list.built());
  // The first adapter tried fails, named by its MAC and address.
  int named = 0;
  for (auto* ns : {&one, &two, &three})
    named += logCount("createBroadcastSockets: Add Membership of 224.0.23.59 failed for adapter " +
                      simutil::macOf(ns->localInterface()) + ", IP addr='" + ns->localAddress() +
                      "' (No buffer space available)");
  EXPECT_EQ(named, 1) << allLog();
  EXPECT_EQ(logCount("createBroadcastSockets: Multicast membership failed for adapter"), 1) << allLog();
  EXPECT_EQ(logCount("BIND failed"), 0) << allLog();
  for (auto& n : list.snapshot()) {
    EXPECT_FALSE(n.enabled);
    EXPECT_EQ(n.commandSocket, -1) << "a failed adapter keeps no socket";
  }

  ASSERT_TRUE(setLimit(2));
  ASSERT_TRUE(list.createBroadcastSockets()) << allLog();
  EXPECT_EQ(list.enabledCount(), 3u);
  for (auto* ns : {&one, &two, &three}) {
    std::string out;
    netns::runCommand({"ip", "maddr", "show", "dev", ns->localInterface()}, &out);
    EXPECT_NE(out.find(" 224.0.23.59\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 225.1.1.2\n"), std::string::npos) << out;
  }
  // A new base joins beside the endpoints' group; with no room left it
  // fails, adapter by adapter, and says so.
  EXPECT_TRUE(list.setMulticastBase("225.1.1.9", 128)) << allLog();
  ASSERT_TRUE(setLimit(1));
  EXPECT_FALSE(list.setMulticastBase("225.1.1.10", 128));
  EXPECT_EQ(logCount("ZuSetMulticastFeatures: Add Membership of 225.1.1.10 failed for adapter "), 3) << allLog();
  list.freeBroadcastSockets();
  setLimit(defaultLimit);
}
