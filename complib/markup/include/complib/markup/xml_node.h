// XmlNode and XmlDocRecord: the library's XML tree.
//
// A node has a tag, an optional content text, an optional attribute set and
// an optional ordered list of children. Every tree has one record shared by
// all its nodes: the prolog, style-sheet lines, DOCTYPE and processing
// instruction texts, and the handle total that decides when the tree may be
// freed. A node owns its content, attributes and children and, as root, its
// record; the record owns the prolog, style sheets and texts, not the root.
//
// Nodes, their contents, attribute sets and children lists are cut from the
// pages of the tree's own allocator (src/xml_pages.h). A document the
// reader made has the pages of its own arena; while nothing was moved into
// or out of it and nothing in it changed, freeing it gives those pages back
// at once instead of walking its nodes.
//
// Walks over a subtree (destruction, reset, record changes, handle counts,
// searches) use explicit stacks or queues, so any depth is safe. Nothing
// locks: a tree belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "complib/core/lib_object.h"
#include "complib/core/ptr_array.h"

namespace complib {

class ByteBuffer;
class LogSink;
class NameValuePair;
class TextBuffer;
class XmlAttrSet;
struct XmlAttrSpan;
class XmlNode;
namespace xmlpages {
class Arena;
}

// A node's content: its length, its room and the NUL-terminated bytes, in
// one block of the XML pages that the node owns.
class XmlContent {
 public:
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
  std::uint32_t length() const { return length_; }
  // Bytes that fit without a new block (the NUL not counted).
  std::uint32_t capacity() const { return capacity_; }

 private:
  friend class XmlNode;
  XmlContent() = default;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }

  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
};

class XmlDocRecord : public LibObject {
 public:
  static constexpr std::uint8_t kLive = 0xCE;
  static constexpr std::uint8_t kDead = 0x31;

  XmlDocRecord();
  ~XmlDocRecord() override;
  XmlDocRecord(const XmlDocRecord&) = delete;
  XmlDocRecord& operator=(const XmlDocRecord&) = delete;

  // A live record with the next document serial; null when memory runs out.
  static XmlDocRecord* create();
  // Tests only: the serial the next record gets.
  static void setNextSerialForTesting(std::int32_t next);

  bool isLive() const { return liveMarker == kLive; }

  std::uint8_t liveMarker = kLive;
  XmlNode* root = nullptr;
  XmlNode* prolog = nullptr;
  PtrArray stylesheets;
  TextBuffer* instructionsText = nullptr;
  TextBuffer* doctypeText = nullptr;
  std::int32_t documentSerial = 0;
  std::int32_t handleTotal = 0;
  // The root was handed to a caller (createRoot and its variants, a
  // document read, detach): the tree lives until the caller lets it go
  // (deletes the root or calls deleteDocument, or appends the root to
  // another tree), however many handles it holds.
  bool rootHeld = false;
  // The pages the reader cut this document from; one holder of them.
  xmlpages::Arena* arena = nullptr;
};

// Receives texts one by one (XmlNode::collectContentsOfTag).
class XmlTextCollector {
 public:
  virtual ~XmlTextCollector() = default;
  virtual void collect(const char* text) = 0;
};

class XmlNode : public LibObject {
 public:
  static constexpr std::uint8_t kLive = 0xCE;
  static constexpr std::uint32_t kInlineTagSize = 16;

