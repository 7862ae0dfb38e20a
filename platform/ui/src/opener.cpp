// Starting the desktop's handler for a document or address.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/ui/ui.h"

namespace ui {

namespace {
// The program's path: as given when it holds a '/', else searched in PATH.
std::string findProgram(const std::string& name) {
  auto runnable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (runnable(cand)) return cand;
    start = end + 1;
  }
  return {};
}
}  // namespace

bool SpawnOpener::open(const std::string& target) {
  error_.clear();
  if (program_.empty()) {
    error_ = "no program to open it with";
    return false;
  }
  const std::string path = findProgram(program_[0]);
  if (path.empty()) {
    error_ = "the program " + program_[0] + " was not found";
    return false;
  }
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<std::string> args = program_;
  args.push_back(target);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int rounds = waitMs_ > 0 ? waitMs_ / 10 : 0;
  pid_t child = ::fork();
  if (child < 0) {
    error_ = "no process could be started";
    return false;
  }
  if (child == 0) {
    // Fork again so the program is not our child and never a zombie: this
    // child watches it for a moment and hands its status on, then leaves it
    // to run on its own.
    ::setsid();
    pid_t grand = ::fork();
    if (grand == 0) {
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    if (grand < 0) ::_exit(126);
    for (int i = 0; i < rounds; ++i) {
      int st = 0;
      pid_t r = ::waitpid(grand, &st, WNOHANG);
      if (r == grand) ::_exit(WIFEXITED(st) ? (WEXITSTATUS(st) > 125 ? 125 : WEXITSTATUS(st)) : 125);
      struct timespec ts{0, 10 * 1000 * 1000};
      ::nanosleep(&ts, nullptr);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 126;
  if (code == 0) return true;
  if (code == 127)
    error_ = program_[0] + " could not be run";
  else if (code == 126)
    error_ = "no process could be started";
  else
    error_ = program_[0] + " ended with status " + std::to_string(code);
  return false;
}

}  // namespace ui
