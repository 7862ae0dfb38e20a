// Documents the reader made are freed by giving their pages back at once
// while every block of the tree is the document's own. These cases move
// nodes and parts between documents, change documents after the read and
// free them in either order; the sanitizers see any block freed with the
// wrong document (a use after free) or never freed (a leak).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "complib/core/testing/alloc_testing.h"
#include "complib/core/testing/pool_testing.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_attr_set.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"
#include "xml_tree_checks.h"

using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

const char kFirst[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>\n"
    "<!DOCTYPE catalogue [ <!ENTITY x \"a<b\"> ]>\n"
    "<catalogue kind=\"first\">"
    "<an-element-with-a-long-name id=\"1\" code=\"&lt;x&gt;\">text &amp; more</an-element-with-a-long-name>"
    "<b n=\"2\"><c>deep</c><c>deeper</c></b>"
    "<d><![CDATA[<raw>]]></d>"
    "</catalogue>";

const char kSecond[] = "<other><p>one</p><q a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\">two</q></other>";

XmlNode* read(const char* text) {
  XmlNode* root = nullptr;
  EXPECT_TRUE(XmlParser::parseChars(text, static_cast<std::uint32_t>(std::strlen(text)), nullptr, &root, false));
  EXPECT_NE(root, nullptr);
  return root;
}

// The written node without the writer's line breaks and indentation.
std::string written(XmlNode* node) {
  TextBuffer out;
  node->serialize(out, 0, 0, true);
  std::string text = out.getString(), flat;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      for (i += 2; i < text.size() && text[i] == ' ';) ++i;
      --i;
      continue;
    }
    flat += text[i];
  }
  return flat;
}

XmlNode* child(XmlNode* parent, const char* tag) {
  XmlNode* found = parent->findChild(tag, nullptr);
  EXPECT_NE(found, nullptr) << tag;
  return found;
}

// Moves a node from one document under a node of another.
void move(XmlNode* node, XmlNode* to) {
  ASSERT_TRUE(node->detach());
  ASSERT_TRUE(to->appendChild(node));
}

}  // namespace

TEST(XmlDocumentPages, ADocumentReadIsWrittenAndFreedWhole) {
  XmlNode* root = read(kFirst);
  ASSERT_NE(root, nullptr);
  const std::string text = written(root);
  EXPECT_NE(text.find("<an-element-with-a-long-name id=\"1\" code=\"&lt;x&gt;\">text &amp; more<"),
            std::string::npos)
      << text;
  root->deleteDocument();
  // The same text read again, after the pages went back, reads the same.
  XmlNode* again = read(kFirst);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(written(again), text);
  again->deleteDocument();
}

// Each row moves or swaps between two documents, then frees them in the
// order given and reads what survives in between.
TEST(XmlDocumentPages, NodesMovedBetweenDocumentsOutliveTheDocumentTheyLeft) {
  enum class Step { MoveFirstToSecond, MoveSecondToFirst, Swap, DetachOnly };
  struct Row {
    Step step;
    bool freeFirstFirst;
  };
  const Row rows[] = {
      {Step::MoveFirstToSecond, true}, {Step::MoveFirstToSecond, false}, {Step::MoveSecondToFirst, true},
      {Step::MoveSecondToFirst, false}, {Step::Swap, true},              {Step::Swap, false},
      {Step::DetachOnly, true},        {Step::DetachOnly, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.step) * 2 + row.freeFirstFirst);
    XmlNode* first = read(kFirst);
    XmlNode* second = read(kSecond);
    ASSERT_TRUE(first && second);
    // Handles on both documents: a detach frees the rest of a document
    // nobody holds.
    first->addHandle();
    second->addHandle();
    XmlNode* b = child(first, "b");
    XmlNode* q = child(second, "q");
    XmlNode* detached = nullptr;
    switch (row.step) {
      case Step::MoveFirstToSecond:
        move(b, second);
        break;
      case Step::MoveSecondToFirst:
        move(q, first);
        break;
      case Step::Swap:
        ASSERT_TRUE(b->swapWith(*q));
        break;
      case Step::DetachOnly:
        ASSERT_TRUE(b->detach());
        detached = b;
        break;
    }
    const std::string firstText = written(first);
    const std::string secondText = written(second);
    XmlNode* gone = row.freeFirstFirst ? first : second;
    XmlNode* kept = row.freeFirstFirst ? second : first;
    const std::string keptText = row.freeFirstFirst ? secondText : firstText;
    gone->releaseHandle();
    gone->deleteDocument();
    EXPECT_EQ(written(kept), keptText);
    if (detached) {
      EXPECT_EQ(written(detached), "<b n=\"2\"><c>deep</c><c>deeper</c></b>");
    }
    kept->releaseHandle();
    kept->deleteDocument();
    if (detached) {
      EXPECT_EQ(written(detached), "<b n=\"2\"><c>deep</c><c>deeper</c></b>");
      detached->deleteDocument();
    }
  }
}

