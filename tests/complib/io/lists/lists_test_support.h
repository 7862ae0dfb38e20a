// Helpers of the list and table tests: texts as MultiFormText, the Python
// oracle, files and the component log as text.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../platform/fs/scratch_dir.h"
#include "complib/core/component_base.h"
#include "complib/core/multi_form_text.h"

namespace lists_test {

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

inline std::string unhex(const std::string& h) {
  std::string s;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// The oracle with single-quoted arguments (none may hold a quote).
inline std::string oracle(const std::vector<std::string>& args) {
  std::string cmd = std::string(PYTHON3) + " " + LISTS_ORACLE;
  for (const auto& a : args) cmd += " '" + a + "'";
  return shell(cmd);
}

// The lines of a text ended by LF.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(i, e - i));
    i = e + 1;
  }
  return out;
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Numbered files in a scratch folder.
class ScratchFiles {
 public:
  explicit ScratchFiles(const char* prefix) : dir_(prefix) {}
  std::string path(const std::string& name) const { return dir_ / name; }
  // A new file holding the bytes; its path.
  std::string write(const std::string& bytes) {
    const std::string p = dir_ / ("f" + std::to_string(next_++));
    writeBytes(p, bytes);
    return p;
  }

 private:
  ScratchDir dir_;
  int next_ = 0;
};

struct Utf8 : complib::MultiFormText {
  explicit Utf8(const std::string& s) { setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size())); }
};

inline std::string text(complib::MultiFormText& m) {
  return std::string(m.getUtf8(), m.getUtf8Length());
}

inline std::string logText(complib::ComponentBase& c) {
  complib::MultiFormText m;
  c.getLogText(m);
  return text(m);
}

}  // namespace lists_test
