// A scratch home for one test: the settings store, the tracking folder, the
// data folder (the bus's service files) and HOME all point into a new
// temporary folder, so no test touches the real
// home; the folder goes when the object does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class ScratchHome {
 public:
  explicit ScratchHome(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    // Where a start writes the session bus's service file.
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ignored;
    if (ok()) std::filesystem::remove_all(root_, ignored);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string& path() const { return root_; }

 private:
  std::string root_;
};
