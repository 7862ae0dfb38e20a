// Reference values from Python's standard library (hashlib), computed at
// test time so the library's MD5 is checked against an independent one.
#pragma once

#include <cstdio>
#include <string>

inline std::string hexOf(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

// Runs `python3 -c program` with the hex-encoded argument and returns its
// first output line.
inline std::string pythonLine(const std::string& program, const std::string& hexArg) {
    std::string cmd = "python3 -c '" + program + "' " + (hexArg.empty() ? "''" : hexArg);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char line[256] = {};
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

inline std::string pythonMd5(const std::string& bytes) {
    return pythonLine("import hashlib,sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest())",
                      hexOf(bytes));
}
