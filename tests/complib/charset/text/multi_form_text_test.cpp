// MultiFormText: forms, flags, the ANSI fit, appends, edits and the
// failures a conversion can meet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "complib/charset/charset_names.h"
#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/testing/alloc_testing.h"
#include "text_forms_support.h"

namespace complib {
namespace {

using text_forms::AnsiPage;
using text_forms::u16;

// No split is needed after \xA9 because "m" is not a hex digit. Elsewhere in the tests a literal
// is cut in two, as in "\xBF" "abc", because a hex escape would swallow the digits a, b and c that
// follow it.
constexpr const char* kOmega = "\xCE\xA9mega";  // Ωmega: Ω is not in 1252

TEST(MultiFormText, NewObjectIsTheEmptyTextInEveryForm) {
  MultiFormText t;
  EXPECT_TRUE(t.utf8IsValid() && t.ansiIsValid() && t.utf16IsValid());
  EXPECT_EQ(t.getLength(), 0u);
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(u16(t.getUtf16()), u"");
  // The size is in bytes: the empty UTF-16 form still holds the one zero unit that ends it.
  EXPECT_EQ(t.utf16Buffer().getSize(), 2u);
  EXPECT_TRUE(t.fitsAnsi());
  // The fit has three values here: 0 means not yet asked, 1 means the text fits the ANSI page, 2
  // means it does not. The fitsAnsi() call just above is what settles it as 1.
  EXPECT_EQ(t.ansiFit(), 1);
  MultiFormText* heap = MultiFormText::create();
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(heap->isEmpty());
  delete heap;
}

TEST(MultiFormText, SettersLeaveOnlyTheirFormAndTheirFit) {
  MultiFormText t;
  // Text given as ANSI bytes fits the ANSI page by definition, so this setter can record the fit
  // as 1 without converting.
  t.setAnsi("caf\xE9");
  EXPECT_TRUE(t.ansiIsValid() && !t.utf8IsValid() && !t.utf16IsValid());
  EXPECT_EQ(t.ansiFit(), 1);
  EXPECT_STREQ(t.getUtf8(), "caf\xC3\xA9");
  t.setUtf8("caf\xC3\xA9");
  EXPECT_TRUE(!t.ansiIsValid() && t.utf8IsValid() && !t.utf16IsValid());
  // The fit of UTF-8 input is unknown until somebody asks, so the 1 left by setAnsi must not
  // survive this setter.
  EXPECT_EQ(t.ansiFit(), 0);
  EXPECT_STREQ(t.getAnsi(), "caf\xE9");
  t.setUtf16(u"caf\u00E9");
  EXPECT_TRUE(!t.ansiIsValid() && !t.utf8IsValid() && t.utf16IsValid());
  EXPECT_STREQ(t.getUtf8(), "caf\xC3\xA9");
  // The count is in UTF-16 units, and the source need not end there: 3 of the 6 units are taken.
  t.setUtf16Units(u"abcdef", 3);
  EXPECT_STREQ(t.getUtf8(), "abc");
  // The flag says how to read the bytes: false for ANSI, true for UTF-8. Both calls therefore give
  // é, once from one byte and once from two.
  t.setText("\xE9", false);
  EXPECT_STREQ(t.getUtf8(), "\xC3\xA9");
  t.setText("\xC3\xA9", true);
  EXPECT_STREQ(t.getAnsi(), "\xE9");
  // Empty input in every setter is the cleared text.
  for (auto set :
       {+[](MultiFormText& m) { m.setAnsi(""); }, +[](MultiFormText& m) { m.setUtf8(nullptr); },
        +[](MultiFormText& m) { m.setUtf16(u""); }, +[](MultiFormText& m) { m.setUtf16Units(u"x", 0); },
        +[](MultiFormText& m) { m.setAnsiBytes("\0x", 2); }}) {
    // Starting from "old" shows that empty input replaces the text instead of being ignored. The
    // last setter passes two bytes, a zero and an "x", so a leading zero byte counts as empty even
    // with a size above 0.
    MultiFormText m;
    m.setUtf8("old");
    set(m);
    // Three valid forms tell the cleared text apart from ordinary input, which leaves just the
    // form that was set.
    EXPECT_TRUE(m.utf8IsValid() && m.ansiIsValid() && m.utf16IsValid());
    EXPECT_TRUE(m.isEmpty());
  }
}

TEST(MultiFormText, ByteOrderMarkIsSkippedOnUtf8Input) {
  MultiFormText t;
  t.setUtf8(
      "\xEF\xBB\xBF"
      "abc");
  EXPECT_STREQ(t.getUtf8(), "abc");
  // A mark with nothing after it gives an empty text, but by the normal UTF-8 route and not as the
  // cleared text: the ANSI form stays invalid until it is asked for.
  t.setUtf8Bytes("\xEF\xBB\xBF", 3);
  EXPECT_TRUE(t.utf8IsValid());
  EXPECT_FALSE(t.ansiIsValid());
  EXPECT_EQ(t.getUtf8Length(), 0u);
  EXPECT_EQ(t.getUtf16Length(), 0u);
  t.setUtf8("x");
  // The mark is dropped on appends and prepends as well, since otherwise it would end up in the
  // middle of the text.
  t.appendUtf8Bytes("\xEF\xBB\xBF", 3);
  EXPECT_STREQ(t.getUtf8(), "x");
  t.appendUtf8(
      "\xEF\xBB\xBF"
      "y");
  t.prependUtf8(
      "\xEF\xBB\xBF"
      "w");
  EXPECT_STREQ(t.getUtf8(), "wxy");
  // Search arguments lose their mark too. The text itself holds none, so comparing the three extra
  // bytes would make these matches fail.
  EXPECT_TRUE(
      t.beginsWith("\xEF\xBB\xBF"
                   "wx",
                   false));
  EXPECT_TRUE(
      t.equals("\xEF\xBB\xBF"
               "wxy"));
  EXPECT_TRUE(
      t.contains("\xEF\xBB\xBF"
                 "xy"));
  EXPECT_TRUE(
      t.endsWithUtf8("\xEF\xBB\xBF"
                     "xy"));
}

TEST(MultiFormText, LossyTextIsKnownNotToFitAndTheAnswerIsKept) {
  MultiFormText t;
  t.setUtf8(kOmega);
  EXPECT_FALSE(t.fitsAnsi());
  EXPECT_FALSE(t.ansiIsValid());
  EXPECT_EQ(t.ansiFit(), 2);
  {
    // The attempt count covers allocations that were tried, so an unchanged count shows that the
    // second answer comes from the stored fit of 2.
    const auto before = alloc_testing::attemptCount();
    EXPECT_FALSE(t.fitsAnsi());
    EXPECT_EQ(alloc_testing::attemptCount(), before) << "the second answer converts again";
  }
  // Ω has no place in the ANSI page and is dropped, not replaced by a substitute character.
  EXPECT_STREQ(t.getAnsi(), "mega");
  // A valid ANSI form may thus be lossy. Code that wants to use it as a source must look at the
  // fit as well as the flag.
  EXPECT_TRUE(t.ansiIsValid());
  EXPECT_STREQ(t.getUtf8(), kOmega);
  // From UTF-16, the lossy ANSI form made on the way is no source for UTF-8.
  t.setUtf16(u"\u03A9mega");
  // Now UTF-16 and the lossy ANSI form are both valid and UTF-8 is not. Converting from the ANSI
  // form would give "mega", so UTF-16 has to be the source.
  EXPECT_STREQ(t.getAnsi(), "mega");
  EXPECT_STREQ(t.getUtf8(), kOmega);
}

TEST(MultiFormText, AnsiSetterFitsAtOnceAndUtf8SettersCheckAgain) {
  MultiFormText t;
  t.setAnsi("abc");
  const auto before = alloc_testing::attemptCount();
  EXPECT_TRUE(t.fitsAnsi());
  EXPECT_EQ(alloc_testing::attemptCount(), before);
  TextBuffer b(kOmega);
  // Handing over a whole buffer is a setter like the others: the fit of 1 known for "abc" has to
  // go back to 0, or Ωmega would be reported as fitting.
  t.takeUtf8Buffer(b);
  EXPECT_EQ(t.ansiFit(), 0);
  EXPECT_FALSE(t.fitsAnsi());
  EXPECT_STREQ(t.getUtf8(), kOmega);
}

// Appends and edits of the UTF-8 and UTF-16 forms must not keep an answer
// given for the text before them.
TEST(MultiFormText, AppendsAndEditsForgetTheAnsiFit) {
  // The lambdas capture nothing, which lets them convert to plain function pointers. The name is
  // there only to tell the cases apart in a failure message.
  struct Case {
    const char* name;
    void (*change)(MultiFormText&);
  } cases[] = {
      {"appendUtf8", [](MultiFormText& t) { t.appendUtf8("\xCE\xA9"); }},
      {"appendUtf8Bytes", [](MultiFormText& t) { t.appendUtf8Bytes("\xCE\xA9", 2); }},
      {"appendUtf16", [](MultiFormText& t) { t.appendUtf16(u"\u03A9"); }},
      {"appendUtf16Units", [](MultiFormText& t) { t.appendUtf16Units(u"\u03A9", 1); }},
      {"prependUtf8", [](MultiFormText& t) { t.prependUtf8("\xCE\xA9"); }},
      {"replaceAll", [](MultiFormText& t) { t.replaceAll("b", "\xCE\xA9"); }},
      {"replaceFirst", [](MultiFormText& t) { t.replaceFirst("b", "\xCE\xA9"); }},
      {"replaceLast", [](MultiFormText& t) { t.replaceLast("b", "\xCE\xA9"); }},
      {"editUtf8", [](MultiFormText& t) { t.editUtf8().append("\xCE\xA9"); }},
  };
  // Each case starts from a known fit of 1 and brings in Ω. If a change forgot to reset the fit,
  // fitsAnsi() would still answer true.
  for (const Case& c : cases) {
    MultiFormText t;
    t.setAnsi("abc");
    ASSERT_TRUE(t.fitsAnsi());
    c.change(t);
    EXPECT_FALSE(t.fitsAnsi()) << c.name;
    EXPECT_FALSE(t.ansiIsValid()) << c.name;
  }
  // A stale lossy answer goes too: the text may fit after the edit.
  MultiFormText t;
  t.setUtf8("a\xCE\xA9");
  ASSERT_FALSE(t.fitsAnsi());
  // Ω is one UTF-16 unit, so removing one unit leaves "a" and the stored fit of 2 is no longer
  // right.
  t.shortenBy(1);
  EXPECT_TRUE(t.fitsAnsi());
  EXPECT_STREQ(t.getAnsi(), "a");
}

TEST(MultiFormText, AnsiAppendOntoLossyTextKeepsEveryCharacter) {
  MultiFormText t;
  t.setUtf8(kOmega);
  EXPECT_STREQ(t.getAnsi(), "mega");  // lossy ANSI form, valid
  // UTF-8 is whole here while the ANSI form has lost Ω. Adding the bytes to the ANSI form and
  // keeping only that would lose Ω for good, so they are converted and joined to the whole text:
  // \xE9 arrives as C3 A9.
  EXPECT_TRUE(t.appendAnsi("x\xE9"));
  EXPECT_STREQ(t.getUtf8(), "\xCE\xA9megax\xC3\xA9");
  EXPECT_EQ(u16(t.getUtf16()), u"\u03A9megax\u00E9");
  EXPECT_FALSE(t.fitsAnsi());
  // An exact ANSI form is appended to directly.
  t.setUtf8("caf\xC3\xA9");
  // Called for its effect: it makes the ANSI form valid, and as nothing is lost, the append may
  // work on that form and let UTF-8 go stale.
  t.getAnsi();
  EXPECT_TRUE(t.appendAnsiBytes("!\xE9", 2));
  EXPECT_TRUE(t.ansiIsValid() && !t.utf8IsValid());
  EXPECT_STREQ(t.getUtf8(), "caf\xC3\xA9!\xC3\xA9");
}

TEST(MultiFormText, AppendMakesItsFormCurrentFirst) {
  MultiFormText t;
  t.setAnsi("\xE9");
  // The text exists only as the ANSI byte E9 at this point. It has to become C3 A9 before "x" is
  // added, or the UTF-8 form would hold "x" alone or a stray byte.
  t.appendUtf8("x");
  EXPECT_TRUE(t.utf8IsValid() && !t.ansiIsValid() && !t.utf16IsValid());
  EXPECT_STREQ(t.getUtf8(), "\xC3\xA9x");
  // The form that was appended to becomes the only valid one, so the getters that follow rebuild
  // the others from it.
  t.appendUtf16(u"\u00FC");
  EXPECT_EQ(u16(t.getUtf16()), u"\u00E9x\u00FC");
  EXPECT_TRUE(t.utf16IsValid() && !t.utf8IsValid());
  MultiFormText other;
  other.setUtf16(u"\u00DF");
  t.appendText(other);
  EXPECT_STREQ(t.getAnsi(), "\xE9x\xFC\xDF");
  t.appendInt(-12);
  t.appendInt64(1234567890123LL);
  // The hex digits come out with the low byte first: 0x12345678 is written as 78563412. In the
  // expected text they follow "-12" and "1234567890123" directly.
  t.appendHex32(0x12345678);
  EXPECT_STREQ(t.getUtf8(), "\xC3\xA9x\xC3\xBC\xC3\x9F-12123456789012378563412");
  t.setUtf8("b");
  // The byte is read as ANSI, so é goes in front of the UTF-8 text as two bytes.
  t.prependNarrow("\xE9");
  EXPECT_STREQ(t.getUtf8(),
               "\xC3\xA9"
               "b");
}

TEST(MultiFormText, AppendInCharset) {
  MultiFormText t;
  t.appendInCharset("\xA9", "iso-8859-7");    // ©
  // Upper case and spaces around a charset name are accepted.
  t.appendInCharset("\xB1", " ISO-8859-2 ");  // ą
  t.appendInCharset("\xE9", "ansi");
  // A null charset name reads the bytes as UTF-8: C3 A9 gives é here, the same as the named call
  // below.
  t.appendInCharset("\xC3\xA9", nullptr);
  t.appendInCharset("\xC3\xA9", "UTF-8");
  EXPECT_STREQ(t.getUtf8(), "\xC2\xA9\xC4\x85\xC3\xA9\xC3\xA9\xC3\xA9");
}

// Every allocation of each conversion is made to fail in turn, alone and
// together with every allocation after it: the getter then hands out an
// empty text and keeps the form invalid, never a part of the text (nor an
// empty conversion taken for a lossy one); the next call converts in full.
TEST(MultiFormText, FailedAllocationNeverLeavesAPartialFormValid) {
  std::string longUtf8;
  // Each round adds é, Ω, a and b: 6 bytes of UTF-8, 4 UTF-16 units, and 3 ANSI bytes because Ω is
  // dropped. After 400 rounds that is 2400 bytes, 1600 units and 1200 bytes.
  for (int i = 0; i < 400; ++i)
    longUtf8 +=
        "\xC3\xA9\xCE\xA9"
        "ab";
  MultiFormText ref;
  ref.setUtf8(longUtf8.c_str());
  const std::u16string utf16 = u16(ref.getUtf16());
  const std::string ansi = ref.getAnsi();

  enum Source { Utf8, Ansi, Utf16 };
  enum Target { ToUtf8, ToAnsi, ToUtf16, Fits };
  for (Source s : {Utf8, Ansi, Utf16}) {
    for (Target g : {ToUtf8, ToAnsi, ToUtf16, Fits}) {
      // These pairs convert nothing: the form asked for is the one just set, and setAnsi settles
      // the fit at once.
      if ((s == Utf8 && g == ToUtf8) || (s == Ansi && (g == ToAnsi || g == Fits)) ||
          (s == Utf16 && g == ToUtf16))
        continue;
      // A run of 1 fails the nth allocation alone; -1 fails it and those after it. The first shows
      // whether a later success hides an earlier failure, the second how the code copes when
      // memory stays short.
      for (long run : {1L, -1L})
        for (std::uint64_t nth = 1;; ++nth) {
          // The object is new in each round and is filled before failures are switched on, so the
          // nth allocation is counted from the start of the getter.
          MultiFormText t;
          if (s == Utf8) t.setUtf8(longUtf8.c_str());
          if (s == Ansi) t.setAnsi(ansi.c_str());
          if (s == Utf16) t.setUtf16(utf16.c_str());
          std::uint64_t failed;
          {
            const auto before = alloc_testing::failedCount();
            alloc_testing::ScopedFailNth fail(nth, run);
            switch (g) {
              case ToUtf8: {
                std::string got = t.getUtf8();
                // Text may be handed out only together with a valid form. A non-empty result
                // beside an invalid form would be a part of the text.
                EXPECT_TRUE(got.empty() || t.utf8IsValid());
                break;
              }
              case ToAnsi: {
                std::string got = t.getAnsi();
                EXPECT_TRUE(got.empty() || t.ansiIsValid());
                break;
              }
              case ToUtf16: {
                std::u16string got = u16(t.getUtf16());
                EXPECT_TRUE(got.empty() || t.utf16IsValid());
                break;
              }
              case Fits:
                t.fitsAnsi();
                break;
            }
            // Zero failures means that nth lies beyond the last allocation of the getter, so there
            // is nothing further to fail for this pair.
            failed = alloc_testing::failedCount() - before;
          }
          const std::string where = "source " + std::to_string(s) + " getter " + std::to_string(g) +
                                    " allocation " + std::to_string(nth) + " run " + std::to_string(run);
          // Whatever the failure, the valid forms hold the whole text.
          MultiFormText whole;
          // A second object with the same input never meets a failure and gives the full result to
          // compare with.
          if (s == Utf8) whole.setUtf8(longUtf8.c_str());
          if (s == Ansi) whole.setAnsi(ansi.c_str());
          if (s == Utf16) whole.setUtf16(utf16.c_str());
          // The failure scope has ended, so these getters can allocate again. They must repeat the
          // conversion that failed and not trust a form left over from it.
          EXPECT_TRUE(std::string(t.getUtf8()) == whole.getUtf8()) << where;
          EXPECT_TRUE(u16(t.getUtf16()) == u16(whole.getUtf16())) << where;
          EXPECT_EQ(t.fitsAnsi(), whole.fitsAnsi()) << where;
          EXPECT_TRUE(std::string(t.getAnsi()) == whole.getAnsi()) << where;
          // Tested after the comparisons so that the round without a failure is checked too.
          if (failed == 0) break;
          // Stops a loop that would otherwise run on if some allocation kept failing at every nth.
          ASSERT_LT(nth, 200u);
        }
    }
  }
}

TEST(MultiFormText, SecondGetterCallAllocatesNothing) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\xC3\xA9xyz";
  for (int source = 0; source < 3; ++source) {
    MultiFormText t;
    if (source == 0) t.setUtf8(text.c_str());
    // The temporary lives to the end of the full expression, so its pointer is still good while
    // setAnsi reads it.
    if (source == 1) t.setAnsi(MultiFormText().getAnsi());
    if (source == 2)
      t.setUtf16(u"\u00E9\u00E9 some longer wide text beyond the inline area of a text buffer");
    // This first round of calls fills the three forms and the fit; only the calls after the count
    // is taken are measured.
    t.getUtf16();
    t.getUtf8();
    t.getAnsi();
    t.fitsAnsi();
    const auto before = alloc_testing::attemptCount();
    const char16_t* w = t.getUtf16();
    const char* u = t.getUtf8();
    const char* a = t.getAnsi();
    t.fitsAnsi();
    t.getLength();
    EXPECT_EQ(alloc_testing::attemptCount(), before) << "source " << source;
    // Equal pointers show that the buffers stayed in place, so a pointer from one getter is not
    // spoiled by calling the others.
    EXPECT_EQ(w, t.getUtf16());
    EXPECT_EQ(u, t.getUtf8());
    EXPECT_EQ(a, t.getAnsi());
  }
}

TEST(MultiFormText, CodePageZeroMeansTheAnsiPageWhateverFormIsCurrent) {
  MultiFormText a, b;
  a.setUtf8("caf\xC3\xA9");
  b.setUtf8("caf\xC3\xA9");
  b.getUtf16();  // b converts from its UTF-16 form, a from UTF-8
  // None of these names leads to a charset of its own, and the result is the ANSI bytes with a
  // return value of true, not an error.
  for (const char* name : {"default", "no-such-charset-name", "x-user-defined"}) {
    ByteBuffer outA, outB;
    // The output is replaced and not appended to: "junk" must be gone afterwards.
    outA.append("junk", 4);
    EXPECT_TRUE(a.getEncodedByName(name, outA)) << name;
    EXPECT_TRUE(b.getEncodedByName(name, outB)) << name;
    EXPECT_EQ(text_forms::bytes(outA), "caf\xE9") << name;
    EXPECT_EQ(text_forms::bytes(outB), "caf\xE9") << name;
  }
  CharsetSpec spec;
  spec.setByName("utf-16");
  ByteBuffer out;
  EXPECT_TRUE(b.getEncodedWithPreamble(spec, out));
  // The preamble FF FE is followed by the units with their low byte first. The length is given, 2
  // + 4 * 2 = 10, because the zero bytes would otherwise end the string at once.
  EXPECT_EQ(text_forms::bytes(out), std::string("\xFF\xFE"
                                                "c\0a\0f\0\xE9\0",
                                                10));
  spec.setByName("iso-8859-7");
  a.setUtf8(kOmega);
  EXPECT_TRUE(a.getEncoded(spec, out));
  EXPECT_EQ(text_forms::bytes(out), "\xD9mega");
  spec.setByName("iso-8859-1");
  // Ω exists in iso-8859-7 as D9 but not in iso-8859-1, and a character that cannot be written
  // makes the call return false.
  EXPECT_FALSE(a.getEncoded(spec, out));
  a.clear();
  EXPECT_TRUE(a.getEncoded(spec, out));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(MultiFormText, ArgumentsInsideTheTextItself) {
  MultiFormText t;
  t.setUtf8("abc");
  // In this test the argument often points into the buffer being changed. A method that moved or
  // overwrote the buffer before reading the argument would read freed or altered memory.
  t.appendText(t);
  EXPECT_STREQ(t.getUtf8(), "abcabc");
  t.copyFrom(t);
  EXPECT_STREQ(t.getUtf8(), "abcabc");
  t.setUtf8(t.getUtf8() + 1);
  EXPECT_STREQ(t.getUtf8(), "bcabc");
  t.prependUtf8(t.getUtf8());
  EXPECT_STREQ(t.getUtf8(), "bcabcbcabc");
  t.appendUtf8(t.getUtf8());
  EXPECT_EQ(std::string(t.getUtf8()), "bcabcbcabcbcabcbcabc");
  t.setUtf8("abcabc");
  // Both pointers lie in the text being rewritten: the pattern is its last three characters, the
  // replacement all six. Two matches of three characters become two of six, giving twelve.
  t.replaceAll(t.getUtf8() + 3, t.getUtf8());  // "abc" by "abcabc"
  EXPECT_STREQ(t.getUtf8(), "abcabcabcabc");
  t.setAnsi("xy");
  t.appendAnsi(t.getAnsi());
  EXPECT_STREQ(t.getAnsi(), "xyxy");
  t.setUtf16(u"pq");
  t.appendUtf16(t.getUtf16());
  EXPECT_EQ(u16(t.getUtf16()), u"pqpq");
  t.setUtf16(t.getUtf16() + 1);
  EXPECT_EQ(u16(t.getUtf16()), u"qpq");
  // The source is also the output: "qpq" from unit 1 for 2 units leaves "pq".
  t.substringTo(1, 2, t);
  EXPECT_EQ(u16(t.getUtf16()), u"pq");
}

TEST(MultiFormText, Utf16Edits) {
  struct Case {
    const char16_t* text;
    void (*edit)(MultiFormText&);
    const char16_t* expected;
  } cases[] = {
      {u"abc", [](MultiFormText& t) { t.shortenBy(2); }, u"a"},
      {u"abc", [](MultiFormText& t) { t.shortenBy(3); }, u""},
      {u"abc", [](MultiFormText& t) { t.shortenBy(9); }, u""},
      {u"abc", [](MultiFormText& t) { t.removeUnits(1, 1); }, u"ac"},
      {u"abc", [](MultiFormText& t) { t.removeUnits(1, 10); }, u"a"},
      {u"abc", [](MultiFormText& t) { t.removeUnitsInPlace(0, 3); }, u""},
      {u"abc", [](MultiFormText& t) { t.removeUnits(3, 1); }, u"abc"},
      {u"\"a\"b\"", [](MultiFormText& t) { t.removeQuotes(); }, u"ab"},
      {u"a\u00E9b\u00E9", [](MultiFormText& t) { t.removeAnsiChar('\xE9'); }, u"ab"},
      {u"a\u00E9b", [](MultiFormText& t) { t.replaceAnsiChar('\xE9', '\xFC'); }, u"a\u00FCb"},
      {u"ab/cd/e", [](MultiFormText& t) { t.truncateAtAnsiChar('/'); }, u"ab"},
      {u"/x", [](MultiFormText& t) { t.truncateAtAnsiChar('/'); }, u""},
      {u"abc", [](MultiFormText& t) { t.truncateAtAnsiChar('/'); }, u"abc"},
  };
  for (const Case& c : cases) {
    MultiFormText t;
    t.setUtf16(c.text);
    // Makes the UTF-8 form valid before the edit. If the edit left it valid, the comparison with
    // check below would see the old text.
    t.getUtf8();
    c.edit(t);
    EXPECT_EQ(u16(t.getUtf16()), c.expected);
    // One zero unit ends the form, and the UTF-8 form follows the edit.
    EXPECT_EQ(t.utf16Buffer().getSize(), 2 * std::char_traits<char16_t>::length(c.expected) + 2);
    MultiFormText check;
    check.setUtf16(c.expected);
    EXPECT_STREQ(t.getUtf8(), check.getUtf8());
  }
  MultiFormText t, out;
  t.setUtf8("abcd");
  // A count of -1 means up to the end.
  t.substringTo(1, -1, out);
  EXPECT_EQ(u16(out.getUtf16()), u"bcd");
  // A start equal to the length is allowed and gives an empty text.
  t.substringTo(4, 1, out);
  EXPECT_TRUE(out.isEmpty());
  // A negative start counts as 0 and does not shorten the count: -3 with 2 units still gives "ab".
  t.substringTo(-3, 2, out);
  EXPECT_EQ(u16(out.getUtf16()), u"ab");
}

// Under a double-byte ANSI page the byte count of the ANSI form is not the
// unit count: the UTF-16 edits measure in units.
TEST(MultiFormText, Utf16EditsMeasureUnitsUnderDoubleBytePages) {
  AnsiPage page(932);
  MultiFormText t, out;
  t.setAnsi("\x82\xA0\x82\xA2");  // two hiragana, four bytes
  // Only the ANSI form exists, so the length is its byte count, 4, although the text is 2 units
  // long.
  EXPECT_EQ(t.getLength(), 4u);
  // Start 1 is the second character. Measured in bytes it would fall inside the pair 82 A0. The
  // count of 10 is cut at the end of the text.
  t.substringTo(1, 10, out);
  EXPECT_EQ(u16(out.getUtf16()), u"\u3044");
  t.setAnsi("\x82\xA0\x82\xA2");
  EXPECT_EQ(t.unitAt(1), u'\u3044');
  // Reading past the end gives 0. Index 2 is already past it, though the ANSI form has four bytes.
  EXPECT_EQ(t.unitAt(2), 0);
  t.shortenBy(1);
  EXPECT_EQ(u16(t.getUtf16()), u"\u3042");
}

TEST(MultiFormText, SearchesAndComparisons) {
  MultiFormText t;
  t.setUtf8(
      "\xC3\xA4"
      "bc");  // äbc
  // The index is in UTF-16 units: ä takes two bytes of UTF-8 but one unit, so "c" is at 2 and not
  // at byte 3.
  EXPECT_EQ(t.indexOf("c"), 2);
  EXPECT_EQ(t.indexOf("\xC3\xA4"), 0);
  EXPECT_EQ(t.indexOf("z"), -1);
  EXPECT_EQ(t.indexOf(nullptr), -1);
  t.setUtf8("\xF0\x9F\x98\x80x");  // a pair counts two units
  EXPECT_EQ(t.indexOf("x"), 2);
  t.setUtf8("Hello World");
  EXPECT_TRUE(t.beginsWith("hello", true));
  EXPECT_FALSE(t.beginsWith("hello", false));
  EXPECT_FALSE(t.beginsWith(nullptr, false));
  // Null counts as an empty ending for endsWith but as no match for endsWithUtf8, so the two calls
  // cannot be swapped where the argument may be null.
  EXPECT_TRUE(t.endsWith(nullptr));
  EXPECT_FALSE(t.endsWithUtf8(nullptr));
  EXPECT_TRUE(t.endsWith("World"));
  EXPECT_TRUE(t.containsNoCaseAnsi("O w"));
  EXPECT_TRUE(t.is7Bit());
  MultiFormText empty;
  // For equals, null stands for the empty text: it matches an empty object and nothing longer.
  EXPECT_TRUE(empty.equals(nullptr));
  EXPECT_FALSE(t.equals(nullptr));

  t.setUtf8("\xCE\xA9MEGA \xC3\x89t\xC3\xA9");  // ΩMEGA Été
  // Case is ignored beyond ASCII and beyond the ANSI page: Ω (CE A9) matches ω (CF 89).
  EXPECT_TRUE(t.equalsNoCase("\xCF\x89mega \xC3\xA9T\xC3\x89"));
  EXPECT_FALSE(t.equalsNoCase("\xCF\x89mega"));
  EXPECT_FALSE(t.is7Bit());
  EXPECT_TRUE(t.containsNoCase("mega \xC3\x89"));
  EXPECT_FALSE(t.ansiIsValid()) << "a lossy ANSI form made for a search is dropped";
  EXPECT_STREQ(t.getUtf8(), "\xCE\xA9MEGA \xC3\x89t\xC3\xA9");

  MultiFormText a, b;
  a.setUtf16(u"abc");
  b.setUtf8("abd");
  EXPECT_LT(a.compareUtf16(b), 0);
  EXPECT_GT(b.compareUtf16(a), 0);
  b.setUtf8("ABC");
  // The second argument of compareUtf16 switches to a comparison that ignores case; it is off by
  // default.
  EXPECT_EQ(a.compareUtf16(b, true), 0);
  EXPECT_NE(a.compareUtf16(b), 0);
  // equalsText in each of the other's forms.
  MultiFormText other;
  for (int form = 0; form < 3; ++form) {
    t.setUtf8("caf\xC3\xA9");
    if (form == 0) other.setUtf8("caf\xC3\xA9");
    if (form == 1) other.setUtf16(u"caf\u00E9");
    if (form == 2) other.setAnsi("caf\xE9");
    EXPECT_TRUE(t.equalsText(other)) << form;
    other.appendUtf8("!");
    EXPECT_FALSE(t.equalsText(other)) << form;
  }
}

TEST(MultiFormText, Utf8EditsInvalidateTheOtherForms) {
  MultiFormText t;
  t.setUtf8("  a-b-a  ");
  // Both other forms are made valid first, so that the flags after trim() show a change.
  t.getUtf16();
  t.getAnsi();
  t.trim();
  EXPECT_TRUE(t.utf8IsValid() && !t.utf16IsValid() && !t.ansiIsValid());
  t.getUtf16();
  EXPECT_EQ(t.replaceAll("z", "y"), 0);
  EXPECT_TRUE(t.utf16IsValid()) << "nothing replaced keeps the forms";
  EXPECT_EQ(t.replaceAll("a", "\xC3\xA9"), 2);
  EXPECT_EQ(u16(t.getUtf16()), u"\u00E9-b-\u00E9");
  // The text is "é-b-é". The last é becomes "x", which leaves one é for replaceFirst to find, so
  // the result is "y-b-x".
  EXPECT_TRUE(t.replaceLast("\xC3\xA9", "x"));
  EXPECT_TRUE(t.replaceFirst("\xC3\xA9", "y"));
  EXPECT_EQ(u16(t.getUtf16()), u"y-b-x");
}

TEST(MultiFormText, DropExtraFormsKeepsTheWholeText) {
  MultiFormText t;
  t.setUtf8(kOmega);
  t.getAnsi();  // lossy
  // The UTF-8 form is whole and the ANSI form is not, so the lossy one is what has to go.
  t.dropExtraForms();
  EXPECT_TRUE(t.utf8IsValid());
  EXPECT_STREQ(t.getUtf8(), kOmega);
  t.setUtf16(u"\u03A9mega");
  t.getAnsi();  // lossy, with only UTF-16 beside it
  // Without a UTF-8 form, UTF-16 is the only whole one and must be kept; a fixed preference for
  // ANSI would leave "mega".
  t.dropExtraForms();
  EXPECT_EQ(u16(t.getUtf16()), u"\u03A9mega");
  EXPECT_STREQ(t.getUtf8(), kOmega);
  t.setAnsi("abc");
  t.getUtf16();
  // Here the ANSI form is exact, and it is the one kept over UTF-16.
  t.dropExtraForms();
  EXPECT_TRUE(t.ansiIsValid() && !t.utf16IsValid());
  EXPECT_STREQ(t.getUtf8(), "abc");
}

TEST(MultiFormText, ClearsAndCopies) {
  MultiFormText t, u;
  t.setUtf8(kOmega);
  t.getUtf16();
  u.copyFrom(t);
  EXPECT_STREQ(u.getUtf8(), kOmega);
  // A copy takes over which forms are valid, not just the text.
  EXPECT_EQ(u.utf16IsValid(), t.utf16IsValid());
  for (void (MultiFormText::*clear)() : {&MultiFormText::clear, &MultiFormText::clearAndFree,
                                         &MultiFormText::clearAndFreeToHeap, &MultiFormText::secureClear}) {
    MultiFormText c;
    c.copyFrom(t);
    (c.*clear)();
    EXPECT_TRUE(c.isEmpty() && c.utf8IsValid() && c.ansiIsValid() && c.utf16IsValid());
    // Clearing sets the fit back to 0 even though an empty text fits; the answer is worked out
    // when it is next asked for.
    EXPECT_EQ(c.ansiFit(), 0);
    EXPECT_EQ(u16(c.getUtf16()), u"");
  }
}

TEST(MultiFormText, ScrambleRoundTrips) {
  MultiFormText t;
  t.setUtf8("secret \xC3\xA9 text");
  t.scramble();
  EXPECT_STRNE(t.getUtf8(), "secret \xC3\xA9 text");
  t.unscramble();
  EXPECT_STREQ(t.getUtf8(), "secret \xC3\xA9 text");
  t.clear();
  t.scramble();
  EXPECT_TRUE(t.isEmpty());
}

TEST(MultiFormText, InvalidUtf8StaysAsGiven) {
  MultiFormText t;
  t.setUtf8(
      "a\xFF"
      "b");
  EXPECT_STREQ(t.getUtf8(),
               "a\xFF"
               "b");
  // FF cannot occur in UTF-8. The UTF-8 getter returns the bytes as they were set, while the
  // conversion to UTF-16 leaves that byte out.
  EXPECT_EQ(u16(t.getUtf16()), u"ab");
}

}  // namespace
}  // namespace complib
