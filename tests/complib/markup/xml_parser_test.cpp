// The forgiving reader and the loaders: what it makes of well-formed and
// broken text, what it logs, encodings and progress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/text_cursor.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"
#include "xml_test_support.h"

using complib::ByteBuffer;
using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

class RecordingLog : public complib::LogSink {
 public:
  bool logError(const char* text) override {
    entries.push_back(std::string("error:") + text);
    return true;
  }
  bool logData(const char* tag, const char* value) override {
    entries.push_back(std::string(tag) + "=" + value);
    return true;
  }
  std::vector<std::string> entries;
};

struct Parsed {
  explicit Parsed(const std::string& text, bool compact = true, complib::LogSink* log = nullptr) {
    TextBuffer buffer;
    buffer.appendBytes(text.data(), static_cast<std::uint32_t>(text.size()));
    ok = XmlParser::parseText(buffer, log, nullptr, &root, compact);
  }
  ~Parsed() {
    if (root) root->deleteDocument();
  }
  bool ok = false;
  XmlNode* root = nullptr;
};

TEST(XmlParser, ForgivingReadsOfTheReferenceCases) {
  const struct {
    const char* text;
    bool compact;
    const char* dump;     // xmltest::dumpTree of the result; "" for no tree
    const char* content;  // the root's content, untrimmed
  } cases[] = {
      // Close tags are never compared; entities decoded once.
      {"<a>x &amp; y</b>", true, "E0 a\nT x & y\n", "x & y"},
      {"<a>&amp;lt;</a>", true, "E0 a\nT &lt;\n", "&lt;"},
      // Runs around a child join with one blank.
      {"<a>one<b/>two</a>", true, "E0 a\nE1 b\n", "one two"},
      {"<a> one <b/> two </a>", true, "E0 a\nE1 b\n", "one two"},
      // Compact off: a leaf keeps its whitespace; an element with children
      // is trimmed on close, and loses whitespace-only content.
      {"<a> x </a>", false, "E0 a\nT x\n", " x "},
      {"<a> x <b/> </a>", false, "E0 a\nE1 b\n", "x"},
      {"<a>  <b/>  </a>", false, "E0 a\nE1 b\n", ""},
      // No element at all.
      {"<?xml version=\"1.0\"?><!-- c -->  ", true, "", nullptr},
      {"", true, "", nullptr},
      {"just text", true, "", nullptr},
      // The last of several top-level elements wins.
      {"<a>1</a><b>2</b>", true, "E0 b\nT 2\n", "2"},
      // Unclosed elements are closed at the end.
      {"<a><b>", true, "E0 a\nE1 b\n", ""},
      // An unquoted value runs to the next quote byte.
      {"<a x=1 y='2'>", true, "E0 a\nA x=1 y=\nA A2=\n", ""},
      // Numeric references stay as written (the dump decodes them).
      {"<a v='&#169;'>&#169;</a>", true, "E0 a\nA v=\xC2\xA9\nT \xC2\xA9\n", "&#169;"},
      // Text after a CDATA section is not content; consecutive sections join.
      {"<a><![CDATA[x]]>tail</a>", true, "E0 a\nT x\n", "x"},
      {"<a><![CDATA[x]]><![CDATA[]]]]><![CDATA[>y]]></a>", true, "E0 a\nT x]]>y\n", "x]]>y"},
      {"<a>lead<![CDATA[<c>]]></a>", true, "E0 a\nT lead<c>\n", "lead<c>"},
      // Attribute names and values.
      {"<a b=\"&lt;&amp;&quot;&apos;&gt;\" 1c='v' \"d\"='w'/>", true, "E0 a\nA b=<&\"'>\nA A1c=v\nA d=w\n",
       ""},
      // Values are decoded once, left to right: a decoded '&' starts nothing.
      {"<a v=\"&amp;lt; &amp;amp; &&lt;gt; &lt &quot&apos;\"/>", true, "E0 a\nA v=&lt; &amp; &<gt; &lt &quot'\n", ""},
      {"<a =\"v\" \"\"='w'>", true, "E0 a\n", ""},  // empty names are dropped
      {"<a x='1' x='2'/>", true, "E0 a\nA x=1\nA x=2\n", ""},
      {"< a\t/>", true, "E0 a\n", ""},
      {"<a<b>t</a>", true, "E0 ab\nT t\n", "t"},
      // A close tag that meets '<' first still closes the element.
      {"<a><b>t</b<c/></a>", true, "E0 a\nE1 b\nT t\nE1 c\n", ""},
  };
  for (const auto& c : cases) {
    Parsed p(c.text, c.compact);
    EXPECT_TRUE(p.ok) << c.text;
    EXPECT_EQ(p.root ? xmltest::dumpTree(p.root) : std::string(), c.dump) << c.text;
    if (c.content && p.root) {
      EXPECT_STREQ(p.root->contentText(), c.content) << c.text;
    }
    if (!c.content) {
      EXPECT_EQ(p.root, nullptr) << c.text;
    }
  }
}

