// RFC 2047 encoded words and RFC 2231 values, against Python's email
// package.
//
// Differences from Python that are intended, and allowed here:
// - white space between two adjacent words is kept (Python drops it): the
//   test removes it from Python's folded headers before decoding them;
// - Q text leaves "(),.:;<>@[] and '"' as they are (Python escapes some);
// - folded words may pass 75 characters (a chunk runs on to a blank);
// - Q decoding drops the bytes 0x80-0x9F, so the texts avoid U+0080-U+009F.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "charset_test_support.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/encoded_words.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "text_forms_support.h"

namespace complib {
namespace {

using charset_test::Oracle;
using text_forms::bytes;

std::string encodeQWordOf(const std::string& data, const char* charset, bool commaSafe = false) {
  TransferCodec codec;
  codec.setCommaSafeQ(commaSafe);
  TextBuffer out;
  codec.encodeQWord(data.data(), static_cast<std::uint32_t>(data.size()), charset, out);
  return bytes(out);
}

std::string wordsToUtf8(const std::string& text) {
  TextBuffer t;
  t.appendBytes(text.data(), static_cast<std::uint32_t>(text.size()));
  SilentLog log;
  TransferCodec().decodeWordsToUtf8(t, log);
  return bytes(t);
}

TEST(EncodedWords, QTextAndWords) {
  EXPECT_EQ(encodeQWordOf("a =?", "iso-8859-1"), "=?iso-8859-1?Q?a_=3D=3F?=");
  EXPECT_EQ(encodeQWordOf("x", nullptr), "=?utf-8?Q?x?=");
  EXPECT_EQ(encodeQWordOf("x", ""), "=?utf-8?Q?x?=");
  EXPECT_EQ(encodeQWordOf("", "utf-8"), "");
  EXPECT_EQ(encodeQWordOf("a,b_\xE9\x7F", "utf-8"), "=?utf-8?Q?a,b=5F=E9=7F?=");
  EXPECT_EQ(encodeQWordOf("a,b", "utf-8", true), "=?utf-8?Q?a=2Cb?=");
  // Every byte: the literal ranges stand for themselves.
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  int length = 0;
  char* q = TransferCodec::encodeQText(all.data(), 256, &length);
  ASSERT_NE(q, nullptr);
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    const bool literal =
        (b >= 0x21 && b <= 0x3C) || b == 0x3E || (b >= 0x40 && b <= 0x5E) || (b >= 0x60 && b <= 0x7E);
    if (b == ' ')
      expected += '_';
    else if (literal)
      expected += char(b);
    else
      expected += "=" + std::string(1, "0123456789ABCDEF"[b >> 4]) + "0123456789ABCDEF"[b & 15];
  }
  EXPECT_EQ(std::string(q, length), expected);
  libFree(q);
  EXPECT_EQ(TransferCodec::encodeQText(nullptr, 3, &length), nullptr);
  EXPECT_EQ(TransferCodec::encodeQText("a", 1, nullptr), nullptr);

  TextBuffer out;
  TransferCodec codec;
  codec.encodeBWord("abc", 3, "ISO-2022-JP", out);
  EXPECT_EQ(bytes(out), "=?ISO-2022-JP?B?YWJj?=");
  out.clear();
  codec.encodeBWord("abc", 3, nullptr, out);
  EXPECT_EQ(bytes(out), "");
  codec.encodeWord("abc", 3, "iso-2022-jp", out);
  codec.encodeWord("abc", 3, "utf-8", out);
  codec.encodeWord("=?x?B?abc?=", 11, "utf-8", out);
  codec.encodeWord("a?b", 3, nullptr, out);
  EXPECT_EQ(bytes(out), "=?iso-2022-jp?B?YWJj?==?utf-8?Q?abc?==?x?B?abc?==?utf-8?Q?a=3Fb?=");
}

TEST(EncodedWords, DecodeQText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a_b c", "a b c"},
      {"=41=4a=4A", "AJJ"},
      {"=4x", "=4x"},
      {"=4", "=4"},
      {"a?b\x01\x7F"
       "c",
       "abc"},
      {"\x80\x9F\xA0\xFF", "\xA0\xFF"},
      {"==41", "=A"},
  };
  for (const Case& c : cases) {
    int length = -1;
    char* out = decodeQText(c.in.data(), static_cast<std::uint32_t>(c.in.size()), &length);
    ASSERT_NE(out, nullptr) << c.in;
    EXPECT_EQ(std::string(out, length), c.out) << c.in;
    EXPECT_EQ(out[length], 0);
    libFree(out);
  }
  int length;
  char* toNul = decodeQText("ab=20c", 0, &length);
  EXPECT_EQ(std::string(toNul, length), "ab c");
  libFree(toNul);
  EXPECT_EQ(decodeQText("", 0, &length), nullptr);
  EXPECT_EQ(decodeQText(nullptr, 3, &length), nullptr);
}

