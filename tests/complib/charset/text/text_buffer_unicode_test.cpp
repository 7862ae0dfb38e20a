// A TextBuffer converted in place into UTF-16 or UTF-32 holds every byte of
// the converted text, the zero bytes of its last character included, as
// glibc's iconv writes it; a copy of it is the same text; and a conversion
// that cannot be made whole says so.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"
#include "text_forms_support.h"

namespace complib {
namespace {

using text_forms::AnsiPage;
using text_forms::bytes;

// The whole text through iconv; "" with ok false when iconv refuses it.
std::string iconvWhole(const char* from, const char* to, const std::string& in, bool& ok) {
  ok = false;
  iconv_t h = iconv_open(to, from);
  if (h == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(in.size() * 4 + 16, '\0');
  char* pin = const_cast<char*>(in.data());
  char* pout = out.data();
  std::size_t nin = in.size(), nout = out.size();
  ok = iconv(h, &pin, &nin, &pout, &nout) != std::size_t(-1) && nin == 0;
  iconv_close(h);
  out.resize(out.size() - nout);
  return out;
}

struct Target {
  int page;
  const char* iconvName;
};
const Target kTargets[] = {{1200, "UTF-16LE"}, {1201, "UTF-16BE"}, {65005, "UTF-32LE"}, {65006, "UTF-32BE"}};

TEST(TextBufferUnicodeOutput, EveryByteOfTheConvertedTextStays) {
  const std::string texts[] = {"ab",      "a",        "caf\xC3\xA9", "\xE2\x82\xAC",     "\xF0\x9D\x84\x9E",
                               "x\x01y", "\xC4\x80", "\xE6\x97\xA5\xE6\x9C\xAC", "one\r\ntwo\r\n"};
  for (const Target& target : kTargets) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(target.iconvName) + " [" + text + "]");
      bool ok = false;
      const std::string want = iconvWhole("UTF-8", target.iconvName, text, ok);
      ASSERT_TRUE(ok);
      TextBuffer t(text.c_str());
      EXPECT_TRUE(t.convertCodePage(65001, target.page));
      EXPECT_EQ(bytes(t), want);  // "ab" in UTF-16LE is 4 bytes, not 3
      // A copy, an assignment and a copy into another buffer are the text.
      TextBuffer copy(t);
      EXPECT_EQ(bytes(copy), want);
      TextBuffer assigned;
      assigned = t;
      EXPECT_EQ(bytes(assigned), want);
      TextBuffer set("old");
      EXPECT_TRUE(set.setBuffer(t));
      EXPECT_EQ(bytes(set), want);
      // And it converts back whole.
      EXPECT_TRUE(t.convertCodePage(target.page, 65001));
      EXPECT_EQ(bytes(t), text);
    }
  }
}

TEST(TextBufferUnicodeOutput, FromTheAnsiPage) {
  AnsiPage page(1252);
  TextBuffer t("caf\xE9");
  EXPECT_TRUE(t.convertFromAnsi(1200));
  EXPECT_EQ(bytes(t), std::string("c\0a\0f\0\xE9\0", 8));
  EXPECT_TRUE(t.convertToAnsi(1200));
  EXPECT_EQ(bytes(t), "caf\xE9");
  // The ANSI text of a UTF-16 buffer (a zero unit at its end kept too).
  ByteBuffer units;
  units.append("a\0b\0\0\0", 6);
  TextBuffer ansi;
  units.utf16ToAnsiText(ansi);
  EXPECT_EQ(bytes(ansi), std::string("ab\0", 3));
}

TEST(TextBufferUnicodeOutput, AConversionThatCannotBeMadeWholeSaysSo) {
  AnsiPage page(1252);
  // Characters the target lacks are left out, as `iconv -c` leaves them,
  // and the result is false.
  const std::string text = "\xE2\x82\xAC 5 \xE6\x97\xA5";
  TextBuffer t(text.c_str());
  EXPECT_FALSE(t.convertCodePage(65001, 1252));
  EXPECT_EQ(bytes(t), "\x80 5 ");
  TextBuffer u(text.c_str());
  EXPECT_FALSE(u.utf8ToAnsi());
  EXPECT_EQ(bytes(u), "\x80 5 ");
  // A page without a conversion here leaves the text as it was.
  TextBuffer v(text.c_str());
  EXPECT_FALSE(v.convertCodePage(65001, 12345));
  EXPECT_EQ(bytes(v), text);
  EXPECT_FALSE(v.convertFromAnsi(12345));
  EXPECT_EQ(bytes(v), text);
  // Nothing to do is no failure.
  TextBuffer empty;
  EXPECT_TRUE(empty.convertCodePage(65001, 1200));
  EXPECT_EQ(empty.getSize(), 0u);
  TextBuffer plain("plain");
  EXPECT_TRUE(plain.convertCodePage(437, 65001));
  EXPECT_TRUE(plain.convertCodePage(0, 1200));
  EXPECT_EQ(bytes(plain), "plain");
}

}  // namespace
}  // namespace complib
