// The HTML helpers: the documented edge cases byte for byte, cleanTag's
// exits and keys, numeric references against Python's html.unescape, and
// charset conversion against Python's codecs.
#include "complib/markup/html_helper.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../core/bytes/recording_log.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"

namespace complib {
namespace {

using test::RecordingLog;

// Checks the HTML helpers against fixed tables and against a Python script that acts as an oracle.
// The shell helper gathers a command's output, oracle() splits it into lines, and hex() and
// unhex() carry arbitrary bytes across the command line. The tests with tables build a fresh
// buffer for each row, call one helper and compare the text, and in places also the log or the
// detected charset. PYTHON3 and HTML_ORACLE must expand to strings naming the interpreter and the
// script.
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

// Two lowercase digits per byte keep quotes, NULs and non-ASCII bytes out of shell arguments; the
// bytes C3 A9 become "c3a9". The unsigned loop variable matters: a negative char would index
// outside the digit table.
std::string hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Reads digit pairs, so "c3a9" gives two bytes. A lone last digit is dropped, and std::stoi throws
// if a pair does not start with a hex digit.
std::string unhex(const std::string& h) {
  std::string s;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// Runs the script once with all arguments and returns its output lines. Empty lines are kept,
// since an empty result is a valid answer, and a last line without a newline still counts. If the
// command cannot start, the list is empty, which is why callers assert its size before they index
// it.
std::vector<std::string> oracle(const std::vector<std::string>& args) {
  std::string cmd = std::string(PYTHON3) + " " + HTML_ORACLE;
  // Single quotes keep an empty argument in its place, as the hex of a missing declaration needs.
  // An argument must not hold a single quote itself.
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

std::string bytesOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// Decodes the references in text into the code page given: 65001 is UTF-8, 1252 is Windows Latin.
// Lengths are passed along on both sides, so the result does not depend on a terminating NUL.
std::string decoded(const std::string& text, int page) {
  TextBuffer t;
  t.appendBytes(text.data(), static_cast<std::uint32_t>(text.size()));
  ByteBuffer out;
  SilentLog log;
  decodeNumericCharRefs(t, out, page, log);
  return bytesOf(out);
}

TEST(HtmlEdgeCases, DocumentedExamples) {
  TextBuffer hello("Hello");
  ensureHtmlSkeleton(hello);
  EXPECT_STREQ(hello.getString(), "<html><head></head><body>Hello</body></html>");

  // The '>' inside the quoted title does not end the tag; ending there would leave part of the
  // attribute in the output.
  TextBuffer strip("a<b title=\"x>y\">c");
  stripHtmlTags(strip);
  EXPECT_STREQ(strip.getString(), "ac");

  // Only numeric references are decoded. The named one stays as written, and so does the reference
  // below that has no semicolon.
  EXPECT_EQ(decoded("A&#66;&#x43;&amp;", 65001), "ABC&amp;");
  EXPECT_EQ(decoded("&#12", 65001), "&#12");

  TextBuffer charset;
  EXPECT_TRUE(sniffHtmlCharset(
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">", charset));
  EXPECT_STREQ(charset.getString(), "ISO-8859-1");
  TextBuffer none;
  // An XML declaration naming UTF-16 is not accepted as a result, while windows-1250 in the same
  // place is.
  EXPECT_FALSE(sniffHtmlCharset("<?xml version=\"1.0\" encoding=\"UTF-16\"?><html></html>", none));
  EXPECT_STREQ(none.getString(), "");
  TextBuffer xml;
  EXPECT_TRUE(sniffHtmlCharset("<?xml version=\"1.0\" encoding=\"windows-1250\"?><x/>", xml));
  EXPECT_STREQ(xml.getString(), "windows-1250");

  ByteBuffer doc;
  const std::string plain = "<p>caf\xC3\xA9</p>";
  doc.append(plain.data(), static_cast<std::uint32_t>(plain.size()));
  TextBuffer detected;
  SilentLog log;
  // With no declaration and no default charset the bytes are taken as UTF-8. The text itself is
  // unchanged, but the document still gains the skeleton and a META naming the target.
  EXPECT_TRUE(convertHtmlCharset(doc, "utf-8", nullptr, detected, log));
  EXPECT_STREQ(detected.getString(), "utf-8");
  EXPECT_EQ(bytesOf(doc),
            "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"></head><body>"
            "<p>caf\xC3\xA9</p></body></html>");
}

TEST(HtmlSkeleton, CompletesWhatIsMissing) {
  // Tags already present are not added twice. In the first row the opening tags come back in lower
  // case while the closing ones keep their capitals; in the fourth the closing body tag goes in
  // ahead of the existing closing html tag.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<HTML><BODY>x</BODY></HTML>", "<html><head></head><body>x</BODY></HTML>"},
      {"<body>x", "<html><head></head><body>x</body></html>"},
      {"<html><head><title>t</title></head><body>b</body></html>",
       "<html><head><title>t</title></head><body>b</body></html>"},
      {"<html><head></head>x</html>", "<html><head></head><body>x</body></html>"},
      {"", "<html><head></head><body></body></html>"},
  };
  for (const auto& c : cases) {
    TextBuffer d(c.in);
    ensureHtmlSkeleton(d);
    EXPECT_STREQ(d.getString(), c.out) << c.in;
  }
  // Inserting the META completes the body as well. Here the outer opening tag keeps its capitals,
  // but the head tags and the closing html tag come back in lower case.
  TextBuffer d("<HTML><HEAD></HEAD>x</HTML>");
  insertContentTypeMeta(d, "koi8-r");
  EXPECT_STREQ(
      d.getString(),
      "<HTML><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=koi8-r\"></head><body>"
      "x</body></html>");
}

TEST(HtmlCleanTag, ExitsAndTheirKeys) {
  // Builds the row for the attribute limit: 102 attributes go in, a0 to a100 come back, which is
  // 101, and the output ends without a closing '>'.
  std::string many = "<p";
  std::string manyWant = "<p";
  for (int i = 0; i < 102; ++i) {
    many += " a" + std::to_string(i) + "=v";
    if (i < 101) manyWant += " a" + std::to_string(i) + "=\"v\"";
  }
  // Each row pairs an output with the log key of the exit taken. Bare values gain double quotes,
  // or single quotes when they hold a double quote, as ab"c does. Single-quoted values keep their
  // quotes, and backslash-escaped double quotes become the quot entity. Blanks around '=' go away,
  // a line break inside a value becomes one space, and a missing final '>' is supplied.
  struct Case {
    std::string tag, out, key;
  } cases[] = {
      {"no tag here", "", "clean_tag_1"},
      {"<br >", "<br>", "clean_tag_2"},
      {"<br>", "<br>", "clean_tag_3"},
      {"<META http-equiv=Content-Type content=\"text/html; charset=x\">",
       "<META http-equiv=\"Content-Type\" content=\"text/html; charset=x\">", "clean_tag_4"},
      {"<a href='x.html' title = y>", "<a href='x.html' title=\"y\">", "clean_tag_4"},
      {"<a title=\"say \\\"hi\\\"\">", "<a title=\"say &quot;hi&quot;\">", "clean_tag_4"},
      {"<a x=ab\"c>", "<a x='ab\"c'>", "clean_tag_4"},
      {"<input checked disabled >", "<input checked disabled>", "clean_tag_6"},
      {"<a href=\"x\"", "<a href=\"x\">", "clean_tag_3"},
      {"<a\r\nhref=\"x\r\ny\">", "<a href=\"x y\">", "clean_tag_4"},
      {many + ">", manyWant, "clean_tag_5"},
  };
  for (const auto& c : cases) {
    TextBuffer out;
    RecordingLog log;
    cleanTag(c.tag.c_str(), out, &log);
    EXPECT_EQ(std::string(out.getString()), c.out) << c.tag;
    // One entry holds the tag as received and the second holds the output under the exit's key.
    // The assertion stops the test before entries[1] is read from a shorter list.
    ASSERT_EQ(log.entries.size(), 2u) << c.tag;
    EXPECT_EQ(log.entries[0], (RecordingLog::Entry{"data", "cleaning_tag", c.tag}));
    EXPECT_EQ(log.entries[1], (RecordingLog::Entry{"data", c.key, c.out})) << c.tag;
  }
}

TEST(HtmlAttributes, QuotedValuesOnly) {
  // Names match in any case and values are trimmed, with backslashes turned into slashes. A bare
  // or unclosed value yields an empty result. In the last row the name is found inside data-href,
  // so "d" wins over the later "h".
  struct Case {
    const char* tag;
    const char* name;
    const char* want;
  } cases[] = {
      {"<a HREF=\" x\\y.html \">", "href", "x/y.html"},
      {"<a href='single'>", "href", "single"},
      {"<a href=bare>", "href", ""},
      {"<a href=\"open>", "href", ""},
      {"<a data-href=\"d\" href=\"h\">", "href", "d"},
  };
  for (const auto& c : cases) {
    // The buffer starts with old text so that a row expecting an empty result also proves that the
    // helper clears it.
    TextBuffer out("stale");
    getAttributeValue(c.tag, c.name, out);
    EXPECT_STREQ(out.getString(), c.want) << c.tag;
  }
  // The spaced variant wants a blank before the name, so it passes over data-href and finds "h"
  // where the plain one gives "d".
  TextBuffer out;
  getSpacedAttributeValue("<a data-href=\"d\" href=\"h\">", "href", out);
  EXPECT_STREQ(out.getString(), "h");
}

TEST(HtmlMetas, TitleMetasBaseAndRefresh) {
  const char* doc =
      "<html><head><TITLE> The title </TITLE><meta name=description content=\"About it\">"
      "<meta name=\"keywords\" content=\"a, b\"><base href=\"http://h/d/\">"
      "<meta http-equiv=refresh content=\"5; URL=http://next/\"></head></html>";
  MultiFormText m;
  m.setUtf8(doc);
  MultiFormText out;
  // This form trims the title; getHtmlTitleText below keeps the blanks around it.
  getHtmlTitle(m, out);
  EXPECT_STREQ(out.getUtf8(), "The title");
  TextBuffer text(doc), title;
  getHtmlTitleText(text, title);
  EXPECT_STREQ(title.getString(), " The title ");
  getMetaDescription(m, out);
  EXPECT_STREQ(out.getUtf8(), "About it");
  getMetaKeywords(m, out);
  EXPECT_STREQ(out.getUtf8(), "a, b");
  TextBuffer href;
  EXPECT_TRUE(getBaseHref(text, href));
  EXPECT_STREQ(href.getString(), "http://h/d/");
  // The target is what follows "URL=" in the refresh content, without the delay of 5 before it.
  EXPECT_TRUE(getMetaRefreshUrl(m, out));
  EXPECT_STREQ(out.getUtf8(), "http://next/");
  TextBuffer other("<title x>t2</title>"), t2;
  getHtmlTitleText(other, t2);
  EXPECT_STREQ(t2.getString(), "t2");
  // A refresh with a delay but no URL returns false and must also clear the old output.
  TextBuffer noUrl("<meta http-equiv=refresh content=\"5\">"), url("stale");
  ByteBuffer bytes;
  bytes.append(noUrl.getString(), noUrl.getSize());
  EXPECT_FALSE(getMetaRefreshUrlBytes(bytes, url));
  EXPECT_STREQ(url.getString(), "");
  // The two removals are separate: the first takes out base tags in either case and leaves the
  // meta, which the second then removes.
  TextBuffer tags("a<base href=\"x\">b<BASE target=y>c<meta http-equiv=\"content-type\" content=\"t\">d");
  removeBaseTags(tags);
  EXPECT_STREQ(tags.getString(), "abc<meta http-equiv=\"content-type\" content=\"t\">d");
  removeContentTypeMetas(tags);
  EXPECT_STREQ(tags.getString(), "abcd");
}

TEST(HtmlLatin1, ConvertsOnlyWhatIsNotUtf8) {
  SilentLog log;
  TextBuffer latin("caf\xE9");
  latin1ToUtf8IfNeeded(latin, log);
  EXPECT_STREQ(latin.getString(), "caf\xC3\xA9");
  // The second call gets text that is already UTF-8. Converting it again would encode each of the
  // bytes C3 and A9 by itself and garble the letter.
  latin1ToUtf8IfNeeded(latin, log);
  EXPECT_STREQ(latin.getString(), "caf\xC3\xA9");
  TextBuffer ascii("plain");
  latin1ToUtf8IfNeeded(ascii, log);
  EXPECT_STREQ(ascii.getString(), "plain");
}

TEST(HtmlCharRefs, NumericReferencesMatchPythonUnescape) {
  // The fixed seed gives the same texts on each run with this generator, so a failure can be
  // repeated.
  std::mt19937 rng(113);
  std::vector<std::string> texts;
  for (int round = 0; round < 60; ++round) {
    std::string t;
    for (int k = 0; k < 30; ++k) {
      switch (rng() % 6) {
        case 0:
          t += "&#" + std::to_string(rng() % 100000) + ";";
          break;
        case 1: {
          char b[16];
          std::snprintf(b, sizeof b, rng() % 2 ? "&#x%X;" : "&#x%x;",
                        static_cast<unsigned>(rng() % 0x110000));
          // Three characters of prefix, five digits and the semicolon make nine. A value from
          // 0x100000 up has six digits and is left out, because a long reference may stay
          // undecoded here, as the six-digit decimal one in the next test does.
          if (std::string(b).size() <= 9) t += b;
          break;
        }
        case 2:
          t += "plain \xC3\xA9\xE2\x82\xAC ";
          break;
        case 3:
          t += "&#" + std::to_string(rng() % 0x20) + ";";
          break;
        case 4:
          t += "&#x" + std::to_string(0xD800 + rng() % 0x800) + ";";
          break;
        default:
          t += "&#65";
          t += "x";
          break;  // no ';': stays as written
      }
    }
    texts.push_back(t);
  }
  // All texts go to one Python process, which answers with one line per text, so want[i] belongs
  // to texts[i].
  std::vector<std::string> args = {"unescape"};
  for (const auto& t : texts) args.push_back(hex(t));
  const auto want = oracle(args);
  ASSERT_EQ(want.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(hex(decoded(texts[i], 65001)), want[i]) << texts[i];
}

TEST(HtmlCharRefs, AstralValuesAndInvalidOnes) {
  // Zero and a surrogate become U+FFFD, the bytes EF BF BD. A reference with no digits vanishes
  // once its semicolon is seen, while one that never reaches a semicolon stays. FFFFF is the
  // largest value that five hex digits can hold.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#128512;", "&#128512;"},  // six digits: unfinished
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#xFFFFF;", "\xF3\xBF\xBF\xBF"},
      {"&#;x", "x"},
      {"&#x;y", "y"},
      {"a&b", "a&b"},
      {"&#x41", "&#x41"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in, 65001), c.out) << c.in;
}

TEST(HtmlCharRefs, PlainTextIsNeverCutInsideACharacter) {
  // Into 1252: plain text converts in pieces; an accented letter that
  // straddles a piece boundary stays one character.
  for (int pad = 30; pad < 45; ++pad) {
    // Growing the pad from 30 to 44 moves the two-byte letter and the three-byte euro sign across
    // a range of offsets, so that a piece boundary can fall inside either.
    const std::string text =
        std::string(static_cast<std::size_t>(pad), 'a') + "\xC3\xA9\xE2\x82\xAC" + "&#233;z";
    // In 1252 the letter is the single byte E9 and the euro sign is 80; the second E9 comes from
    // the reference to 233.
    EXPECT_EQ(decoded(text, 1252), std::string(static_cast<std::size_t>(pad), 'a') + "\xE9\x80\xE9z") << pad;
  }
}

TEST(HtmlConvert, DocumentsAgainstPythonCodecs) {
  // In Shift_JIS the first three characters take two bytes each and the last, a half-width one,
  // takes a single byte, so both widths are converted.
  const std::string body = "<p>x \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB1</p>";
  const std::string latinBody = "<p>caf\xC3\xA9 na\xC3\xAFve</p>";
  struct Case {
    std::string meta;  // declaration in the document, "" for none
    std::string body;
    const char* source;  // the codec the bytes are in
    const char* def;     // default charset, null for none
    const char* target;
    const char* detected;
  } cases[] = {
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">", latinBody, "latin-1",
       nullptr, "utf-8", "iso-8859-1"},
      {"<meta http-equiv=Content-Type content=\"text/html; charset=Shift_JIS\">", body, "shift_jis", nullptr,
       "utf-8", "shift_jis"},
      {"<META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html;charset=utf-8\">", body, "utf-8", nullptr,
       "shift_jis", "utf-8"},
      {"", latinBody, "latin-1", "iso-8859-1", "utf-8", "iso-8859-1"},
      {"", body, "shift_jis", "Shift_JIS", "utf-8", "shift_jis"},
      {"", body, "utf-8", nullptr, "utf-8", "utf-8"},
      // A declaration that could be read at all is in no UTF-16 or UTF-32
      // document: the bytes are read as UTF-8, as browsers read them.
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-16\">", latinBody, "utf-8", nullptr,
       "windows-1252", "utf-16"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-32be\">", body, "utf-8", nullptr,
       "utf-8", "utf-32be"},
  };
  for (const auto& c : cases) {
    const std::string doc =
        "<html><head>" + c.meta + "<title>T</title></head><body>" + c.body + "</body></html>";
    // Python returns two hex lines: the document in the source codec, which becomes the input, and
    // the expected document after conversion.
    const auto py = oracle({"convert", hex(doc), c.source, hex(c.meta), c.target});
    ASSERT_EQ(py.size(), 2u) << doc;
    ByteBuffer bytes;
    const std::string in = unhex(py[0]);
    bytes.append(in.data(), static_cast<std::uint32_t>(in.size()));
    TextBuffer detected;
    SilentLog log;
    EXPECT_TRUE(convertHtmlCharset(bytes, c.target, c.def, detected, log));
    // The detected name comes back in lower case, whether it was declared in the document or
    // passed as the default: Shift_JIS is reported as shift_jis. With neither, it is utf-8.
    EXPECT_STREQ(detected.getString(), c.detected) << doc;
    EXPECT_EQ(hex(bytesOf(bytes)), py[1]) << doc;
  }
}

// A target charset that cannot hold every character: the document holds
// the rest (what Python's codec writes with errors="ignore") and the call
// says so, as every writer in a named charset does. An unknown target
// leaves the document UTF-8 and is false too. A charset that holds it all
// is true.
TEST(HtmlConvert, ATargetThatCannotHoldTheDocumentSaysSo) {
  // The body mixes an accented letter with two Japanese characters. ISO-8859-1 has only the former
  // and Shift_JIS only the latter, so each loses something different, while UTF-8 holds both.
  const std::string body = "<p>caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC</p>";
  const std::string doc = "<html><head><title>T</title></head><body>" + body + "</body></html>";
  struct Case {
    const char* target;  // ours and Python's
    bool fits;
  } cases[] = {{"iso-8859-1", false}, {"shift_jis", false}, {"utf-8", true}};
  for (const auto& c : cases) {
    // The empty hex argument stands for a document without a declaration, and "ignore" makes
    // Python drop what the target cannot hold.
    const auto py = oracle({"convert", hex(doc), "utf-8", hex(""), c.target, "ignore"});
    ASSERT_EQ(py.size(), 2u) << c.target;
    ByteBuffer bytes;
    bytes.append(doc.data(), static_cast<std::uint32_t>(doc.size()));
    TextBuffer detected;
    test::RecordingLog log;
    EXPECT_EQ(convertHtmlCharset(bytes, c.target, nullptr, detected, log), c.fits) << c.target;
    EXPECT_EQ(hex(bytesOf(bytes)), py[1]) << c.target;
    const test::RecordingLog::Entry said{"error", "", "Some characters cannot be written in this charset."};
    // Compares two truths: the message must be in the log when characters were lost and must be
    // absent when all of them fit.
    EXPECT_EQ(std::find(log.entries.begin(), log.entries.end(), said) != log.entries.end(), !c.fits)
        << c.target;
  }
  ByteBuffer bytes;
  bytes.append(doc.data(), static_cast<std::uint32_t>(doc.size()));
  TextBuffer detected;
  test::RecordingLog log;
  EXPECT_FALSE(convertHtmlCharset(bytes, "no-such-charset", nullptr, detected, log));
  const test::RecordingLog::Entry unknown{"error", "", "Unknown charset."};
  EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), unknown), log.entries.end());
  // The body must still be there in its UTF-8 form, so the failed conversion has not emptied or
  // damaged it.
  EXPECT_NE(bytesOf(bytes).find(body), std::string::npos);
}

}  // namespace
}  // namespace complib
