// The version note of a file as binutils' readelf shows it: the outside
// reference for the note reader.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

// The description text of the first note whose owner is "Tavorin", from
// `readelf -n`; "" when readelf shows none. found tells whether readelf
// listed such a note at all.
inline std::string readelfVersionNote(const std::string& path, bool* found = nullptr) {
  if (found) *found = false;
  std::string cmd = "readelf -n -W '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string all;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) all += buf;
  pclose(p);
  std::istringstream in(all);
  std::string line;
  bool ours = false;
  while (std::getline(in, line)) {
    if (line.find("Tavorin ") != std::string::npos) {
      ours = true;
      if (found) *found = true;
    }
    auto at = line.find("description data:");
    if (ours && at != std::string::npos) {
      std::istringstream hex(line.substr(at + 17));
      std::string text, byte;
      while (hex >> byte) {
        char c = static_cast<char>(std::stoi(byte, nullptr, 16));
        if (c == 0) break;
        text += c;
      }
      return text;
    }
  }
  return {};
}