// Changes after the read allocate elsewhere than the document's pages:
// freeing the document afterwards must free them too (a leak otherwise).
TEST(XmlDocumentPages, ChangesAfterTheReadAreFreedWithTheDocument) {
  const struct {
    const char* name;
    void (*change)(XmlNode* root);
  } rows[] = {
      {"content", [](XmlNode* r) { EXPECT_TRUE(child(r, "d")->appendContent(" and a much longer appended text")); }},
      {"attribute", [](XmlNode* r) { EXPECT_TRUE(child(r, "b")->setAttribute("extra", 5, "value", 5)); }},
      {"long tag", [](XmlNode* r) { child(r, "d")->setTag("a-tag-that-does-not-fit-inline"); }},
      {"new child", [](XmlNode* r) { EXPECT_NE(XmlNode::createChildWithContent(r, "e", "new"), nullptr); }},
      {"sorted child", [](XmlNode* r) { EXPECT_NE(r->insertChildSorted("aa", "x"), nullptr); }},
      {"raw attribute set",
       [](XmlNode* r) {
         complib::XmlAttrSet* set = child(r, "b")->attributeSet();
         ASSERT_NE(set, nullptr);
         for (int i = 0; i < 20; ++i) EXPECT_TRUE(set->addBytes("k", 1, "a value of some length", 22));
       }},
      {"raw child list", [](XmlNode* r) { EXPECT_NE(r->childList(), nullptr); }},
      {"removed child", [](XmlNode* r) { EXPECT_TRUE(r->removeChildAt(0)); }},
      {"swap within", [](XmlNode* r) { EXPECT_TRUE(child(r, "b")->swapWith(*child(r, "d"))); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    XmlNode* root = read(kFirst);
    ASSERT_NE(root, nullptr);
    row.change(root);
    EXPECT_FALSE(written(root).empty());
    root->deleteDocument();
  }
}

TEST(XmlDocumentPages, ALaterRootReplacesTheFirstAndEachIsFreedOnce) {
  XmlNode* root = read("<a><x/></a><b><y>z</y></b>");
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->tag(), "b");
  EXPECT_EQ(written(root), "<b><y>z</y></b>");
  root->deleteDocument();
}

TEST(XmlDocumentPages, WithoutPagesOfItsOwnADocumentIsStillReadAndFreed) {
  // The reader's first heap request is the document's arena.
  XmlNode* root = nullptr;
  {
    complib::alloc_testing::ScopedFailNth fail(1);
    ASSERT_TRUE(XmlParser::parseChars(kSecond, sizeof kSecond - 1, nullptr, &root, false));
  }
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(written(root), "<other><p>one</p><q a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\">two</q></other>");
  root->deleteDocument();
}

TEST(XmlDocumentPages, TheCacheOfPagesCanBeEmptied) {
  for (int i = 0; i < 3; ++i) {
    std::string big = "<r>";
    for (int j = 0; j < 20000; ++j) big += "<item n=\"" + std::to_string(j) + "\">text</item>";
    big += "</r>";
    XmlNode* root = read(big.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->childCount(), 20000);
    root->deleteDocument();
    if (i == 1) XmlNode::trimPageCache();
  }
}

// While nodes are recycled, the reader takes kept nodes (not cut from the
// document's pages) among fresh ones: each joins its parent at once, behind
// the children read before it, and the later ones follow it. The tree is
// the one read without recycling, its links agree with its lists, and it
// frees cleanly.
TEST(XmlDocumentPages, RecycledNodesJoinAmongFreshOnesInOrder) {
  XmlNode* plain = read(kFirst);
  ASSERT_NE(plain, nullptr);
  const std::string expected = written(plain);
  plain->deleteDocument();
  for (int kept : {1, 3, 7, 40}) {
    complib::pool_testing::ScopedRecycling recycling;
    XmlNode* seed = XmlNode::createRoot("seed");
    ASSERT_NE(seed, nullptr);
    for (int i = 1; i < kept; ++i) ASSERT_NE(XmlNode::createChild(seed, "k"), nullptr);
    seed->deleteDocument();
    XmlNode* root = read(kFirst);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(written(root), expected) << kept << " kept";
    xml_tree_checks::check(root);
    root->deleteDocument();
  }
}

// Memory that runs out at any step of a read fails the read and leaves
// nothing behind (the sanitizers see a leak or a block freed twice): the
// children gathered for open elements go with the unfinished tree.
TEST(XmlDocumentPages, MemoryRunningOutAtAnyStepOfAReadLosesNothing) {
  std::string deep = "<r>";
  for (int i = 0; i < 300; ++i) deep += "<e a=\"" + std::to_string(i) + "\"><f>t</f><g/>";
  for (int i = 0; i < 300; ++i) deep += "</e>";
  deep += "</r>";
  for (const char* text : {kFirst, deep.c_str()}) {
    bool read = false;
    for (int n = 1; n < 100000 && !read; n += (n < 200 ? 1 : 97)) {
      XmlNode::trimPageCache();
      XmlNode* root = nullptr;
      bool ok;
      {
        complib::alloc_testing::ScopedFailNth fail(n);
        ok = XmlParser::parseChars(text, static_cast<std::uint32_t>(std::strlen(text)), nullptr, &root, false);
      }
      if (ok) {
        ASSERT_NE(root, nullptr);
        xml_tree_checks::check(root);
        root->deleteDocument();
        read = true;
      } else {
        EXPECT_EQ(root, nullptr);
      }
    }
    EXPECT_TRUE(read);
  }
}
