// Searches, gatherings and sorts over XML trees.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

using complib::ByteBuffer;
using complib::PtrArray;
using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

// Small documents are parsed, then searched, gathered from or sorted through their root. Search
// results are checked by pointer against childAt(), while gatherings and sorts are checked as
// joined strings. Found nodes belong to the tree and are gone after deleteDocument() on the root.
// Sorts reorder the children in place, so each check in a sort test starts from the order the
// previous sort left, which decides how equal keys come out.
XmlNode* parse(const std::string& text) {
  XmlNode* root = nullptr;
  EXPECT_TRUE(
      XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, &root, true));
  return root;
}

struct Collector : complib::XmlTextCollector {
  // The text is copied into a std::string, so the collected results do not depend on the node's
  // buffer staying alive.
  void collect(const char* text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

std::string contents(const XmlNode* node) {
  std::string s;
  for (int i = 0; i < node->childCount(); ++i) {
    if (i) s += ",";
    s += node->childAt(i)->contentText();
  }
  return s;
}

TEST(XmlSearch, LevelOrderAndResumedSearches) {
  XmlNode* r = parse("<r><a><c/></a><b/><a><x/></a></r>");
  ASSERT_NE(r, nullptr);
  Collector all;
  r->renameChildren("zz", "yy");
  // r, a, b, a, c, x: level order.
  std::vector<std::string> tags;
  // Null starts the search, and passing the last hit back resumes after it until null ends the
  // loop. The pattern "*" also matches nodes with empty content, and the root itself is a
  // candidate.
  for (XmlNode* n = nullptr; (n = r->findDescendantByContentPattern(n, "*"));) tags.push_back(n->tag());
  EXPECT_EQ(tags, (std::vector<std::string>{"r", "a", "b", "a", "c", "x"}));
  XmlNode* first = r->findDescendantByTag(nullptr, "a");
  XmlNode* second = r->findDescendantByTag(first, "a");
  EXPECT_EQ(first, r->childAt(0));
  EXPECT_EQ(second, r->childAt(2));
  EXPECT_EQ(r->findDescendantByTag(second, "a"), nullptr);
  XmlNode* stranger = XmlNode::createRoot("a");
  // The start node is not in this tree, so the search never reaches a point to resume from. It
  // returns null and does not start over, although r has two children tagged "a".
  EXPECT_EQ(r->findDescendantByTag(stranger, "a"), nullptr);
  stranger->deleteDocument();
  r->deleteDocument();
}

TEST(XmlSearch, MatchersOfTheSubtreeSearches) {
  XmlNode* r = parse("<r><i k='v1'>one</i><i k='v2'>two</i><j k='v2'>two</j></r>");
  EXPECT_STREQ(r->findDescendantWithAttributeMatch(nullptr, "i", "k", "*2")->contentText(), "two");
  // All conditions must hold on one node: the "i" with k='v2' contains "two", and the one
  // containing "one" has k='v1'.
  EXPECT_EQ(r->findDescendantWithAttributeAndContent(nullptr, "i", "k", "v2", "one"), nullptr);
  EXPECT_EQ(r->findDescendantWithAttributeAndContent(nullptr, "j", "k", "v2", "two"), r->childAt(2));
  EXPECT_EQ(r->findDescendantByTagAndContentPattern(nullptr, "i", "t*"), r->childAt(1));
  // A null tag matches nothing; it is not a wildcard, even though "two" would fit the pattern.
  EXPECT_EQ(r->findDescendantByTagAndContentPattern(nullptr, nullptr, "t*"), nullptr);
  EXPECT_EQ(r->findChildWithAttributeMatch("i", "k", "v1"), r->childAt(0));
  // The index counts matches, not children: "j" is the third child but match 0.
  EXPECT_EQ(r->nthChildWithTagAndContent(0, "j", "two"), r->childAt(2));
  EXPECT_EQ(r->countChildrenWithTag("i"), 2);
  EXPECT_TRUE(r->hasChildWithContent("two"));
  EXPECT_TRUE(r->hasChildWithTagAndContent("i", "one"));
  EXPECT_EQ(r->firstChild(), r->childAt(0));
  EXPECT_EQ(r->lastChild(), r->childAt(2));
  // All children of r are leaves, so no sibling has a child whose content could match.
  EXPECT_EQ(r->childAt(0)->findSiblingWithChildContent("none", "*"), nullptr);
  r->deleteDocument();
}

TEST(XmlSearch, Gatherings) {
  XmlNode* r = parse("<r><p>x</p><q/><p>y</p></r>");
  TextBuffer out;
  r->joinAllContentWithSeparator(out, ';');
  // A separator precedes every node's content but the first, empty or not: "" for r, then ";x",
  // ";" for q and ";y".
  EXPECT_STREQ(out.getString(), ";x;;y");  // r itself has no content
  out.clear();
  r->childAt(0)->joinAllContentWithSeparator(out, ';');
  EXPECT_STREQ(out.getString(), "x");
  Collector c;
  r->collectContentsOfTag("p", &c);
  EXPECT_EQ(c.texts, (std::vector<std::string>{"x", "y"}));
  r->deleteDocument();

  r = parse("<r><style>s<i>hidden</i></style><script>j</script><b>t</b></r>");
  out.clear();
  r->joinAllContents(out, "script|style");
  // The listed tags keep their own text but are not descended into: "s" and "j" stay, "hidden" is
  // left out. Empty content adds no blank, so nothing precedes "s" for r.
  EXPECT_STREQ(out.getString(), "s j t");
  out.clear();
  r->joinContentsOfTag("i", out, "style");
  // The only "i" lies inside "style", so excluding "style" hides it; with null below, nothing is
  // excluded and it is found.
  EXPECT_STREQ(out.getString(), "");
  out.clear();
  r->joinContentsOfTag("i", out, nullptr);
  EXPECT_STREQ(out.getString(), "hidden");
  r->deleteDocument();
}

TEST(XmlSearch, CollectDecodedContent) {
  // "QUJD" is "ABC"; "ZGVmZ2hp" (8 bytes) is "defghi".
  XmlNode* r = parse("<r><a>QUJD</a><b src='ext'>1</b><c src='ext'>2</c><d src='ext'>ZGVmZ2hp</d></r>");
  PtrArray externals;
  // The array owns the two buffers and deletes them, so the test must not.
  externals.setOwnsItems(true);
  auto* e0 = new ByteBuffer();
  auto* e1 = new ByteBuffer();
  e1->append("EXT", 3);
  externals.append(e0);
  externals.append(e1);
  ByteBuffer out;
  r->collectDecodedContent(out, &externals);
  // The "ABC" comes from a. The numbers in b and c refer to externals and together add just "EXT",
  // as e0 is empty. The content of d is decoded as base64 in spite of its src='ext'.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "ABCEXTdefghi");
  ByteBuffer plain;
  r->collectDecodedContent(plain, nullptr);  // without externals "1" and "2" decode as base64 (to nothing)
  // Only the first three bytes are compared, so this checks what a contributes and nothing after
  // it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.getData()), 3), "ABC");
  r->deleteDocument();
}

TEST(XmlSearch, LongestContentAndTextBlocks) {
  XmlNode* r = parse("<r><a>12345</a><b>1234567</b><c>abcdefg</c><d>a&amp;nbsp;b</d></r>");
  // The lengths are 5, 7, 7 and 8, since d holds "a&nbsp;b" once the parser has decoded "&amp;".
  // The excluded tag is matched without regard to case, and the upper limit is inclusive: with
  // limit 7 and "b" excluded, c still qualifies.
  EXPECT_EQ(r->findLongestContent(0, 100, nullptr), r->childAt(3));
  EXPECT_EQ(r->findLongestContent(0, 100, "D"), r->childAt(1));  // first of equal lengths
  EXPECT_EQ(r->findLongestContent(0, 7, "b"), r->childAt(2));
  EXPECT_EQ(r->findLongestContent(0, 6, nullptr), r->childAt(0));
  EXPECT_EQ(r->findLongestContent(9, 100, nullptr), nullptr);
  // "a&nbsp;b" counts two letters.
  EXPECT_EQ(r->findNthTextBlock(0, 2, nullptr, nullptr), r->childAt(2));
  EXPECT_EQ(r->findNthTextBlock(1, 2, nullptr, nullptr), r->childAt(3));
  // Digits are not letters, so a and b never count as blocks. That leaves c with seven letters and
  // d with two; a minimum of three drops d, and there is no block 1.
  EXPECT_EQ(r->findNthTextBlock(1, 3, nullptr, nullptr), nullptr);
  PtrArray tags;
  tags.setOwnsItems(true);
  tags.append(TextBuffer::createFrom("C"));
  // With c excluded, again regardless of case, d moves up to block 0.
  EXPECT_EQ(r->findNthTextBlock(0, 2, &tags, nullptr), r->childAt(3));
  PtrArray texts;
  texts.setOwnsItems(true);
  texts.append(TextBuffer::createFrom("nbsp"));
  // An excluded text need only occur within the content: "nbsp" rules out d, the last candidate.
  EXPECT_EQ(r->findNthTextBlock(0, 2, &tags, &texts), nullptr);
  r->deleteDocument();
}

TEST(XmlSort, OrdersOfTheSevenSorts) {
  XmlNode* r = parse("<r><i n='2'>b</i><i n='10'>B</i><h n='1'>a</h></r>");
  // In sortChildrenByAttributeInt true means descending, whereas in the other sorts called here
  // true means ascending.
  r->sortChildrenByAttributeInt("n", true);
  EXPECT_EQ(contents(r), "B,b,a");  // 10, 2, 1
  r->sortChildrenByAttribute("n", true, false);
  EXPECT_EQ(contents(r), "a,B,b");  // "1", "10", "2"
  // Comparing with case puts "B" before "a", as capitals have lower byte values.
  r->sortChildrenByContent(true, false);
  EXPECT_EQ(contents(r), "B,a,b");
  r->sortChildrenByContent(true, true);  // stable among "B" and "b"
  EXPECT_EQ(contents(r), "a,B,b");
  // Descending by tag puts "i" before "h", and the two "i" children keep the order "B", "b" from
  // the sort before: equal keys are not reversed.
  r->sortChildrenByTag(false, false);
  EXPECT_EQ(contents(r), "B,b,a");
  for (int i = 0; i < r->childCount(); ++i) {
    // The sibling links must follow the new order as well as the child array. In the last round
    // childAt() is asked for one index past the end and must agree with nextSibling().
    EXPECT_EQ(r->childAt(i)->previousSibling(), i ? r->childAt(i - 1) : nullptr);
    EXPECT_EQ(r->childAt(i)->nextSibling(), r->childAt(i + 1));
  }
  r->deleteDocument();
}

TEST(XmlSort, MissingKeysAndExtremeIntegersGiveATotalOrder) {
  // Children without the key come first, in their order; integers compare
  // without overflow (a difference would wrap for INT_MIN and INT_MAX).
  XmlNode* r = parse(
      "<r><e id='m1'/><e id='max'><k>2147483647</k></e><e id='min'><k>-2147483648</k></e>"
      "<e id='m2'/><e id='zero'><k>0</k></e><e id='big'><k>99999999999</k></e><e id='m3'/></r>");
  auto ids = [&]() {
    std::string s;
    TextBuffer v;
    for (int i = 0; i < r->childCount(); ++i) {
      r->childAt(i)->attributeValue("id", v);
      s += std::string(i ? "," : "") + v.getString();
    }
    return s;
  };
  r->sortChildrenByChildContentInt("k", true);
  EXPECT_EQ(ids(), "m1,m2,m3,min,zero,max,big");
  // Children without the key stay in front in the descending order too, so this is not the reverse
  // of the list above.
  r->sortChildrenByChildContentInt("k", false);
  EXPECT_EQ(ids(), "m1,m2,m3,big,max,zero,min");  // 99999999999 above INT_MAX
  r->sortChildrenByChildContent("k", true, false);
  EXPECT_EQ(ids(), "m1,m2,m3,min,zero,max,big");
  r->sortChildrenByChildAttribute("k", "none", true, false);  // every key empty: order kept
  EXPECT_EQ(ids(), "m1,m2,m3,min,zero,max,big");
  r->deleteDocument();

  r = parse("<r><e v='-2147483648'/><e v='2147483647'/><e/><e v='-1'/></r>");
  r->sortChildrenByAttributeInt("v", false);
  TextBuffer v;
  std::string order;
  for (int i = 0; i < r->childCount(); ++i) {
    r->childAt(i)->attributeValue("v", v);
    order += std::string(i ? "," : "") + v.getString();
  }
  // Here a missing attribute sorts as 0, between -1 and 2147483647, unlike the missing child keys
  // above, which come first. The empty entry also shows that attributeValue() leaves no earlier
  // value in the reused buffer.
  EXPECT_EQ(order, "-2147483648,-1,,2147483647");
  r->deleteDocument();
}

// The integers are compared in full, however long: "2147483648" is no
// negative number, and twenty digits are no INT_MAX.
TEST(XmlSort, IntegerKeysCompareInFull) {
  const char* values[] = {"2147483648", "-3",  "99999999999999999999", "10",    "-99999999999999999999",
                          "007",        "+5",  " 12abc",               "x",     "-2147483649",
                          "4294967296", "-0",  "99999999999999999998"};
  std::string doc = "<r>";
  // Each value is stored both as attribute and as child content, so one document serves both
  // integer sorts and order() can read "v" after either.
  for (const char* v : values) doc += std::string("<e v='") + v + "'><k>" + v + "</k></e>";
  doc += "</r>";
  XmlNode* r = parse(doc);
  ASSERT_NE(r, nullptr);
  auto order = [&]() {
    std::string s;
    TextBuffer v;
    for (int i = 0; i < r->childCount(); ++i) {
      r->childAt(i)->attributeValue("v", v);
      s += std::string(i ? "|" : "") + v.getString();
    }
    return s;
  };
  // atoi's reading, the numbers kept whole (Python's int() of the digits
  // orders them the same way); equal keys keep their order.
  const std::string ascending =
      "-99999999999999999999|-2147483649|-3|x|-0|+5|007|10| 12abc|2147483648|4294967296|"
      "99999999999999999998|99999999999999999999";
  r->sortChildrenByAttributeInt("v", false);
  // Both "x" and "-0" read as 0 and stay in document order; " 12abc" reads as 12 and "007" as 7.
  EXPECT_EQ(order(), ascending);
  r->sortChildrenByAttributeInt("v", true);
  // The tie "x", "-0" keeps its order in the descending result, so this list is not the exact
  // reverse of the ascending one.
  EXPECT_EQ(order(),
            "99999999999999999999|99999999999999999998|4294967296|2147483648| 12abc|10|007|+5|x|-0|-3|"
            "-2147483649|-99999999999999999999");
  r->sortChildrenByChildContentInt("k", true);
  EXPECT_EQ(order(), ascending);
  r->deleteDocument();
}

}  // namespace