TEST(EncodedWords, DecodeBothForms) {
  EXPECT_EQ(wordsToUtf8("=?iso-8859-1?q?caf=E9?="), "caf\xC3\xA9");
  EXPECT_EQ(wordsToUtf8("x =?UTF-8?B?w6k=?= =?8bit?Q?=C3=A9?= y"), "x \xC3\xA9 \xC3\xA9 y");
  EXPECT_EQ(wordsToUtf8("=?no-such?Q?=E9?="), "\xE9") << "unknown charsets leave the bytes";
  // A "=?" that starts no word is text: nothing after it is lost.
  struct Case {
    const char *in, *out;
  } malformed[] = {
      {"2+2=? x", "2+2=? x"},
      {"a =?utf-8?Q?open", "a =?utf-8?Q?open"},
      {"=?utf-8?Q?\?= b", "=?utf-8?Q?\?= b"},  // "?\?=" spells "??=" without a trigraph warning
      {"=?utf-8 =?utf-8?Q?ok?=", "=?utf-8 ok"},
      {"=?", "=?"},
      {"end=", "end="},
  };
  for (const Case& c : malformed) EXPECT_EQ(wordsToUtf8(c.in), c.out) << c.in;

  TextBuffer raw("a=?iso-8859-1?Q?=E9?=b");
  ByteBuffer out;
  TransferCodec().decodeWords(raw, out);
  EXPECT_EQ(bytes(out),
            "a\xE9"
            "b");

  TextBuffer address("=?utf-8?Q?Doe,_John?= <j@x>, other");
  SilentLog log;
  bool hadComma = false;
  TransferCodec().decodeAddressWordsToUtf8(address, log, &hadComma);
  EXPECT_EQ(bytes(address), "Doe_COMMA_ John <j@x>, other");
  EXPECT_TRUE(hadComma);
  TextBuffer plain("a, b");
  TransferCodec().decodeAddressWordsToUtf8(plain, log, &hadComma);
  EXPECT_FALSE(hadComma);
  EXPECT_EQ(bytes(plain), "a, b");
}

TEST(EncodedWords, DecodeOneForm) {
  SilentLog log;
  struct Case {
    bool bForm;
    const char *in, *out;
  } cases[] = {
      {false, "a =?iso-8859-1?q?=E9?= b", "a \xC3\xA9 b"}, {false, "=?UNKNOWN?Q?=E9?=", "\xC3\xA9"},
      {false, "=?utf-8?B?w6k=?=", "=?utf-8?B?w6k=?="},     {true, "=?utf-8?b?w6k=?=!", "\xC3\xA9!"},
      {true, "x =?utf-8?B?w6k=", "x =?utf-8?B?w6k="},      {false, "2+2=? x", "2+2=? x"},
  };
  for (const Case& c : cases) {
    TextBuffer t(c.in);
    if (c.bForm)
      decodeBWordsToUtf8(t, log);
    else
      decodeQWordsToUtf8(t, log);
    EXPECT_EQ(bytes(t), c.out) << c.in;
  }
  ByteBuffer out;
  decodeQWords(TextBuffer("=?x?Q?=FF?="), out);
  decodeBWords(TextBuffer("=?x?B?/w==?="), out);
  EXPECT_EQ(bytes(out), "\xFF\xFF");
}

