// Outside references for the date tests: Python's standard library through
// date_oracle.py and GNU date, each driven once per batch of rows.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace date_test {

// The zone this process runs under ("UTC" when TZ is not set).
inline std::string zoneName() {
  const char* tz = std::getenv("TZ");
  return tz != nullptr && *tz != '\0' ? tz : "UTC";
}

inline bool underUtc() {
  return zoneName() == "UTC";
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A scratch file removed when the object goes.
class ScratchFile {
 public:
  ScratchFile() {
    char name[] = "/tmp/date-test-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<std::string> runLines(const std::string& command, const std::vector<std::string>& rows) {
  ScratchFile in;
  {
    std::ofstream f(in.path(), std::ios::binary);
    for (auto& r : rows) f << r << '\n';
  }
  std::vector<std::string> lines;
  FILE* p = popen((command + " < " + in.path() + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return lines;
  std::string current;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        lines.push_back(current);
        current.clear();
      } else {
        current += buf[i];
      }
    }
  }
  if (!current.empty()) lines.push_back(current);
  pclose(p);
  return lines;
}

// One answer per row from date_oracle.py MODE [ARG].
inline std::vector<std::string> oracle(const std::string& mode, const std::vector<std::string>& rows,
                                       const std::string& arg = "") {
  std::string cmd = std::string("python3 ") + DATE_ORACLE_SCRIPT + " " + mode;
  if (!arg.empty()) cmd += " " + shellQuote(arg);
  auto lines = runLines(cmd, rows);
  EXPECT_EQ(lines.size(), rows.size()) << "oracle mode " << mode;
  lines.resize(rows.size());
  return lines;
}

// `date -u -f - +%s` over all rows at once; a row GNU date refuses gives
// nothing. A sentinel after each row keeps the answers aligned.
inline std::vector<std::optional<std::int64_t>> gnuDateSeconds(const std::vector<std::string>& rows) {
  const std::string sentinel = "918273645";
  std::vector<std::string> in;
  for (auto& r : rows) {
    in.push_back(r);
    in.push_back("@" + sentinel);
  }
  auto lines = runLines("date -u -f - +%s", in);
  std::vector<std::optional<std::int64_t>> out;
  std::optional<std::int64_t> pending;
  for (auto& l : lines) {
    if (l == sentinel) {
      out.push_back(pending);
      pending.reset();
    } else {
      pending = std::stoll(l);
    }
  }
  EXPECT_EQ(out.size(), rows.size());
  out.resize(rows.size());
  return out;
}

}  // namespace date_test
