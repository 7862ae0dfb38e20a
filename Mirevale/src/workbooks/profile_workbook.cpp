#include "workbooks/profile_workbook.h"

#include "record/record_fields.h"
#include "services/tracking.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/files.h"

namespace mirevale {

namespace {

constexpr std::size_t kCellTextMax = 127;

// A fault while reading: the message and what went wrong where.
struct Fault {
  const char* message = kWbNotXml;
  std::string detail;
  int line = 0, column = 0;
  std::string worksheet;
  int row = 0;
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t charCount(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Characters XML allows in a document.
bool xmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// ---- Input: UTF-8 (with or without a byte-order mark) or UTF-16 with one --------

// Line and column (1-based, in characters) of a count of characters read.
struct Position {
  int line = 1, column = 1;
  void advance(std::uint32_t cp) {
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
};

bool decodeUtf16(std::string_view in, bool bigEndian, std::string& out, Fault& f) {
  if (in.size() % 2) {
    f.detail = "the UTF-16 text ends in half a character";
    f.line = 0;
    return false;
  }
  Position pos;
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 0; i < in.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < in.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      f.detail = "a UTF-16 surrogate without its pair";
      f.line = pos.line;
      f.column = pos.column;
      return false;
    }
    appendUtf8(out, cp);
    pos.advance(cp);
  }
  return true;
}

// Checks UTF-8 strictly (no overlong forms, no surrogates) and that every
// character is one XML allows.
bool checkUtf8(std::string_view s, Fault& f) {
  Position pos;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      cp = b, len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F, len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07, len = 4;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (c & 0x3F);
    }
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok || !xmlChar(cp)) {
      f.detail = ok ? "a character XML does not allow" : "bytes that are not UTF-8";
      f.line = pos.line;
      f.column = pos.column;
      return false;
    }
    pos.advance(cp);
    i += len;
  }
  return true;
}

