// The log tree and the synchronised log: the three renderings, the context
// rules, the debug file and the XML rendering read back by Python.
#include "complib/core/sync_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../test_util.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/text_buffer.h"

namespace complib {
namespace {

// The string is built from the buffer's size rather than up to a NUL, so every byte rendered is
// compared. Each call renders into a fresh buffer, so nothing of an earlier rendering can show up
// in the result.
std::string xmlOf(SyncLog& log) {
  TextBuffer out;
  log.renderXml(out);
  return std::string(out.getString(), out.getSize());
}

std::string textOf(SyncLog& log) {
  TextBuffer out;
  log.renderText(out);
  return std::string(out.getString(), out.getSize());
}

std::string htmlOf(SyncLog& log) {
  TextBuffer out;
  log.renderHtml(out);
  return std::string(out.getString(), out.getSize());
}

// Binary mode keeps the line ends as written, so a test can tell "\n" from "\r\n". A file that
// does not exist gives an empty string, just as an empty file does.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A scratch file name in the test's temporary folder, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const char* stem) {
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps test runs going on at the same time apart. Within one process only the
    // stem tells files apart, so two live objects need different stems.
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "-" + std::to_string(getpid());
    // A file left behind under the same name would otherwise mix its old lines into what the test
    // reads back.
    std::remove(path_.c_str());
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An empty path switches the debug file off again; a path that cannot be opened is accepted here
// and shows only when lines are written.
void setPath(SyncLog& log, const std::string& path) {
  MultiFormText p;
  p.setUtf8(path.c_str());
  log.setDebugLogFilePath(p);
}

// The five lines are the root's opening, the method's opening, the tag, the method's "--" line and
// the root's "--" line. Each level indents by two blanks and every line ends in "\r\n".
TEST(SyncLogRender, OneTagInAMethodIsFiveLines) {
  SyncLog log;
  log.enterContext("Method", 1);
  log.logData("Tag", "Value");
  log.leaveContext();
  EXPECT_EQ(textOf(log), "FerrowindLog:\r\n  Method:\r\n    Tag: Value\r\n  --Method\r\n--FerrowindLog\r\n");
}

TEST(SyncLogRender, EmptyLogIsTheRootAlone) {
  SyncLog log;
  EXPECT_EQ(textOf(log), "FerrowindLog:\r\n--FerrowindLog\r\n");
  EXPECT_EQ(xmlOf(log), "<FerrowindLog>\r\n</FerrowindLog>\r\n");
  EXPECT_EQ(htmlOf(log), "FerrowindLog:<blockquote>\r\n</blockquote>\r\n");
}

// Every kind, nested contexts, a pruned and a kept empty context.
void scriptedTree(SyncLog& log) {
  // Clearing first gives the same tree whatever the log held before, including contexts still
  // open.
  log.clearLog();
  log.enterContext("Method", 1);
  log.logData("Tag1", "v1");
  log.logInfo("info text");
  log.logError("error text");
  log.logRaw("<raw attr=\"1\"/>");
  log.enterContext("Inner", 1);
  log.logData("amp", "a&b");
  // A lone '>' is here to show that it is enough to put the value into a CDATA section in the XML
  // rendering.
  log.logData("plain", "x > y");
  log.leaveContext();
  // Left without an entry and with "Method" as its parent, this context is removed on leaving.
  // "KeptBelowRoot" is just as empty but hangs directly below the root, so it stays.
  log.enterContext("DroppedWhenEmpty", 1);
  log.leaveContext();
  log.leaveContext();
  log.enterContext("KeptBelowRoot", 1);
  log.leaveContext();
}

TEST(SyncLogRender, ScriptedTreeAsText) {
  SyncLog log;
  scriptedTree(log);
  EXPECT_EQ(textOf(log),
            "FerrowindLog:\r\n"
            "  Method:\r\n"
            "    Tag1: v1\r\n"
            "    info text\r\n"
            "    error text\r\n"
            "    <raw attr=\"1\"/>\r\n"
            "    Inner:\r\n"
            "      amp: a&b\r\n"
            "      plain: x > y\r\n"
            "    --Inner\r\n"
            "  --Method\r\n"
            "  KeptBelowRoot:\r\n"
            "  --KeptBelowRoot\r\n"
            "--FerrowindLog\r\n");
}

TEST(SyncLogRender, ScriptedTreeAsXml) {
  SyncLog log;
  scriptedTree(log);
  // Info and error texts have no tag of their own and get the fixed element names "info" and
  // "error". The raw text goes in as it stands, without element or escaping, so it must itself be
  // valid markup for the whole to be so.
  EXPECT_EQ(xmlOf(log),
            "<FerrowindLog>\r\n"
            "  <Method>\r\n"
            "    <Tag1>v1</Tag1>\r\n"
            "    <info>info text</info>\r\n"
            "    <error>error text</error>\r\n"
            "    <raw attr=\"1\"/>\r\n"
            "    <Inner>\r\n"
            "      <amp><![CDATA[a&b]]></amp>\r\n"
            "      <plain><![CDATA[x > y]]></plain>\r\n"
            "    </Inner>\r\n"
            "  </Method>\r\n"
            "  <KeptBelowRoot>\r\n"
            "  </KeptBelowRoot>\r\n"
            "</FerrowindLog>\r\n");
}

TEST(SyncLogRender, ScriptedTreeAsHtml) {
  SyncLog log;
  scriptedTree(log);
  // HTML lines carry no indentation, since the blockquotes show the nesting. Unlike in XML, the
  // raw text is escaped here, so its markup appears as text.
  EXPECT_EQ(htmlOf(log),
            "FerrowindLog:<blockquote>\r\n"
            "Method:<blockquote>\r\n"
            "Tag1: v1<br>\r\n"
            "info text<br>\r\n"
            "error text<br>\r\n"
            "&lt;raw attr=&quot;1&quot;/&gt;<br>\r\n"
            "Inner:<blockquote>\r\n"
            "amp: a&amp;b<br>\r\n"
            "plain: x &gt; y<br>\r\n"
            "</blockquote>\r\n"
            "</blockquote>\r\n"
            "KeptBelowRoot:<blockquote>\r\n"
            "</blockquote>\r\n"
            "</blockquote>\r\n");
}

TEST(SyncLogRender, HtmlEscapesTagsAsTexts) {
  SyncLog log;
  log.enterContext("a<b>", 1);
  log.logData("x&y", "1");
  // The context was never left, yet both blockquotes are closed: rendering ends every context in
  // the tree, open or not.
  EXPECT_EQ(htmlOf(log),
            "FerrowindLog:<blockquote>\r\na&lt;b&gt;:<blockquote>\r\nx&amp;y: 1<br>\r\n"
            "</blockquote>\r\n</blockquote>\r\n");
}

// Neither markup, control characters nor invalid UTF-8 are changed. The line feed inside the error
// text is also kept, and the part after it gets no indentation.
TEST(SyncLogRender, TextRenderingKeepsBytesAsGiven) {
  SyncLog log;
  log.enterContext("M", 1);
  log.logData("t<", "a]]>b\x01\xff");
  log.logError("line1\nline2");
  EXPECT_EQ(
      textOf(log),
      "FerrowindLog:\r\n  M:\r\n    t<: a]]>b\x01\xff\r\n    line1\nline2\r\n  --M\r\n--FerrowindLog\r\n");
}

TEST(SyncLogRender, CdataOnlyForTheMarkupCharacters) {
  // A section cannot hold "]]>", so the marker is divided over two sections. For "]]>" the first
  // section holds "]]", the second holds ">", and an XML reader joins them to the original three
  // characters. A carriage return alone does not call for a section, but a line feed or a tab
  // does.
  struct Case {
    const char* value;
    const char* xml;
  } cases[] = {
      {"plain", "<v>plain</v>"},
      {"cr\ralone", "<v>cr\ralone</v>"},
      {"a\nb", "<v><![CDATA[a\nb]]></v>"},
      {"a\tb", "<v><![CDATA[a\tb]]></v>"},
      {"<", "<v><![CDATA[<]]></v>"},
      {"]]>", "<v><![CDATA[]]]]><![CDATA[>]]></v>"},
      // A text that already holds both markers is still wrapped, and its
      // own end marker split.
      {"<![CDATA[x]]>", "<v><![CDATA[<![CDATA[x]]]]><![CDATA[>]]></v>"},
      {"a]]>b]]>c", "<v><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>c]]></v>"},
      {"", "<v></v>"},
  };
  for (const Case& c : cases) {
    // A new log for each case, with the entry directly below the root, makes the whole rendering
    // predictable: one line, indented by two blanks.
    SyncLog log;
    log.logData("v", c.value);
    EXPECT_EQ(xmlOf(log), std::string("<FerrowindLog>\r\n  ") + c.xml + "\r\n</FerrowindLog>\r\n") << c.value;
  }
  EXPECT_FALSE(LogNode::needsCdata(nullptr));
  EXPECT_FALSE(LogNode::needsCdata("a\rb"));
  EXPECT_TRUE(LogNode::needsCdata("<![CDATA[x]]>"));
}

TEST(SyncLogRender, TagsBecomeXmlNames) {
  // Replacement goes by character, not by byte: the two-byte characters in the "Gr...e" case give
  // one '_' each, and a stray byte such as 0xFF gives one too. A digit or '-' is fine inside a
  // name but not in front, so "1st" turns into "_st" and loses its digit.
  struct Case {
    const char* tag;
    const char* name;
  } cases[] = {
      {"Good_name-1.2", "Good_name-1.2"},
      {"a<b", "a_b"},
      {"1st", "_st"},
      {"ns:x", "ns_x"},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       "Gr__e"},
      {"x\xff", "x_"},
      {"-a", "_a"},
      {"a]]", "a__"},
  };
  for (const Case& c : cases) {
    SyncLog log;
    log.logData(c.tag, "1");
    EXPECT_EQ(xmlOf(log),
              std::string("<FerrowindLog>\r\n  <") + c.name + ">1</" + c.name + ">\r\n</FerrowindLog>\r\n")
        << c.tag;
  }
  SyncLog log;
  // A context accepts an empty name, unlike logData, which refuses an empty tag. An element needs
  // a name, so the XML rendering uses "_".
  log.enterContext("", 1);
  EXPECT_EQ(xmlOf(log), "<FerrowindLog>\r\n  <_>\r\n  </_>\r\n</FerrowindLog>\r\n");
}

// Hex keeps tabs and line feeds inside a value from being taken for the separators of the table it
// is written to.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: as a signed char, a byte such as 0xC3 would be negative
  // and index in front of the digits. Here it gives digits[12] and digits[3], "c3".
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(SyncLogRender, XmlOfHostileValuesReadsBackInPython) {
  struct Entry {
    char kind;  // 'T', 'E' or 'I'
    std::string tag;
    // Kept apart from the tag because the two can differ: " a b " is rendered as "a_b", and errors
    // and infos have no tag but a fixed element name.
    std::string expectedName;
    std::string value;
  };
  const std::vector<Entry> entries = {
      {'T', "lt", "lt", "<"},
      {'T', "amp", "amp", "&"},
      {'T', "end", "end", "]]>"},
      {'T', "mixed", "mixed", "a]]>b<![CDATA[c"},
      {'T', "both", "both", "<![CDATA[inner]]>"},
      {'T', "lf", "lf", "line1\nline2"},
      {'T', "tab", "tab", "a\tb"},
      {'T', "cr", "cr", "a\r\nb\rc"},
      {'T', "c0", "c0", std::string("x\x01y\x08z\x1f", 6)},
      {'T', "c0markup", "c0markup", std::string("<\x02>\x0b&", 5)},
      {'T', "badutf8", "badutf8",
       "a\xff"
       "b\xc3(c\xe2\x82"},
      {'T', "surrogate", "surrogate", "\xed\xa0\x80!"},
      {'T', "overlong", "overlong", "\xc0\xaf\xe0\x80\xaf"},
      {'T', "nonchar", "nonchar", "\xef\xbf\xbe\xef\xbf\xbf"},
      {'T', "utf8", "utf8",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80"},
      {'T', "brackets", "brackets", "]]]]>>]]"},
      {'T', " a b ", "a_b", "spaced tag"},
      {'T', "x<y", "x_y", "tag with <"},
      {'T', "del", "del", "\x7f"},
      {'E', "", "error", "err <&> ]]> \x01"},
      {'I', "", "info", "info\n\xff"},
  };
  SyncLog log;
  log.enterContext("Method", 1);
  std::string cases;
  for (const Entry& e : entries) {
    if (e.kind == 'T') {
      log.logData(e.tag.c_str(), e.value.c_str());
    } else if (e.kind == 'E') {
      log.logError(e.value.c_str());
    } else {
      log.logInfo(e.value.c_str());
    }
    // One row per entry, in the order logged: the expected element name, a tab, and the original
    // bytes in hex. The bytes are taken before any rendering, so the table does not depend on the
    // code under test.
    cases += e.expectedName + "\t" + hex(e.value) + "\n";
  }
  log.leaveContext();
  ScratchFile xml("sync-log-hostile.xml"), table("sync-log-hostile.tsv");
  {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the script starts. Binary mode keeps the carriage returns that the "cr"
    // entry is about.
    std::ofstream(xml.path(), std::ios::binary) << xmlOf(log);
    std::ofstream(table.path(), std::ios::binary) << cases;
  }
  // With stderr joined to the output, a Python error makes the comparison with "OK" fail and is
  // shown in the message.
  const std::string result = testutil::run(std::string(PYTHON_EXECUTABLE) + " " + XML_ORACLE_SCRIPT + " " +
                                           xml.path() + " " + table.path() + " 2>&1");
  EXPECT_EQ(result, "OK") << xmlOf(log);
}

// Once "Empty" is removed, "Outer" has no entries either, but it lies directly below the root and
// is therefore kept.
TEST(SyncLogContexts, EmptyContextPrunedExceptBelowRoot) {
  SyncLog log;
  log.enterContext("Outer", 1);
  log.enterContext("Empty", 1);
  log.leaveContext();
  log.leaveContext();
  EXPECT_EQ(textOf(log), "FerrowindLog:\r\n  Outer:\r\n  --Outer\r\n--FerrowindLog\r\n");
}

// Surplus leaves are harmless: the root stays the current context, so the next entry lands there,
// and the depth stays at 0 instead of going negative.
TEST(SyncLogContexts, LeaveNeverPopsTheRoot) {
  SyncLog log;
  log.leaveContext();
  log.leaveContext();
  log.logData("t", "v");
  EXPECT_EQ(textOf(log), "FerrowindLog:\r\n  t: v\r\n--FerrowindLog\r\n");
  EXPECT_EQ(log.debugDepth(), 0);
}

TEST(SyncLogContexts, ClearStartsAFreshRoot) {
  SyncLog log;
  log.enterContext("A", 1);
  log.logData("t", "v");
  // "A" is still open at this point. Clearing must also forget the open contexts, or the next
  // entry would go into a context that is no longer part of the tree.
  EXPECT_TRUE(log.clearLog());
  EXPECT_EQ(log.debugDepth(), 0);
  log.logData("u", "w");
  EXPECT_EQ(textOf(log), "FerrowindLog:\r\n  u: w\r\n--FerrowindLog\r\n");
}

TEST(SyncLogData, TagIsTrimmedAndBlanksBecomeUnderscores) {
  // Trimming comes first and removes tabs and line ends too; then each inner blank becomes its own
  // '_', so "x  y" gives "x__y". A tag with nothing left after trimming is refused with false, and
  // no entry is made.
  struct Case {
    const char* tag;
    bool ok;
    const char* stored;
  } cases[] = {
      {" a b ", true, "a_b"},  {"\t\r\nx  y\n", true, "x__y"}, {"plain", true, "plain"},
      {"   ", false, nullptr}, {"", false, nullptr},           {nullptr, false, nullptr},
      {"a\tb", true, "a\tb"},  // only blanks turn into '_'
  };
  for (const Case& c : cases) {
    SyncLog log;
    // Streaming a null char pointer is not allowed, so the message replaces it.
    EXPECT_EQ(log.logData(c.tag, "v"), c.ok) << (c.tag ? c.tag : "(null)");
    const std::string expected =
        c.ok ? std::string("FerrowindLog:\r\n  ") + c.stored + ": v\r\n--FerrowindLog\r\n"
             : std::string("FerrowindLog:\r\n--FerrowindLog\r\n");
    EXPECT_EQ(textOf(log), expected);
  }
}

TEST(SyncLogData, NullValueIsLoggedAsNullWord) {
  SyncLog log;
  EXPECT_TRUE(log.logData("t", nullptr));
  EXPECT_EQ(textOf(log), "FerrowindLog:\r\n  t: (NULL)\r\n--FerrowindLog\r\n");
}

// A null text reports true although nothing is logged, whereas logData reports false for a null
// tag. A leave without an open context reports true as well.
TEST(SyncLogData, NullTextsAreIgnoredAndEverySlotReportsTrue) {
  SyncLog log;
  EXPECT_TRUE(log.logError(nullptr));
  EXPECT_TRUE(log.logInfo(nullptr));
  EXPECT_TRUE(log.logRaw(nullptr));
  EXPECT_TRUE(log.enterContext("A", 1));
  EXPECT_TRUE(log.leaveContext());
  EXPECT_TRUE(log.leaveContext());
  EXPECT_EQ(textOf(log), "FerrowindLog:\r\n  A:\r\n  --A\r\n--FerrowindLog\r\n");
}

TEST(SyncLogLimits, TenThousandFirstEntryIsDropped) {
  SyncLog log;
  log.enterContext("Full", 1);
  // The running number as the value makes it possible to tell below which entries were kept: the
  // first ones, with the later ones dropped.
  for (int i = 1; i <= LogNode::kMaxChildren; ++i) ASSERT_TRUE(log.logData("n", std::to_string(i).c_str()));
  EXPECT_TRUE(log.logData("n", "10001"));  // dropped, still true
  EXPECT_TRUE(log.logError("dropped too"));
  const LogNode* full = log.contexts().root()->childAt(0);
  ASSERT_EQ(full->childCount(), LogNode::kMaxChildren);
  EXPECT_STREQ(full->childAt(LogNode::kMaxChildren - 1)->text()->getString(), "10000");
  const std::string text = textOf(log);
  EXPECT_EQ(text.find("10001"), std::string::npos);
  EXPECT_EQ(text.find("dropped too"), std::string::npos);
}

TEST(SyncLogLimits, RefusedContextsLeaveNothingAndEntriesStayInPlace) {
  SyncLog log;
  log.enterContext("Outer", 1);
  log.enterContext("Full", 1);
  for (int i = 0; i < LogNode::kMaxChildren; ++i) log.logData("n", "x");
  // Refused enters still have to be paired with their leaves. The two leaves that follow answer
  // the two refused enters and must not close "Full"; only the third leave does that. Otherwise
  // "inOuter" would end up one level too high, in the root.
  log.enterContext("Refused", 1);  // the full context takes no child
  log.enterContext("RefusedInside", 1);
  log.leaveContext();
  log.leaveContext();
  log.logData("inFull", "dropped");  // still inside the full context
  log.leaveContext();                // closes "Full"
  log.logData("inOuter", "kept");
  log.leaveContext();  // closes "Outer"
  log.logData("inRoot", "kept");

  const LogNode* root = log.contexts().root();
  ASSERT_EQ(root->childCount(), 2);
  const LogNode* outer = root->childAt(0);
  EXPECT_STREQ(outer->tag()->getString(), "Outer");
  ASSERT_EQ(outer->childCount(), 2);
  EXPECT_STREQ(outer->childAt(0)->tag()->getString(), "Full");
  EXPECT_STREQ(outer->childAt(1)->tag()->getString(), "inOuter");
  EXPECT_STREQ(root->childAt(1)->tag()->getString(), "inRoot");
  // Every refused enter has been matched by a leave, so none is left to swallow a later one.
  EXPECT_EQ(log.contexts().refusedCount(), 0);
  EXPECT_EQ(textOf(log).find("dropped"), std::string::npos);
}

TEST(SyncLogLimits, NestingHasALimitThatIsRefusedLikeAFullContext) {
  SyncLog log;
  // However many of these enters are refused, the entry goes into the deepest context that was
  // made, and the same number of leaves leads back to the root, which alone stays open.
  for (int i = 0; i < 5000; ++i) log.enterContext("deep", 1);
  log.logData("t", "innermost");
  for (int i = 0; i < 5000; ++i) log.leaveContext();
  log.logData("after", "root");
  const LogNode* root = log.contexts().root();
  EXPECT_STREQ(root->childAt(root->childCount() - 1)->tag()->getString(), "after");
  EXPECT_EQ(log.contexts().openCount(), 1);
  EXPECT_NE(xmlOf(log).find("<t>innermost</t>"), std::string::npos);
}

TEST(SyncLogDebugFile, LinesFollowTheDepth) {
  ScratchFile file("sync-log-debug.txt");
  SyncLog log;
  setPath(log, file.path());
  log.leaveContext();  // at depth 0: no indent, depth stays 0
  EXPECT_EQ(log.debugDepth(), 0);
  log.enterContext("Method", 1);
  log.logData(" a tag ", "value");
  log.logData("nullValue", nullptr);
  log.logInfo("info");
  log.logRaw("raw lines are not written");
  log.enterContext("Inner", 1);
  log.logError("error");
  log.leaveContext();
  log.leaveContext();
  EXPECT_EQ(log.debugDepth(), 0);
  // An enter writes its line before the depth grows, and a leave writes its line before the depth
  // shrinks, so "(leaveContext)" is indented like the entries of the context it closes. Each level
  // is four blanks: "error" at depth 2 has eight. Tags are written in their cleaned form, and
  // lines end in "\n", not "\r\n".
  EXPECT_EQ(readFile(file.path()),
            "(leaveContext)\n"
            "Method:\n"
            "    a_tag: value\n"
            "    nullValue: (NULL)\n"
            "    info\n"
            "    Inner:\n"
            "        error\n"
            "        (leaveContext)\n"
            "    (leaveContext)\n");
}

TEST(SyncLogDebugFile, DepthCountsRefusedEntersAndClearResetsIt) {
  ScratchFile file("sync-log-depth.txt");
  SyncLog log;
  log.enterContext("Full", 1);
  for (int i = 0; i < LogNode::kMaxChildren; ++i) log.logData("n", "x");
  // The path is set only after the context is full, so the thousands of filling entries stay out
  // of the file.
  setPath(log, file.path());
  log.enterContext("Refused", 1);
  log.logInfo("deeper");
  // The refused context counts for the depth although the tree does not hold it; the debug file
  // follows the calls, not the tree.
  EXPECT_EQ(log.debugDepth(), 2);
  log.clearLog();
  EXPECT_EQ(log.debugDepth(), 0);
  // Clearing resets the depth but leaves the path set, so this line still reaches the file, now
  // without indentation.
  log.logInfo("top");
  EXPECT_EQ(readFile(file.path()), "    Refused:\n        deeper\ntop\n");
}

TEST(SyncLogDebugFile, PathSetGetAndSwitchOff) {
  ScratchFile file("sync-log-path.txt");
  SyncLog log;
  MultiFormText out;
  // Filled beforehand to show that the getter overwrites its argument even when no path is set.
  out.setUtf8("stale");
  log.getDebugLogFilePath(out);
  EXPECT_TRUE(out.isEmpty());
  setPath(log, file.path());
  log.getDebugLogFilePath(out);
  EXPECT_STREQ(out.getUtf8(), file.path().c_str());
  log.logInfo("one");
  setPath(log, "");
  log.getDebugLogFilePath(out);
  EXPECT_TRUE(out.isEmpty());
  log.logInfo("two");
  EXPECT_EQ(readFile(file.path()), "one\n");
}

TEST(SyncLogDebugFile, UnopenableFileCostsTheLineOnly) {
  SyncLog log;
  setPath(log, "/nonexistent-folder-for-sync-log/x.txt");
  EXPECT_TRUE(log.logInfo("still logged"));
  EXPECT_TRUE(log.enterContext("A", 1));
  EXPECT_EQ(log.debugDepth(), 1);
  EXPECT_NE(textOf(log).find("still logged"), std::string::npos);
}

// Every allocation of an entry or a context failing in turn: the slot still
// reports true, and the entry is either whole or absent.
TEST(SyncLogMemory, FailedAllocationsDropWholeEntries) {
  const std::string base = "FerrowindLog:\r\n  M:\r\n";
  // Each round lets a later allocation fail. A round whose number exceeds the allocations made in
  // the block fails none and must give the complete tree.
  for (std::uint64_t nth = 1; nth <= 12; ++nth) {
    SyncLog log;
    log.enterContext("M", 1);
    {
      // The failure is confined to this block, so the entries after it and the rendering have
      // their memory and show what state the log was left in.
      alloc_testing::ScopedFailNth fail(nth);
      EXPECT_TRUE(log.logData("tag", "value"));
      EXPECT_TRUE(log.logError("error"));
      EXPECT_TRUE(log.enterContext("Inner", 1));
      EXPECT_TRUE(log.logInfo("info"));
      // If "Inner" could not be made, this leave must answer the failed enter and not close "M".
      // If only its entry failed, "Inner" is empty and is removed here.
      EXPECT_TRUE(log.leaveContext());
    }
    log.logData("after", "1");
    log.leaveContext();
    log.logData("root", "2");
    const std::string text = textOf(log);
    // Every line is a whole entry at its place; a context that could not be
    // made takes its entry one level up.
    static const std::set<std::string> allowed = {
        "FerrowindLog:", "  M:",        "    tag: value", "    error", "    Inner:", "      info",
        "    info",      "    --Inner", "    after: 1",   "  --M",     "  root: 2",  "--FerrowindLog"};
    std::istringstream lines(text);
    std::string line;
    int inner = 0;
    while (std::getline(lines, line)) {
      ASSERT_FALSE(line.empty());
      // The split at "\n" leaves the "\r" on the line; it is checked and then taken off before the
      // lookup.
      ASSERT_EQ(line.back(), '\r');
      line.pop_back();
      EXPECT_EQ(allowed.count(line), 1u) << nth << ": " << line;
      if (line == "    Inner:") ++inner;
      if (line == "    --Inner") --inner;
      // Six blanks mean the entry is inside "Inner", so that context must be open. With four
      // blanks it was logged into "M" in its place.
      if (line == "      info") {
        EXPECT_EQ(inner, 1);
      }
    }
    EXPECT_EQ(inner, 0);
    // The end of the rendering is the same whichever allocation failed: "after" still in "M", and
    // "root" below the root. A lost or doubled leave would move one of them.
    const std::string tail = "    after: 1\r\n  --M\r\n  root: 2\r\n--FerrowindLog\r\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << nth << text;
  }
}

TEST(SyncLogFile, SavingNeedsAPathAndAnExistingFolder) {
  SyncLog log;
  log.logData("t", "v");
  EXPECT_FALSE(log.saveXmlFile(0, "/nonexistent-folder-of-the-log-test/never-written.xml"));
  EXPECT_FALSE(log.saveXmlFile(0, ""));
  EXPECT_FALSE(log.saveXmlFile(0, nullptr));
}

TEST(LogNode, SettersReplaceTheParts) {
  LogNode node;
  EXPECT_EQ(node.kind(), 'I');
  EXPECT_EQ(node.childCount(), 0);
  // A new node is an info entry without text; only a context takes children.
  EXPECT_FALSE(node.canAddChild());
  EXPECT_TRUE(node.setTagValue("t", "v"));
  EXPECT_TRUE(node.setError("e"));
  EXPECT_EQ(node.kind(), 'E');
  // Each setter replaces the whole contents: the error drops the tag set before it, and the
  // context below drops the error's text.
  EXPECT_EQ(node.tag(), nullptr);
  EXPECT_STREQ(node.text()->getString(), "e");
  EXPECT_TRUE(node.setContext("c"));
  EXPECT_TRUE(node.isContext());
  EXPECT_EQ(node.text(), nullptr);
  EXPECT_TRUE(node.canAddChild());
  LogNode* child = LogNode::create();
  child->setContext("empty");
  EXPECT_TRUE(node.addChild(child));
  EXPECT_EQ(node.childCount(), 1);
  // This removes the child just added, as it is an empty context; the pointer must not be used
  // afterwards.
  node.pruneEmptyLastChild();
  EXPECT_EQ(node.childCount(), 0);
  LogNode* entry = LogNode::create();
  entry->setInfo("i");
  node.addChild(entry);
  node.pruneEmptyLastChild();  // not a context: stays
  EXPECT_EQ(node.childCount(), 1);
  node.releaseContents();
  EXPECT_EQ(node.childCount(), 0);
  EXPECT_EQ(node.tag(), nullptr);
  node.deleteContents();
  EXPECT_FALSE(node.canAddChild());
  // The node itself reports a null text as a failure; it is the log's own calls that report true
  // for one.
  EXPECT_FALSE(node.setInfo(nullptr));
}

}  // namespace
}  // namespace complib
