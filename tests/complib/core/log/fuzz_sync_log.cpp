// Random sequences of log operations with random bytes: every rendering
// runs, and the XML rendering of a log without raw entries is a
// well-formed document (every "]]>" closes a section, every character is
// one XML can hold, start and end tags pair up).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "complib/core/multi_form_text.h"
#include "complib/core/sync_log.h"
#include "complib/core/text_buffer.h"

using namespace complib;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ >= end_; }
  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // A length byte, then that many bytes (NUL bytes end a C string, so they
  // are left out).
  std::string text() {
    const std::size_t n = byte() % 48;
    std::string s;
    for (std::size_t i = 0; i < n && p_ < end_; ++i, ++p_)
      if (*p_ != 0) s += static_cast<char>(*p_);
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Length of the well-formed UTF-8 character at s holding an XML character,
// or 0.
std::size_t xmlCharAt(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c < 0x20) return (c == 9 || c == 10 || c == 13) ? 1 : 0;
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned d = b(i + k);
    if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  return (cp == 0xFFFE || cp == 0xFFFF) ? 0 : len;
}

bool isNameChar(char c, bool first) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return letter || (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
}

std::string readName(const std::string& s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && s[i] != '>') {
    check(isNameChar(s[i], i == start));
    ++i;
  }
  check(i < s.size() && i > start);
  std::string name = s.substr(start, i - start);
  ++i;  // '>'
  return name;
}

void checkWellFormed(const std::string& xml) {
  for (std::size_t i = 0; i < xml.size();) {
    const std::size_t n = xmlCharAt(xml, i);
    check(n != 0);
    i += n;
  }
  std::vector<std::string> open;
  int roots = 0;
  for (std::size_t i = 0; i < xml.size();) {
    if (xml.compare(i, 9, "<![CDATA[") == 0) {
      check(!open.empty());
      const std::size_t end = xml.find("]]>", i + 9);
      check(end != std::string::npos);
      i = end + 3;
    } else if (xml.compare(i, 2, "</") == 0) {
      i += 2;
      const std::string name = readName(xml, i);
      check(!open.empty() && open.back() == name);
      open.pop_back();
    } else if (xml[i] == '<') {
      ++i;
      if (open.empty()) ++roots;
      open.push_back(readName(xml, i));
    } else {
      // Character data outside sections holds no markup characters, so no
      // stray "]]>" either.
      check(xml[i] != '&' && xml[i] != '>');
      check(!open.empty() || xml[i] == '\r' || xml[i] == '\n');
      ++i;
    }
  }
  check(open.empty());
  check(roots == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;
  Input in(data, size);
  SyncLog all;      // every operation
  SyncLog checked;  // every operation but logRaw
  MultiFormText devNull, none;
  devNull.setUtf8("/dev/null");
  while (!in.done()) {
    const std::uint8_t op = in.byte();
    switch (op % 10) {
      case 0: {
        const std::string name = in.text();
        all.enterContext(name.c_str(), 1);
        checked.enterContext(name.c_str(), 1);
        break;
      }
      case 1:
        all.leaveContext();
        checked.leaveContext();
        break;
      case 2:
      case 3: {
        const std::string tag = in.text(), value = in.text();
        const bool nullValue = (op & 0x80) != 0;
        const bool a = all.logData(tag.c_str(), nullValue ? nullptr : value.c_str());
        const bool b = checked.logData(tag.c_str(), nullValue ? nullptr : value.c_str());
        check(a == b);
        break;
      }
      case 4: {
        const std::string t = in.text();
        check(all.logError(t.c_str()) && checked.logError(t.c_str()));
        break;
      }
      case 5: {
        const std::string t = in.text();
        check(all.logInfo(t.c_str()) && checked.logInfo(t.c_str()));
        break;
      }
      case 6: {
        const std::string t = in.text();
        check(all.logRaw(t.c_str()));
        break;
      }
      case 7:
        if ((op & 0x80) != 0) {
          all.clearLog();
          checked.clearLog();
        }
        break;
      case 8:
        all.setDebugLogFilePath((op & 0x80) != 0 ? devNull : none);
        break;
      case 9: {
        // A burst of entries, so that a few of them reach the children
        // limit.
        const int count = (op & 0x80) != 0 ? 1 + in.byte() * 4 : 1;
        for (int i = 0; i < count; ++i) {
          all.logInfo("x");
          checked.logInfo("x");
        }
        break;
      }
    }
  }
  TextBuffer out;
  all.renderText(out);
  all.renderHtml(out);
  all.renderXml(out);
  checked.renderText(out);
  checked.renderHtml(out);
  checked.renderXml(out);
  checkWellFormed(std::string(out.getString(), out.getSize()));
  check(all.debugDepth() == checked.debugDepth());
  return 0;
}