bool decodeInput(std::string_view in, std::string& out, Fault& f) {
  if (in.size() > kWorkbookMaxBytes) {
    f.detail =
        "the file is longer than " + std::to_string(kWorkbookMaxBytes) + " bytes, the most that is read";
    return false;
  }
  if (in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0xFF &&
      static_cast<unsigned char>(in[1]) == 0xFE)
    return decodeUtf16(in.substr(2), false, out, f) && checkUtf8(out, f);
  if (in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0xFE &&
      static_cast<unsigned char>(in[1]) == 0xFF)
    return decodeUtf16(in.substr(2), true, out, f) && checkUtf8(out, f);
  if (in.size() >= 3 && in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  if (!checkUtf8(in, f)) return false;
  out.assign(in);
  return true;
}

// ---- The markup, as far as a workbook needs it ------------------------------------

// Names are read by namespace: the spreadsheet's elements and attributes
// are those of this namespace, whatever prefix binds it. A file that
// declares no namespace is read as before: its unprefixed elements and an
// undeclared "ss" prefix count as the spreadsheet's.
constexpr std::string_view kSpreadsheetNs = "urn:schemas-microsoft-com:office:spreadsheet";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
// The namespace of an undeclared prefix other than "ss": one that is never
// the spreadsheet's (no URI starts with a blank).
constexpr std::string_view kUndeclaredNs = " undeclared";

struct Attr {
  std::string name;  // as written
  std::string value;
  std::string ns, local;
};

struct Element {
  std::string name;       // as written
  std::string ns, local;  // the namespace (empty: none) and the local name
  std::vector<Attr> attrs;
  std::vector<int> children;  // element indexes
  std::string text;           // of a cell's data: its text and the text of everything in it
  int line = 0;               // of the start tag
  int endLine = 0;            // of the end tag (the start tag's when empty)

  // The spreadsheet's element or attribute of that local name.
  bool is(std::string_view name) const { return local == name && inSpreadsheetNs(); }
  bool inSpreadsheetNs() const { return ns.empty() || ns == kSpreadsheetNs; }
  const std::string* attr(std::string_view key) const {
    for (const Attr& a : attrs)
      if (a.local == key && a.ns == kSpreadsheetNs) return &a.value;
    return nullptr;
  }
};

class Markup {
 public:
  explicit Markup(std::string_view text) : s_(text) {
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < s_.size(); ++i)
      if (s_[i] == '\n') lineStarts_.push_back(i + 1);
  }

  // Reads the whole text into elements; false with the fault.
  bool parse(Fault& f);
  const std::vector<Element>& elements() const { return els_; }
  int root() const { return root_; }

 private:
  int lineOf(std::size_t at) const {
    return static_cast<int>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), at) -
                            lineStarts_.begin());
  }
  // Line and column (in characters); only for a fault, as counting the
  // column reads the line up to it.
  std::pair<int, int> where(std::size_t at) const {
    const int line = lineOf(at);
    std::size_t start = lineStarts_[static_cast<std::size_t>(line - 1)];
    return {line, static_cast<int>(charCount(s_.substr(start, at - start)) + 1)};
  }
  bool fail(Fault& f, std::size_t at, std::string detail) {
    std::tie(f.line, f.column) = where(at);
    f.message = kWbNotXml;
    f.detail = std::move(detail);
    return false;
  }
  bool decodeText(std::string_view raw, std::size_t at, std::string& out, Fault& f);
  bool declaration(std::size_t at, std::string_view body, Fault& f);
  bool startTag(std::size_t& i, Fault& f);
  bool endTag(std::size_t& i, Fault& f);
  bool resolveNames(Element& el, std::size_t at, Fault& f);
  std::string_view namespaceOf(std::string_view prefix) const;

  std::string_view s_;
  std::vector<std::size_t> lineStarts_;
  std::vector<Element> els_;
  // Text is kept for cell data only, all of it on the outermost data
  // element (rich text nests elements inside it).
  void addText(std::string_view t) {
    if (!data_.empty()) els_[static_cast<std::size_t>(data_.front())].text += t;
  }

  std::vector<int> open_;
  std::vector<std::size_t> openBindings_;                      // bindings_'s size before each open element
  std::vector<std::pair<std::string, std::string>> bindings_;  // prefix ("": default), namespace
  std::vector<int> data_;  // the open data elements
  int root_ = -1;
};

bool nameChar(char c) {
  return !isBlank(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'';
}

// Prefix and local name of a name as written; false for a name that
// namespaces do not allow (an empty part, a second colon).
bool splitName(std::string_view name, std::string_view& prefix, std::string_view& local) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefix = {};
    local = name;
    return true;
  }
  prefix = name.substr(0, colon);
  local = name.substr(colon + 1);
  return !prefix.empty() && !local.empty() && local.find(':') == std::string_view::npos;
}

std::string_view Markup::namespaceOf(std::string_view prefix) const {
  for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b)
    if (b->first == prefix) return b->second;
  if (prefix.empty()) return {};
  if (prefix == "ss") return kSpreadsheetNs;
  if (prefix == "xml") return kXmlNs;
  return kUndeclaredNs;
}