  XmlNode();
  ~XmlNode() override;
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // Nodes made with new, their content buffers, children lists and
  // attribute sets are cut from pages of the XML tree's own allocator
  // (a count per page, no heap allocation per object); delete gives a node
  // back there. A node may also live on the stack or inside another object.
  static void* operator new(std::size_t n);
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // ---- creation (null when memory runs out) --------------------------------
  static XmlNode* create();
  // A new tree: the root belongs to the caller, who lets it go with delete
  // (or releaseNode, or deleteDocument on any of its nodes), which frees
  // the whole tree, or by appending it to another tree. Until then it
  // lives, whatever is detached from it or however many handles it holds.
  static XmlNode* createRoot(const char* tag);
  static XmlNode* createRootWithContent(const char* tag, const char* text);
  static XmlNode* createRootWithBytes(const char* tag, const ByteBuffer& bytes);
  // With a null parent, the matching root form. The child belongs to the
  // parent's tree. Null for a parent that is no live node (its tree was
  // freed).
  static XmlNode* createChild(XmlNode* parent, const char* tag);
  static XmlNode* createChildWithContent(XmlNode* parent, const char* tag, const char* text);
  static XmlNode* createChildWithBytes(XmlNode* parent, const char* tag, const ByteBuffer& bytes);
  // How nodes are made and given back; every node of a tree goes through
  // these two.
  static XmlNode* takeNode();
  static void releaseNode(XmlNode* node);
  // The reader's form of takeNode: the node is cut from the arena of the
  // document being read (when it cuts) unless nodes are being recycled.
  static XmlNode* takeReadNode(xmlpages::Arena* arena);
  // Gives a node without record a new record with itself as root, held by
  // the caller as createRoot's is; false when it has a record or none can
  // be made.
  bool makeRoot();
  // Empties the node for its next use: as destruction, but the object stays.
  void resetForReuse();

  bool isLive() const { return liveMarker_ == kLive; }

  // Gives the memory kept for the next trees (pages of freed trees, up to
  // 64 MiB in all) back to the heap.
  static void trimPageCache();

  // ---- tag ------------------------------------------------------------------
  // Null is the empty tag; the copy is filtered (filterNameChars). A tag
  // beyond 15 bytes lives on the heap; when that cannot be had the tag is
  // "outOfMemory".
  void setTag(const char* name);
  void setTagBytes(const char* name, std::uint32_t length);
  // The reader's step: a tag of name bytes only (nothing to filter, no
  // NUL). When sixteen bytes can be read at name, a short tag is copied
  // in one move.
  void setNameTag(const char* name, std::uint32_t length, bool sixteenReadable) {
    if (length < kInlineTagSize && tagInline_) {
      if (sixteenReadable) {
        __builtin_memcpy(tag_.inlineText, name, kInlineTagSize);
      } else {
        __builtin_memcpy(tag_.inlineText, name, length);
      }
      tag_.inlineText[length] = 0;
    } else if (length >= kInlineTagSize) {
      setLongTag(name, length, false);
    } else {
      setTagBytes(name, length);
    }
  }
  // Keeps ASCII letters and digits, bytes 0x80-0xFF and "!-.:_"; returns
  // the number of bytes examined.
  std::uint32_t filterNameChars();
  // "A" in front of a tag that begins with a digit, '.' or '-'.
  void fixTagStart();
  const char* tag() const { return tagInline_ ? tag_.inlineText : tag_.heap; }
  void freeHeapTag();
  bool tagIsInline() const { return tagInline_; }

  // ---- content --------------------------------------------------------------
  const char* contentText() const;
  std::uint32_t contentLength() const;
  bool hasContent() const { return contentLength() != 0; }
  // The content itself; null when the node has none (an empty content is
  // not null).
  const XmlContent* contentBuffer() const { return content_; }
  std::int32_t contentInt() const;
  double contentDouble() const;
  bool setContent(const char* text);
  bool setContentBytes(const void* data, std::uint32_t length);
  bool setContentBytes(const ByteBuffer& bytes);
  bool appendContent(const char* text);
  bool appendContentBytes(const void* data, std::uint32_t length);
  bool appendContentInt(std::int32_t value);
  bool appendContentChar(char c);
  bool appendContentBuffer(const ByteBuffer& bytes);
  bool ensureContent();
  // Drops the content buffer: the node has no content again.
  void releaseContent();
  // The reader's steps: room for extra more bytes (creating the content);
  // exactly these bytes appended (creating the content, also for none);
  // the content cut to a length; the five XML entities decoded from an
  // offset on (returns how many); blanks, tabs, CR and LF trimmed at both
  // ends. The first two are false when memory runs out.
  bool reserveContent(std::uint32_t extra);
  bool appendContentRun(const char* data, std::uint32_t length);
  void truncateContent(std::uint32_t length);
  int unescapeContentFrom(std::uint32_t start);
  void trimContent();
  bool getCdata() const { return cdata_; }
  void setCdata(bool on) { cdata_ = on; }
  void chooseCdataForMarkup();
  bool contentEquals(const char* text, bool caseSensitive) const;
  bool contentMatchesWildcard(const char* pattern, bool caseSensitive) const;

