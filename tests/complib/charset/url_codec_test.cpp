// URL encoding: each encoder's set of bytes left as they are, Python's
// urllib.parse reading our output back, the decoder's loose escapes, and the
// TLS version names.
//
// Where the library differs on purpose: urlDecode turns '+' into a blank
// (form style) and does not check the two characters after '%'; a '%' with
// fewer than two characters after it ends the decoding.
#include "complib/charset/url_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "charset_test_support.h"

using namespace complib;
using namespace charset_test;

namespace {

using Encoder = bool (*)(const void*, std::uint32_t, TextBuffer&);

// One encoder with the output expected of it, so that the tests can work out the right answer for
// each byte.
struct Variant {
  const char* name;
  Encoder encode;
  const char* extra;  // safe beyond ASCII letters and digits
  bool blankAsPlus;
};

// Both the exact-set test and the Python round trip run over this table, so an encoder added here
// is covered by both.
const Variant kVariants[] = {
    {"urlEncode", urlEncode, "-.,_~", false},
    {"urlEncodeOAuth", urlEncodeOAuth, "-._~", false},
    {"urlEncodeRfc1738", urlEncodeRfc1738, "$-_.+!*'(),", false},
    {"urlEncodeRfc2396", urlEncodeRfc2396, "-_.!~*'()", false},
    {"urlEncodeForm", urlEncodeForm, "=&", true},
};

Bytes encoded(Encoder encode, const Bytes& data) {
  TextBuffer out;
  EXPECT_TRUE(encode(data.data(), std::uint32_t(data.size()), out));
  return toBytes(out);
}

Bytes urlDecoded(const Bytes& text, bool* wellFormed = nullptr) {
  TextBuffer in;
  // Appending by length lets the input carry zero bytes, which the decoder's handling of NUL is
  // tested with.
  EXPECT_TRUE(in.appendBytes(text.data(), std::uint32_t(text.size())));
  ByteBuffer out;
  EXPECT_TRUE(urlDecode(in, out, wellFormed));
  return toBytes(out);
}

TEST(UrlCodec, SafeSetsAreExact) {
  static const char upperHex[] = "0123456789ABCDEF";
  for (const auto& v : kVariants) {
    for (int b = 0; b < 256; ++b) {
      const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
      // strchr also finds the string's terminator, so without the test for 0 a zero byte would
      // pass as safe.
      const bool safe = alnum || (b != 0 && std::strchr(v.extra, b) != nullptr);
      // Anything not safe becomes '%' and two upper-case digits: '/' is 2F, so 2 and F give "%2F".
      // The form encoder's blank is the one exception.
      Bytes expect;
      if (safe)
        expect = Bytes(1, char(b));
      else if (v.blankAsPlus && b == ' ')
        expect = "+";
      else
        expect = Bytes("%") + upperHex[b >> 4] + upperHex[b & 15];
      EXPECT_EQ(encoded(v.encode, Bytes(1, char(b))), expect) << v.name << " byte " << b;
    }
  }
}

TEST(UrlCodec, Examples) {
  EXPECT_EQ(encoded(urlEncode, "a b/c"), "a%20b%2Fc");
  EXPECT_EQ(encoded(urlEncodeForm, "a b/c"), "a+b%2Fc");
  // The two RFC sets differ both ways: 1738 keeps '$' and '+' but escapes '~', 2396 does the
  // opposite.
  EXPECT_EQ(encoded(urlEncodeRfc1738, "$+~"), "$+%7E");
  EXPECT_EQ(encoded(urlEncodeRfc2396, "$+~"), "%24%2B~");
  EXPECT_EQ(encoded(urlEncode, "\xE9,"), "%E9,");
  EXPECT_EQ(encoded(urlEncodeOAuth, "a,b"), "a%2Cb") << "OAuth signatures need ',' escaped";
  EXPECT_EQ(encoded(urlEncode, Bytes("\0", 1)), "%00");

  TextBuffer out("kept");
  // Null data, even with a length, and a zero length are both successes that leave the output
  // alone.
  EXPECT_TRUE(urlEncode(nullptr, 3, out));
  EXPECT_TRUE(urlEncode("x", 0, out));
  EXPECT_STREQ(out.getString(), "kept");

  // The encoders append, so the earlier text stays in front; urlEncodeInPlace below replaces its
  // text instead.
  EXPECT_TRUE(urlEncodeBuffer(byteBuffer("a&b"), out));
  EXPECT_STREQ(out.getString(), "kepta%26b");
  TextBuffer text("key=a b&c");
  EXPECT_TRUE(urlEncodeInPlace(text));
  EXPECT_STREQ(text.getString(), "key%3Da%20b%26c");
}

TEST(UrlCodec, Decoding) {
  bool wellFormed = false;
  EXPECT_EQ(urlDecoded("a+b%41%4a", &wellFormed), "a bAJ");
  EXPECT_TRUE(wellFormed);
  // The cut escape is dropped, what was decoded before it is kept, and only the flag tells the
  // caller.
  EXPECT_EQ(urlDecoded("ab%4", &wellFormed), "ab");
  EXPECT_FALSE(wellFormed);
  EXPECT_EQ(urlDecoded("ab%", &wellFormed), "ab");
  EXPECT_FALSE(wellFormed);
  // 19 * 16 + 19 is 323, and 323 - 256 is 67, the letter C. Bad digits still give a byte, but the
  // flag turns false.
  EXPECT_EQ(urlDecoded("%zz", &wellFormed), "C") << "(0x13 * 16 + 0x13) mod 256";
  EXPECT_FALSE(wellFormed);
  // An escaped zero decodes to a real zero byte and decoding goes on, unlike the raw zero tested
  // below.
  EXPECT_EQ(urlDecoded("%00x"), Bytes("\0x", 2));
  EXPECT_EQ(urlDecoded("%E9%e9"), "\xE9\xE9");
  EXPECT_EQ(urlDecoded(""), "");
  EXPECT_EQ(urlDecoded(Bytes("a\0%41", 5)), "a") << "the text ends at its first NUL";

  TextBuffer text("caf%C3%A9+au+lait");
  EXPECT_TRUE(urlDecodeInPlace(text));
  EXPECT_STREQ(text.getString(), "caf\xC3\xA9 au lait");
}

TEST(UrlCodec, PythonReadsOurOutputBack) {
  // The fixed seed gives the same inputs in each run, so a failure can be repeated.
  std::mt19937 gen(4113);
  std::vector<Bytes> inputs;
  for (int i = 0; i < 300; ++i) inputs.push_back(randomBytes(gen, gen() % 200));
  inputs.push_back("");
  Oracle oracle;
  for (const auto& in : inputs)
    for (const auto& v : kVariants) {
      // Python reads '+' as '+'; the form encoder writes blanks as '+'.
      Bytes text = encoded(v.encode, in);
      // Replacing each '+' is exact here: the form encoder writes a real '+' as "%2B", so a '+' in
      // its output can only be a blank.
      if (v.blankAsPlus)
        for (auto& c : text)
          if (c == '+') c = ' ';
      oracle.ask("unquote", text);
    }
  const auto answers = oracle.answers();
  // Answers come in the order of the questions, so these loops must nest and run exactly as the
  // asking loops do.
  std::size_t k = 0;
  for (const auto& in : inputs)
    for (const auto& v : kVariants) {
      EXPECT_EQ(hex(answers[k++].bytes), hex(in)) << v.name;
      // Our own decoder reads every form but RFC 1738 (whose '+' stays
      // literal and would come back as a blank) back too.
      if (std::strchr(v.extra, '+') == nullptr) {
        EXPECT_EQ(hex(urlDecoded(encoded(v.encode, in))), hex(in)) << v.name;
      }
    }
}

// Case, blanks, the dot and a trailing line end do not matter to the lookup, but an underscore
// does; a name it does not know gives 0.
TEST(UrlCodec, TlsVersions) {
  struct Case {
    const char* name;
    int number;
  } cases[] = {{"SSL 3.0", 30}, {"ssl2.0", 20}, {"TLS 1.2", 33}, {"tls1.2", 33}, {"  Tls12 \r\n", 33},
               {"TLS 1.0", 31}, {"tls 1.1", 32}, {"tls13", 0},   {"tls", 0},      {"", 0},
               {"TLS_1.2", 0}};
  for (const auto& c : cases) EXPECT_EQ(tlsVersionFromName(c.name), c.number) << c.name;
  EXPECT_EQ(tlsVersionFromName(nullptr), 0);

  TextBuffer out("old");
  const std::pair<int, const char*> names[] = {{20, "SSL 2.0"}, {30, "SSL 3.0"}, {31, "TLS 1.0"}, {32, "TLS 1.1"},
                                               {33, "TLS 1.2"}, {0, "DEFAULT"},  {99, "DEFAULT"}, {-1, "DEFAULT"}};
  for (auto [number, name] : names) {
    tlsVersionName(number, out);
    EXPECT_STREQ(out.getString(), name);
    // "DEFAULT" stands for any unknown number, so it cannot lead back to one; the other names
    // must.
    if (std::strcmp(name, "DEFAULT") != 0) {
      EXPECT_EQ(tlsVersionFromName(name), number);
    }
  }
}

}  // namespace