// Takes the element's namespace declarations into scope, then resolves its
// name and its attributes' names.
bool Markup::resolveNames(Element& el, std::size_t at, Fault& f) {
  for (const Attr& a : el.attrs) {
    if (a.name == "xmlns") {
      bindings_.emplace_back("", a.value);
    } else if (a.name.starts_with("xmlns:")) {
      if (a.value.empty()) return fail(f, at, "the prefix " + a.name.substr(6) + " is bound to no namespace");
      bindings_.emplace_back(a.name.substr(6), a.value);
    }
  }
  std::string_view prefix, local;
  if (!splitName(el.name, prefix, local)) return fail(f, at, "the element name " + el.name + " is not valid");
  el.ns = namespaceOf(prefix);
  el.local = local;
  for (Attr& a : el.attrs) {
    if (!splitName(a.name, prefix, local))
      return fail(f, at, "the attribute name " + a.name + " is not valid");
    if (a.name == "xmlns" || prefix == "xmlns") continue;
    // An unprefixed attribute is in no namespace.
    if (!prefix.empty()) a.ns = namespaceOf(prefix);
    a.local = local;
  }
  // Two prefixes bound to one namespace can write the same attribute twice.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const Attr& a : el.attrs)
    if (!a.ns.empty() && a.ns != kUndeclaredNs && !seen.emplace(a.ns, a.local).second)
      return fail(f, at,
                  "the attribute " + a.name + " of <" + el.name + "> is given twice (under another prefix)");
  return true;
}

bool Markup::decodeText(std::string_view raw, std::size_t at, std::string& out, Fault& f) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12)
      return fail(f, at + i, "an \"&\" that starts no reference (write \"&amp;\")");
    std::string_view ref = raw.substr(i + 1, semi - i - 1);
    static const std::pair<std::string_view, char> kPredefined[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (auto [n, c] : kPredefined)
      if (ref == n) {
        out.push_back(c);
        done = true;
      }
    if (!done && ref.size() >= 2 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool ok = !digits.empty() && digits.size() <= 7;
      for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c))           ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(c) - 'a' + 10)
                                                                      : -1;
        if (d < 0) ok = false;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(std::max(d, 0));
      }
      if (!ok || !xmlChar(cp))
        return fail(f, at + i, "the character reference \"&" + std::string(ref) + ";\" names no character");
      appendUtf8(out, cp);
      done = true;
    }
    if (!done) return fail(f, at + i, "the entity \"&" + std::string(ref) + ";\" is not defined");
    i = semi;
  }
  return true;
}

// The XML declaration: only UTF-8 and UTF-16 are read.
bool Markup::declaration(std::size_t at, std::string_view body, Fault& f) {
  std::size_t k = body.find("encoding");
  if (k == std::string_view::npos) return true;
  std::size_t q = body.find_first_of("\"'", k);
  if (q == std::string_view::npos) return fail(f, at, "the declared encoding has no quoted name");
  std::size_t e = body.find(body[q], q + 1);
  if (e == std::string_view::npos) return fail(f, at, "the declared encoding has no quoted name");
  std::string enc(body.substr(q + 1, e - q - 1));
  std::string lower;
  for (char c : enc) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "utf-8" || lower == "utf8" || lower == "utf-16" || lower == "utf16") return true;
  return fail(f, at + 2 + q + 1,
              "the file declares the encoding \"" + enc + "\"; only UTF-8 and UTF-16 are read");
}