  // ---- attributes -----------------------------------------------------------
  // The set itself: changed through it, the document is freed node by node.
  XmlAttrSet* attributeSet() const;
  int attributeCount() const;
  void attributeNameAt(int index, TextBuffer& out) const;
  bool attributeValueAt(int index, TextBuffer& out) const;
  bool attributePairAt(int index, TextBuffer& nameOut, TextBuffer& valueOut) const;
  bool attributeValue(const char* name, TextBuffer& out) const;
  bool hasAttribute(const char* name) const;
  bool hasAttributeValue(const char* name, const char* value) const;
  bool hasAttributePair(NameValuePair& pair) const;
  bool attributeMatches(const char* name, const char* pattern) const;
  bool removeAttribute(const char* name);
  void clearAttributes();
  // Replaces every attribute of that name by one pair. The name is filtered
  // as addAttribute filters it; false when it filters to nothing or the set
  // cannot be made.
  bool setAttribute(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t valueLength);
  // The name is filtered (keepNameChars, "A" before a leading digit, '-' or
  // '.'), then added; the buffer form changes the caller's name in place.
  bool addAttribute(TextBuffer& name, const char* value, std::uint32_t valueLength);
  bool addAttribute(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t valueLength);
  void copyAttributesFrom(const XmlNode& other);
  // Adds a pair whose name has been through the attribute-name filter
  // already (the reader filters while it copies); as addAttribute
  // otherwise. A null or empty name adds nothing. A first pair makes the
  // set with room for at least roomHint bytes of names and values.
  bool addFilteredAttribute(const char* name, std::uint32_t nameLength, const char* value,
                            std::uint32_t valueLength, std::uint32_t roomHint = 0);
  // The reader's step: pairs of one tag, names filtered and not empty,
  // added in one go (a node without attributes gets a set sized for them).
  bool addReadAttributes(const XmlAttrSpan* pairs, int count);

  // ---- children and tree shape ----------------------------------------------
  int childCount() const { return children_ ? children_->getSize() : 0; }
  XmlNode* childAt(int index) const;
  // The list itself: as attributeSet.
  PtrArray* childList() const;
  XmlNode* parent() const { return parent_; }
  XmlNode* nextSibling() const { return nextSibling_; }
  XmlNode* previousSibling() const { return previousSibling_; }
  XmlDocRecord* document() const { return document_; }
  XmlNode* documentRoot() const;
  std::int32_t documentSerial() const;
  XmlNode* findChild(const char* tag, NameValuePair* pair) const;
  XmlNode* nthChildWithTag(int n, const char* tag) const;
  XmlNode* nthChildWithContent(int n, const char* text) const;
  // The node (with its subtree) joins this tree, which then owns it; a
  // root of a tree of its own brings its handles and drops its record.
  // False when either node is not live, or for a node with a parent or of
  // this tree.
  bool appendChild(XmlNode* node);
  bool insertChildAt(int index, XmlNode* node);
  XmlNode* insertChildSorted(const char* tag, const char* content);
  XmlNode* findOrAddChild(const char* tag, NameValuePair* pair);
  // Takes the node out of its parent into a tree of its own, which the
  // caller then holds as a root from createRoot: it frees it (delete,
  // deleteDocument) or appends it elsewhere. The old tree stays as it is
  // when its root was handed out (createRoot, a document read, detach);
  // a tree whose root nobody holds is freed when its handle total reaches
  // 0. False (nothing changed) when the node is not live, has no parent,
  // or the new record cannot be made.
  bool detach();
  bool removeChildAt(int index);
  int removeChildrenWithTag(const char* tag);
  int removeChildrenWithContent(const char* text);
  bool moveChildDown(const char* text);
  bool moveChildUp(const char* text);
  void relinkChildren();
  void swapTagContentAttributes(XmlNode& other);
  // Exchanges tag, content, attributes and children with the other node;
  // false for the node itself, an ancestor or a descendant, or when a
  // children list cannot be made.
  bool swapWith(XmlNode& other);
  void deleteDocument();

