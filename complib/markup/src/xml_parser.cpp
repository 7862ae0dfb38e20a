// The XML reader: one pass over the text with a pointer pair, special bytes
// found sixteen at a step (or with memchr), the open elements kept on a
// stack with the children read for each.
#include "complib/markup/xml_parser.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/text_cursor.h"
#include "complib/markup/xml_attr_set.h"
#include "complib/markup/xml_node.h"
#include "xml_names.h"
#include "xml_pages.h"
#include "xml_tree_ops.h"

namespace complib {

namespace {

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Byte classes of the scanner.
enum : unsigned char {
  kSpace = 1,
  kTagNameStop = 2,     // blank, tab, CR, LF, '/', '>'
  kAttrNameStop = 4,    // blank, tab, CR, LF, '=', '/', '>'
  kPrologNameStop = 8,  // blank, tab, CR, LF, '=', '?', '>'
  kNotName = 16,        // every byte a tag or attribute name does not keep
};

struct ByteClasses {
  unsigned char c[256];
  constexpr ByteClasses() : c() {
    for (unsigned char s : {' ', '\t', '\r', '\n'})
      c[s] = kSpace | kTagNameStop | kAttrNameStop | kPrologNameStop;
    c[static_cast<unsigned char>('/')] |= kTagNameStop | kAttrNameStop;
    c[static_cast<unsigned char>('>')] |= kTagNameStop | kAttrNameStop | kPrologNameStop;
    c[static_cast<unsigned char>('=')] |= kAttrNameStop | kPrologNameStop;
    c[static_cast<unsigned char>('?')] |= kPrologNameStop;
    for (int b = 0; b < 256; ++b)
      if (!xmlnames::kNameBytes.keep[b]) c[b] |= kNotName;
  }
};
constexpr ByteClasses kClass;

inline bool is(char c, unsigned char cls) {
  return (kClass.c[static_cast<unsigned char>(c)] & cls) != 0;
}

// The scanning state over [p, end): end is the first NUL or the length.
struct Scan {
  const char* p;
  const char* end;

  bool atEnd() const { return p >= end; }
  char peek() const { return p < end ? *p : 0; }
  // Works on a copy of the position: a byte read could alias the member,
  // which would have to be stored on every step.
  void skipSpace() {
    const char* q = p;
    const char* const e = end;
    if (q >= e || !isSpace(*q)) return;
#if defined(__SSE2__)
    // Indentation: sixteen bytes a step.
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    while (e - q >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i spaces = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, blank), _mm_cmpeq_epi8(x, lf)),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, cr)));
      const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFFu;
      if (others) {
        p = q + __builtin_ctz(others);
        return;
      }
      q += 16;
    }
#endif
    while (q < e && isSpace(*q)) ++q;
    p = q;
  }
  bool startsWith(const char* s, std::size_t n) const {
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
  }
  // At "<![CDATA[" (with the '<') or "![CDATA[" (without): most markup
  // fails on the first bytes.
  bool atCdata(bool withLt) const {
    const char* q = withLt ? p + 1 : p;
    return end - q >= 8 && q[0] == '!' && q[1] == '[' && std::memcmp(q, "![CDATA[", 8) == 0;
  }
  bool startsWithNoCase(const char* s, std::size_t n) const {
    return static_cast<std::size_t>(end - p) >= n && StrUtil::compareNoCaseN(p, s, n) == 0;
  }
  const char* find(char c) const {
    return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))) : nullptr;
  }
  // First occurrence of s (length n >= 1) at or after from; null when none.
  const char* findString(const char* from, const char* s, std::size_t n) const {
    while (from < end) {
      const char* hit =
          static_cast<const char*>(std::memchr(from, s[0], static_cast<std::size_t>(end - from)));
      if (!hit || static_cast<std::size_t>(end - hit) < n) return nullptr;
      if (std::memcmp(hit, s, n) == 0) return hit;
      from = hit + 1;
    }
    return nullptr;
  }
  const char* findStringNoCase(const char* from, const char* s, std::size_t n) const {
    for (; from < end && static_cast<std::size_t>(end - from) >= n; ++from)
      if (StrUtil::compareNoCaseN(from, s, n) == 0) return from;
    return nullptr;
  }
  // The first a or b at or after from, or end. Most runs it passes are
  // short (a value, a line of text): sixteen bytes a step, no call.
  const char* findEither(const char* from, char a, char b) const {
    const char* q = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    while (end - q >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
      if (hits) return q + __builtin_ctz(static_cast<unsigned>(hits));
      q += 16;
    }
#endif
    while (q < end && *q != a && *q != b) ++q;
    return q;
  }
  // The run up to the first byte of the class (or the end).
  const char* runUntil(unsigned char cls) const { return runFrom(p, cls); }
  const char* runFrom(const char* q, unsigned char cls) const {
    // Four bytes a step while four remain, then byte by byte.
    while (end - q >= 4) {
      if (is(q[0], cls)) return q;
      if (is(q[1], cls)) return q + 1;
      if (is(q[2], cls)) return q + 2;
      if (is(q[3], cls)) return q + 3;
      q += 4;
    }
    while (q < end && !is(*q, cls)) ++q;
    return q;
  }
};