TEST(XmlParser, DocumentLinesGoToTheRecord) {
  Parsed p(
      "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?>\n"
      "<?xml-stylesheet type=\"text/xsl\" href=\"a&amp;b.xsl\"?>\n"
      "<!DOCTYPE r [ <!ENTITY e \"v\"> <!ELEMENT r ANY> ]>\n"
      "<?target some data?>\n<r/>");
  ASSERT_NE(p.root, nullptr);
  XmlNode* prolog = p.root->prologNode();
  ASSERT_NE(prolog, nullptr);
  EXPECT_EQ(xmltest::dumpTree(prolog), "E0 xml\nA version=1.0\nA encoding=UTF-8\nA standalone=yes\n");
  ASSERT_EQ(p.root->document()->stylesheets.getSize(), 1);
  auto* sheet = static_cast<XmlNode*>(p.root->document()->stylesheets.elementAt(0));
  EXPECT_EQ(xmltest::dumpTree(sheet), "E0 xml-stylesheet\nA type=text/xsl\nA href=a&b.xsl\n");
  EXPECT_STREQ(p.root->document()->doctypeText->getString(),
               "<!DOCTYPE r [ <!ENTITY e \"v\"> <!ELEMENT r ANY> ]>\n");
  EXPECT_STREQ(p.root->document()->instructionsText->getString(), "<?target some data?>\n");
}

TEST(XmlParser, CutOffDeclarationsAreKeptClosed) {
  // A DOCTYPE or instruction cut off by the end is stored closed, so the
  // written document still has its element after it.
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"<a><!DOCTYPE x [<y", "<!DOCTYPE x [<y>>\n\r\n<a />\r\n"},
      {"<a><?pi data", "<?pi data?>\n\r\n<a />\r\n"},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    ASSERT_NE(p.root, nullptr);
    const std::string out = xmltest::serialized(p.root);
    EXPECT_EQ(out, c.written);
    Parsed again(out);
    ASSERT_NE(again.root, nullptr) << out;
    EXPECT_EQ(xmltest::serialized(again.root), out);
    EXPECT_EQ(xmltest::dumpTree(again.root), xmltest::dumpTree(p.root)) << out;
  }
}

