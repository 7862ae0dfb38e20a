// The running program's own file, its working folder, standard error, file
// existence, the socket start-up and what a connection's peer has not
// taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sockets.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A scratch folder removed with everything in it at the end of the test.
struct ScratchFolder {
  ScratchFolder() {
    char tmpl[] = "/tmp/platform-process.XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string path;
};

// A folder path of more than 300 characters below base.
std::string longFolderBelow(const std::string& base) {
  std::string p = base;
  for (int i = 0; i < 4; ++i) p += "/" + std::string(80, char('a' + i));
  fs::create_directories(p);
  return p;
}

// Runs fn with standard error sent to a file; returns what arrived there.
template <typename Fn>
std::string captureStandardError(const std::string& file, Fn fn) {
  int saved = ::dup(STDERR_FILENO);
  int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Process, ExecutablePathIsThisProgramsFile) {
  std::string exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::path(exe).is_absolute()) << exe;
  // The same file as the one the kernel started (compared by identity).
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe")) << exe;
  EXPECT_EQ(fs::path(exe).filename(), "platform_tests");
  EXPECT_EQ(executableFolder(), fs::path(exe).parent_path().string());
}

// A program whose path is longer than a first guess at the buffer gets its
// whole path, not a cut one. The test starts a copy of itself from a long
// folder and that copy compares what it sees.
TEST(Process, ExecutablePathOfAProgramInALongFolder) {
  if (const char* want = std::getenv("PLATFORM_TEST_EXPECTED_EXE")) {
    EXPECT_EQ(executablePath(), want);
    EXPECT_EQ(executableFolder(), fs::path(want).parent_path().string());
    return;
  }
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  std::string copy = longFolderBelow(scratch.path) + "/platform_tests";
  ASSERT_GT(copy.size(), 300u);
  fs::copy_file(executablePath(), copy);
  fs::permissions(copy, fs::perms::owner_all);
  std::string cmd = "PLATFORM_TEST_EXPECTED_EXE='" + copy + "' '" + copy +
                    "' --gtest_filter=Process.ExecutablePathOfAProgramInALongFolder --gtest_brief=1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Process, CurrentFolderFollowsChangesAndLongPaths) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  std::string before = currentFolder();
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(fs::equivalent(before, "."));
  std::string deep = longFolderBelow(scratch.path);
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  std::string seen = currentFolder();
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(seen, fs::canonical(deep).string());
}

TEST(Process, StandardErrorGetsEveryByte) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  big += '\n';
  bool ok = false;
  std::string got = captureStandardError(scratch.path + "/err", [&] {
    ok = writeStandardError("one line\n") && writeStandardError("") && writeStandardError(big);
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, "one line\n" + big);
}

TEST(Process, StandardErrorThatIsClosedIsAFailure) {
  int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  bool ok = writeStandardError("lost\n");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_FALSE(ok);
}

TEST(Files, PathExists) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path.empty());
  std::string file = scratch.path + "/marker";
  EXPECT_FALSE(pathExists(file));
  std::ofstream(file) << "";
  EXPECT_TRUE(pathExists(file));
  EXPECT_TRUE(pathExists(scratch.path));
  EXPECT_FALSE(pathExists(scratch.path + "/marker/below"));
  EXPECT_FALSE(pathExists(""));
}

// After the start-up a write to a connection whose peer has gone fails with
// an error; the process lives on.
TEST(Sockets, StartUpTurnsALostPeerIntoAnError) {
  ASSERT_TRUE(startSockets());
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::close(sv[1]);
  errno = 0;
  EXPECT_EQ(::write(sv[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(sv[0]);
}

// A connection's bytes that its peer has not acknowledged: those that wait
// while the peer reads nothing (its window full), none once it read them
// all. Not a connected stream: -1.
TEST(Sockets, UnacknowledgedBytesAreWhatThePeerHasNotTaken) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  int small = 4096;  // inherited by the accepted socket: a small window
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(unacknowledgedBytes(listener), -1);
  int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(::connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
  int reader = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(unacknowledgedBytes(writer), 0);
  // Written until the system takes no more: the peer has a small part.
  std::string chunk(65536, 'x');
  std::size_t written = 0;
  for (int k = 0; k < 1000; ++k) {
    ssize_t w = ::send(writer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (w < 0) break;
    written += std::size_t(w);
  }
  ASSERT_GT(written, 0u);
  int waiting = unacknowledgedBytes(writer);
  EXPECT_GT(waiting, 0);
  EXPECT_LE(std::size_t(waiting), written);
  // Read all: nothing waits any more (the acknowledgements take a moment).
  std::size_t read = 0;
  char buf[65536];
  for (int k = 0; k < 200000 && (read < written || unacknowledgedBytes(writer) != 0); ++k) {
    ssize_t r = ::recv(reader, buf, sizeof buf, 0);
    if (r > 0)
      read += std::size_t(r);
    else
      ::usleep(100);
  }
  EXPECT_EQ(read, written);
  EXPECT_EQ(unacknowledgedBytes(writer), 0);
  int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(unacknowledgedBytes(datagram), -1);
  EXPECT_EQ(unacknowledgedBytes(-1), -1);
  for (int fd : {listener, writer, reader, datagram}) ::close(fd);
}
