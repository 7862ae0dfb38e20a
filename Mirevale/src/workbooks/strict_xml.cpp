/*
 * Decodes a file's bytes to checked UTF-8 and parses that text into a flat list of elements with
 * their namespaces resolved. decodeInput comes first, because the Markup parser takes UTF-8 and
 * counts columns on that basis. parse then walks the text once, handing an offset to text or
 * markup, and each moves it past what it read. Three stacks follow the nesting: open elements, the
 * binding count to restore at each end tag, and open Data elements that collect text. The first
 * fault ends the work by returning false with the place and detail filled in.
 */
#include "workbooks/strict_xml.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <tuple>

namespace mirevale::strict_xml {

namespace {

// The first byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
// Nothing is checked here, so callers must rule out surrogates and values above 0x10FFFF first.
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

// Line and column (1-based, in characters) of a count of characters read.
struct Position {
  int line = 1, column = 1;
  // A carriage return counts as a column like any other character; only the line feed starts a new
  // line.
  void advance(std::uint32_t cp) {
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
};

// Expects the byte-order mark to be cut off already and appends to out. Control characters and the
// like pass through here and are left to the checkUtf8 call that decodeInput makes afterwards.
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
    // A high surrogate is joined only to a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600. The size test keeps the second unit inside the input.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < in.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      // Passes the low half; the loop's own step passes the high one.
      i += 2;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Reached by a low surrogate standing first as well as by a high one with no partner.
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
    // A length of 0 stays for bytes that cannot lead a character: 80 to C1 and F5 to FF.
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
    // A sequence cut off by the end of the text fails here, before its later bytes are read.
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (c & 0x3F);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, which is
    // overlong, and F4 90 80 80 to 0x110000, which is past the last code point.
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

// Wider than XML's own name rule: whatever is not a delimiter counts, so the bytes of multi-byte
// characters stay together in a name.
bool nameChar(char c) {
  return !isBlank(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'';
}

// Prefix and local name of a name as written; false for a name that
// namespaces do not allow (an empty part, a second colon).
bool splitName(std::string_view name, std::string_view& prefix, std::string_view& local) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    // An empty prefix marks an unprefixed name, which namespaceOf looks up as the default
    // namespace.
    prefix = {};
    local = name;
    return true;
  }
  prefix = name.substr(0, colon);
  local = name.substr(colon + 1);
  // "ss:Data" splits into "ss" and "Data"; ":Data", "ss:" and "a:b:c" are refused.
  return !prefix.empty() && !local.empty() && local.find(':') == std::string_view::npos;
}

}  // namespace

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Counts the bytes that are not continuation bytes, which equals the number of characters only in
// valid UTF-8.
std::size_t charCount(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ---- Input: UTF-8 (with or without a byte-order mark) or UTF-16 with one --------

bool decodeInput(std::string_view in, std::size_t maxBytes, std::string& out, Fault& f) {
  // The limit applies to the bytes as stored; UTF-16 text can grow by half when converted, as a
  // two-byte unit may need three bytes in UTF-8.
  if (in.size() > maxBytes) {
    f.detail = "the file is longer than " + std::to_string(maxBytes) + " bytes, the most that is read";
    return false;
  }
  // out must be empty on entry for UTF-16, because decodeUtf16 appends to it. The check of the
  // result runs only if the conversion succeeded.
  if (in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0xFF &&
      static_cast<unsigned char>(in[1]) == 0xFE)
    return decodeUtf16(in.substr(2), false, out, f) && checkUtf8(out, f);
  if (in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0xFE &&
      static_cast<unsigned char>(in[1]) == 0xFF)
    return decodeUtf16(in.substr(2), true, out, f) && checkUtf8(out, f);
  // With the mark removed, an XML declaration sits at offset 0, where markup insists on finding
  // it.
  if (in.size() >= 3 && in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  if (!checkUtf8(in, f)) return false;
  out.assign(in);
  return true;
}

// ---- The markup ------------------------------------------------------------------

Markup::Markup(std::string_view text) : s_(text) {
  lineStarts_.push_back(0);
  for (std::size_t i = 0; i < s_.size(); ++i)
    if (s_[i] == '\n') lineStarts_.push_back(i + 1);
}

int Markup::lineOf(std::size_t at) const {
  return static_cast<int>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), at) - lineStarts_.begin());
}

std::pair<int, int> Markup::where(std::size_t at) const {
  const int line = lineOf(at);
  std::size_t start = lineStarts_[static_cast<std::size_t>(line - 1)];
  return {line, static_cast<int>(charCount(s_.substr(start, at - start)) + 1)};
}