// Brackets, quotes and "]>" inside the literals, comments and processing
// instructions of a DOCTYPE count for nothing: the declaration and the root
// are read whole, and the written documents are read by Python's xml.etree
// and by xmllint with the same root.
TEST(XmlParser, DoctypeBracketsInsideLiteralsCommentsAndInstructions) {
  const char* const doctypes[] = {
      "<!DOCTYPE r [ <!ENTITY x \"a<b\"> ]>",
      "<!DOCTYPE r [ <!ENTITY x \"a>b\"> ]>",
      "<!DOCTYPE r [ <!ENTITY x 'say \"<hi>\"'> ]>",
      "<!DOCTYPE r [ <!ENTITY x \"it's ]> here\"> <!ENTITY y '<<'> ]>",
      "<!DOCTYPE r [ <!-- a <b> c ]> ' \" --> <!ELEMENT r ANY> ]>",
      "<!DOCTYPE r [ <?pi a<b>c ]> \" ' ?> <!ELEMENT r ANY> ]>",
      "<!DOCTYPE r SYSTEM \"x>y.dtd\">",
      "<!DOCTYPE r PUBLIC \"-//A//B\" 'u>v' [ <!ATTLIST r a CDATA \"1>0\"> ]>",
      "<!DOCTYPE r [\n<!ENTITY % p \"<!ENTITY q '>'>\">\n<!-- -> - > -->\n]>",
  };
  xmltest::ScratchDir dir;
  std::string files;
  int n = 0;
  for (const char* doctype : doctypes) {
    const std::string text = std::string(doctype) + "<r>text</r>";
    RecordingLog log;
    Parsed p(text, true, &log);
    ASSERT_NE(p.root, nullptr) << text;
    EXPECT_TRUE(log.entries.empty()) << text;
    EXPECT_EQ(xmltest::dumpTree(p.root), "E0 r\nT text\n") << text;
    ASSERT_NE(p.root->document()->doctypeText, nullptr) << text;
    EXPECT_EQ(p.root->document()->doctypeText->getString(), std::string(doctype) + "\n");
    const std::string out = dir.file("doctype-" + std::to_string(n++) + ".xml");
    xmltest::writeFile(out, xmltest::serialized(p.root));
    files += " '" + out + "'";
  }
  int status = 0;
  const std::string lint = xmltest::run("xmllint --noout" + files + " 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  EXPECT_EQ(lint, "");
  const std::string etree = xmltest::run(
      "python3 -c 'import sys, xml.etree.ElementTree as E\n"
      "for f in sys.argv[1:]:\n"
      "    r = E.parse(f).getroot(); print(r.tag, r.text)'" +
      files + " 2>&1");
  std::string expected;
  for (int i = 0; i < n; ++i) expected += "r text\n";
  EXPECT_EQ(etree, expected);
}

// Cut off by the end, a literal, comment or instruction of a DOCTYPE is
// closed with the declaration; a stray quote that never closes falls back
// to counting brackets alone. Either way the written document reads back
// as the same tree.
TEST(XmlParser, CutOffDoctypeLiteralsCommentsAndInstructionsAreKeptClosed) {
  const struct {
    const char* text;
    const char* doctype;
    bool logged;
  } cases[] = {
      {"<r><!DOCTYPE r [ <!ENTITY x \"a<b", "<!DOCTYPE r [ <!ENTITY x \"a<b\">>\n", true},
      {"<r><!DOCTYPE r [ <!ENTITY x 'a>b", "<!DOCTYPE r [ <!ENTITY x 'a>b'>>\n", true},
      {"<r><!DOCTYPE r [ <!-- a>' ", "<!DOCTYPE r [ <!-- a>' -->>\n", true},
      {"<r><!DOCTYPE r [ <?pi a>' ", "<!DOCTYPE r [ <?pi a>' ?>>\n", true},
      // A stray quote, closed by counting brackets: what a reader that pairs
      // quotes needs to find the same end goes with it, so a quote further
      // on (an attribute's) cannot draw the element into the declaration.
      {"<!DOCTYPE r [ don't ]><r>text</r>", "<!DOCTYPE r [ don't ]>'>\n", false},
      {"<!DOCTYPE r [ don't ]><r a='1'>text</r>", "<!DOCTYPE r [ don't ]>'>\n", false},
      {"<!DOCTYPE r [ <!ENTITY x \"a> ]><r a=\"1\">t</r>", "<!DOCTYPE r [ <!ENTITY x \"a> ]>\">>\n", false},
      {"<!DOCTYPE r [ <!-- x> ]><r><!-- c --></r>", "<!DOCTYPE r [ <!-- x> ]>-->>\n", false},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    Parsed p(c.text, true, &log);
    ASSERT_NE(p.root, nullptr) << c.text;
    EXPECT_EQ(log.entries, c.logged ? std::vector<std::string>{"error:Failed to parse DTD"}
                                    : std::vector<std::string>{})
        << c.text;
    ASSERT_NE(p.root->document()->doctypeText, nullptr) << c.text;
    EXPECT_STREQ(p.root->document()->doctypeText->getString(), c.doctype);
    // Read again, the written form keeps its element.
    const std::string out = xmltest::serialized(p.root);
    Parsed again(out);
    ASSERT_NE(again.root, nullptr) << out;
    EXPECT_EQ(xmltest::serialized(again.root), out);
  }
}

TEST(XmlParser, TwoTopLevelElementsLoseTheProlog) {
  Parsed p("<?xml version=\"1.0\"?><a/><b/>");
  ASSERT_NE(p.root, nullptr);
  EXPECT_STREQ(p.root->tag(), "b");
  EXPECT_EQ(p.root->prologNode(), nullptr);
}

TEST(XmlParser, ProblemsAreLogged) {
  const struct {
    const char* text;
    std::vector<std::string> entries;
    const char* dump;
  } cases[] = {
      {"<a>x<!-- never closed <b/></a>", {"error:Unclosed comment"}, "E0 a\nT x\n"},
      {"<!DOCTYPE a [ <x> <a>t</a>", {"error:Failed to parse DTD"}, ""},
      {"<a><b>t</b<c/></a>", {"error:Error in closing tag", "error_tag=b"}, "E0 a\nE1 b\nT t\nE1 c\n"},
      {"<a>t</a", {}, "E0 a\nT t\n"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    Parsed p(c.text, true, &log);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(log.entries, c.entries) << c.text;
    EXPECT_EQ(p.root ? xmltest::dumpTree(p.root) : std::string(), c.dump) << c.text;
  }
}

TEST(XmlParser, OutIsRequiredAndTheCursorAdvances) {
  complib::TextCursor cursor("  <a>1</a>");
  EXPECT_FALSE(XmlParser::parse(cursor, nullptr, nullptr, nullptr, true));
  XmlNode* root = nullptr;
  ASSERT_TRUE(XmlParser::parse(cursor, nullptr, nullptr, &root, true));
  EXPECT_TRUE(cursor.atEnd());
  ASSERT_NE(root, nullptr);
  root->deleteDocument();

  complib::TextCursor line(" version='1.0' encoding=\"x\" ?>rest");
  XmlNode node;
  XmlParser::parsePrologLineAttr(line, &node, nullptr);
  EXPECT_EQ(xmltest::dumpTree(&node), "E0 \nA version=1.0\nA encoding=x\n");
  EXPECT_EQ(line.nextChar(), 'r');
}

TEST(XmlParser, ProgressFollowsCloseTags) {
  complib::ProgressTracker tracker;
  const std::string text = "<a><b>1</b><b>2</b></a>";
  XmlNode* root = nullptr;
  ASSERT_TRUE(
      XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), &tracker, &root, true));
  EXPECT_EQ(tracker.getTotal(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(tracker.getAmountDone(), tracker.getTotal());
  EXPECT_EQ(tracker.getLastPercent(), 100u);
  root->deleteDocument();
}

// The reader filters attribute names as it copies them (on the stack up to
// 126 bytes, in a buffer beyond): the names must come out as the node's
// own filter makes them, around that length too, and values with entities
// decoded while plain ones are taken as written.
TEST(XmlParser, AttributeNamesComeOutAsTheNodeFiltersThem) {
  const std::string pieces[] = {"a", "9", "-", ".", "#", "(", "\xC3\xA9", "_", ":", "!", "\x01", "Z"};
  for (std::size_t length = 1; length <= 300; length += (length > 110 && length < 140) ? 1 : 13) {
    for (std::size_t start = 0; start < 4; ++start) {
      std::string name;
      for (std::size_t i = 0; name.size() < length; ++i) name += pieces[(start + i * 5) % 12];
      name.resize(length);
      XmlNode* reference = XmlNode::createRoot("r");
      ASSERT_NE(reference, nullptr);
      TextBuffer filtered;
      filtered.appendBytes(name.data(), static_cast<std::uint32_t>(name.size()));
      filtered.keepNameChars();
      if (filtered.getSize()) {
        ASSERT_TRUE(reference->addAttribute(filtered, "v", 1));
      }
      for (const char* value : {"plain", "a&amp;b&lt;c", ""}) {
        Parsed parsed("<r " + name + "=\"" + value + "\" z='1'/>");
        ASSERT_NE(parsed.root, nullptr) << length;
        TextBuffer got, want, gotValue;
        parsed.root->attributeNameAt(0, got);
        reference->attributeNameAt(0, want);
        const int expectedCount = reference->attributeCount() + 1;
        EXPECT_EQ(parsed.root->attributeCount(), expectedCount) << name;
        if (reference->attributeCount()) {
          EXPECT_STREQ(got.getString(), want.getString()) << name;
          ASSERT_TRUE(parsed.root->attributeValueAt(0, gotValue));
          EXPECT_STREQ(gotValue.getString(), std::string(value) == "a&amp;b&lt;c" ? "a&b<c" : value) << name;
        }
      }
      reference->deleteDocument();
    }
  }
}

TEST(XmlParser, AllocationFailureIsReportedNotHidden) {
  const std::string text = "<a><b x='1'>t</b><c><![CDATA[d]]></c></a>";
  for (std::uint64_t nth = 1; nth < 40; ++nth) {
    XmlNode* root = nullptr;
    bool ok;
    {
      complib::alloc_testing::ScopedFailNth fail(nth);
      ok = XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, &root, true);
    }
    if (ok) {
      ASSERT_NE(root, nullptr) << nth;
      EXPECT_EQ(xmltest::dumpTree(root), "E0 a\nE1 b\nA x=1\nT t\nE1 c\nT d\n") << nth;
      root->deleteDocument();
    } else {
      EXPECT_EQ(root, nullptr) << nth;
    }
  }
}

// ---- encodings and loaders --------------------------------------------------------

ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string utf16(const std::string& ascii, bool littleEndian) {
  std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    if (littleEndian) {
      out.push_back(c);
      out.push_back('\0');
    } else {
      out.push_back('\0');
      out.push_back(c);
    }
  }
  return out;
}

