// The XML tree: nodes, records, tag and content, attributes as seen from a
// node, tree shape and handles.
#include "complib/markup/xml_node.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "complib/core/byte_buffer.h"
#include "complib/core/object_pool.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_attr_set.h"
#include "xml_names.h"
#include "xml_pages.h"
#include "xml_tree_ops.h"
#include "xml_tree_walk.h"

namespace complib {

// Null when the node has no document, when the record is no longer live and when the record has no
// arena.
inline xmlpages::Arena* XmlNode::partsArena() const {
  return document_ && document_->isLive() ? document_->arena : nullptr;
}

// Run before a part is added to a node or handed out. Once the arena is closed, new parts can come
// from elsewhere, and dropping its pages whole would miss them; marking it shared rules that out.
inline void XmlNode::leaveDocumentArena() const {
  xmlpages::Arena* arena = partsArena();
  if (arena && !arena->open) xmlpages::shareArena(arena);
}

namespace {

// Each record takes the next number. XmlNode::documentSerial uses 0 for a node without a document.
std::atomic<std::int32_t> gNextDocumentSerial{100};

using xmlnames::needsLetterPrefix;

// The record's texts come from the heap through the pool.
void releaseTextBuffer(TextBuffer* text) {
  ObjectPool::releaseTextBuffer(text);
}

// A node's content and children list live in the XML pages, as the node
// does: they never pass through the pool, which would hand them to the
// heap.
constexpr std::uint32_t kContentFirstRoom = 15;
// The longest content: its block's size must fit 32 bits.
constexpr std::uint64_t kContentLimit = 0x7FFFFF00u;

void releaseContentBlock(XmlContent* content) {
  if (content) xmlpages::release(content);
}
bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// The list's items live in the pages too. The items of a list the reader
// made sit in the list's own block behind a header without a page: they go
// with the list.
void* allocateListItems(std::size_t bytes) {
  return xmlpages::allocate(bytes);
}
// Looks at the header in front of the items: no page there means that they lie inside the list's
// own block and must not be released by themselves.
void releaseListItems(void* block) {
  if (block && reinterpret_cast<const xmlpages::BlockHeader*>(static_cast<char*>(block) - xmlpages::kHeader)->page)
    xmlpages::release(block);
}
// Handed to each child list, so that the list gets and returns its item blocks through these two
// functions.
constexpr PtrArrayItemStore kChildItems{allocateListItems, releaseListItems};

PtrArray* newChildList() {
  PtrArray* list = xmlpages::make<PtrArray>();
  if (list) list->setItemStore(&kChildItems);
  return list;
}

// A list holding these count (>= 1) items, in one block.
PtrArray* newChildListWith(LibObject* const* items, int count) {
  // The layout is the list object, rounded up, then one block header, then the items. The header
  // is there so that releaseListItems can read it as it does for a block of its own.
  constexpr std::size_t kItemsAt = xmlpages::roundUp(sizeof(PtrArray)) + xmlpages::kHeader;
  const std::size_t bytes = kItemsAt + static_cast<std::size_t>(count) * sizeof(LibObject*);
  void* block = xmlpages::allocate(bytes);
  if (!block) return nullptr;
  auto* list = ::new (block) PtrArray();
  list->setItemStore(&kChildItems);
  char* at = static_cast<char*>(block) + kItemsAt;
  ::new (at - xmlpages::kHeader) xmlpages::BlockHeader{};
  auto* slots = reinterpret_cast<LibObject**>(at);
  std::memcpy(slots, items, static_cast<std::size_t>(count) * sizeof(LibObject*));
  list->adoptItemBlock(slots, count, count);
  return list;
}
void releaseChildList(PtrArray* list) {
  xmlpages::destroy(list);
}

}  // namespace

// ---- record --------------------------------------------------------------------

XmlDocRecord::XmlDocRecord() : documentSerial(gNextDocumentSerial.fetch_add(1, std::memory_order_relaxed)) {}

// The record is marked dead first, so that code reached from the releases below no longer treats
// it as live. It owns the texts, the prolog and the stylesheet nodes, but not the root: the root
// node deletes its record, so here the pointer is only cleared.
XmlDocRecord::~XmlDocRecord() {
  liveMarker = kDead;
  releaseTextBuffer(instructionsText);
  instructionsText = nullptr;
  releaseTextBuffer(doctypeText);
  doctypeText = nullptr;
  if (prolog && prolog->isLive()) XmlNode::releaseNode(prolog);
  prolog = nullptr;
  for (int i = 0; i < stylesheets.getSize(); ++i) {
    auto* node = static_cast<XmlNode*>(stylesheets.elementAt(i));
    if (node && node->isLive()) XmlNode::releaseNode(node);
  }
  stylesheets.removeAll();
  root = nullptr;
  if (arena) {
    xmlpages::releaseArena(arena);
    arena = nullptr;
  }
}

XmlDocRecord* XmlDocRecord::create() {
  return new (std::nothrow) XmlDocRecord();
}

void XmlDocRecord::setNextSerialForTesting(std::int32_t next) {
  gNextDocumentSerial.store(next);
}

// ---- creation and release ------------------------------------------------------

XmlNode::XmlNode() {
  tag_.inlineText[0] = 0;
}

// A root whose arena holds its whole tree gives up all pages at once, without visiting its
// children. No child goes back to the pool that way, so this is done only while the pool keeps no
// nodes. In other cases the parts are released one by one.
XmlNode::~XmlNode() {
  if (document_ && document_->root == this && document_->isLive() && document_->arena &&
      xmlpages::wholeDropAllowed(document_->arena) && !ObjectPool::recyclingOn(ObjectPool::Kind::XmlNode)) {
    // Every block of the tree was cut from the record's arena and nothing
    // else was: its pages go at once (this node's own with its release).
    XmlDocRecord* record = document_;
    xmlpages::Arena* arena = record->arena;
    // Taken off the record before it is deleted, as its destructor would otherwise release the
    // arena that dropWhole still needs.
    record->arena = nullptr;
    record->root = nullptr;
    delete record;
    document_ = nullptr;
    liveMarker_ = 0;
    xmlpages::dropWhole(arena, this);
    return;
  }
  // A node whose parts went already (a child freed with its tree) has
  // only its links to clear.
  if (content_ || attributes_ || children_ || !tagInline_) {
    // The children must go before the record below, because each child's destructor still reads
    // document_->root.
    releaseParts();
  } else {
    parent_ = nullptr;
    nextSibling_ = nullptr;
    previousSibling_ = nullptr;
  }
  // A record goes with its root. For a child the root is another node, so the record stays.
  if (document_ && document_->root == this && document_->isLive()) {
    document_->root = nullptr;
    delete document_;
  }
  document_ = nullptr;
  liveMarker_ = 0;
}

void* XmlNode::operator new(std::size_t n) {
  void* block = xmlpages::allocate(n);
  if (!block) throw std::bad_alloc();
  return block;
}
void* XmlNode::operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return xmlpages::allocate(n);
}
void XmlNode::operator delete(void* p) noexcept {
  xmlpages::release(p);
}
void XmlNode::operator delete(void* p, const std::nothrow_t&) noexcept {
  xmlpages::release(p);
}