// The constant false lets a caller record the fault and leave in one return statement.
bool Markup::fail(Fault& f, std::size_t at, std::string detail) const {
  std::tie(f.line, f.column) = where(at);
  f.detail = std::move(detail);
  return false;
}

void Markup::addText(std::string_view t) {
  // Text goes to the outermost open Data element, so pieces inside formatting tags nested in it
  // join up in order. Text with no Data element open is dropped.
  if (!data_.empty()) els_[static_cast<std::size_t>(data_.front())].text += t;
}

bool Markup::parse(Fault& f) {
  std::size_t i = 0;
  while (i < s_.size()) {
    // Each handler must advance i when it succeeds, or this loop would not end.
    const bool ok = s_[i] == '<' ? markup(i, f) : text(i, f);
    if (!ok) return false;
  }
  // Checked before the root test, so an unclosed element is reported by its name and opening line.
  if (!open_.empty()) {
    const Element& el = els_[static_cast<std::size_t>(open_.back())];
    return fail(f, s_.size(),
                "the file ends inside <" + el.name + "> (opened on line " + std::to_string(el.line) + ")");
  }
  if (root_ < 0) return fail(f, s_.size(), "the file holds no element");
  return true;
}

// The text from i up to the next "<" (i is then there): blanks only
// outside the document's element.
bool Markup::text(std::size_t& i, Fault& f) {
  // Without a further "<" the text runs to the end of the file.
  std::size_t end = std::min(s_.find('<', i), s_.size());
  std::string_view raw = s_.substr(i, end - i);
  if (open_.empty()) {
    if (!trim(raw).empty())
      return fail(f, i + static_cast<std::size_t>(raw.find_first_not_of(" \t\r\n")),
                  "text outside the document's element");
  } else {
    // Decoded even when addText will drop it, so a bad reference is refused anywhere inside the
    // document's element.
    std::string decoded;
    if (!decodeText(raw, i, decoded, f)) return false;
    addText(decoded);
  }
  i = end;
  return true;
}

// What starts with "<" at i (i is then past it): a processing instruction
// (the XML declaration among them), a comment, a CDATA section, an end tag
// or a start tag; a DOCTYPE or other declaration is refused.
bool Markup::markup(std::size_t& i, Fault& f) {
  // The order of the tests matters: comments and CDATA sections also begin with "<!", so they must
  // be tried before the general refusal of declarations.
  std::string_view rest = s_.substr(i);
  if (rest.starts_with("<?")) {
    std::size_t end = s_.find("?>", i + 2);
    if (end == std::string_view::npos) return fail(f, i, "a processing instruction that is not closed");
    std::string_view body = s_.substr(i + 2, end - i - 2);
    // The character after "xml" is looked at so that "<?xml-stylesheet" is skipped like other
    // instructions and not taken for the declaration.
    if (body.starts_with("xml") && (body.size() == 3 || isBlank(body[3]))) {
      if (i != 0) return fail(f, i, "an XML declaration that is not at the start of the file");
      if (!declaration(i, body, f)) return false;
    }
    i = end + 2;
  } else if (rest.starts_with("<!--")) {
    // The search starts past the opening mark, so the dashes of "<!-->" cannot close the comment
    // they open.
    std::size_t end = s_.find("-->", i + 4);
    if (end == std::string_view::npos) return fail(f, i, "a comment that is not closed");
    i = end + 3;
  } else if (rest.starts_with("<![CDATA[")) {
    std::size_t end = s_.find("]]>", i + 9);
    if (end == std::string_view::npos) return fail(f, i, "a CDATA section that is not closed");
    if (open_.empty()) return fail(f, i, "text outside the document's element");
    // Added without decodeText: inside CDATA "&amp;" stays five characters.
    addText(s_.substr(i + 9, end - i - 9));
    i = end + 3;
  } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
    return fail(f, i, "a DOCTYPE is not read (its entities are never expanded)");
  } else if (rest.starts_with("<!")) {
    return fail(f, i, "a markup declaration the reader does not take");
  } else if (rest.starts_with("</")) {
    return endTag(i, f);
  } else {
    return startTag(i, f);
  }
  return true;
}

bool Markup::startTag(std::size_t& i, Fault& f) {
  // The tag's start is kept for fault positions while j moves ahead; i changes only once the
  // element is stored.
  const std::size_t at = i;
  std::size_t j = i + 1;
  while (j < s_.size() && nameChar(s_[j])) ++j;
  if (j == i + 1) return fail(f, at, "a \"<\" that starts no tag (write \"&lt;\")");
  Element el;
  el.name.assign(s_.substr(i + 1, j - i - 1));
  el.line = lineOf(at);
  bool empty = false;
  if (!attributes(at, j, el, empty, f)) return false;
  // Final for an empty element, which has no end tag; endTag overwrites it for the others.
  el.endLine = el.line;
  if (!addElement(std::move(el), at, empty, f)) return false;
  i = j;
  return true;
}

