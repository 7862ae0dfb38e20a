// The writer's fixed layout, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

std::string written(XmlNode* node, bool omitProlog = false) {
  TextBuffer out;
  node->serialize(out, 0, 0, omitProlog);
  return std::string(out.getString(), out.getSize());
}

TEST(XmlSerializer, LeavesEmptyElementsAndIndentation) {
  XmlNode* a = XmlNode::createRoot("a");
  XmlNode::createChild(a, "b");
  XmlNode::createChildWithContent(a, "c", "x");
  EXPECT_EQ(written(a), "<a>\r\n    <b />\r\n    <c>x</c>\r\n</a>\r\n");
  a->deleteDocument();

  XmlNode* r = XmlNode::createRoot("r");
  XmlNode* mixed = XmlNode::createChildWithContent(r, "m", "lead");
  XmlNode::createChild(mixed, "k");
  XmlNode* empty = XmlNode::createRoot("");
  EXPECT_EQ(written(r), "<r>\r\n    <m>lead\r\n        <k />\r\n    </m>\r\n</r>\r\n");
  EXPECT_EQ(written(empty), "<nothing />\r\n");
  r->deleteDocument();
  empty->deleteDocument();
}

TEST(XmlSerializer, EmptiedChildrenListKeepsSeparateCloseTag) {
  XmlNode* r = XmlNode::createRoot("r");
  XmlNode* a = XmlNode::createChild(r, "a");
  XmlNode::createChild(a, "gone");
  a->removeChildAt(0);
  EXPECT_EQ(written(r), "<r>\r\n    <a>    </a>\r\n</r>\r\n");
  r->deleteDocument();
}

TEST(XmlSerializer, IndentIsCappedAt200Blanks) {
  XmlNode* root = XmlNode::createRoot("d0");
  XmlNode* n = root;
  for (int i = 1; i <= 60; ++i) n = XmlNode::createChild(n, "d");
  const std::string out = written(root);
  const std::string line = "\r\n" + std::string(200, ' ') + "<d />\r\n";
  EXPECT_NE(out.find(line), std::string::npos);
  EXPECT_EQ(out.find(std::string(201, ' ')), std::string::npos);
  root->deleteDocument();
}

TEST(XmlSerializer, ContentEscapesAndCdata) {
  const struct {
    const char* content;
    bool cdata;
    const char* expected;
  } cases[] = {
      {"a<b", false, "<t>a&lt;b</t>\r\n"},
      {"a<b", true, "<t><![CDATA[a<b]]></t>\r\n"},
      {"<>\"'&", false, "<t>&lt;&gt;&quot;&apos;&amp;</t>\r\n"},
      {"&#169;", false, "<t>&amp;#169;</t>\r\n"},
      // "]]>" inside a section is split over two sections.
      {"x]]>y", true, "<t><![CDATA[x]]]]><![CDATA[>y]]></t>\r\n"},
      {"]]>]]>", true, "<t><![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]></t>\r\n"},
      {"<![CDATA[", true, "<t><![CDATA[<![CDATA[]]></t>\r\n"},
  };
  for (const auto& c : cases) {
    XmlNode* t = XmlNode::createRootWithContent("t", c.content);
    t->setCdata(c.cdata);
    EXPECT_EQ(written(t), c.expected) << c.content;
    // And the reader gives the content back.
    const std::string out = written(t);
    XmlNode* back = nullptr;
    ASSERT_TRUE(
        XmlParser::parseChars(out.data(), static_cast<std::uint32_t>(out.size()), nullptr, &back, true));
    ASSERT_NE(back, nullptr);
    if (c.cdata) {
      EXPECT_STREQ(back->contentText(), c.content);
    }
    back->deleteDocument();
    t->deleteDocument();
  }
}

TEST(XmlSerializer, PrologIsReorderedAndDocumentLinesPrecedeTheRoot) {
  XmlNode* root = XmlNode::createRoot("r");
  XmlNode* prolog = XmlNode::createRoot("xml");
  prolog->addAttribute("standalone", 10, "yes", 3);
  prolog->addAttribute("version", 7, "1.0", 3);
  prolog->addAttribute("encoding", 8, "utf-8", 5);
  root->setPrologNode(prolog);
  root->parseStylesheetLine("<?xml-stylesheet href=\"a.xsl\"?>", nullptr);
  root->setDoctypeText("<!DOCTYPE r>\n");
  root->setInstructionsText("<?pi x?>\n");
  EXPECT_EQ(written(root),
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n"
            "<?xml-stylesheet href=\"a.xsl\" ?>\r\n"
            "<!DOCTYPE r>\n\r\n"
            "<?pi x?>\n\r\n"
            "<r />\r\n");
  TextBuffer name;
  prolog->attributeNameAt(2, name);
  EXPECT_STREQ(name.getString(), "standalone");  // the prolog itself changed order
  EXPECT_EQ(written(root, true),
            "<?xml-stylesheet href=\"a.xsl\" ?>\r\n<!DOCTYPE r>\n\r\n<?pi x?>\n\r\n<r />\r\n");
  root->deleteDocument();
}

TEST(XmlSerializer, NodeWithoutRecordWritesNothingAndSubtreesIndentFromTheirDepth) {
  XmlNode bare;
  bare.setTag("x");
  TextBuffer out;
  bare.serialize(out, 0, 0, false);
  EXPECT_EQ(out.getSize(), 0u);
  XmlNode* r = XmlNode::createRoot("r");
  XmlNode* a = XmlNode::createChild(r, "a");
  XmlNode::createChildWithContent(a, "b", "1");
  a->serialize(out, 1, 1, false);
  EXPECT_STREQ(out.getString(), "    <a>\r\n        <b>1</b>\r\n    </a>\r\n");
  r->deleteDocument();
}

TEST(XmlSerializer, AttributesAreEscaped) {
  XmlNode* t = XmlNode::createRoot("t");
  t->setAttribute("v", 1, "a<b & \"c\" &#169;", 17);
  EXPECT_EQ(written(t), "<t v=\"a&lt;b &amp; &quot;c&quot; &#169;\" />\r\n");
  t->deleteDocument();
}

}  // namespace