bool Markup::startTag(std::size_t& i, Fault& f) {
  const std::size_t at = i;
  std::size_t j = i + 1;
  while (j < s_.size() && nameChar(s_[j])) ++j;
  if (j == i + 1) return fail(f, at, "a \"<\" that starts no tag (write \"&lt;\")");
  Element el;
  el.name.assign(s_.substr(i + 1, j - i - 1));
  el.line = lineOf(at);
  bool empty = false;
  std::set<std::string> keys;
  for (;;) {
    while (j < s_.size() && isBlank(s_[j])) ++j;
    if (j >= s_.size()) return fail(f, at, "the file ends inside the tag <" + el.name + ">");
    if (s_[j] == '>') {
      ++j;
      break;
    }
    if (s_[j] == '/') {
      if (j + 1 >= s_.size() || s_[j + 1] != '>')
        return fail(f, j, "a \"/\" inside the tag <" + el.name + ">");
      j += 2;
      empty = true;
      break;
    }
    std::size_t k = j;
    while (k < s_.size() && nameChar(s_[k])) ++k;
    if (k == j)
      return fail(f, j, "unexpected \"" + std::string(1, s_[j]) + "\" in the tag <" + el.name + ">");
    std::string key(s_.substr(j, k - j));
    while (k < s_.size() && isBlank(s_[k])) ++k;
    if (k >= s_.size() || s_[k] != '=') return fail(f, k, "the attribute " + key + " has no value");
    ++k;
    while (k < s_.size() && isBlank(s_[k])) ++k;
    if (k >= s_.size() || (s_[k] != '"' && s_[k] != '\''))
      return fail(f, k, "the value of " + key + " is not quoted");
    std::size_t end = s_.find(s_[k], k + 1);
    if (end == std::string_view::npos) return fail(f, k, "the value of " + key + " is not closed");
    std::string_view raw = s_.substr(k + 1, end - k - 1);
    if (raw.find('<') != std::string_view::npos) return fail(f, k, "a \"<\" in the value of " + key);
    std::string value;
    if (!decodeText(raw, k + 1, value, f)) return false;
    if (!keys.insert(key).second) return fail(f, j, "the attribute " + key + " is given twice");
    el.attrs.push_back({std::move(key), std::move(value), {}, {}});
    j = end + 1;
  }
  el.endLine = el.line;
  const std::size_t bindingsBefore = bindings_.size();
  if (!resolveNames(el, at, f)) return false;
  const int index = static_cast<int>(els_.size());
  if (open_.empty()) {
    if (root_ >= 0) return fail(f, at, "a second top-level element <" + el.name + ">");
    root_ = index;
  } else {
    els_[static_cast<std::size_t>(open_.back())].children.push_back(index);
  }
  const bool data = el.is("Data");
  els_.push_back(std::move(el));
  if (!empty) {
    open_.push_back(index);
    openBindings_.push_back(bindingsBefore);
    if (data) data_.push_back(index);
  } else {
    bindings_.resize(bindingsBefore);
  }
  i = j;
  return true;
}

bool Markup::endTag(std::size_t& i, Fault& f) {
  const std::size_t at = i;
  std::size_t j = i + 2;
  while (j < s_.size() && nameChar(s_[j])) ++j;
  std::string_view name = s_.substr(i + 2, j - i - 2);
  while (j < s_.size() && isBlank(s_[j])) ++j;
  if (j >= s_.size() || s_[j] != '>')
    return fail(f, at, "the end tag </" + std::string(name) + " is not closed");
  if (open_.empty()) return fail(f, at, "the end tag </" + std::string(name) + "> closes nothing");
  Element& el = els_[static_cast<std::size_t>(open_.back())];
  if (name != el.name)
    return fail(f, at,
                "</" + std::string(name) + "> where </" + el.name + "> (opened on line " +
                    std::to_string(el.line) + ") belongs");
  el.endLine = lineOf(at);
  if (!data_.empty() && data_.back() == open_.back()) data_.pop_back();
  open_.pop_back();
  bindings_.resize(openBindings_.back());
  openBindings_.pop_back();
  i = j + 1;
  return true;
}

