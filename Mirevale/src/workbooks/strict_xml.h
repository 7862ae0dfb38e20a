// The XML of the audio-profile workbooks, read strictly: the whole document
// into elements with their namespaces resolved, or the first fault with its
// line and column. A malformed document (a tag or reference that is not
// well formed, an undefined entity, a DOCTYPE, an encoding other than UTF-8
// or UTF-16, a second top-level element) is refused, never repaired: what
// the sheet reader takes from a workbook reaches the endpoints. The
// component library's markup parser forgives such documents and is not the
// one to read workbooks with.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirevale::strict_xml {

// Why a document was refused and where (1-based; 0: no line or column).
struct Fault {
  std::string detail;
  int line = 0, column = 0;
};

// Names are read by namespace: the spreadsheet's elements and attributes
// are those of this namespace, whatever prefix binds it. A file that
// declares no namespace is read as before: its unprefixed elements and an
// undeclared "ss" prefix count as the spreadsheet's.
inline constexpr std::string_view kSpreadsheetNs = "urn:schemas-microsoft-com:office:spreadsheet";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
// The namespace of an undeclared prefix other than "ss": one that is never
// the spreadsheet's (no URI starts with a blank).
inline constexpr std::string_view kUndeclaredNs = " undeclared";

bool isBlank(char c);
// s without the blanks (space, tab, CR, LF) around it.
std::string_view trim(std::string_view s);
// The characters of a UTF-8 text.
std::size_t charCount(std::string_view utf8);

// The document's bytes as UTF-8: UTF-8 (with or without a byte-order mark)
// or UTF-16 with one, checked strictly (no overlong forms, no surrogates,
// only characters XML allows); at most maxBytes of them.
bool decodeInput(std::string_view in, std::size_t maxBytes, std::string& out, Fault& f);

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

// The markup, as far as a workbook needs it.
class Markup {
 public:
  // text: decodeInput's output; it must outlive the Markup.
  explicit Markup(std::string_view text);

  // Reads the whole text into elements; false with the fault.
  bool parse(Fault& f);
  const std::vector<Element>& elements() const { return els_; }
  int root() const { return root_; }

 private:
  int lineOf(std::size_t at) const;
  // Line and column (in characters); only for a fault, as counting the
  // column reads the line up to it.
  std::pair<int, int> where(std::size_t at) const;
  bool fail(Fault& f, std::size_t at, std::string detail) const;
  bool text(std::size_t& i, Fault& f);
  bool markup(std::size_t& i, Fault& f);
  bool decodeText(std::string_view raw, std::size_t at, std::string& out, Fault& f) const;
  bool declaration(std::size_t at, std::string_view body, Fault& f) const;
  bool startTag(std::size_t& i, Fault& f);
  bool attributes(std::size_t at, std::size_t& j, Element& el, bool& empty, Fault& f) const;
  bool attribute(std::size_t& j, Element& el, std::set<std::string>& keys, Fault& f) const;
  bool addElement(Element el, std::size_t at, bool empty, Fault& f);
  bool endTag(std::size_t& i, Fault& f);
  bool resolveNames(Element& el, std::size_t at, Fault& f);
  std::string_view namespaceOf(std::string_view prefix) const;
  // Text is kept for cell data only, all of it on the outermost data
  // element (rich text nests elements inside it).
  void addText(std::string_view t);

  std::string_view s_;
  std::vector<std::size_t> lineStarts_;
  std::vector<Element> els_;
  std::vector<int> open_;
  std::vector<std::size_t> openBindings_;                      // bindings_'s size before each open element
  std::vector<std::pair<std::string, std::string>> bindings_;  // prefix ("": default), namespace
  std::vector<int> data_;                                      // the open data elements
  int root_ = -1;
};

}  // namespace mirevale::strict_xml
