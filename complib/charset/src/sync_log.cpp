// The log tree, the context stack and the locked log of the components.
#include "complib/core/sync_log.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "complib/core/multi_form_text.h"
#include "complib/core/object_pool.h"
#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"
#include "platform/native_file.h"

namespace complib {

namespace {

// Nesting deeper than this is refused like a full context: the renderers
// and the destructor walk the tree recursively.
constexpr int kMaxDepth = 1000;

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at s (at most n bytes), with its
// code point; 0 when the bytes there are malformed, with `bad` set to the
// number of bytes that form its maximal ill-formed prefix (at least 1).
std::uint32_t decodeUtf8(const unsigned char* s, std::uint32_t n, std::uint32_t& cp, std::uint32_t& bad) {
  // The first byte is read without a check, so n must be at least 1; the loops that call this stop
  // at n == 0.
  const unsigned char b0 = s[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::uint32_t len;
  // The range allowed for the second byte. The lead bytes below narrow it: E0 and F0 raise lo to
  // shut out overlong forms, ED lowers hi to shut out surrogates, and F4 lowers hi to stay within
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could begin nothing but overlong forms, so they fall through to the malformed case
  // with the stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::uint32_t k = 1; k < len; ++k) {
    // A position past the end counts as 0, which fails both range tests, so a cut-off sequence is
    // malformed. E2 82 at the end of the text gives bad = 2, and the caller replaces both bytes
    // with one U+FFFD.
    const unsigned char b = k < n ? s[k] : 0;
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      bad = k;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// Characters XML 1.0 documents may hold.
bool isXmlChar(std::uint32_t cp) {
  // Surrogates need no test here, as decodeUtf8 has already rejected them.
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

// The text with every byte or character XML cannot carry replaced by U+FFFD.
void appendXmlChars(TextBuffer& out, const char* text) {
  // Good characters just lengthen the run, which is copied in one piece when a bad one turns up or
  // the text ends. For 'a', 'b', 0x01, 'c' the run reaches 2, "ab" and U+FFFD are appended, one
  // byte is skipped, and the last append adds "c".
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text));
  std::uint32_t run = 0;  // bytes of s that can be copied as they are
  while (run < n) {
    std::uint32_t cp = 0, bad = 0;
    const std::uint32_t len = decodeUtf8(s + run, n - run, cp, bad);
    if (len != 0 && isXmlChar(cp)) {
      run += len;
      continue;
    }
    out.appendBytes(s, run);
    out.append(kReplacement);
    // A well-formed character that XML forbids is skipped whole, a malformed prefix by its bad
    // bytes. Both are at least 1, so the loop advances.
    const std::uint32_t skip = len != 0 ? len : bad;
    s += run + skip;
    n -= run + skip;
    run = 0;
  }
  out.appendBytes(s, run);
}

// CDATA sections holding the text; every "]]>" is split across two
// sections, so none ends early.
void appendCdataSections(TextBuffer& out, const char* text) {
  out.append("<![CDATA[");
  TextBuffer piece;
  for (const char* p = text;;) {
    const char* m = std::strstr(p, "]]>");
    if (m == nullptr) {
      appendXmlChars(out, p);
      break;
    }
    piece.clear();
    // The two brackets stay in this section and the '>' opens the next, so "a]]>b" becomes a
    // section with "a]]" and one with ">b". The copy in piece is needed because appendXmlChars
    // reads up to a NUL.
    piece.appendBytes(p, static_cast<std::uint32_t>(m - p) + 2);
    appendXmlChars(out, piece.getString());
    out.append("]]><![CDATA[");
    p = m + 2;  // the '>' starts the next section
  }
  out.append("]]>");
}

// Accepts ASCII alone, which is what lets appendXmlName narrow an accepted code point to a char.
bool isNameStart(std::uint32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_';
}
bool isNameChar(std::uint32_t cp) {
  return isNameStart(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.';
}

// The tag as an XML name: every character that cannot stand at its place
// (anything but ASCII letters, digits, '_', '-' and '.', and no digit, '-'
// or '.' first) becomes one '_'; an empty tag becomes "_". The colon is
// replaced too, as a parser that reads namespaces would take it for a
// prefix.
void appendXmlName(TextBuffer& out, const char* tag) {
  const auto* s = reinterpret_cast<const unsigned char*>(tag);
  std::uint32_t n = static_cast<std::uint32_t>(std::strlen(tag));
  if (n == 0) {
    out.appendChar('_');
    return;
  }
  bool first = true;
  while (n > 0) {
    std::uint32_t cp = 0, bad = 0;
    std::uint32_t len = decodeUtf8(s, n, cp, bad);
    const bool ok = len != 0 && (first ? isNameStart(cp) : isNameChar(cp));
    out.appendChar(ok ? static_cast<char>(cp) : '_');
    // A malformed prefix counts as one character and so gives one '_', however many bytes it has.
    if (len == 0) len = bad;
    s += len;
    n -= len;
    // Cleared even when the first character was replaced, since '_' is itself a valid start:
    // "1a-2" becomes "_a-2".
    first = false;
  }
}

void appendXmlText(TextBuffer& out, const char* text) {
  if (LogNode::needsCdata(text))
    appendCdataSections(out, text);
  else
    appendXmlChars(out, text);
}

}  // namespace

// ---- LogNode ---------------------------------------------------------------

LogNode::LogNode() = default;

LogNode::~LogNode() {
  deleteContents();
}

// Returns null instead of throwing when memory runs out; callers test for that.
LogNode* LogNode::create() {
  return new (std::nothrow) LogNode();
}

// The pointers are cleared after release so that a later call, such as the one from the
// destructor, does not hand back the same buffer twice.
void LogNode::freeParts() {
  ObjectPool::releaseTextBuffer(tag_);
  tag_ = nullptr;
  ObjectPool::releaseTextBuffer(text_);
  text_ = nullptr;
}

// The old parts go first, so neither argument may point into this node's own tag or text. A null
// argument leaves its part null and is no failure here; the setters check for the parts their kind
// needs.
bool LogNode::replaceParts(const char* tag, const char* text) {
  freeParts();
  bool ok = true;
  if (tag != nullptr) {
    tag_ = TextBuffer::createFrom(tag);
    ok = tag_ != nullptr;
  }
  if (text != nullptr) {
    text_ = TextBuffer::createFrom(text);
    ok = ok && text_ != nullptr;
  }
  return ok;
}

// Makes the node an empty context. An existing child array is emptied and kept, which is the usual
// case for a node from the pool, because releaseContents leaves the array in place.
bool LogNode::setContext(const char* name) {
  if (children_ != nullptr) {
    children_->deleteAll();
  } else {
    children_ = PtrArray::create();
  }
  const bool ok = replaceParts(name, nullptr);
  kind_ = 'C';
  return ok && tag_ != nullptr && children_ != nullptr;
}

// The kind is set even when the text could not be copied, so a false result means the node is
// incomplete and should not be added; addEntry deletes it then. Null text also gives false.
bool LogNode::setError(const char* text) {
  const bool ok = replaceParts(nullptr, text);
  kind_ = 'E';
  return ok && text_ != nullptr;
}

bool LogNode::setInfo(const char* text) {
  const bool ok = replaceParts(nullptr, text);
  kind_ = 'I';
  return ok && text_ != nullptr;
}

bool LogNode::setRaw(const char* text) {
  const bool ok = replaceParts(nullptr, text);
  kind_ = 'X';
  return ok && text_ != nullptr;
}

// Needs both parts: a null tag or value gives false although replaceParts itself accepts it.
bool LogNode::setTagValue(const char* tag, const char* value) {
  const bool ok = replaceParts(tag, value);
  kind_ = 'T';
  return ok && tag_ != nullptr && text_ != nullptr;
}

int LogNode::childCount() const {
  return children_ != nullptr ? children_->getSize() : 0;
}

LogNode* LogNode::childAt(int i) const {
  return children_ != nullptr ? static_cast<LogNode*>(children_->elementAt(i)) : nullptr;
}

// A node that was never made a context has no child array and takes no children.
bool LogNode::canAddChild() const {
  return children_ != nullptr && children_->getSize() < kMaxChildren;
}

// Takes ownership of the node in every case. On failure it is deleted here, so the caller must not
// touch it after a false result.
bool LogNode::addChild(LogNode* node) {
  if (node == nullptr) return false;
  if (children_ == nullptr || !children_->append(node)) {
    delete node;
    return false;
  }
  return true;
}

// Entries such as errors stay, and so does a context that holds anything. The element is popped
// before the delete so that the array never holds a dangling pointer.
void LogNode::pruneEmptyLastChild() {
  if (children_ == nullptr) return;
  auto* last = static_cast<LogNode*>(children_->lastElement());
  if (last != nullptr && last->isContext() && last->childCount() == 0) {
    children_->pop();
    delete last;
  }
}

// Empties the node for reuse. Each child goes back through the pool, which may come here again for
// its own children, and the array is kept for the next setContext. deleteContents is the final
// counterpart and frees the array too.
void LogNode::releaseContents() {
  freeParts();
  if (children_ == nullptr) return;
  for (int i = 0; i < children_->getSize(); ++i)
    ObjectPool::releaseLogNode(static_cast<LogNode*>(children_->elementAt(i)));
  children_->removeAll();
}

// ---- pooling ---------------------------------------------------------------

LogNode* ObjectPool::takeLogNode() {
  // The casts retrace those of releaseLogNode in reverse. The void pointer was made from a
  // LibObject pointer, so it has to become one again before the step down to LogNode.
  if (void* p = popRecycled(Kind::LogNode)) return static_cast<LogNode*>(static_cast<LibObject*>(p));
  return LogNode::create();
}

void ObjectPool::releaseLogNode(LogNode* node) {
  if (node == nullptr) return;
  auto reset = [](void* p) { static_cast<LogNode*>(static_cast<LibObject*>(p))->releaseContents(); };
  // A node the pool does not keep is deleted, and its destructor then frees the contents.
  if (!keepRecycled(Kind::LogNode, static_cast<LibObject*>(node), reset)) delete node;
}

void LogNode::deleteContents() {
  freeParts();
  if (children_ != nullptr) {
    children_->deleteAll();
    delete children_;
    children_ = nullptr;
  }
}

// A null text needs no section. Text without these characters is written plainly, through
// appendXmlChars alone.
bool LogNode::needsCdata(const char* text) {
  if (text == nullptr) return false;
  return std::strpbrk(text, "\n\t&<>") != nullptr;
}

// A node lacking a part its kind needs is left out whole, so no start tag is written without its
// end tag. Each level indents by two spaces: depth 3 gives six.
void LogNode::renderXml(TextBuffer& out, int depth) const {
  const std::uint32_t indent = static_cast<std::uint32_t>(2 * depth);
  switch (kind_) {
    case 'E':
    case 'I':
      if (text_ == nullptr) return;
      out.appendRepeated(' ', indent);
      out.append(kind_ == 'E' ? "<error>" : "<info>");
      appendXmlText(out, text_->getString());
      out.append(kind_ == 'E' ? "</error>\r\n" : "</info>\r\n");
      return;
    case 'X':
      if (text_ == nullptr) return;
      out.appendRepeated(' ', indent);
      // Raw text goes out as it is, with no escaping or character replacement, so whoever logs it
      // must supply well-formed XML.
      out.append(text_->getString());
      out.append("\r\n");
      return;
    case 'T':
      if (tag_ == nullptr || text_ == nullptr) return;
      out.appendRepeated(' ', indent);
      out.appendChar('<');
      appendXmlName(out, tag_->getString());
      out.appendChar('>');
      appendXmlText(out, text_->getString());
      out.appendTwoChars('<', '/');
      appendXmlName(out, tag_->getString());
      out.append(">\r\n");
      return;
    case 'C':
      if (tag_ == nullptr || children_ == nullptr) return;
      out.appendRepeated(' ', indent);
      out.appendChar('<');
      appendXmlName(out, tag_->getString());
      out.append(">\r\n");
      // Children are never null, as addChild refuses null, and the recursion is bounded by the
      // depth limit in ContextLog::enter.
      for (int i = 0; i < children_->getSize(); ++i) childAt(i)->renderXml(out, depth + 1);
      out.appendRepeated(' ', indent);
      out.appendTwoChars('<', '/');
      appendXmlName(out, tag_->getString());
      out.append(">\r\n");
      return;
    default:
      return;
  }
}

// Unlike the XML form, raw entries are escaped here like the others, so their markup shows as
// text. Nesting comes from the blockquote elements, so no depth is passed.
void LogNode::renderHtml(TextBuffer& out) const {
  switch (kind_) {
    case 'E':
    case 'I':
    case 'X':
      if (text_ == nullptr) return;
      out.appendXmlEscaped(text_->getString());
      out.append("<br>\r\n");
      return;
    case 'T':
      if (tag_ == nullptr || text_ == nullptr) return;
      out.appendXmlEscaped(tag_->getString());
      out.append(": ");
      out.appendXmlEscaped(text_->getString());
      out.append("<br>\r\n");
      return;
    case 'C':
      if (tag_ == nullptr || children_ == nullptr) return;
      out.appendXmlEscaped(tag_->getString());
      out.append(":<blockquote>\r\n");
      for (int i = 0; i < children_->getSize(); ++i) childAt(i)->renderHtml(out);
      out.append("</blockquote>\r\n");
      return;
    default:
      return;
  }
}

void LogNode::renderText(TextBuffer& out, int depth) const {
  const std::uint32_t indent = static_cast<std::uint32_t>(2 * depth);
  switch (kind_) {
    case 'E':
    case 'I':
    case 'X':
      if (text_ == nullptr) return;
      out.appendRepeated(' ', indent);
      out.append(text_->getString());
      out.append("\r\n");
      return;
    case 'T':
      if (tag_ == nullptr || text_ == nullptr) return;
      out.appendRepeated(' ', indent);
      out.append(tag_->getString());
      out.append(": ");
      out.append(text_->getString());
      out.append("\r\n");
      return;
    case 'C':
      if (tag_ == nullptr || children_ == nullptr) return;
      out.appendRepeated(' ', indent);
      out.append(tag_->getString());
      out.append(":\r\n");
      for (int i = 0; i < children_->getSize(); ++i) childAt(i)->renderText(out, depth + 1);
      // The closing line repeats the name at the context's own indent, so a context "A" opens with
      // "A:" and ends with "--A".
      out.appendRepeated(' ', indent);
      out.append("--");
      out.append(tag_->getString());
      out.append("\r\n");
      return;
    default:
      return;
  }
}

// ---- ContextLog ------------------------------------------------------------

ContextLog::ContextLog() {
  startRoot();
}

ContextLog::~ContextLog() {
  ObjectPool::releaseLogNode(root_);
  root_ = nullptr;
}

// The lanes are cleared first because their stacks point into the old tree. On failure root_ is
// left as it was, which after reset means null; the methods that use the root allow for that, and
// entries are then refused.
void ContextLog::startRoot() {
  lanes_.clear();
  LogNode* root = ObjectPool::takeLogNode();
  if (root == nullptr) return;
  if (!root->setContext(kRootName)) {
    ObjectPool::releaseLogNode(root);
    return;
  }
  root_ = root;
}

void ContextLog::reset() {
  ObjectPool::releaseLogNode(root_);
  root_ = nullptr;
  startRoot();
}

// Each thread has its own lane, with its stack of open contexts, refusal count and debug depth.
// The pointer returned is good until a lane is added or erased.
const ContextLog::Lane* ContextLog::findLane() const {
  const std::thread::id self = std::this_thread::get_id();
  for (const Lane& lane : lanes_)
    if (lane.thread == self) return &lane;
  return nullptr;
}

// Creates the lane on first use, or returns null when memory runs out. The const_cast only undoes
// the const added by findLane.
ContextLog::Lane* ContextLog::laneForWrite() {
  if (const Lane* lane = findLane()) return const_cast<Lane*>(lane);
  try {
    lanes_.push_back(Lane{std::this_thread::get_id(), {}, 0, 0});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &lanes_.back();
}

// Removes a lane that carries no state, so threads that have finished their contexts leave nothing
// behind. The other lanes may move, so no lane pointer may be used after this call.
void ContextLog::dropLaneIfIdle(const Lane* lane) {
  if (lane == nullptr || !lane->open.empty() || lane->refused != 0 || lane->debugDepth != 0) return;
  lanes_.erase(lanes_.begin() + (lane - lanes_.data()));
}

// A thread with no open context logs straight into the root, which may be null.
LogNode* ContextLog::innermost() const {
  const Lane* lane = findLane();
  return lane != nullptr && !lane->open.empty() ? lane->open.back() : root_;
}

int ContextLog::openCount() const {
  if (root_ == nullptr) return 0;
  const Lane* lane = findLane();
  // The root counts as one open context, so a thread with two of its own gets 3.
  return 1 + (lane != nullptr ? static_cast<int>(lane->open.size()) : 0);
}

int ContextLog::refusedCount() const {
  const Lane* lane = findLane();
  return lane != nullptr ? lane->refused : 0;
}

std::int32_t ContextLog::debugDepth() const {
  const Lane* lane = findLane();
  return lane != nullptr ? lane->debugDepth : 0;
}

void ContextLog::setDebugDepth(std::int32_t depth) {
  if (depth < 0) depth = 0;
  // Depth 0 is also what a missing lane reports, so no lane is created for it, and an existing one
  // may now be dropped.
  if (depth == 0) {
    if (Lane* lane = const_cast<Lane*>(findLane())) {
      lane->debugDepth = 0;
      dropLaneIfIdle(lane);
    }
    return;
  }
  if (Lane* lane = laneForWrite()) lane->debugDepth = depth;
}

// Opens a context below this thread's innermost one. A refused enter is counted, so that the
// matching leave takes back the refusal and does not close a context that is really open.
bool ContextLog::enter(const char* name) {
  Lane* lane = laneForWrite();
  if (lane == nullptr) return false;
  LogNode* parent = lane->open.empty() ? root_ : lane->open.back();
  // While one refusal is outstanding all deeper enters are refused too, which keeps the refused
  // ones innermost. The depth test allows 999 open contexts: with 998 open, 999 passes; with 999
  // open, 1000 is refused. With the root that makes 1000 levels.
  const bool refuse = lane->refused > 0 || parent == nullptr || !parent->canAddChild() ||
                      static_cast<int>(lane->open.size()) + 1 >= kMaxDepth;
  LogNode* node = refuse ? nullptr : LogNode::create();
  if (node != nullptr && !node->setContext(name != nullptr ? name : "")) {
    delete node;
    node = nullptr;
  }
  // addChild has already deleted the node when it fails, so the pointer is just dropped.
  if (node != nullptr && !parent->addChild(node)) node = nullptr;
  if (node != nullptr) {
    try {
      lane->open.push_back(node);
      return true;
    } catch (const std::bad_alloc&) {
      // Keep the tree and the stack in step: the context cannot be followed.
      parent->pruneEmptyLastChild();
    }
  }
  ++lane->refused;
  return false;
}

void ContextLog::leave() {
  Lane* lane = const_cast<Lane*>(findLane());
  if (lane == nullptr) return;
  // Refusals are undone before any context is closed. After entering A and being refused B, the
  // first leave lowers the count to 0 and the second closes A.
  if (lane->refused > 0) {
    --lane->refused;
  } else if (!lane->open.empty()) {
    // This takes the context off the stack alone; the node stays in the tree with what was logged
    // in it.
    lane->open.pop_back();
    // The context just left is its parent's last child: only this thread
    // adds below its own contexts.
    if (!lane->open.empty()) lane->open.back()->pruneEmptyLastChild();
  }
  dropLaneIfIdle(lane);
}

// Deletes a node whose setter failed. Otherwise the innermost context is looked up again without a
// null check, which the add methods have made just before.
bool ContextLog::addEntry(LogNode* node, bool made) {
  if (!made) {
    delete node;
    return false;
  }
  return innermost()->addChild(node);
}

// Room is checked before the node is made, so a full context costs no allocation or text copy. The
// entry goes to the innermost context really open, even while deeper ones are refused.
bool ContextLog::addError(const char* text) {
  LogNode* parent = innermost();
  if (parent == nullptr || !parent->canAddChild()) return false;
  LogNode* node = LogNode::create();
  return node != nullptr && addEntry(node, node->setError(text));
}

bool ContextLog::addInfo(const char* text) {
  LogNode* parent = innermost();
  if (parent == nullptr || !parent->canAddChild()) return false;
  LogNode* node = LogNode::create();
  return node != nullptr && addEntry(node, node->setInfo(text));
}

bool ContextLog::addRaw(const char* text) {
  LogNode* parent = innermost();
  if (parent == nullptr || !parent->canAddChild()) return false;
  LogNode* node = LogNode::create();
  return node != nullptr && addEntry(node, node->setRaw(text));
}

bool ContextLog::addTagValue(const char* tag, const char* value) {
  LogNode* parent = innermost();
  if (parent == nullptr || !parent->canAddChild()) return false;
  LogNode* node = LogNode::create();
  return node != nullptr && addEntry(node, node->setTagValue(tag, value));
}

void ContextLog::renderXml(TextBuffer& out) const {
  if (const LogNode* r = root()) r->renderXml(out, 0);
}

void ContextLog::renderText(TextBuffer& out) const {
  if (const LogNode* r = root()) r->renderText(out, 0);
}

void ContextLog::renderHtml(TextBuffer& out) const {
  if (const LogNode* r = root()) r->renderHtml(out);
}

// ---- SyncLog ---------------------------------------------------------------

SyncLog::SyncLog() = default;

SyncLog::~SyncLog() {
  delete debugPath_;
  debugPath_ = nullptr;
}

// ContextLog does no locking of its own, so each public method here that touches it holds the
// guard. The previous content of out is discarded, even when there is no root to render.
void SyncLog::renderXml(TextBuffer& out) {
  SectionGuard guard(this);
  out.clear();
  contexts_.renderXml(out);
}

void SyncLog::renderHtml(TextBuffer& out) {
  SectionGuard guard(this);
  out.clear();
  contexts_.renderHtml(out);
}

void SyncLog::renderText(TextBuffer& out) {
  SectionGuard guard(this);
  out.clear();
  contexts_.renderText(out);
}

// Must be called with the guard held, as it reads debugPath_ and the calling thread's depth. Each
// level indents by four spaces, and null second or third pieces are left out.
void SyncLog::writeDebugLine(const char* first, const char* second, const char* third) {
  if (debugPath_ == nullptr) return;
  TextBuffer line;
  for (std::int32_t i = 0, depth = contexts_.debugDepth(); i < depth; ++i) line.append("    ");
  line.append(first);
  if (second != nullptr) line.append(second);
  if (third != nullptr) line.append(third);
  line.appendChar('\n');
  // A line whose file cannot be opened is skipped.
  platform::appendBytesToFile(debugPath_->getUtf8(), line.getString(), line.getSize());
}

bool SyncLog::saveXmlFile(std::uint32_t, const char* pathUtf8) {
  if (pathUtf8 == nullptr || *pathUtf8 == '\0') return false;
  SectionGuard guard(this);
  TextBuffer xml;
  // renderXml takes the guard again, so the section has to let the same thread enter twice.
  // Holding it here as well keeps other threads from logging until the file is written.
  renderXml(xml);
  return platform::replaceWholeFile(pathUtf8, [&](int fd) {
    std::size_t written = 0;
    return platform::writeFile(fd, xml.getString(), xml.getSize(), written);
  });
}

bool SyncLog::logError(const char* text) {
  if (text == nullptr) return true;
  SectionGuard guard(this);
  // The result is ignored: a text the full tree refuses still reaches the debug file, and the
  // caller gets true.
  contexts_.addError(text);
  writeDebugLine(text, nullptr, nullptr);
  return true;
}

bool SyncLog::logInfo(const char* text) {
  if (text == nullptr) return true;
  SectionGuard guard(this);
  contexts_.addInfo(text);
  writeDebugLine(text, nullptr, nullptr);
  return true;
}

// Raw entries go to the tree alone, not to the debug file.
bool SyncLog::logRaw(const char* text) {
  if (text == nullptr) return true;
  SectionGuard guard(this);
  contexts_.addRaw(text);
  return true;
}

bool SyncLog::clearLog() {
  SectionGuard guard(this);
  // This drops the lanes of all threads, so their open contexts and debug depths are gone as well.
  // A leave that comes after it finds no lane and does nothing.
  contexts_.reset();
  return true;
}

bool SyncLog::enterContext(const char* name, int) {
  SectionGuard guard(this);
  if (name == nullptr) name = "";
  contexts_.enter(name);
  // Written before the depth is raised, so the name stands at the outer level and what follows is
  // indented below it. The depth rises even when the tree refused the context.
  writeDebugLine(name, ":", nullptr);
  contexts_.setDebugDepth(contexts_.debugDepth() + 1);
  return true;
}

bool SyncLog::leaveContext() {
  SectionGuard guard(this);
  // The lane outlives this call while its debug depth is above 0, so the line below still gets the
  // inner indent. Lowering the depth to 0 afterwards lets the lane go.
  contexts_.leave();
  writeDebugLine("(leaveContext)", nullptr, nullptr);
  // A leave without a matching enter asks for depth -1, which setDebugDepth turns into 0.
  contexts_.setDebugDepth(contexts_.debugDepth() - 1);
  return true;
}

bool SyncLog::logData(const char* tag, const char* value) {
  // The tag is cleaned in a local copy before the guard is taken: " my tag " becomes "my_tag". A
  // tag that is null or blank is refused, and nothing is logged.
  TextBuffer name(tag != nullptr ? tag : "");
  name.trim();
  if (name.getSize() == 0) return false;
  name.replaceChar(' ', '_');
  if (value == nullptr) value = "(NULL)";
  SectionGuard guard(this);
  contexts_.addTagValue(name.getString(), value);
  writeDebugLine(name.getString(), ": ", value);
  return true;
}

void SyncLog::setDebugLogFilePath(const MultiFormText& path) {
  SectionGuard guard(this);
  // An empty path turns the debug file off, since writeDebugLine returns at once without a path.
  if (path.isEmpty()) {
    delete debugPath_;
    debugPath_ = nullptr;
    return;
  }
  if (debugPath_ == nullptr) debugPath_ = MultiFormText::create();
  if (debugPath_ != nullptr) debugPath_->copyFrom(path);
}

void SyncLog::getDebugLogFilePath(MultiFormText& out) {
  SectionGuard guard(this);
  if (debugPath_ == nullptr)
    out.clearAndFree();
  else
    out.copyFrom(*debugPath_);
}

// Reports the depth of the calling thread, not a total over all threads.
int SyncLog::debugDepth() {
  SectionGuard guard(this);
  return contexts_.debugDepth();
}

}  // namespace complib