  // ---- handles --------------------------------------------------------------
  bool addHandle();
  bool releaseHandle();
  std::int32_t handleCount() const { return handleCount_; }
  std::int32_t documentHandleTotal() const;
  std::int32_t subtreeHandleCount() const;
  bool checkHandleCounts() const;

  // ---- document-level data ----------------------------------------------------
  void setPrologNode(XmlNode* node);
  XmlNode* prologNode() const;
  void addStylesheetNode(XmlNode* node);
  void setDoctypeText(const char* text);
  void setInstructionsText(const char* text);
  void setEncoding(const char* value);
  void setStandalone(const char* value);
  void getEncoding(TextBuffer& out, bool& found) const;
  void getStandalone(TextBuffer& out, bool& found) const;
  void setEncodingIfMissing(const char* value);
  // Parses "<?xml-stylesheet ... ?>" into a new node added to this tree's
  // style sheets; false when the text holds no such line.
  bool parseStylesheetLine(const char* text, LogSink* log);

  // ---- serializer -----------------------------------------------------------
  // Appends the subtree as well-formed XML: a tag or attribute name is
  // written as XML allows it (characters no name may hold left out, "A" in
  // front of one that cannot begin a name, as fixTagStart does; an empty
  // tag as "nothing"; an attribute whose name leaves nothing is not
  // written), and of several attributes of one name only the first (the
  // one lookups give) is written. Contents and attribute values are
  // escaped and otherwise written byte for byte: one holding what no XML
  // 1.0 document can (a control character other than tab, LF and CR,
  // U+FFFE or U+FFFF, bytes that are not UTF-8) makes a text this
  // library's reader takes back but other readers refuse. Names with ':'
  // are XML names, though not always namespace-well-formed ones. Nothing
  // for a node that is not live.
  void serialize(TextBuffer& out, int indexInParent, int depth, bool omitProlog);
  bool writeOpenTag(TextBuffer& out, int depth) const;
  bool writeContent(TextBuffer& out) const;
  void writeCloseTag(TextBuffer& out, int depth) const;
  void writeStylesheets(TextBuffer& out) const;

  // ---- direct children ----------------------------------------------------------
  XmlNode* firstChild() const;
  XmlNode* lastChild() const;
  bool hasChild(const char* tag) const;
  XmlNode* findChildWithAttributeMatch(const char* tag, const char* attrName, const char* pattern) const;
  XmlNode* nthChildWithTagAndContent(int n, const char* tag, const char* text) const;
  int countChildrenWithTag(const char* tag) const;
  bool hasChildWithContent(const char* text) const;
  bool hasChildWithTagAndContent(const char* tag, const char* text) const;
  void renameChildren(const char* oldTag, const char* newTag);

  // ---- subtree searches (level order, this node included; resumed after
  // "after" when it is given) -----------------------------------------------------
  XmlNode* findDescendantByTag(const XmlNode* after, const char* tag);
  XmlNode* findDescendantWithAttributeMatch(const XmlNode* after, const char* tag, const char* attrName,
                                            const char* pattern);
  XmlNode* findDescendantWithAttributeAndContent(const XmlNode* after, const char* tag, const char* attrName,
                                                 const char* attrValue, const char* text);
  XmlNode* findDescendantByTagAndContentPattern(const XmlNode* after, const char* tag, const char* pattern);
  XmlNode* findDescendantByContentPattern(const XmlNode* after, const char* pattern);

