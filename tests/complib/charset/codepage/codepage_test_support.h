// Helpers for the code-page tests: the reviewed mapping lists as expected
// values, glibc's iconv as a live outside reference, and byte strings.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "complib/charset/code_page_converter.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"

namespace codepage_test {

using Bytes = std::string;

inline Bytes toBytes(const complib::ByteBuffer& b) {
  return b.getSize() ? Bytes(reinterpret_cast<const char*>(b.getData()), b.getSize()) : Bytes();
}

inline std::string hex(const Bytes& s) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) out += d[c >> 4], out += d[c & 15];
  return out;
}

inline Bytes unhex(const std::string& h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

inline Bytes utf16(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) out += char(c & 0xFF), out += char(c >> 8);
  return out;
}

inline Bytes unit(std::uint16_t u) {
  return Bytes{char(u & 0xFF), char(u >> 8)};
}

// One conversion with a fresh converter.
struct Result {
  bool ok;
  Bytes out;
};
inline Result convert(int from, int to, const Bytes& in, int action = 0, const Bytes& replacement = "",
                      int alternate = 0) {
  complib::SilentLog log;
  complib::CodePageConverter c;
  c.setUnmappedAction(action);
  c.setReplacement(replacement.data(), int(replacement.size()));
  c.setAlternateCodePage(alternate);
  complib::ByteBuffer out;
  bool ok = c.convert(from, to, in.data(), std::uint32_t(in.size()), out, log);
  return {ok, toBytes(out)};
}

// A reviewed mapping list: bytes -> unit, and the bytes each unit encodes
// to (its first mapping).
struct MapList {
  bool ascii = false;
  std::map<Bytes, std::uint16_t> decode;
  std::map<std::uint16_t, Bytes> encode;
  std::vector<std::pair<Bytes, std::uint16_t>> roundTrip;
};

inline std::string mapPath(const std::string& name) {
  return std::string(CODEPAGE_MAPS_DIR) + "/" + name;
}

inline MapList readMap(int page) {
  MapList m;
  std::ifstream in(mapPath(std::to_string(page) + ".map"));
  EXPECT_TRUE(in.good()) << page;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line == "# ascii-compatible") m.ascii = true;
      continue;
    }
    std::istringstream f(line);
    std::string b, u, flag;
    f >> b >> u >> flag;
    Bytes bytes = unhex(b);
    auto cp = std::uint16_t(std::stoul(u.substr(2), nullptr, 16));
    m.decode[bytes] = cp;
    // The packed table holds the single-byte section first; the first
    // mapping of a unit is the one it encodes to.
    auto it = m.encode.find(cp);
    if (it == m.encode.end() || (it->second.size() == 2 && bytes.size() == 1)) m.encode[cp] = bytes;
    if (flag != "d") m.roundTrip.emplace_back(bytes, cp);
  }
  return m;
}

// Every exception line as page -> (bytes, code point or -1 for "-").
inline std::map<int, std::set<std::pair<Bytes, long>>> readExceptionPairs() {
  std::map<int, std::set<std::pair<Bytes, long>>> ex;
  std::ifstream in(CODEPAGE_EXCEPTIONS);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int page;
    std::string b, u;
    f >> page >> b >> u;
    if (b == "-") continue;
    ex[page].insert({unhex(b), u == "-" ? -1L : long(std::stoul(u.substr(2), nullptr, 16))});
  }
  return ex;
}

// page -> byte sequences where the list departs from a second source.
inline std::map<int, std::set<Bytes>> readExceptions() {
  std::map<int, std::set<Bytes>> ex;
  for (auto& [page, entries] : readExceptionPairs())
    for (auto& [bytes, cp] : entries) ex[page].insert(bytes);
  return ex;
}

// glibc's iconv decoding one byte sequence to a single UTF-16 unit; -1 when
// it refuses or gives anything else.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : h_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(h_);
  }
  bool ok() const { return h_ != reinterpret_cast<iconv_t>(-1); }
  bool run(const Bytes& in, Bytes& out) {
    iconv(h_, nullptr, nullptr, nullptr, nullptr);
    out.assign(in.size() * 8 + 16, '\0');
    char* pin = const_cast<char*>(in.data());
    std::size_t nin = in.size();
    char* pout = out.data();
    std::size_t nout = out.size();
    if (iconv(h_, &pin, &nin, &pout, &nout) == std::size_t(-1) || nin) return false;
    if (iconv(h_, nullptr, nullptr, &pout, &nout) == std::size_t(-1)) return false;
    out.resize(out.size() - nout);
    return true;
  }

 private:
  iconv_t h_;
};

}  // namespace codepage_test