TEST(EncodedWords, FoldedWords) {
  TransferCodec codec;
  TextBuffer out;
  codec.encodeBWordsFolded("plain ascii", 11, 0, "utf-8", out);
  EXPECT_EQ(bytes(out), "plain ascii");
  out.clear();
  codec.encodeQWordsFolded(" \t ", 3, 0, "utf-8", out);
  EXPECT_EQ(bytes(out), " \t ");
  out.clear();
  codec.encodeQWordsFolded("plain", 5, 0, "utf-8", out);
  EXPECT_EQ(bytes(out), "=?utf-8?Q?plain?=") << "the Q form always encodes";
  // 61 bytes of non-ASCII text: at least two words, each cut after a blank.
  std::string text;
  for (int i = 0; i < 10; ++i) text += "\xC3\xA9t\xC3\xA9 ";
  text += "x";
  ASSERT_EQ(text.size(), 61u);
  out.clear();
  codec.encodeBWordsFolded(text.data(), 61, 65001, "utf-8", out);
  const std::string folded = bytes(out);
  ASSERT_NE(folded.find("\r\n\t"), std::string::npos);
  EXPECT_EQ(wordsToUtf8(std::regex_replace(folded, std::regex("\\r\\n\\t"), "")), text);
}

std::string randomText(std::mt19937& gen, int kind) {
  std::string out;
  const int n = 1 + static_cast<int>(gen() % 90);
  for (int i = 0; i < n; ++i) {
    char16_t u;
    switch (kind) {
      case 0:
        u = gen() % 3 ? static_cast<char16_t>(0x20 + gen() % 0x5F)
                      : static_cast<char16_t>(0xA0 + gen() % 0x500);
        break;
      case 1:
        u = gen() % 2 ? static_cast<char16_t>(0x20 + gen() % 0x5F)
                      : static_cast<char16_t>(0xA0 + gen() % 0x60);
        break;
      default:
        u = gen() % 3 ? static_cast<char16_t>(0x3041 + gen() % 0x50)
                      : static_cast<char16_t>(0x20 + gen() % 0x5F);
        break;
    }
    MultiFormText t;
    t.setUtf16Units(&u, 1);
    out += t.getUtf8();
  }
  return out;
}

std::string inCharset(const std::string& utf8, const char* charset) {
  CodePageConverter converter;
  SilentLog log;
  ByteBuffer out;
  converter.convertToNamedCharset(65001, charset, utf8.data(), static_cast<std::uint32_t>(utf8.size()), out,
                                  log);
  return bytes(out);
}

struct CharsetCase {
  const char* name;
  int page;
  int kind;  // of random text
};
const CharsetCase kCharsets[] = {{"utf-8", 65001, 0},
                                 {"iso-8859-1", 28591, 1},
                                 {"iso-2022-jp", 50220, 2},
                                 {"shift_jis", 932, 2},
                                 {"gb2312", 936, 2}};

// What we make, Python's decode_header reads back to the text.
TEST(EncodedWordsOracle, PythonDecodesOurWords) {
  std::mt19937 gen(2047);
  for (const CharsetCase& c : kCharsets) {
    std::vector<std::string> texts;
    Oracle oracle;
    for (int i = 0; i < 200; ++i) {
      const std::string text = randomText(gen, c.kind);
      const std::string data = inCharset(text, c.name);
      TransferCodec codec;
      TextBuffer out;
      switch (i % 3) {
        case 0:
          codec.encodeWord(data.data(), static_cast<std::uint32_t>(data.size()), c.name, out);
          break;
        case 1:
          codec.encodeBWordsFolded(data.data(), static_cast<std::uint32_t>(data.size()), c.page, c.name, out);
          break;
        default:
          codec.encodeQWordsFolded(data.data(), static_cast<std::uint32_t>(data.size()), c.page, c.name, out);
          break;
      }
      texts.push_back(text);
      oracle.ask("decode_header", bytes(out));
    }
    const auto answers = oracle.answers();
    for (std::size_t i = 0; i < texts.size(); ++i)
      EXPECT_EQ(answers[i].bytes, texts[i]) << c.name << " " << i;
  }
}

