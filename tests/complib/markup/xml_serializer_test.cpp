// The writer's fixed layout, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

// Pins the bytes that serialize produces for small hand-built trees and checks that the text can
// be read back. The tests build nodes with the XmlNode factories, turn them into a string, usually
// through written(), and compare it with a literal that spells out the CRLF line ends and the four
// blanks per level. The name tests go further: expatView runs Python's expat on the text by way of
// two scratch files, and the library's own XmlParser reads it again. Trees are let go through
// deleteDocument on the root, which takes the nodes below along.
std::string written(XmlNode* node, bool omitProlog = false) {
  TextBuffer out;
  node->serialize(out, 0, 0, omitProlog);
  // Uses the buffer's size, not its terminator, so a zero byte in the output would show up in the
  // comparison instead of cutting the text short.
  return std::string(out.getString(), out.getSize());
}

TEST(XmlSerializer, LeavesEmptyElementsAndIndentation) {
  XmlNode* a = XmlNode::createRoot("a");
  XmlNode::createChild(a, "b");
  XmlNode::createChildWithContent(a, "c", "x");
  EXPECT_EQ(written(a), "<a>\r\n    <b />\r\n    <c>x</c>\r\n</a>\r\n");
  a->deleteDocument();

  XmlNode* r = XmlNode::createRoot("r");
  // Content and children together: the text follows the open tag on the same line, then each child
  // gets its own line and the close tag is indented again.
  XmlNode* mixed = XmlNode::createChildWithContent(r, "m", "lead");
  XmlNode::createChild(mixed, "k");
  // An element whose tag is empty still has to yield well-formed output, so the writer puts the
  // name "nothing" in its place.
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
  // Removing the last child leaves an empty list behind, and the writer treats that differently
  // from no list. It writes no line break after the open tag but still indents the close tag by
  // a's depth, here four blanks, and does not shorten the element to "<a />".
  a->removeChildAt(0);
  EXPECT_EQ(written(r), "<r>\r\n    <a>    </a>\r\n</r>\r\n");
  r->deleteDocument();
}

TEST(XmlSerializer, IndentIsCappedAt200Blanks) {
  XmlNode* root = XmlNode::createRoot("d0");
  XmlNode* n = root;
  // Sixty nested levels would need 240 blanks at the bottom. The limit of 200 is reached at level
  // 50, so the last ten levels share one indent.
  for (int i = 1; i <= 60; ++i) n = XmlNode::createChild(n, "d");
  const std::string out = written(root);
  // The innermost node is the tree's one leaf, so "<d />" can only come from level 60.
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
  // Worked example for the split: "]]>]]>" becomes three sections holding "]]", ">]]" and ">", so
  // no section contains the closing mark. Without CDATA the ampersand of "&#169;" is escaped as
  // well, unlike in attribute values, where the reference is kept.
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
    // Text is compared for the CDATA cases alone; for the escaped ones the test asks only that the
    // output parses to a tree.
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
  // Added in the wrong order on purpose: XML requires version, encoding, standalone, and the
  // writer has to sort them so.
  prolog->addAttribute("standalone", 10, "yes", 3);
  prolog->addAttribute("version", 7, "1.0", 3);
  prolog->addAttribute("encoding", 8, "utf-8", 5);
  root->setPrologNode(prolog);
  root->parseStylesheetLine("<?xml-stylesheet href=\"a.xsl\"?>", nullptr);
  // The text is written as given, with its own line feed, and the writer then adds CRLF; hence the
  // "\n\r\n" in the expected output.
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
  // Leaving out the prolog drops the xml declaration alone; the stylesheet, doctype and
  // instruction lines are still written.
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
  // Starting at depth 1 puts four blanks before a and eight before b, as if the whole tree were
  // being written.
  a->serialize(out, 1, 1, false);
  EXPECT_STREQ(out.getString(), "    <a>\r\n        <b>1</b>\r\n    </a>\r\n");
  r->deleteDocument();
}

TEST(XmlSerializer, AttributesAreEscaped) {
  XmlNode* t = XmlNode::createRoot("t");
  t->setAttribute("v", 1, "a<b & \"c\" &#169;", 17);
  // A bare "&" is escaped, but a numeric character reference passes through unchanged, otherwise
  // it would turn into literal text for the reader.
  EXPECT_EQ(written(t), "<t v=\"a&lt;b &amp; &quot;c&quot; &#169;\" />\r\n");
  t->deleteDocument();
}

// What Python's pyexpat makes of a document: "ok" and one line per start
// tag ("name a=v b=w"), or the parser's error.
std::string writeScratch(const std::string& bytes) {
  // A writable array, since mkstemp replaces the six X's in place with the name it chose.
  char path[] = "/tmp/xmlnames.XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "";
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  // A partly written file is removed at once, so the caller gets the path of a complete file or an
  // empty string.
  if (!whole) ::unlink(path);
  return whole ? path : "";
}

