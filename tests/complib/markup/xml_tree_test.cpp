// XmlNode and XmlDocRecord: tags, content, attributes through the node,
// tree shape, handles and the document-level data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/object_pool.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/testing/pool_testing.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

using complib::NameValuePair;
using complib::TextBuffer;
using complib::XmlDocRecord;
using complib::XmlNode;

namespace {

// Exercises XmlNode and its document record: tag and content storage, attributes, the linking,
// moving, removing and swapping of nodes, handle counts, document-level data, and reuse through
// the object pool. The tree tests change a small tree and then check the child order with
// childTags and the links with expectConsistent. Underneath lies one rule: the nodes of a tree
// share one record, so a subtree that changes trees takes on another record and brings its handles
// into that record's total. Roots and detached parts belong to the caller, who ends them
// separately.
std::string childTags(const XmlNode* node) {
  std::string s;
  for (int i = 0; i < node->childCount(); ++i) {
    if (i) s += ",";
    s += node->childAt(i)->tag();
  }
  return s;
}

// Sibling links agree with the list, and every node shares the record.
void expectConsistent(const XmlNode* node) {
  // Looks at one level only; call it again for deeper nodes. For the last child it relies on
  // childAt giving null one past the end.
  for (int i = 0; i < node->childCount(); ++i) {
    const XmlNode* c = node->childAt(i);
    EXPECT_EQ(c->parent(), node);
    EXPECT_EQ(c->previousSibling(), i ? node->childAt(i - 1) : nullptr);
    EXPECT_EQ(c->nextSibling(), node->childAt(i + 1));
    EXPECT_EQ(c->document(), node->document());
  }
}

TEST(XmlNodeTag, FilterPrefixAndStorage) {
  const struct {
    const char* in;
    const char* tag;
    const char* fixed;
  } cases[] = {
      {"1st item", "1stitem", "A1stitem"},
      {"-x", "-x", "A-x"},
      {".x", ".x", "A.x"},
      {"a<b>c/d", "abcd", "abcd"},
      {"ns:el_1.x!", "ns:el_1.x!", "ns:el_1.x!"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    // Creation drops blanks, angle brackets and slashes but leaves a first character that cannot
    // begin a name, and also keeps "!". A null tag becomes the empty string.
    XmlNode* n = XmlNode::createRoot(c.in);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->tag(), c.tag);
    // Puts an "A" in front only where the first character needs it, as for a digit, "-" or "."; an
    // empty tag stays empty.
    n->fixTagStart();
    EXPECT_STREQ(n->tag(), c.fixed);
    n->deleteDocument();
  }
  XmlNode node;
  // Fifteen bytes is the longest tag kept inside the node; one more moves it to the heap.
  node.setTag("abcdefghijklmno");  // 15 bytes
  EXPECT_TRUE(node.tagIsInline());
  node.setTag("abcdefghijklmnop");  // 16 bytes
  EXPECT_FALSE(node.tagIsInline());
  EXPECT_STREQ(node.tag(), "abcdefghijklmnop");
  // The source is the node's own heap text, so setTag must not free or overwrite it before it has
  // been copied.
  node.setTag(node.tag());  // its own text
  EXPECT_STREQ(node.tag(), "abcdefghijklmnop");
  node.freeHeapTag();
  EXPECT_STREQ(node.tag(), "");
  {
    complib::alloc_testing::ScopedFailNth fail(1);
    // This tag needs the heap and the allocation fails. The replacement text has 11 bytes and so
    // fits inside the node, without needing memory itself.
    node.setTag("a-name-longer-than-fifteen");
  }
  EXPECT_STREQ(node.tag(), "outOfMemory");
}

TEST(XmlNodeContent, SettersAndAppenders) {
  XmlNode n;
  EXPECT_STREQ(n.contentText(), "");
  EXPECT_FALSE(n.hasContent());
  // Appending nothing succeeds without creating a buffer, so an untouched node and one with empty
  // appends look alike.
  EXPECT_TRUE(n.appendContent(""));
  EXPECT_EQ(n.contentBuffer(), nullptr);
  n.appendContent("12");
  n.appendContentInt(-3);
  n.appendContentChar('x');
  EXPECT_STREQ(n.contentText(), "12-3x");
  // Reads the leading number and stops at the first character that does not belong to it: "12-3x"
  // gives 12.
  EXPECT_EQ(n.contentInt(), 12);
  // Null empties the text, yet the buffer exists afterwards. A test for a null buffer is therefore
  // not a test for empty content.
  n.setContent(nullptr);
  EXPECT_STREQ(n.contentText(), "");
  EXPECT_NE(n.contentBuffer(), nullptr);
  n.setContentBytes("abc", 2);
  EXPECT_STREQ(n.contentText(), "ab");
  // The last argument asks for a case-sensitive comparison.
  EXPECT_TRUE(n.contentEquals("AB", false));
  EXPECT_FALSE(n.contentEquals("AB", true));
  EXPECT_TRUE(n.contentMatchesWildcard("a*", true));
  n.setContent("x\"y");
  // A double quote is enough to make the node choose CDATA.
  n.chooseCdataForMarkup();
  EXPECT_TRUE(n.getCdata());
}

TEST(XmlNodeAttributes, FilteredNamesAndSetAttribute) {
  XmlNode n;
  EXPECT_EQ(n.attributeCount(), 0);
  EXPECT_FALSE(n.hasAttribute("a"));
  const struct {
    const char* name;
    const char* stored;  // null: refused
  } cases[] = {
      {"plain", "plain"}, {"a b\"c>", "abc"}, {"1x", "A1x"}, {"-y", "A-y"}, {"<>\" =", nullptr},
  };
  for (const auto& c : cases) {
    XmlNode node;
    // The name is filtered before it is stored: "a b\"c>" loses the blank, the quote and the
    // bracket and becomes "abc". If nothing remains, the call is refused and the node stays
    // without attributes.
    const bool ok = node.setAttribute(c.name, static_cast<std::uint32_t>(std::strlen(c.name)), "v", 1);
    EXPECT_EQ(ok, c.stored != nullptr) << c.name;
    if (!c.stored) {
      EXPECT_EQ(node.attributeCount(), 0);
      continue;
    }
    TextBuffer name;
    node.attributeNameAt(0, name);
    EXPECT_STREQ(name.getString(), c.stored);
    // addAttribute appends even when the name is already there, after the same filtering, so the
    // new entry is found at index 1.
    node.addAttribute(c.name, static_cast<std::uint32_t>(std::strlen(c.name)), "w", 1);
    node.attributeNameAt(1, name);
    EXPECT_STREQ(name.getString(), c.stored);
  }
  XmlNode node;
  node.setAttribute("k", 1, "1", 1);
  node.addAttribute("k", 1, "2", 1);
  // setAttribute leaves one attribute of the name: the entries with 1 and 2 give way to a single
  // one with 3.
  node.setAttribute("k", 1, "3", 1);
  ASSERT_EQ(node.attributeCount(), 1);
  EXPECT_TRUE(node.hasAttributeValue("k", "3"));
  NameValuePair pair("k", "3");
  EXPECT_TRUE(node.hasAttributePair(pair));
  XmlNode copy;
  copy.copyAttributesFrom(node);
  EXPECT_TRUE(copy.hasAttributeValue("k", "3"));
}

TEST(XmlTree, AppendRefusesNodesOfTheSameTreeAndCycles) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* a = XmlNode::createChild(root, "a");
  XmlNode* b = XmlNode::createChild(a, "b");
  // Moving a node within its own tree takes a detach first; append and insert refuse it and leave
  // both lists as they were.
  EXPECT_FALSE(root->appendChild(b));  // b belongs to this tree
  EXPECT_FALSE(b->appendChild(root));
  EXPECT_FALSE(a->appendChild(a));
  EXPECT_FALSE(root->insertChildAt(0, b));
  EXPECT_EQ(childTags(root), "a");
  EXPECT_EQ(childTags(a), "b");
  // Nodes without a record: an ancestor is refused too.
  XmlNode* x = XmlNode::create();
  XmlNode* y = XmlNode::create();
  // Neither node has a record, so comparing records cannot tell that they are related. The refusal
  // below has to come from the chain of parents.
  ASSERT_TRUE(x->appendChild(y));
  EXPECT_FALSE(y->appendChild(x));
  XmlNode::releaseNode(x);
  root->deleteDocument();
}

