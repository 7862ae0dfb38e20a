// ByteBuffer's named encodings (against Python's base64, binascii and
// urllib), padding, encoding sniffing and the log conveniences built on them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "charset_test_support.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "text_forms_support.h"

namespace complib {
namespace {

using charset_test::Oracle;
using text_forms::bytes;

// Appends by length, so zero bytes in the string survive. A caller with embedded zeros must build
// the std::string with an explicit length, as a plain literal ends at the first one.
ByteBuffer buffer(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

// Encodes into a fresh TextBuffer, so an unknown name shows up as an empty string.
std::string encode(const char* name, const std::string& in) {
  TextBuffer out;
  buffer(in).encodeTo(name, out);
  return bytes(out);
}

TEST(NamedEncodings, AgreeWithPython) {
  std::mt19937 gen(4648);
  std::vector<std::string> inputs;
  // Every length from 0 to 300 covers each remainder of a base64 group of three many times over;
  // the single 65536-byte input adds a large one.
  for (int n = 0; n <= 300; ++n) inputs.push_back(charset_test::randomBytes(gen, n));
  inputs.push_back(charset_test::randomBytes(gen, 65536));
  struct Name {
    const char* name;
    const char* op;
  } names[] = {{"base64", "b64"},
               {"hex", "hexup"},
               {"url", "quote:-.,_~"},
               {"url_rfc3986", "quote:-.,_~"},
               {"url_rfc1738", "quote:$-_.+!*'(),"},
               {"url_rfc2396", "quote:-_.!~*'()"},
               {"url_oauth", "quote:-._~"}};
  for (const Name& n : names) {
    Oracle oracle;
    for (const auto& in : inputs) oracle.ask(n.op, in);
    // Questions are queued first and answered together, in the order asked, so answers[i] belongs
    // to inputs[i].
    const auto answers = oracle.answers();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string text = encode(n.name, inputs[i]);
      ASSERT_EQ(text, answers[i].bytes) << n.name << " length " << inputs[i].size();
      // Only base64, hex and url go on to the decoding check; the four other names are compared as
      // encoders alone.
      if (std::string(n.name) == "url_rfc1738" || std::string(n.name) == "url_rfc2396") continue;
      if (std::string(n.name) == "url_oauth" || std::string(n.name) == "url_rfc3986") continue;
      ByteBuffer back;
      // The leading "<" must survive, which shows that appendDecoded adds to the buffer and does
      // not replace it.
      back.append("<", 1);
      EXPECT_TRUE(back.appendDecoded(text.c_str(), n.name));
      EXPECT_EQ(bytes(back), "<" + inputs[i]) << n.name;
    }
  }
  // Quoted-printable: Python reads our lines back to the input; lines keep
  // to the length asked for.
  for (const char* name : {"qp", "qp-40", "quoted-printable", " QP-40 "}) {
    // The limit counts the soft break's "=" but not the CR LF. The name " QP-40 " also checks that
    // case and surrounding blanks are ignored.
    const std::size_t limit = std::string(name).find("40") != std::string::npos ? 40 : 76;
    Oracle oracle;
    std::vector<std::string> texts;
    for (const auto& in : inputs) {
      texts.push_back(encode(name, in));
      oracle.ask("a2b_qp", texts.back());
    }
    const auto answers = oracle.answers();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_EQ(answers[i].bytes, inputs[i]) << name << " length " << inputs[i].size();
      std::size_t start = 0;
      for (std::size_t nl; (nl = texts[i].find("\r\n", start)) != std::string::npos; start = nl + 2)
        ASSERT_LE(nl - start, limit) << name;
      // The loop measures only lines that end in CR LF, so the last one is measured here.
      ASSERT_LE(texts[i].size() - start, limit) << name;
      // A name with a length encodes but decodes nothing, as the NameTable test shows, so there is
      // no round trip to check.
      if (std::string(name).find("40") != std::string::npos) continue;
      ByteBuffer back;
      EXPECT_TRUE(back.appendDecoded(texts[i].c_str(), name));
      // The line decoder writes line ends as CR LF; random bytes hold bare
      // ones, so compare only inputs without line-end bytes.
      if (inputs[i].find_first_of("\r\n") == std::string::npos) { EXPECT_EQ(bytes(back), inputs[i]) << name; }
    }
  }
}

TEST(NamedEncodings, NameTable) {
  const std::string data = "\x01\xFFQ";
  struct Case {
    const char* name;
    std::string encoded;
  } cases[] = {
      {" Base64 ", "Af9R"},
      {"BASE-64", "Af9R"},
      {"base64x", ""},
      {"HexiDecimal", "01FF51"},
      {"hex", "01FF51"},
      {"asc", "\x01\xFFQ"},
      {"ANSI", "\x01\xFFQ"},
      {"qp", "=01=FFQ"},
      {"url", "%01%FFQ"},
      {"nonsense", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    TextBuffer out("previous ");
    buffer(data).encodeTo(c.name, out);
    // An empty expectation marks a name that is not recognized. For those encodeTo empties the
    // output, so even "previous " is gone; a known name appends after it.
    const bool known = !c.encoded.empty();
    EXPECT_EQ(bytes(out), known ? "previous " + c.encoded : "") << (c.name ? c.name : "(null)");
  }
  // "qp-<n>": below 10 is 10; nothing, 0 or no number is 76.
  const std::string longLine(200, 'a');
  // The position of the first CR LF equals the length of the first line. With "qp-40" that is 39
  // letters and the "=", so 40. The 200 letters are longer than any limit tried here, so there is
  // always a break to find.
  auto firstLine = [&](const char* name) {
    const std::string t = encode(name, longLine);
    return t.find("\r\n");
  };
  EXPECT_EQ(firstLine("qp-40"), 40u);
  EXPECT_EQ(firstLine("QP-5"), 10u);
  EXPECT_EQ(firstLine("qp-"), 76u);
  EXPECT_EQ(firstLine("qp-0"), 76u);
  EXPECT_EQ(firstLine("qp-abc"), 76u);
  EXPECT_EQ(firstLine("qp"), 76u);
  // Decoding: unknown names and encode-only names decode nothing (true).
  for (const char* name : {"base64x", "qp-40", "url_oauth", "asc"}) {
    ByteBuffer b;
    // "QUJD" is valid base64 for "ABC", so an empty result comes from the name and not from bad
    // input.
    EXPECT_TRUE(b.appendDecoded("QUJD", name)) << name;
    EXPECT_EQ(b.getSize(), 0u) << name;
  }
  ByteBuffer b;
  // The four calls add to one buffer: "ABC", "AB", "a bA" and "AB". Blanks around the base64 and
  // hex text, and around the name, are ignored.
  EXPECT_TRUE(b.appendDecoded("  QUJD\r\n", " base64 "));
  EXPECT_TRUE(b.appendDecoded(" 4142 ", "hex"));
  EXPECT_TRUE(b.appendDecoded("a+b%41", "url"));
  EXPECT_TRUE(b.appendDecoded("=41=\r\nB", "qp"));
  EXPECT_EQ(bytes(b),
            "ABCABa b"
            "AAB");
}

TEST(NamedEncodings, RangesHexAndTheirOwnBytes) {
  ByteBuffer b = buffer("0123456789");
  TextBuffer out;
  // The range is clipped to the buffer: 5 bytes from offset 8 of 10 leaves "89", so 3839. An
  // offset equal to the size adds nothing and keeps the earlier output.
  b.encodeRange("hex", 8, 5, out);
  EXPECT_EQ(bytes(out), "3839");
  b.encodeRange("hex", 10, 5, out);
  EXPECT_EQ(bytes(out), "3839");
  b.appendHexTo(out);
  EXPECT_EQ(bytes(out), "383930313233343536373839");
  // More than one staging block, and bytes that lie in the output itself.
  TextBuffer big;
  const std::string many(1000, '\xAB');
  EXPECT_TRUE(hexEncodeToText(many.data(), 1000, big));
  EXPECT_EQ(big.getSize(), 2000u);
  EXPECT_EQ(bytes(big).find_first_not_of("AB"), std::string::npos);
  TextBuffer self("xyz");
  // The input is the output's own storage, so it must be read as it was before the append: x, y
  // and z give 78, 79 and 7A.
  EXPECT_TRUE(hexEncodeToText(self.getString(), self.getSize(), self));
  EXPECT_EQ(bytes(self), "xyz78797A");
  EXPECT_TRUE(hexEncodeToText(nullptr, 4, self));
  self.clear();
  buffer("\x01").encodeBytes("base64", self.getString(), 0, self);
  EXPECT_EQ(self.getSize(), 0u);
}

TEST(Utf16Contents, ConvertToTextAndCharsets) {
  // Five little-endian units: c, a, f, e acute (00E9) and capital omega (03A9). The length of 10
  // is needed because of the zero bytes.
  ByteBuffer wide = buffer(std::string("c\0a\0f\0\xE9\0\xA9\x03", 10));
  TextBuffer out("junk");
  // Omega has no place in the ANSI page and is dropped, while UTF-8 keeps it below. Both calls
  // replace what the output held.
  wide.utf16ToAnsiText(out);
  EXPECT_EQ(bytes(out), "caf\xE9");
  wide.utf16ToUtf8Text(out);
  EXPECT_EQ(bytes(out), "caf\xC3\xA9\xCE\xA9");
  ByteBuffer utf8 = buffer("junk");
  wide.utf16ToUtf8(utf8);
  EXPECT_EQ(bytes(utf8), "caf\xC3\xA9\xCE\xA9");
  // Source and destination are one buffer here, so the units must be read before the result
  // overwrites them.
  wide.utf16ToUtf8(wide);
  EXPECT_EQ(bytes(wide), "caf\xC3\xA9\xCE\xA9");

  MultiFormText text;
  // Byte D9 is omega in ISO 8859-7, which is CE A9 in UTF-8. Read in the ANSI page it would be a
  // different letter.
  buffer("\xD9mega").decodeCharsetTo("iso-8859-7", text);
  EXPECT_STREQ(text.getUtf8(), "\xCE\xA9mega");
  // An unknown name reads the bytes in the ANSI page, not as UTF-16.
  for (const char* name : {"no-such-charset", "default", static_cast<const char*>(nullptr)}) {
    buffer("caf\xE9").decodeCharsetTo(name, text);
    EXPECT_STREQ(text.getUtf8(), "caf\xC3\xA9") << (name ? name : "(null)");
  }
  ByteBuffer().decodeCharsetTo("utf-8", text);
  EXPECT_TRUE(text.isEmpty());
}

// Scheme 0 is PKCS#7 (RFC 5652 6.3): c bytes of value c, a whole block for
// a multiple.
TEST(Padding, SchemesCountsAndBytes) {
  for (int block : {8, 16}) {
    for (std::uint32_t n = 0; n <= 40; ++n) {
      // The count runs from 1 to block, never 0: for block 8, n = 5 gives 3 and n = 8 gives 8. A
      // whole extra block on exact multiples is what lets unpad trust the last byte as a count.
      const std::uint32_t c = block - n % block;
      ByteBuffer b = buffer(std::string(n, 'x'));
      b.pad(0, block);
      EXPECT_EQ(bytes(b), std::string(n, 'x') + std::string(c, char(c))) << n;
      EXPECT_TRUE(b.unpad(0, block, nullptr));
      EXPECT_EQ(b.getSize(), n);
      ByteBuffer r = buffer(std::string(n, 'x'));
      r.pad(1, block);
      // Scheme 1 fills with random bytes, so only the size and the last byte, which holds the
      // count, can be predicted.
      EXPECT_EQ(r.getSize(), n + c);
      EXPECT_EQ(r.lastByte(), c);
      r.unpad(1, block, nullptr);
      EXPECT_EQ(bytes(r), std::string(n, 'x'));
      // Schemes 2 to 4 add nothing to a multiple of the block: for block 8, n = 5 gets 3 bytes and
      // n = 8 gets none. As no count is stored, unpad returns true and leaves the size alone.
      const std::uint32_t partial = n % block ? c : 0;
      for (int scheme : {2, 3, 4}) {
        ByteBuffer p = buffer(std::string(n, 'x'));
        p.pad(scheme, block);
        EXPECT_EQ(p.getSize(), n + partial) << scheme;
        if (scheme == 3) { EXPECT_EQ(bytes(p).substr(n), std::string(partial, '\0')); }
        if (scheme == 4) { EXPECT_EQ(bytes(p).substr(n), std::string(partial, ' ')); }
        EXPECT_TRUE(p.unpad(scheme, block, nullptr));
        EXPECT_EQ(p.getSize(), n + partial) << "schemes 2-4 cannot be undone";
      }
      // padInto is a copy followed by pad (scheme 0; 1's random bytes aside).
      ByteBuffer into = buffer("old contents");
      // The old contents must vanish: padInto replaces its target, whereas pad extends it.
      into.padInto(buffer(std::string(n, 'x')), 0, block);
      EXPECT_EQ(bytes(into), std::string(n, 'x') + std::string(c, char(c)));
    }
  }
  ByteBuffer b = buffer(std::string(13, 'x'));
  // 13 bytes grow to 16; a real block of 12 would have given 24.
  b.pad(0, 12);  // taken as 16
  EXPECT_EQ(b.getSize(), 16u);
  b.pad(7, 16);
  EXPECT_EQ(b.getSize(), 16u) << "an unknown scheme adds nothing";
  ByteBuffer tail = buffer(std::string(9, 'x') + "\xFF");
  // The last byte claims 255 bytes of padding but the buffer holds 10. The removal stops at empty
  // and the size does not wrap below zero.
  tail.unpad(0, 8, nullptr);
  EXPECT_EQ(tail.getSize(), 0u);
}

TEST(Padding, PadIntoBlocksOutsideTheStagingArea) {
  for (int block : {0, -3, 17, 64}) {
    ByteBuffer out;
    // Each of these block sizes is taken as 16, so three bytes get 13 more of value 13.
    out.padInto(buffer("abc"), 0, block);
    EXPECT_EQ(bytes(out), "abc" + std::string(13, char(13))) << block;
  }
  ByteBuffer one;
  // Every length is a multiple of 1, so scheme 0 adds its whole extra block, a single 01.
  one.padInto(buffer("abc"), 0, 1);
  EXPECT_EQ(bytes(one), "abc\x01");
  // Scheme 2 on a whole block is a plain copy, not stale contents.
  ByteBuffer out = buffer("stale stale stale");
  out.padInto(buffer(std::string(16, 'y')), 2, 16);
  EXPECT_EQ(bytes(out), std::string(16, 'y'));
  out.padInto(buffer("abc"), 2, 8);
  EXPECT_EQ(out.getSize(), 8u);
  // The five bytes scheme 2 adds are left unchecked; only the size and the copied data are fixed.
  EXPECT_EQ(bytes(out).substr(0, 3), "abc");
  // The source may be the buffer itself.
  out = buffer("12345");
  // The source must be read before the target is cleared, or the five digits would be lost.
  out.padInto(out, 0, 8);
  EXPECT_EQ(bytes(out), "12345\x03\x03\x03");
  ByteBuffer keep = buffer("kept");
  // Here padInto differs from pad, which does accept schemes 3 and 4.
  keep.padInto(buffer("abc"), 3, 8);
  EXPECT_EQ(bytes(keep), "kept") << "schemes above 2 change nothing";
}

TEST(EncodingName, FindAndSniff) {
  struct Case {
    const char* text;
    bool found;
    const char* name;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true, "UTF-8"},
      {"ENCODING = 'x'", true, "x"},
      {"encoding=\"'iso-8859-1'\"", true, "iso-8859-1"},
      {"encoding=\r\n\t\"a\"", true, "a"},
      {"encoding=utf-8", false, ""},
      {"encoding=\"\"", false, ""},
      {"encoding \"x\"", false, ""},
      {"encoding=", false, ""},
      {"no attribute", false, ""},
  };
  for (const Case& c : cases) {
    TextBuffer out("old");
    // A miss also empties the output, so "old" is gone in every row. The value has to be quoted,
    // and a second pair of quotes inside the first is peeled off.
    EXPECT_EQ(findEncodingName(c.text, out), c.found) << c.text;
    EXPECT_EQ(bytes(out), c.name) << c.text;
    ByteBuffer b = buffer(c.text);
    const std::uint32_t size = b.getSize();
    TextBuffer sniffed;
    EXPECT_EQ(b.sniffEncoding(sniffed), c.found) << c.text;
    // Sniffing must leave the buffer's bytes and size as they were.
    EXPECT_EQ(bytes(b), c.text);
    EXPECT_EQ(b.getSize(), size);
  }
  ByteBuffer empty;
  TextBuffer untouched("kept");
  // An empty buffer returns before the output is touched, unlike a miss in findEncodingName.
  EXPECT_FALSE(empty.sniffEncoding(untouched));
  EXPECT_EQ(bytes(untouched), "kept");
}

// Records what reaches the two virtual methods, so the tests can see the text each convenience
// method builds. Tags are dropped, and a null value becomes "(null)" because a std::string cannot
// be built from a null pointer.
struct ValueLog : LogSink {
  std::vector<std::string> values, errors;
  bool logData(const char*, const char* v) override {
    values.push_back(v ? v : "(null)");
    return true;
  }
  bool logError(const char* t) override {
    errors.push_back(t ? t : "(null)");
    return true;
  }
};

TEST(LogConveniences, ValuesBuiltFromTheCodecs) {
  ValueLog log;
  log.logDataBase64("t", "abc", 3);
  log.logDataQp("t", "a=b");
  log.logDataQpBuffer("t", TextBuffer("\xE9"));
  // 300 characters exceed the usual 76, so a result without a soft break shows that the longer
  // line length is in use.
  const std::string longLine(300, 'x');
  log.logDataQp2048("t", longLine.data(), 300);
  MultiFormText text;
  text.setUtf16(u"\u00E9t\u00E9");
  log.logDataText("t", text);
  // The value is given in the ANSI page and must arrive as UTF-8: E9 becomes C3 A9.
  log.logDataAnsi("t", "caf\xE9");
  ASSERT_EQ(log.values.size(), 6u);
  EXPECT_EQ(log.values[0], "YWJj");
  EXPECT_EQ(log.values[1], "a=3Db");
  EXPECT_EQ(log.values[2], "=E9");
  EXPECT_EQ(log.values[3], "[" + longLine + "]") << "one line up to 2048";
  EXPECT_EQ(log.values[4], "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(log.values[5], "caf\xC3\xA9");

  MultiFormText secret;
  secret.setUtf8("disk full");
  // Scrambling changes the text in place, so getUtf8 now returns the scrambled form. The log
  // method has to undo it, as the recorded error is the plain text.
  secret.scramble();
  log.logScrambledError(secret.getUtf8());
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "disk full");
}

// The log is UTF-8: a cut never splits a character.
TEST(LogConveniences, LimitedTextCutsAtCharacterBoundaries) {
  MultiFormText text;
  text.setUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");  // a é € 😀 z: 1+2+3+4+1 bytes
  struct Case {
    std::uint32_t n;
    std::string value;
  } cases[] = {{0, "..."},
               {1, "a..."},
               {2, "a..."},
               {3, "a\xC3\xA9..."},
               {5, "a\xC3\xA9..."},
               {6, "a\xC3\xA9\xE2\x82\xAC..."},
               {9, "a\xC3\xA9\xE2\x82\xAC..."},
               {10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80..."},
               {11, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
               {50, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"}};
  // The limit counts bytes, and a cut moves back to the last whole character. With n = 5 the euro
  // sign, bytes 4 to 6, does not fit, so 3 bytes remain. The dots appear only if something was
  // cut: 10 still drops the z, while 11 holds the full text.
  for (const Case& c : cases) {
    // A new log for each case keeps values[0] the entry just written.
    ValueLog log;
    log.logDataTextLimited("t", text, c.n);
    ASSERT_EQ(log.values.size(), 1u);
    EXPECT_EQ(log.values[0], c.value) << c.n;
  }
}

}  // namespace
}  // namespace complib
