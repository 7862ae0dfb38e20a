// TextBuffer's code-page conversions (against glibc's iconv), its UTF-16
// output, adopting a byte buffer, and the operations that wait on the
// converter.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "charset_test_support.h"
#include "codepage/codepage_test_support.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "text_forms_support.h"

namespace complib {
namespace {

using text_forms::AnsiPage;
using text_forms::bytes;

// glibc's iconv as `iconv -c` treats one character: its bytes in the
// target, or nothing when either side has no character.
class IconvC {
 public:
  // iconv_open takes the target page first, so the arguments are swapped here and callers can name
  // the source first.
  IconvC(const char* from, const char* to) : h_(iconv_open(to, from)) {}
  ~IconvC() {
    // After a failed open there is no descriptor, only the value -1, which must not reach
    // iconv_close.
    if (ok()) iconv_close(h_);
  }
  bool ok() const { return h_ != reinterpret_cast<iconv_t>(-1); }
  std::string operator()(const std::string& in) {
    // A call without input puts the descriptor back in its initial state, so an input that failed
    // before cannot affect this one.
    iconv(h_, nullptr, nullptr, nullptr, nullptr);
    char out[64];
    char* pin = const_cast<char*>(in.data());
    std::size_t nin = in.size(), nout = sizeof out;
    char* pout = out;
    // The input counts as one unit: an error, or any byte left unread, gives an empty string even
    // if part of it was converted.
    if (iconv(h_, &pin, &nin, &pout, &nout) == std::size_t(-1) || nin) return "";
    return std::string(out, sizeof out - nout);
  }

