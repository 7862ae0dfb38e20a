/*
 * Runs commands in this network namespace or in a child one joined to it by a veth pair. A forked
 * holder process keeps the child namespace alive; later calls reach it through the holder's /proc
 * entry, and commands started there go through one fork-and-exec helper. The names of the pairs
 * made here sit in a set under a lock, so the check for foreign interfaces can leave them out.
 * Process start-up is separate: it replaces the program with itself under unshare, and an
 * environment variable stops it from doing so twice.
 */
#include "netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace netns {

namespace {

std::mutex g_namesLock;
std::set<std::string> g_ourNames;

void addNames(const std::string& a, const std::string& b) {
  std::lock_guard<std::mutex> l(g_namesLock);
  g_ourNames.insert(a);
  g_ourNames.insert(b);
}

void removeNames(const std::string& a, const std::string& b) {
  std::lock_guard<std::mutex> l(g_namesLock);
  g_ourNames.erase(a);
  g_ourNames.erase(b);
}

// The result only borrows the strings of argv, so argv must outlive it. The closing null is what
// execvp needs to find the end.
std::vector<char*> toArgv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Forks, optionally enters the network namespace of netnsFd, and runs argv.
// With a capture pipe, stdout and stderr go into it.
pid_t forkExec(const std::vector<std::string>& argv, int netnsFd, int captureFd) {
  if (argv.empty()) return -1;
  std::vector<char*> args = toArgv(argv);  // built before fork: no allocation in the child
  pid_t pid = fork();
  // The parent leaves here with the child's pid, or -1 when fork failed; only the child goes on.
  if (pid != 0) return pid;
  // Failures in the child become exit statuses, 126 for setns and 127 for exec, so runWith reports
  // them like a command's own. _exit skips the exit handlers and stdio buffers copied from the
  // parent.
  if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) _exit(126);
  if (captureFd >= 0) {
    // The pipe was made close-on-exec, but dup2 clears that flag on the copies, so only 1 and 2
    // stay open in the command.
    dup2(captureFd, 1);
    dup2(captureFd, 2);
  }
  execvp(args[0], args.data());
  _exit(127);
}

int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

