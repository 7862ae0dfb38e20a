// Helpers shared by the charset tests: byte strings in and out of the
// library's buffers, and the outside references (Python's codecs through
// charset_oracle.py, command-line tools such as coreutils).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"

namespace charset_test {

using Bytes = std::string;

inline Bytes toBytes(const complib::ByteBuffer& b) {
  return b.getSize() ? Bytes(reinterpret_cast<const char*>(b.getData()), b.getSize()) : Bytes();
}

inline Bytes toBytes(const complib::TextBuffer& t) { return Bytes(t.getString(), t.getSize()); }

inline complib::ByteBuffer byteBuffer(const Bytes& s) {
  complib::ByteBuffer b;
  EXPECT_TRUE(b.append(s.data(), std::uint32_t(s.size())));
  return b;
}

inline std::string hex(const Bytes& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline Bytes unhex(const std::string& h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

inline Bytes randomBytes(std::mt19937& gen, std::size_t n) {
  Bytes s(n, 0);
  for (auto& c : s) c = char(gen() & 0xFF);
  return s;
}

// A scratch folder removed with everything in it when the object goes.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/charset-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    EXPECT_FALSE(path_.empty()) << "cannot make a temporary folder";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), std::streamsize(data.size()));
}

// Runs a shell command and returns its standard output; a failing command
// fails the test.
inline Bytes runCommand(const std::string& cmd) {
  Bytes out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

// Feeds data to a command's standard input and returns its output.
inline Bytes runFilter(const std::string& cmd, const Bytes& input) {
  TempDir dir;
  writeFile(dir.file("in"), input);
  return runCommand(cmd + " < '" + dir.file("in") + "'");
}

// Batches questions for Python's codecs and answers them in one run.
class Oracle {
public:
  struct Answer {
    Bytes bytes;
    bool whole = false;
  };

  // Returns the index of the question.
  std::size_t ask(const std::string& op, const Bytes& input) {
    requests_ += op + "\t" + hex(input) + "\n";
    return count_++;
  }

  std::vector<Answer> answers() {
    std::vector<Answer> out;
    TempDir dir;
    writeFile(dir.file("requests"), requests_);
    const Bytes text =
        runCommand(std::string("/usr/bin/python3 '") + CHARSET_ORACLE_SCRIPT + "' '" + dir.file("requests") + "'");
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      if (nl == Bytes::npos) nl = text.size();
      const std::string line = text.substr(pos, nl - pos);
      const std::size_t tab = line.find('\t');
      Answer a;
      a.bytes = unhex(line.substr(0, tab));
      a.whole = tab != std::string::npos && line.substr(tab + 1) == "1";
      out.push_back(a);
      pos = nl + 1;
    }
    EXPECT_EQ(out.size(), count_) << "the oracle answered a different number of questions";
    out.resize(count_);
    return out;
  }

private:
  std::string requests_;
  std::size_t count_ = 0;
};

}  // namespace charset_test