// The attributes of the tag that starts at `at`, from j to the tag's end
// (j is then past it); empty: the tag ends with "/>".
bool Markup::attributes(std::size_t at, std::size_t& j, Element& el, bool& empty, Fault& f) const {
  std::set<std::string> keys;
  for (;;) {
    while (j < s_.size() && isBlank(s_[j])) ++j;
    if (j >= s_.size()) return fail(f, at, "the file ends inside the tag <" + el.name + ">");
    // A ">" inside a quoted value never gets here, because attribute consumes the value whole.
    if (s_[j] == '>') {
      ++j;
      return true;
    }
    if (s_[j] == '/') {
      if (j + 1 >= s_.size() || s_[j + 1] != '>')
        return fail(f, j, "a \"/\" inside the tag <" + el.name + ">");
      j += 2;
      empty = true;
      return true;
    }
    if (!attribute(j, el, keys, f)) return false;
  }
}

// One attribute, name="value" or name='value', at j (j is then past it);
// keys: the names the tag has given so far.
bool Markup::attribute(std::size_t& j, Element& el, std::set<std::string>& keys, Fault& f) const {
  std::size_t k = j;
  while (k < s_.size() && nameChar(s_[k])) ++k;
  if (k == j) return fail(f, j, "unexpected \"" + std::string(1, s_[j]) + "\" in the tag <" + el.name + ">");
  std::string key(s_.substr(j, k - j));
  while (k < s_.size() && isBlank(s_[k])) ++k;
  if (k >= s_.size() || s_[k] != '=') return fail(f, k, "the attribute " + key + " has no value");
  ++k;
  while (k < s_.size() && isBlank(s_[k])) ++k;
  if (k >= s_.size() || (s_[k] != '"' && s_[k] != '\''))
    return fail(f, k, "the value of " + key + " is not quoted");
  // Only the same kind of quote closes the value, so the other kind may appear inside it.
  std::size_t end = s_.find(s_[k], k + 1);
  if (end == std::string_view::npos) return fail(f, k, "the value of " + key + " is not closed");
  std::string_view raw = s_.substr(k + 1, end - k - 1);
  // Tested before references are decoded, so "&lt;" in a value is accepted.
  if (raw.find('<') != std::string_view::npos) return fail(f, k, "a \"<\" in the value of " + key);
  std::string value;
  if (!decodeText(raw, k + 1, value, f)) return false;
  // Compares names as written; the same attribute under two prefixes is caught later in
  // resolveNames.
  if (!keys.insert(key).second) return fail(f, j, "the attribute " + key + " is given twice");
  // Namespace and local name stay empty until resolveNames, since a declaration may follow later
  // in the same tag.
  el.attrs.push_back({std::move(key), std::move(value), {}, {}});
  j = end + 1;
  return true;
}

// A start tag read whole: its names resolved, the element placed in the
// tree and, unless it is empty, opened.
bool Markup::addElement(Element el, std::size_t at, bool empty, Fault& f) {
  // Must be taken before resolveNames adds this tag's declarations, as it is the size to return to
  // when the element closes.
  const std::size_t bindingsBefore = bindings_.size();
  if (!resolveNames(el, at, f)) return false;
  const int index = static_cast<int>(els_.size());
  if (open_.empty()) {
    if (root_ >= 0) return fail(f, at, "a second top-level element <" + el.name + ">");
    root_ = index;
  } else {
    // Children are stored as indices because els_ may move its elements as it grows. The index is
    // that of the push_back below.
    els_[static_cast<std::size_t>(open_.back())].children.push_back(index);
  }
  // Asked before the element is moved into els_, after which el no longer holds its names.
  const bool data = el.is("Data");
  els_.push_back(std::move(el));
  if (!empty) {
    open_.push_back(index);
    // Pushed together with open_ and popped together with it in endTag; the two must stay the same
    // length.
    openBindings_.push_back(bindingsBefore);
    if (data) data_.push_back(index);
  } else {
    // No end tag will come to drop these bindings, so without this they would leak to the
    // following siblings.
    bindings_.resize(bindingsBefore);
  }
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
  // Names are compared as written, prefix included: "</Row>" does not close "<ss:Row>" even if
  // both mean the same namespace.
  if (name != el.name)
    return fail(f, at,
                "</" + std::string(name) + "> where </" + el.name + "> (opened on line " +
                    std::to_string(el.line) + ") belongs");
  el.endLine = lineOf(at);
  // data_ holds a subset of open_, so it is popped only when the closing element is its innermost
  // entry.
  if (!data_.empty() && data_.back() == open_.back()) data_.pop_back();
  open_.pop_back();
  // Drops the prefixes this element declared, which brings any outer binding they hid back into
  // force.
  bindings_.resize(openBindings_.back());
  openBindings_.pop_back();
  i = j + 1;
  return true;
}