TEST(XmlTree, AppendingARootMovesItsSubtreeAndHandles) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* other = XmlNode::createRoot("o");
  // Puts data into other's own record, which the append then replaces with root's.
  other->setEncoding("utf-8");
  XmlNode* deep = XmlNode::createChild(other, "d");
  deep->addHandle();
  ASSERT_TRUE(root->appendChild(other));
  EXPECT_EQ(other->document(), root->document());
  EXPECT_EQ(deep->document(), root->document());
  // The handle was taken on a grandchild while it was in the other tree; its count has to be added
  // to the new total, or a later release would no longer match.
  EXPECT_EQ(root->documentHandleTotal(), 1);
  EXPECT_TRUE(root->checkHandleCounts());
  EXPECT_TRUE(deep->releaseHandle());
  root->deleteDocument();
}

TEST(XmlTree, InsertChildSortedKeepsEqualEntriesInOrder) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* b1 = root->insertChildSorted("b", nullptr);
  root->insertChildSorted("a", nullptr);
  // An entry equal to an existing one goes behind it, so b2 lands after b1 and the insertion order
  // of equals is kept.
  XmlNode* b2 = root->insertChildSorted("b", nullptr);
  EXPECT_EQ(childTags(root), "a,b,b");
  EXPECT_EQ(root->childAt(1), b1);
  EXPECT_EQ(root->childAt(2), b2);
  root->insertChildSorted("b", "m");
  // Equal tags: the walk stops at the first child whose content is greater.
  root->insertChildSorted("b", "a");
  EXPECT_STREQ(root->childAt(3)->contentText(), "a");
  EXPECT_STREQ(root->childAt(4)->contentText(), "m");
  expectConsistent(root);
  NameValuePair pair("id", "7");
  XmlNode* found = root->findOrAddChild("c", &pair);
  EXPECT_TRUE(found->hasAttributeValue("id", "7"));
  // Tag and attribute both match this time, so the child from the first call comes back and no
  // second one is made.
  EXPECT_EQ(root->findOrAddChild("c", &pair), found);
  root->deleteDocument();
}

