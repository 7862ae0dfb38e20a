// Reading and writing the text form of a settings-store root.
#include "platform/registry_format.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform {
namespace {

// Values are written with lowercase digits and key names with uppercase ones; hexDigit reads both.
const char kHex[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Decodes each sequence to its code point, so that a bad form is caught by its value as well as by
// its bit pattern. For E2 82 AC, n is 2 and cp goes from 0x02 to 0x82 to 0x20AC. Empty text is
// valid.
bool validUtf8(std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = bytes[i];
    // The number of bytes that follow the lead byte. C0 and C1 are refused as lead bytes because
    // they can only begin overlong forms, and F5 upwards because they lie past U+10FFFF.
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

// Whether a byte of a quoted text is written as it is.
bool plainInQuotes(unsigned char c, bool rawHigh) {
  return c >= 0x20 && c != 0x7F && c != '\\' && c != '"' && (c < 0x80 || rawHigh);
}

// Appends s in quotes, escaped, to out.
void appendQuoted(std::string& out, std::string_view s) {
  // One malformed byte anywhere sends all bytes from 0x80 up out as \xHH, so the quoted text is
  // valid UTF-8 whatever s holds.
  const bool rawHigh = validUtf8(s);
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  // Room for a long value at once, growing as appends do.
  if (s.size() + 64 > out.capacity() - out.size()) out.reserve(std::max(out.size() + s.size() + 64, 2 * out.capacity()));
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Runs of plain bytes go over whole (values may be megabytes long).
    std::size_t run = i;
    while (run < s.size() && plainInQuotes(bytes[run], rawHigh)) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    // A byte that needs an escape: backslash and a letter, or \xHH.
    const unsigned char c = bytes[i++];
    char esc[4] = {'\\', 0, 0, 0};
    std::size_t n = 2;
    switch (c) {
      case '\\': esc[1] = '\\'; break;
      case '"': esc[1] = '"'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\r': esc[1] = 'r'; break;
      default:
        esc[1] = 'x';
        esc[2] = kHex[c >> 4];
        esc[3] = kHex[c & 15];
        n = 4;
    }
    // With \xHH all four characters are used and no terminator is left, so the length is passed
    // along.
    out.append(esc, n);
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

// Writes as %HH what would break a header line: brackets, both separators, the percent sign and
// control bytes. "a/b" becomes "a%2Fb", which parseHeader reads back as one name, not two.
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

// Appends the part after " = " of a value line to out.
void appendValue(std::string& out, const RegValue& v) {
  switch (v.type) {
    case RegType::Dword:
      // Written as a signed number, so 0xFFFFFFFF becomes dword:-1, and parseInteger turns -1 back
      // into the same bits.
      out += "dword:" + std::to_string(static_cast<std::int32_t>(v.dword));
      return;
    case RegType::Text:
      out += "text:";
      appendQuoted(out, v.data);
      return;
    case RegType::ExpandText:
      out += "expand:";
      appendQuoted(out, v.data);
      return;
    case RegType::Binary: {
      out += "binary:";
      // An empty value has no last space to leave out, and the size computed below would fall one
      // short of at.
      if (v.data.empty()) return;
      // "hh hh ... hh", written in place.
      const std::size_t at = out.size();
      // Three characters for each byte, less the last space: two bytes take 5, as in "0a ff". The
      // fill supplies the spaces, so the loop writes digits only.
      out.resize(at + v.data.size() * 3 - 1, ' ');
      char* p = out.data() + at;
      for (unsigned char c : v.data) {
        p[0] = kHex[c >> 4];
        p[1] = kHex[c & 15];
        p += 3;
      }
      return;
    }
  }
}

// Gives -1 for a character that is no hex digit. Callers use -1 for a position past the end as
// well, so one test covers both cases.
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
  // The next quote and the next backslash from pos, each looked for again
  // only once passed: plain runs go over whole, in one pass.
  std::size_t quoteAt = 0, slashAt = 0;
  bool quoteKnown = false, slashKnown = false;
  // Gives the first c at or after pos, or s.size() if there is none. A found place holds until pos
  // passes it, so a text with many escapes and one distant quote is not searched to its end for
  // each escape.
  auto next = [&](char c, std::size_t& at, bool& known) {
    if (!known || at < pos) {
      const void* f = std::memchr(s.data() + pos, c, s.size() - pos);
      at = f ? static_cast<std::size_t>(static_cast<const char*>(f) - s.data()) : s.size();
      known = true;
    }
    return at;
  };
  while (pos < s.size()) {
    const std::size_t end = std::min(next('"', quoteAt, quoteKnown), next('\\', slashAt, slashKnown));
    out.append(s.data() + pos, end - pos);
    pos = end;
    if (pos >= s.size()) break;
    char c = s[pos++];
    // pos is already past the quote, which lets parseData detect trailing text and regParse go on
    // to the '='.
    if (c == '"') return {};
    // A backslash as the last character ends in the missing-quote error below.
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

// Splits a key path into unescaped names. Both slashes separate and empty pieces are dropped, so
// "[\a//b]" gives a and b, while "[]" gives no names, which regParse takes as the root itself.
bool parseHeader(std::string_view line, std::vector<std::string>& comps, std::string& err) {
  // line starts with '[' and (trimmed) ends with ']'
  std::string_view inner = line.substr(1, line.size() - 2);
  comps.clear();
  std::string cur;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\' || c == '/') {
      if (!cur.empty()) comps.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is emptied before the next name.
      cur.clear();
    } else if (c == '%') {
      int hi = i + 1 < inner.size() ? hexDigit(inner[i + 1]) : -1;
      int lo = i + 2 < inner.size() ? hexDigit(inner[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        err = "bad % escape in key path";
        return false;
      }
      // The decoded byte is not examined again, so %5C stays a backslash within the name and does
      // not split it.
      cur += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) comps.push_back(std::move(cur));
  return true;
}

// Accepts decimal or 0x hex with an optional minus, from -2147483648 to 4294967295. On failure out
// is left as it was.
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
  // strtoull itself would take leading spaces, a sign or another 0x, so the characters are checked
  // first: "0x0x1" fails at its second x.
  for (char c : digits)
    if (base == 10 ? !(c >= '0' && c <= '9') : hexDigit(c) < 0) return false;
  // Up to 24 digits can overflow 64 bits. strtoull reports that in errno but does not clear an
  // older value.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(digits.c_str(), &end, base);
  if (errno || *end) return false;
  if (neg) {
    if (v > 0x80000000ull) return false;
    // Unsigned subtraction wraps to two's complement: -2 gives 0xFFFFFFFE.
    out = static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(v));
  } else {
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
  }
  return true;
}

// Parses the part after '=' of a value line.
std::string parseData(std::string_view s, RegValue& v) {
  // The first colon ends the type, so later colons belong to the data.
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
    // For the data "a" b, unquote stops at 3 of 5 characters, and the rest is refused rather than
    // dropped.
    if (pos != data.size()) return "text after the closing '\"'";
    v.type = type == "text" ? RegType::Text : RegType::ExpandText;
    return {};
  }
  if (type == "binary") {
    v.type = RegType::Binary;
    v.data.clear();
    std::size_t i = 0;
    // Separators may be left out between bytes but cannot split one: "0aff" and "0a, ff" give the
    // same two bytes, while "0 a" is an error. No data at all gives an empty value, matching what
    // appendValue writes for one.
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

// Writes the tree depth first, each key's values before its subkeys, in the form regParse reads.
// The title goes unescaped into a comment line, so it must not contain a line break.
std::string regFormat(const RegKey& root, std::string_view title) {
  std::string out;
  out += "# Tavorin settings store: ";
  out += title;
  out += "\n# Kept by the Tavorin programs; edit only while they are closed.\n";
  out += "# [key\\path], then one value per line: \"name\" = dword:N | text:\"...\" |\n";
  out += "# expand:\"...\" | binary:hex bytes; @ names the key's default value.\n";
  // A std::function, because the lambda has to call itself by name.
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
            appendValue(out, value);
            out += '\n';
          }
        }
        // Names are escaped before joining, so only real level breaks appear as a bare backslash:
        // subkey "x\y" of "a" gives "a\x%5Cy".
        for (const auto& sub : key.subkeyNames())
          walk(path.empty() ? escapeKeyName(sub) : path + "\\" + escapeKeyName(sub),
               *key.subkey(sub));
      };
  walk(std::string(), root);
  return out;
}

// Carries on after a bad line, so out may hold the good lines even when the result is false. out
// is not emptied first.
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
  // A UTF-8 byte order mark would otherwise be taken for the start of a value name and fail the
  // first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The key that receives value lines. It is null before the first header and after a refused one,
  // so that values under a bad header do not land in the previous key.
  RegKey* current = nullptr;
  int lineNo = 0;
  std::size_t start = 0;
  std::vector<std::string> comps;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Moved on before the line is examined, because the branches below leave by continue.
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string err;
      // A lone "[" fails here too, so parseHeader can count on at least two characters.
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
      // Checked before the first createSubkey, so a path that is too deep leaves no partial chain
      // of keys.
      if (comps.size() > kRegMaxKeyDepth) {
        fail(lineNo, "key path deeper than " + std::to_string(kRegMaxKeyDepth) + " keys");
        current = nullptr;
        continue;
      }
      current = &out;
      // Walks down from the root through each level, which is why regFormat can omit keys that
      // hold only subkeys.
      for (const auto& c : comps) current = &current->createSubkey(c);
      continue;
    }
    std::string name;
    std::size_t pos = 0;
    // With @ the name stays empty, which is how regFormat recognises the default value.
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
    // Comes after the syntax checks, so a malformed line outside any key is reported for its
    // syntax.
    if (!current) {
      fail(lineNo, "value outside any key");
      continue;
    }
    current->setValue(name, std::move(v));
  }
  return ok;
}

}  // namespace platform