bool Markup::parse(Fault& f) {
  std::size_t i = 0;
  while (i < s_.size()) {
    if (s_[i] != '<') {
      std::size_t end = std::min(s_.find('<', i), s_.size());
      std::string_view raw = s_.substr(i, end - i);
      if (open_.empty()) {
        if (!trim(raw).empty())
          return fail(f, i + static_cast<std::size_t>(raw.find_first_not_of(" \t\r\n")),
                      "text outside the document's element");
      } else {
        std::string text;
        if (!decodeText(raw, i, text, f)) return false;
        addText(text);
      }
      i = end;
      continue;
    }
    std::string_view rest = s_.substr(i);
    if (rest.starts_with("<?")) {
      std::size_t end = s_.find("?>", i + 2);
      if (end == std::string_view::npos) return fail(f, i, "a processing instruction that is not closed");
      std::string_view body = s_.substr(i + 2, end - i - 2);
      if (body.starts_with("xml") && (body.size() == 3 || isBlank(body[3]))) {
        if (i != 0) return fail(f, i, "an XML declaration that is not at the start of the file");
        if (!declaration(i, body, f)) return false;
      }
      i = end + 2;
    } else if (rest.starts_with("<!--")) {
      std::size_t end = s_.find("-->", i + 4);
      if (end == std::string_view::npos) return fail(f, i, "a comment that is not closed");
      i = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      std::size_t end = s_.find("]]>", i + 9);
      if (end == std::string_view::npos) return fail(f, i, "a CDATA section that is not closed");
      if (open_.empty()) return fail(f, i, "text outside the document's element");
      addText(s_.substr(i + 9, end - i - 9));
      i = end + 3;
    } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
      return fail(f, i, "a DOCTYPE is not read (its entities are never expanded)");
    } else if (rest.starts_with("<!")) {
      return fail(f, i, "a markup declaration the reader does not take");
    } else if (rest.starts_with("</")) {
      if (!endTag(i, f)) return false;
    } else if (!startTag(i, f)) {
      return false;
    }
  }
  if (!open_.empty()) {
    const Element& el = els_[static_cast<std::size_t>(open_.back())];
    return fail(f, s_.size(),
                "the file ends inside <" + el.name + "> (opened on line " + std::to_string(el.line) + ")");
  }
  if (root_ < 0) return fail(f, s_.size(), "the file holds no element");
  return true;
}

// ---- Worksheets ------------------------------------------------------------------

// A cell's text, or nothing when the cell (or its data) is missing.
struct CellText {
  bool present = false;
  std::string text;
  int line = 0;
};

// Numbers of the cells: "0x" and 1-4 hex digits, or decimal digits, with
// blanks around; nothing for anything else or a value above max.
std::optional<long> parseCellNumber(std::string_view s, long max) {
  s = trim(s);
  long v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (s.size() > 4) return std::nullopt;
    for (char c : s) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
  } else {
    if (s.empty() || s.size() > 9) return std::nullopt;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + (c - '0');
    }
  }
  if (v > max) return std::nullopt;
  return v;
}

// UTF-8 to code page 1252; nothing when a character has no byte there.
std::optional<std::string> cp1252Of(std::string_view utf8) {
  std::string out = recordBytes(utf8);
  // recordBytes writes '?' for every character 1252 lacks.
  std::size_t k = 0;
  for (std::size_t i = 0; i < utf8.size(); ++k) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (k >= out.size() || (out[k] == '?' && utf8[i] != '?')) return std::nullopt;
    i += len;
  }
  return out;
}

class SheetReader {
 public:
  SheetReader(const std::vector<Element>& els, WorkbookResult& result) : els_(els), result_(result) {}
  // Reads every worksheet of the workbook; false at the first fault.
  bool read(const Element& workbook, Fault& f);

 private:
  const Element& el(int i) const { return els_[static_cast<std::size_t>(i)]; }
  bool sheet(const Element& ws, int index, Fault& f);
  bool known(const Element& parent, const Element& child, std::initializer_list<std::string_view> names,
             Fault& f) const;
  bool rowKnown(const Element& row, Fault& f) const;
  bool cells(const Element& row, CellText& c1, CellText& c2, Fault& f);

  const std::vector<Element>& els_;
  WorkbookResult& result_;
  int lastRowLine_ = 0;
};

bool SheetReader::read(const Element& workbook, Fault& f) {
  int index = 0;
  for (int c : workbook.children)
    if (el(c).is("Worksheet") && !sheet(el(c), ++index, f)) return false;
  return true;
}