TEST(XmlTree, DetachFreesTheOldTreeOnlyWithoutHandles) {
  // With a handle on the root the root survives.
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* child = XmlNode::createChild(root, "c");
  XmlNode* grand = XmlNode::createChild(child, "g");
  ASSERT_TRUE(root->addHandle());
  ASSERT_TRUE(child->detach());
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(child->documentRoot(), child);
  // The whole subtree moves to the new record, not just the node that was detached.
  EXPECT_EQ(grand->document(), child->document());
  EXPECT_NE(child->document(), root->document());
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_TRUE(root->releaseHandle());
  root->deleteDocument();
  child->deleteDocument();

  // A tree whose root nobody was given (a subtree the caller detached and
  // handed back to nobody: here the removals' own detach) is freed when its
  // handle total reaches 0; see RemovalsOnATreeWithoutHandlesKeepTheTreeAlive
  // and RemovedChildWithAHandleSurvives.
}

std::string serialized(XmlNode* node) {
  TextBuffer out;
  node->serialize(out, 0, 0, false);
  return std::string(out.getString(), out.getSize());
}

// The sequence a program writes: build a tree, detach a part, go on with
// both. The root the program got from createRoot lives until the program
// lets it go; so does the part it detached; nothing leaks (the leak
// checker looks at the end of the run).
TEST(XmlTree, ARootFromCreateRootLivesUntilItsCallerLetsItGo) {
  XmlNode* root = XmlNode::createRoot("root");
  XmlNode* part = XmlNode::createChildWithContent(root, "part", "p");
  ASSERT_TRUE(part->detach());
  EXPECT_TRUE(root->isLive());
  // No handle exists at this point, yet the root is alive: for a root handed to the caller, a
  // handle total of 0 does not mean that it can go.
  EXPECT_EQ(root->documentHandleTotal(), 0);
  XmlNode* more = XmlNode::createChild(root, "more");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(serialized(root), "<root>\r\n    <more />\r\n</root>\r\n");
  EXPECT_EQ(serialized(part), "<part>p</part>\r\n");
  // The detached part is the program's too: detaching from it keeps it.
  XmlNode* inner = XmlNode::createChild(part, "inner");
  ASSERT_TRUE(inner->detach());
  EXPECT_TRUE(part->isLive());
  EXPECT_EQ(serialized(part), "<part>p</part>\r\n");
  // Appended to another tree, a root belongs to that tree.
  ASSERT_TRUE(root->appendChild(part));
  ASSERT_TRUE(root->appendChild(inner));
  EXPECT_EQ(childTags(root), "more,part,inner");
  expectConsistent(root);
  // The removals still free what nobody holds.
  EXPECT_TRUE(root->removeChildAt(0));
  EXPECT_EQ(root->removeChildrenWithTag("inner"), 1);
  // (part's emptied children list keeps its close tag apart, as ever.)
  EXPECT_EQ(serialized(root), "<root>\r\n    <part>p    </part>\r\n</root>\r\n");
  root->deleteDocument();

  // The same with the roots of the other creation forms.
  for (int form = 0; form < 3; ++form) {
    complib::ByteBuffer bytes;
    bytes.append("b", 1);
    // createChild without a parent makes a root, which falls under the same rule as one from
    // createRoot.
    XmlNode* r = form == 0   ? XmlNode::createChild(nullptr, "r")
                 : form == 1 ? XmlNode::createRootWithContent("r", "t")
                             : XmlNode::createRootWithBytes("r", bytes);
    XmlNode* c = XmlNode::createChild(r, "c");
    ASSERT_TRUE(c->detach());
    EXPECT_TRUE(r->isLive()) << form;
    EXPECT_NE(XmlNode::createChild(r, "again"), nullptr);
    c->deleteDocument();
    // A root may also be let go with plain delete; the child added just before goes with it.
    delete r;
  }

  // And with a document read from text.
  const std::string text = "<doc><a>1</a><b>2</b></doc>";
  XmlNode* doc = nullptr;
  ASSERT_TRUE(complib::XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, &doc,
                                             true));
  XmlNode* a = doc->childAt(0);
  // Both pointers are fetched before the first detach, because taking a out moves b to index 0.
  XmlNode* b = doc->childAt(1);
  ASSERT_TRUE(a->detach());
  ASSERT_TRUE(b->detach());
  EXPECT_TRUE(doc->isLive());
  EXPECT_EQ(doc->childCount(), 0);
  EXPECT_EQ(serialized(a), "<a>1</a>\r\n");
  a->deleteDocument();
  b->deleteDocument();
  doc->deleteDocument();
}