XmlNode* XmlNode::create() {
  return new (std::nothrow) XmlNode();
}

void XmlNode::trimPageCache() {
  xmlpages::trimCache();
}


// The caller may add to the set it gets, so the arena is marked as for a change made here.
XmlAttrSet* XmlNode::attributeSet() const {
  leaveDocumentArena();
  return attributes_;
}

PtrArray* XmlNode::childList() const {
  leaveDocumentArena();
  return children_;
}

XmlNode* XmlNode::takeNode() {
  return ObjectPool::takeXmlNode();
}

// Gets a node for the reader. While the pool keeps nodes it may return an old one from another
// place; otherwise the node is built directly in the arena. XmlTreeOps::beginReadChild checks
// which arena the node lies in.
XmlNode* XmlNode::takeReadNode(xmlpages::Arena* arena) {
  if (ObjectPool::recyclingOn(ObjectPool::Kind::XmlNode)) {
    xmlpages::ArenaScope scope(arena);
    return takeNode();
  }
  void* block = xmlpages::allocateIn(arena, sizeof(XmlNode));
  return block ? ::new (block) XmlNode() : nullptr;
}

// Null and nodes that are no longer live are ignored.
void XmlNode::releaseNode(XmlNode* node) {
  if (node && node->isLive()) ObjectPool::releaseXmlNode(node);
}

XmlNode* ObjectPool::takeXmlNode() {
  // The pool holds LibObject pointers. The cast goes back through that type because a base class
  // may lie at another address than the node.
  if (void* p = popRecycled(Kind::XmlNode)) return static_cast<XmlNode*>(static_cast<LibObject*>(p));
  return XmlNode::create();
}

void ObjectPool::releaseXmlNode(XmlNode* node) {
  if (node == nullptr) return;
  // A kept node is emptied first; its children go back the same way.
  const bool kept = keepRecycled(Kind::XmlNode, static_cast<LibObject*>(node),
                                 [](void* p) { static_cast<XmlNode*>(static_cast<LibObject*>(p))->resetForReuse(); });
  if (!kept) delete node;
}

// Does the destructor's work but leaves a live, empty node: no parts, no links, no document, no
// handles and no CDATA mark.
void XmlNode::resetForReuse() {
  releaseParts();
  if (document_ && document_->root == this && document_->isLive()) {
    document_->root = nullptr;
    delete document_;
  }
  document_ = nullptr;
  cdata_ = false;
  handleCount_ = 0;
}

// Frees everything the node holds, its subtree included, and clears its links. The node itself
// remains and can be filled again.
void XmlNode::releaseParts() {
  // The blocks of the subtree go back to their pages in runs.
  xmlpages::ReleaseScope scope;
  releaseOwnParts();
  if (children_) {
    // Children are released from a stack threaded through their parent
    // links, so a tree of any depth goes without recursion or allocation.
    // Unless the pool keeps nodes, each goes straight back to its page: its
    // children are on the stack already, so nothing is left to walk.
    const bool pooled = ObjectPool::recyclingOn(ObjectPool::Kind::XmlNode);
    XmlNode* stack = nullptr;
    auto pushChildren = [&stack](XmlNode* node) {
      PtrArray* list = node->children_;
      // Cleared before the list goes, so that a later release of this node finds no children to
      // walk.
      node->children_ = nullptr;
      if (!list) return;
      LibObject* const* items = list->items();
      // Pushed from last to first, so the first child is on top: A, B, C are pushed as C, B, A and
      // released as A, B, C.
      for (int i = list->getSize() - 1; i >= 0; --i) {
        auto* child = static_cast<XmlNode*>(items[i]);
        if (child && child->isLive()) {
          // From here until the node is popped, parent_ is the link to the next stack entry and
          // not a parent.
          child->parent_ = stack;
          stack = child;
        }
      }
      list->removeAll();
      releaseChildList(list);
    };
    pushChildren(this);
    while (stack) {
      XmlNode* node = stack;
      stack = node->parent_;
      node->parent_ = nullptr;
      node->nextSibling_ = nullptr;
      node->previousSibling_ = nullptr;
      pushChildren(node);
      // The pool may call releaseParts again for this node, but its child list is already gone, so
      // that call goes no deeper.
      if (pooled) {
        releaseNode(node);
      } else {
        // With its parts gone first, the node's destructor takes the short branch that only clears
        // links.
        node->releaseOwnParts();
        delete node;
      }
    }
  }
  parent_ = nullptr;
  nextSibling_ = nullptr;
  previousSibling_ = nullptr;
}

// Leaves an empty inline tag and null pointers, so a second call finds nothing to free.
void XmlNode::releaseOwnParts() {
  freeHeapTag();
  releaseContentBlock(content_);
  content_ = nullptr;
  delete attributes_;
  attributes_ = nullptr;
}

// Fails for a node that already belongs to a document. rootHeld marks the root as the caller's,
// which keeps detachInto from freeing the tree when its handle total reaches zero.
bool XmlNode::makeRoot() {
  if (document_) return false;
  XmlDocRecord* record = XmlDocRecord::create();
  if (!record) return false;
  record->root = this;
  record->rootHeld = true;
  document_ = record;
  return true;
}

// The record comes last, and without one the node is given back, so a caller gets either a
// complete document or null.
XmlNode* XmlNode::createRoot(const char* tag) {
  XmlNode* node = takeNode();
  if (!node) return nullptr;
  node->setTag(tag);
  XmlDocRecord* record = XmlDocRecord::create();
  if (!record) {
    releaseNode(node);
    return nullptr;
  }
  record->root = node;
  record->rootHeld = true;
  node->document_ = record;
  return node;
}

XmlNode* XmlNode::createRootWithContent(const char* tag, const char* text) {
  XmlNode* node = takeNode();
  if (!node) return nullptr;
  node->setTag(tag);
  XmlDocRecord* record = nullptr;
  // The record is asked for only after the content was stored, so a failure has just the node to
  // clean up.
  if (!node->setContent(text) || !(record = XmlDocRecord::create())) {
    releaseNode(node);
    return nullptr;
  }
  record->root = node;
  record->rootHeld = true;
  node->document_ = record;
  return node;
}

// Takes the length from the buffer and not from a terminator, so zero bytes in the data are kept.
XmlNode* XmlNode::createRootWithBytes(const char* tag, const ByteBuffer& bytes) {
  XmlNode* node = takeNode();
  if (!node) return nullptr;
  node->setTag(tag);
  XmlDocRecord* record = nullptr;
  if (!node->setContentBytes(bytes) || !(record = XmlDocRecord::create())) {
    releaseNode(node);
    return nullptr;
  }
  record->root = node;
  record->rootHeld = true;
  node->document_ = record;
  return node;
}

// Without a parent this starts a new document, while a parent that is no longer live gives null.
// The new node joins the document only in appendChild and is released if that fails.
XmlNode* XmlNode::createChild(XmlNode* parent, const char* tag) {
  if (!parent) return createRoot(tag);
  if (!parent->isLive()) return nullptr;
  XmlNode* node = takeNode();
  if (!node) return nullptr;
  node->setTag(tag);
  if (!parent->appendChild(node)) {
    releaseNode(node);
    return nullptr;
  }
  return node;
}