// Decodes the five XML entities of the text in place.
void decodeEntities(TextBuffer& value) {
  if (value.getSize()) value.truncateAt(xmlnames::decodeEntities(value.pointerAt(0), value.getSize()));
}

// Drops every byte of the set from the text.
void removeChars(TextBuffer& text, const char* set) {
  for (const char* s = set; *s; ++s)
    if (text.containsChar(*s)) text.removeChar(*s);
}

void readPrologLineAttributes(Scan& s, XmlNode* node) {
  TextBuffer name, value;
  while (!s.atEnd() && *s.p != '>') {
    const char* start = s.p;
    // 1. The name.
    const char* nameEnd = s.runUntil(kPrologNameStop);
    name.clear();
    name.appendBytes(s.p, static_cast<std::uint32_t>(nameEnd - s.p));
    removeChars(name, "\"");
    s.p = nameEnd;
    // 2. The value.
    s.skipSpace();
    value.clear();
    if (s.peek() == '=') {
      ++s.p;
      s.skipSpace();
      bool quoted = false;
      if (s.peek() == '"') {
        ++s.p;
        quoted = true;
      }
      if (s.peek() == '\'') {
        ++s.p;
        quoted = true;
      }
      const char* q = s.p;
      if (quoted) {
        while (q < s.end && *q != '"' && *q != '\'' && *q != '\r' && *q != '\n') ++q;
      } else {
        while (q < s.end && *q != ' ' && *q != '\t' && *q != '"' && *q != '\'' && *q != '\r' && *q != '\n')
          ++q;
      }
      value.appendBytes(s.p, static_cast<std::uint32_t>(q - s.p));
      s.p = q;
      removeChars(value, "\"");
      decodeEntities(value);
      if (s.peek() == '"') ++s.p;
      if (s.peek() == '\'') ++s.p;
    }
    // 3. The pair; a name that filters to nothing would be written as
    // ` ="v"`, so it is left out.
    if (node) {
      name.keepNameChars();
      if (name.getSize()) node->addAttribute(name, value.getString(), value.getSize());
    }
    // 4. Blanks and a '?'.
    s.skipSpace();
    if (s.peek() == '?') {
      ++s.p;
      s.skipSpace();
    }
    if (s.p == start) ++s.p;  // a byte no step takes
  }
  if (!s.atEnd()) ++s.p;
}

// Where a DOCTYPE declaration ends. The scan starts behind its '<' with
// one bracket open; '<' opens and '>' closes one more. Quoted literals
// ('...' and "..."), comments and processing instructions are taken whole,
// so brackets, quotes and "]>" inside them count for nothing. When that
// scan meets the end (a stray quote can open a literal that never closes),
// brackets alone are counted, quotes and all, as a plain balance would.
struct DoctypeEnd {
  const char* stop;     // behind the closing '>', or the end of the text
  bool closed;          // the declaration's '>' was found
  int depth;            // brackets still open at the end
  char openQuote;       // a literal left open (cut off by the end, or past the counted close), else 0
  const char* openCloser;  // "-->" or "?>" for a comment or instruction left open the same ways
};

const char* findFrom(const char* from, const char* end, const char* s, std::size_t n) {
  Scan scan{from, end};
  return scan.findString(from, s, n);
}

// The scan with literals, comments and instructions taken whole, over
// [begin, end) alone: where the declaration closes, or the brackets still
// open at the end and where a literal, comment or instruction cut off by
// the end began.
struct AwareScan {
  const char* stop;
  bool closed;
  int depth;
  const char* openAt;  // the cut-off literal's quote or the '<' of a comment or instruction
};

AwareScan scanDoctype(const char* begin, const char* end) {
  int depth = 1;
  const char* q = begin;
  while (q < end) {
    const char c = *q;
    if (c == '"' || c == '\'') {
      const char* close = static_cast<const char*>(std::memchr(q + 1, c, static_cast<std::size_t>(end - q - 1)));
      if (!close) break;
      q = close + 1;
    } else if (c == '<' && end - q >= 4 && std::memcmp(q, "<!--", 4) == 0) {
      const char* close = findFrom(q + 4, end, "-->", 3);
      if (!close) break;
      q = close + 3;
    } else if (c == '<' && end - q >= 2 && q[1] == '?') {
      const char* close = findFrom(q + 2, end, "?>", 2);
      if (!close) break;
      q = close + 2;
    } else {
      ++q;
      if (c == '>' && --depth == 0) return {q, true, 0, nullptr};
      if (c == '<') ++depth;
    }
  }
  return {end, false, depth, q < end ? q : nullptr};
}

// What closes the text [begin, a.stop) for a reader that takes literals,
// comments and instructions whole.
void closersFor(const AwareScan& a, DoctypeEnd& e) {
  e.depth = a.depth;
  if (!a.openAt) return;
  if (*a.openAt == '"' || *a.openAt == '\'')
    e.openQuote = *a.openAt;
  else
    e.openCloser = a.openAt[1] == '?' ? "?>" : "-->";
}