 private:
  iconv_t h_;
};

TEST(TextBufferConvert, CodePageConversionsAgreeWithIconv) {
  // Keyed by code page; each entry holds the byte strings for which that page's table is known to
  // differ.
  const auto exceptions = codepage_test::readExceptions();
  struct Case {
    int from, to;
    const char *fromName, *toName;
    // When set, two-byte inputs are tried as well as single bytes.
    bool pairs;
  } cases[] = {{437, 1252, "CP437", "CP1252", false},
               {850, 65001, "CP850", "UTF-8", false},
               {1252, 437, "CP1252", "CP437", false},
               {932, 65001, "CP932", "UTF-8", true},
               {65001, 1251, "UTF-8", "CP1251", false}};
  for (const Case& c : cases) {
    IconvC iconvC(c.fromName, c.toName);
    ASSERT_TRUE(iconvC.ok()) << c.fromName;
    std::vector<std::string> inputs;
    // UTF-8 inputs are made from one UTF-16 unit each. Both ranges stay clear of the surrogates,
    // so one unit is one whole character.
    if (c.from == 65001) {
      // Every character up to U+05FF and the punctuation block.
      for (char16_t u = 1; u < 0x600; ++u) {
        MultiFormText t;
        t.setUtf16Units(&u, 1);
        inputs.push_back(t.getUtf8());
      }
      for (char16_t u = 0x2000; u < 0x2200; ++u) {
        MultiFormText t;
        t.setUtf16Units(&u, 1);
        inputs.push_back(t.getUtf8());
      }
    } else {
      // Zero is left out; the other 255 byte values are tried whether or not the page defines
      // them.
      for (int b = 1; b < 256; ++b) inputs.push_back(std::string(1, char(b)));
      // 124 lead values times 189 trail values give 23436 pairs, including many that are no
      // character in the page.
      if (c.pairs)
        for (int lead = 0x81; lead < 0xFD; ++lead)
          for (int trail = 0x40; trail < 0xFD; ++trail) inputs.push_back({char(lead), char(trail)});
    }
    // Counted per conversion: after the eleventh reported difference the loop goes on to the next
    // pair of pages.
    int differ = 0;
    for (const std::string& in : inputs) {
      TextBuffer t;
      t.appendBytes(in.data(), static_cast<std::uint32_t>(in.size()));
      // The returned flag is not checked, because an input without a character in the target is
      // expected here and shows up as an empty result on both sides.
      t.convertCodePage(c.from, c.to);
      const std::string expected = iconvC(in);
      if (bytes(t) == expected) continue;
      // A difference is accepted if the input is listed for the source page, or if either result,
      // ours or iconv's, is listed for the target page.
      const bool known = (exceptions.count(c.from) && exceptions.at(c.from).count(in)) ||
                         (exceptions.count(c.to) && exceptions.at(c.to).count(bytes(t))) ||
                         (exceptions.count(c.to) && exceptions.at(c.to).count(expected));
      // glibc's CP932 has no character for single bytes 80, A0, FD-FF and
      // for lead bytes without a trail: the tables' own choices.
      if (known || (c.pairs && in.size() == 2 && expected.empty())) continue;
      ADD_FAILURE() << c.from << "->" << c.to << " " << charset_test::hex(in) << ": "
                    << charset_test::hex(bytes(t)) << " vs iconv " << charset_test::hex(expected);
      if (++differ > 10) break;
    }
  }
}

TEST(TextBufferConvert, SevenBitShortcutsAndSkips) {
  // From 437 to 1252, 28591 or 65001 a 7-bit text is left alone.
  for (int to : {1252, 28591, 65001}) {
    TextBuffer t("plain \x01 text");
    // Comparing the pointer as well as the bytes shows that the shortcut leaves the storage in
    // place and does not rewrite equal text.
    const char* before = t.getString();
    t.convertCodePage(437, to);
    EXPECT_EQ(bytes(t), "plain \x01 text");
    EXPECT_EQ(t.getString(), before);
  }
  // One byte above 7F rules the shortcut out: 82 in page 437 is U+00E9, which is C3 A9 in UTF-8.
  TextBuffer t("\x82");
  t.convertCodePage(437, 65001);
  EXPECT_EQ(bytes(t), "\xC3\xA9");
  // Page 0 on either side means that there is nothing to convert, so the text stays.
  t.convertCodePage(0, 1252);
  t.convertCodePage(65001, 0);
  EXPECT_EQ(bytes(t), "\xC3\xA9");
}

TEST(TextBufferConvert, AnsiOemAndUtf16Forms) {
  // One buffer goes through all the steps, each reading what the last one left. No page is set
  // here, so the steps rely on the library's current ANSI page having U+00E9 at E9 and its OEM
  // page having it at 82.
  TextBuffer t("caf\xE9");
  t.ansiToUtf8();
  EXPECT_EQ(bytes(t), "caf\xC3\xA9");
  t.utf8ToAnsi();
  EXPECT_EQ(bytes(t), "caf\xE9");
  t.convertToOem(1252);
  EXPECT_EQ(bytes(t), "caf\x82");
  t.convertFromOem(65001);
  EXPECT_EQ(bytes(t), "caf\xC3\xA9");
  t.convertToAnsi(65001);
  EXPECT_EQ(bytes(t), "caf\xE9");
  // Page 1200 is UTF-16LE: four characters become eight bytes. The expected string needs its
  // explicit length because of the zeros inside.
  t.convertFromAnsi(1200);
  EXPECT_EQ(bytes(t), std::string("c\0a\0f\0\xE9\0", 8));
  {
    // The guard puts the old ANSI page back at the end of this block. In 1251, C4 is U+0414 and E0
    // is U+0430, written low byte first.
    AnsiPage page(1251);
    TextBuffer cyr("\xC4\xE0");
    ByteBuffer out;
    // Old content shows that the conversion replaces the output and does not append to it; an
    // empty text below likewise leaves the output empty.
    out.append("junk", 4);
    cyr.ansiToUtf16(out);
    EXPECT_EQ(bytes(out), std::string("\x14\x04\x30\x04", 4));
    TextBuffer empty;
    empty.utf8ToUtf16(out);
    EXPECT_EQ(out.getSize(), 0u);
    // U+1F600 less 10000 is F600; its upper ten bits give D83D and its lower ten DE00, so one
    // character takes two units.
    TextBuffer u("\xF0\x9F\x98\x80");
    u.utf8ToUtf16(out);
    EXPECT_EQ(bytes(out), std::string("\x3D\xD8\x00\xDE", 4));
  }
}

TEST(TextBufferConvert, AdoptByteBufferOwnsTheBlockAlone) {
  {
    ByteBuffer b;
    b.append("abc", 4);  // with its terminator
    TextBuffer t;
    t.adoptByteBuffer(b);
    EXPECT_EQ(bytes(t), "abc");
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getData(), nullptr) << "both would own (and free) the block";
    // The adopted block must serve as the text's own storage when the text gets longer, with the
    // first three bytes kept.
    const std::string more(300, 'm');
    t.append(more.c_str());
    EXPECT_EQ(bytes(t), "abc" + more);
  }
  {
    ByteBuffer b;
    b.append("xyz", 3);  // no terminator: nothing is lost
    TextBuffer t("old");
    t.adoptByteBuffer(b);
    EXPECT_EQ(bytes(t), "xyz");
  }
  {
    ByteBuffer b;
    // The only byte is also the last one, and must not be dropped as if it were a terminator.
    b.append("x", 1);
    TextBuffer t;
    t.adoptByteBuffer(b);
    EXPECT_EQ(bytes(t), "x");
  }
  {
    char memory[] = "borrowed";
    ByteBuffer b;
    // The buffer does not own this array, so the text has to copy it. The size of 9 includes the
    // terminator, which does not count as text.
    b.borrow(memory, sizeof memory);
    TextBuffer t;
    t.adoptByteBuffer(b);
    EXPECT_EQ(bytes(t), "borrowed");
    EXPECT_NE(t.getString(), memory);
  }
  {
    ByteBuffer b;
    TextBuffer t("old");
    // Adopting an empty buffer still replaces the old text, leaving none.
    t.adoptByteBuffer(b);
    EXPECT_EQ(t.getSize(), 0u);
  }
}

TEST(TextBufferConvert, SevenBitAndHighByteCounts) {
  TextBuffer empty;
  EXPECT_TRUE(empty.is7Bit(0));
  // The literal is split because "\x80d" would read as a single hex escape. The high byte is at
  // index 3, so the first three bytes pass and the first four do not; 0 or a count past the end
  // checks the whole text.
  TextBuffer t(
      "abc\x80"
      "d");
  EXPECT_TRUE(t.is7Bit(3));
  EXPECT_FALSE(t.is7Bit(4));
  EXPECT_FALSE(t.is7Bit(0));
  EXPECT_FALSE(t.is7Bit(99));
  std::string all;
  // Starts at 1 because the text is passed as a C string, which a zero byte would end.
  for (int b = 1; b < 256; ++b) all += char(b);
  TextBuffer every(all.c_str());
  std::uint32_t high = 0, marked = 0;
  EXPECT_EQ(every.countHighBytes(high, marked), 255u);
  EXPECT_EQ(high, 128u);
  // 81, 83, 85-8C, A4-A8, AA-AD, AF-BF.
  EXPECT_EQ(marked, 1u + 1u + 8u + 5u + 4u + 17u);
}

TEST(TextBufferConvert, WaitingOperations) {
  TextBuffer t("x");
  // Null and empty text append nothing and count as success.
  EXPECT_TRUE(t.appendUtf16(nullptr));
  EXPECT_TRUE(t.appendUtf16(u""));
  // The surrogate pair must come out as one four-byte sequence, not as two of three bytes.
  EXPECT_TRUE(t.appendUtf16(u"\u00E9\U0001F600"));
  EXPECT_EQ(bytes(t), "x\xC3\xA9\xF0\x9F\x98\x80");

  TextBuffer path("a/b/c");
  path.replaceCharUtf8('/', '\\');
  EXPECT_EQ(bytes(path), "a\\b\\c");
  TextBuffer wide("\xC3\xA9/\xCE\xA9/x");
  wide.replaceCharUtf8('/', '|');
  EXPECT_EQ(bytes(wide), "\xC3\xA9|\xCE\xA9|x") << "characters outside the ANSI page survive";
  // A character that does not occur leaves the text as it is.
  wide.replaceCharUtf8('#', '-');
  EXPECT_EQ(bytes(wide), "\xC3\xA9|\xCE\xA9|x");

  MultiFormText secret;
  secret.setUtf8("pass\xC3\xA9word");
  secret.scramble();
  TextBuffer plain("<");
  // Undoes scramble() and appends the result, so the "<" already there stays in front.
  EXPECT_TRUE(plain.appendUnscrambledBase64(secret.getUtf8()));
  EXPECT_EQ(bytes(plain), "<pass\xC3\xA9word");

  // A UTF-8 pair that the page cannot read: 1253 has no character for 0xD2.
  ByteBuffer b;
  b.append("ok \xC3\xD2", 5);
  EXPECT_TRUE(b.utf8PairsFailConversion(1253));
  EXPECT_FALSE(b.utf8PairsFailConversion(1252)) << "every byte has a character in 1252";
  EXPECT_FALSE(b.utf8PairsFailConversion(65001)) << "equal pages copy";
  ByteBuffer noPair;
  noPair.append("\xFF\xFF", 2);
  EXPECT_FALSE(noPair.utf8PairsFailConversion(65001));
}

}  // namespace
}  // namespace complib