std::string expatView(const std::string& document) {
  // The script collects its lines and prints them after the whole parse has succeeded, so a
  // document that fails halfway gives the error line without any start tags.
  const std::string script = writeScratch(
      "import sys, xml.parsers.expat\n"
      "p = xml.parsers.expat.ParserCreate()\n"
      "p.ordered_attributes = True\n"
      "out = []\n"
      "def start(name, attrs):\n"
      "    out.append(' '.join([name] + [attrs[i] + '=' + attrs[i + 1] for i in range(0, len(attrs), 2)]))\n"
      "p.StartElementHandler = start\n"
      "try:\n"
      "    p.Parse(open(sys.argv[1], 'rb').read(), True)\n"
      "    sys.stdout.buffer.write(('ok\\n' + ''.join(line + '\\n' for line in out)).encode('utf-8'))\n"
      "except xml.parsers.expat.ExpatError as e:\n"
      "    print('not well-formed:', e)\n");
  const std::string doc = writeScratch(document);
  std::string out;
  // If a scratch file could not be made, the result stays empty and the caller's comparison fails
  // rather than passing unnoticed.
  if (!script.empty() && !doc.empty()) {
    FILE* p = ::popen(("python3 " + script + " " + doc).c_str(), "r");
    if (p != nullptr) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
  }
  ::unlink(script.c_str());
  ::unlink(doc.c_str());
  return out;
}

// Whatever tags and attribute names a program gives, what is written is
// well-formed XML that pyexpat reads back: names as XML allows them (an
// "A" in front of one that cannot begin a name, as fixTagStart gives it),
// and of two attributes of one name the first, which every lookup gives.
TEST(XmlSerializer, WritesWellFormedNamesAndEachAttributeOnce) {
  XmlNode* root = XmlNode::createRoot("1bad tag");
  EXPECT_STREQ(root->tag(), "1badtag");  // the tag as setTag keeps it
  XmlNode* dotted = XmlNode::createChild(root, ".x");
  XmlNode::createChild(root, "a!b");
  XmlNode::createChild(root, "!");
  XmlNode::createChildWithContent(root, "\xC3\xA9l\xC3\xA8ve", "x");
  // U+00B7 is allowed inside an XML name but not as its first character, so this tag gets the "A"
  // in front. The bytes FF and FE in the next one never occur in UTF-8 and are dropped.
  XmlNode::createChild(root, "\xC2\xB7mid");
  XmlNode::createChild(root, "bad\xFF\xFEutf8");
  root->addAttribute("id", 2, "1", 1);
  root->addAttribute("id", 2, "2", 1);
  root->addAttribute("9lives", 6, "cat", 3);
  dotted->setAttribute("ok", 2, "v", 1);
  // Nothing of this name survives the writer's filter, so the attribute is left out altogether.
  dotted->setAttribute("!!", 2, "gone", 4);
  dotted->addAttribute("ok", 2, "second", 6);
  TextBuffer value;
  ASSERT_TRUE(root->attributeValue("id", value));
  EXPECT_STREQ(value.getString(), "1");
  const std::string text = written(root);
  EXPECT_EQ(text,
            "<A1badtag id=\"1\" A9lives=\"cat\">\r\n"
            "    <A.x ok=\"v\" />\r\n"
            "    <ab />\r\n"
            "    <nothing />\r\n"
            "    <\xC3\xA9l\xC3\xA8ve>x</\xC3\xA9l\xC3\xA8ve>\r\n"
            "    <A\xC2\xB7mid />\r\n"
            "    <badutf8 />\r\n"
            "</A1badtag>\r\n");
  EXPECT_EQ(expatView(text),
            "ok\nA1badtag id=1 A9lives=cat\nA.x ok=v\nab\nnothing\n\xC3\xA9l\xC3\xA8ve\nA\xC2\xB7mid\nbadutf8\n");
  // The library's own reader reads it back to the same document.
  XmlNode* back = nullptr;
  ASSERT_TRUE(XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, &back, true));
  // Writing the read-back tree must change nothing: names that are already valid get no second
  // "A".
  EXPECT_EQ(written(back), text);
  back->deleteDocument();
  root->deleteDocument();
}

// Many attributes, many of one name: each name is written once.
TEST(XmlSerializer, ManyAttributesOfOneNameAreWrittenOnce) {
  XmlNode* t = XmlNode::createRoot("t");
  std::string want = "<t";
  for (int i = 0; i < 60; ++i) {
    // The names n0 to n19 come round three times; at i = 20 the name is n0 again with value 20,
    // and the writer must keep the 0 from the first round.
    const std::string name = "n" + std::to_string(i % 20);
    const std::string v = std::to_string(i);
    t->addAttribute(name.c_str(), static_cast<std::uint32_t>(name.size()), v.c_str(),
                    static_cast<std::uint32_t>(v.size()));
    if (i < 20) want += " " + name + "=\"" + v + "\"";
  }
  want += " />\r\n";
  EXPECT_EQ(written(t), want);
  // Expat rejects an element with a repeated attribute name, so "ok" alone shows that no duplicate
  // got through.
  EXPECT_EQ(expatView(written(t)).substr(0, 3), "ok\n");
  t->deleteDocument();
}

}  // namespace