DoctypeEnd findDoctypeEnd(const char* begin, const char* end) {
  const AwareScan whole = scanDoctype(begin, end);
  if (whole.closed) return {whole.stop, true, 0, 0, nullptr};
  // Cut off inside a literal, comment or instruction, or not closed at all:
  // brackets alone are counted. The text up to the '>' they find still
  // holds the stray quote (or comment start), which a reader of the written
  // document would pair with one further on and so read a longer
  // declaration than this one: what closes it for that reader goes with it.
  int plain = 1;
  for (const char* r = begin; r < end;) {
    const char c = *r++;
    if (c == '>' && --plain == 0) {
      DoctypeEnd e{r, true, 0, 0, nullptr};
      closersFor(scanDoctype(begin, r), e);
      return e;
    }
    if (c == '<') ++plain;
  }
  DoctypeEnd cut{end, false, 0, 0, nullptr};
  closersFor(whole, cut);
  return cut;
}

// A stack of plain values on the heap, doubling as it grows; push is false
// when memory runs out.
template <class T>
struct Stack {
  T* items = nullptr;
  std::uint32_t count = 0;
  std::uint32_t room = 0;

  Stack() = default;
  ~Stack() { libFree(items); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  bool push(const T& value) {
    if (count == room && !grow()) return false;
    items[count++] = value;
    return true;
  }
  T& top() { return items[count - 1]; }

 private:
  bool grow() {
    const std::size_t next = room ? std::size_t{room} * 2 : 64;
    if (next > UINT32_MAX) return false;
    void* bigger = libRealloc(items, next * sizeof(T));
    if (!bigger) return false;
    items = static_cast<T*>(bigger);
    room = static_cast<std::uint32_t>(next);
    return true;
  }
};

class Reader {
 public:
  Reader(const char* begin, const char* end, LogSink& log, ProgressTracker* progress, bool compact)
      : s_{begin, end},
        begin_(begin),
        log_(log),
        progress_(progress),
        compact_(compact),
        arena_(xmlpages::newArena()) {}

  ~Reader() {
    // Whatever did not reach the caller goes.
    if (completed_) XmlNode::releaseNode(completed_);
    releaseUnfinished();
    if (pendingProlog_) XmlNode::releaseNode(pendingProlog_);
    for (int i = 0; i < pendingSheets_.getSize(); ++i)
      XmlNode::releaseNode(static_cast<XmlNode*>(pendingSheets_.elementAt(i)));
    // The document that reached the caller keeps the arena.
    xmlpages::closeArena(arena_);
    xmlpages::releaseArena(arena_);
  }

  bool run(XmlNode** out);
  const char* position() const { return s_.p; }

 private:
  bool text();
  bool cdata();
  bool markup();
  bool openTag();
  void closeTag();
  void finishElement(bool trim);
  void completeRoot(XmlNode* root);
  // A tag's pairs are gathered, then join its node in one go. A name the
  // filter changed and a decoded value are kept in scratch_, at offsets
  // (it may move as it grows) until then; kInPlace marks bytes taken from
  // the text.
  static constexpr int kPairBatch = 16;
  static constexpr std::uint32_t kInPlace = UINT32_MAX;
  struct Pairs {
    XmlAttrSpan spans[kPairBatch];
    std::uint32_t nameAt[kPairBatch];
    std::uint32_t valueAt[kPairBatch];
    int count = 0;
  };
  bool gatherPair(XmlNode* node, Pairs& pairs, const char* name, std::uint32_t nameLength, bool clean,
                  const char* value, std::uint32_t valueLength, std::uint32_t valueAt);
  bool flushPairs(XmlNode* node, Pairs& pairs);
  // The open elements' gathered children join them, innermost first;
  // then the unfinished tree goes.
  void releaseUnfinished() {
    if (!frames_.count) return;
    while (frames_.count) {
      current_ = frames_.top().element;
      adoptGathered();
      --frames_.count;
    }
    XmlNode* root = current_;
    current_ = nullptr;
    XmlNode::releaseNode(root);
  }
  // The children gathered for the innermost open element join it. On
  // failure they go and the read fails.
  bool adoptGathered();
  bool noChildrenYet() const {
    return current_->childCount() == 0 && kids_.count == frames_.items[frames_.count - 1].kidsStart;
  }

