// Helpers of the XML tests: a scratch folder, command output, and the tree
// dump the reference script (xml_oracle.py) writes for pyexpat's view.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"

namespace xmltest {

// Gives the XML tests a temporary folder that lives as long as its object, shell commands whose
// output comes back as a string, whole-file reading and writing, and two text forms of a node
// tree. dumpTree prints a line for each element and attribute and for the text of leaves, passing
// values through decodeRefs and esc, so that its result can be compared with what oracle() returns
// from the reference script. serialized() gives the library writer's own bytes instead.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = "/tmp/xmltest-XXXXXX";
    // mkdtemp fills in the X's in place, which is why it gets the string's own storage. On failure
    // path_ stays empty.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    // The check keeps rm -rf from running when no folder was made.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  // A copy would remove the same folder a second time, while the other object may still be using
  // it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Standard output of a shell command; status receives its exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the wait status and not the bare exit code: on Linux a command that exits with 1 gives
  // 256. Compare it with 0 for success.
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

#ifdef XML_ORACLE_SCRIPT
inline std::string oracle(const std::string& args) {
  // Error output is merged in, so a Python traceback appears in the failed comparison.
  return run(std::string("python3 '") + XML_ORACLE_SCRIPT + "' " + args + " 2>&1");
}
#endif

inline void appendUtf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Numeric character references decoded (the library's reader keeps them).
inline std::string decodeRefs(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&' && i + 2 < s.size() && s[i + 1] == '#') {
      const bool hex = s[i + 2] == 'x';
      std::size_t j = i + (hex ? 3 : 2);
      unsigned long v = 0;
      std::size_t digits = 0;
      for (; j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j])) &&
             (hex || std::isdigit(static_cast<unsigned char>(s[j])));
           ++j, ++digits)
        v = v * (hex ? 16 : 10) + static_cast<unsigned long>(std::stoul(std::string(1, s[j]), nullptr, 16));
      // Anything malformed or beyond U+10FFFF falls through and its "&" is copied as it stands.
      // For "&#xE9;" v becomes 14 * 16 + 9 = 233, the bytes C3 A9 are appended and i moves past
      // the semicolon.
      if (digits && j < s.size() && s[j] == ';' && v <= 0x10FFFF) {
        appendUtf8(out, v);
        i = j + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

inline std::string esc(const std::string& s) {
  std::string out;
  char buf[8];
  // Unsigned, because a UTF-8 byte of 0x80 or more could be negative as a plain char and would
  // then count as a control character.
  for (unsigned char c : s) {
    if (c < 0x20 || c == '\\') {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

inline std::string trimXmlSpace(const std::string& s) {
  const char* ws = " \t\r\n";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The tree in the reference script's dump form (no recursion: deep trees).
inline std::string dumpTree(const complib::XmlNode* root) {
  std::string out;
  std::vector<std::pair<const complib::XmlNode*, int>> stack;
  if (root) stack.emplace_back(root, 0);
  complib::TextBuffer name, value;
  while (!stack.empty()) {
    // A copy, taken before pop_back destroys the entry it came from.
    auto [node, depth] = stack.back();
    stack.pop_back();
    out += "E" + std::to_string(depth) + " " + esc(node->tag()) + "\n";
    for (int i = 0; i < node->attributeCount(); ++i) {
      node->attributePairAt(i, name, value);
      out += "A " + esc(name.getString()) + "=" + esc(decodeRefs(value.getString())) + "\n";
    }
    // Text beside child elements is left out of the dump; only nodes without children give a "T"
    // line.
    if (node->childCount() == 0) {
      const std::string text = trimXmlSpace(decodeRefs(node->contentText()));
      if (!text.empty()) out += "T " + esc(text) + "\n";
    }
    // Pushed last to first so that the first child is popped next, which gives document order.
    for (int i = node->childCount() - 1; i >= 0; --i) stack.emplace_back(node->childAt(i), depth + 1);
  }
  return out;
}

inline std::string serialized(complib::XmlNode* root) {
  complib::TextBuffer out;
  root->serialize(out, 0, 0, false);
  return std::string(out.getString(), out.getSize());
}

}  // namespace xmltest
