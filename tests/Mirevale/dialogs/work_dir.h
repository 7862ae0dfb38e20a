// The tests' working directory moved to a scratch folder holding the
// workbooks (the program reads them from its working directory), and put
// back afterwards.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

namespace audiotest {

class WorkingDirectory {
 public:
  // Moves to dir and writes the typical workbook there as
  // "AudioProfiles.xml"; ok() tells whether both happened.
  explicit WorkingDirectory(const std::string& dir) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(dir.c_str()) != 0) return;
    old_ = cwd;
    std::ifstream in(std::string(PROFILE_FIXTURES) + "/typical.xml", std::ios::binary);
    std::ofstream out(dir + "/AudioProfiles.xml", std::ios::binary);
    out << in.rdbuf();
    ok_ = static_cast<bool>(out);
  }
  ~WorkingDirectory() {
    if (!old_.empty()) (void)::chdir(old_.c_str());
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

}  // namespace audiotest