  Scan s_;
  const char* begin_;
  LogSink& log_;
  ProgressTracker* progress_;
  bool compact_;
  // The pages of the document being read (null when none could be had:
  // the document's blocks then come from the thread's pages).
  xmlpages::Arena* arena_;
  bool stop_ = false;
  bool failed_ = false;
  // Blanks read before markup in an element without content or children
  // yet: kept when the element ends without a child, dropped when a child
  // follows (the element's content would be trimmed of them anyway).
  const char* pendingLead_ = nullptr;
  std::uint32_t pendingLeadLength_ = 0;
  bool flushLead() {
    if (!pendingLeadLength_) return true;
    const std::uint32_t n = pendingLeadLength_;
    pendingLeadLength_ = 0;
    if (current_ && !current_->appendContentRun(pendingLead_, n)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  // The innermost open element (the last frame's).
  XmlNode* current_ = nullptr;
  // The open elements, outermost first, each with where its children
  // gathered so far begin in kids_: they join it when it ends, in one go.
  struct Frame {
    XmlNode* element;
    std::uint32_t kidsStart;
  };
  Stack<Frame> frames_;
  Stack<LibObject*> kids_;
  XmlNode* completed_ = nullptr;
  XmlNode* pendingProlog_ = nullptr;
  PtrArray pendingSheets_;
  TextBuffer pendingDoctype_;
  TextBuffer pendingInstructions_;
  TextBuffer name_;
  TextBuffer scratch_;
};

bool Reader::run(XmlNode** out) {
  const std::uint64_t failuresBefore = libAllocFailures();
  const bool track = progress_ && s_.end > s_.p;
  if (track) progress_->begin(s_.end - s_.p);
  while (!s_.atEnd() && !stop_ && !failed_) {
    if (current_) {
      if (!text()) continue;
    } else {
      s_.skipSpace();
      if (s_.atEnd()) break;
      const char* lt = s_.find('<');
      if (!lt) {
        s_.p = s_.end;
        break;
      }
      s_.p = lt + 1;
    }
    markup();
  }
  if (!failed_) {
    if (completed_) {
      releaseUnfinished();
    } else {
      while (current_) finishElement(!compact_);
    }
  }
  if (track) progress_->complete();
  if (failed_ || libAllocFailures() != failuresBefore) {
    *out = nullptr;
    return false;
  }
  *out = completed_;
  completed_ = nullptr;
  return true;
}

// Step 1 inside an element. Returns true when markup follows (the position
// is behind its '<'), false when a CDATA section was read instead or the
// text ended.
bool Reader::text() {
  const char* leading = s_.p;
  s_.skipSpace();
  const char* leadingEnd = s_.p;
  if (compact_) leading = leadingEnd;
  const char* lt;
  bool entities = false;
  if (s_.p < s_.end && *s_.p == '<') {
    // Markup right after the blanks (the usual case between elements).
    if (s_.atCdata(true)) {
      cdata();
      return false;
    }
    lt = s_.p;
  } else {
    // The '<' that ends the run, noting a '&' on the way.
    const char* hit = s_.findEither(s_.p, '<', '&');
    entities = hit < s_.end && *hit == '&';
    if (entities) {
      Scan rest{hit, s_.end};
      lt = rest.find('<');
    } else {
      lt = hit < s_.end ? hit : nullptr;
    }
  }
  const char* runEnd = lt ? lt : s_.end;
  const char* run = s_.p;
  s_.p = lt ? lt + 1 : s_.end;
  if (compact_)
    while (runEnd > run && isSpace(runEnd[-1])) --runEnd;
  const std::uint32_t leadLength = static_cast<std::uint32_t>(leadingEnd - leading);
  const std::uint32_t runLength = static_cast<std::uint32_t>(runEnd - run);
  if (runLength) {
    XmlNode* node = current_;
    const std::uint32_t had = node->contentLength();
    const bool joined = node->contentBuffer() != nullptr;
    const bool blank = joined && (had || leadLength);
    const std::uint32_t from = had;
    // One block for all the pieces (a run alone reserves its own room).
    if (((leadLength || blank) && !node->reserveContent(leadLength + (blank ? 1 : 0) + runLength)) ||
        (leadLength && !node->appendContentRun(leading, leadLength)) ||
        (blank && !node->appendContentRun(" ", 1)) || !node->appendContentRun(run, runLength)) {
      failed_ = true;
      return false;
    }
    if (entities) node->unescapeContentFrom(joined ? from : 0);
  } else if (leadLength && noChildrenYet()) {
    if (!current_->contentBuffer()) {
      pendingLead_ = leading;
      pendingLeadLength_ = leadLength;
    } else if (!current_->appendContentRun(leading, leadLength)) {
      failed_ = true;
      return false;
    }
  }
  if (!lt) return false;
  if (s_.atCdata(false)) {
    if (!flushLead()) return false;
    s_.p = lt;
    cdata();
    return false;
  }
  return true;
}

// Step 2: the position is on "<![CDATA[". Consecutive sections join one
// content; text between a section and the next '<' is not kept.
bool Reader::cdata() {
  for (;;) {
    s_.p += 9;
    const char* close = s_.findString(s_.p, "]]>", 3);
    const char* stop = close ? close : s_.end;
    if (!current_ || !current_->appendContentRun(s_.p, static_cast<std::uint32_t>(stop - s_.p))) {
      failed_ = true;
      return false;
    }
    current_->setCdata(true);
    s_.p = close ? close + 3 : s_.end;
    const char* lt = s_.find('<');
    if (!lt) {
      s_.p = s_.end;
      return true;
    }
    s_.p = lt;
    if (!s_.startsWith("<![CDATA[", 9)) break;
  }
  ++s_.p;
  markup();
  return true;
}

// Step 3: the position is just behind a '<'.
bool Reader::markup() {
  const char kind = s_.peek();
  if (pendingLeadLength_ && (kind == '!' || kind == '?' || kind == '/') && !flushLead()) return false;
  s_.skipSpace();
  if (s_.atEnd()) {
    stop_ = true;
    return false;
  }
  if (kind == '!') {
    if (s_.startsWith("!--", 3)) {
      const char* close = s_.findString(s_.p + 3, "-->", 3);
      if (!close) {
        log_.logError("Unclosed comment");
        s_.p = s_.end;
        stop_ = true;
        return false;
      }
      s_.p = close + 3;
    } else if (s_.startsWithNoCase("!DOCTYPE", 8)) {
      // The declaration is kept as text; nothing in it is interpreted.
      pendingDoctype_.appendChar('<');
      const DoctypeEnd end = findDoctypeEnd(s_.p, s_.end);
      pendingDoctype_.appendBytes(s_.p, static_cast<std::uint32_t>(end.stop - s_.p));
      s_.p = end.stop;
      if (!end.closed) log_.logError("Failed to parse DTD");
      // A text cut off, or closed only by counting brackets past a stray
      // quote or comment start, is kept closed for a reader that takes
      // literals and comments whole, so that writing it cannot swallow the
      // element that follows it.
      if (end.openQuote) pendingDoctype_.appendChar(end.openQuote);
      if (end.openCloser) pendingDoctype_.append(end.openCloser);
      pendingDoctype_.appendRepeated('>', static_cast<std::uint32_t>(end.depth));
      pendingDoctype_.appendChar('\n');
    } else {
      const char* gt = s_.find('>');
      s_.p = gt ? gt + 1 : s_.end;
    }
    return true;
  }
  if (kind == '?') {
    ++s_.p;
    const bool prolog = s_.startsWithNoCase("xml ", 4);
    const bool sheet = !prolog && s_.startsWithNoCase("xml-stylesheet", 14);
    if (prolog || sheet) {
      const char* nameEnd = s_.runUntil(kTagNameStop);
      name_.clear();
      name_.appendBytes(s_.p, static_cast<std::uint32_t>(nameEnd - s_.p));
      s_.p = nameEnd;
      s_.skipSpace();
      if (s_.peek() == '/') ++s_.p;
      XmlNode* node = XmlNode::createRoot(name_.getString());
      if (!node) {
        failed_ = true;
        return false;
      }
      if (prolog) {
        if (pendingProlog_) XmlNode::releaseNode(pendingProlog_);
        pendingProlog_ = node;
      } else if (!pendingSheets_.append(node)) {
        XmlNode::releaseNode(node);
        failed_ = true;
        return false;
      }
      readPrologLineAttributes(s_, node);
    } else {
      const char* close = s_.findStringNoCase(s_.p, "?>", 2);
      const char* stop = close ? close + 2 : s_.end;
      pendingInstructions_.appendTwoChars('<', '?');
      pendingInstructions_.appendBytes(s_.p, static_cast<std::uint32_t>(stop - s_.p));
      // An instruction cut off by the end of the text is kept closed.
      if (!close) pendingInstructions_.appendTwoChars('?', '>');
      pendingInstructions_.appendChar('\n');
      s_.p = stop;
    }
    return true;
  }
  if (kind == '/') {
    closeTag();
    return true;
  }
  return openTag();
}

void Reader::closeTag() {
  if (progress_) {
    bool abort = false;
    progress_->setAmountDone(s_.p - begin_, abort);
  }
  const char* q = s_.p;
  while (q < s_.end && *q != '>' && *q != '<') ++q;
  if (q < s_.end && *q == '>') {
    s_.p = q + 1;
  } else if (q < s_.end) {
    s_.p = q;
    log_.logError("Error in closing tag");
    if (current_) log_.logData("error_tag", current_->tag());
  } else {
    s_.p = s_.end;
  }
  if (current_) finishElement(!compact_);
}

bool Reader::adoptGathered() {
  const std::uint32_t start = frames_.top().kidsStart;
  const int n = static_cast<int>(kids_.count - start);
  if (!n) return true;
  if (XmlTreeOps::adoptReadChildren(current_, kids_.items + start, n)) {
    kids_.count = start;
    return true;
  }
  XmlTreeOps::detachBegun(static_cast<XmlNode*>(kids_.items[start]));
  for (std::uint32_t i = start; i < kids_.count; ++i) XmlNode::releaseNode(static_cast<XmlNode*>(kids_.items[i]));
  kids_.count = start;
  failed_ = true;
  return false;
}

void Reader::finishElement(bool trim) {
  if (!flushLead()) return;
  XmlNode* node = current_;
  if (!adoptGathered()) return;
  if (trim && node->childCount() > 0 && node->contentBuffer()) {
    node->trimContent();
    if (!node->contentLength()) node->releaseContent();
  }
  --frames_.count;
  current_ = frames_.count ? frames_.top().element : nullptr;
  if (!current_) completeRoot(node);
}

void Reader::completeRoot(XmlNode* root) {
  if (pendingProlog_) {
    root->setPrologNode(pendingProlog_);
    pendingProlog_ = nullptr;
  }
  for (int i = 0; i < pendingSheets_.getSize(); ++i)
    root->addStylesheetNode(static_cast<XmlNode*>(pendingSheets_.elementAt(i)));
  pendingSheets_.removeAll();
  root->setDoctypeText(pendingDoctype_.getString());
  root->setInstructionsText(pendingInstructions_.getString());
  if (completed_) XmlNode::releaseNode(completed_);
  completed_ = root;
}

// A pair of the tag. The name keeps its name bytes only ("A" in front of
// a leading digit, '-' or '.'); a name that filters to nothing adds no
// pair. A clean name (name bytes only) is taken in place.
bool Reader::gatherPair(XmlNode* node, Pairs& pairs, const char* name, std::uint32_t nameLength, bool clean,
                        const char* value, std::uint32_t valueLength, std::uint32_t valueAt) {
  const int k = pairs.count;
  if (clean && (!nameLength || !xmlnames::needsLetterPrefix(name[0]))) {
    if (!nameLength) return true;
    pairs.spans[k].name = name;
    pairs.spans[k].nameLength = nameLength;
    pairs.nameAt[k] = kInPlace;
  } else {
    name_.clear();
    if (!name_.appendBytes(name, nameLength)) return false;
    name_.keepNameChars();
    if (!name_.getSize()) return true;
    const std::uint32_t at = scratch_.getSize();
    const bool prefix = xmlnames::needsLetterPrefix(name_.getString()[0]);
    if ((prefix && !scratch_.appendChar('A')) || !scratch_.appendBytes(name_.getString(), name_.getSize()))
      return false;
    pairs.spans[k].name = nullptr;
    pairs.spans[k].nameLength = scratch_.getSize() - at;
    pairs.nameAt[k] = at;
  }
  pairs.spans[k].value = value;
  pairs.spans[k].valueLength = valueLength;
  pairs.valueAt[k] = valueAt;
  pairs.count = k + 1;
  return pairs.count < kPairBatch || flushPairs(node, pairs);
}

bool Reader::flushPairs(XmlNode* node, Pairs& pairs) {
  if (!pairs.count) return true;
  const char* base = scratch_.getString();
  for (int i = 0; i < pairs.count; ++i) {
    if (pairs.nameAt[i] != kInPlace) pairs.spans[i].name = base + pairs.nameAt[i];
    if (pairs.valueAt[i] != kInPlace) pairs.spans[i].value = base + pairs.valueAt[i];
  }
  const bool ok = node->addReadAttributes(pairs.spans, pairs.count);
  pairs.count = 0;
  scratch_.clear();
  return ok;
}

bool Reader::openTag() {
  // The name bytes first: a name that ends at a stop holds nothing the
  // filter would drop.
  const char* nameEnd = s_.runUntil(kNotName);
  const bool cleanTag = nameEnd < s_.end && is(*nameEnd, kTagNameStop);
  if (!cleanTag) nameEnd = s_.runFrom(nameEnd, kTagNameStop);
  if (nameEnd >= s_.end) {
    s_.p = s_.end;
    stop_ = true;
    return false;
  }
  const char* name = s_.p;
  s_.p = nameEnd;
  s_.skipSpace();
  bool selfClosing = false;
  if (s_.peek() == '/') {
    selfClosing = true;
    ++s_.p;
  }
  // The document's nodes are cut from the reader's arena.
  XmlNode* node = XmlNode::takeReadNode(arena_);
  if (!node) {
    failed_ = true;
    return false;
  }
  // The node joins the tree bare, then takes its name (its blocks come
  // from the document's arena).
  if (current_) {
    bool joined;
    const std::uint32_t start = frames_.top().kidsStart;
    XmlNode* lastBegun = kids_.count > start ? static_cast<XmlNode*>(kids_.top()) : nullptr;
    if (XmlTreeOps::beginReadChild(current_, node, lastBegun)) {
      joined = kids_.push(node);
      if (!joined) XmlTreeOps::detachBegun(node);
    } else {
      // A node not cut from the document's pages (a recycled one) joins at
      // once, behind the children gathered before it.
      joined = adoptGathered() && current_->appendChild(node);
    }
    if (!joined) {
      XmlNode::releaseNode(node);
      failed_ = true;
      return false;
    }
    pendingLeadLength_ = 0;
  } else if (!node->makeRoot()) {
    XmlNode::releaseNode(node);
    failed_ = true;
    return false;
  } else if (arena_) {
    xmlpages::retainArena(arena_);
    node->document()->arena = arena_;
  }
  if (!frames_.push({node, kids_.count})) {
    // A child is gathered or joined already and goes with the tree.
    if (!current_) XmlNode::releaseNode(node);
    failed_ = true;
    return false;
  }
  // The tag filter drops '<' with every other non-name byte.
  const std::uint32_t tagLength = static_cast<std::uint32_t>(nameEnd - name);
  if (cleanTag) {
    node->setNameTag(name, tagLength, s_.end - name >= static_cast<std::ptrdiff_t>(XmlNode::kInlineTagSize));
  } else {
    node->setTagBytes(name, tagLength);
  }
  current_ = node;
  s_.skipSpace();
  Pairs pairs;
  while (!s_.atEnd() && *s_.p != '>') {
    const char* start = s_.p;
    // 1. The name.
    const char* attrName = s_.p;
    const char* attrEnd = s_.runUntil(kNotName);
    const bool cleanName = attrEnd >= s_.end || is(*attrEnd, kAttrNameStop);
    if (!cleanName) attrEnd = s_.runFrom(attrEnd, kAttrNameStop);
    s_.p = attrEnd;
    // 2. The value, taken in place unless entities need decoding.
    s_.skipSpace();
    const char* value = "";
    std::uint32_t valueLength = 0;
    std::uint32_t valueAt = kInPlace;
    if (s_.peek() == '=') {
      ++s_.p;
      s_.skipSpace();
      char quote = 0;
      if (s_.peek() == '"' || s_.peek() == '\'') quote = *s_.p++;
      const char* q;
      bool entities;
      if (quote) {
        // The closing quote, noting a '&' on the way.
        q = s_.findEither(s_.p, quote, '&');
        entities = q < s_.end && *q == '&';
        if (entities) {
          Scan rest{q, s_.end};
          q = rest.find(quote);
        }
      } else {
        q = s_.p;
        while (q < s_.end && *q != '"' && *q != '\'') ++q;
        entities = std::memchr(s_.p, '&', static_cast<std::size_t>(q - s_.p)) != nullptr;
      }
      if (!q) q = s_.end;
      value = s_.p;
      valueLength = static_cast<std::uint32_t>(q - s_.p);
      s_.p = q;
      // 3. Entities, numeric references left as written.
      if (entities) {
        const std::uint32_t at = scratch_.getSize();
        if (!scratch_.appendBytes(value, valueLength)) {
          failed_ = true;
          return false;
        }
        valueLength = xmlnames::decodeEntities(scratch_.pointerAt(at), valueLength);
        scratch_.truncateAt(at + valueLength);
        valueAt = at;
      }
      // 4. The closing quote.
      if (s_.peek() == '"' || s_.peek() == '\'') ++s_.p;
    }
    // 5. The pair, unless the name filters to nothing.
    if (!gatherPair(node, pairs, attrName, static_cast<std::uint32_t>(attrEnd - attrName), cleanName, value,
                    valueLength, valueAt)) {
      failed_ = true;
      return false;
    }
    // 6. Blanks and a '/'.
    s_.skipSpace();
    if (s_.peek() == '/') {
      selfClosing = true;
      ++s_.p;
      s_.skipSpace();
    }
    if (s_.p == start) ++s_.p;  // a byte no step takes
  }
  if (!flushPairs(node, pairs)) {
    failed_ = true;
    return false;
  }
  if (!s_.atEnd()) ++s_.p;
  if (selfClosing) finishElement(false);
  return true;
}

}  // namespace

bool XmlParser::parseRange(const char* begin, const char* end, std::uint32_t* consumed, LogSink* log,
                           ProgressTracker* progress, XmlNode** out, bool compact) {
  if (!out) return false;
  *out = nullptr;
  SilentLog silent;
  Reader reader(begin, end, log ? *log : silent, progress, compact);
  const bool ok = reader.run(out);
  if (consumed) *consumed = static_cast<std::uint32_t>(reader.position() - begin);
  return ok;
}

bool XmlParser::parse(TextCursor& cursor, LogSink* log, ProgressTracker* progress, XmlNode** out,
                      bool compact) {
  if (!out) return false;
  const TextBuffer& text = cursor.textBuffer();
  const std::uint32_t at = static_cast<std::uint32_t>(cursor.position());
  const char* begin = text.getString() + at;
  const char* end = begin + std::strlen(begin);
  std::uint32_t consumed = 0;
  const bool ok = parseRange(begin, end, &consumed, log, progress, out, compact);
  cursor.setPosition(static_cast<std::int32_t>(at + consumed));
  return ok;
}

void XmlParser::parsePrologLineAttr(TextCursor& cursor, XmlNode* node, LogSink* /*log*/) {
  const TextBuffer& text = cursor.textBuffer();
  const std::uint32_t at = static_cast<std::uint32_t>(cursor.position());
  const char* begin = text.getString() + at;
  Scan s{begin, begin + std::strlen(begin)};
  readPrologLineAttributes(s, node);
  cursor.setPosition(static_cast<std::int32_t>(at + (s.p - begin)));
}

bool XmlNode::parseStylesheetLine(const char* text, LogSink* /*log*/) {
  if (!text) return false;
  Scan s{text, text + std::strlen(text)};
  const char* lt = s.find('<');
  if (!lt) return false;
  s.p = lt + 1;
  s.skipSpace();
  if (s.atEnd() || !s.startsWithNoCase("?xml-stylesheet", 15)) return false;
  const char* nameEnd = s.runUntil(kTagNameStop);
  TextBuffer name;
  name.appendBytes(s.p, static_cast<std::uint32_t>(nameEnd - s.p));
  s.p = nameEnd;
  s.skipSpace();
  if (s.peek() == '/') ++s.p;
  XmlNode* node = createRoot(name.getString());
  if (!node) return false;
  readPrologLineAttributes(s, node);
  if (document_ && document_->isLive()) {
    addStylesheetNode(node);
  } else {
    releaseNode(node);
  }
  return true;
}

bool XmlParser::parseText(const TextBuffer& text, LogSink* log, ProgressTracker* progress, XmlNode** out,
                          bool compact) {
  const char* begin = text.getString();
  return parseRange(begin, begin + std::strlen(begin), nullptr, log, progress, out, compact);
}

bool XmlParser::parseChars(const char* bytes, std::uint32_t length, ProgressTracker* progress, XmlNode** out,
                           bool compact) {
  if (!bytes) length = 0;
  const char* end = bytes ? bytes + strnlen(bytes, length) : bytes;
  return parseRange(bytes, end, nullptr, nullptr, progress, out, compact);
}

bool XmlParser::parseBytes(const ByteBuffer& bytes, ProgressTracker* progress, LogSink* log, XmlNode** out,
                           bool compact) {
  const char* begin = reinterpret_cast<const char*>(bytes.getData());
  const std::uint32_t n = begin ? bytes.getSize() : 0;
  const char* end = begin ? begin + strnlen(begin, n) : begin;
  return parseRange(begin, end, nullptr, log, progress, out, compact);
}

bool XmlParser::convertToUtf8(ByteBuffer& bytes, LogSink* log) {
  bool converted = false;
  return convertToUtf8(bytes, log, converted);
}

bool XmlParser::convertToUtf8(ByteBuffer& bytes, LogSink* log, bool& converted) {
  converted = false;
  const std::uint32_t n = bytes.getSize();
  if (!n) return false;
  SilentLog silent;
  LogSink& sink = log ? *log : silent;
  const std::uint8_t* d = bytes.getData();
  if (n >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF))) {
    const int from = d[0] == 0xFF ? 1200 : 1201;
    ByteBuffer utf8;
    CodePageConverter converter;
    converter.convert(from, 65001, d, n, utf8, sink);
    // A mark that came through the conversion is dropped with the others.
    if (utf8.getSize() >= 3 && utf8.getData()[0] == 0xEF && utf8.getData()[1] == 0xBB &&
        utf8.getData()[2] == 0xBF)
      utf8.removeFirst(3);
    bytes.moveFrom(utf8);
    converted = true;
    return true;
  }
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
    bytes.removeFirst(3);
    return true;
  }
  const char* text = reinterpret_cast<const char*>(d);
  Scan s{text, text + n};
  const char* decl = s.findStringNoCase(text, "<?xml", 5);
  if (!decl) return true;
  s.p = decl;
  const char* gt = s.find('>');
  if (!gt) return true;
  TextBuffer copy;
  copy.appendBytes(decl, static_cast<std::uint32_t>(gt - decl));
  copy.removeChar(' ');
  copy.toLower();
  int at = copy.indexOf("encoding=\"");
  if (at < 0) at = copy.indexOf("encoding='");
  if (at < 0) return true;
  const char* nameStart = copy.getString() + at + 10;
  const char* nameEnd = std::strchr(nameStart, '"');
  if (!nameEnd) nameEnd = std::strchr(nameStart, '\'');
  if (!nameEnd) return true;
  TextBuffer charset;
  charset.appendBytes(nameStart, static_cast<std::uint32_t>(nameEnd - nameStart));
  if (!charset.getSize() || !isKnownCharset(charset)) return true;
  if (charset.equalsNoCase("utf-8")) return true;
  ByteBuffer utf8;
  CodePageConverter converter;
  converter.convertFromCharset(charset, 65001, d, n, utf8, sink);
  bytes.moveFrom(utf8);
  converted = true;
  return true;
}

void XmlParser::markUtf8(XmlNode* root, bool converted) {
  if (!root) return;
  TextBuffer encoding;
  bool found = false;
  root->getEncoding(encoding, found);
  if (!found) return;
  if (converted || encoding.equalsNoCase("utf-16") || encoding.equalsNoCase("ucs-2") ||
      encoding.equalsNoCase("unicode"))
    root->setEncoding("utf-8");
}

bool XmlParser::loadBytes(ByteBuffer& bytes, ProgressTracker* progress, LogSink* log, XmlNode** out,
                          bool compact) {
  SilentLog silent;
  LogSink& sink = log ? *log : silent;
  bool converted = false;
  if (!convertToUtf8(bytes, &sink, converted)) {
    sink.logError("Failed to convert XML data to utf-8 internal representation");
    if (out) *out = nullptr;
    return false;
  }
  const bool ok = parseBytes(bytes, progress, &sink, out, compact);
  if (ok && out) markUtf8(*out, converted);
  return ok;
}

}  // namespace complib
