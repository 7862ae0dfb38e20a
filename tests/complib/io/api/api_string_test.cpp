// ApiString: narrow and wide twins over random texts, files against
// Python's codecs, splitting against the TextBuffer splitters, UTF-16
// positions, the charset encodings against Python, and case changes on
// letters outside the Latin-1 upper half.
#include "complib/io/api_string.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../platform/fs/scratch_dir.h"
#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"
#include "complib/core/win_types.h"
#include "complib/io/api_string_list.h"
#include "complib/markup/string_list.h"

namespace complib {
namespace {

// Collects standard output only. The exit status is dropped, so a command that fails shows as
// missing or short output, and an unopened pipe as an empty string.
std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Texts cross the command line and come back as hex, so quotes, line ends and non-ASCII bytes need
// no escaping. The loop variable is unsigned to keep the index in range: E9 gives d[14] and d[9],
// "e9".
std::string hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The inverse of hex. It reads whole pairs, so a single digit left at the end is ignored.
std::string unhex(const std::string& h) {
  std::string s;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// Runs the Python script named by the build's macros and returns its output by lines. Arguments
// are wrapped in single quotes without escaping, so none may contain one. Empty lines are kept,
// which holds the answers at their expected indices, and a last line without a line end still
// counts.
std::vector<std::string> oracle(const std::vector<std::string>& args) {
  std::string cmd = std::string(PYTHON3) + " " + API_ORACLE;
  for (const auto& a : args) cmd += " '" + a + "'";
  std::vector<std::string> lines;
  const std::string out = shell(cmd);
  std::size_t i = 0;
  while (i < out.size()) {
    std::size_t e = out.find('\n', i);
    if (e == std::string::npos) e = out.size();
    lines.push_back(out.substr(i, e - i));
    i = e + 1;
  }
  return lines;
}

// A file that cannot be opened reads as empty, so a save that wrote nothing fails the comparison
// of contents instead of stopping the run.
std::string readAll(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

void writeAll(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A random text as UTF-16; astral characters only when the flag is set,
// else characters code page 1252 holds.
std::u16string randomText(std::mt19937& rng, bool utf8) {
  // Each of these has a 1252 form, so narrowOf loses nothing in the rounds without the flag. The *
  // and ? let random texts act as wildcard patterns. The - 1 below keeps the terminating NUL out
  // of the draw.
  static const char16_t cp1252[] = u"abcXYZ 09,.-*?\u00e9\u00c9\u00fc\u0160\u0161\u20ac\u0152\u00ff\u0178";
  std::u16string s;
  // Zero to eleven draws: empty texts and empty arguments are part of the test, and a text of
  // astral characters can reach 22 units.
  const int n = static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    if (!utf8) {
      s += cp1252[rng() % (std::size(cp1252) - 1)];
    } else if (rng() % 4 == 0) {
      // Split into a surrogate pair by hand. For U+1F600 the offset is F600; its upper bits, 3D,
      // give D83D and its lower ten bits, 200, give DE00.
      const char32_t c = 0x1F600 + rng() % 80;
      s += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      s += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      const char16_t pool[] = u"ab\u00e9\u4e2d\u0416 *";
      s += pool[rng() % (std::size(pool) - 1)];
    }
  }
  return s;
}

// The narrow form of a UTF-16 text by the flag.
std::string narrowOf(const std::u16string& w, bool utf8) {
  // The pointers returned by m go into its own buffers, so the result is a std::string, copied
  // before m is destroyed.
  MultiFormText m;
  m.setUtf16(w.c_str());
  return utf8 ? m.getUtf8() : m.getAnsi();
}

// Two objects start from the same text, one fed through the narrow calls and one through the
// UTF-16 calls, and must agree after each operation. Even rounds read narrow text as UTF-8, odd
// ones as 1252. The seed is fixed, so the round number printed on failure leads back to the same
// texts.
TEST(ApiStringPairs, NarrowAndWideTwinsAgree) {
  std::mt19937 rng(3112);
  for (int round = 0; round < 300; ++round) {
    const bool utf8 = round % 2 == 0;
    const std::u16string base = randomText(rng, utf8), arg = randomText(rng, utf8),
                         arg2 = randomText(rng, utf8);
    const std::string nb = narrowOf(base, utf8), na = narrowOf(arg, utf8), na2 = narrowOf(arg2, utf8);
    ApiString n, w;
    n.setUtf8Flag(utf8);
    w.setUtf8Flag(utf8);
    n.setString(nb.c_str());
    w.setString(base.c_str());
    // An assertion, since the comparisons that follow mean nothing when the starting texts differ.
    ASSERT_STREQ(n.getUtf8(), w.getUtf8()) << round;
    EXPECT_EQ(n.beginsWith(na.c_str()), w.beginsWith(arg.c_str())) << round;
    EXPECT_EQ(n.endsWith(na.c_str()), w.endsWith(arg.c_str())) << round;
    EXPECT_EQ(n.indexOf(na.c_str()), w.indexOf(arg.c_str())) << round;
    EXPECT_EQ(n.contains(na.c_str()), w.contains(arg.c_str())) << round;
    EXPECT_EQ(n.containsNoCase(na.c_str()), w.containsNoCase(arg.c_str())) << round;
    EXPECT_EQ(n.equals(na.c_str()), w.equals(arg.c_str())) << round;
    EXPECT_EQ(n.equalsNoCase(na.c_str()), w.equalsNoCase(arg.c_str())) << round;
    EXPECT_EQ(n.matchesWildcard(na.c_str()), w.matchesWildcard(arg.c_str())) << round;
    EXPECT_EQ(n.matchesWildcardNoCase(na.c_str()), w.matchesWildcardNoCase(arg.c_str())) << round;
    // between returns a new object that the caller must delete, or null when a marker is not
    // found. Both forms have to agree on null before either result is read.
    std::unique_ptr<ApiString> bn(n.between(na.c_str(), nullptr, na2.c_str()));
    std::unique_ptr<ApiString> bw(w.between(arg.c_str(), nullptr, arg2.c_str()));
    ASSERT_EQ(bn == nullptr, bw == nullptr) << round;
    if (bn) {
      EXPECT_STREQ(bn->getUtf8(), bw->getUtf8()) << round;
    }
    // From here on the calls edit the texts in place. Each one must be applied to both objects, in
    // the same order, or the later comparisons run on different texts.
    EXPECT_EQ(n.replaceAll(na.c_str(), na2.c_str()), w.replaceAll(arg.c_str(), arg2.c_str())) << round;
    EXPECT_STREQ(n.getUtf8(), w.getUtf8()) << round;
    EXPECT_EQ(n.replaceFirst(na2.c_str(), na.c_str()), w.replaceFirst(arg2.c_str(), arg.c_str())) << round;
    n.append(na.c_str());
    w.append(arg.c_str());
    n.prepend(na2.c_str());
    w.prepend(arg2.c_str());
    EXPECT_STREQ(n.getString(), w.getString()) << round;
    // With the flag set, getString already gave the UTF-8 form. Without it the line above compared
    // 1252 bytes, so the UTF-8 form needs its own check.
    if (!utf8) {
      EXPECT_STREQ(n.getUtf8(), w.getUtf8()) << round;
    }
  }
}

// setString and getString follow the flag, while getUtf8 and getAnsi name their form and do not. A
// copy takes over the text but starts with the flag off.
TEST(ApiStringFlag, NarrowTextFollowsTheFlag) {
  ApiString s;
  s.setString("caf\xE9");
  EXPECT_STREQ(s.getUtf8(), "caf\xC3\xA9");
  s.setUtf8Flag(true);
  s.setString("caf\xC3\xA9");
  EXPECT_STREQ(s.getAnsi(), "caf\xE9");
  EXPECT_STREQ(s.getString(), "caf\xC3\xA9");
  ApiString copy(s);
  EXPECT_FALSE(copy.getUtf8Flag());
  EXPECT_STREQ(copy.getUtf8(), "caf\xC3\xA9");
  // isOwnBuffer goes by address: it knows a pointer the object handed out and rejects a literal
  // from elsewhere.
  EXPECT_TRUE(s.isOwnBuffer(s.getUtf8()));
  EXPECT_FALSE(s.isOwnBuffer("caf"));
}

// A calendar record appended as local time and as UTC names, in Python's
// reading of the RFC 822 text, the instant Python makes of the same fields
// in the same zone.
TEST(ApiStringDates, RecordsReadAsLocalAndAsUtcMatchPython) {
  // Copied at once, because setenv may invalidate the pointer from getenv. The pointer is used
  // later only to tell an unset variable from an empty one, so that each is restored as it was.
  const char* oldTz = std::getenv("TZ");
  const std::string savedTz = oldTz ? oldTz : "";
  struct Fields {
    int y, mo, d, h, mi, s;
  };
  std::vector<std::string> args{"dates"}, labels;
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York", "Asia/Kolkata"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // Four zones with four dates make 16 records. They cover a leap day, the end of a day and of a
    // year, a half-hour offset and summer time: 23:59:59 on 1 July in New York is 03:59:59 on 2
    // July in UTC.
    for (const Fields& f : {Fields{2026, 12, 12, 10, 20, 30}, Fields{2024, 7, 1, 23, 59, 59},
                            Fields{2000, 2, 29, 0, 0, 0}, Fields{1999, 12, 31, 12, 0, 1}}) {
      SystemTime st;
      st.year = static_cast<std::uint16_t>(f.y);
      st.month = static_cast<std::uint16_t>(f.mo);
      st.day = static_cast<std::uint16_t>(f.d);
      st.hour = static_cast<std::uint16_t>(f.h);
      st.minute = static_cast<std::uint16_t>(f.mi);
      st.second = static_cast<std::uint16_t>(f.s);
      ApiString local, utc;
      local.appendDate(st);
      utc.appendDateUtc(st);
      for (int v : {f.y, f.mo, f.d, f.h, f.mi, f.s}) args.push_back(std::to_string(v));
      // The zone goes in front of the six numbers just pushed, so each record is nine arguments:
      // zone, year, month, day, hour, minute, second, the text made as UTC and the text made as
      // local time.
      args.insert(args.end() - 6, zone);
      args.push_back(utc.getUtf8());
      args.push_back(local.getUtf8());
      labels.push_back(std::string(zone) + ": " + utc.getUtf8() + " | " + local.getUtf8());
    }
  }
  // Restored before the script runs, which inherits the environment, and before the first
  // assertion, which would leave the test early with the last zone still set.
  if (oldTz)
    ::setenv("TZ", savedTz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  const std::vector<std::string> got = oracle(args);
  // Four lines per record, so 16 records need 64. The count is asserted first because the loop
  // indexes up to 4 * i + 3.
  ASSERT_EQ(got.size(), 4 * labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(got[4 * i + 2], got[4 * i]) << labels[i];
    EXPECT_EQ(got[4 * i + 3], got[4 * i + 1]) << labels[i];
  }
}

// The file bytes are compared with Python's encoding, then loaded back. The table also fixes the
// name rules: utf-8 is written with a mark, utf-16 means little endian with a mark, and a null or
// unknown name falls back to the ANSI page, 1252 here.
TEST(ApiStringFiles, SaveAndLoadMatchPythonEncode) {
  ScratchDir dir("apistr");
  const std::string text = "cafe \xE6\x97\xA5\xE6\x9C\xAC";  // not for 1252
  const std::string latin = "caf\xC3\xA9 \xE2\x82\xAC";
  struct Case {
    const char* ours;
    const char* python;
    bool latinOnly;
  } cases[] = {
      {"utf-8", "utf-8-bom", false},
      {"utf-16", "utf-16-le-bom", false},
      {"utf-16le", "utf-16-le-bom", false},
      {"utf-16be", "utf-16-be-bom", false},
      {"shift_jis", "shift_jis", false},
      {"windows-1252", "cp1252", true},
      {"ansi", "cp1252", true},
      {nullptr, "cp1252", true},
      {"no-such-charset", "cp1252", true},
  };
  // The mode, the text as hex, then one codec for each case that uses this text. The two Japanese
  // characters have no 1252 form, so the 1252 cases go into a second request with their own text.
  std::vector<std::string> args = {"save", hex(text)};
  std::vector<std::string> latinArgs = {"save", hex(latin)};
  for (const auto& c : cases) (c.latinOnly ? latinArgs : args).push_back(c.python);
  const auto want = oracle(args), latinWant = oracle(latinArgs);
  std::size_t k = 0, kl = 0;
  for (const auto& c : cases) {
    const std::string& source = c.latinOnly ? latin : text;
    // Each request is answered in the order of its own cases, so each needs its own counter. The
    // windows-1252 case is sixth in the table but takes latinWant[0]. A short answer makes at()
    // throw instead of reading past the end.
    const std::string& expected = c.latinOnly ? latinWant.at(kl++) : want.at(k++);
    const std::string name = c.ours ? c.ours : "null";
    ApiString s;
    s.setUtf8Flag(true);
    s.setString(source.c_str());
    const std::string path = dir / ("f-" + name);
    EXPECT_TRUE(s.saveFile(path.c_str(), c.ours)) << name;
    EXPECT_EQ(hex(readAll(path)), expected) << name;
    ApiString back;
    back.setUtf8Flag(true);
    ASSERT_TRUE(back.loadFile(path.c_str(), c.ours)) << name;
    std::string got = back.getUtf8();
    // Loading keeps a UTF-16 mark as a character; UTF-8 drops its own.
    if (got.rfind("\xEF\xBB\xBF", 0) == 0) got = got.substr(3);
    EXPECT_EQ(got, source) << name;
  }
  // A text 1252 cannot hold: what converts is written, and the answer is
  // false.
  ApiString wide;
  wide.setUtf8Flag(true);
  wide.setString(text.c_str());
  for (const char* name : {"ansi", "windows-1252"}) {
    const std::string path = dir / (std::string("lossy-") + name);
    EXPECT_FALSE(wide.saveFile(path.c_str(), name)) << name;
    // Only the five ASCII bytes in front are compared; what stands in for the two characters that
    // do not convert is left open.
    EXPECT_EQ(readAll(path).substr(0, 5), "cafe ") << name;
  }
  // A failed load must leave the earlier text in place.
  EXPECT_FALSE(wide.loadFile((dir / "missing").c_str(), "utf-8"));
  EXPECT_STREQ(wide.getUtf8(), text.c_str());
}

TEST(ApiStringFiles, LoadFileCharsetRules) {
  ScratchDir dir("apiload");
  // The three mark bytes are dropped on loading, so only "x" and the two bytes of the accented
  // letter remain.
  writeAll(dir / "bom", "\xEF\xBB\xBFx\xC3\xA9");
  ApiString s;
  s.setUtf8Flag(true);
  ASSERT_TRUE(s.loadFile((dir / "bom").c_str(), "utf-8"));
  EXPECT_STREQ(s.getUtf8(), "x\xC3\xA9");
  writeAll(dir / "ansi", "x\xE9");
  // An unknown name does not fail the load: the file is read by the ANSI page, where E9 becomes C3
  // A9.
  ASSERT_TRUE(s.loadFile((dir / "ansi").c_str(), "bogus-name"));
  EXPECT_STREQ(s.getUtf8(), "x\xC3\xA9");
  ASSERT_TRUE(s.loadFile((dir / "ansi").c_str(), "iso-8859-15"));
  EXPECT_STREQ(s.getUtf8(), "x\xC3\xA9");
  ASSERT_TRUE(s.loadFile(u"/nonexistent-dir/x", u"utf-8") == false);
}

// Takes ownership of the list and deletes it once the strings are copied. A null list becomes
// "(null)", so it cannot pass for an empty one.
std::vector<std::string> listOf(ApiStringList* list) {
  std::vector<std::string> out;
  if (list == nullptr) return {"(null)"};
  for (int i = 0; i < list->Count(); ++i) out.push_back(list->list()->cstrAt(i));
  delete list;
  return out;
}

// Builds the expected parts from the plain splitter, which has no option to leave out empty ones,
// so that filter is applied here. Strings are copied out first; ownership is then switched on
// ahead of deleteAll so that the parts go with the array.
std::vector<std::string> partsOf(PtrArray& parts, bool keepEmpty) {
  std::vector<std::string> out;
  for (int i = 0; i < parts.getSize(); ++i) {
    TextBuffer* t = parts.stringAt(i);
    if (t->getSize() != 0 || keepEmpty) out.push_back(t->getString());
  }
  parts.setOwnsItems(true);
  parts.deleteAll();
  return out;
}

TEST(ApiStringSplit, WrapsTheTextBufferSplitters) {
  const char* texts[] = {"a,,b", ",a,\"b,c\",\\,d,", "", "one", "x y\t\"q r\" \\ z", "p(q) r;s"};
  for (const char* t : texts)
    for (bool keepEmpty : {true, false})
      for (bool quotes : {true, false}) {
        // Six texts under four settings. split gets opposite values for its last two flags and
        // splitAtAnyOf gets equal ones, so between them the four pairs of flags occur.
        ApiString s;
        s.setUtf8Flag(true);
        s.setString(t);
        TextBuffer buf(t);
        PtrArray a, b;
        buf.split(a, ',', quotes, !quotes);
        EXPECT_EQ(listOf(s.split(',', quotes, !quotes, keepEmpty)), partsOf(a, keepEmpty)) << t;
        buf.splitAtAnyOf(b, ", ", quotes, quotes);
        EXPECT_EQ(listOf(s.splitAtAnyOf(", ", quotes, quotes, keepEmpty)), partsOf(b, keepEmpty)) << t;
      }
  ApiString two;
  two.setString("a,,b");
  // The two commas enclose an empty part: three parts when it is kept, two when it is not.
  EXPECT_EQ(listOf(two.split(',', false, false, true)).size(), 3u);
  EXPECT_EQ(listOf(two.split(',', false, false, false)).size(), 2u);
  ApiString words;
  words.setString(" one  \"two three\"\tfour ");
  // A run of blanks yields no empty words, and a quoted stretch stays one word with its quotes.
  EXPECT_EQ(listOf(words.splitWords()), (std::vector<std::string>{"one", "\"two three\"", "four"}));
  ApiString code;
  code.setString("f(x, y)");
  // The punctuation characters come back as tokens of their own, while the blank only separates.
  EXPECT_EQ(listOf(code.tokenize(u"(),")), (std::vector<std::string>{"f", "(", "x", ",", "y", ")"}));
  // Parts are kept even when equal: the list is not in unique mode.
  ApiString same;
  same.setString("a,a");
  EXPECT_EQ(listOf(same.split(',', false, false, false)).size(), 2u);
}

// Positions are UTF-16 units, not bytes or characters: a is 0, the astral character 1 and 2, b 3,
// é 4 and c 5. In UTF-8 bytes the text would be 9 long and b would stand at 5.
TEST(ApiStringPositions, CountUtf16UnitsOnAstralTexts) {
  ApiString s;
  s.setUtf8Flag(true);
  s.setString(
      "a\xF0\x9F\x98\x80"
      "b\xC3\xA9"
      "c");  // a U+1F600 b é c: 6 units
  EXPECT_EQ(s.getUtf16Length(), 6);
  EXPECT_EQ(s.indexOf("b"), 3);
  EXPECT_EQ(s.indexOf(u"c"), 5);
  std::unique_ptr<ApiString> sub(s.substring(1, 2));
  EXPECT_STREQ(sub->getUtf8(), "\xF0\x9F\x98\x80");
  // A length of -1 means up to the end.
  std::unique_ptr<ApiString> tail(s.substring(3, -1));
  EXPECT_STREQ(tail->getUtf8(),
               "b\xC3\xA9"
               "c");
  // A start past the end gives an empty object, not null, unlike between, which gives null for a
  // missing marker.
  std::unique_ptr<ApiString> beyond(s.substring(9, 1));
  ASSERT_NE(beyond, nullptr);
  EXPECT_TRUE(beyond->isEmpty());
  std::unique_ptr<ApiString> ch(s.charAtString(4));
  EXPECT_STREQ(ch->getUtf8(), "\xC3\xA9");
  std::unique_ptr<ApiString> mid(s.between("a", nullptr, "c"));
  EXPECT_STREQ(mid->getUtf8(),
               "\xF0\x9F\x98\x80"
               "b\xC3\xA9");
  EXPECT_EQ(s.between("a", "b", "zz"), nullptr);
  EXPECT_EQ(s.between("q", nullptr, nullptr), nullptr);
  ApiString marker;
  marker.setUtf8Flag(true);
  marker.setString("b");
  // Returns the unit position of the marker and cuts the text there, marker included; -1 means it
  // was not found.
  EXPECT_EQ(s.truncateAtFirst(marker), 3);
  EXPECT_STREQ(s.getUtf8(), "a\xF0\x9F\x98\x80");
  marker.setString("zz");
  EXPECT_EQ(s.truncateAtFirst(marker), -1);
}

TEST(ApiStringEncodings, MatchPython) {
  const std::string text = "caf\xC3\xA9 %41&?";
  const std::string url = "caf%C3%A9%20%41%2F%e2%82%ac";
  const auto want = oracle({"encodings", hex(text)});
  const auto urlWant = oracle({"encodings", hex(url)});
  // The answers are used by position: 0 is Base64 of the UTF-8 bytes, 1 their hex form, 2 the
  // percent-decoded bytes and 3 Base64 of the 1252 bytes.
  ASSERT_EQ(want.size(), 4u);
  ASSERT_EQ(urlWant.size(), 4u);
  ApiString s;
  s.setUtf8Flag(true);
  s.setString(text.c_str());
  s.base64Encode("utf-8");
  EXPECT_EQ(hex(s.getUtf8()), want[0]);
  // The calls work in place, so each decode is both a check and the reset that gives the next
  // encode its starting text.
  s.base64Decode("utf-8");
  EXPECT_EQ(s.getUtf8(), text);
  s.hexEncode(u"utf-8");
  EXPECT_EQ(hex(s.getUtf8()), want[1]);
  s.hexDecode("utf-8");
  EXPECT_EQ(s.getUtf8(), text);
  s.base64Encode("windows-1252");
  EXPECT_EQ(hex(s.getUtf8()), want[3]);
  s.base64Decode("windows-1252");
  EXPECT_EQ(s.getUtf8(), text);
  ApiString u;
  u.setUtf8Flag(true);
  u.setString(url.c_str());
  u.urlDecode("utf-8");
  EXPECT_EQ(hex(u.getUtf8()), urlWant[2]);
  u.setString(url.c_str());
  // The same escapes yield the same bytes, now read as 1252: %C3%A9 becomes two letters instead of
  // one. The expected text is therefore built from Python's bytes through setAnsiBytes.
  u.urlDecode("windows-1252");
  const std::string bytes = unhex(urlWant[2]);
  MultiFormText latin;
  latin.setAnsiBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  EXPECT_STREQ(u.getUtf8(), latin.getUtf8());
  s.setString("A&#66;&#x43;&amp;");
  s.numericRefDecode();
  EXPECT_STREQ(s.getUtf8(), "ABC&");
}

// No single offset links the cases: 8A goes to 9A, 9F to FF and C9 to E9.
TEST(ApiStringCase, LettersOutsideTheLatin1UpperHalfChange) {
  ApiString s;
  s.setAnsi("\x8A\x8C\x8E\x9F \xC9");  // Š Œ Ž Ÿ É under 1252
  s.toLower();
  EXPECT_STREQ(s.getAnsi(), "\x9A\x9C\x9E\xFF \xE9");
  s.toUpper();
  EXPECT_STREQ(s.getAnsi(), "\x8A\x8C\x8E\x9F \xC9");
  // The code pages are shared by the whole process, so 1250 must be set before setAnsi reads the
  // bytes, and 1252 with 437 put back for the tests that follow.
  ASSERT_TRUE(LibraryGlobals::setCodePages(1250, 852));
  ApiString c;
  c.setAnsi("\xA3\x8A\x8C\x8D\x8E\x8F\xA5\xBC");  // Ł Š Ś Ť Ž Ź Ą Ľ under 1250
  c.toLower();
  EXPECT_STREQ(c.getUtf8(), "\xC5\x82\xC5\xA1\xC5\x9B\xC5\xA5\xC5\xBE\xC5\xBA\xC4\x85\xC4\xBE");
  LibraryGlobals::setCodePages(1252, 437);
}

// There is no result to compare; the test passes when the call returns.
TEST(ApiStringGlobals, InitializeMultithreadedWarmsUp) {
  LibraryGlobals::initializeMultithreaded();
}

}  // namespace
}  // namespace complib