int runWith(const std::vector<std::string>& argv, int netnsFd, std::string* output) {
  int pipeFds[2] = {-1, -1};
  if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  pid_t pid = forkExec(argv, netnsFd, output ? pipeFds[1] : -1);
  if (output) {
    // While this copy of the write end is open, the read loop below would never see end of file.
    close(pipeFds[1]);
    output->clear();
    char b[4096];
    ssize_t n;
    // The pipe is drained before waiting: a command that fills it would otherwise block in write
    // while we block in waitpid.
    while ((n = read(pipeFds[0], b, sizeof b)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) output->append(b, static_cast<size_t>(n));
    close(pipeFds[0]);
  }
  if (pid < 0) return -1;
  int status = waitStatus(pid);
  // A command ended by a signal has no exit status and also gives -1.
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int openNetns(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/ns/net", static_cast<int>(pid));
  return open(path, O_RDONLY | O_CLOEXEC);
}

}  // namespace

bool bringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok && !(ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags |= IFF_UP;
    ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  // close may overwrite errno, which the caller reads for the cause.
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

std::vector<std::string> foreignInterfaces() {
  std::vector<std::string> out;
  struct if_nameindex* list = if_nameindex();
  if (!list) return out;
  std::lock_guard<std::mutex> l(g_namesLock);
  for (struct if_nameindex* p = list; p->if_index != 0 && p->if_name; ++p) {
    std::string name = p->if_name;
    if (name != "lo" && !g_ourNames.count(name)) out.push_back(name);
  }
  if_freenameindex(list);
  return out;
}

int runCommand(const std::vector<std::string>& argv, std::string* output) {
  return runWith(argv, -1, output);
}

ChildNamespace::ChildNamespace(int k) : k_(k) {
  // k becomes the third octet of the addresses. Returning before the names are set tells the
  // destructor there is no link to delete.
  if (k < 1 || k > 254) {
    error_ = "k must lie in 1..254";
    return;
  }
  hostIf_ = "tvb" + std::to_string(k) + "h";
  childIf_ = "tvb" + std::to_string(k) + "c";

  // The holder: a child process in a network namespace of its own that
  // lives until we close its pipe (or we die).
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_t parent = getpid();
  holder_ = fork();
  if (holder_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come; a changed parent pid
    // shows that case.
    if (getppid() != parent) _exit(1);
    close(ready[0]);
    // Holding its own copy of this write end, the child would never see the end of file that tells
    // it to exit.
    close(hold[1]);
    char status = unshare(CLONE_NEWNET) == 0 ? 'k' : 'e';
    if (write(ready[1], &status, 1) != 1) _exit(1);
    close(ready[1]);
    char c;
    while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  // With this end closed, a child that dies before reporting gives a read of 0 instead of a hang.
  close(ready[1]);
  close(hold[0]);
  holdFd_ = hold[1];
  char status = 0;
  ssize_t n;
  while ((n = read(ready[0], &status, 1)) < 0 && errno == EINTR) {
  }
  close(ready[0]);
  if (holder_ < 0 || n != 1 || status != 'k') {
    error_ = "could not make the child network namespace";
    return;
  }

  // Registered before the link exists, so foreignInterfaces does not report the new pair.
  addNames(hostIf_, childIf_);
  std::string out;
  std::string pid = std::to_string(holder_);
  std::string local = localAddress() + "/24", peer = peerAddress() + "/24";
  const std::vector<std::vector<std::string>> here = {
      {"ip", "link", "add", hostIf_, "type", "veth", "peer", "name", childIf_},
      {"ip", "link", "set", childIf_, "netns", pid},
      {"ip", "addr", "add", local, "dev", hostIf_},
      {"ip", "link", "set", hostIf_, "up"},
  };
  for (auto& cmd : here) {
    if (runCommand(cmd, &out) != 0) {
      error_ = "'" + cmd[1] + " " + cmd[2] + "' failed: " + out;
      return;
    }
  }
  const std::vector<std::vector<std::string>> there = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "addr", "add", peer, "dev", childIf_},
      {"ip", "link", "set", childIf_, "up"},
  };
  for (auto& cmd : there) {
    if (run(cmd, &out) != 0) {
      error_ = "'" + cmd[1] + " " + cmd[2] + "' in the child failed: " + out;
      return;
    }
  }
  ok_ = true;
}

// Spawned processes go first, while their namespace and link still stand; stop removes each pid
// from the list, which ends the loop.
ChildNamespace::~ChildNamespace() {
  while (!spawned_.empty()) stop(spawned_.back(), 1000);
  if (!hostIf_.empty()) {
    runCommand({"ip", "link", "del", hostIf_});  // takes the peer end with it
    removeNames(hostIf_, childIf_);
  }
  if (holdFd_ >= 0) close(holdFd_);
  if (holder_ > 0) {
    kill(holder_, SIGKILL);
    waitStatus(holder_);
  }
}

std::string ChildNamespace::localAddress() const {
  return "10.77." + std::to_string(k_) + ".1";
}
std::string ChildNamespace::peerAddress() const {
  return "10.77." + std::to_string(k_) + ".2";
}

pid_t ChildNamespace::spawn(const std::vector<std::string>& argv) {
  if (holder_ <= 0) return -1;
  int fd = openNetns(holder_);
  if (fd < 0) return -1;
  pid_t pid = forkExec(argv, fd, -1);
  close(fd);
  if (pid > 0) spawned_.push_back(pid);
  return pid;
}

int ChildNamespace::run(const std::vector<std::string>& argv, std::string* output) {
  if (holder_ <= 0) return -1;
  int fd = openNetns(holder_);
  if (fd < 0) return -1;
  int r = runWith(argv, fd, output);
  close(fd);
  return r;
}

int ChildNamespace::stop(pid_t pid, int timeoutMs) {
  auto it = std::find(spawned_.begin(), spawned_.end(), pid);
  if (it == spawned_.end()) return -1;
  // Forgotten before it is reaped, so a second stop returns -1 rather than signalling a pid the
  // system may have reused.
  spawned_.erase(it);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return status;
  kill(pid, SIGTERM);
  // Polls every 10 ms: the default 2000 ms allows 200 tries before SIGKILL.
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  return waitStatus(pid);
}

int ChildNamespace::socketInside(int domain, int type, int protocol) const {
  if (holder_ <= 0) return -1;
  int fd = -1;
  pid_t holder = holder_;
  // Network namespaces are per thread: a helper thread enters the child's
  // and makes the socket, which stays in that namespace.
  std::thread t([&] {
    int ns = openNetns(holder);
    if (ns < 0) return;
    if (setns(ns, CLONE_NEWNET) == 0) fd = socket(domain, type | SOCK_CLOEXEC, protocol);
    close(ns);
  });
  // Descriptors belong to the whole process, so the socket outlives the thread; the join also
  // makes fd ready to read.
  t.join();
  return fd;
}

bool enterPrivateNamespace(int argc, char** argv) {
  if (std::getenv(kMarkerVariable)) return true;
  std::string exe = platform::executablePath();
  if (exe.empty()) {
    std::fprintf(stderr, "netns: cannot find this program's path: %s\n", std::strerror(errno));
    return false;
  }
  // Set before exec so the new program inherits it and returns at the top.
  setenv(kMarkerVariable, "1", 1);
  std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-r"), const_cast<char*>("-n"),
                             const_cast<char*>("--"), exe.data()};
  // Starts at 1 because exe stands in for argv[0]; "--" keeps unshare from taking the program's
  // options as its own.
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  std::fprintf(stderr, "netns: cannot run 'unshare -r -n' (%s); a private network namespace is needed\n",
               std::strerror(errno));
  return false;
}

}  // namespace netns