  // ---- gathering ------------------------------------------------------------------
  void collectContentsOfTag(const char* tag, XmlTextCollector* collector);
  void joinContentsOfTag(const char* tag, TextBuffer& out, const char* excludedTags);
  void joinAllContents(TextBuffer& out, const char* excludedTags);
  void joinAllContentWithSeparator(TextBuffer& out, char separator);
  void collectDecodedContent(ByteBuffer& out, const PtrArray* externals);
  XmlNode* findLongestContent(std::uint32_t minimum, std::uint32_t maximum, const char* excludedTag);
  XmlNode* findNthTextBlock(int n, std::uint32_t minimumLetters, const PtrArray* excludedTags,
                            const PtrArray* excludedTexts);
  XmlNode* findSiblingWithChildContent(const char* childTag, const char* pattern);

  // ---- sorting the direct children (stable; keys travel with the comparison) --
  void sortChildrenByTag(bool ascending, bool ignoreCase);
  void sortChildrenByContent(bool ascending, bool ignoreCase);
  void sortChildrenByAttribute(const char* attrName, bool ascending, bool ignoreCase);
  // The Int sorts read each key as atoi does (blanks, a sign, the digits up
  // to the first other byte; none is 0) and compare the integers in full,
  // however many digits they have: "2147483648" sorts after "-3".
  void sortChildrenByAttributeInt(const char* attrName, bool descending);
  void sortChildrenByChildContent(const char* childTag, bool ascending, bool ignoreCase);
  void sortChildrenByChildContentInt(const char* childTag, bool ascending);
  void sortChildrenByChildAttribute(const char* childTag, const char* attrName, bool ascending,
                                    bool ignoreCase);

 private:
  friend class XmlParser;
  friend class XmlDocRecord;
  friend struct XmlTreeOps;

  // Frees what the node holds; children go through releaseNode. The node's
  // own links are cleared.
  void releaseParts();
  // detach, with the new tree held by the caller (handOut) or by nobody
  // (the removals free it unless it holds handles).
  bool detachInto(bool handOut);
  static bool detachAndRelease(XmlNode* child);
  // A content block with that room holding the length bytes (not yet the
  // node's); null when memory runs out.
  XmlContent* newContent(std::uint32_t room, const char* bytes, std::uint32_t length);
  // A tag beyond the inline room, filtered or taken as it is (name bytes
  // only already).
  void setLongTag(const char* name, std::uint32_t length, bool filter);
  // Tag, content and attributes only.
  void releaseOwnParts();
  void setDocumentOnSubtree(XmlDocRecord* record);
  bool ensureChildList();
  bool ensureAttributes();
  // Links the node, just appended to the children list, after the
  // previous last child, with this node as its parent.
  void linkLastChild(XmlNode* node);
  // The arena this node's parts are cut from while its document is read;
  // null otherwise.
  xmlpages::Arena* partsArena() const;
  // Before a change after the read: the document's arena is shared (its
  // pages can no longer go at once).
  void leaveDocumentArena() const;

  XmlDocRecord* document_ = nullptr;
  union {
    char inlineText[kInlineTagSize];
    char* heap;
  } tag_;
  bool tagInline_ = true;
  // A tag beyond the inline room made while its document was read is cut
  // from the document's pages; any other comes from the heap.
  bool tagPaged_ = false;
  bool cdata_ = false;
  std::uint8_t liveMarker_ = kLive;
  std::int32_t handleCount_ = 0;
  XmlAttrSet* attributes_ = nullptr;
  XmlContent* content_ = nullptr;
  PtrArray* children_ = nullptr;
  XmlNode* parent_ = nullptr;
  XmlNode* nextSibling_ = nullptr;
  XmlNode* previousSibling_ = nullptr;
};

}  // namespace complib
