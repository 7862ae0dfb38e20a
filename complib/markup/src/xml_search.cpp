// The read side of the XML tree: children lookups, level-order searches and
// gatherings, the text-block finders and the child sorts.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_attr_set.h"
#include "complib/markup/xml_node.h"

namespace complib {

namespace {

// Comparing the first bytes settles most mismatches without a call to strcmp. Two empty tags still
// match, as both first bytes are the terminator. Neither the node nor the tag may be null, so the
// public searches test their tag argument first.
bool tagIs(const XmlNode* node, const char* tag) {
  const char* t = node->tag();
  return t[0] == tag[0] && std::strcmp(t, tag) == 0;
}

// Level order over a subtree with two queues: the nodes to visit, and the
// visited nodes whose children come next.
class LevelWalk {
 public:
  // A null start leaves both queues empty, so the walk has nothing to visit.
  explicit LevelWalk(XmlNode* start) {
    if (start) toVisit_.push(start);
  }
  // The next node; null at the end. walkChildren of the previous node was
  // decided by skipChildren.
  XmlNode* next() {
    // The previous node is queued for its children only now, one call late, because the caller
    // decides on skipChildren after it has received the node. The flag is then cleared, so a skip
    // holds for one node only.
    if (last_ && !skip_ && last_->childCount() > 0) withChildren_.push(last_);
    skip_ = false;
    // Children are fetched only when the current level has run out. For a root R with children A
    // and B, where A has child A1 and B has child B1, the order is R, A, B, A1, B1. A parent's
    // children are read here, well after the parent was returned, so the tree must keep its nodes
    // alive until the walk is done.
    while (!toVisit_.hasItems() && withChildren_.hasItems()) {
      auto* parent = static_cast<XmlNode*>(withChildren_.pop());
      for (int i = 0; i < parent->childCount(); ++i) toVisit_.push(parent->childAt(i));
    }
    last_ = static_cast<XmlNode*>(toVisit_.pop());
    return last_;
  }
  // The children of the node just returned are not walked.
  void skipChildren() { skip_ = true; }

