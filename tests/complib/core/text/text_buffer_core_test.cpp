// Storage layout, growth, appends, trims, comparisons and number text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "complib/core/text_buffer.h"
#include "text_test_support.h"

namespace complib {

// Clears the marker that methods check, so the death test can present a corrupt buffer without
// destroying a real one.
struct TextBufferTestPeer {
  static void zeroMagic(TextBuffer& t) { t.magic_ = 0; }
};

namespace {

TEST(TextBufferLayout, EightyOneBytesStayInlineAndTheNextMovesToA285ByteBlock) {
  TextBuffer t;
  EXPECT_EQ(t.getGrowthSlack(), 202u);
  // 81 bytes is the longest text kept inside the object. A capacity of 0 stands for having no heap
  // block.
  ASSERT_TRUE(t.appendRepeated('a', 81));
  EXPECT_FALSE(t.hasHeapBlock());
  EXPECT_EQ(t.getCapacity(), 0u);
  ASSERT_TRUE(t.appendChar('b'));
  EXPECT_TRUE(t.hasHeapBlock());
  // Length before, bytes added, slack and terminator: 81 + 1 + 202 + 1 = 285.
  EXPECT_EQ(t.getCapacity(), 81u + 1 + 202 + 1);
  EXPECT_EQ(t.getGrowthSlack(), 202u);  // the first move keeps the slack
  // Filling the block (length + n reaching the capacity) reallocates and the
  // slack becomes half the new capacity.
  ASSERT_TRUE(t.appendRepeated('c', 285 - 82 - 1));
  EXPECT_EQ(t.getCapacity(), 285u);
  ASSERT_TRUE(t.appendChar('d'));
  // 284 + 1 reaches the capacity, which forces a new block of 285 + 202 + 1 = 488 bytes. The slack
  // is then raised to 244 for the growth after this one.
  EXPECT_EQ(t.getCapacity(), 285u + 202 + 1);
  EXPECT_EQ(t.getGrowthSlack(), (285u + 202 + 1) / 2);
  EXPECT_EQ(t.getSize(), 285u);
  EXPECT_EQ(t.getString()[285], 0);
}

TEST(TextBufferLayout, SlackStopsGrowingAtHalfAMillion) {
  TextBuffer t;
  ASSERT_TRUE(t.appendRepeated('x', 1200000));
  // The move out of the object still uses the initial slack, however large the text is.
  EXPECT_EQ(t.getCapacity(), 1200000u + 202 + 1);
  ASSERT_TRUE(t.appendRepeated('y', 300));
  // Half of the new capacity 1200503 would be 600251, so the limit of 500000 applies.
  EXPECT_EQ(t.getGrowthSlack(), 500000u);
  uint32_t cap = t.getCapacity();
  EXPECT_EQ(cap, 1200300u + 202 + 1);
  // Adds 203 bytes, which brings the length exactly up to the capacity and so triggers another
  // growth, now with the capped slack.
  ASSERT_TRUE(t.appendRepeated('z', cap - t.getSize()));
  EXPECT_EQ(t.getCapacity(), cap + 500000 + 1);
  EXPECT_EQ(t.getGrowthSlack(), 500000u);
}

TEST(TextBufferLayout, ExactFitFactoriesAndShrinkToFit) {
  std::string s300(300, 'q');
  TextBuffer* t = TextBuffer::createFrom(s300.c_str());
  ASSERT_NE(t, nullptr);
  // 300 characters and the terminator; the factories leave no spare room, though the slack for
  // later growth is the usual 202.
  EXPECT_EQ(t->getCapacity(), 301u);
  EXPECT_EQ(t->getGrowthSlack(), 202u);
  TextBuffer* c = TextBuffer::createCopy(*t);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getCapacity(), 301u);
  EXPECT_TRUE(c->equalsBuffer(*t));
  delete c;
  delete t;

  // 81 bytes in a heap block move back inline.
  TextBuffer a;
  // 100 bytes force a heap block, and cutting 19 leaves 81, the longest text that fits inline
  // again.
  a.appendRepeated('a', 100);
  a.shorten(19);
  a.shrinkToFit();
  EXPECT_FALSE(a.hasHeapBlock());
  EXPECT_EQ(str(a), std::string(81, 'a'));