TEST(XmlLoaders, ConvertToUtf8) {
  const struct {
    std::string in;
    std::string out;
    bool converted;
  } cases[] = {
      {utf16("<a>x</a>", true), "<a>x</a>", true},
      {utf16("<a>x</a>", false), "<a>x</a>", true},
      {"\xEF\xBB\xBF<a/>", "<a/>", false},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
       "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>", true},
      {"<?XML Version=\"1.0\" Encoding = \"Windows-1252\"?><a>\x80</a>",
       "<?XML Version=\"1.0\" Encoding = \"Windows-1252\"?><a>\xE2\x82\xAC</a>", true},
      {"<?xml version='1.0' encoding='utf-8'?><a>\xE9</a>",
       "<?xml version='1.0' encoding='utf-8'?><a>\xE9</a>", false},
      {"<?xml version='1.0' encoding='no-such-set'?><a>\xE9</a>",
       "<?xml version='1.0' encoding='no-such-set'?><a>\xE9</a>", false},
      {"<?xml version='1.0' encoding='ISO-8859-1'", "<?xml version='1.0' encoding='ISO-8859-1'", false},
      {"<a>\xE9</a>", "<a>\xE9</a>", false},
  };
  for (const auto& c : cases) {
    ByteBuffer b = bytesOf(c.in);
    bool converted = false;
    ASSERT_TRUE(XmlParser::convertToUtf8(b, nullptr, converted));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()), c.out) << c.in;
    EXPECT_EQ(converted, c.converted) << c.in;
  }
  ByteBuffer empty;
  EXPECT_FALSE(XmlParser::convertToUtf8(empty, nullptr));
}