// Inside a table, a row and a cell every element is one the reader reads
// or knowingly passes over (names); any other is refused, never skipped,
// so a layout the reader does not follow cannot reach an endpoint.
bool SheetReader::known(const Element& parent, const Element& child,
                        std::initializer_list<std::string_view> names, Fault& f) const {
  for (std::string_view n : names)
    if (child.is(n)) return true;
  f.message = kWbBadFormat;
  f.line = child.line;
  f.detail = "the element <" + child.name + "> on line " + std::to_string(child.line) +
             " is not one the reader takes inside <" + parent.name + ">";
  if (child.ns == kUndeclaredNs)
    f.detail += " (its prefix is not declared)";
  else if (!child.inSpreadsheetNs())
    f.detail += " (its namespace is \"" + child.ns + "\")";
  return false;
}

bool SheetReader::rowKnown(const Element& row, Fault& f) const {
  for (int ci : row.children) {
    const Element& cell = el(ci);
    if (!known(row, cell, {"Cell"}, f)) return false;
    for (int di : cell.children)
      if (!known(cell, el(di), {"Data", "Comment", "NamedCell", "PhoneticText"}, f)) return false;
  }
  return true;
}

bool SheetReader::cells(const Element& row, CellText& c1, CellText& c2, Fault& f) {
  int col = 0;
  for (int ci : row.children) {
    const Element& cell = el(ci);
    int at = col + 1;
    if (const std::string* idx = cell.attr("Index")) {
      std::optional<long> n = parseCellNumber(*idx, 16384);
      if (!n || *n <= col) {
        f.message = kWbBadCell;
        f.detail = "the cell's ss:Index \"" + *idx + "\" cannot be followed";
        f.line = cell.line;
        return false;
      }
      at = static_cast<int>(*n);
    }
    col = at;
    if (const std::string* merge = cell.attr("MergeAcross"))
      if (std::optional<long> n = parseCellNumber(*merge, 16384)) col += static_cast<int>(*n);
    if (at > 2) break;  // notes and anything else after column 2
    CellText& c = at == 1 ? c1 : c2;
    for (int di : cell.children) {
      const Element& data = el(di);
      if (!data.is("Data")) continue;
      if (data.endLine != data.line) {
        f.message = at == 1 ? kWbBadCell : kWbBadCell2;
        f.detail = "the cell text runs from line " + std::to_string(data.line) + " to line " +
                   std::to_string(data.endLine) + "; it must be on one line";
        f.line = data.line;
        return false;
      }
      c.present = true;
      c.text = data.text;
      c.line = data.line;
      break;
    }
    // A merge over column 2 leaves no second cell.
    if (at == 1 && col >= 2) break;
  }
  return true;
}