TEST(XmlTree, DetachUnlinksNeighbours) {
  XmlNode* root = XmlNode::createRoot("r");
  root->addHandle();
  XmlNode* a = XmlNode::createChild(root, "a");
  XmlNode* b = XmlNode::createChild(root, "b");
  XmlNode* c = XmlNode::createChild(root, "c");
  // Taking out the middle child has to join a and c in both directions and clear b's own sibling
  // links.
  ASSERT_TRUE(b->detach());
  EXPECT_EQ(b->previousSibling(), nullptr);
  EXPECT_EQ(b->nextSibling(), nullptr);
  EXPECT_EQ(a->nextSibling(), c);
  EXPECT_EQ(c->previousSibling(), a);
  EXPECT_FALSE(b->detach());  // no parent: nothing happens
  b->deleteDocument();
  // Giving back the only handle does not end a root that came from createRoot, so it can still be
  // deleted on the next line.
  root->releaseHandle();
  root->deleteDocument();
}

TEST(XmlTree, DetachWithoutMemoryChangesNothing) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* a = XmlNode::createChild(root, "a");
  XmlNode::createChild(root, "b");
  {
    // The detached part needs a record of its own. When memory for it is lacking, detach must give
    // up before it touches a link, so that the tree is still whole afterwards.
    complib::alloc_testing::ScopedFailNth fail(1, -1);
    EXPECT_FALSE(a->detach());
  }
  EXPECT_EQ(a->parent(), root);
  EXPECT_EQ(childTags(root), "a,b");
  expectConsistent(root);
  root->deleteDocument();
}

