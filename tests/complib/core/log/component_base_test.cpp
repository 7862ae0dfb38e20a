// The component base: the method prologue, the build flavour, the log
// getters and the logged charset conversion.
#include "complib/core/component_base.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"

namespace complib {
namespace {

// A component with one public method, written as every component writes
// its methods.
class TestComponent : public ComponentBase {
 public:
  // The guard comes first, so the lock covers the whole log of one call and calls from two threads
  // cannot mix their entries. enterMethod opens a context and writes the prologue; the result line
  // must be logged before leaveContext closes that context.
  bool DoThing(int n, bool succeed) {
    SectionGuard guard(&lock_);
    enterMethod("DoThing");
    getLog().logDataInt("n", n);
    logSuccess(succeed);
    getLog().leaveContext();
    return succeed;
  }

 private:
  // Taken by each call of DoThing for its full length.
  LockSection lock_;
};

struct Entry {
  char kind;
  std::string tag;
  std::string text;
};

// The entries of the first context below the root.
std::vector<Entry> methodEntries(ComponentBase& c) {
  std::vector<Entry> out;
  const LogNode* method = c.syncLog().contexts().root()->childAt(0);
  // With no method logged the result is empty, so callers assert the size before they index.
  if (method == nullptr) return out;
  for (int i = 0; i < method->childCount(); ++i) {
    const LogNode* n = method->childAt(i);
    out.push_back(
        {n->kind(), n->tag() ? n->tag()->getString() : "", n->text() ? n->text()->getString() : ""});
  }
  return out;
}

// The build flavour is shared by the process. Resetting it in the destructor puts code 0 back even
// when a fatal assertion ends a test early.
class FlavourReset : public ::testing::Test {
 protected:
  ~FlavourReset() override { setBuildFlavourCode(0); }
};

using ComponentBaseTest = FlavourReset;

TEST_F(ComponentBaseTest, PrologueEntriesInOrder) {
  TestComponent c;
  EXPECT_FALSE(c.getVerbose());
  EXPECT_TRUE(c.DoThing(7, true));
  const std::vector<Entry> e = methodEntries(c);
  // Six prologue entries, then n, then the result line.
  ASSERT_EQ(e.size(), 8u);
  const char* tags[] = {"DllDate",  "FerrowindVersion", "Username", "Architecture",
                        "Language", "VerboseLogging",   "n"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(e[i].kind, 'T');
    EXPECT_EQ(e[i].tag, tags[i]);
  }
  // The day always takes two characters, with a space in front of a single digit, as in the
  // compiler's __DATE__.
  EXPECT_TRUE(std::regex_match(e[0].text, std::regex("[A-Z][a-z][a-z] [ 1-3][0-9] [0-9]{4}"))) << e[0].text;
  EXPECT_TRUE(std::regex_match(e[1].text, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << e[1].text;
  EXPECT_EQ(e[1].text, EXPECTED_LIBRARY_VERSION);
  const std::string computer = computerNameCached();
  // The form is computer:user; without a computer name the colon goes too.
  EXPECT_EQ(e[2].text, (computer.empty() ? "" : computer + ":") + currentUserNameCached());
  EXPECT_EQ(e[3].text, sizeof(void*) == 8 ? "Little Endian; 64-bit" : "Little Endian; 32-bit");
  // The language text follows the flavour code, which is 0 here.
  EXPECT_EQ(e[4].text, "Visual C++ 7.0");
  EXPECT_EQ(e[5].text, "0");
  EXPECT_EQ(e[6].text, "7");
  EXPECT_EQ(e[7].kind, 'I');
  EXPECT_EQ(e[7].text, "Success.");
}

TEST_F(ComponentBaseTest, EachMethodStartsAFreshLogAndVerboseIsLogged) {
  TestComponent c;
  c.DoThing(1, true);
  c.setVerbose(true);
  EXPECT_TRUE(c.getVerbose());
  EXPECT_EQ(c.getLog().verbose(), 1u);
  c.DoThing(2, false);
  const std::vector<Entry> e = methodEntries(c);
  // The second call dropped the first call's context. Had it been kept, the root would have two
  // children and index 0 would still show the first call.
  EXPECT_EQ(c.syncLog().contexts().root()->childCount(), 1);
  ASSERT_EQ(e.size(), 8u);
  // Entry 5 is VerboseLogging, which now reports the setting made between the two calls.
  EXPECT_EQ(e[5].text, "1");
  EXPECT_EQ(e[6].text, "2");
  EXPECT_EQ(e[7].kind, 'E');
  EXPECT_EQ(e[7].text, "Failed.");
}

TEST_F(ComponentBaseTest, FlavourTable) {
  // The .NET and ActiveX codes in this table turn line breaks into CRLF; the script language and
  // Java codes do not. The unlisted codes 6 and 0xFFFFFFFF behave like 0.
  struct Row {
    std::uint32_t code;
    const char* language;
    bool crlf;
  } rows[] = {
      {1, ".NET 1.*", true},         {2, ".NET 2.0", true},         {3, "ActiveX", true},
      {4, ".NET 4.0", true},         {5, ".NET 4.5", true},         {264, ".NET 2.0 / x64", true},
      {464, ".NET 4.0 / x64", true}, {564, ".NET 4.5 / x64", true}, {10, "Windows Ruby", false},
      {11, "Windows Python", false}, {12, "Windows Perl", false},   {13, "Windows Java", false},
      {0, "Visual C++ 7.0", false},  {6, "Visual C++ 7.0", false},  {0xFFFFFFFF, "Visual C++ 7.0", false},
  };
  for (const Row& r : rows) {
    setBuildFlavourCode(r.code);
    EXPECT_EQ(buildFlavourCode(), r.code);
    TestComponent c;
    c.DoThing(1, true);
    // DoThing has closed its context, so this entry lands under the root, beside the method and
    // not inside it.
    EXPECT_EQ(methodEntries(c)[4].text, r.language) << r.code;
    // A value with a bare LF shows the line-break rule.
    c.getLog().logData("lines", "a\nb\r\nc");
    MultiFormText text, xml, html;
    c.getLogText(text);
    c.getLogXml(xml);
    c.getLogHtml(html);
    for (MultiFormText* out : {&text, &xml, &html}) {
      const std::string s = out->getUtf8();
      if (r.crlf) {
        // The bare LF gains a CR while the existing CRLF is not doubled.
        EXPECT_NE(s.find("a\r\nb\r\nc"), std::string::npos) << r.code << s;
        // Looks for any LF that follows something other than CR, which covers the whole output and
        // not just the logged value.
        EXPECT_EQ(std::regex_search(s, std::regex("[^\r]\n")), false) << r.code;
      } else {
        // Without the conversion the value keeps its mixed breaks as they were given.
        EXPECT_NE(s.find("a\nb\r\nc"), std::string::npos) << r.code << s;
      }
    }
  }
}

TEST_F(ComponentBaseTest, LogGettersRenderTheLog) {
  TestComponent c;
  c.DoThing(3, true);
  MultiFormText text;
  c.getLogText(text);
  TextBuffer direct;
  c.getLog().renderText(direct);
  EXPECT_STREQ(text.getUtf8(), direct.getString());
  MultiFormText xml;
  c.getLogXml(xml);
  // rfind with position 0 can match only at the start, so this is a prefix test that ignores the
  // entries further on.
  EXPECT_EQ(std::string(xml.getUtf8()).rfind("<FerrowindLog>\r\n  <DoThing>\r\n    <DllDate>", 0), 0u);
  MultiFormText html;
  c.getLogHtml(html);
  EXPECT_NE(std::string(html.getUtf8()).find("n: 3<br>\r\n"), std::string::npos);
}

TEST_F(ComponentBaseTest, ExceptionAndMethodErrorEntries) {
  TestComponent c;
  c.logMethodNameOnly("Broken");
  std::vector<Entry> e = methodEntries(c);
  // Six prologue entries and the one tagged Exception; no result line is added.
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[6].tag, "Exception");
  EXPECT_EQ(e[6].text, "Broken");
  c.logMethodError("Other", "went wrong");
  e = methodEntries(c);
  // Still seven entries, because logMethodError begins a fresh log. The error takes the place of
  // the earlier exception.
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[6].kind, 'E');
  EXPECT_EQ(e[6].text, "went wrong");
  EXPECT_STREQ(c.syncLog().contexts().root()->childAt(0)->tag()->getString(), "Other");
  // Only the root remains open, so logMethodError closes the context it opened and the caller must
  // not leave it again.
  EXPECT_EQ(c.syncLog().contexts().openCount(), 1);
  // Unlike the two calls before, this starts no method and clears nothing: the text becomes the
  // root's second child.
  c.logException("boom");
  EXPECT_STREQ(c.syncLog().contexts().root()->childAt(1)->text()->getString(), "boom");
}

TEST_F(ComponentBaseTest, PrologueOnACallersLogUsesItsVerboseWord) {
  SyncLog log;
  log.setVerbose(1);
  // The static forms write to a log the caller owns and read the verbose flag from that log, as
  // there is no component to ask.
  ComponentBase::enterMethod(log, "Free");
  ComponentBase::logSuccess(log, false);
  // enterMethod leaves its context open, so the caller has to close it.
  log.leaveContext();
  const LogNode* m = log.contexts().root()->childAt(0);
  ASSERT_EQ(m->childCount(), 7);
  EXPECT_STREQ(m->childAt(5)->text()->getString(), "1");
  EXPECT_STREQ(m->childAt(6)->text()->getString(), "Failed.");
}

TEST_F(ComponentBaseTest, DebugPathForwardsToTheLog) {
  TestComponent c;
  MultiFormText path, out;
  // The path is only stored and read back; nothing is logged while it is set.
  path.setUtf8("/tmp/component-debug-path-test.txt");
  c.setDebugLogFilePath(path);
  c.getDebugLogFilePath(out);
  EXPECT_STREQ(out.getUtf8(), "/tmp/component-debug-path-test.txt");
  path.clear();
  // Setting an empty path clears the stored one.
  c.setDebugLogFilePath(path);
  c.getDebugLogFilePath(out);
  EXPECT_TRUE(out.isEmpty());
}

TEST_F(ComponentBaseTest, VersionMagicAndUserChecks) {
  MultiFormText v;
  ComponentBase::versionString(v);
  EXPECT_STREQ(v.getUtf8(), EXPECTED_LIBRARY_VERSION);
  TestComponent c;
  EXPECT_EQ(c.magic(), ComponentBase::kMagic);
  // The plain check depends on the account running the test, so the expected value is worked out
  // from the user name.
  EXPECT_EQ(c.isAspNetUser(), std::string(currentUserNameCached()) == "ASPNET");
  // This variant is true whoever runs the process.
  EXPECT_TRUE(ComponentBase::isAspNetUserAlways());
  // The bare interface answers with inert defaults: not verbose, and saving a log fails.
  ComponentInterface plain;
  EXPECT_FALSE(plain.getVerbose());
  EXPECT_FALSE(plain.saveLogXml(v));
}

TEST(ComponentCharset, ConvertsAndLogsFailures) {
  // Charset names are trimmed of blanks. The bom: prefix puts a byte order mark in front of the
  // output, while plain utf-16le gets none. The euro sign under iso-8859-1 becomes 0x80, its
  // windows-1252 byte.
  struct Case {
    const char* charset;
    const char* text;
    bool ok;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"  iso-8859-1 ", "caf\xc3\xa9 \xe2\x82\xac", true, {'c', 'a', 'f', 0xE9, ' ', 0x80}},  // 28591 as 1252
      {"bom:utf-8", "A", true, {0xEF, 0xBB, 0xBF, 'A'}},
      {"utf-16le", "A", true, {'A', 0}},
      {"windows-1252", "\xe2\x82\xac", true, {0x80}},
  };
  for (const Case& c : cases) {
    MultiFormText name, text;
    name.setUtf8(c.charset);
    text.setUtf8(c.text);
    ByteBuffer out;
    SyncLog log;
    EXPECT_EQ(ComponentBase::convertCharsetLogged(name, text, out, true, true, log), c.ok) << c.charset;
    EXPECT_EQ(std::vector<unsigned char>(out.getData(), out.getData() + out.getSize()), c.bytes) << c.charset;
    // Success logs nothing, although both the hint and the close flag are passed as true.
    EXPECT_EQ(log.contexts().root()->childCount(), 0);
  }
}

TEST(ComponentCharset, FailureEntriesWithHintAndClose) {
  // Bit 0 of flags asks for the hint and bit 1 for closing, so 0 to 3 run through every
  // combination; 3 means both.
  for (int flags = 0; flags < 4; ++flags) {
    const bool hint = flags & 1, close = flags & 2;
    MultiFormText name, text;
    name.setUtf8(" iso-8859-2 ");
    text.setUtf8("\xe6\x97\xa5\xe6\x9c\xac");  // two CJK characters
    ByteBuffer out;
    SyncLog log;
    // Gives the close flag a context to leave: two are open now, counting the root.
    log.enterContext("Method", 1);
    EXPECT_FALSE(ComponentBase::convertCharsetLogged(name, text, out, hint, close, log));
    const LogNode* m = log.contexts().root()->childAt(0);
    std::vector<std::string> lines;
    for (int i = 0; i < m->childCount(); ++i) {
      const LogNode* n = m->childAt(i);
      // Flattens a node into its kind letter, then the tag and an equals sign if it has a tag,
      // then the text.
      lines.push_back(std::string(1, n->kind()) + (n->tag() ? std::string(n->tag()->getString()) + "=" : "") +
                      n->text()->getString());
    }
    // Each flag adds one line to the four fixed ones, so flags 3 expects six.
    ASSERT_EQ(lines.size(), 4u + hint + close) << flags;
    EXPECT_EQ(lines[0], "ECharacter encoding conversion failed.");
    // Characters are counted, not bytes: the input is six bytes of UTF-8.
    EXPECT_EQ(lines[1], "TNumCharsIn=2");
    // The logged name has lost the blanks it was passed with.
    EXPECT_EQ(lines[2], "TCharset=iso-8859-2");
    // Taken from the output buffer, so the test ties the log to the real byte count without fixing
    // what a failed conversion leaves behind.
    EXPECT_EQ(lines[3], "TConvertedToNumBytes=" + std::to_string(out.getSize()));
    if (hint) {
      EXPECT_EQ(lines[4][0], 'I');
    }
    if (close) {
      // The closing line comes after the hint, so with both flags it is the sixth.
      EXPECT_EQ(lines.back(), "EFailed.");
    }
    // With the close flag the callee leaves the method's context; without it the caller still has
    // to.
    EXPECT_EQ(log.contexts().openCount(), close ? 1 : 2);
  }
}

}  // namespace
}  // namespace complib