bool SheetReader::sheet(const Element& ws, int index, Fault& f) {
  f.worksheet.clear();
  f.row = 0;
  const std::string* name = ws.attr("Name");
  if (!name || name->empty() || charCount(*name) > kCellTextMax) {
    f.message = kWbBadSheetName;
    f.detail = !name ? "worksheet " + std::to_string(index) + " has no ss:Name"
               : name->empty()
                   ? "worksheet " + std::to_string(index) + " has an empty ss:Name"
                   : "the name of worksheet " + std::to_string(index) + " is longer than 127 characters";
    f.line = ws.line;
    return false;
  }
  f.worksheet = *name;
  const Element* table = nullptr;
  for (int c : ws.children)
    if (el(c).is("Table")) {
      table = &el(c);
      break;
    }
  if (!table) return true;  // a sheet without a table: nothing to read

  static const char* const kHeads[3] = {"Profile Number", "Name", "Register"};
  AudioProfileRow profile;
  profile.number = 0;
  int stage = 0;         // 0-2: the heading rows; 3: register rows
  int rowNumber = 0;     // as the spreadsheet counts
  int firstIgnored = 0;  // the first register row past 128 pairs
  for (int ri : table->children) {
    const Element& row = el(ri);
    f.row = 0;
    if (!known(*table, row, {"Row", "Column"}, f)) return false;
    if (!row.is("Row")) continue;
    if (const std::string* idx = row.attr("Index")) {
      std::optional<long> n = parseCellNumber(*idx, 1048576);
      rowNumber = n && *n > rowNumber ? static_cast<int>(*n) : rowNumber + 1;
    } else {
      ++rowNumber;
    }
    f.row = rowNumber;
    f.line = row.line;
    if (row.line == lastRowLine_) {
      f.message = kWbBadFormat;
      f.detail =
          "more than one row on line " + std::to_string(row.line) + "; the reader takes one row per line";
      return false;
    }
    lastRowLine_ = row.line;

    CellText c1, c2;
    if (!rowKnown(row, f) || !cells(row, c1, c2, f)) return false;
    const std::string_view t1 = trim(c1.text), t2 = trim(c2.text);
    if (t1.empty() && t2.empty()) continue;  // a blank row
    if (stage == 3 && profile.pairs.size() == kAudioProfileMaxPairs) {
      if (!firstIgnored) firstIgnored = rowNumber;
      continue;
    }
    if (t1.empty() || charCount(c1.text) > kCellTextMax) {
      f.message = kWbBadCell;
      f.detail = t1.empty() ? "column 1 is empty" : "column 1 holds more than 127 characters";
      return false;
    }
    if (stage < 3) {
      std::string head = kHeads[stage];
      bool same = t1.size() >= std::min<std::size_t>(4, head.size());
      for (std::size_t k = 0; same && k < 4 && k < head.size(); ++k)
        same = std::tolower(static_cast<unsigned char>(t1[k])) ==
               std::tolower(static_cast<unsigned char>(head[k]));
      if (!same) {
        f.message = kWbBadFormat;
        f.detail = "column 1 is \"" + std::string(t1) + "\" where \"" + head + "\" belongs";
        return false;
      }
      if (stage < 2 && !c2.present) {
        f.message = kWbNo2ndCell;
        f.detail = "the \"" + head + "\" row has no value in column 2";
        return false;
      }
      if (stage < 2 && charCount(c2.text) > kCellTextMax) {
        f.message = kWbBadCell2;
        f.detail = "column 2 holds more than 127 characters";
        return false;
      }
      if (stage == 0) {
        std::optional<long> n = parseCellNumber(t2, 0xFFFF);
        if (!n || *n == kProfileCustom || *n == kProfileNone) {
          f.message = kWbBadCell2;
          f.detail = "the profile number \"" + std::string(t2) + "\" is not one of 1-65534";
          return false;
        }
        profile.number = static_cast<int>(*n);
      } else if (stage == 1) {
        std::optional<std::string> bytes = cp1252Of(t2);
        if (t2.empty() || !bytes) {
          f.message = kWbBadCell2;
          f.detail =
              t2.empty() ? "the name is empty" : "the name holds a character the endpoints cannot show";
          return false;
        }
        profile.name = bytes->substr(0, kAudioProfileNameMax);
      }
      ++stage;
      continue;
    }
    std::optional<long> reg = parseCellNumber(t1, 0xFFFF);
    if (!reg) {
      f.message = kWbBadCell;
      f.detail = "the register \"" + std::string(t1) + "\" is not a number of 0-0xFFFF";
      return false;
    }
    if (!c2.present) {
      f.message = kWbNo2ndCell;
      f.detail = "the register " + std::string(t1) + " has no value in column 2";
      return false;
    }
    std::optional<long> value = parseCellNumber(t2, 0xFF);
    if (!value) {
      f.message = kWbBadCell2;
      f.detail = "the value \"" + std::string(t2) + "\" is not a number of 0-0xFF";
      return false;
    }
    if (*reg == 0 && *value == 0) {
      f.message = kWbBadCell;
      f.detail = "register 0 with value 0 would end the table";
      return false;
    }
    profile.pairs.push_back({static_cast<std::uint16_t>(*reg), static_cast<std::uint8_t>(*value)});
  }
  f.row = 0;
  if (stage == 0) return true;  // only blank rows
  if (stage < 3) {
    f.message = kWbBadFormat;
    f.line = ws.line;
    f.detail = std::string("the worksheet ends before its \"") + kHeads[stage] + "\" row";
    return false;
  }
  if (firstIgnored) {
    std::ostringstream note;
    note << "loadProfiles: worksheet '" << *name << "' has more than 128 register rows; rows from "
         << firstIgnored << " on are ignored";
    result_.notes.push_back(note.str());
  }
  result_.profiles.push_back(std::move(profile));
  return true;
}

}  // namespace

