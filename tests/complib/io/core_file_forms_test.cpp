/*
 * Drives the whole-file loaders and savers of the text, byte and multi-form buffers, and the log
 * writers, on real files in a scratch directory. For text encodings and XML the expected answer
 * comes from a Python run, so the library is measured against an independent implementation. Bytes
 * cross to and from Python as hex, which keeps line ends and zero bytes out of the line-based
 * exchange. The tests write a file, load or save it through the library, then compare content,
 * sizes and often the exact log lines. The drive mapping is shared by the process, so the test
 * that sets it also clears it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "complib/core/byte_buffer.h"
#include "complib/core/component_base.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/sync_log.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_ops.h"
#include "complib/markup/text_cursor.h"
#include "io_test_support.h"
#include "platform/native_fs.h"

using namespace complib;
using io_test::RecordingLog;

namespace {

// One Python run for many files: each argument "encoding:path" gives a line
// with the hex of the file read in that encoding.
std::vector<std::string> pyReadAll(const std::vector<std::string>& specs) {
  // Hex output gives one line per file even when the text holds line ends. Splitting at the first
  // colon leaves later colons to the path.
  const std::string out = io_test::python(
      "import sys\n"
      "for a in sys.argv[1:]:\n"
      "  e, p = a.split(\":\", 1)\n"
      "  print(open(p, encoding=e).read().encode(\"utf-8\").hex())",
      specs);
  // Decodes the output line by line: "6869" followed by a line end becomes "hi". An empty line
  // gives an empty string, so an empty file still holds its place in the result. If the script
  // fails, lines are missing, which is why callers check the count before indexing.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\n') {
      std::string h = out.substr(start, i - start), bytes;
      for (std::size_t k = 0; k + 1 < h.size(); k += 2)
        bytes += static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16));
      lines.push_back(bytes);
      start = i + 1;
    }
  return lines;
}

// One Python run: each argument "codec:hex of UTF-8 text" gives a line with
// the hex of the text encoded in that codec.
std::vector<std::string> pyEncodeAll(const std::vector<std::string>& specs) {
  // The text travels as hex in the argument as well, so its bytes do not depend on how the command
  // line is decoded. The utf-16-le and utf-16-be codecs write no byte order mark; callers that
  // want one put it in front themselves.
  const std::string out = io_test::python(
      "import sys\n"
      "for a in sys.argv[1:]:\n"
      "  c, h = a.split(\":\", 1)\n"
      "  print(bytes.fromhex(h).decode(\"utf-8\").encode(c).hex())",
      specs);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\n') {
      std::string h = out.substr(start, i - start), bytes;
      for (std::size_t k = 0; k + 1 < h.size(); k += 2)
        bytes += static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16));
      lines.push_back(bytes);
      start = i + 1;
    }
  return lines;
}

bool loadText(const std::string& file, TextBuffer& out, LogSink* log = nullptr) {
  MultiFormText p;
  p.setUtf8(file.c_str());
  return out.loadFile(p, log);
}

}  // namespace

// Checks that a leading mark picks the decoding and is dropped from the text, that unmarked bytes
// are taken as UTF-8, and that the cursor's constructor reaches the same result.
TEST(TextFileLoad, ByteOrderMarksAgreeWithPython) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Mixes one-, two- and four-byte characters. The last kind, U+1D11E, needs the surrogate pair
  // D834 DD1E in UTF-16, so a loader that converts units one by one would fail here.
  const std::string sample = "h\xc3\xa9llo \xf0\x9d\x84\x9e z";  // héllo 𝄞 z
  const std::vector<std::string> utf16 =
      pyEncodeAll({"utf-16-le:" + io_test::hex(sample), "utf-16-be:" + io_test::hex(sample)});
  ASSERT_EQ(utf16.size(), 2u);
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;  // Python's reading; null: the bytes themselves
  } cases[] = {
      {"le", "\xff\xfe" + utf16[0], "utf-16"},
      {"be", "\xfe\xff" + utf16[1], "utf-16"},
      {"sig",
       "\xef\xbb\xbf"
       "a",
       "utf-8-sig"},
      {"plain", sample, "utf-8-sig"},
      {"only-mark", "\xef\xbb\xbf", nullptr},  // keeps its three bytes
      {"empty", "", "utf-8-sig"},
  };
  std::vector<std::string> specs;
  for (const auto& c : cases) {
    io_test::writeBytes(dir / c.name, c.bytes);
    // The path operator / binds tighter than +, so the path is joined before the encoding is put
    // in front. Cases without an encoding add no spec.
    if (c.encoding) specs.push_back(std::string(c.encoding) + ":" + dir / c.name);
  }
  const std::vector<std::string> python = pyReadAll(specs);
  ASSERT_EQ(python.size(), specs.size());
  // Index into Python's answers. It moves on only for cases with an encoding, in the order the
  // specs were added; stepping it for "only-mark" would pair "empty" with an answer that does not
  // exist.
  std::size_t next = 0;
  for (const auto& c : cases) {
    const std::string f = dir / c.name;
    TextBuffer t;
    ASSERT_TRUE(loadText(f, t)) << c.name;
    const std::string expected = c.encoding ? python[next++] : c.bytes;
    // Built from pointer and size, so a wrong size shows up even when the text up to the
    // terminator is right.
    EXPECT_EQ(std::string(t.getString(), t.getSize()), expected) << c.name;
    // The cursor's file constructor answers as loadFile does.
    bool ok = false;
    TextCursor cursor(f.c_str(), ok, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(cursor.textBuffer().getString(), cursor.textBuffer().getSize()), expected);
  }
  // Appending: the mark test looks at the bytes just read.
  TextBuffer t("pre:");
  ASSERT_TRUE(loadText(dir / "le", t));
  // The buffer starts with "pre:", so a test for the mark at the start of the buffer would miss it
  // and leave the UTF-16 bytes unconverted.
  EXPECT_EQ(std::string(t.getString()), "pre:" + python[0]);
  // Missing: false; the cursor says so too.
  RecordingLog log;
  EXPECT_FALSE(loadText(dir / "missing", t, &log));
  // Starts as true so that the constructor has to clear it; the successful case above starts from
  // false for the same reason.
  bool ok = true;
  TextCursor cursor((dir / "missing").c_str(), ok, nullptr);
  EXPECT_FALSE(ok);
}

TEST(TextFileLoad, CreateSaveCompare) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  TextBuffer t("some text");
  ASSERT_TRUE(t.saveToFile((dir / "s.txt").c_str(), nullptr));
  EXPECT_TRUE(t.equalsFileContent((dir / "s.txt").c_str()));
  // Same length as the file, with a difference in the last letter alone; the next line tries a
  // proper prefix, 8 bytes against 9. Together they need both the size and the full content to be
  // compared.
  EXPECT_FALSE(TextBuffer("some texT").equalsFileContent((dir / "s.txt").c_str()));
  EXPECT_FALSE(TextBuffer("some tex").equalsFileContent((dir / "s.txt").c_str()));
  EXPECT_FALSE(t.equalsFileContent((dir / "none").c_str()));
  // file:// URLs, and no cut of long paths.
  TextBuffer* loaded = TextBuffer::createFromFile(("file://" + dir / "s.txt").c_str(), nullptr);
  // The caller owns the returned object, hence the delete after each successful load.
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded->getString(), "some text");
  delete loaded;
  // With C mapped to the scratch directory, the URL below resolves to the same s.txt. It also
  // covers an upper-case scheme and the old "|" spelling of the drive colon.
  FileOps::mapDrive('C', dir.path().c_str());
  loaded = TextBuffer::createFromFile("FILE:///C|/s.txt", nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded->getString(), "some text");
  delete loaded;
  // The mapping would otherwise outlive this test and point later ones at a removed directory.
  platform::unmapAllDrives();
  std::string deep = dir.path();
  // Five components of 200 letters add 5 * 201 = 1005 characters, so the path passes 1000 while
  // each name stays below the usual limit of 255. The directories are made one level at a time
  // because mkdir does not create parents.
  for (int i = 0; i < 5; ++i) {
    deep += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  deep += "/f.txt";
  ASSERT_GT(deep.size(), 1000u);
  io_test::writeBytes(deep, "deep");
  loaded = TextBuffer::createFromFile(deep.c_str(), nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_STREQ(loaded->getString(), "deep");
  delete loaded;
  EXPECT_EQ(TextBuffer::createFromFile((dir / "none").c_str(), nullptr), nullptr);
}

TEST(ByteFileLoad, WholeFilesAndTheirCapacity) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The length is given because the content has a zero byte in the middle, where a plain literal
  // would be cut to one byte.
  io_test::writeBytes(dir / "b.bin", std::string("\x01\x00\x02", 3));
  ByteBuffer b;
  RecordingLog log;
  ASSERT_TRUE(b.loadFile((dir / "b.bin").c_str(), &log));
  EXPECT_EQ(b.getSize(), 3u);
  // Three bytes of content plus four spare ones. The next check reads all seven and expects the
  // spare ones to be zero.
  EXPECT_EQ(b.getCapacity(), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.getData()), 7),
            std::string("\x01\x00\x02\0\0\0\0", 7));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"C loadFileAnsi", "L"}));
  std::u16string wide;
  // Widens byte by byte, which gives the right name as long as the path is plain ASCII.
  for (char c : dir / "b.bin") wide += static_cast<char16_t>(c);
  ByteBuffer w;
  ASSERT_TRUE(w.loadFileByWideName(wide.c_str(), nullptr));
  EXPECT_EQ(w.getCapacity(), 7u);
  ASSERT_TRUE(b.saveFile((dir / "copy.bin").c_str(), nullptr));
  EXPECT_EQ(io_test::readAll(dir / "copy.bin"), std::string("\x01\x00\x02", 3));
  io_test::writeBytes(dir / "empty", "");
  // The buffer still holds three bytes from the earlier load, so size 0 shows that loading
  // replaces the content, and that an empty file counts as success.
  EXPECT_TRUE(b.loadFile((dir / "empty").c_str(), nullptr));
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_FALSE(b.loadFile((dir / "missing").c_str(), nullptr));
}

// The file begins with a four-byte little-endian count that includes itself, then the header, then
// the body. For le(7) + "hdrbody" the header is 7 - 4 = 3 bytes, "hdr", and the rest is "body".
TEST(ByteFileLoad, HeaderFiles) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Low byte first: le(7) gives 07 00 00 00.
  auto le = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    const char* header;
    const char* body;
    // Expected log lines; a final @ stands for the file's path, which is known only at run time.
    std::vector<std::string> log;
  } cases[] = {
      {"three", "abc", false, "", "", {"E File is empty or too small"}},
      {"h4", le(4) + "body", false, "", "", {"E Invalid header size", "T path=@"}},
      {"hbig", le(101) + std::string(97, 'h'), false, "", "", {"E Invalid header size", "T path=@"}},
      {"short-header", le(20) + "abc", false, "", "", {"E Failed to read the entire header", "T path=@"}},
      {"no-body", le(7) + "hdr", true, "hdr", "", {}},
      {"good", le(7) + "hdrbody", true, "hdr", "body", {}},
  };
  for (const auto& c : cases) {
    const std::string f = dir / c.name;
    io_test::writeBytes(f, c.bytes);
    ByteBuffer body, header;
    // Old content in the header buffer shows that a successful load replaces it instead of
    // appending.
    header.append("old", 3);
    RecordingLog log;
    // The limit of 100 applies to the whole count. "hbig" is a complete file of 101 bytes, so
    // nothing but the limit refuses it, while "h4" is refused because a count of 4 leaves no
    // header bytes.
    EXPECT_EQ(body.loadFileWithHeader(f.c_str(), header, 100, &log), c.ok) << c.name;
    std::vector<std::string> expected;
    for (std::string l : c.log) {
      if (l.back() == '@') l = l.substr(0, l.size() - 1) + f;
      expected.push_back(l);
    }
    // Successful cases list no lines, so this also demands that they log nothing.
    EXPECT_EQ(log.lines, expected) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.getData()), header.getSize()), c.header);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.getData()), body.getSize()), c.body);
      ByteBuffer only;
      EXPECT_TRUE(only.loadFileHeader(f.c_str(), 100, nullptr));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(only.getData()), only.getSize()), c.header);
    }
  }
  ByteBuffer only;
  RecordingLog log;
  EXPECT_FALSE(only.loadFileHeader((dir / "h4").c_str(), 100, &log));
  // The header-only loader tags the path as filePath, where the full loader uses path.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"E Invalid header size", "T filePath=" + dir / "h4"}));
  // What the whole-file writer makes, the loader reads.
  MultiFormText p;
  p.setUtf8((dir / "written").c_str());
  // The caller supplies the count as part of the header: 4 + 5 = 9, the same 9 that is passed as
  // the header's length.
  const std::string header = le(9) + "HEAD1";
  ASSERT_TRUE(FileOps::writeWholeFileWithHeader(p, header.data(), 9, "payload", 7, nullptr));
  ByteBuffer body, head;
  ASSERT_TRUE(body.loadFileWithHeader((dir / "written").c_str(), head, 64, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.getData()), head.getSize()), "HEAD1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.getData()), body.getSize()), "payload");
}

TEST(ByteFileLoad, FilesPast4GiBAreRefusedWithoutAllocating) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string f = dir / "huge";
  // The low 32 bits of this size are 1 GiB + 3, or 1073741827. Code that cut the size to 32 bits
  // would see a plausible smaller file and load part of it.
  const std::int64_t size = 5LL * 1024 * 1024 * 1024 + 3;
  {
    int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    // Extending by ftruncate makes a sparse file on file systems that support it, so the test
    // needs no 5 GiB of disk.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  bool found = false;
  EXPECT_EQ(FileOps::getFileSize64Utf8(f.c_str(), nullptr, found), size);
  EXPECT_EQ(FileOps::getFileSize32Utf8(f.c_str(), nullptr, found), static_cast<std::uint32_t>(size));
  ByteBuffer b;
  RecordingLog log;
  // Counting attempts also catches a huge request that fails, which the error result alone would
  // not reveal.
  std::uint64_t before = alloc_testing::attemptCount();
  EXPECT_FALSE(b.loadFileByAnsiName(f.c_str(), &log));
  EXPECT_LT(alloc_testing::attemptCount() - before, 20u);  // path texts only
  EXPECT_EQ(log.lines, (std::vector<std::string>{"E Out of memory for data buffer",
                                                 "T fileSize=" + std::to_string(size)}));
  EXPECT_EQ(b.getSize(), 0u);
  TextBuffer t;
  log.lines.clear();
  before = alloc_testing::attemptCount();
  EXPECT_FALSE(loadText(f, t, &log));
  EXPECT_LT(alloc_testing::attemptCount() - before, 20u);
  EXPECT_TRUE(log.has("E Out of memory reading file into string m_buffer"));
  EXPECT_EQ(t.getSize(), 0u);
  // The low half (1 GiB + 3) is never compared with.
  EXPECT_FALSE(TextBuffer("abc").equalsFileContent(f.c_str()));
  EXPECT_EQ(TextBuffer::createFromFile(f.c_str(), nullptr), nullptr);
}

TEST(CharsetFiles, LoadAndSaveAgreeWithPython) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The charset is the library's name, the codec Python's name for the bytes expected on disk.
  // "utf-16" is expected as little-endian without a mark, and "ansi" as code page 1252.
  struct Case {
    const char* charset;
    const char* codec;
    const char* text;
  } cases[] = {
      {"utf-8", "utf-8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"utf-16", "utf-16-le", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"shift_jis", "shift_jis", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e abc"},
      {"windows-1252", "cp1252", "caf\xc3\xa9 \xe2\x82\xac"},
      {"ansi", "cp1252", "na\xc3\xafve \xe2\x80\x94"},
  };
  std::vector<std::string> specs;
  for (const auto& c : cases) specs.push_back(std::string(c.codec) + ":" + io_test::hex(c.text));
  const std::vector<std::string> encoded = pyEncodeAll(specs);
  ASSERT_EQ(encoded.size(), specs.size());
  std::size_t k = 0;
  for (const auto& c : cases) {
    const std::string f = dir / (std::string(c.charset) + ".txt");
    MultiFormText text, path, name;
    text.setUtf8(c.text);
    path.setUtf8(f.c_str());
    name.setUtf8(c.charset);
    ASSERT_TRUE(text.saveFile(path, name, nullptr)) << c.charset;
    EXPECT_EQ(io_test::readAll(f), encoded[k++]) << c.charset;
    MultiFormText back;
    // Loading back under the same name must restore the UTF-8 text, so both directions are
    // covered.
    ASSERT_TRUE(back.loadFileNamed(f.c_str(), c.charset, nullptr));
    EXPECT_STREQ(back.getUtf8(), c.text) << c.charset;
  }
  // Characters the charset lacks: the rest is written, the answer is false.
  MultiFormText text, path, name;
  // The literal is split because a hex escape takes as many hex digits as follow; "b" and "c"
  // right after an escape would become part of it.
  text.setUtf8(
      "a\xe6\x97\xa5"
      "b\xe6\x9c\xac"
      "c");
  path.setUtf8((dir / "lossy.txt").c_str());
  name.setUtf8("windows-1252");
  RecordingLog log;
  EXPECT_FALSE(text.saveFile(path, name, &log));
  EXPECT_TRUE(log.has("T unconvertibleCount=2")) << log.all();
  const std::string written = io_test::readAll(dir / "lossy.txt");
  // Checks that the three convertible letters survive in place, without fixing what is written for
  // the two missing characters.
  EXPECT_EQ(written.substr(0, 1), "a");
  EXPECT_NE(written.find('b'), std::string::npos);
  EXPECT_EQ(written.back(), 'c');
  EXPECT_FALSE(text.saveFileWithPreamble((dir / "lossy2.txt").c_str(), "ansi"));
  // UTF-8 can hold the whole text, so the same call that failed for "ansi" succeeds, with the
  // three-byte mark in front.
  EXPECT_TRUE(text.saveFileWithPreamble((dir / "bom.txt").c_str(), "utf-8"));
  EXPECT_EQ(io_test::readAll(dir / "bom.txt"),
            "\xef\xbb\xbf"
            "a\xe6\x97\xa5"
            "b\xe6\x9c\xac"
            "c");
}

TEST(LogFiles, SavedXmlParsesAndTheDebugFileGetsItsLines) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ComponentBase component;
  // The markup characters in the context name, value and error text must be escaped on saving, or
  // the parse below fails.
  component.getLog().enterContext("Outer <ctx>", 1);
  component.getLog().logData("key", "value & more");
  component.getLog().logError("bad \"thing\"");
  component.getLog().leaveContext();
  MultiFormText p;
  // A path of blanks counts as empty: the call fails and the directory listing stays empty. Blanks
  // around a real name are trimmed, as the next save shows by landing in log.xml.
  p.setUtf8("  ");
  EXPECT_FALSE(component.saveLogXml(p));
  EXPECT_EQ(io_test::shell("ls -A " + dir.path()), "");
  p.setUtf8((" " + dir / "log.xml" + " ").c_str());
  ASSERT_TRUE(component.saveLogXml(p));
  SyncLog log;
  log.logInfo("x");
  EXPECT_FALSE(log.saveXmlFile(0, ""));
  EXPECT_TRUE(log.saveXmlFile(0, (dir / "sync.xml").c_str()));
  // The parser raises on malformed XML, so "ok" is printed only if both files parse.
  EXPECT_EQ(io_test::python("import sys, xml.etree.ElementTree as E\n"
                            "for p in sys.argv[1:]: E.parse(p)\nprint(\"ok\")",
                            {dir / "log.xml", dir / "sync.xml"}),
            "ok\n");
  // The debug file, line by line through the file boundary.
  MultiFormText debug;
  debug.setUtf8((dir / "debug.txt").c_str());
  // Set after the "x" entry, which therefore does not appear in the expected file. Lines inside an
  // open context are indented by four spaces.
  log.setDebugLogFilePath(debug);
  log.enterContext("ctx", 1);
  log.logData("tag", "v");
  log.leaveContext();
  EXPECT_EQ(io_test::readAll(dir / "debug.txt"), "ctx:\n    tag: v\n    (leaveContext)\n");
}
