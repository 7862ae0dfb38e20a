/*
 * Checks the netns harness on the live kernel: the test process must sit in a network namespace of
 * its own, and each ChildNamespace must add a second one joined to it by a veth pair. The first
 * test settles the starting state, the next two send datagrams and run commands across the pair,
 * and the last starts this same program again to see it refuse. The tests share the process's one
 * namespace, so each has to leave no interface behind; foreignInterfaces() being empty is how they
 * check that.
 */
#include <arpa/inet.h>
#include <algorithm>
#include <climits>
#include <csignal>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netns.h"
#include "platform/process.h"

namespace {

// The link's text names the namespace, so two processes share one exactly when their texts are
// equal. readlink writes no terminator: one byte of the buffer is held back for it. A process that
// is gone or may not be looked at gives "".
std::string nsOf(pid_t pid) {
  char path[64], link[128];
  snprintf(path, sizeof path, "/proc/%d/ns/net", static_cast<int>(pid));
  ssize_t n = readlink(path, link, sizeof link - 1);
  if (n <= 0) return "";
  link[n] = 0;
  return link;
}

sockaddr_in addr(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// A timeout (0) and an error (-1) both count as not readable, so a lost datagram fails the test
// instead of hanging it in recv.
bool waitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

bool interfaceExists(const std::string& name) { return if_nametoindex(name.c_str()) != 0; }

} // namespace

TEST(NetnsHarness, RunsInItsOwnNamespaceWithOnlyLoopback) {
  EXPECT_NE(getenv(netns::kMarkerVariable), nullptr);
  std::string mine = nsOf(getpid()), parent = nsOf(getppid());
  ASSERT_FALSE(mine.empty());
  // The parent's link can be unreadable, for instance when it runs as another user; then there is
  // nothing to compare.
  if (!parent.empty()) {
    EXPECT_NE(mine, parent);
  }
  EXPECT_TRUE(netns::foreignInterfaces().empty());
  unsigned lo = if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
}

TEST(NetnsHarness, UdpDatagramCrossesTheVethPairBothWays) {
  netns::ChildNamespace peer(11);
  ASSERT_TRUE(peer.ok()) << peer.error();
  EXPECT_EQ(peer.localAddress(), "10.77.11.1");
  EXPECT_EQ(peer.peerAddress(), "10.77.11.2");
  EXPECT_TRUE(interfaceExists(peer.localInterface()));
  EXPECT_FALSE(interfaceExists(peer.peerInterface()));  // it lives in the child
  EXPECT_TRUE(netns::foreignInterfaces().empty());

  int inside = peer.socketInside(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(inside, 0);
  sockaddr_in there = addr(peer.peerAddress(), 4000);
  ASSERT_EQ(bind(inside, reinterpret_cast<sockaddr*>(&there), sizeof there), 0);

  int here = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(here, 0);
  // Port 0 lets the kernel choose one. The child learns it from the datagram's sender address and
  // answers there.
  sockaddr_in local = addr(peer.localAddress(), 0);
  ASSERT_EQ(bind(here, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  // The child's address is not ours: it is reachable only across the pair.
  sockaddr_in wrong = addr(peer.peerAddress(), 0);
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(bind(probe, reinterpret_cast<sockaddr*>(&wrong), sizeof wrong), 0);
  close(probe);

  const char msg[] = "FIND";
  // Four bytes go out, without the string's terminator, and the receiving side counts on exactly
  // four.
  ASSERT_EQ(sendto(here, msg, 4, 0, reinterpret_cast<sockaddr*>(&there), sizeof there), 4);
  ASSERT_TRUE(waitReadable(inside, 3000));
  char buf[16] = {};
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  ASSERT_EQ(recvfrom(inside, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl), 4);
  EXPECT_EQ(std::string(buf, 4), "FIND");
  char fromText[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
  EXPECT_EQ(std::string(fromText), peer.localAddress());

  ASSERT_EQ(sendto(inside, "IMIN", 4, 0, reinterpret_cast<sockaddr*>(&from), fl), 4);
  ASSERT_TRUE(waitReadable(here, 3000));
  ASSERT_EQ(recv(here, buf, sizeof buf, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "IMIN");
  close(here);
  close(inside);
}

TEST(NetnsHarness, RunsAndSpawnsCommandsInTheChild) {
  std::string host;
  {
    netns::ChildNamespace peer(12);
    ASSERT_TRUE(peer.ok()) << peer.error();
    // Copied out because the check that the interface is gone comes after peer is destroyed.
    host = peer.localInterface();
    std::string out;
    ASSERT_EQ(peer.run({"ip", "-o", "-4", "addr", "show"}, &out), 0) << out;
    EXPECT_NE(out.find("10.77.12.2/24"), std::string::npos) << out;
    EXPECT_EQ(out.find("10.77.12.1/"), std::string::npos) << out;

    pid_t pid = peer.spawn({"sleep", "30"});
    ASSERT_GT(pid, 0);
    // The spawned process enters the child's namespace right after fork.
    std::string want = nsOf(peer.holderPid());
    // At most 200 waits of 10 ms, two seconds in all; the check after the loop decides.
    for (int i = 0; i < 200 && nsOf(pid) != want; ++i) usleep(10000);
    EXPECT_EQ(nsOf(pid), want);
    // The result is a wait status, not an exit code. SIGTERM in it shows that sleep ended at the
    // polite signal.
    int status = peer.stop(pid, 2000);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    peer.spawn({"sleep", "30"});  // left for the destructor
  }
  // Torn down: the pair is gone.
  EXPECT_FALSE(interfaceExists(host));
  EXPECT_TRUE(netns::foreignInterfaces().empty());
}

TEST(NetnsHarness, RefusesToRunBesideInterfacesItDidNotCreate) {
  ASSERT_EQ(netns::runCommand({"ip", "link", "add", "tvx0", "type", "veth", "peer", "name", "tvx1"}), 0);
  auto foreign = netns::foreignInterfaces();
  EXPECT_NE(std::find(foreign.begin(), foreign.end(), "tvx0"), foreign.end());
  EXPECT_NE(std::find(foreign.begin(), foreign.end(), "tvx1"), foreign.end());

  // The same program, started with the marker set, sees them and refuses.
  std::string exe = platform::executablePath();
  ASSERT_FALSE(exe.empty());
  std::string out;
  int rc = netns::runCommand({exe, "--gtest_list_tests"}, &out);
  // Deleted before the results are checked. Removing one end of a veth pair removes the other, so
  // tvx1 goes too.
  netns::runCommand({"ip", "link", "del", "tvx0"});
  EXPECT_EQ(rc, 3) << out;
  EXPECT_NE(out.find("refusing to run"), std::string::npos) << out;
  EXPECT_NE(out.find("tvx0"), std::string::npos) << out;
  EXPECT_TRUE(netns::foreignInterfaces().empty());
}
