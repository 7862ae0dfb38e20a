// The multi-form text's conversions against Python's codecs.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "charset_test_support.h"
#include "codepage/codepage_test_support.h"
#include "complib/charset/charset_names.h"
#include "complib/core/multi_form_text.h"
#include "text_forms_support.h"

namespace complib {
namespace {

using charset_test::Oracle;
using text_forms::AnsiPage;
using text_forms::u16;

std::string utf16Bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// A random text with characters from every plane, lone surrogates of both
// kinds, pairs, and sometimes a leading byte-order mark; never U+0000.
std::u16string randomText(std::mt19937& gen) {
  std::u16string s;
  if (gen() % 8 == 0) s += u'\uFEFF';
  const int n = static_cast<int>(gen() % 24);
  for (int i = 0; i < n; ++i) {
    switch (gen() % 6) {
      case 0:
        s += static_cast<char16_t>(1 + gen() % 0x7F);
        break;
      case 1:
        s += static_cast<char16_t>(0x80 + gen() % 0x780);
        break;
      case 2: {
        char16_t u = static_cast<char16_t>(0x800 + gen() % 0xF800);
        s += u;
        break;
      }
      case 3:
        s += static_cast<char16_t>(0xD800 + gen() % 0x800);
        break;  // lone surrogate
      default: {
        const std::uint32_t cp = 0x10000 + gen() % 0x100000;
        s += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        s += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        break;
      }
    }
  }
  return s;
}

TEST(MultiFormTextOracle, Utf8AndUtf16AgreeWithPythonOnRandomText) {
  std::mt19937 gen(2231);
  std::vector<std::u16string> texts;
  Oracle oracle;
  for (int i = 0; i < 10000; ++i) {
    texts.push_back(randomText(gen));
    oracle.ask("utf16to8", utf16Bytes(texts.back()));
  }
  const auto utf8 = oracle.answers();
  Oracle back;
  for (const auto& a : utf8) back.ask("utf8to16", a.bytes);
  const auto utf16 = back.answers();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The UTF-8 form never starts with a byte-order mark.
    const bool bom = !texts[i].empty() && texts[i][0] == u'\uFEFF';
    MultiFormText t;
    t.setUtf16(texts[i].c_str());
    ASSERT_EQ(std::string(t.getUtf8()), utf8[i].bytes.substr(bom ? 3 : 0)) << i;
    // Python's way back agrees with the text itself; the UTF-8 setter drops a
    // leading byte-order mark.
    ASSERT_EQ(utf16[i].bytes, utf16Bytes(texts[i])) << i;
    std::u16string expected = texts[i];
    if (!expected.empty() && expected[0] == u'\uFEFF') expected.erase(0, 1);
    MultiFormText u;
    u.setUtf8(utf8[i].bytes.c_str());
    ASSERT_EQ(u16(u.getUtf16()), expected) << i;
    EXPECT_EQ(std::string(u.getUtf8()), utf8[i].bytes.substr(bom ? 3 : 0)) << i;
  }
}

struct AnsiPageCase {
  int page;
  bool doubleByte;
};
const AnsiPageCase kPages[] = {{1250, false}, {1251, false}, {1252, false}, {1253, false},
                               {932, true},   {936, true},   {949, true},   {950, true}};

// Every byte and every lead/trail pair set as ANSI text gives Python's
// character; bytes Python has no character for are the tables' own choice,
// and the exceptions file lists where the tables knowingly differ.
TEST(MultiFormTextOracle, AnsiBytesDecodeAsPythonDoes) {
  const auto exceptions = codepage_test::readExceptions();
  for (const AnsiPageCase& c : kPages) {
    AnsiPage page(c.page);
    std::vector<std::string> inputs;
    for (int b = 1; b < 256; ++b) inputs.push_back(std::string(1, char(b)));
    if (c.doubleByte)
      for (int lead = 0x81; lead < 0xFF; ++lead)
        for (int trail = 0x40; trail < 0xFF; ++trail) inputs.push_back({char(lead), char(trail)});
    Oracle oracle;
    for (const auto& in : inputs) oracle.ask("dec:cp" + std::to_string(c.page), in);
    const auto answers = oracle.answers();
    int compared = 0, differ = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!answers[i].whole) continue;
      MultiFormText t;
      t.setAnsiBytes(inputs[i].data(), static_cast<std::uint32_t>(inputs[i].size()));
      ++compared;
      if (std::string(t.getUtf8()) == answers[i].bytes) continue;
      const auto known = exceptions.find(c.page);
      if (known != exceptions.end() && known->second.count(inputs[i])) continue;
      ++differ;
      ADD_FAILURE() << "page " << c.page << " bytes " << charset_test::hex(inputs[i]) << ": "
                    << charset_test::hex(t.getUtf8()) << " vs Python " << charset_test::hex(answers[i].bytes);
      if (differ > 20) return;
    }
    EXPECT_GT(compared, c.doubleByte ? 5000 : 200) << c.page;
  }
}

