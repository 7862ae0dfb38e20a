// The parse cursor over a table of texts, and the ISO-2022 run protection
// built on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/ptr_array.h"
#include "complib/markup/text_cursor.h"

namespace complib {
namespace {

// Checks the parse cursor's scans, its text edits and the ISO-2022 protection by comparing exact
// outcomes. Most scans are rows of one table: a loop gives each row its own cursor and output
// buffer, runs the operation, then compares result, position and captured text. Separate tests
// cover long captures, empty text and changes to the text under a cursor. The protection tests
// swap escape runs for numbered placeholders and require restoring to give back the same bytes.
// Captured text is read by its size, so bytes after a NUL would show up too.
std::string str(const TextBuffer& t) { return std::string(t.getString(), t.getSize()); }

// One scan: the operation runs on a cursor over `text`; afterwards the
// position, the captured output and the result must be as listed.
struct Scan {
  const char* name;
  const char* text;
  // Returns the operation's own result as an int, or 0 for operations without one, so rows of both
  // kinds fit the same comparison.
  std::function<int(TextCursor&, TextBuffer&)> op;
  int result;
  int position;
  const char* captured;
};

// Failed scans differ in what they leave behind. A missing captureThrough or skipPast moves
// nothing, while an unclosed captureBalanced returns 0 but keeps what it read and stands at the
// end. readInt does not move on a sign, yet passes all eleven digits of a number that is too long;
// in both cases it sets the value to 0. seekCharBefore returns 1 when it runs to the end and 0
// when it meets the stop character.
TEST(TextCursorScans, TableOfTexts) {
  // In the captureBalanced row the depth starts at 1, as if one '<' were already read: the inner
  // '<' raises it to 2, its '>' lowers it to 1, and the last '>' reaches 0 at position 29. In the
  // "after close" rows the plain scan takes the quote at 3 as an opening one, passes the '>' at 4
  // and stops at 6, while the Jis scan stops at 4. With an unbalanced quote the scan still stops
  // at the first '>'. Escaping backslashes stay in the captured text.
  const Scan scans[] = {
      // Peeking.
      {"nextChar", "ab", [](TextCursor& c, TextBuffer&) { return int(c.nextChar()); }, 'a', 1, ""},
      {"nextChar end", "", [](TextCursor& c, TextBuffer&) { return int(c.nextChar()); }, 0, 0, ""},
      {"lookAhead found", "name=1", [](TextCursor& c, TextBuffer&) { return int(c.lookAheadFor('=', " >")); }, 1, 0, ""},
      {"lookAhead stopped", "name >=", [](TextCursor& c, TextBuffer&) { return int(c.lookAheadFor('=', " >")); }, 0, 0, ""},
      {"lookAhead target in stop set", "a=b", [](TextCursor& c, TextBuffer&) { return int(c.lookAheadFor('=', "=")); }, 0, 0, ""},
      {"lookAhead null stops", "a b=", [](TextCursor& c, TextBuffer&) { return int(c.lookAheadFor('=', nullptr)); }, 1, 0, ""},
      {"readInt", "007x", [](TextCursor& c, TextBuffer&) { int32_t v; return c.readInt(v) ? v : -1; }, 7, 3, ""},
      {"readInt sign", "-5", [](TextCursor& c, TextBuffer&) { int32_t v = 9; return c.readInt(v) ? 1 : v; }, 0, 0, ""},
      {"readInt too long", "99999999999z", [](TextCursor& c, TextBuffer&) { int32_t v = 9; return c.readInt(v) ? 1 : v; }, 0, 11, ""},
      {"readInt max", "2147483647", [](TextCursor& c, TextBuffer&) { int32_t v; return c.readInt(v) ? v : -1; }, 2147483647, 10, ""},
      // Skipping.
      {"skipCharsInSet", " \t x", [](TextCursor& c, TextBuffer&) { c.skipCharsInSet(" \t"); return 0; }, 0, 3, ""},
      {"skipCharsInSet empty set", " x", [](TextCursor& c, TextBuffer&) { c.skipCharsInSet(""); return 0; }, 0, 0, ""},
      {"skipChar", "---x", [](TextCursor& c, TextBuffer&) { c.skipChar('-'); return 0; }, 0, 3, ""},
      {"skipChar NUL", "x", [](TextCursor& c, TextBuffer&) { c.skipChar(0); return 0; }, 0, 0, ""},
      {"skipAnyOf4", " \r\n\tx", [](TextCursor& c, TextBuffer&) { c.skipAnyOf4(' ', '\t', '\r', '\n'); return 0; }, 0, 4, ""},
      {"skipUntilCharInSet", "abc>d", [](TextCursor& c, TextBuffer&) { c.skipUntilCharInSet("<>"); return 0; }, 0, 3, ""},
      {"skipUntilCharInSet null", "abc>d", [](TextCursor& c, TextBuffer&) { c.skipUntilCharInSet(nullptr); return 0; }, 0, 0, ""},
      {"skipTo", "abc", [](TextCursor& c, TextBuffer&) { c.skipTo('z'); return 0; }, 0, 3, ""},
      {"skipToCloseParen", "a(b)c)d", [](TextCursor& c, TextBuffer&) { c.skipToCloseParen(); return 0; }, 0, 5, ""},
      {"skipToCloseParen open", "a(b", [](TextCursor& c, TextBuffer&) { c.skipToCloseParen(); return 0; }, 0, 3, ""},
      {"seekCharBefore stop", "abc<d>", [](TextCursor& c, TextBuffer&) { return int(c.seekCharBefore('>', '<')); }, 0, 3, ""},
      {"seekCharBefore end", "abc", [](TextCursor& c, TextBuffer&) { return int(c.seekCharBefore('>', '<')); }, 1, 3, ""},
      {"seekNoCase", "a<BODY>", [](TextCursor& c, TextBuffer&) { return int(c.seekNoCase("<body")); }, 1, 1, ""},
      {"seekNoCase missing", "abc", [](TextCursor& c, TextBuffer&) { return int(c.seekNoCase("x")); }, 0, 0, ""},
      {"skipPastNoCase", "a<BODY>x", [](TextCursor& c, TextBuffer&) { return int(c.skipPastNoCase("<body>")); }, 1, 7, ""},
      {"skipPast exact", "aXbxb", [](TextCursor& c, TextBuffer&) { return int(c.skipPast("xb")); }, 1, 5, ""},
      {"skipPast missing", "aXb", [](TextCursor& c, TextBuffer&) { return int(c.skipPast("xb")); }, 0, 0, ""},
      // Capturing.
      {"copyChar", "ab", [](TextCursor& c, TextBuffer& o) { c.copyChar(o); return 0; }, 0, 1, "a"},
      {"copyChar end", "", [](TextCursor& c, TextBuffer& o) { c.copyChar(o); return 0; }, 0, 0, ""},
      {"captureUntilAnyOf", "key=v;", [](TextCursor& c, TextBuffer& o) { return int(c.captureUntilAnyOf("=;", o)); }, 3, 3, "key"},
      {"captureUntilAnyOf at stop", "=v", [](TextCursor& c, TextBuffer& o) { return int(c.captureUntilAnyOf("=", o)); }, 0, 0, ""},
      {"captureUntilAnyOf empty set", "abc", [](TextCursor& c, TextBuffer& o) { return int(c.captureUntilAnyOf("", o)); }, 0, 0, ""},
      {"captureUntilUnescapedAnyOf", "a\\;b;c", [](TextCursor& c, TextBuffer& o) { c.captureUntilUnescapedAnyOf(";", o); return 0; }, 0, 4, "a\\;b"},
      {"captureUntilAny2", "ab>c", [](TextCursor& c, TextBuffer& o) { return int(c.captureUntilAny2("/>", o)); }, 1, 2, "ab"},
      {"captureUntilAny4 short set", "ab c", [](TextCursor& c, TextBuffer& o) { return int(c.captureUntilAny4(" ", o)); }, 1, 2, "ab"},
      {"captureUntil", "abc", [](TextCursor& c, TextBuffer& o) { c.captureUntil('c', o); return 0; }, 0, 2, "ab"},
      {"captureUntilUnescaped", "a\\\"b\"c", [](TextCursor& c, TextBuffer& o) { c.captureUntilUnescaped('"', o); return 0; }, 0, 4, "a\\\"b"},
      {"captureUntilUnescaped trailing backslash", "ab\\", [](TextCursor& c, TextBuffer& o) { c.captureUntilUnescaped('"', o); return 0; }, 0, 3, "ab\\"},
      {"outsideQuotes", "a='x>y'>z", [](TextCursor& c, TextBuffer& o) { c.captureUntilOutsideQuotes('>', o); return 0; }, 0, 7, "a='x>y'"},
      {"outsideQuotes other quote inside", "a=\"it's>\">", [](TextCursor& c, TextBuffer& o) { c.captureUntilOutsideQuotes('>', o); return 0; }, 0, 9, "a=\"it's>\""},
      {"outsideQuotes unbalanced", "a='x>y", [](TextCursor& c, TextBuffer& o) { c.captureUntilOutsideQuotes('>', o); return 0; }, 0, 4, "a='x"},
      {"outsideQuotesJis double byte", "\x1b$B'>\x1b(B>", [](TextCursor& c, TextBuffer& o) { c.captureUntilOutsideQuotesJis('>', o); return 0; }, 0, 4, "\x1b$B'"},
      {"outsideQuotesJis after close", "'a''>'>x", [](TextCursor& c, TextBuffer& o) { c.captureUntilOutsideQuotesJis('>', o); return 0; }, 0, 4, "'a''"},
      {"outsideQuotes after close", "'a''>'>x", [](TextCursor& c, TextBuffer& o) { c.captureUntilOutsideQuotes('>', o); return 0; }, 0, 6, "'a''>'"},
      {"captureBalanced", "!DOCTYPE a [<!ENTITY b 'c'>]>tail",
       [](TextCursor& c, TextBuffer& o) { return int(c.captureBalanced('<', '>', 1, o)); }, 1, 29, "!DOCTYPE a [<!ENTITY b 'c'>]>"},
      {"captureBalanced open", "a<b", [](TextCursor& c, TextBuffer& o) { return int(c.captureBalanced('<', '>', 1, o)); }, 0, 3, "a<b"},
      {"captureThrough", "a--b-->c", [](TextCursor& c, TextBuffer& o) { return int(c.captureThrough("-->", o)); }, 1, 7, "a--b-->"},
      {"captureThrough missing", "a--b", [](TextCursor& c, TextBuffer& o) { return int(c.captureThrough("-->", o)); }, 0, 0, ""},
      {"captureThrough any case", "x</SCRIPT>y", [](TextCursor& c, TextBuffer& o) { return int(c.captureThrough("</script>", o)); }, 1, 10, "x</SCRIPT>"},
  };
  for (const Scan& s : scans) {
    TextCursor c(s.text);
    TextBuffer out;
    // The operation runs inside this comparison, so it has to come before the checks of position
    // and output.
    EXPECT_EQ(s.op(c, out), s.result) << s.name;
    EXPECT_EQ(c.position(), s.position) << s.name;
    EXPECT_EQ(str(out), s.captured) << s.name;
  }
}

TEST(TextCursorScans, LongBalancedCaptureCrossesTheStagingBlock) {
  std::string body(1000, 'x');
  // The joined string is gone after this statement, so the test also depends on the cursor keeping
  // its own copy of the text.
  TextCursor c(("(" + body + "(y))rest").c_str());
  // Takes the opening parenthesis, which is why the capture below starts at depth 1.
  c.nextChar();
  TextBuffer out;
  EXPECT_TRUE(c.captureBalanced('(', ')', 1, out));
  EXPECT_EQ(str(out), body + "(y))");
  // One parenthesis read first, 1000 letters and the four characters "(y))" put the cursor at
  // 1005, in front of "rest".
  EXPECT_EQ(c.position(), int(body.size()) + 5);
}

TEST(TextCursorScans, EmptyTextLeavesEveryScanAtZero) {
  // A cursor made without text must act like one at the end of a text: scans return at once and
  // nothing is captured.
  TextCursor c;
  TextBuffer out;
  EXPECT_TRUE(c.atEnd());
  EXPECT_EQ(c.nextChar(), 0);
  c.skipCharsInSet(" ");
  c.skipTo('x');
  c.skipToCloseParen();
  c.captureUntil('x', out);
  c.captureUntilOutsideQuotes('x', out);
  // The depth starts at 1 and no closing character ever comes, so the result is false even though
  // there was nothing to read.
  EXPECT_FALSE(c.captureBalanced('(', ')', 1, out));
  EXPECT_EQ(c.position(), 0);
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(TextCursorText, SetAppendAndRemoveKeepThePositionRules) {
  TextCursor c("abc");
  c.skipTo('b');
  // The position has to survive the move as an index; a pointer kept into the old storage would
  // dangle here.
  c.appendText(std::string(500, 'z').c_str());  // storage moves
  EXPECT_EQ(c.position(), 1);
  EXPECT_EQ(c.nextChar(), 'b');
  // Two bytes are passed, '!' and a NUL. Once '!' has been read atEnd() holds, so the NUL does not
  // count as a character to read.
  c.appendBytes("!\0", 2);
  c.skipTo('!');
  EXPECT_EQ(c.nextChar(), '!');
  EXPECT_TRUE(c.atEnd());
  c.setText("a-b-c");
  EXPECT_EQ(c.position(), 0);
  // Moves the cursor to index 1, so both dashes lie at or after the position from which they are
  // removed.
  c.nextChar();
  c.removeCharFromPosition('-');
  EXPECT_EQ(str(c.textBuffer()), "abc");
  c.setTextFrom(TextBuffer("xyz"));
  EXPECT_EQ(c.nextChar(), 'x');
  // A null text is accepted and leaves the cursor at its end.
  c.setText(nullptr);
  EXPECT_TRUE(c.atEnd());
  ByteBuffer bytes;
  bytes.append("<x>", 3);
  TextCursor fromBytes(bytes);
  TextBuffer tag;
  // A starting depth of 0 is balanced already: the call succeeds, captures nothing and leaves '<'
  // as the next character.
  EXPECT_TRUE(fromBytes.captureBalanced('<', '>', 0, tag) && tag.getSize() == 0);
  EXPECT_EQ(fromBytes.nextChar(), '<');
}

TEST(Iso2022Protection, RunsBecomePlaceholdersAndComeBack) {
  const char* texts[] = {
      "plain \x1b$B$3$s\x1b(B text \x1b$B$K\x1b(b end",
      "\x1b$B$3\x1b(B\x1b$B$K\x1b(B",  // runs at the start and back to back
      "open \x1b$B$3 never closed",
      "lone \x1b escape",
      "",
  };
  // Each text must come back byte for byte, including one whose run is never closed and one with
  // an escape that starts no run.
  for (const char* t : texts) {
    TextBuffer text(t);
    PtrArray runs;
    // The array frees the stored runs when it goes, so the test does not delete them.
    runs.setOwnsItems(true);
    protectIso2022(text, runs);
    restoreIso2022(text, runs);
    EXPECT_EQ(str(text), t);
  }
  TextBuffer text("a\x1b$Bxy\x1b(Bb\x1b$Bz\x1b(Bc");
  PtrArray runs;
  runs.setOwnsItems(true);
  protectIso2022(text, runs);
  EXPECT_EQ(str(text), "aFW_ISO2022_1bFW_ISO2022_2c");
  ASSERT_EQ(runs.getSize(), 2);
  // Placeholders count from 1 and the array from 0, so placeholder 1 belongs to element 0. A
  // stored run includes its opening and closing escapes.
  EXPECT_EQ(str(*static_cast<TextBuffer*>(runs.elementAt(0))), "\x1b$Bxy\x1b(B");
  // Placeholder 1 is a prefix of placeholders 10 to 12: runs still come back
  // in their places.
  std::string many;
  // Each run holds a letter of its own, A to L, so a run restored in the wrong place changes the
  // text.
  for (int i = 0; i < 12; ++i) many += "t" + std::to_string(i) + "\x1b$B" + char('A' + i) + "\x1b(B";
  TextBuffer m(many.c_str());
  PtrArray manyRuns;
  manyRuns.setOwnsItems(true);
  protectIso2022(m, manyRuns);
  EXPECT_EQ(manyRuns.getSize(), 12);
  // The text t11 comes from the twelfth round, hence placeholder 12 right after it.
  EXPECT_TRUE(m.contains("t11FW_ISO2022_12"));
  // Replacing placeholder 1 wherever its text occurs would also hit the start of placeholder 12
  // and leave run A followed by a stray "2".
  restoreIso2022(m, manyRuns);
  EXPECT_EQ(str(m), many);
}

}  // namespace
}  // namespace complib