XmlNode* XmlNode::createChildWithContent(XmlNode* parent, const char* tag, const char* text) {
  if (!parent) return createRootWithContent(tag, text);
  if (!parent->isLive()) return nullptr;
  XmlNode* node = takeNode();
  if (!node) return nullptr;
  node->setTag(tag);
  if (!node->setContent(text) || !parent->appendChild(node)) {
    releaseNode(node);
    return nullptr;
  }
  return node;
}

XmlNode* XmlNode::createChildWithBytes(XmlNode* parent, const char* tag, const ByteBuffer& bytes) {
  if (!parent) return createRootWithBytes(tag, bytes);
  if (!parent->isLive()) return nullptr;
  XmlNode* node = takeNode();
  if (!node) return nullptr;
  node->setTag(tag);
  if (!node->setContentBytes(bytes) || !parent->appendChild(node)) {
    releaseNode(node);
    return nullptr;
  }
  return node;
}

// ---- tag ---------------------------------------------------------------------------

void XmlNode::setTag(const char* name) {
  // A null name gives an empty tag.
  if (!name) name = "";
  setTagBytes(name, static_cast<std::uint32_t>(std::strlen(name)));
}

// Chooses the place by the length before filtering, so a long name goes to a block even if few of
// its bytes are kept. The inline text needs one byte for its terminator, hence the strict
// comparison.
void XmlNode::setTagBytes(const char* name, std::uint32_t length) {
  if (!name) length = 0;
  // The name bytes are kept as they are copied (the filter of
  // filterNameChars, up to a NUL). The name may be this node's own tag: the
  // old one goes only after the copy.
  if (length < kInlineTagSize && tagInline_) {
    // In place: the filter never writes ahead of what it reads, so the
    // name may be this node's own tag.
    tag_.inlineText[xmlnames::copyNameBytes(tag_.inlineText, name, length)] = 0;
  } else if (length < kInlineTagSize) {
    char copy[kInlineTagSize];
    const std::uint32_t n = xmlnames::copyNameBytes(copy, name, length);
    copy[n] = 0;
    freeHeapTag();
    std::memcpy(tag_.inlineText, copy, n + 1);
  } else {
    setLongTag(name, length, true);
  }
}

// Uses the document's arena only while it is open, and the general heap otherwise; tagPaged_
// records which, so that freeHeapTag picks the matching release. A heap tag is freed by its own
// node, which a whole drop of the pages would skip, so the arena is marked first.
void XmlNode::setLongTag(const char* name, std::uint32_t length, bool filter) {
  leaveDocumentArena();
  xmlpages::Arena* arena = partsArena();
  const bool paged = arena != nullptr && arena->open;
  char* block = static_cast<char*>(paged ? xmlpages::allocateIn(arena, length + 1) : libAlloc(length + 1));
  if (!block) {
    freeHeapTag();
    // Eleven letters and the terminator. The setter has no result, so the tag itself shows the
    // failure.
    std::memcpy(tag_.inlineText, "outOfMemory", 12);
    return;
  }
  if (filter) {
    block[xmlnames::copyNameBytes(block, name, length)] = 0;
  } else {
    std::memcpy(block, name, length);
    block[length] = 0;
  }
  freeHeapTag();
  tag_.heap = block;
  tagInline_ = false;
  tagPaged_ = paged;
}

// Filters in place, which works because the write position never passes the read position. The
// result is the length before filtering: "a b" becomes "ab" and gives 3.
std::uint32_t XmlNode::filterNameChars() {
  char* text = tagInline_ ? tag_.inlineText : tag_.heap;
  std::uint32_t r = 0, w = 0;
  for (; text[r]; ++r) {
    if (xmlnames::isNameByte(text[r])) text[w++] = text[r];
  }
  text[w] = 0;
  return r;
}

// Turns "1st" into "A1st". The longer name goes through setTagBytes, as it may no longer fit
// inline; if no copy can be made, the tag stays as it is.
void XmlNode::fixTagStart() {
  const char* old = tag();
  if (!needsLetterPrefix(old[0])) return;
  const std::size_t n = std::strlen(old);
  char* copy = static_cast<char*>(libAlloc(n + 2));
  if (!copy) return;
  copy[0] = 'A';
  std::memcpy(copy + 1, old, n + 1);
  setTagBytes(copy, static_cast<std::uint32_t>(n + 1));
  libFree(copy);
}

// Always ends with an empty inline tag, even if the tag was inline before, so callers copy what
// they need first and store the new tag afterwards.
void XmlNode::freeHeapTag() {
  if (!tagInline_) {
    if (tagPaged_) {
      xmlpages::release(tag_.heap);
    } else {
      libFree(tag_.heap);
    }
  }
  tagPaged_ = false;
  tagInline_ = true;
  tag_.inlineText[0] = 0;
}

// ---- content -------------------------------------------------------------------

const char* XmlNode::contentText() const {
  return content_ ? content_->text() : "";
}
std::uint32_t XmlNode::contentLength() const {
  return content_ ? content_->length() : 0;
}

// Used by the two steps below alone: inlined into both.
inline XmlContent* XmlNode::newContent(std::uint32_t room, const char* bytes, std::uint32_t length) {
  // Makes the block with one byte beyond the room for the terminator. The length must not exceed
  // the room, and bytes may be null only when the length is 0.
  leaveDocumentArena();
  void* block = xmlpages::allocateIn(partsArena(), sizeof(XmlContent) + std::size_t{room} + 1);
  if (!block) return nullptr;
  auto* content = ::new (block) XmlContent();
  content->capacity_ = room;
  content->length_ = length;
  if (length) std::memcpy(content->bytes(), bytes, length);
  content->bytes()[length] = 0;
  return content;
}

// Makes room for extra more bytes and keeps the text. With a capacity of 15, a length of 10 and 10
// more the need is 20 and the new room 30. With no content yet and extra 0 it creates an empty
// content.
bool XmlNode::reserveContent(std::uint32_t extra) {
  const std::uint64_t length = content_ ? content_->length_ : 0;
  const std::uint64_t need = length + extra;
  if (content_ && need <= content_->capacity_) return true;
  if (need > kContentLimit) return false;
  // Room doubles as the content grows; a new content starts with a little.
  std::uint64_t room = content_ ? std::max<std::uint64_t>(need, std::uint64_t{content_->capacity_} * 2)
                                : std::max<std::uint64_t>(need, kContentFirstRoom);
  // The capped room still holds the need, which was checked against the same limit.
  if (room > kContentLimit) room = kContentLimit;
  XmlContent* grown = newContent(static_cast<std::uint32_t>(room), content_ ? content_->text() : nullptr,
                                 static_cast<std::uint32_t>(length));
  if (!grown) return false;
  // The old block goes only after its text was copied, and a failed allocation leaves it in use.
  releaseContentBlock(content_);
  content_ = grown;
  return true;
}