TEST(XmlTree, RemovalsOnATreeWithoutHandlesKeepTheTreeAlive) {
  XmlNode* root = XmlNode::createRoot("r");
  for (const char* t : {"x", "k", "x", "k", "x"}) XmlNode::createChildWithContent(root, t, t);
  XmlNode* keep = root->childAt(1);
  // Three matches lie between the two k's, so this also covers that the removal does not skip a
  // child when the list closes up behind it.
  EXPECT_EQ(root->removeChildrenWithTag("x"), 3);
  EXPECT_EQ(childTags(root), "k,k");
  EXPECT_EQ(root->documentHandleTotal(), 0);
  EXPECT_STREQ(root->tag(), "r");
  // The children were created with their tag as content, which is why "k" matches here as well.
  EXPECT_EQ(root->removeChildrenWithContent("k"), 2);
  EXPECT_EQ(root->childCount(), 0);
  // The writer shows this state as a separate close tag, and new children can be added to the list
  // again, as happens next.
  EXPECT_NE(root->childList(), nullptr);  // the emptied list stays
  (void)keep;

  for (const char* t : {"a", "b", "c"}) XmlNode::createChildWithContent(root, t, t);
  EXPECT_TRUE(root->removeChildAt(1));
  EXPECT_FALSE(root->removeChildAt(5));
  EXPECT_EQ(childTags(root), "a,c");
  EXPECT_TRUE(root->moveChildDown("a"));
  EXPECT_EQ(childTags(root), "c,a");
  EXPECT_TRUE(root->moveChildUp("a"));
  EXPECT_EQ(childTags(root), "a,c");
  EXPECT_FALSE(root->moveChildDown("c"));  // already last
  EXPECT_FALSE(root->moveChildUp("a"));    // already first
  expectConsistent(root);
  EXPECT_TRUE(root->checkHandleCounts());
  root->deleteDocument();
}

TEST(XmlTree, RemovedChildWithAHandleSurvives) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* child = XmlNode::createChild(root, "c");
  child->addHandle();
  // A handle on the child makes the difference: the child is not freed but becomes the root of its
  // own tree and takes its handle count along, leaving root's total at 0.
  EXPECT_TRUE(root->removeChildAt(0));
  EXPECT_TRUE(child->isLive());
  EXPECT_EQ(child->documentRoot(), child);
  EXPECT_EQ(child->documentHandleTotal(), 1);
  EXPECT_EQ(root->documentHandleTotal(), 0);
  child->releaseHandle();
  child->deleteDocument();
  root->deleteDocument();
}

TEST(XmlTree, SwapWithRefusesItselfAncestorsAndDescendants) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* a = XmlNode::createChild(root, "a");
  XmlNode* b = XmlNode::createChild(a, "b");
  XmlNode* c = XmlNode::createChild(root, "c");
  XmlNode::createChild(c, "d");
  // A node cannot trade places with itself, its ancestor or its descendant; the latter two would
  // end up inside their own subtree.
  EXPECT_FALSE(a->swapWith(*a));
  EXPECT_FALSE(a->swapWith(*b));
  EXPECT_FALSE(b->swapWith(*a));
  EXPECT_FALSE(b->swapWith(*root));
  EXPECT_EQ(childTags(a), "b");
  // The pointers stay valid and exchange what the nodes hold: a now has the tag "c" and the child
  // d. The children's parent links must follow, so b now names c as its parent.
  ASSERT_TRUE(a->swapWith(*c));
  EXPECT_STREQ(a->tag(), "c");
  EXPECT_EQ(childTags(a), "d");
  EXPECT_EQ(childTags(c), "b");
  EXPECT_EQ(b->parent(), c);
  root->deleteDocument();
}