 private:
  // Both queues hold plain pointers into the tree being walked.
  PtrQueue toVisit_;
  PtrQueue withChildren_;
  XmlNode* last_ = nullptr;
  bool skip_ = false;
};

// Returns the first match that comes later than `after` in level order. Passing the previous
// result back in steps through all matches, though each call walks again from `top`. With the
// order R, A, B, A1 and `after` = A, the first node tested is B.
template <typename Match>
XmlNode* searchAfter(XmlNode* top, const XmlNode* after, Match match) {
  LevelWalk walk(top);
  // With no `after`, testing starts at once and `top` itself can be the result. An `after` that is
  // not met in the walk leaves this false to the end, and the search gives null.
  bool candidate = after == nullptr;
  while (XmlNode* node = walk.next()) {
    if (!candidate) {
      // `after` only opens the search and is not tested itself; otherwise a repeated call would
      // return the same node forever.
      if (node == after) candidate = true;
      continue;
    }
    if (match(node)) return node;
  }
  return nullptr;
}

// The comparison is exact, including case, unlike the excluded tags of findLongestContent and
// findNthTextBlock, which ignore case.
bool isExcludedTag(const PtrArray& excluded, const char* tag) {
  for (int i = 0; i < excluded.getSize(); ++i) {
    const TextBuffer* t = excluded.stringAt(i);
    if (t && std::strcmp(t->getString(), tag) == 0) return true;
  }
  return false;
}

// Appends to `out` without clearing it. A null `tag` accepts every node, which is how
// joinAllContents uses it.
void joinContents(XmlNode* top, const char* tag, TextBuffer& out, const char* excludedTags) {
  PtrArray excluded;
  // The array owns the pieces that split puts into it, so they go away with it on return.
  excluded.setOwnsItems(true);
  if (excludedTags && *excludedTags) {
    TextBuffer list(excludedTags);
    list.split(excluded, '|', false, false);
  }
  LevelWalk walk(top);
  bool first = true;
  while (XmlNode* node = walk.next()) {
    // An excluded tag keeps the walk out of the subtree below the node. The node's own content
    // still goes through the tests that follow.
    if (excluded.getSize() && isExcludedTag(excluded, node->tag())) walk.skipChildren();
    if (tag && std::strcmp(node->tag(), tag) != 0) continue;
    // Nodes without content are passed over before the separator is written, so they leave no
    // double blanks: "a", "" and "b" join to "a b".
    if (!node->hasContent()) continue;
    if (!first) out.appendChar(' ');
    out.append(node->contentText());
    first = false;
  }
}

}  // namespace

// ---- direct children ------------------------------------------------------------------

XmlNode* XmlNode::firstChild() const {
  return childAt(0);
}

XmlNode* XmlNode::lastChild() const {
  // children_ may be null, in which case there is no last child.
  return children_ ? static_cast<XmlNode*>(children_->lastElement()) : nullptr;
}

bool XmlNode::hasChild(const char* tag) const {
  return findChild(tag, nullptr) != nullptr;
}

XmlNode* XmlNode::findChildWithAttributeMatch(const char* tag, const char* attrName,
                                              const char* pattern) const {
  if (!tag) return nullptr;
  for (int i = 0; i < childCount(); ++i) {
    XmlNode* child = childAt(i);
    // Only direct children are looked at, and the first one in list order that meets both tests
    // wins.
    if (std::strcmp(child->tag(), tag) == 0 && child->attributeMatches(attrName, pattern)) return child;
  }
  return nullptr;
}

XmlNode* XmlNode::nthChildWithTagAndContent(int n, const char* tag, const char* text) const {
  if (!tag) return nullptr;
  // A null text is taken as the empty string, so it finds children with empty content.
  if (!text) text = "";
  for (int i = 0; i < childCount(); ++i) {
    XmlNode* child = childAt(i);
    // The countdown stands last in the condition so that n drops only on a full match. With n = 1
    // the first match compares 1 with 0 and leaves n at 0, and the second match is returned; n is
    // therefore zero-based.
    if (std::strcmp(child->tag(), tag) == 0 && std::strcmp(child->contentText(), text) == 0 && n-- == 0)
      return child;
  }
  return nullptr;
}

int XmlNode::countChildrenWithTag(const char* tag) const {
  if (!tag) return 0;
  int count = 0;
  for (int i = 0; i < childCount(); ++i)
    if (std::strcmp(childAt(i)->tag(), tag) == 0) ++count;
  return count;
}

bool XmlNode::hasChildWithContent(const char* text) const {
  return nthChildWithContent(0, text) != nullptr;
}

bool XmlNode::hasChildWithTagAndContent(const char* tag, const char* text) const {
  return nthChildWithTagAndContent(0, tag, text) != nullptr;
}

void XmlNode::renameChildren(const char* oldTag, const char* newTag) {
  // With either tag null nothing is renamed. Only direct children are touched, and the old tag
  // must match exactly, case included.
  if (!oldTag || !newTag) return;
  for (int i = 0; i < childCount(); ++i)
    if (std::strcmp(childAt(i)->tag(), oldTag) == 0) childAt(i)->setTag(newTag);
}

// ---- subtree searches --------------------------------------------------------------

XmlNode* XmlNode::findDescendantByTag(const XmlNode* after, const char* tag) {
  if (!tag) return nullptr;
  // The walk starts at this node, so with a null `after` the node itself can be returned, not just
  // its descendants. This holds for all the searches built on searchAfter.
  return searchAfter(this, after, [tag](XmlNode* n) { return tagIs(n, tag); });
}

XmlNode* XmlNode::findDescendantWithAttributeMatch(const XmlNode* after, const char* tag,
                                                   const char* attrName, const char* pattern) {
  if (!tag) return nullptr;
  return searchAfter(this, after,
                     [&](XmlNode* n) { return tagIs(n, tag) && n->attributeMatches(attrName, pattern); });
}

XmlNode* XmlNode::findDescendantWithAttributeAndContent(const XmlNode* after, const char* tag,
                                                        const char* attrName, const char* attrValue,
                                                        const char* text) {
  if (!tag) return nullptr;
  if (!text) text = "";
  return searchAfter(this, after, [&](XmlNode* n) {
    // The tests run from the tag to the content, so attributes and text are looked at only for
    // nodes with the right tag.
    return tagIs(n, tag) && n->hasAttributeValue(attrName, attrValue) &&
           std::strcmp(n->contentText(), text) == 0;
  });
}

XmlNode* XmlNode::findDescendantByTagAndContentPattern(const XmlNode* after, const char* tag,
                                                       const char* pattern) {
  if (!tag || !pattern) return nullptr;
  return searchAfter(this, after, [&](XmlNode* n) {
    return tagIs(n, tag) && StrUtil::wildcardMatch(n->contentText(), pattern, true);
  });
}

XmlNode* XmlNode::findDescendantByContentPattern(const XmlNode* after, const char* pattern) {
  if (!pattern) return nullptr;
  return searchAfter(this, after,
                     [&](XmlNode* n) { return StrUtil::wildcardMatch(n->contentText(), pattern, true); });
}

// ---- gathering ----------------------------------------------------------------------

void XmlNode::collectContentsOfTag(const char* tag, XmlTextCollector* collector) {
  if (!tag || !collector) return;
  LevelWalk walk(this);
  // The collector also gets the text of matching nodes whose content is empty, unlike
  // joinContentsOfTag, which leaves them out.
  while (XmlNode* node = walk.next())
    if (std::strcmp(node->tag(), tag) == 0) collector->collect(node->contentText());
}

void XmlNode::joinContentsOfTag(const char* tag, TextBuffer& out, const char* excludedTags) {
  if (!tag) return;
  joinContents(this, tag, out, excludedTags);
}

void XmlNode::joinAllContents(TextBuffer& out, const char* excludedTags) {
  joinContents(this, nullptr, out, excludedTags);
}

void XmlNode::joinAllContentWithSeparator(TextBuffer& out, char separator) {
  LevelWalk walk(this);
  bool any = false;
  while (XmlNode* node = walk.next()) {
    // Empty contents keep their place here: "a", "" and "b" with ',' give "a,,b", so the pieces
    // can be matched to the nodes in level order.
    out.append(node->contentText());
    out.appendChar(separator);
    any = true;
  }
  // Each piece was followed by a separator, so the last one is taken off again.
  if (any) out.shorten(1);
}

void XmlNode::collectDecodedContent(ByteBuffer& out, const PtrArray* externals) {
  LevelWalk walk(this);
  while (XmlNode* node = walk.next()) {
    const std::uint32_t length = node->contentLength();
    // A short content on a node marked src="ext" is an index into `externals`, not data: content
    // "3" appends the buffer at index 3. If `externals` is null, the same content is decoded as
    // base64 instead.
    if (length < 8 && externals && node->hasAttributeValue("src", "ext")) {
      const int index = node->contentInt();
      auto* buffer = static_cast<ByteBuffer*>(externals->elementAt(index));
      // An index that yields no buffer adds nothing, and the walk goes on.
      if (buffer) out.appendBuffer(*buffer);
    } else if (length) {
      // Each node's text is decoded by itself and the bytes are appended in level order, so the
      // base64 of one node does not run on into the next.
      out.appendDecoded(node->contentText(), "base64");
    }
  }
}

XmlNode* XmlNode::findLongestContent(std::uint32_t minimum, std::uint32_t maximum, const char* excludedTag) {
  LevelWalk walk(this);
  XmlNode* best = nullptr;
  std::uint32_t bestLength = 0;
  while (XmlNode* node = walk.next()) {
    const std::uint32_t length = node->contentLength();
    // The strict comparison lets the first of equally long contents win: lengths 5, 9, 9 give the
    // first 9. As bestLength starts at 0, an empty content is not chosen even with a minimum of 0.
    // An excluded tag rules out only the node itself; its descendants are still considered.
    if (length > bestLength && (!excludedTag || StrUtil::compareNoCase(node->tag(), excludedTag) != 0) &&
        length >= minimum && length <= maximum) {
      best = node;
      bestLength = length;
    }
  }
  return best;
}

namespace {
// ASCII letters of a text, each "&nbsp;" skipped as a whole.
std::uint32_t countLetters(const char* text) {
  std::uint32_t letters = 0;
  for (const char* p = text; *p;) {
    // Without this step the letters n, b, s and p would be counted: "a&nbsp;b" has 2 letters, not
    // 6. Other entities get no such treatment, so "&amp;" counts as 3.
    if (*p == '&' && std::strncmp(p, "&nbsp;", 6) == 0) {
      p += 6;
      continue;
    }
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++letters;
    ++p;
  }
  return letters;
}
}  // namespace

XmlNode* XmlNode::findNthTextBlock(int n, std::uint32_t minimumLetters, const PtrArray* excludedTags,
                                   const PtrArray* excludedTexts) {
  // Document order with an explicit stack; children pushed last to first.
  PtrArray stack;
  // If the stack cannot grow, the search gives up with null, the same result as when no block is
  // found.
  if (!stack.append(this)) return nullptr;
  int index = 0;
  while (stack.getSize()) {
    auto* node = static_cast<XmlNode*>(stack.pop());
    // The children go on the stack before the node is tested, so blocks inside a rejected or
    // excluded node are still found. Pushing last to first makes the first child the next one
    // popped.
    for (int i = node->childCount() - 1; i >= 0; --i)
      if (!stack.append(node->childAt(i))) return nullptr;
    // A cheap test ahead of the letter count, which has to read the text. The length must exceed
    // minimumLetters while the letters need only reach it; with a minimum of 0 this is what drops
    // empty nodes.
    if (node->contentLength() <= minimumLetters) continue;
    bool excluded = false;
    for (int i = 0; excludedTags && i < excludedTags->getSize() && !excluded; ++i) {
      const TextBuffer* t = excludedTags->stringAt(i);
      excluded = t && StrUtil::compareNoCase(node->tag(), t->getString()) == 0;
    }
    for (int i = 0; excludedTexts && i < excludedTexts->getSize() && !excluded; ++i) {
      const TextBuffer* t = excludedTexts->stringAt(i);
      // A text is excluded if it contains an entry anywhere. Case matters here, while the tags
      // above are compared without it.
      excluded = t && std::strstr(node->contentText(), t->getString()) != nullptr;
    }
    if (excluded || countLetters(node->contentText()) < minimumLetters) continue;
    // Only blocks that passed all tests are counted, so n = 0 gives the first accepted one.
    if (index++ == n) return node;
  }
  return nullptr;
}

XmlNode* XmlNode::findSiblingWithChildContent(const char* childTag, const char* pattern) {
  if (!childTag) return nullptr;
  // The search begins with this node and only moves forward; earlier siblings are not seen.
  for (XmlNode* node = this; node; node = node->nextSibling_) {
    XmlNode* child = node->findChild(childTag, nullptr);
    // One child per sibling is tested, the one findChild returns for the tag. A null pattern is
    // taken as the empty string.
    if (child && StrUtil::wildcardMatch(child->contentText(), pattern ? pattern : "", true)) return node;
  }
  return nullptr;
}

// ---- sorting -----------------------------------------------------------------------------

namespace {

enum class SortKey { Tag, Content, Attribute, AttributeInt, ChildContent, ChildContentInt, ChildAttribute };

// The settings of one sort, handed to compareChildren as its context. The strings are borrowed
// from the caller and are null where the key does not use them.
struct SortSpec {
  SortKey key;
  const char* attrName;
  const char* childTag;
  bool ascending;
  bool ignoreCase;
};

// An integer as atoi reads it (blanks, a sign, digits up to the first
// other byte; none is 0), kept whole: its sign and its digits without
// leading zeros.
struct IntText {
  int sign = 0;  // -1, 0 or 1
  // Points into the text that was read, so that text must outlive this value.
  const char* digits = "";
  std::size_t count = 0;
};

IntText readIntText(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Takes at most one sign and steps past it, noting whether it was a minus.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  while (*p == '0') ++p;
  IntText v;
  v.digits = p;
  while (p[v.count] >= '0' && p[v.count] <= '9') ++v.count;
  // No digits left means zero, whatever the sign was, so "-0", "000" and "abc" are all equal.
  // "-007" gives sign -1, digits "7" and count 1.
  v.sign = v.count == 0 ? 0 : (negative ? -1 : 1);
  return v;
}

// The two integers compared in full, however many digits they have.
int compareIntTexts(const char* a, const char* b) {
  const IntText x = readIntText(a);
  const IntText y = readIntText(b);
  if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
  int c = 0;
  // With leading zeros gone, more digits means a larger magnitude: "99" is below "100". For equal
  // counts, byte order of the digits is numeric order.
  if (x.count != y.count) {
    c = x.count < y.count ? -1 : 1;
  } else {
    const int m = std::memcmp(x.digits, y.digits, x.count);
    c = m < 0 ? -1 : (m > 0 ? 1 : 0);
  }
  // For two negatives the larger magnitude is the smaller number: "-12" against "-5" gives c = 1
  // by length, turned into -1 here.
  return x.sign < 0 ? -c : c;
}

int compareTexts(const char* a, const char* b, bool ignoreCase) {
  const int c = ignoreCase ? StrUtil::compareNoCase(a, b) : std::strcmp(a, b);
  // The result is cut down to -1, 0 or 1, so that compareChildren can negate it without overflow.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareChildren(const LibObject* x, const LibObject* y, void* context) {
  const auto& spec = *static_cast<const SortSpec*>(context);
  const auto* a = static_cast<const XmlNode*>(x);
  const auto* b = static_cast<const XmlNode*>(y);
  int c = 0;
  switch (spec.key) {
    case SortKey::Tag:
      c = compareTexts(a->tag(), b->tag(), spec.ignoreCase);
      break;
    case SortKey::Content:
      c = compareTexts(a->contentText(), b->contentText(), spec.ignoreCase);
      break;
    case SortKey::Attribute: {
      TextBuffer va, vb;
      a->attributeValue(spec.attrName, va);
      b->attributeValue(spec.attrName, vb);
      c = compareTexts(va.getString(), vb.getString(), spec.ignoreCase);
      break;
    }
    case SortKey::AttributeInt: {
      TextBuffer va, vb;
      a->attributeValue(spec.attrName, va);
      b->attributeValue(spec.attrName, vb);
      c = compareIntTexts(va.getString(), vb.getString());
      break;
    }
    case SortKey::ChildContent:
    case SortKey::ChildContentInt:
    case SortKey::ChildAttribute: {
      // A child without the keyed child sorts before every child that has
      // one, whatever the direction.
      const XmlNode* ka = a->findChild(spec.childTag, nullptr);
      const XmlNode* kb = b->findChild(spec.childTag, nullptr);
      // Returns before the direction is applied: a missing child on the left gives 0 - 1 = -1 in
      // both directions. Two children that both lack it tie and keep their order.
      if (!ka || !kb) return (ka ? 1 : 0) - (kb ? 1 : 0);
      if (spec.key == SortKey::ChildContent) {
        c = compareTexts(ka->contentText(), kb->contentText(), spec.ignoreCase);
      } else if (spec.key == SortKey::ChildContentInt) {
        c = compareIntTexts(ka->contentText(), kb->contentText());
      } else {
        TextBuffer va, vb;
        ka->attributeValue(spec.attrName, va);
        kb->attributeValue(spec.attrName, vb);
        c = compareTexts(va.getString(), vb.getString(), spec.ignoreCase);
      }
      break;
    }
  }
  // Negating keeps ties at 0, so with the stable sort equal children stay in their existing order
  // in descending sorts too.
  return spec.ascending ? c : -c;
}

void sortChildren(XmlNode& node, const SortSpec& spec) {
  PtrArray* list = node.childList();
  if (!list) return;
  // The cast only serves the untyped context parameter; compareChildren reads the spec as const.
  list->sortStable(compareChildren, const_cast<SortSpec*>(&spec));
  // The sort reorders the list alone. Links between siblings, such as the nextSibling_ that
  // findSiblingWithChildContent follows, must be brought in line with it afterwards.
  node.relinkChildren();
}

}  // namespace

void XmlNode::sortChildrenByTag(bool ascending, bool ignoreCase) {
  sortChildren(*this, {SortKey::Tag, nullptr, nullptr, ascending, ignoreCase});
}

void XmlNode::sortChildrenByContent(bool ascending, bool ignoreCase) {
  sortChildren(*this, {SortKey::Content, nullptr, nullptr, ascending, ignoreCase});
}

void XmlNode::sortChildrenByAttribute(const char* attrName, bool ascending, bool ignoreCase) {
  // A null name leaves the children in their present order; the sorts below treat their null names
  // the same way.
  if (!attrName) return;
  sortChildren(*this, {SortKey::Attribute, attrName, nullptr, ascending, ignoreCase});
}

void XmlNode::sortChildrenByAttributeInt(const char* attrName, bool descending) {
  if (!attrName) return;
  // The flag here means descending, the reverse of the other sorts, so it is inverted for the
  // spec. Case plays no part in comparing integers.
  sortChildren(*this, {SortKey::AttributeInt, attrName, nullptr, !descending, false});
}

void XmlNode::sortChildrenByChildContent(const char* childTag, bool ascending, bool ignoreCase) {
  if (!childTag) return;
  sortChildren(*this, {SortKey::ChildContent, nullptr, childTag, ascending, ignoreCase});
}

void XmlNode::sortChildrenByChildContentInt(const char* childTag, bool ascending) {
  if (!childTag) return;
  sortChildren(*this, {SortKey::ChildContentInt, nullptr, childTag, ascending, false});
}

void XmlNode::sortChildrenByChildAttribute(const char* childTag, const char* attrName, bool ascending,
                                           bool ignoreCase) {
  if (!childTag || !attrName) return;
  sortChildren(*this, {SortKey::ChildAttribute, attrName, childTag, ascending, ignoreCase});
}

}  // namespace complib
