// Fields and tokens, search and replace, escapes and entities, edits.
#include <gtest/gtest.h>

#include <iconv.h>

#include <functional>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/text_buffer.h"
#include "text_test_support.h"

namespace complib {
namespace {

// Unit tests that pin how TextBuffer cuts, searches, escapes and edits text. The larger tests run
// a table of cases through a fresh buffer and compare the result as std::string, with the input or
// case name in the failure message. Operations that fill a PtrArray with TextBuffer items are
// checked through this helper, which copies the texts out before deleteAll, so the returned
// strings outlive the items and the same array can take the next split. Several tests pass a
// buffer as its own input and output, because growing it can move the text being read.
std::vector<std::string> items(PtrArray& a) {
  std::vector<std::string> v;
  for (int i = 0; i < a.getSize(); ++i) v.push_back(str(*static_cast<TextBuffer*>(a.elementAt(i))));
  a.deleteAll();
  return v;
}

using Strings = std::vector<std::string>;

// ---- fields ---------------------------------------------------------------------

TEST(TextBufferFields, CountAndGetWithQuotesAndEscapes) {
  struct Case {
    const char* text;
    char delim;
    bool quotes, escapes;
    uint32_t count;
    // The number of parts equals count in each row: a trailing delimiter opens one more empty
    // field, so "a,b," has three, while empty text has none.
    Strings parts;
  } cases[] = {
      {"a,b,", ',', false, false, 3, {"a", "b", ""}},
      {"", ',', true, true, 0, {}},
      {"\"a,b\",c", ',', true, false, 2, {"a,b", "c"}},
      {"\"a,b\",c", ',', false, false, 3, {"\"a", "b\"", "c"}},
      {"\"say \"\"hi\"\"\",x", ',', true, false, 2, {"say \"hi\"", "x"}},
      {"a\\,b,c", ',', false, true, 2, {"a,b", "c"}},
      {"a\\,b,c", ',', false, false, 3, {"a\\", "b", "c"}},
      {"a\\\"b,\"c,d\"", ',', true, true, 2, {"a\"b", "c,d"}},
      {",,", ',', false, false, 3, {"", "", ""}},
      // Delimiters above 0x7F split as well.
      {"x\xA7y\xA7z", '\xA7', false, false, 3, {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    TextBuffer t(c.text);
    EXPECT_EQ(t.countParts(c.delim, c.quotes, c.escapes), c.count) << c.text;
    // Starts with old content so that a getPart that appended, or left its output alone, would
    // fail on the first part. The same buffer then serves the remaining parts of the row.
    TextBuffer out("stale");
    for (size_t i = 0; i < c.parts.size(); ++i) {
      t.getPart(uint32_t(i), c.delim, c.quotes, c.escapes, out);
      EXPECT_EQ(str(out), c.parts[i]) << c.text << " part " << i;
    }
    // Asking for the index just past the last field must empty the output, which still holds the
    // previous part at this point.
    t.getPart(uint32_t(c.parts.size()), c.delim, c.quotes, c.escapes, out);
    EXPECT_EQ(out.getSize(), 0u) << c.text;
  }
  TextBuffer t("a,b");
  TextBuffer out;
  t.getPart(10000001, ',', false, false, out);
  EXPECT_EQ(out.getSize(), 0u);
}

// Covers editing a field by index. Replacing past the end pads with delimiters: "a" with index 3
// and "z" becomes "a,,,z", where fields 1 and 2 are created empty. Empty text accepts index 0 but
// stays empty for index 2, and index 1000001 leaves "a,b" as it is instead of padding.
TEST(TextBufferFields, ReplaceAndRemoveParts) {
  struct Case {
    const char* text;
    uint32_t index;
    const char* repl;
    const char* out;
  } replaces[] = {
      {"a", 3, "z", "a,,,z"},        {"a,b,c", 1, "X", "a,X,c"},  {"a,b,c", 0, "", ",b,c"},
      {"a,b,c", 2, "end", "a,b,end"}, {"", 0, "only", "only"},     {"", 2, "no", ""},
      {"a,b", 1000001, "no", "a,b"},
  };
  for (const Case& c : replaces) {
    TextBuffer t(c.text);
    t.replacePart(c.index, ',', false, false, TextBuffer(c.repl));
    EXPECT_EQ(str(t), c.out) << c.text << " / " << c.index;
  }
  // With quotes on, the comma inside "x,y" does not separate fields, so index 1 is z. The
  // untouched field keeps its quotes.
  TextBuffer q("\"x,y\",z");
  q.replacePart(1, ',', true, false, TextBuffer("w"));
  EXPECT_EQ(str(q), "\"x,y\",w");

  // Removing a field takes one delimiter with it, so no empty field is left behind: index 0 of
  // "a,b,c" gives "b,c" and index 2 gives "a,b". Empty text has no field 0, hence false, while "a"
  // has one and ends up empty.
  struct Remove {
    const char* text;
    uint32_t index;
    bool ok;
    const char* out;
  } removes[] = {
      {"a,b,c", 1, true, "a,c"}, {"a,b,c", 0, true, "b,c"}, {"a,b,c", 2, true, "a,b"},
      {"a,b,c", 5, false, "a,b,c"}, {"a", 0, true, ""}, {"", 0, false, ""},
  };
  for (const Remove& r : removes) {
    TextBuffer t(r.text);
    EXPECT_EQ(t.removePart(r.index, ',', false, false), r.ok) << r.text;
    EXPECT_EQ(str(t), r.out) << r.text;
  }
}

TEST(TextBufferFields, ReplacePartWithItsOwnText) {
  std::string longField(150, 'f');
  TextBuffer t(("a," + longField + ",c").c_str());
  // The replacement is the buffer being edited. Field 1 must receive the text as it was before the
  // call, so the old "a," and ",c" end up around a full copy of the original.
  t.replacePart(1, ',', false, false, t);
  EXPECT_EQ(str(t), "a,a," + longField + ",c,c");
}

// Operations whose output is the buffer they read: the result must be what
// a separate output receives, whatever the text's size.
TEST(TextBufferFields, OutputIsTheSourceItself) {
  const std::string longValue(150, 'v');
  struct Case {
    const char* name;
    std::string text;
    // The first argument is read and the second is written. The loop below passes two different
    // buffers first, then the same one twice.
    std::function<void(const TextBuffer&, TextBuffer&)> op;
  } cases[] = {
      {"getPart", "a," + longValue + ",c",
       [](const TextBuffer& t, TextBuffer& o) { t.getPart(1, ',', false, false, o); }},
      {"getPartMissing", "a,b", [](const TextBuffer& t, TextBuffer& o) { t.getPart(5, ',', false, false, o); }},
      {"getNamedValue", "x=1;key=" + longValue + ";y=2",
       [](const TextBuffer& t, TextBuffer& o) { EXPECT_TRUE(t.getNamedValue("key", o)); }},
      {"getNamedValueMissing", "x=1",
       [](const TextBuffer& t, TextBuffer& o) { EXPECT_FALSE(t.getNamedValue("key", o)); }},
      {"splitAtCharLeft", longValue + "=" + longValue + "w",
       [](const TextBuffer& t, TextBuffer& o) {
         TextBuffer right;
         EXPECT_TRUE(t.splitAtChar('=', o, right));
         // The length is spelled out again because this lambda captures nothing. It must stay
         // equal to that of longValue.
         EXPECT_EQ(str(right), std::string(150, 'v') + "w");
       }},
      {"splitAtCharRight", "left=" + longValue,
       [](const TextBuffer& t, TextBuffer& o) {
         // Preset text shows that splitAtChar appends to its outputs: "<" becomes "<left".
         TextBuffer left("<");
         EXPECT_TRUE(t.splitAtChar('=', left, o));
         EXPECT_EQ(str(left), "<left");
       }},
      {"splitNameValue", " name = \"" + longValue + "\"",
       [](const TextBuffer& t, TextBuffer& o) {
         // The value arrives without its surrounding quotes, and the blanks around the equals sign
         // belong to neither side of it.
         TextBuffer value;
         t.splitNameValue(o, value, true);
         EXPECT_EQ(str(value), std::string(150, 'v'));
       }},
      {"decodeRefs", "&#x41;&#66;" + longValue + "&#x43;" + longValue,
       [](const TextBuffer& t, TextBuffer& o) { TextBuffer::decodeHexRefsAnsi(t.getString(), t.getSize(), o); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextBuffer source(c.text.c_str());
    // The separate output is preloaded with the source text because some operations append. Both
    // runs then start from the same output content, and a difference can come only from sharing
    // the buffer.
    TextBuffer expected(c.text.c_str());
    c.op(source, expected);
    TextBuffer t(c.text.c_str());
    c.op(t, t);
    EXPECT_EQ(str(t), str(expected));
  }
}

// Appenders given this buffer's own text: the text moves as it grows, so the
// result must match appending a separate copy of it.
TEST(TextBufferFields, AppendersReadingTheirOwnText) {
  // Holds markup characters, a quote, a newline, a tab and "]]>", so the escaping appenders have
  // work to do, and the 200 trailing bytes make the buffer grow while its own text is being read.
  const std::string text = "a<b>&\"c\"\n]]>tab\t" + std::string(200, 'x');
  struct Case {
    const char* name;
    std::function<void(TextBuffer&, const char*, uint32_t)> op;
  } cases[] = {
      {"appendHex", [](TextBuffer& t, const char* s, uint32_t n) { EXPECT_TRUE(t.appendHex(s, n)); }},
      {"appendHexDump", [](TextBuffer& t, const char* s, uint32_t n) { EXPECT_TRUE(t.appendHexDump(s, n)); }},
      {"appendHexSpaced", [](TextBuffer& t, const char* s, uint32_t n) { t.appendHexSpaced(s, n); }},
      {"appendXmlEscaped", [](TextBuffer& t, const char* s, uint32_t) { t.appendXmlEscaped(s); }},
      {"appendXmlEscapedN", [](TextBuffer& t, const char* s, uint32_t) { t.appendXmlEscapedN(s, 150); }},
      {"appendXmlValue", [](TextBuffer& t, const char* s, uint32_t) { t.appendXmlValue(s); }},
      {"appendStrings",
       [](TextBuffer& t, const char* s, uint32_t) { EXPECT_TRUE(t.appendStrings(s, "|", s + 1)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextBuffer source(text.c_str());
    TextBuffer expected(text.c_str());
    // The reference run reads from a second buffer with equal text, whose storage does not move
    // when expected grows.
    c.op(expected, source.getString(), source.getSize());
    TextBuffer t(text.c_str());
    // The pointer and length are taken before the append starts, so they describe the original
    // text and must not pick up bytes added during the call. The appendStrings case passes a
    // second pointer, s + 1, into the same storage.
    c.op(t, t.getString(), t.getSize());
    EXPECT_EQ(str(t), str(expected));
  }
}

// decodeHexToBytes appends, so input and output can share one buffer: 2000 pairs "4a" are 4000
// digits, the decoded bytes add 2000 more, and the total is 6000. The digits stay in front
// unchanged, followed by 2000 times 0x4A, which is 'J'.
TEST(TextBufferHex, DecodeHexIntoTheBufferHoldingIt) {
  std::string hex;
  for (int i = 0; i < 2000; ++i) hex += "4a";
  ByteBuffer b;
  ASSERT_TRUE(b.assignBytes(hex.data(), uint32_t(hex.size())));
  TextBuffer::decodeHexToBytes(reinterpret_cast<const char*>(b.getData()), b.getSize(), b);
  // An ASSERT, because the comparisons below read 6000 bytes and would run past a shorter buffer.
  ASSERT_EQ(b.getSize(), 6000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.getData()), 4000), hex);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.getData()) + 4000, 2000), std::string(2000, 'J'));
}

TEST(TextBufferFields, SplitFamilies) {
  PtrArray a;
  EXPECT_TRUE(TextBuffer(",,").split(a, ',', false, false));
  EXPECT_EQ(items(a), (Strings{"", "", ""}));
  EXPECT_TRUE(TextBuffer("").split(a, ',', false, false));
  EXPECT_EQ(a.getSize(), 0);
  // Unlike getPart, split hands back the raw field: quotes and backslashes still protect the
  // delimiter, but they remain in the item.
  EXPECT_TRUE(TextBuffer("\"a,b\",c\\,d,e").split(a, ',', true, true));
  EXPECT_EQ(items(a), (Strings{"\"a,b\"", "c\\,d", "e"}));
  std::string longItem(600, 'i');
  EXPECT_TRUE(TextBuffer((longItem + ";x").c_str()).split(a, ';', false, false));
  EXPECT_EQ(items(a), (Strings{longItem, "x"}));

  EXPECT_TRUE(TextBuffer("a b;c").splitAtAnyOf(a, " ;", false, false));
  EXPECT_EQ(items(a), (Strings{"a", "b", "c"}));
  // CR LF counts as one line end, and a lone CR or LF also ends a line. The final LF opens an
  // empty last line.
  EXPECT_TRUE(TextBuffer("x\r\ny\rz\n").splitLines(a));
  EXPECT_EQ(items(a), (Strings{"x", "y", "z", ""}));

  TextBuffer dash("--");
  // splitAtString drops empty pieces, so the leading, doubled and trailing separators add nothing.
  // A last argument of 0 sets no limit, while 1 stops after the first piece and discards the rest.
  EXPECT_TRUE(TextBuffer("--a----b--").splitAtString(dash, a, 0));
  EXPECT_EQ(items(a), (Strings{"a", "b"}));
  EXPECT_TRUE(TextBuffer("--a----b--").splitAtString(dash, a, 1));
  EXPECT_EQ(items(a), (Strings{"a"}));
  // An empty separator cannot cut anything, so the whole text comes back as one item.
  EXPECT_TRUE(TextBuffer("abc").splitAtString(TextBuffer(""), a, 0));
  EXPECT_EQ(items(a), (Strings{"abc"}));
}

// Blanks separate tokens and vanish, and a run of them counts once, while = ( ) and ; become
// tokens themselves. Quoted text and an escaped blank stay in one token with their quotes or
// backslash. Text that ends in a separator gets an empty last token, as "end " does.
TEST(TextBufferFields, Tokenize) {
  struct Case {
    const char* text;
    Strings tokens;
  } cases[] = {
      {"a=(b c)", {"a", "=", "(", "b", "c", ")", ""}},
      {"x  y", {"x", "y"}},
      {"\"a b\";c", {"\"a b\"", ";", "c"}},
      {"a\\ b", {"a\\ b"}},
      {"end ", {"end", ""}},
  };
  for (const Case& c : cases) {
    PtrArray a;
    TextBuffer(c.text).tokenizeDefault(a);
    EXPECT_EQ(items(a), c.tokens) << c.text;
  }
  PtrArray a;
  TextBuffer("").tokenizeDefault(a);
  EXPECT_EQ(a.getSize(), 0);
}

TEST(TextBufferFields, DetachDuplicateCopyAndBackslashes) {
  TextBuffer t;
  t.appendRepeated('d', 100);
  // Remembered to prove that detaching hands over this very block and makes no copy.
  const char* block = t.getString();
  uint32_t len = 0, size = 0;
  char* d = t.detachStorageSized(&len, &size);
  EXPECT_EQ(d, block);
  EXPECT_EQ(len, 100u);
  // The reported block size is 303 for 100 bytes of text, so size and len must not be mixed up.
  EXPECT_EQ(size, 100u + 202 + 1);
  EXPECT_EQ(t.getSize(), 0u);
  EXPECT_FALSE(t.hasHeapBlock());
  // Ownership has passed to the caller, who has to release the block with libFree. The buffer is
  // empty by now and will not free it.
  libFree(d);
  // A short text must also come back as a block that libFree can release, with its terminator in
  // place.
  TextBuffer s("short");
  d = s.detachStorage(&len);
  EXPECT_STREQ(d, "short");
  libFree(d);
  TextBuffer u("dup");
  d = u.duplicate(&len);
  EXPECT_STREQ(d, "dup");
  EXPECT_STREQ(u.getString(), "dup");
  libFree(d);
  // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc" and the
  // return value is 3.
  char small[4];
  EXPECT_EQ(TextBuffer("abcdef").copyTo(small, sizeof small), 3u);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(TextBuffer("x").copyTo(nullptr, 9), 0u);

  TextBuffer e("a\\\\b\\nc\\");
  e.removeBackslashEscapes();
  EXPECT_EQ(str(e), "a\\bnc");
}

// ---- search and replace ----------------------------------------------------------

TEST(TextBufferSearch, ReplaceFamilies) {
  struct Case {
    const char* name;
    const char* text;
    int (*op)(TextBuffer&);
    // A count for the int operations, and 0 or 1 for those that return bool. For replaceBetween it
    // is the number of closed sections: "[a-a]x-x[b]" gives 2 although one dash changes.
    int result;
    const char* out;
  } cases[] = {
      {"all", "aaa", [](TextBuffer& t) { return t.replaceAll("aa", "b"); }, 1, "ba"},
      {"all null", "a-b-c", [](TextBuffer& t) { return t.replaceAll("-", nullptr); }, 2, "abc"},
      {"all none", "abc", [](TextBuffer& t) { return t.replaceAll("x", "y"); }, 0, "abc"},
      {"all nocase", "Ab aB", [](TextBuffer& t) { return t.replaceAllNoCase("ab", "x"); }, 2, "x x"},
      {"last", "abab", [](TextBuffer& t) { return int(t.replaceLast("ab", "X")); }, 1, "abX"},
      {"first null", "abc", [](TextBuffer& t) { return int(t.replaceFirst("b", nullptr)); }, 1, "abc"},
      {"first", "abcb", [](TextBuffer& t) { return int(t.replaceFirst("b", "XY")); }, 1, "aXYcb"},
      {"word", "cat catalog cat", [](TextBuffer& t) { return t.replaceAllWholeWord("cat", "dog", false); }, 2,
       "dog catalog dog"},
      {"word high", "cat\xE9 cat", [](TextBuffer& t) { return t.replaceAllWholeWord("cat", "dog", false); }, 1,
       "cat\xE9 dog"},
      {"word times", "2\xD7" "cat", [](TextBuffer& t) { return t.replaceAllWholeWord("cat", "dog", false); }, 1,
       "2\xD7" "dog"},
      {"word url", "a/cat cat", [](TextBuffer& t) { return t.replaceAllWholeWord("cat", "dog", true); }, 1,
       "a/cat dog"},
      {"word nocase", "Cat cats", [](TextBuffer& t) { return t.replaceAllWholeWordNoCase("cat", "x"); }, 1,
       "x cats"},
      {"word adjacent", "catcat cat", [](TextBuffer& t) { return t.replaceAllWholeWord("cat", "d", false); }, 1,
       "catcat d"},
      {"first word", "scat cat", [](TextBuffer& t) { return int(t.replaceFirstWholeWord("cat", "d", false)); }, 1,
       "scat d"},
      {"string to char", "a&lt;b&lt;", [](TextBuffer& t) { return t.replaceStringWithChar("&lt;", '<'); }, 2,
       "a<b<"},
      {"char in matches", "a-b a-b-c", [](TextBuffer& t) { return t.replaceCharInMatches("a-b", '-', '+'); }, 2,
       "a+b a+b-c"},
      {"between", "[a-a]x-x[b]", [](TextBuffer& t) { return t.replaceBetween("[", "]", "-", "+"); }, 2,
       "[a+a]x-x[b]"},
      {"between open", "[a-a]x-x[b-", [](TextBuffer& t) { return t.replaceBetween("[", "]", "-", "+"); }, 1,
       "[a+a]x-x[b-"},
      {"between empty", "a-b", [](TextBuffer& t) { return t.replaceBetween("", "", "-", "+"); }, 0, "a-b"},
      {"remove between", "a[[x]]b[[y", [](TextBuffer& t) { return int(t.removeBetween("[[", "]]", true)); }, 1,
       "ab[[y"},
      {"remove nocase", "a<!--x-->b<!--Y-->c",
       [](TextBuffer& t) { return int(t.removeBetween("<!--", "-->", false)); }, 1, "abc"},
  };
  // The whole-word rows depend on what counts as part of a word. Byte E9, an accented letter,
  // joins "cat" to a longer word, while D7, the multiplication sign, does not. With the last
  // argument true, a slash before the word also blocks the match. In the section rows an opening
  // marker without its closing one leaves the rest untouched.
  for (const Case& c : cases) {
    TextBuffer t(c.text);
    EXPECT_EQ(c.op(t), c.result) << c.name;
    EXPECT_EQ(str(t), c.out) << c.name;
  }
}

TEST(TextBufferSearch, FindExtractAndCompare) {
  TextBuffer t("key: value; other");
  EXPECT_EQ(t.indexOf("value"), 5);
  EXPECT_EQ(t.indexOf("missing"), -1);
  EXPECT_EQ(t.indexOf(nullptr), -1);
  EXPECT_EQ(t.indexOfNoCase("VALUE"), 5);
  EXPECT_TRUE(t.contains("other"));
  EXPECT_FALSE(t.contains(nullptr));
  EXPECT_TRUE(t.containsNoCase("OTHER"));
  EXPECT_TRUE(t.matchesWildcard("key*other", true));
  EXPECT_FALSE(t.matchesWildcard(nullptr, true));
  // The result is a pointer into the buffer, here to the e of "other" at index 15.
  EXPECT_EQ(t.findLastChar('e'), t.getString() + 15);
  uint32_t off = 99;
  TextBuffer out;
  // The semicolon is at index 10 and the search starts at 5, so the 5 stored in off is not its
  // position in the whole text. A start beyond the end fails and resets off to 0.
  EXPECT_TRUE(t.copyUntil(";", 5, &off, out));
  EXPECT_EQ(off, 5u);
  EXPECT_EQ(str(out), "value");
  EXPECT_FALSE(t.copyUntil(";", 500, &off, out));
  EXPECT_EQ(off, 0u);
  TextBuffer between("pre");
  EXPECT_TRUE(t.extractBetween(": ", ";", between));
  EXPECT_EQ(str(between), "prevalue");
  // Both markers occur, but no colon follows the semicolon, and the order matters.
  EXPECT_FALSE(t.extractBetween(";", ":", between));

  // Null compares equal to empty text here. equalsNoCaseN with length 0 is different: it accepts
  // null but rejects a non-null empty string.
  EXPECT_TRUE(TextBuffer("").equals(nullptr));
  EXPECT_TRUE(TextBuffer("AbC").equalsNoCase("aBc"));
  EXPECT_FALSE(TextBuffer("").equalsNoCaseN("", 0));
  EXPECT_TRUE(TextBuffer("").equalsNoCaseN(nullptr, 0));
  EXPECT_TRUE(TextBuffer("ab").equalsNoCaseN("AB", 2));
  EXPECT_FALSE(TextBuffer("ab").equalsNoCaseN("AB", 3));
  EXPECT_TRUE(TextBuffer("ab").equalsBufferNoCase(TextBuffer("AB")));
  EXPECT_FALSE(TextBuffer("ab").equalsBuffer(TextBuffer("abc")));
  EXPECT_EQ(findWholeWord("x", "", true, false), nullptr);
  EXPECT_EQ(findWholeWord(nullptr, "a", true, false), nullptr);
}

// ---- escapes and entities -----------------------------------------------------------

TEST(TextBufferMarkup, XmlEscapes) {
  // escapeXml does not recognise existing entities, so "&amp;" is escaped a second time and
  // calling it twice changes the text again. The apostrophe is left as it is.
  TextBuffer e("<a href=\"x\">it's &amp;</a>");
  e.escapeXml();
  EXPECT_EQ(str(e), "&lt;a href=&quot;x&quot;&gt;it's &amp;amp;&lt;/a&gt;");
  // One pass, with no second look at the output: "&amp;lt;" becomes "&lt;" and stops there. The
  // count is 5 because the unknown name and the bare ampersand stay as written.
  TextBuffer u("&amp;lt; &lt;&gt;&quot;&apos;&bogus;&");
  EXPECT_EQ(u.unescapeXmlFrom(0), 5);
  EXPECT_EQ(str(u), "&lt; <>\"'&bogus;&");
  // The argument is a byte offset. Starting at 4 skips the first "&lt;", which is four bytes long,
  // and an offset past the end does nothing.
  TextBuffer from("&lt;&lt;");
  EXPECT_EQ(from.unescapeXmlFrom(4), 1);
  EXPECT_EQ(str(from), "&lt;<");
  EXPECT_EQ(from.unescapeXmlFrom(50), 0);
  TextBuffer b("&amp;lt;&gt;");
  // Two references are decoded but the result is 1, so it cannot be read as the number of
  // replacements.
  EXPECT_EQ(b.unescapeBasicXml(), 1);
  EXPECT_EQ(str(b), "&lt;>");
}

// Gives the same input to both decoders: the ANSI one yields single code page bytes, the other
// UTF-8, so the euro sign is 80 in one and E2 82 AC in the other. Unlike unescapeXmlFrom, these go
// on to decode what "&amp;lt;" turned into and end with "<". Non-breaking and other special spaces
// become a plain space. Decimal 255 stays as written, while hex FF is decoded.
TEST(TextBufferMarkup, EntityCases) {
  struct Case {
    const char* in;
    const char* ansi;
    const char* utf8;
  } cases[] = {
      {"&eacute;", "\xE9", "\xC3\xA9"},
      {"&#233;", "\xE9", "\xC3\xA9"},
      {"&#xE9;", "\xE9", "\xC3\xA9"},
      {"&#255;", "&#255;", "&#255;"},
      {"&#xFF;", "\xFF", "\xC3\xBF"},
      {"&euro;&#8364;&#x20AC;", "\x80\x80\x80", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"&trade; &#8482;", "\x99 \x99", "\xE2\x84\xA2 \xE2\x84\xA2"},
      {"&amp;lt;", "<", "<"},
      {"a&nbsp;b&ensp;c&#8206;d", "a b c d", "a b c d"},
      {"&#65;&#x42;", "AB", "AB"},
      // A reference without ';' keeps the byte after it.
      {"&#65x", "Ax", "Ax"},
      {"&#x41 z", "A z", "A z"},
      // Leading zeros are read as part of the number.
      {"&#x0041;&#0066;", "AB", "AB"},
      // Too large, empty or zero references stay as written.
      {"&#99999999999999999999;", "&#99999999999999999999;", "&#99999999999999999999;"},
      {"&#x;&#;&#0;", "&#x;&#;&#0;", "&#x;&#;&#0;"},
      {"ab&#", "ab&#", "ab&#"},
      {"&unknown;", "&unknown;", "&unknown;"},
  };
  for (const Case& c : cases) {
    TextBuffer a(c.in), u(c.in);
    a.decodeHtmlEntitiesAnsi();
    u.decodeHtmlEntitiesUtf8();
    EXPECT_EQ(str(a), c.ansi) << c.in;
    EXPECT_EQ(str(u), c.utf8) << c.in;
  }
}

TEST(TextBufferMarkup, NumericDecodersNeverReadPastTheEnd) {
  // The text is cut inside a reference; the bytes after the given length
  // (here ';' and more digits) must not be used.
  const char text[] = "x&#65;&#66;";
  TextBuffer out;
  // Five bytes are "x&#65", so the number ends at the given length and still decodes to A. The
  // return value counts decoded references.
  EXPECT_EQ(TextBuffer::decodeDecimalRefsAnsi(text, 5, out), 1);
  EXPECT_EQ(str(out), "xA");
  out.clear();
  EXPECT_EQ(TextBuffer::decodeHexRefsUtf8("&#xe9", 5, out), 1);
  EXPECT_EQ(str(out), "\xC3\xA9");
  out.clear();
  // The prefix without a digit is no reference, so nothing is decoded. A null pointer gives 0 even
  // with a nonzero length.
  EXPECT_EQ(TextBuffer::decodeHexRefsUtf8("&#x", 3, out), 0);
  EXPECT_EQ(TextBuffer::decodeDecimalRefsUtf8(nullptr, 9, out), 0);
}

TEST(TextBufferMarkup, EncodeAndBareMarkup) {
  // Byte A0 stays raw although "&nbsp;" exists: the decoders turn that name into a plain space,
  // and the round trip in EveryNamedByteRoundTrips would lose the byte. 81 passes through
  // unchanged as well.
  TextBuffer e("\"<&>'\x80\xA0\xE9\x81");
  e.encodeHtmlEntities();
  EXPECT_EQ(str(e), "&quot;&lt;&amp;&gt;&apos;&euro;\xA0&eacute;\x81");

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&amp; &copy; &#65; &Copy;", "&amp; &copy; &#65; &Copy;"},
      {"a & b &foo; <i>", "a &amp; b &amp;foo; &lt;i&gt;"},
      {"&AMP; &Agrave; &times;", "&amp;AMP; &Agrave; &times;"},
      {"&copy", "&amp;copy"},
      {"&", "&amp;"},
  };
  // An ampersand survives when it starts a known reference closed by a semicolon, so "&copy" and
  // "&foo;" are escaped. Letter case is not treated uniformly: "&Copy;" is kept but "&AMP;" is
  // not.
  for (const Case& c : cases) {
    TextBuffer t(c.in);
    t.escapeBareMarkup();
    EXPECT_EQ(str(t), c.out) << c.in;
  }
}

TEST(TextBufferMarkup, EveryNamedByteRoundTrips) {
  // Bytes without an entity name pass through both steps unchanged, so the whole upper half can be
  // checked without a list of exceptions.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char one[2] = {char(b), 0};
    TextBuffer t(one);
    t.encodeHtmlEntities();
    t.decodeHtmlEntitiesAnsi();
    EXPECT_EQ(str(t), one) << std::hex << b;
  }
}

TEST(TextBufferMarkup, Cp1252TableAgreesWithIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  ASSERT_NE(cd, (iconv_t)-1);
  int checked = 0;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {char(b)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    // Resets the descriptor to its initial state, so a failed conversion cannot affect the next
    // byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) continue;  // undefined in the code page
    // iconv has moved op past the last byte it wrote, so out up to op is the converted character,
    // with no terminator needed.
    EXPECT_EQ(std::string(TextBuffer::cp1252ToUtf8(uint8_t(b))), std::string(out, op)) << std::hex << b;
    ++checked;
  }
  iconv_close(cd);
  // Keeps the test from passing with most bytes skipped. The range has 128 bytes and the code page
  // leaves five undefined, which gives 123. An iconv that maps those too may check more.
  EXPECT_GE(checked, 123);
  // For a byte the code page leaves undefined, the table gives the control character with the same
  // number, U+0081.
  EXPECT_STREQ(TextBuffer::cp1252ToUtf8(0x81), "\xC2\x81");
  TextBuffer r("a-b");
  EXPECT_EQ(r.replaceWithCp1252Char("-", 0x80), 1);
  EXPECT_EQ(str(r), "a\xE2\x82\xAC" "b");
  // 256 does not fit in a byte, so nothing is replaced even though "b" is present.
  EXPECT_EQ(r.replaceWithCp1252Char("b", 256), 0);
}

TEST(TextBufferMarkup, ElementWriters) {
  PtrArray none;
  TextBuffer t;
  // A tab in the value makes the writer choose CDATA over escaping. In an attribute, where CDATA
  // is not allowed, tab and newline become numeric references instead.
  t.appendElement("t", none, "a\tb");
  EXPECT_EQ(str(t), "<t><![CDATA[a\tb]]></t>\n");
  t.clear();
  PtrArray attrs;
  // The array has to own the pairs created below, since nothing else here frees them.
  attrs.setOwnsItems(true);
  attrs.append(NameValuePair::create("id", "a<b"));
  // A null entry must be skipped without leaving a gap between the attributes.
  attrs.append(nullptr);
  attrs.append(NameValuePair::create("note", "x\ty\nz"));
  t.appendElement("e", attrs, "x<y & 'z'");
  EXPECT_EQ(str(t), "<e id=\"a&lt;b\" note=\"x&#9;y&#10;z\">x&lt;y &amp; &apos;z&apos;</e>\n");
  t.clear();
  t.appendStartTag("r", nullptr);
  t.appendEndTag("r");
  EXPECT_EQ(str(t), "<r>\n</r>\n");
}

TEST(TextBufferMarkup, ValueWriters) {
  TextBuffer t;
  // "]]>" would end a CDATA section early, so it is divided over two: the first closes after "]]"
  // and the next opens with ">".
  t.appendXmlValue("end ]]> here\n");
  EXPECT_EQ(str(t), "<![CDATA[end ]]]]><![CDATA[> here\n]]>");
  t.clear();
  t.appendXmlValue("x<y & 'z'");
  EXPECT_EQ(str(t), "x&lt;y &amp; &apos;z&apos;");
  t.clear();
  // The limit counts input bytes, not output: three bytes of "<abc>" are "<ab", written as
  // "&lt;ab".
  t.appendXmlEscapedN("<abc>", 3);
  EXPECT_EQ(str(t), "&lt;ab");
  t.clear();
  std::string many(300, '&');
  t.appendXmlEscaped(many.c_str());
  // Each ampersand grows to the five bytes of "&amp;", so 300 of them make 1500.
  EXPECT_EQ(t.getSize(), 1500u);
  t.clear();
  t.appendEndTag("r");
  EXPECT_EQ(str(t), "</r>\n");
}

// ---- edits, case and word forms -------------------------------------------------------

TEST(TextBufferEdit, CaseMappingKeepsSignsAndSharpS) {
  // Upper and lower case letters of the high range lie 0x20 apart, but a plain shift would also
  // turn the sign D7 into F7 and the sharp s DF into FF. Those four bytes must stay as they are in
  // both directions.
  TextBuffer lo("\xC9\xD7\xDF\xC0\xDEZ");
  lo.toLower();
  EXPECT_EQ(str(lo), "\xE9\xD7\xDF\xE0\xFEz");
  TextBuffer up("\xE9\xF7\xFF\xE0\xFEz");
  up.toUpper();
  EXPECT_EQ(str(up), "\xC9\xF7\xFF\xC0\xDEZ");
  // Every byte that changes maps back to itself through the other direction.
  for (int b = 1; b < 256; ++b) {
    // Byte 0 is left out of the loop because it would end the string.
    char one[2] = {char(b), 0};
    TextBuffer l(one), u(one);
    l.toLower();
    u.toUpper();
    TextBuffer l2(l), u2(u);
    l2.toUpper();
    u2.toLower();
    // Unchanged bytes are skipped because they need not survive the way back: lowercasing 'a'
    // keeps it, and uppercasing then gives 'A'.
    if (str(l) != one) {
      EXPECT_EQ(str(l2), one) << b;
    }
    if (str(u) != one) {
      EXPECT_EQ(str(u2), one) << b;
    }
  }
  TextBuffer w("hello wide-world\tx \xE9t\xE9");
  w.capitalizeWords();
  EXPECT_EQ(str(w), "Hello Wide-World\tX \xC9t\xE9");
  TextBuffer f("ABC");
  f.lowercaseFirst();
  EXPECT_EQ(str(f), "aBC");
}

// Both directions work on word endings. A y becomes ies after a consonant but not in "day", single
// letters just take an s, and a word already ending in s is kept. singularize is not an exact
// inverse: "knife" becomes "knives", which comes back as "knive".
TEST(TextBufferEdit, WordForms) {
  struct Case {
    const char* in;
    const char* out;
  } plurals[] = {{"box", "boxes"},   {"church", "churches"}, {"city", "cities"}, {"day", "days"},
                 {"wolf", "wolves"}, {"knife", "knives"},    {"bus", "bus"},     {"cat", "cats"},
                 {"y", "ys"},        {"h", "hs"},            {"dish", "dishes"}, {"", ""}},
    singulars[] = {{"cities", "city"}, {"boxes", "box"},       {"wolves", "wolf"},     {"knives", "knive"},
                   {"ties", "tie"},    {"bus", "bus"},         {"always", "always"},   {"cats", "cat"},
                   {"dishes", "dish"}, {"quizzes", "quizz"},   {"prizes", "prize"},    {"heroes", "heroes"},
                   {"class", "class"}, {"radios", "radios"},   {"mp3s", "mp3s"},       {"dog", "dog"}};
  for (const Case& c : plurals) {
    TextBuffer t(c.in);
    t.pluralize();
    EXPECT_EQ(str(t), c.out) << c.in;
  }
  for (const Case& c : singulars) {
    TextBuffer t(c.in);
    t.singularize();
    EXPECT_EQ(str(t), c.out) << c.in;
  }
}

// Range edits refuse while shorten clamps: removeRange(2, 5) leaves "abcd" alone, but shorten(9)
// empties "abc". In the wrapping row 2 + UINT32_MAX is 1 in 32 bits, so a bound check on the plain
// sum would let it through. toCrlf keeps existing pairs and drops a lone CR, which toLf keeps.
// toAsciiAlnum gives one character per byte, with digits for bytes that have no letter form.
// indentLines also indents the empty line after a final newline.
TEST(TextBufferEdit, ByteEditsIndentationAndFileNames) {
  struct Case {
    const char* name;
    void (*op)(TextBuffer&);
    const char* in;
    const char* out;
  } cases[] = {
      {"collapse", [](TextBuffer& t) { t.collapseWhitespace(); }, "a \t\r\n b", "a b"},
      {"remove ws", [](TextBuffer& t) { t.removeWhitespace(); }, " a\tb\r\nc ", "abc"},
      {"remove char", [](TextBuffer& t) { t.removeChar('-'); }, "-a-b-", "ab"},
      {"name chars", [](TextBuffer& t) { t.keepNameChars(); }, "a b!-.:_/\xE9?", "ab!-.:_\xE9"},
      {"unsafe", [](TextBuffer& t) { t.removeFileNameUnsafe(); }, "a*b<c>d?e|f", "abcdef"},
      {"ascii alnum", [](TextBuffer& t) { t.toAsciiAlnum(); }, "aZ9\xC1\xE1\xB5\xC0 ", "aZ9Aa500"},
      {"shorten", [](TextBuffer& t) { t.shorten(2); }, "abc", "a"},
      {"shorten all", [](TextBuffer& t) { t.shorten(9); }, "abc", ""},
      {"range", [](TextBuffer& t) { t.removeRange(1, 2); }, "abcd", "ad"},
      {"range past end", [](TextBuffer& t) { t.removeRange(2, 5); }, "abcd", "abcd"},
      {"range wraps", [](TextBuffer& t) { t.removeRange(2, UINT32_MAX); }, "abcd", "abcd"},
      {"to crlf", [](TextBuffer& t) { t.toCrlf(); }, "a\r\nb\nc\r", "a\r\nb\r\nc"},
      {"to lf", [](TextBuffer& t) { t.toLf(); }, "a\r\nb\rc", "a\nb\rc"},
      {"indent", [](TextBuffer& t) { t.indentLines(' ', 2); }, "a\nb\n", "  a\n  b\n  "},
      {"indent none", [](TextBuffer& t) { t.indentLines(' ', 0); }, "a\nb", "a\nb"},
      {"file name", [](TextBuffer& t) { t.stripToFileName(); }, "c:/dir\\sub/file.txt", "file.txt"},
      {"file name plain", [](TextBuffer& t) { t.stripToFileName(); }, "file.txt", "file.txt"},
  };
  for (const Case& c : cases) {
    TextBuffer t(c.in);
    c.op(t);
    EXPECT_EQ(str(t), c.out) << c.name;
  }
  TextBuffer q("a\nb\n");
  EXPECT_EQ(q.toCrlf(), 2);
  // Index 3 is just past the last character and yields 0, as lastChar does on empty text.
  EXPECT_EQ(TextBuffer("abc").charAt(3), 0);
  EXPECT_EQ(TextBuffer("abc").lastChar(), 'c');
  EXPECT_EQ(TextBuffer("").lastChar(), 0);
  EXPECT_EQ(TextBuffer("a-b-").countChar('-'), 2u);
  // Empty text passes because no character breaks the rule, so callers that need a number must
  // check for emptiness themselves.
  EXPECT_TRUE(TextBuffer("").isAllDigits());
  EXPECT_FALSE(TextBuffer("12a").isAllDigits());
  EXPECT_TRUE(TextBuffer("AB1").hasNoLowercase());
  std::string longPath(5000, 'd');
  TextBuffer lp((longPath + "/name").c_str());
  lp.stripToFileName();
  EXPECT_EQ(str(lp), "name");
}

TEST(TextBufferEdit, ScrambleIsReversible) {
  // Expected value from the same steps in Python with hashlib's MD5.
  TextBuffer t("Hello, world!");
  // Scrambling moves characters without changing them. The fixed result pins the exact order,
  // since a round trip alone would still pass if both directions changed together.
  t.scramble();
  EXPECT_EQ(str(t), "l,eHollwr od!");
  t.unscramble();
  EXPECT_EQ(str(t), "Hello, world!");
  std::string bytes;
  // The values run from 1 to 255, so no zero byte cuts the text short in the constructor, and
  // because 7919 and 255 share no factor, each value occurs.
  for (int i = 0; i < 3000; ++i) bytes += char(1 + (i * 7919) % 255);
  TextBuffer big(bytes.c_str());
  big.scramble();
  // Without this, a scramble that did nothing would pass the round trip.
  EXPECT_NE(str(big), bytes);
  big.unscramble();
  EXPECT_EQ(str(big), bytes);
  TextBuffer one("x");
  one.scramble();
  EXPECT_EQ(str(one), "x");
}

TEST(TextBufferHex, DecodeHexAndByteBuffers) {
  ByteBuffer out;
  // With an odd number of digits the first one stands alone as a low half, so "abc" reads as 0A
  // BC.
  TextBuffer::decodeHexToBytes("abc", 3, out);
  ASSERT_EQ(out.getSize(), 2u);
  EXPECT_EQ(out.getData()[0], 0x0A);
  EXPECT_EQ(out.getData()[1], 0xBC);
  std::string longHex;
  for (int i = 0; i < 1200; ++i) longHex += "7f";
  ByteBuffer many;
  TextBuffer(longHex.c_str()).decodeHex(many);
  ASSERT_EQ(many.getSize(), 1200u);
  EXPECT_EQ(many.getData()[1199], 0x7F);
  TextBuffer t("x");
  // Adds the two bytes decoded above as they are, including 0A, which is a newline, and BC, which
  // is not ASCII.
  EXPECT_TRUE(t.appendByteBuffer(out));
  EXPECT_EQ(str(t), "x\x0A\xBC");
}

}  // namespace
}  // namespace complib