TEST(XmlTree, SwapAcrossTreesMovesRecordsAndHandles) {
  XmlNode* one = XmlNode::createRoot("one");
  XmlNode* two = XmlNode::createRoot("two");
  XmlNode* x = XmlNode::createChildWithContent(one, "x", "1");
  x->addHandle();
  XmlNode::createChild(two, "y");
  // Swapping two roots brings x under two. Its record changes with it, and its handle moves from
  // one total to the other: 1 and 0 become 0 and 1.
  ASSERT_TRUE(one->swapWith(*two));
  EXPECT_EQ(x->document(), two->document());
  EXPECT_EQ(one->documentHandleTotal(), 0);
  EXPECT_EQ(two->documentHandleTotal(), 1);
  EXPECT_TRUE(one->checkHandleCounts());
  EXPECT_TRUE(two->checkHandleCounts());
  x->releaseHandle();
  one->deleteDocument();
  two->deleteDocument();
}

TEST(XmlTree, HandlesAndTheirFailures) {
  XmlNode bare;
  // False says only that there was no record to count in, so the call still needs its matching
  // release.
  EXPECT_FALSE(bare.addHandle());  // no record; the count grows anyway
  EXPECT_EQ(bare.handleCount(), 1);
  EXPECT_TRUE(bare.releaseHandle());
  // The count does not go below zero; a release without a handle is refused.
  EXPECT_FALSE(bare.releaseHandle());
  XmlNode* root = XmlNode::createRoot("r");
  EXPECT_FALSE(root->releaseHandle());
  EXPECT_TRUE(root->addHandle());
  EXPECT_EQ(root->documentHandleTotal(), 1);
  EXPECT_TRUE(root->releaseHandle());
  root->deleteDocument();
}

TEST(XmlDocument, PrologStylesheetsAndTexts) {
  XmlNode* root = XmlNode::createRoot("r");
  // Null adds no standalone attribute, but the call still creates the prolog with its version.
  root->setStandalone(nullptr);
  XmlNode* prolog = root->prologNode();
  ASSERT_NE(prolog, nullptr);
  EXPECT_EQ(prolog->attributeCount(), 1);
  EXPECT_TRUE(prolog->hasAttributeValue("version", "1.0"));
  root->setEncoding("ISO-8859-1");
  // An encoding is already set, so this call must leave ISO-8859-1 in place.
  root->setEncodingIfMissing("utf-8");
  TextBuffer value;
  bool found = false;
  root->getEncoding(value, found);
  EXPECT_TRUE(found);
  EXPECT_STREQ(value.getString(), "ISO-8859-1");
  root->getStandalone(value, found);
  EXPECT_FALSE(found);
  // If the old prolog were released before the new one was stored, this call would leave a pointer
  // to a freed node.
  root->setPrologNode(prolog);  // the same node: nothing happens
  EXPECT_EQ(root->prologNode(), prolog);
  // Leading blanks, a blank after "<" and single quotes are accepted. The two calls below are
  // refused, so the list ends up with one entry.
  EXPECT_TRUE(root->parseStylesheetLine("  < ?xml-stylesheet type=\"text/xsl\" href='s.xsl'?>", nullptr));
  EXPECT_FALSE(root->parseStylesheetLine("<?xml version=\"1.0\"?>", nullptr));
  EXPECT_FALSE(root->parseStylesheetLine("no markup", nullptr));
  ASSERT_EQ(root->document()->stylesheets.getSize(), 1);
  auto* sheet = static_cast<XmlNode*>(root->document()->stylesheets.elementAt(0));
  EXPECT_STREQ(sheet->tag(), "xml-stylesheet");
  EXPECT_TRUE(sheet->hasAttributeValue("href", "s.xsl"));
  // The same node is not listed twice; otherwise the document would hold two references to one
  // stylesheet.
  root->addStylesheetNode(sheet);
  EXPECT_EQ(root->document()->stylesheets.getSize(), 1);
  root->setDoctypeText("<!DOCTYPE r>\n");
  // An empty text clears the entry to null, so there is no empty doctype line to write.
  root->setDoctypeText("");
  EXPECT_EQ(root->document()->doctypeText, nullptr);
  root->deleteDocument();
}

