// Runs the Mirevale program (or any program) as a child process for a test:
// output to files, environment changes, optionally a read-only folder. A
// headless run's report is walked: each box it lists must say texts of the
// string table (box_texts.h).
#pragma once

#include "box_texts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs argv (argv[0] the program) with output to files; env holds changes
// to the environment ("NAME=value", or "NAME" to unset). With readOnly, the
// child sees that folder read-only (a read-only bind mount in a mount
// namespace of its own, which holds for root as well).
inline Outcome execute(const std::string& dir, std::vector<std::string> argv,
                       const std::vector<std::string>& env = {}, const std::string& readOnly = "") {
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const std::string& v : env) {
      auto eq = v.find('=');
      if (eq == std::string::npos)
        ::unsetenv(v.c_str());
      else
        ::setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
    }
    if (!readOnly.empty()) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, readOnly.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        _exit(126);
    }
    ::execv(cargs[0], cargs.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readAll(out);
  r.err = readAll(err);
  for (std::size_t i = 1; i + 1 < argv.size(); ++i)
    if (argv[i] == "--ui-dump")
      boxtexts::expectReportBoxesFromTable(argv[i + 1], argv[0].substr(0, argv[0].rfind('/')));
  return r;
}

}  // namespace