TEST(XmlLoaders, LoadBytesDeclaresUtf8AfterConverting) {
  const struct {
    std::string in;
    const char* encoding;  // null: no encoding declared afterwards
  } cases[] = {
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", "utf-8"},
      {utf16("<?xml version='1.0' encoding='utf-16'?><a>x</a>", true), "utf-8"},
      {"<?xml version='1.0' encoding='UTF-8'?><a>x</a>", "UTF-8"},
      {"<?xml version='1.0'?><a>x</a>", nullptr},
  };
  for (const auto& c : cases) {
    ByteBuffer b = bytesOf(c.in);
    XmlNode* root = nullptr;
    ASSERT_TRUE(XmlParser::loadBytes(b, nullptr, nullptr, &root, true));
    ASSERT_NE(root, nullptr);
    TextBuffer encoding;
    bool found = false;
    root->getEncoding(encoding, found);
    EXPECT_EQ(found, c.encoding != nullptr);
    if (c.encoding) {
      EXPECT_STREQ(encoding.getString(), c.encoding);
    }
    root->deleteDocument();
  }
  RecordingLog log;
  ByteBuffer empty;
  XmlNode* root = nullptr;
  EXPECT_FALSE(XmlParser::loadBytes(empty, nullptr, &log, &root, true));
  EXPECT_EQ(log.entries,
            std::vector<std::string>{"error:Failed to convert XML data to utf-8 internal representation"});
}

TEST(XmlLoaders, LoadFileConvertsAndFailsVisibly) {
  xmltest::ScratchDir dir;
  const struct {
    std::string bytes;
    const char* content;
    const char* encoding;
  } cases[] = {
      {utf16("<a>x</a>", true), "x", nullptr},
      {utf16("<?xml version=\"1.0\" encoding=\"utf-16\"?><a>y</a>", false), "y", "utf-8"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "\xC3\xA9", "utf-8"},
      {utf16("<?xml version=\"1.0\" encoding=\"unicode\"?><a>z</a>", true), "z", "utf-8"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("f.xml");
    xmltest::writeFile(path, c.bytes);
    XmlNode* root = nullptr;
    ASSERT_TRUE(XmlParser::loadFile(path.c_str(), nullptr, nullptr, &root, true));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->contentText(), c.content);
    TextBuffer encoding;
    bool found = false;
    root->getEncoding(encoding, found);
    EXPECT_EQ(found, c.encoding != nullptr);
    if (c.encoding) {
      EXPECT_STREQ(encoding.getString(), c.encoding);
    }
    root->deleteDocument();
  }
  XmlNode* root = reinterpret_cast<XmlNode*>(1);
  EXPECT_FALSE(XmlParser::loadFile(dir.file("missing.xml").c_str(), nullptr, nullptr, &root, true));
  EXPECT_EQ(root, nullptr);
  ByteBuffer bytes;
  EXPECT_FALSE(XmlParser::loadFileBytes(dir.file("missing.xml").c_str(), bytes, nullptr));
}

}  // namespace