TEST(XmlDocument, SerialsGrowAndRecordsDieMarked) {
  XmlNode* a = XmlNode::createRoot("a");
  XmlNode* b = XmlNode::createRoot("b");
  // Holds because no other record is created between the two roots.
  EXPECT_EQ(b->documentSerial(), a->documentSerial() + 1);
  EXPECT_GE(a->documentSerial(), 100);
  a->deleteDocument();
  b->deleteDocument();
}

TEST(XmlNodeReuse, ResetForReuseEmptiesTheNode) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* child = XmlNode::createChildWithContent(root, "c", "text");
  child->setCdata(true);
  child->setAttribute("a", 1, "b", 1);
  XmlNode::createChild(child, "g");
  // The node loses its children, record, tag and flags but stays allocated. The pointer child must
  // not be used after this call.
  root->resetForReuse();
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_EQ(root->document(), nullptr);
  EXPECT_STREQ(root->tag(), "");
  EXPECT_FALSE(root->getCdata());
  EXPECT_TRUE(root->isLive());
  // With the record gone there is no document to delete, so the node is let go by itself.
  XmlNode::releaseNode(root);
}

}  // namespace

namespace {

using complib::ObjectPool;

TEST(XmlNodePool, ReleasedNodesAreResetKeptAndTakenAgain) {
  // Recycling is switched on for this scope; the next test expects it to be off by default.
  complib::pool_testing::ScopedRecycling recycling;
  XmlNode* root = XmlNode::createRoot("r");
  for (int i = 0; i < 200; ++i) {
    XmlNode* c = XmlNode::createChildWithContent(root, "c", "text");
    // Flag, attribute, content and child are set so that anything the reset forgets would show up
    // in a node taken again.
    c->setCdata(true);
    c->setAttribute("a", 1, "b", 1);
    XmlNode::createChild(c, "g");
  }
  root->deleteDocument();
  // Capacity 160: the rest were deleted.
  EXPECT_EQ(complib::pool_testing::keptCount(ObjectPool::Kind::XmlNode), 160);
  XmlNode* again = XmlNode::createRoot("x");
  // One less than before, which shows that the new root came from the pool and not from a fresh
  // allocation.
  EXPECT_EQ(complib::pool_testing::keptCount(ObjectPool::Kind::XmlNode), 159);
  EXPECT_STREQ(again->tag(), "x");
  EXPECT_FALSE(again->getCdata());
  EXPECT_EQ(again->childCount(), 0);
  EXPECT_EQ(again->attributeCount(), 0);
  EXPECT_EQ(again->contentBuffer(), nullptr);
  EXPECT_EQ(again->handleCount(), 0);
  EXPECT_EQ(again->documentRoot(), again);
  XmlNode* child = XmlNode::createChildWithContent(again, "y", "z");
  EXPECT_EQ(child->parent(), again);
  EXPECT_EQ(child->document(), again->document());
  again->deleteDocument();
}

TEST(XmlNodePool, SwitchedOffReleaseDeletes) {
  EXPECT_FALSE(ObjectPool::recyclingOn(ObjectPool::Kind::XmlNode));
  XmlNode* n = ObjectPool::takeXmlNode();
  ASSERT_NE(n, nullptr);
  ObjectPool::releaseXmlNode(n);  // deleted: the sanitizer watches for a leak
  EXPECT_EQ(complib::pool_testing::keptCount(ObjectPool::Kind::XmlNode), 0);
}

}  // namespace
