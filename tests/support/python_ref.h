// Reference values from Python's standard library (hashlib), computed at
// test time so the library's MD5 is checked against an independent one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline std::string hexOf(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// Runs `python3 -c program` with the hex-encoded arguments and returns its
// output lines.
inline std::vector<std::string> pythonLines(const std::string& program,
                                            const std::vector<std::string>& hexArgs) {
  std::string cmd = std::string(PYTHON3) + " -c '" + program + "'";
  for (auto& a : hexArgs) cmd += " '" + a + "'";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    lines.push_back(s);
  }
  pclose(p);
  return lines;
}

// MD5 of each input, in lowercase hex, from Python's hashlib.
inline std::vector<std::string> pythonMd5(const std::vector<std::string>& inputs) {
  std::vector<std::string> hex;
  for (auto& i : inputs) hex.push_back(hexOf(i));
  return pythonLines(
      "import hashlib,sys\nfor a in sys.argv[1:]: print(hashlib.md5(bytes.fromhex(a)).hexdigest())", hex);
}