// Appends bytes as they are, zeros included. The data must not lie in this node's own content,
// because growth releases the old block before the data is copied. A first run above the limit
// passes on to reserveContent, which refuses it.
bool XmlNode::appendContentRun(const char* data, std::uint32_t length) {
  if (!content_ && length <= kContentLimit) {
    // A first run (the reader's usual case): one block with its room.
    content_ = newContent(std::max(length, kContentFirstRoom), data, length);
    return content_ != nullptr;
  }
  if (!reserveContent(length)) return false;
  char* at = content_->bytes() + content_->length_;
  if (length) std::memcpy(at, data, length);
  content_->length_ += length;
  content_->bytes()[content_->length_] = 0;
  return true;
}

// Only shortens; the block and its capacity are kept for later text.
void XmlNode::truncateContent(std::uint32_t length) {
  if (!content_ || length >= content_->length_) return;
  content_->length_ = length;
  content_->bytes()[length] = 0;
}

// Decodes only from start on, so text that was decoded before is not decoded twice. "&amp;lt;"
// becomes "&lt;" with a count of 1, and the content shrinks from 8 bytes to 4.
int XmlNode::unescapeContentFrom(std::uint32_t start) {
  if (!content_ || start >= content_->length_) return 0;
  int count = 0;
  const std::uint32_t n = xmlnames::decodeEntities(content_->bytes() + start, content_->length_ - start, &count);
  truncateContent(start + n);
  return count;
}

// The end is trimmed first, so content made of spaces alone ends with length 0. For "  ab " the
// end becomes 4 and the start 2, and two bytes move to the front.
void XmlNode::trimContent() {
  if (!content_ || !content_->length_) return;
  char* text = content_->bytes();
  std::uint32_t end = content_->length_;
  while (end && isXmlSpace(text[end - 1])) --end;
  std::uint32_t start = 0;
  while (start < end && isXmlSpace(text[start])) ++start;
  if (start) std::memmove(text, text + start, end - start);
  content_->length_ = end - start;
  text[end - start] = 0;
}

std::int32_t XmlNode::contentInt() const {
  if (!content_) return 0;
  TextBuffer copy;
  copy.appendBytes(content_->text(), content_->length());
  return copy.toInt();
}
double XmlNode::contentDouble() const {
  if (!content_) return 0.0;
  TextBuffer copy;
  copy.appendBytes(content_->text(), content_->length());
  return copy.toDouble();
}