// What Python's Header makes, we decode back to the text.
TEST(EncodedWordsOracle, WeDecodePythonsHeaders) {
  std::mt19937 gen(822);
  for (const CharsetCase& c : kCharsets) {
    std::vector<std::string> texts;
    Oracle oracle;
    for (int i = 0; i < 200; ++i) {
      texts.push_back(randomText(gen, c.kind));
      oracle.ask(std::string("header:") + c.name, texts.back());
    }
    const auto answers = oracle.answers();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // White space between adjacent words is kept here, dropped by Python.
      std::string joined = std::regex_replace(answers[i].bytes, std::regex("\\?=\\s+=\\?"), "?==?");
      // Python labels GB2312 words with its own codec name, no MIME name.
      joined = std::regex_replace(joined, std::regex("eucgb2312_cn"), "gb2312");
      EXPECT_EQ(wordsToUtf8(joined), texts[i]) << c.name << " " << answers[i].bytes;
    }
  }
}

TEST(EncodedWordsOracle, Rfc2231ValuesAgreeWithPython) {
  std::mt19937 gen(2231);
  std::vector<std::string> values;
  std::vector<std::string> charsets;
  Oracle oracle;
  for (int i = 0; i < 600; ++i) {
    const CharsetCase& c = kCharsets[gen() % 5];
    if (c.page == 50220) continue;  // stateful: percent-encoding it is rare
    const std::string data = inCharset(randomText(gen, c.kind), c.name);
    const bool plain = i % 4 == 0;
    std::string value = plain ? "" : std::string(c.name) + "''";
    for (unsigned char b : data) {
      const bool escape = b >= 0x80 || b == '%' || b == '\'' || gen() % 4 == 0;
      if (escape) {
        char hex[4];
        std::snprintf(hex, sizeof hex, gen() % 2 ? "%%%02X" : "%%%02x", b);
        value += hex;
      } else {
        value += static_cast<char>(b);
      }
    }
    if (gen() % 3 == 0) value += "+x";
    if (plain && c.page != 65001) continue;
    values.push_back(value);
    charsets.push_back(plain ? "" : c.name);
    oracle.ask("rfc2231", value);
  }
  const auto answers = oracle.answers();
  for (std::size_t i = 0; i < values.size(); ++i) {
    TextBuffer out("<"), charset("old");
    TextBuffer value;
    value.appendBytes(values[i].data(), static_cast<std::uint32_t>(values[i].size()));
    decodeRfc2231Value(value, nullptr, out, charset);
    EXPECT_EQ(bytes(out), "<" + answers[i].bytes) << values[i];
    EXPECT_EQ(bytes(charset), charsets[i]) << values[i];
  }
}

TEST(EncodedWords, Rfc2231Forms) {
  TextBuffer out, charset;
  decodeRfc2231Value(TextBuffer("us-ascii''a%20b+c"), nullptr, out, charset);
  EXPECT_EQ(bytes(out), "a b+c") << "'+' is no blank here";
  EXPECT_EQ(bytes(charset), "us-ascii");
  out.clear();
  decodeRfc2231Value(TextBuffer("ISO-8859-1''caf%E9"), nullptr, out, charset);
  EXPECT_EQ(bytes(out), "caf\xC3\xA9");
  EXPECT_EQ(bytes(charset), "iso-8859-1");
  out.clear();
  // A language part leaves no two adjacent apostrophes: decoded whole.
  decodeRfc2231Value(TextBuffer("utf-8'en'%41"), nullptr, out, charset);
  EXPECT_EQ(bytes(out), "utf-8'en'A");
  EXPECT_EQ(bytes(charset), "");
  out.clear();
  decodeRfc2231Value(TextBuffer("caf%E9 %zz %4"), "iso-8859-1", out, charset);
  EXPECT_EQ(bytes(out), "caf\xC3\xA9 %zz %4");
}

}  // namespace
}  // namespace complib
