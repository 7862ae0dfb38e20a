// Shared helpers of the file layer's tests: a LogSink that keeps its
// entries as lines, a scratch folder, small file helpers and Python as the
// outside reference.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../platform/fs/scratch_dir.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"

namespace io_test {

class RecordingLog : public complib::LogSink {
 public:
  std::vector<std::string> lines;
  bool logError(const char* text) override {
    lines.push_back(std::string("E ") + text);
    return true;
  }
  bool logInfo(const char* text) override {
    lines.push_back(std::string("I ") + text);
    return true;
  }
  bool enterContext(const char* name, int) override {
    lines.push_back(std::string("C ") + name);
    return true;
  }
  bool leaveContext() override {
    lines.push_back("L");
    return true;
  }
  bool logData(const char* tag, const char* value) override {
    lines.push_back(std::string("T ") + tag + "=" + (value ? value : "(null)"));
    return true;
  }
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool hasPrefix(const std::string& prefix) const {
    for (const auto& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::string hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Runs a Python program with the arguments (each single-quoted; no quote
// inside) and returns what it prints.
inline std::string python(const std::string& program, const std::vector<std::string>& args = {}) {
  std::string cmd = std::string(PYTHON3) + " -c '" + program + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  return shell(cmd);
}

// Sets a path text from UTF-8, for calls that take a MultiFormText.
inline complib::MultiFormText& path(complib::MultiFormText& t, const std::string& s) {
  t.setUtf8(s.c_str());
  return t;
}

}  // namespace io_test
