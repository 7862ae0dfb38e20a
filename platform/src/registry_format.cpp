// Reading and writing the text form of a settings-store root.
#include "platform/registry_format.h"

#include <cerrno>
#include <functional>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

const char kHex[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void appendHexByte(std::string& out, unsigned char c) {
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string quote(std::string_view s) {
  const bool rawHigh = validUtf8(s);
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !rawHigh)) {
          out += "\\x";
          appendHexByte(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string escapeKeyName(std::string_view s) {
  const bool rawHigh = validUtf8(s);
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '%' || c == '\\' || c == '/' || c == '[' ||
        c == ']' || (c >= 0x80 && !rawHigh)) {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string formatValue(const RegValue& v) {
  switch (v.type) {
    case RegType::Dword:
      return "dword:" + std::to_string(static_cast<std::int32_t>(v.dword));
    case RegType::Text:
      return "text:" + quote(v.data);
    case RegType::ExpandText:
      return "expand:" + quote(v.data);
    case RegType::Binary: {
      std::string out = "binary:";
      for (std::size_t i = 0; i < v.data.size(); ++i) {
        if (i) out += ' ';
        appendHexByte(out, static_cast<unsigned char>(v.data[i]));
      }
      return out;
    }
  }
  return {};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a quoted text at s[pos] ('"' expected); pos moves past the closing
// quote. Returns an error message, empty on success.
std::string unquote(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return "expected '\"'";
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return {};
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= s.size()) break;
    char e = s[pos++];
    switch (e) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        int hi = pos < s.size() ? hexDigit(s[pos]) : -1;
        int lo = pos + 1 < s.size() ? hexDigit(s[pos + 1]) : -1;
        if (hi < 0 || lo < 0) return "bad \\x escape";
        out += static_cast<char>(hi * 16 + lo);
        pos += 2;
        break;
      }
      default:
        return std::string("unknown escape \\") + e;
    }
  }
  return "text without closing '\"'";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parseHeader(std::string_view line, std::vector<std::string>& comps, std::string& err) {
  // line starts with '[' and (trimmed) ends with ']'
  std::string_view inner = line.substr(1, line.size() - 2);
  comps.clear();
  std::string cur;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\' || c == '/') {
      if (!cur.empty()) comps.push_back(std::move(cur));
      cur.clear();
    } else if (c == '%') {
      int hi = i + 1 < inner.size() ? hexDigit(inner[i + 1]) : -1;
      int lo = i + 2 < inner.size() ? hexDigit(inner[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        err = "bad % escape in key path";
        return false;
      }
      cur += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) comps.push_back(std::move(cur));
  return true;
}

bool parseInteger(std::string_view s, std::uint32_t& out) {
  if (s.empty() || s.size() > 24) return false;
  std::string t(s);
  bool neg = t[0] == '-';
  std::string digits = neg ? t.substr(1) : t;
  if (digits.empty() || digits[0] == '+' || digits[0] == '-' || digits[0] == ' ') return false;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  for (char c : digits)
    if (base == 10 ? !(c >= '0' && c <= '9') : hexDigit(c) < 0) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(digits.c_str(), &end, base);
  if (errno || *end) return false;
  if (neg) {
    if (v > 0x80000000ull) return false;
    out = static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(v));
  } else {
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
  }
  return true;
}

// Parses the part after '=' of a value line.
std::string parseData(std::string_view s, RegValue& v) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return "expected type:data";
  std::string_view type = trim(s.substr(0, colon));
  std::string_view data = s.substr(colon + 1);
  if (type == "dword") {
    if (!parseInteger(trim(data), v.dword)) return "bad integer";
    v.type = RegType::Dword;
    return {};
  }
  if (type == "text" || type == "expand") {
    data = trim(data);
    std::size_t pos = 0;
    std::string err = unquote(data, pos, v.data);
    if (!err.empty()) return err;
    if (pos != data.size()) return "text after the closing '\"'";
    v.type = type == "text" ? RegType::Text : RegType::ExpandText;
    return {};
  }
  if (type == "binary") {
    v.type = RegType::Binary;
    v.data.clear();
    std::size_t i = 0;
    while (i < data.size()) {
      char c = data[i];
      if (c == ' ' || c == '\t' || c == ',') {
        ++i;
        continue;
      }
      int hi = hexDigit(c);
      int lo = i + 1 < data.size() ? hexDigit(data[i + 1]) : -1;
      if (hi < 0 || lo < 0) return "bad hex byte";
      v.data += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    return {};
  }
  return "unknown type '" + std::string(type) + "'";
}

}  // namespace

std::string regFormat(const RegKey& root, std::string_view title) {
  std::string out;
  out += "# Tavorin settings store: ";
  out += title;
  out += "\n# Kept by the Tavorin programs; edit only while they are closed.\n";
  out += "# [key\\path], then one value per line: \"name\" = dword:N | text:\"...\" |\n";
  out += "# expand:\"...\" | binary:hex bytes; @ names the key's default value.\n";
  std::function<void(const std::string&, const RegKey&)> walk =
      [&](const std::string& path, const RegKey& key) {
        // A key that only holds subkeys is implied by their headers.
        bool implied = key.values().empty() && (!key.subkeyNames().empty() || path.empty());
        if (!implied) {
          out += "\n[";
          out += path;
          out += "]\n";
          for (const auto& [name, value] : key.values()) {
            out += name.empty() ? std::string("@") : quote(name);
            out += " = ";
            out += formatValue(value);
            out += '\n';
          }
        }
        for (const auto& sub : key.subkeyNames())
          walk(path.empty() ? escapeKeyName(sub) : path + "\\" + escapeKeyName(sub),
               *key.subkey(sub));
      };
  walk(std::string(), root);
  return out;
}

bool regParse(std::string_view text, RegKey& out, std::vector<RegParseError>* errors) {
  bool ok = true;
  auto fail = [&](int line, std::string msg) {
    ok = false;
    if (errors) errors->push_back({line, std::move(msg)});
  };
  if (text.size() > kRegMaxFileBytes) {
    fail(0, "file larger than 16 MiB");
    return false;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  RegKey* current = nullptr;
  int lineNo = 0;
  std::size_t start = 0;
  std::vector<std::string> comps;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string err;
      if (line.back() != ']') {
        fail(lineNo, "key line without closing ']'");
        current = nullptr;
        continue;
      }
      if (!parseHeader(line, comps, err)) {
        fail(lineNo, err);
        current = nullptr;
        continue;
      }
      current = &out;
      for (const auto& c : comps) current = &current->createSubkey(c);
      continue;
    }
    std::string name;
    std::size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else {
      std::string err = unquote(line, pos, name);
      if (!err.empty()) {
        fail(lineNo, "value name: " + err);
        continue;
      }
    }
    std::string_view rest = trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=') {
      fail(lineNo, "expected '=' after the value name");
      continue;
    }
    RegValue v;
    std::string err = parseData(trim(rest.substr(1)), v);
    if (!err.empty()) {
      fail(lineNo, err);
      continue;
    }
    if (!current) {
      fail(lineNo, "value outside any key");
      continue;
    }
    current->setValue(name, std::move(v));
  }
  return ok;
}

}  // namespace platform
