// Hostile input: every case runs under the sanitizers and in linear time
// (the test's time-out catches quadratic work); nothing is expanded,
// fetched or opened, and depth costs no stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"
#include "xml_test_support.h"

using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

// EXPECT is used because ASSERT cannot return from a function that has a result. The root may thus
// be null, and callers check it before use; they also free the tree.
XmlNode* parse(const std::string& text, bool compact = true) {
  XmlNode* root = nullptr;
  EXPECT_TRUE(
      XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, &root, compact));
  return root;
}

TEST(XmlHostile, AMillionNestedElementsParseSearchAndFree) {
  const int depth = 1000000;
  std::string text;
  // A level takes 7 bytes, 3 to open and 4 to close, so 8 per level leaves ample room for the leaf
  // as well.
  text.reserve(static_cast<std::size_t>(depth) * 8);
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += "<leaf>deep</leaf>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  XmlNode* root = parse(text);
  ASSERT_NE(root, nullptr);
  XmlNode* leaf = root->findDescendantByTag(nullptr, "leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_STREQ(leaf->contentText(), "deep");
  // The leaf is the one element with text, so no other node can be the answer.
  EXPECT_EQ(root->findNthTextBlock(0, 3, nullptr, nullptr), leaf);
  EXPECT_TRUE(root->checkHandleCounts());
  // Unclosed: the open elements close upwards.
  XmlNode* open = parse(text.substr(0, static_cast<std::size_t>(depth) * 3));
  ASSERT_NE(open, nullptr);
  open->deleteDocument();
  root->deleteDocument();
}

TEST(XmlHostile, DeepTreesSerialiseAndResetWithoutRecursion) {
  XmlNode* root = XmlNode::createRoot("e");
  XmlNode* n = root;
  // Each new node becomes the parent of the next, which makes one chain instead of a wide tree.
  for (int i = 0; i < 100000; ++i) n = XmlNode::createChild(n, "e");
  TextBuffer out;
  root->serialize(out, 0, 0, false);
  const std::string s(out.getString(), out.getSize());
  // Indentation stops growing at 200 spaces: no line has 201, and the innermost element is written
  // with exactly 200. Without the limit the output would grow with the square of the depth.
  EXPECT_EQ(s.find(std::string(201, ' ')), std::string::npos);
  EXPECT_NE(s.find(std::string(200, ' ') + "<e />\r\n"), std::string::npos);
  XmlNode* back = parse(s);
  ASSERT_NE(back, nullptr);
  back->deleteDocument();
  // Detaching a deep subtree walks it without recursion too.
  root->addHandle();
  XmlNode* middle = root->childAt(0)->childAt(0);
  ASSERT_TRUE(middle->detach());
  // The detached part is now a document of its own and has to be freed apart from root.
  middle->deleteDocument();
  root->releaseHandle();
  // The reset empties root but leaves the node itself, which then goes back through releaseNode.
  root->resetForReuse();
  XmlNode::releaseNode(root);
}

TEST(XmlHostile, EntitiesAreNeverExpandedAndNothingIsFetched) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
    // Each entity names the one before it ten times, so expanding lol9 would give a billion copies
    // of a three-letter word.
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>\n";
  XmlNode* root = parse(laughs);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->contentText(), "&lol9;");
  root->deleteDocument();

  xmltest::ScratchDir dir;
  const std::string secret = dir.file("secret.txt");
  // The file really exists, so a reader that did fetch it would succeed and its text would show up
  // in the tree.
  xmltest::writeFile(secret, "SECRET-CONTENT");
  const std::string external =
      "<!DOCTYPE r [ <!ENTITY x SYSTEM \"file://" + secret + "\"> ]><r a='&x;'>&x;</r>";
  root = parse(external);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->contentText(), "&x;");
  TextBuffer all;
  root->serialize(all, 0, 0, false);
  // The written tree holds the attribute as well as the content, so both uses of the entity are
  // covered.
  EXPECT_EQ(std::string(all.getString()).find("SECRET"), std::string::npos);
  root->deleteDocument();
}

TEST(XmlHostile, HugeAttributesManyAttributesManySiblingsManyRuns) {
  const std::size_t big = 64u << 20;
  std::string text = "<a v=\"";
  text.append(big, 'x');
  text += "\"/>";
  XmlNode* root = parse(text);
  ASSERT_NE(root, nullptr);
  TextBuffer value;
  ASSERT_TRUE(root->attributeValue("v", value));
  EXPECT_EQ(value.getSize(), big);
  root->deleteDocument();

  text = "<a";
  for (int i = 0; i < 100000; ++i) text += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  text += "/>";
  root = parse(text);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->attributeCount(), 100000);
  EXPECT_TRUE(root->hasAttributeValue("n99999", "99999"));
  root->deleteDocument();

  text = "<a>";
  for (int i = 0; i < 1000000; ++i) text += "<b/>";
  text += "</a>";
  root = parse(text);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->childCount(), 1000000);
  // The last child has index 999999, so its sibling link must lead to the node the list holds at
  // 999998.
  EXPECT_EQ(root->lastChild()->previousSibling(), root->childAt(999998));
  root->deleteDocument();

  text = "<a>";
  // Each empty comment ends a run of text, and the runs are joined by one space: a million letters
  // and 999999 spaces make 1999999.
  for (int i = 0; i < 1000000; ++i) text += "r<!---->";
  text += "</a>";
  root = parse(text);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->contentLength(), 2u * 1000000 - 1);  // "r r r ... r"
  root->deleteDocument();
}

TEST(XmlHostile, EveryConstructCutOffAtTheEnd) {
  const char* full =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a k=\"v\"><!-- c --><![CDATA[d]]><b>t</b></a>";
  const std::string text = full;
  // The bound is inclusive, so both the empty text and the complete one are tried.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string prefix = text.substr(0, cut);
    XmlNode* root = nullptr;
    // Exactly the prefix, with no terminator after it.
    char* copy = new char[cut ? cut : 1];
    std::memcpy(copy, prefix.data(), cut);
    EXPECT_TRUE(XmlParser::parseChars(copy, static_cast<std::uint32_t>(cut), nullptr, &root, false))
        << prefix;
    delete[] copy;
    // A prefix that ends before an element has begun gives no root, and the read still counts as a
    // success.
    if (root) root->deleteDocument();
  }
}

TEST(XmlHostile, ANulEndsTheText) {
  // The length is given because a plain literal would end at the inner zero, at index 9. The 24
  // bytes are 23 of text and the literal's own terminator.
  const std::string text("<a>before\0<b/>after</a>", 24);
  XmlNode* root = parse(text);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->contentText(), "before");
  EXPECT_EQ(root->childCount(), 0);
  root->deleteDocument();
}

}  // namespace
