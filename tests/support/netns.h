// Network-namespace harness for tests that touch the network.
//
// Every GoogleTest program registered with `tavorin_add_gtest(... NETNS)`
// links this harness, which supplies main():
//   1. When the process is not yet inside the harness's private namespace
//      (the marker variable TAVORIN_NETNS is unset), it re-executes itself
//      under `unshare -r -n` (a new user and network namespace; works as
//      root and as an unprivileged user) with TAVORIN_NETNS=1 set.
//   2. Inside, it brings `lo` up and refuses to run (exit status 3, a
//      message on stderr) when it sees any interface other than `lo`: the
//      tests then never send on a real network.
//   3. It runs the tests.
// Child processes started by a test inherit TAVORIN_NETNS and stay in the
// test's namespaces.
//
// ChildNamespace places a peer (an endpoint simulator, a socket) on its own
// address behind a veth pair:
//
//   netns::ChildNamespace peer(7);             // 10.77.7.1 here, 10.77.7.2 there
//   ASSERT_TRUE(peer.ok()) << peer.error();
//   pid_t sim = peer.spawn({"/path/to/simulator", "--port", "1459"});
//   int fd = peer.socketInside(AF_INET, SOCK_DGRAM, 0);  // a socket in the child
//   ...
//   peer.stop(sim);                            // or let the destructor do it
//
// The destructor kills every process it spawned, removes the veth pair and
// ends the child namespace.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace netns {

// The variable that marks a process as running inside the harness.
inline constexpr const char* kMarkerVariable = "TAVORIN_NETNS";

// Brings the loopback interface up; false (with errno) on failure.
bool bringLoopbackUp();
// Runs this program again under "unshare -r -n" unless it already runs in
// the private namespace it made (kMarkerVariable set): returns true there;
// false, with the cause on standard error, when it cannot start it.
bool enterPrivateNamespace(int argc, char** argv);
// Names of the interfaces in this network namespace other than `lo` and
// those made by a live ChildNamespace of this process.
std::vector<std::string> foreignInterfaces();
// Runs argv (found on PATH) to completion; its exit status, or -1. Output
// goes to *output when given (stdout and stderr together).
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

class ChildNamespace {
 public:
  // k in 1..254 picks the subnet 10.77.k.0/24 and the veth names
  // "tvb<k>h" (here) and "tvb<k>c" (in the child). Two live objects must
  // not share k.
  explicit ChildNamespace(int k);
  ~ChildNamespace();
  ChildNamespace(const ChildNamespace&) = delete;
  ChildNamespace& operator=(const ChildNamespace&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  std::string localAddress() const;  // "10.77.k.1", on this side
  std::string peerAddress() const;   // "10.77.k.2", in the child
  const std::string& localInterface() const { return hostIf_; }
  const std::string& peerInterface() const { return childIf_; }
  // The process that holds the child namespace (/proc/PID/ns/net).
  pid_t holderPid() const { return holder_; }

  // Starts argv (found on PATH) inside the child namespace; its pid, or -1.
  // Output goes to the test's stdout/stderr.
  pid_t spawn(const std::vector<std::string>& argv);
  // Runs argv inside the child namespace to completion; its exit status, or
  // -1. Output goes to *output when given.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr);
  // Ends a spawned process (SIGTERM, then SIGKILL after timeoutMs) and reaps
  // it; its wait status, or -1 if it was not spawned here.
  int stop(pid_t pid, int timeoutMs = 2000);
  // A socket created inside the child namespace (it stays there); -1 on
  // failure. The caller closes it.
  int socketInside(int domain, int type, int protocol) const;

 private:
  int k_;
  bool ok_ = false;
  std::string error_;
  std::string hostIf_, childIf_;
  pid_t holder_ = -1;
  int holdFd_ = -1;  // write end; closing it ends the holder
  std::vector<pid_t> spawned_;
};

}  // namespace netns