  // 1000 bytes in a 1300-byte block shrink to 1001; in 1200 bytes they stay.
  TextBuffer* b = TextBuffer::createWithSlack(299);
  b->appendRepeated('b', 1000);
  EXPECT_EQ(b->getCapacity(), 1300u);
  b->shrinkToFit();
  EXPECT_EQ(b->getCapacity(), 1001u);
  delete b;
  // Here just 199 bytes are spare, and shrinkToFit keeps the block.
  b = TextBuffer::createWithSlack(199);
  b->appendRepeated('b', 1000);
  EXPECT_EQ(b->getCapacity(), 1200u);
  b->shrinkToFit();
  EXPECT_EQ(b->getCapacity(), 1200u);
  delete b;
}

TEST(TextBufferLayout, EmptyingRestoresTheSlackAndTakeFromMovesTheBlock) {
  TextBuffer t;
  // 100 + 7 + 1 = 108 shows that the custom slack was used.
  t.setGrowthSlack(7).appendRepeated('x', 100);
  EXPECT_EQ(t.getCapacity(), 108u);
  // Clearing keeps the block for reuse but forgets the custom slack. secureClear further down also
  // gives up the block.
  t.clear();
  EXPECT_TRUE(t.hasHeapBlock());
  EXPECT_EQ(t.getGrowthSlack(), 202u);
  EXPECT_EQ(t.getSize(), 0u);
  EXPECT_STREQ(t.getString(), "");
  t.append("hello");
  t.secureClear();
  EXPECT_FALSE(t.hasHeapBlock());

  TextBuffer big, dst("old");
  big.appendRepeated('k', 500);
  const char* block = big.getString();
  dst.takeFrom(big);
  // The same address proves that the block changed owner and was not copied. The source ends up
  // empty and without a block.
  EXPECT_EQ(dst.getString(), block);
  EXPECT_EQ(dst.getSize(), 500u);
  EXPECT_EQ(big.getSize(), 0u);
  EXPECT_FALSE(big.hasHeapBlock());
  TextBuffer small("inline text");
  // Inline text has no block to hand over, so its bytes are copied and the destination drops the
  // block it had.
  dst.takeFrom(small);
  EXPECT_EQ(str(dst), "inline text");
  EXPECT_FALSE(dst.hasHeapBlock());
}

TEST(TextBufferAppend, TrailingNulsAreDroppedFromTheLength) {
  TextBuffer t;
  // The length passed in counts both trailing NULs, yet just the two letters are kept.
  ASSERT_TRUE(t.appendBytes("ab\0\0", 4));
  EXPECT_EQ(t.getSize(), 2u);
  ASSERT_TRUE(t.appendBytes("a\0b", 3));
  EXPECT_EQ(t.getSize(), 5u);  // an inner NUL stays
  // A null source or a count of zero succeeds and changes nothing.
  EXPECT_TRUE(t.appendBytes(nullptr, 3));
  EXPECT_TRUE(t.append(nullptr));
  EXPECT_TRUE(t.appendRepeated('x', 0));
  EXPECT_EQ(t.getSize(), 5u);
}

TEST(TextBufferAppend, SelfAppendSelfPrependAndSelfSetAcrossGrowth) {
  std::string base;
  // 200 bytes are well past the inline limit, so the text lives in a heap block that later calls
  // have to replace.
  for (int i = 0; i < 200; ++i) base += char('A' + i % 26);
  TextBuffer t(base.c_str());
  // Each append needs a new block, so the source block is freed during the
  // call; the appended bytes must still be the old text.
  ASSERT_TRUE(t.appendBuffer(t));
  ASSERT_TRUE(t.appendBuffer(t));
  EXPECT_EQ(str(t), base + base + base + base);

  TextBuffer u(base.c_str());
  // The source points into the buffer's own text and runs to its end: 200 + 190 = 390, and after
  // the second call 390 + 380 = 770.
  ASSERT_TRUE(u.append(u.getString() + 10));
  ASSERT_TRUE(u.append(u.getString() + 10));
  std::string expect = base + base.substr(10);
  expect += expect.substr(10);
  EXPECT_EQ(str(u), expect);

  TextBuffer v(base.c_str());
  // Prepending shifts the text that the source pointer refers to. The last 50 characters must be
  // taken as they were before the shift.
  ASSERT_TRUE(v.prepend(v.getString() + 150));
  EXPECT_EQ(str(v), base.substr(150) + base);

  TextBuffer w(base.c_str());
  // The same hazard with an explicit length: 200 + 100, then + 200, makes 500 bytes.
  ASSERT_TRUE(w.appendBytes(w.pointerAt(5), 100));
  ASSERT_TRUE(w.appendBytes(w.pointerAt(5), 200));
  std::string e2 = base + base.substr(5, 100);
  e2 += e2.substr(5, 200);
  EXPECT_EQ(str(w), e2);

  TextBuffer x(base.c_str());
  // Source and destination overlap here, so the tail has to be moved down without being
  // overwritten first.
  ASSERT_TRUE(x.setString(x.getString() + 20));
  EXPECT_EQ(str(x), base.substr(20));

  TextBuffer y(base.c_str());
  // Assigning a buffer to itself must not empty it before the copy.
  y.assign(y);
  y.setBuffer(y);
  EXPECT_EQ(str(y), base);
}

TEST(TextBufferAppend, SizesBeyond32BitsAreRefused) {
  TextBuffer t("keep");
  // 4 + UINT32_MAX would wrap to 3 in 32 bits and look like a small request that fits.
  EXPECT_FALSE(t.appendRepeated('x', UINT32_MAX));
  EXPECT_FALSE(t.ensureRoom(UINT32_MAX - 100));
  TextBuffer* s = TextBuffer::createWithSlack(UINT32_MAX);
  ASSERT_NE(s, nullptr);
  // The text is short, but adding the slack and terminator to it exceeds 32 bits. It is too long
  // for inline storage, so that sum is needed.
  EXPECT_FALSE(s->appendRepeated('x', 100));
  EXPECT_TRUE(s->appendRepeated('x', 10));  // fits inline
  delete s;
  EXPECT_EQ(str(t), "keep");
}

TEST(TextBufferAppend, PrependMovesTheTextUp) {
  TextBuffer t("world");
  ASSERT_TRUE(t.prepend("hello "));
  EXPECT_EQ(str(t), "hello world");
  TextBuffer e;
  ASSERT_TRUE(e.prepend("x"));
  EXPECT_EQ(str(e), "x");
  TextBuffer odd("abc");
  // Puts a '0' in front of a text of odd length, 3 becoming 4 here, and leaves an even one as it
  // is.
  odd.padToEvenLength();
  EXPECT_EQ(str(odd), "0abc");
  odd.padToEvenLength();
  EXPECT_EQ(str(odd), "0abc");
}

TEST(TextBufferAppend, LeadingClassPrefixes) {
  struct Case {
    TextBuffer::LeadClass cls;
    const char* in;
    const char* out;
  } cases[] = {
      {TextBuffer::LeadClass::Digits, "123abc", "123"},
      {TextBuffer::LeadClass::HexDigits, "0fAgz", "0fA"},
      {TextBuffer::LeadClass::Whitespace, " \t\r\nx", " \t\r\n"},
      {TextBuffer::LeadClass::Identifier, "a_1-b", "a_1"},
      {TextBuffer::LeadClass::Letters, "ab1", "ab"},
      {TextBuffer::LeadClass::LettersDigits, "ab1_", "ab1"},
      {TextBuffer::LeadClass::Digits, "x1", ""},
  };
  for (const Case& c : cases) {
    TextBuffer t;
    // The result is the number of bytes appended. Just the run at the start counts, so "x1" yields
    // no digits.
    EXPECT_EQ(t.appendLeading(c.in, c.cls), std::strlen(c.out)) << c.in;
    EXPECT_EQ(str(t), c.out);
  }
  TextBuffer t;
  EXPECT_EQ(t.appendLeading(nullptr, TextBuffer::LeadClass::Digits), 0u);
}

TEST(TextBufferNumbers, DecimalTextAndParsing) {
  TextBuffer t;
  t.appendInt(-305);
  t.appendChar(' ');
  t.appendUInt(4294967295u);
  t.appendChar(' ');
  // The smallest values are included because their magnitude has no positive counterpart in the
  // same type.
  t.appendInt(INT32_MIN);
  t.appendChar(' ');
  t.appendInt64(INT64_MIN);
  t.appendChar(' ');
  t.appendInt(0);
  EXPECT_EQ(str(t), "-305 4294967295 -2147483648 -9223372036854775808 0");

  // Reading stops at the first byte that is not a digit. A negative text gives 0 as unsigned, and
  // 4294967295 becomes -1 as signed because its bits are kept.
  struct Case {
    const char* in;
    int32_t i;
    uint32_t u;
  } cases[] = {
      {"", 0, 0},          {"42", 42, 42},        {"-42x", -42, 0},    {"+0007", 7, 7},
      {"12 34", 12, 12},   {"abc", 0, 0},         {"-2147483648", INT32_MIN, 0},
      // Longer numbers wrap modulo 2^32 instead of overflowing.
      {"4294967296", 0, 0}, {"4294967295", -1, 4294967295u},
      {"99999999999999999999999", int32_t(0xF67FFFFFu), 0xF67FFFFFu},
  };
  for (const Case& c : cases) {
    TextBuffer n(c.in);
    EXPECT_EQ(n.toInt(), c.i) << c.in;
    EXPECT_EQ(n.toUInt(), c.u) << c.in;
  }
  EXPECT_DOUBLE_EQ(TextBuffer("2.5e3").toDouble(), 2500.0);
  EXPECT_DOUBLE_EQ(TextBuffer("x").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(TextBuffer(" -0.25x").toDouble(), -0.25);
  // A process locale with a decimal comma does not change the reading.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    // A locale-dependent reader would stop at the point and give 2. When neither locale is
    // installed this check is skipped.
    EXPECT_DOUBLE_EQ(TextBuffer("2.5").toDouble(), 2.5);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
  }
  EXPECT_EQ(TextBuffer::parseHexInt("ff"), 255u);
  EXPECT_EQ(TextBuffer::parseHexInt("zz"), 0u);
  char buf[48];
  // The result is the text length without the terminator; a null buffer gives 0.
  EXPECT_EQ(TextBuffer::intToDecimal(-7, buf), 2);
  EXPECT_STREQ(buf, "-7");
  EXPECT_EQ(TextBuffer::uintToDecimal(10, nullptr), 0);
}

TEST(TextBufferHex, DumpPlainAndSpaced) {
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(i);
  TextBuffer d;
  ASSERT_TRUE(d.appendHexDump(bytes, 17));
  // A separator follows each pair of bytes, a line feed after 16 bytes and a blank elsewhere. The
  // odd last byte gets none.
  EXPECT_EQ(str(d), "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F\n10");
  TextBuffer big;
  std::string data(1000, '\xAB');
  ASSERT_TRUE(big.appendHexDump(data.data(), 1000));
  // 2000 digits plus 500 separators. 1000 / 16 gives 62 full rows and so 62 line feeds; the last
  // pair is followed by a separator too.
  EXPECT_EQ(big.getSize(), 2500u);  // 500 separators: 438 blanks and 62 LFs
  EXPECT_EQ(big.countChar('\n'), 62u);

  TextBuffer h;
  EXPECT_TRUE(h.appendHex("\x01\xfe", 2));
  EXPECT_EQ(str(h), "01FE");
  TextBuffer s;
  // This form writes lower-case digits and a blank after each byte, the last included, while
  // appendHex writes upper case without blanks.
  EXPECT_EQ(s.appendHexSpaced("\x01\xfe", 2), 2u);
  EXPECT_EQ(str(s), "01 fe ");
  EXPECT_TRUE(TextBuffer("0aFf").isHex());
  EXPECT_FALSE(TextBuffer("0g").isHex());
  // An empty text counts as hex, so callers that need digits must check the length as well.
  EXPECT_TRUE(TextBuffer("").isHex());
}

TEST(TextBufferTrim, TrimsAndCuts) {
  // Each row carries its operation as a function pointer, so the lambdas must not capture
  // anything. Mind the flags: true makes truncateAfterLastChar and dropBeforeChar drop the matched
  // character, but makes truncateAtString keep the matched string. A character or string that is
  // not found leaves the text as it was.
  struct Case {
    void (*op)(TextBuffer&);
    const char* in;
    const char* out;
  } cases[] = {
      {[](TextBuffer& t) { t.trim(); }, " \t\r\nab c\n ", "ab c"},
      {[](TextBuffer& t) { t.trim(); }, " \t ", ""},
      {[](TextBuffer& t) { t.trimBlanks(); }, "\t a \n", "a \n"},
      {[](TextBuffer& t) { t.trimEnd(); }, " a \r\n\t", " a"},
      {[](TextBuffer& t) { t.trimTrailingCrLf(); }, "a \r\n\r", "a "},
      {[](TextBuffer& t) { t.trimPunctuation(); }, "*'-a/b\"@", "a/b"},
      {[](TextBuffer& t) { t.truncateAt(2); }, "abcd", "ab"},
      {[](TextBuffer& t) { t.truncateAt(9); }, "abcd", "abcd"},
      {[](TextBuffer& t) { t.truncateAtChar('c'); }, "abcabc", "ab"},
      {[](TextBuffer& t) { t.truncateAtLastChar('c'); }, "abcabc", "abcab"},
      {[](TextBuffer& t) { t.truncateAfterLastChar('/', false); }, "a/b/c", "a/b/"},
      {[](TextBuffer& t) { t.truncateAfterLastChar('/', true); }, "a/b/c", "a/b"},
      {[](TextBuffer& t) { t.truncateAfterLastChar('#', true); }, "a/b/c", "a/b/c"},
      {[](TextBuffer& t) { t.truncateAtString("--", false); }, "a--b--c", "a"},
      {[](TextBuffer& t) { t.truncateAtString("--", true); }, "a--b--c", "a--"},
      {[](TextBuffer& t) { t.truncateAtString("", true); }, "a--b", "a--b"},
      {[](TextBuffer& t) { t.dropBeforeChar('=', false); }, "k=v", "=v"},
      {[](TextBuffer& t) { t.dropBeforeChar('=', true); }, "k=v", "v"},
      {[](TextBuffer& t) { t.dropBeforeChar('#', true); }, "k=v", "k=v"},
      {[](TextBuffer& t) { t.removeCharFrom('a', 2); }, "aaXaa", "aaX"},
      {[](TextBuffer& t) { t.replaceAnyOf("<>|?*", 5, '_'); }, "a<b>c|d", "a_b_c_d"},
  };
  for (const Case& c : cases) {
    TextBuffer t(c.in);
    c.op(t);
    EXPECT_EQ(str(t), c.out) << "input: " << c.in;
  }
  TextBuffer n;
  // The length is given because a C-string constructor would stop at the inner NUL.
  n.appendBytes("a\0b", 3);
  n.nulsToBlanks();
  EXPECT_EQ(str(n), "a b");
}

TEST(TextBufferCompare, PrefixesSuffixesAndOrder) {
  TextBuffer t("Hello.TXT");
  EXPECT_TRUE(t.beginsWith("Hell"));
  EXPECT_FALSE(t.beginsWith("hell"));
  EXPECT_TRUE(t.beginsWithNoCase("hELL"));
  // An empty prefix matches, a null one does not; the byte variants below draw the same line for a
  // length of zero.
  EXPECT_TRUE(t.beginsWith(""));
  EXPECT_FALSE(t.beginsWith(nullptr));
  EXPECT_TRUE(t.endsWith(".TXT"));
  EXPECT_TRUE(t.endsWithNoCase(".txt"));
  EXPECT_FALSE(t.endsWith("xHello.TXT"));
  EXPECT_FALSE(t.endsWith(nullptr));
  EXPECT_TRUE(t.beginsWithBytes("He", 2));
  EXPECT_TRUE(t.beginsWithBytes("zz", 0));
  EXPECT_FALSE(t.beginsWithBytes(nullptr, 0));
  EXPECT_TRUE(t.beginsWithBytesNoCase("hE", 2));
  EXPECT_LT(TextBuffer("abc").compare("abd"), 0);
  EXPECT_EQ(TextBuffer("ABC").compareNoCase("abc"), 0);
  EXPECT_TRUE(t.containsChar('.'));
  EXPECT_FALSE(t.containsChar('#'));
}

TEST(TextBufferSplit, NameValueNamedValueAndBetween) {
  TextBuffer l, r;
  // Splits at the first separator, so later ones stay in the right part.
  EXPECT_TRUE(TextBuffer("a:b:c").splitAtChar(':', l, r));
  EXPECT_EQ(str(l), "a");
  EXPECT_EQ(str(r), "b:c");
  EXPECT_FALSE(TextBuffer("abc").splitAtChar(':', l, r));

  TextBuffer name, value;
  // Blanks around both halves are trimmed and the quotes removed, while the blank inside the name
  // stays.
  TextBuffer(" \t key name = \"quoted value\" ").splitNameValue(name, value, true);
  EXPECT_EQ(str(name), "key name");
  EXPECT_EQ(str(value), "quoted value");
  // Without an equals sign the whole text is the name, and the value left from the call before is
  // emptied.
  TextBuffer("novalue").splitNameValue(name, value, true);
  EXPECT_EQ(str(name), "novalue");
  EXPECT_EQ(str(value), "");

  TextBuffer out;
  TextBuffer pairs("user=bob;host=example;port=80");
  // The name asked for is trimmed before it is compared. A value ends at the next semicolon or at
  // the end of the text, as with port.
  EXPECT_TRUE(pairs.getNamedValue(" host ", out));
  EXPECT_EQ(str(out), "example");
  EXPECT_TRUE(pairs.getNamedValue("port", out));
  EXPECT_EQ(str(out), "80");
  EXPECT_FALSE(pairs.getNamedValue("pass", out));

  TextBuffer b("x<a>one</a>y");
  TextBuffer ex, in;
  // The flag decides whether the two markers are part of the result.
  b.getBetween("<a>", "</a>", false, ex);
  b.getBetween("<a>", "</a>", true, in);
  EXPECT_EQ(str(ex), "one");
  EXPECT_EQ(str(in), "<a>one</a>");
  TextBuffer none;
  b.getBetween("<b>", "</a>", false, none);
  // An empty end marker yields nothing, just like a start marker that does not occur.
  b.getBetween("<a>", "", false, none);
  EXPECT_EQ(none.getSize(), 0u);
}

TEST(TextBufferLinks, LinkifyUrlsAndHtmlBody) {
  // The scheme is recognised in either case and copied as written. A closing parenthesis ends the
  // address, but a full stop does not, so the last link includes it.
  TextBuffer t("see (HTTP://a.example/x) and https://b.example/y.");
  TextBuffer::linkifyUrls(t);
  EXPECT_EQ(str(t),
            "see (<a href=\"HTTP://a.example/x\">HTTP://a.example/x</a>) and "
            "<a href=\"https://b.example/y.\">https://b.example/y.</a>");
  // The address in the head stays plain, and the one already inside an anchor is not wrapped a
  // second time.
  TextBuffer h(
      "<head>http://h.example</head><body>go http://c.example <a href=\"http://d.example\">d</a> end");
  h.linkifyHtmlBody();
  EXPECT_EQ(str(h),
            "<head>http://h.example</head><body>go <a href=\"http://c.example\">http://c.example</a> "
            "<a href=\"http://d.example\">d</a> end");
}

TEST(TextBufferEnvironment, ExpandsPairsOfPercentSigns) {
  ::setenv("TEXTBUFFER_TEST_VAR", "value", 1);
  ::unsetenv("TEXTBUFFER_UNDEFINED_VAR");
  // An undefined variable is replaced by nothing, and both percent signs go with it.
  TextBuffer a("x%TEXTBUFFER_UNDEFINED_VAR%y");
  a.expandEnvironment();
  EXPECT_EQ(str(a), "xy");
  TextBuffer b("50% off");
  b.expandEnvironment();
  EXPECT_EQ(str(b), "50% off");
  // The first two signs form a pair and are expanded; the third has no partner and stays.
  TextBuffer c("[%TEXTBUFFER_TEST_VAR%] 100%");
  c.expandEnvironment();
  EXPECT_EQ(str(c), "[value] 100%");
}

TEST(TextBufferTemplates, FirstPlaceholderIsReplaced) {
  TextBuffer t;
  // Just the first placeholder is filled in, and the second is copied as plain text.
  t.appendTemplateString("name=%s; again %s", "bob");
  t.appendChar('|');
  t.appendTemplateInt("n=%d", -12);
  EXPECT_EQ(str(t), "name=bob; again %s|n=-12");
}

TEST(TextBufferFailure, FailedAllocationsLeaveTheTextUnchanged) {
  std::string long1(300, 'L');
  TextBuffer t("short text");
  // Built before allocation is made to fail, so that the failures hit the calls under test and not
  // their arguments.
  const TextBuffer longText(long1.c_str()), mediumText(std::string(2000, 'b').c_str());
  {
    FailAllocations fail;
    EXPECT_FALSE(t.append(long1.c_str()));
    // 10 + 100 bytes exceed the 81 that fit inline, so the call has to ask for memory.
    EXPECT_FALSE(t.appendRepeated('x', 100));
    EXPECT_FALSE(t.prepend(long1.c_str()));
    EXPECT_FALSE(t.setString(long1.c_str()));
    EXPECT_FALSE(t.setBuffer(longText));
    // The failure is reported as zero replacements, the same result as when nothing matches.
    EXPECT_EQ(t.replaceAll("t", long1.c_str()), 0);
    EXPECT_FALSE(t.replaceFirst("short", long1.c_str()));
    EXPECT_EQ(TextBuffer::create(), nullptr);
    EXPECT_EQ(TextBuffer::createFrom("x"), nullptr);
  }
  EXPECT_EQ(str(t), "short text");

  // Repeats the check for text that already lives in a heap block, where a failed growth must not
  // release the old one.
  TextBuffer h(long1.c_str());
  const char* block = h.getString();
  {
    FailAllocations fail;
    EXPECT_FALSE(h.appendRepeated('x', 1000));
    EXPECT_FALSE(h.setString(std::string(2000, 's').c_str()));
    EXPECT_FALSE(h.setBuffer(mediumText));
    // The last two calls are judged by their effect: the comparisons below show whether they
    // touched the text.
    h.replacePart(1, 'L', false, false, TextBuffer("zz"));
    h.encodeHtmlEntities();
  }
  // The unchanged address shows that the old block is still in use, in addition to the text being
  // equal.
  EXPECT_EQ(h.getString(), block);
  EXPECT_EQ(str(h), long1);
}

TEST(TextBufferDeathTest, ZeroedMagicStopsTheProcess) {
  // This style runs the test program again for each death check, which avoids forking a process
  // that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TextBuffer t("alive");
  // The statement runs in a child process, so the marker is cleared just in the child's copy of t.
  EXPECT_DEATH(
      {
        TextBufferTestPeer::zeroMagic(t);
        t.append("x");
      },
      "destroyed or corrupt");
  // A trim needs no new memory, so this shows that the marker is checked by calls that just edit
  // in place as well.
  EXPECT_DEATH(
      {
        TextBufferTestPeer::zeroMagic(t);
        t.trim();
      },
      "destroyed or corrupt");
  // The parent's buffer was not touched by either child.
  EXPECT_TRUE(t.isValid());
}

}  // namespace
}  // namespace complib