std::string_view Markup::namespaceOf(std::string_view prefix) const {
  // Searched from the newest binding back, so an inner declaration hides an outer one. The fixed
  // prefixes below are only a fallback: a file that declares "ss" itself gets its own binding.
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
  // All declarations are taken in before any name is resolved, because a tag may use a prefix in
  // its own name or in an attribute written ahead of the declaration.
  for (const Attr& a : el.attrs) {
    if (a.name == "xmlns") {
      // An empty value is allowed here and switches the default namespace off for this element and
      // its content.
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
    // Declarations are checked for a valid name but get no namespace or local name.
    if (a.name == "xmlns" || prefix == "xmlns") continue;
    // An unprefixed attribute is in no namespace.
    if (!prefix.empty()) a.ns = namespaceOf(prefix);
    a.local = local;
  }
  // Two prefixes bound to one namespace can write the same attribute twice.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  // Undeclared prefixes all share one marker, so two of them prove nothing about being the same
  // and are left out.
  for (const Attr& a : el.attrs)
    if (!a.ns.empty() && a.ns != kUndeclaredNs && !seen.emplace(a.ns, a.local).second)
      return fail(f, at,
                  "the attribute " + a.name + " of <" + el.name + "> is given twice (under another prefix)");
  return true;
}

// Appends raw to out with its references replaced; at is the offset of raw in the whole text,
// needed to place a fault. Replaced characters are not scanned again, so "&amp;lt;" yields "&lt;".
bool Markup::decodeText(std::string_view raw, std::size_t at, std::string& out, Fault& f) const {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    std::size_t semi = raw.find(';', i);
    // The distance limit keeps a stray "&" from pairing with a semicolon far along in the text.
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
      // Only a small x marks hexadecimal; in "&#X41;" the X is taken as a bad decimal digit and
      // refused.
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      // Seven digits fit in 32 bits even in hexadecimal (0xFFFFFFF). A longer run may wrap in the
      // loop, but ok is already false.
      bool ok = !digits.empty() && digits.size() <= 7;
      for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c))           ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(c) - 'a' + 10)
                                                                      : -1;
        if (d < 0) ok = false;
        // "&#x41;" gives 4 * 16 + 1 = 65, the letter A. A bad digit adds 0 here, as ok already
        // settles the outcome.
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(std::max(d, 0));
      }
      if (!ok || !xmlChar(cp))
        return fail(f, at + i, "the character reference \"&" + std::string(ref) + ";\" names no character");
      appendUtf8(out, cp);
      done = true;
    }
    if (!done) return fail(f, at + i, "the entity \"&" + std::string(ref) + ";\" is not defined");
    // Lands on the semicolon; the loop's increment then passes it.
    i = semi;
  }
  return true;
}

// The XML declaration: only UTF-8 and UTF-16 are read.
bool Markup::declaration(std::size_t at, std::string_view body, Fault& f) const {
  std::size_t k = body.find("encoding");
  // No declared encoding is accepted, as decodeInput has already checked the text.
  if (k == std::string_view::npos) return true;
  std::size_t q = body.find_first_of("\"'", k);
  if (q == std::string_view::npos) return fail(f, at, "the declared encoding has no quoted name");
  std::size_t e = body.find(body[q], q + 1);
  if (e == std::string_view::npos) return fail(f, at, "the declared encoding has no quoted name");
  std::string enc(body.substr(q + 1, e - q - 1));
  std::string lower;
  for (char c : enc) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // The name is not compared with how the file was really stored: the text is UTF-8 by now, while
  // a converted file still declares UTF-16.
  if (lower == "utf-8" || lower == "utf8" || lower == "utf-16" || lower == "utf16") return true;
  // Points at the first character of the name: 2 for "<?", q to the quote, 1 past it. In <?xml
  // version="1.0" encoding="latin1"?> q is 27, so the offset is 30 and the column 31.
  return fail(f, at + 2 + q + 1,
              "the file declares the encoding \"" + enc + "\"; only UTF-8 and UTF-16 are read");
}

}  // namespace mirevale::strict_xml