std::string WorkbookError::where() const {
  std::string w = file;
  if (!worksheet.empty()) {
    w += ": worksheet \"" + worksheet + "\"";
    if (row > 0) w += ", row " + std::to_string(row);
  } else if (line > 0) {
    w += ", line " + std::to_string(line);
    if (column > 0) w += ", column " + std::to_string(column);
  }
  return w + ": " + detail;
}

std::string WorkbookError::boxText() const {
  return message + "\n" + where() + "\n" +
         (fileLost ? "The file was not loaded."
                   : "This worksheet and the ones after it in the file were not loaded.");
}

WorkbookResult readProfileWorkbook(std::string_view bytes, const std::string& name) {
  WorkbookResult result;
  Fault f;
  auto error = [&](bool lost) {
    WorkbookError e;
    e.message = f.message;
    e.file = name;
    e.worksheet = f.worksheet;
    e.row = f.row;
    e.line = f.line;
    e.column = f.column;
    e.detail = f.detail;
    e.fileLost = lost;
    result.error = std::move(e);
    return result;
  };
  std::string text;
  if (!decodeInput(bytes, text, f)) return error(true);
  Markup markup(text);
  if (!markup.parse(f)) return error(true);

  // The first Workbook element, wherever it is.
  const std::vector<Element>& els = markup.elements();
  auto wb = std::find_if(els.begin(), els.end(), [](const Element& e) { return e.is("Workbook"); });
  if (wb == els.end()) {
    f.message = kWbNoWorkbook;
    f.detail = "the file holds no Workbook element";
    return error(true);
  }
  SheetReader sheets(els, result);
  if (!sheets.read(*wb, f)) return error(false);
  return result;
}

ProfileFiles loadProfileFiles(const std::vector<std::string>& folders, TrackingFile* tracking) {
  ProfileFiles out;
  for (const char* fileName : kProfileFileNames) {
    std::string path;
    for (const std::string& folder : folders) {
      std::string p = folder.empty() ? fileName : folder + "/" + fileName;
      if (platform::isRegularFile(p)) {
        path = p;
        break;
      }
    }
    if (path.empty()) {
      std::string where =
          folders.empty() ? fileName : (folders.front().empty() ? "." : folders.front()) + "/" + fileName;
      if (tracking) tracking->log("loadProfiles: Could not load file '%s'", where.c_str());
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) {
      // One byte more than the limit shows a file that is too long.
      bytes.resize(kWorkbookMaxBytes + 1);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in && !in.eof()) {
      if (tracking) tracking->log("loadProfiles: Could not load file '%s'", path.c_str());
      WorkbookError e;
      e.message = kWbNotXml;
      e.file = path;
      e.detail = "the file could not be read";
      e.fileLost = true;
      out.errors.push_back(std::move(e));
      continue;
    }
    WorkbookResult r = readProfileWorkbook(bytes, path);
    for (const std::string& n : r.notes)
      if (tracking) tracking->log("%s", n.c_str());
    if (tracking)
      tracking->log("loadProfiles: Loaded %d records from '%s'", static_cast<int>(r.profiles.size()),
                    path.c_str());
    for (AudioProfileRow& p : r.profiles) out.profiles.push_back(std::move(p));
    if (r.error) out.errors.push_back(std::move(*r.error));
  }
  return out;
}

}  // namespace mirevale