// Random Unicode: fitsAnsi is true exactly when Python's strict encoding
// succeeds, and the (lossy) ANSI form is Python's encoding with the
// characters it cannot hold left out. Python's one-way mappings (U+00A5 to
// 5C in 932, U+301C to 8160, ...: bytes that decode to another character)
// count as no form, as they do here.
TEST(MultiFormTextOracle, AnsiFitAndLossyFormAgreeWithPython) {
  const auto exceptions = codepage_test::readExceptions();
  std::mt19937 gen(1252);
  for (const AnsiPageCase& c : kPages) {
    AnsiPage page(c.page);
    std::vector<std::u16string> texts;
    Oracle oracle;
    for (int i = 0; i < 1500; ++i) {
      std::u16string s;
      const int n = 1 + static_cast<int>(gen() % 6);
      for (int k = 0; k < n; ++k) {
        // Mostly characters the page may hold: its own range, Latin, CJK.
        const std::uint32_t pick = gen() % 4;
        char16_t u = pick == 0   ? static_cast<char16_t>(0x20 + gen() % 0x5F)
                     : pick == 1 ? static_cast<char16_t>(0xA0 + gen() % 0x3A0)
                     : pick == 2 ? static_cast<char16_t>(0x3000 + gen() % 0x100)
                                 : static_cast<char16_t>(0x4E00 + gen() % 0x5000);
        s += u;
      }
      texts.push_back(s);
      MultiFormText t;
      t.setUtf16(s.c_str());
      oracle.ask("enc:cp" + std::to_string(c.page), t.getUtf8());
    }
    const auto answers = oracle.answers();
    int differ = 0;
    for (std::size_t i = 0; i < texts.size() && differ <= 20; ++i) {
      MultiFormText t;
      t.setUtf16(texts[i].c_str());
      const bool fits = t.fitsAnsi();
      const std::string ansi = t.getAnsi();
      if (fits == answers[i].whole && ansi == answers[i].bytes) continue;
      // A character mapped otherwise by the tables on purpose: its bytes
      // stand in our form (we map it, Python does not) or in Python's (the
      // tables give those bytes to another character, e.g. the user-defined
      // areas that Windows maps to the Private Use Area).
      bool known = false;
      for (const std::string& bytes :
           exceptions.count(c.page) ? exceptions.at(c.page) : std::set<std::string>())
        known = known || ansi.find(bytes) != std::string::npos ||
                answers[i].bytes.find(bytes) != std::string::npos;
      if (known) continue;
      ++differ;
      ADD_FAILURE() << "page " << c.page << " text " << charset_test::hex(utf16Bytes(texts[i])) << ": fits "
                    << fits << " " << charset_test::hex(ansi) << " vs Python " << answers[i].whole << " "
                    << charset_test::hex(answers[i].bytes);
    }
  }
}

// The generic two-step path gives what getEncoded gives for the code pages
// with tables, UTF-8 and UTF-16LE, whichever form the text is held in, with
// the same verdict for characters the target lacks; where every character
// has a form in 1252, both equal Python's cp1252 bytes.
TEST(MultiFormTextOracle, GenericPathEqualsGetEncoded) {
  std::mt19937 gen(177);
  const int pages[] = {1252, 932, 936, 65001, 1200};
  std::vector<std::u16string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::u16string s = randomText(gen);
    // Every third text mostly from the ranges the CJK pages hold.
    if (i % 3 == 0) {
      s.clear();
      const int n = static_cast<int>(gen() % 16);
      for (int k = 0; k < n; ++k) {
        const std::uint32_t pick = gen() % 4;
        s += pick == 0   ? static_cast<char16_t>(0x20 + gen() % 0x5F)
             : pick == 1 ? static_cast<char16_t>(0xA0 + gen() % 0x180)
             : pick == 2 ? static_cast<char16_t>(0x3000 + gen() % 0x100)
                         : static_cast<char16_t>(0x4E00 + gen() % 0x5000);
      }
    }
    texts.push_back(s);
  }
  Oracle oracle;
  for (const auto& s : texts) {
    MultiFormText t;
    t.setUtf16(s.c_str());
    oracle.ask("enc:cp1252", t.getUtf8());
  }
  const auto cp1252 = oracle.answers();
  int fitting = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (int form = 0; form < 3; ++form) {
      MultiFormText t;
      t.setUtf16(texts[i].c_str());
      if (form == 1) {
        const std::string utf8 = t.getUtf8();
        t.setUtf8(utf8.c_str());
      } else if (form == 2) {
        if (!t.fitsAnsi()) continue;
        const std::string ansi = t.getAnsi();
        t.setAnsi(ansi.c_str());
      }
      for (int page : pages) {
        CharsetSpec spec;
        spec.setByCodePage(page);
        ByteBuffer viaConvert, viaGeneric;
        const bool convertOk = t.getEncoded(spec, viaConvert);
        const bool genericOk = t.getEncodedGeneric(spec, viaGeneric);
        ASSERT_EQ(genericOk, convertOk) << "page " << page << " form " << form << " text " << i;
        ASSERT_EQ(charset_test::hex(text_forms::bytes(viaGeneric)), charset_test::hex(text_forms::bytes(viaConvert)))
            << "page " << page << " form " << form << " text " << i;
        if (page == 1252 && cp1252[i].whole) {
          ++fitting;
          ASSERT_TRUE(genericOk) << i;
          ASSERT_EQ(charset_test::hex(text_forms::bytes(viaGeneric)), charset_test::hex(cp1252[i].bytes)) << i;
        }
      }
    }
  }
  EXPECT_GT(fitting, 300);
  // The targets that only the converter's special paths write: the generic
  // path says so and writes nothing.
  for (int page : {1201, 65000, 50220, 50225}) {
    MultiFormText t;
    t.setUtf8("ab");
    CharsetSpec spec;
    spec.setByCodePage(page);
    ByteBuffer viaConvert, viaGeneric;
    EXPECT_TRUE(t.getEncoded(spec, viaConvert)) << page;
    EXPECT_GT(viaConvert.getSize(), 0u) << page;
    EXPECT_FALSE(t.getEncodedGeneric(spec, viaGeneric)) << page;
    EXPECT_EQ(viaGeneric.getSize(), 0u) << page;
  }
}

}  // namespace
}  // namespace complib