// A null text empties the content but keeps its block.
bool XmlNode::setContent(const char* text) {
  if (!text) {
    truncateContent(0);
    return true;
  }
  return setContentBytes(text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool XmlNode::setContentBytes(const void* data, std::uint32_t length) {
  if (!data) {
    truncateContent(0);
    return true;
  }
  if (content_ && length <= content_->capacity_) {
    // Bytes of the content itself move to the front.
    std::memmove(content_->bytes(), data, length);
    content_->length_ = length;
    content_->bytes()[length] = 0;
    return true;
  }
  // A new block first: the old content stays when it cannot be had.
  XmlContent* old = content_;
  // With no content set, appendContentRun builds a fresh block and leaves the old one alone. The
  // data may therefore point into the old content, which is released only after the copy.
  content_ = nullptr;
  if (!appendContentRun(static_cast<const char*>(data), length)) {
    content_ = old;
    return false;
  }
  releaseContentBlock(old);
  return true;
}

bool XmlNode::setContentBytes(const ByteBuffer& bytes) {
  // A buffer without storage is passed as empty text, not as null, so that the node gets an empty
  // content instead of none.
  return setContentBytes(bytes.getData() ? static_cast<const void*>(bytes.getData()) : "", bytes.getSize());
}

bool XmlNode::appendContent(const char* text) {
  if (!text || !*text) return true;
  return appendContentRun(text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool XmlNode::appendContentBytes(const void* data, std::uint32_t length) {
  // Data that begins with a zero byte counts as empty and adds nothing, whatever its length.
  if (!data || !length || !*static_cast<const char*>(data)) return true;
  return appendContentRun(static_cast<const char*>(data), length);
}

bool XmlNode::appendContentInt(std::int32_t value) {
  TextBuffer digits;
  if (!digits.appendInt(value)) return false;
  return appendContentRun(digits.getString(), digits.getSize());
}

bool XmlNode::appendContentChar(char c) {
  return appendContentRun(&c, 1);
}

bool XmlNode::appendContentBuffer(const ByteBuffer& bytes) {
  if (!bytes.getSize()) return true;
  return appendContentRun(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

// Makes sure the node has a content, possibly empty, which contentEquals treats differently from
// none at all.
bool XmlNode::ensureContent() {
  return reserveContent(0);
}

void XmlNode::releaseContent() {
  releaseContentBlock(content_);
  content_ = nullptr;
}

// Turns the mark on for text with an angle bracket or a double quote, and never off. An ampersand
// alone does not set it.
void XmlNode::chooseCdataForMarkup() {
  if (cdata_ || !content_) return;
  const char* t = content_->text();
  if (std::strpbrk(t, "<>\"")) cdata_ = true;
}

// A node without content equals nothing, not even an empty text. A null text equals only a content
// that exists and is empty.
bool XmlNode::contentEquals(const char* text, bool caseSensitive) const {
  if (!content_) return false;
  if (!text) return content_->length() == 0;
  return caseSensitive ? std::strcmp(content_->text(), text) == 0
                       : StrUtil::compareNoCase(content_->text(), text) == 0;
}

bool XmlNode::contentMatchesWildcard(const char* pattern, bool caseSensitive) const {
  if (!content_) return false;
  return pattern && StrUtil::wildcardMatch(content_->text(), pattern, caseSensitive);
}

// ---- attributes ------------------------------------------------------------------

bool XmlNode::ensureAttributes() {
  leaveDocumentArena();
  // The set's create call takes no arena, so the scope supplies the document's for the allocation
  // made inside it.
  xmlpages::ArenaScope scope(partsArena());
  if (!attributes_) attributes_ = XmlAttrSet::create();
  return attributes_ != nullptr;
}

// A node without a set acts like one with an empty set; the other readers below do the same and
// empty their outputs.
int XmlNode::attributeCount() const {
  return attributes_ ? attributes_->count() : 0;
}

void XmlNode::attributeNameAt(int index, TextBuffer& out) const {
  if (attributes_) {
    attributes_->nameAt(index, out);
  } else {
    out.clear();
  }
}

bool XmlNode::attributeValueAt(int index, TextBuffer& out) const {
  if (!attributes_) {
    out.clear();
    return false;
  }
  return attributes_->valueAt(index, out);
}

bool XmlNode::attributePairAt(int index, TextBuffer& nameOut, TextBuffer& valueOut) const {
  if (!attributes_) {
    nameOut.clear();
    valueOut.clear();
    return false;
  }
  return attributes_->pairAt(index, nameOut, valueOut);
}

bool XmlNode::attributeValue(const char* name, TextBuffer& out) const {
  if (!attributes_) {
    out.clear();
    return false;
  }
  return attributes_->valueOf(name, out);
}

bool XmlNode::hasAttribute(const char* name) const {
  return attributes_ && attributes_->hasName(name);
}

bool XmlNode::hasAttributeValue(const char* name, const char* value) const {
  return attributes_ && attributes_->hasValue(name, value);
}

bool XmlNode::hasAttributePair(NameValuePair& pair) const {
  return attributes_ && attributes_->hasValue(pair.getName(), pair.getValue());
}

bool XmlNode::attributeMatches(const char* name, const char* pattern) const {
  return attributes_ && attributes_->valueMatches(name, pattern);
}

bool XmlNode::removeAttribute(const char* name) {
  return attributes_ && attributes_->removeAll(name);
}

// Empties the set but keeps the object for later attributes.
void XmlNode::clearAttributes() {
  if (attributes_) attributes_->clear();
}

namespace {
// The attribute-name filter: name characters only, "A" before a leading
// digit, '-' or '.'.
void filterAttributeName(TextBuffer& name) {
  // The filter runs first because it can uncover a digit: " 1a" becomes "1a" and then "A1a".
  name.keepNameChars();
  if (name.getSize() && needsLetterPrefix(name.getString()[0])) name.prepend("A");
}
}  // namespace

// Replaces an attribute by removing the pairs of the filtered name and adding the new one at the
// end. The name is copied before that, but the value must not point into this node's set, whose
// bytes move during the removal. False is returned when filtering leaves no name.
bool XmlNode::setAttribute(const char* name, std::uint32_t nameLength, const char* value,
                           std::uint32_t valueLength) {
  if (!name || !nameLength) return false;
  TextBuffer filtered;
  if (!filtered.appendBytes(name, nameLength)) return false;
  filterAttributeName(filtered);
  if (!filtered.getSize()) return false;
  if (!ensureAttributes()) return false;
  xmlpages::ArenaScope scope(partsArena());
  attributes_->removeAll(filtered.getString());
  return attributes_->addBytes(filtered.getString(), filtered.getSize(), value, value ? valueLength : 0);
}

// Takes the name as already filtered. For a name of 5 bytes and a value of 100 the first set gets
// room for 210. Each length is capped at 2048, so that doubling the sum cannot overflow.
bool XmlNode::addFilteredAttribute(const char* name, std::uint32_t nameLength, const char* value,
                                   std::uint32_t valueLength, std::uint32_t roomHint) {
  leaveDocumentArena();
  xmlpages::ArenaScope scope(partsArena());
  // The set's own bytes store is sized for about two such pairs, or for
  // the hint.
  if (!attributes_)
    attributes_ = XmlAttrSet::create(std::max(roomHint, 2 * (std::min<std::uint32_t>(nameLength, 2048) +
                                                             std::min<std::uint32_t>(valueLength, 2048))));
  if (!attributes_) return false;
  return attributes_->addBytes(name, nameLength, value, valueLength);
}

// Builds the whole set in one step when there is none yet and both name switches are off, as
// createWithPairs applies neither. Otherwise the pairs are added one at a time, and those added
// before a failure stay.
bool XmlNode::addReadAttributes(const XmlAttrSpan* pairs, int count) {
  if (count <= 0) return true;
  if (!attributes_ && !XmlAttrSet::lowerCaseNames() && !XmlAttrSet::replaceDuplicateNames()) {
    leaveDocumentArena();
    xmlpages::ArenaScope scope(partsArena());
    attributes_ = XmlAttrSet::createWithPairs(pairs, count);
    return attributes_ != nullptr;
  }
  // The set's first store holds them all.
  std::uint64_t room = 0;
  // The sum is 64 bits wide so that it cannot wrap before it is cut to 4096.
  for (int i = 0; i < count; ++i) room += std::uint64_t{pairs[i].nameLength} + pairs[i].valueLength;
  const auto hint = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, 4096));
  for (int i = 0; i < count; ++i)
    if (!addFilteredAttribute(pairs[i].name, pairs[i].nameLength, pairs[i].value, pairs[i].valueLength, hint))
      return false;
  return true;
}

// Filters the caller's buffer in place. Unlike setAttribute it leaves earlier pairs of the same
// name alone, unless the replace switch is on.
bool XmlNode::addAttribute(TextBuffer& name, const char* value, std::uint32_t valueLength) {
  filterAttributeName(name);
  if (!ensureAttributes()) return false;
  xmlpages::ArenaScope scope(partsArena());
  return attributes_->add(name, value, valueLength);
}

bool XmlNode::addAttribute(const char* name, std::uint32_t nameLength, const char* value,
                           std::uint32_t valueLength) {
  // A missing name counts as nothing to do, not as a failure.
  if (!name || !nameLength) return true;
  TextBuffer copy;
  if (!copy.appendBytes(name, nameLength)) return false;
  return addAttribute(copy, value, valueLength);
}

void XmlNode::copyAttributesFrom(const XmlNode& other) {
  // Without this test, copying a node to itself would clear the attributes before they are read.
  if (&other == this) return;
  clearAttributes();
  const int n = other.attributeCount();
  TextBuffer name, value;
  for (int i = 0; i < n; ++i) {
    other.attributePairAt(i, name, value);
    // A name that is empty after trimming is skipped with its value.
    name.trim();
    if (name.getSize()) addAttribute(name, value.getString(), value.getSize());
  }
}

// ---- children and tree shape -----------------------------------------------------------

XmlNode* XmlNode::childAt(int index) const {
  return children_ ? static_cast<XmlNode*>(children_->elementAt(index)) : nullptr;
}

XmlNode* XmlNode::documentRoot() const {
  return document_ && document_->isLive() ? document_->root : nullptr;
}

std::int32_t XmlNode::documentSerial() const {
  return document_ && document_->isLive() ? document_->documentSerial : 0;
}

// Looks at direct children only and compares tags with case. A null pair accepts the first child
// with the tag.
XmlNode* XmlNode::findChild(const char* tag, NameValuePair* pair) const {
  if (!tag) return nullptr;
  const int n = childCount();
  for (int i = 0; i < n; ++i) {
    XmlNode* child = childAt(i);
    if (child && std::strcmp(child->tag(), tag) == 0 && (!pair || child->hasAttributePair(*pair)))
      return child;
  }
  return nullptr;
}

XmlNode* XmlNode::nthChildWithTag(int n, const char* tag) const {
  if (!tag) return nullptr;
  const int count = childCount();
  for (int i = 0; i < count; ++i) {
    XmlNode* child = childAt(i);
    // The counter goes down only when the tag matches, so n counts matching children from 0: n = 1
    // gives the second.
    if (child && std::strcmp(child->tag(), tag) == 0 && n-- == 0) return child;
  }
  return nullptr;
}

XmlNode* XmlNode::nthChildWithContent(int n, const char* text) const {
  if (!text) return nullptr;
  const int count = childCount();
  for (int i = 0; i < count; ++i) {
    XmlNode* child = childAt(i);
    if (child && std::strcmp(child->contentText(), text) == 0 && n-- == 0) return child;
  }
  return nullptr;
}

bool XmlNode::ensureChildList() {
  if (children_) return true;
  leaveDocumentArena();
  xmlpages::ArenaScope scope(partsArena());
  children_ = newChildList();
  return children_ != nullptr;
}

void XmlNode::setDocumentOnSubtree(XmlDocRecord* record) {
  // Blocks move into a document, or out of one: the arenas involved can no
  // longer be given up whole. (The reader's own nodes join their document
  // through XmlTreeOps, not here.)
  xmlpages::shareArena(record && record->isLive() ? record->arena : nullptr);
  // The arena is found from the block as well as from the record, since a detached node has a new
  // record while its block still lies in the old pages.
  xmlpages::shareArena(xmlpages::arenaOf(this));
  // Walks the child lists, so the whole subtree must be linked when this runs.
  for (XmlNode* n = this; n; n = xmlwalk::nextInSubtree(n, this)) n->document_ = record;
}

// Moves a node without a parent, and its subtree, to the end of this node's children. All checks
// and allocations come before the first change to links or records, so a false result leaves both
// trees as they were.
bool XmlNode::appendChild(XmlNode* node) {
  if (!node || node == this || !isLive() || !node->isLive()) return false;
  if (node->parent_) return false;  // a child of another node, or already here
  // Within one document a node without a parent is the root, and adding it below itself would
  // close a circle. Without a document the ancestors are searched instead.
  if (document_ ? node->document_ == document_ : xmlwalk::isAncestorOrSelf(node, this)) return false;
  if (!ensureChildList()) return false;
  leaveDocumentArena();
  {
    xmlpages::ArenaScope scope(partsArena());
    if (!children_->append(node)) return false;
  }
  XmlDocRecord* old = node->document_;
  std::int32_t oldTotal = 0;
  if (old && old->isLive()) {
    // The moved nodes still lie in the old document's pages, so these must be marked before the
    // record is deleted.
    xmlpages::shareArena(old->arena);
    // Read before the record goes: the handles move with the subtree. A target with 2 handles that
    // takes a tree with 3 ends with 5.
    oldTotal = old->handleTotal;
    if (old->root == node) {
      old->root = nullptr;
      delete old;
    }
  }
  linkLastChild(node);
  // Comes last, when the node is linked and its old record is settled.
  node->setDocumentOnSubtree(document_);
  if (document_ && document_->isLive()) document_->handleTotal += oldTotal;
  return true;
}

// Links a node to its parent and previous sibling while the reader is still filling it; the child
// list gets it later through adoptReadChildren. Only an empty node from the document's own open
// arena is accepted, so nothing foreign enters the arena and it can still be dropped whole.
bool XmlTreeOps::beginReadChild(XmlNode* parent, XmlNode* node, XmlNode* lastBegun) {
  xmlpages::Arena* arena = parent->partsArena();
  if (!node || node == parent || node->document_ || node->parent_ || node->children_ || node->content_ ||
      node->attributes_ || !node->tagInline_ || node->handleCount_ || !arena || !arena->open ||
      xmlpages::arenaOf(node) != arena)
    return false;
  // Nodes begun earlier may not be in the list yet, so the one passed in comes first and the
  // list's last item is only the fallback.
  XmlNode* previous = lastBegun;
  if (!previous && parent->children_ && parent->children_->getSize())
    previous = static_cast<XmlNode*>(parent->children_->items()[parent->children_->getSize() - 1]);
  node->document_ = parent->document_;
  node->parent_ = parent;
  node->previousSibling_ = previous;
  if (previous) previous->nextSibling_ = node;
  return true;
}

// Adds the begun nodes to the list in one go. Their links were set before, so they must come in
// the order in which they were begun. A first batch shares one block with the new list.
bool XmlTreeOps::adoptReadChildren(XmlNode* parent, LibObject* const* nodes, int count) {
  if (count <= 0) return true;
  xmlpages::ArenaScope scope(parent->partsArena());
  if (!parent->children_) {
    parent->children_ = newChildListWith(nodes, count);
    return parent->children_ != nullptr;
  }
  return parent->children_->appendAll(nodes, count);
}

// Cuts the link between the last listed child and nodes that were begun but not adopted, so that
// the sibling chain ends where the list ends.
void XmlTreeOps::detachBegun(XmlNode* first) {
  if (first && first->previousSibling_) {
    first->previousSibling_->nextSibling_ = nullptr;
    first->previousSibling_ = nullptr;
  }
}

// Expects the node to be in the list already, as its last item: with three children the previous
// one is at index 1.
void XmlNode::linkLastChild(XmlNode* node) {
  const int count = children_->getSize();
  XmlNode* last = count > 1 ? static_cast<XmlNode*>(children_->items()[count - 2]) : nullptr;
  if (last) last->nextSibling_ = node;
  node->previousSibling_ = last;
  node->nextSibling_ = nullptr;
  node->parent_ = this;
}

bool XmlNode::insertChildAt(int index, XmlNode* node) {
  if (!node || node == this || !isLive() || !node->isLive() || node->parent_) return false;
  if (document_ ? node->document_ == document_ : xmlwalk::isAncestorOrSelf(node, this)) return false;
  if (!ensureChildList()) return false;
  const int count = children_->getSize();
  // An index outside the list is moved to its nearest end: with three children -5 becomes 0 and 99
  // becomes 3.
  if (index < 0) index = 0;
  if (index > count) index = count;
  leaveDocumentArena();
  {
    xmlpages::ArenaScope scope(partsArena());
    children_->insertAt(index, node);
  }
  // The insertion gives no result, so the size shows whether it worked. Nothing has been linked at
  // this point.
  if (children_->getSize() != count + 1) return false;
  XmlDocRecord* old = node->document_;
  std::int32_t oldTotal = 0;
  if (old && old->isLive()) {
    xmlpages::shareArena(old->arena);
    oldTotal = old->handleTotal;
    if (old->root == node) {
      old->root = nullptr;
      delete old;
    }
  }
  XmlNode* before = index > 0 ? childAt(index - 1) : nullptr;
  // Read after the insertion, so the child that stood at the index before is now one place further
  // on.
  XmlNode* after = childAt(index + 1);
  node->previousSibling_ = before;
  node->nextSibling_ = after;
  if (before) before->nextSibling_ = node;
  if (after) after->previousSibling_ = node;
  node->parent_ = this;
  node->setDocumentOnSubtree(document_);
  if (document_ && document_->isLive()) document_->handleTotal += oldTotal;
  return true;
}

// Places the child before the first one that compares greater, by tag and then by content. Among
// a, c and e a new "d" goes to index 2. Equal children stay in front of the new one.
XmlNode* XmlNode::insertChildSorted(const char* tag, const char* content) {
  XmlNode* node = takeNode();
  if (!node) return nullptr;
  node->setTag(tag);
  if ((content && !node->setContent(content)) || !ensureChildList()) {
    releaseNode(node);
    return nullptr;
  }
  // Compares with the tag as stored, after the name filter, and not with the argument.
  const char* newTag = node->tag();
  const int count = childCount();
  int at = count;
  for (int i = 0; i < count; ++i) {
    XmlNode* child = childAt(i);
    const int c = std::strcmp(child->tag(), newTag);
    // Without content, equal tags never stop the search, so the new child goes behind them.
    if (c > 0 || (c == 0 && content && std::strcmp(child->contentText(), content) > 0)) {
      at = i;
      break;
    }
  }
  if (!insertChildAt(at, node)) {
    releaseNode(node);
    return nullptr;
  }
  return node;
}

XmlNode* XmlNode::findOrAddChild(const char* tag, NameValuePair* pair) {
  if (XmlNode* found = findChild(tag, pair)) return found;
  XmlNode* node = insertChildSorted(tag, nullptr);
  if (node && pair) {
    TextBuffer* name = pair->nameBuffer();
    const char* value = pair->getValue();
    // The filter works on the pair's own name buffer, so the caller's pair can change.
    if (name) node->addAttribute(*name, value, static_cast<std::uint32_t>(std::strlen(value)));
  }
  return node;
}

// The detached node is handed to the caller as the held root of its own document.
bool XmlNode::detach() {
  return detachInto(true);
}

// Turns this subtree into a document of its own and takes its handles along. With handOut false
// nobody holds the new root, which lets a later step free it. The old tree may be freed on the
// way, so a caller that still needs the parent must hold a handle on it.
bool XmlNode::detachInto(bool handOut) {
  if (!isLive() || !parent_ || !parent_->children_) return false;
  const int index = parent_->children_->indexOf(this);
  if (index < 0) return false;
  // The new record first: without it nothing changes.
  XmlDocRecord* record = XmlDocRecord::create();
  if (!record) return false;
  // The old tree may be freed below, without this subtree.
  if (document_ && document_->isLive()) xmlpages::shareArena(document_->arena);
  if (previousSibling_) previousSibling_->nextSibling_ = nextSibling_;
  if (nextSibling_) nextSibling_->previousSibling_ = previousSibling_;
  previousSibling_ = nullptr;
  nextSibling_ = nullptr;
  parent_->children_->removeAt(index);
  parent_ = nullptr;
  const std::int32_t handles = subtreeHandleCount();
  XmlDocRecord* old = document_;
  if (old && old->isLive()) {
    // With 5 handles in the old document and 2 on this subtree, 3 remain. At 0, a root that nobody
    // holds is freed with its tree, which no longer contains this node.
    old->handleTotal -= handles;
    // A root handed out to a caller is the caller's to let go.
    if (old->handleTotal == 0 && !old->rootHeld && old->root && old->root->isLive()) releaseNode(old->root);
  }
  record->root = this;
  record->rootHeld = handOut;
  record->handleTotal = handles;
  // The old record may be gone by now; this replaces the pointers to it in the whole subtree.
  setDocumentOnSubtree(record);
  return true;
}

namespace {
// Holds a handle on a node's document for the length of a call, so that a
// detach inside it never frees the tree the call runs on.
class DocumentHold {
 public:
  // The extra handle keeps the document's total above zero, the value at which detachInto frees a
  // tree.
  explicit DocumentHold(XmlNode& node) : node_(node), held_(node.addHandle()) {}
  ~DocumentHold() {
    if (held_) {
      // Letting go only lowers the counts; it does not free the tree, even at zero.
      node_.releaseHandle();
    } else if (node_.handleCount() > 0) {
      // addHandle raised the node's own count even without a record.
      node_.releaseHandle();
    }
  }
  // A copy would give the same handle back twice.
  DocumentHold(const DocumentHold&) = delete;
  DocumentHold& operator=(const DocumentHold&) = delete;

 private:
  XmlNode& node_;
  bool held_;
};

}  // namespace

// Detaches the child and frees it when nobody holds a handle on it.
bool XmlNode::detachAndRelease(XmlNode* child) {
  if (!child->detachInto(false)) return false;
  XmlDocRecord* record = child->document();
  // Looks at the record that the detach has just made. If handles remain, the child lives on as
  // the root of its own document.
  if (record && record->isLive() && record->handleTotal == 0 && child->isLive()) XmlNode::releaseNode(child);
  return true;
}

bool XmlNode::removeChildAt(int index) {
  XmlNode* child = childAt(index);
  if (!child) return false;
  DocumentHold hold(*this);
  return detachAndRelease(child);
}

int XmlNode::removeChildrenWithTag(const char* tag) {
  if (!tag) return 0;
  DocumentHold hold(*this);
  int removed = 0;
  // The search starts over after each removal because the list has shifted.
  while (XmlNode* child = nthChildWithTag(0, tag)) {
    // Stopping here matters: a child that could not be detached would be found again without end.
    if (!detachAndRelease(child)) break;
    ++removed;
  }
  return removed;
}

int XmlNode::removeChildrenWithContent(const char* text) {
  if (!text) return 0;
  DocumentHold hold(*this);
  int removed = 0;
  // An empty text also matches children without content, so they are removed as well.
  while (XmlNode* child = nthChildWithContent(0, text)) {
    if (!detachAndRelease(child)) break;
    ++removed;
  }
  return removed;
}

// Moves the first child with this text one place down. With A, B, C and A to move, the detach
// leaves B, C, and inserting at 1 gives B, A, C. The last child is not looked at, as it has no
// place to go.
bool XmlNode::moveChildDown(const char* text) {
  const int count = childCount();
  if (count < 2 || !text) return false;
  for (int i = 0; i <= count - 2; ++i) {
    XmlNode* child = childAt(i);
    if (child && child->content_ && std::strcmp(child->content_->text(), text) == 0) {
      // The detach could otherwise free this tree when no handle is out and nobody holds its root.
      DocumentHold hold(*this);
      if (!child->detach()) return false;
      if (!insertChildAt(i + 1, child)) {
        // Put it back where it was, or at least keep it alive in the tree.
        if (!insertChildAt(i, child)) releaseNode(child);
        return false;
      }
      return true;
    }
  }
  return false;
}

// The counterpart of moveChildDown: for C in A, B, C the detach leaves A, B, and inserting at 1
// gives A, C, B. The first child is not looked at.
bool XmlNode::moveChildUp(const char* text) {
  const int count = childCount();
  if (count < 2 || !text) return false;
  for (int i = 1; i <= count - 1; ++i) {
    XmlNode* child = childAt(i);
    if (child && child->content_ && std::strcmp(child->content_->text(), text) == 0) {
      DocumentHold hold(*this);
      if (!child->detach()) return false;
      if (!insertChildAt(i - 1, child)) {
        if (!insertChildAt(i, child)) releaseNode(child);
        return false;
      }
      return true;
    }
  }
  return false;
}

// Takes the list as the true order and sets the sibling links from it; the parent links are not
// touched.
void XmlNode::relinkChildren() {
  const int count = childCount();
  if (count < 2) return;
  for (int i = 0; i < count; ++i) {
    XmlNode* child = childAt(i);
    child->previousSibling_ = i > 0 ? childAt(i - 1) : nullptr;
    child->nextSibling_ = i + 1 < count ? childAt(i + 1) : nullptr;
  }
}

void XmlNode::swapTagContentAttributes(XmlNode& other) {
  if (&other == this) return;
  if (document_ != other.document_) {
    // Blocks change documents.
    xmlpages::shareArena(partsArena());
    xmlpages::shareArena(other.partsArena());
  }
  // A copy is needed because the next line overwrites this node's tag.
  TextBuffer mine(tag());
  setTag(other.tag());
  other.setTag(mine.getString());
  XmlContent* content = content_;
  content_ = other.content_;
  other.content_ = content;
  // An empty content is dropped rather than handed over, so the node ends up with none.
  if (content_ && !content_->length()) {
    releaseContentBlock(content_);
    content_ = nullptr;
  }
  if (other.content_ && !other.content_->length()) {
    releaseContentBlock(other.content_);
    other.content_ = nullptr;
  }
  XmlAttrSet* attrs = attributes_;
  attributes_ = other.attributes_;
  other.attributes_ = attrs;
}

// Exchanges everything below and in the two nodes while both keep their places, their documents
// and their own handles. A node and its ancestor are refused, as the exchanged child lists would
// form a circle.
bool XmlNode::swapWith(XmlNode& other) {
  if (&other == this || xmlwalk::isAncestorOrSelf(this, &other) || xmlwalk::isAncestorOrSelf(&other, this))
    return false;
  swapTagContentAttributes(other);
  PtrArray* mine = children_;
  PtrArray* theirs = other.children_;
  std::int32_t myHandles = 0, theirHandles = 0;
  // Only the handles on the children are counted, since those on the two nodes stay where they
  // are.
  for (int i = 0; mine && i < mine->getSize(); ++i)
    myHandles += static_cast<XmlNode*>(mine->elementAt(i))->subtreeHandleCount();
  for (int i = 0; theirs && i < theirs->getSize(); ++i)
    theirHandles += static_cast<XmlNode*>(theirs->elementAt(i))->subtreeHandleCount();
  children_ = theirs;
  other.children_ = mine;
  for (int i = 0; children_ && i < children_->getSize(); ++i) {
    XmlNode* child = childAt(i);
    child->parent_ = this;
    child->setDocumentOnSubtree(document_);
  }
  for (int i = 0; other.children_ && i < other.children_->getSize(); ++i) {
    XmlNode* child = other.childAt(i);
    child->parent_ = &other;
    child->setDocumentOnSubtree(other.document_);
  }
  if (document_ != other.document_) {
    // With 2 handles among this node's children and 5 among the other's, this document gains 3 and
    // the other loses 3. Within one document the total does not change.
    if (document_ && document_->isLive()) document_->handleTotal += theirHandles - myHandles;
    if (other.document_ && other.document_->isLive())
      other.document_->handleTotal += myHandles - theirHandles;
  }
  return true;
}

// This node belongs to the tree that is released, so it must not be used after the call.
void XmlNode::deleteDocument() {
  if (document_ && document_->isLive() && document_->root && document_->root->isLive())
    releaseNode(document_->root);
}

// ---- handles -------------------------------------------------------------------------

bool XmlNode::addHandle() {
  // The node's own count rises even without a document, and false then says that no document total
  // was raised. While a node has a document, its total is meant to equal the sum of the node
  // counts in the tree.
  ++handleCount_;
  if (!document_ || !document_->isLive()) return false;
  ++document_->handleTotal;
  return true;
}

// Lowers the document's total and the node's count separately, neither below zero. False tells
// that one of them was already at zero or that the record is not live. Nothing is freed here, even
// when the last handle goes.
bool XmlNode::releaseHandle() {
  bool ok = true;
  if (document_) {
    if (document_->isLive() && document_->handleTotal > 0) {
      --document_->handleTotal;
    } else {
      ok = false;
    }
  }
  if (handleCount_ > 0) {
    --handleCount_;
  } else {
    ok = false;
  }
  return ok;
}

std::int32_t XmlNode::documentHandleTotal() const {
  return document_ && document_->isLive() ? document_->handleTotal : 0;
}

// Includes this node and reads the counts from the tree, not from the document's total.
std::int32_t XmlNode::subtreeHandleCount() const {
  std::int32_t sum = 0;
  for (const XmlNode* n = this; n; n = xmlwalk::nextInSubtree(n, this)) sum += n->handleCount_;
  return sum;
}

bool XmlNode::checkHandleCounts() const {
  const XmlNode* root = documentRoot();
  if (!root) return false;
  return root->subtreeHandleCount() == document_->handleTotal;
}

// ---- document-level data ----------------------------------------------------------

void XmlNode::setPrologNode(XmlNode* node) {
  // The document takes the node over and releases the one it had. Setting the same node again must
  // do nothing, or it would be released while still in use.
  if (!document_ || !document_->isLive() || document_->prolog == node) return;
  if (document_->prolog && document_->prolog->isLive()) releaseNode(document_->prolog);
  document_->prolog = node;
}

XmlNode* XmlNode::prologNode() const {
  return document_ && document_->isLive() ? document_->prolog : nullptr;
}

void XmlNode::addStylesheetNode(XmlNode* node) {
  if (!document_ || !document_->isLive() || !node) return;
  // The record releases each listed node when it goes, so a node must be in the list only once.
  if (document_->stylesheets.indexOf(node) < 0) document_->stylesheets.append(node);
}

namespace {
// An empty or null text leaves the slot null. The old text goes first, so the new one must not
// point into it.
void replaceText(TextBuffer*& slot, const char* text) {
  releaseTextBuffer(slot);
  slot = nullptr;
  if (text && *text) slot = TextBuffer::createFrom(text);
}
}  // namespace

void XmlNode::setDoctypeText(const char* text) {
  if (document_ && document_->isLive()) replaceText(document_->doctypeText, text);
}

void XmlNode::setInstructionsText(const char* text) {
  if (document_ && document_->isLive()) replaceText(document_->instructionsText, text);
}

namespace {
void setPrologAttribute(XmlNode& node, const char* name, const char* value) {
  XmlDocRecord* record = node.document();
  if (!record || !record->isLive()) return;
  if (!record->prolog) {
    // The prolog is a small document of its own, with the version as its first attribute. It is
    // made on first use, even if value is null.
    XmlNode* prolog = XmlNode::createRoot("xml");
    if (!prolog) return;
    prolog->addAttribute("version", 7, "1.0", 3);
    record->prolog = prolog;
  }
  // The old attribute is removed first, so the name appears once; a null value only removes it.
  record->prolog->removeAttribute(name);
  if (value) {
    record->prolog->addAttribute(name, static_cast<std::uint32_t>(std::strlen(name)), value,
                                 static_cast<std::uint32_t>(std::strlen(value)));
  }
}

void getPrologAttribute(const XmlNode& node, const char* name, TextBuffer& out, bool& found) {
  out.clear();
  found = false;
  const XmlNode* prolog = node.prologNode();
  if (prolog) found = prolog->attributeValue(name, out);
}
}  // namespace

void XmlNode::setEncoding(const char* value) {
  setPrologAttribute(*this, "encoding", value);
}
void XmlNode::setStandalone(const char* value) {
  setPrologAttribute(*this, "standalone", value);
}
void XmlNode::getEncoding(TextBuffer& out, bool& found) const {
  getPrologAttribute(*this, "encoding", out, found);
}
void XmlNode::getStandalone(TextBuffer& out, bool& found) const {
  getPrologAttribute(*this, "standalone", out, found);
}

void XmlNode::setEncodingIfMissing(const char* value) {
  const XmlNode* prolog = prologNode();
  // An encoding that is present but empty also counts and is left alone.
  if (prolog && prolog->hasAttribute("encoding")) return;
  setEncoding(value);
}

}  // namespace complib
