/*
 * Runs the path and file-name rules of FileOps against tables of expected text and, for full
 * paths, against Python's normpath as a second opinion. Small wrappers bring functions with
 * differing parameters to a single signature, string and style in and string out, so that one loop
 * can run a table row in Windows and in Native style. The sanitiser table also compares the log
 * lines. The tests share no state, since their text objects and logs are created inside them.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "complib/core/multi_form_text.h"
#include "complib/io/file_ops.h"
#include "io_test_support.h"
#include "platform/native_fs.h"

using namespace complib;
using io_test::RecordingLog;

namespace {

// The copy into a std::string is made before the caller's MultiFormText goes out of scope, so the
// wrappers may return it although their text objects are locals.
std::string text(MultiFormText& t) {
  return t.getUtf8();
}

// Hands back its own first argument, so a wrapper can fill a text and pass it on in one
// expression. Two arguments of one call need separate objects, or the second fill would overwrite
// the first.
MultiFormText& mft(MultiFormText& t, const std::string& s) {
  t.setUtf8(s.c_str());
  return t;
}

using Fn = std::string (*)(const std::string&, PathStyle);

std::string longForm(const std::string& in, PathStyle style) {
  MultiFormText a, out;
  FileOps::addLongPathPrefix(mft(a, in), out, style);
  return text(out);
}

std::string stripRoot(const std::string& in, PathStyle style) {
  MultiFormText a;
  FileOps::stripPathRoot(mft(a, in), style);
  return text(a);
}

std::string nameOnly(const std::string& in, PathStyle style) {
  MultiFormText a, out;
  FileOps::getFileNamePart(mft(a, in), out, style);
  return text(out);
}

std::string dirOnly(const std::string& in, PathStyle style) {
  MultiFormText a;
  FileOps::removeFileNamePart(mft(a, in), style);
  return text(a);
}

std::string joinEmpty(const std::string& in, PathStyle style) {
  MultiFormText d, p, out;
  FileOps::joinDirAndFileName(mft(d, ""), mft(p, in), out, style);
  return text(out);
}

// The blanks around the base must be trimmed, and of the input just the last component is joined,
// so x\y.txt gives C:\base\y.txt.
std::string joinDir(const std::string& in, PathStyle style) {
  MultiFormText d, p, out;
  FileOps::joinDirAndFileName(mft(d, " C:/base "), mft(p, in), out, style);
  return text(out);
}

// The input loses its root before it goes under the base: D:\x/y ends as C:\base\x\y in Windows
// style and C:/base/x/y in Native style.
std::string combine(const std::string& in, PathStyle style) {
  MultiFormText d, p, out;
  FileOps::combinePath(mft(d, "C:\\base"), mft(p, in), out, style);
  return text(out);
}

// An absolute input wins over the base and comes back unchanged, C:\abs in both styles, whereas
// combine would put it below the base.
std::string resolve(const std::string& in, PathStyle style) {
  MultiFormText d, p, out;
  FileOps::resolveAgainstBase(mft(d, "/base/"), mft(p, in), out, style);
  return text(out);
}

std::string full(const std::string& in, PathStyle style) {
  MultiFormText a, out;
  FileOps::getFullPath(mft(a, in), out, style);
  return text(out);
}

}  // namespace

TEST(PathRules, ExamplesInBothStyles) {
  struct Case {
    Fn fn;
    const char* in;
    const char* windows;
    const char* native;
  } cases[] = {
      {longForm, "C:\\a\\b.txt", "\\\\?\\C:\\a\\b.txt", "C:/a/b.txt"},
      {longForm, "\\\\srv\\share\\f", "\\\\?\\UNC\\srv\\share\\f", "//srv/share/f"},
      {longForm, "\\\\?\\C:\\x", "\\\\?\\C:\\x", "\\\\?\\C:/x"},
      {stripRoot, "\\\\?\\UNC\\srv\\share\\dir\\f", "dir\\f", "dir/f"},
      {stripRoot, "\\\\srv\\share", "", ""},
      {stripRoot, "C:\\\\x", "x", "x"},
      {stripRoot, "\\x", "x", "x"},
      {stripRoot, "\\\\x", "", ""},
      {stripRoot, "/usr/lib", "usr\\lib", "usr/lib"},
      // The root goes until none is left, so the rest stays under a base.
      {stripRoot, "C:D:\\x", "x", "x"},
      {combine, "C:D:\\etc", "C:\\base\\etc", "C:/base/etc"},
      {nameOnly, "C:\\dir\\a.txt", "a.txt", "a.txt"},
      {nameOnly, "C:\\dir\\", "", ""},
      {nameOnly, "/x/y/z.gz", "z.gz", "z.gz"},
      {dirOnly, "C:\\dir\\a.txt", "C:\\dir\\", "C:\\dir\\"},
      {dirOnly, "C:\\dir\\", "C:\\dir\\", "C:\\dir\\"},
      {dirOnly, "logs/today.txt", "logs/", "logs/"},
      {joinEmpty, "x\\y.txt", "y.txt", "y.txt"},
      {joinDir, "x\\y.txt", "C:\\base\\y.txt", "C:/base/y.txt"},
      {combine, "\\\\srv\\share\\d\\f", "C:\\base\\d\\f", "C:/base/d/f"},
      {combine, "D:\\x/y", "C:\\base\\x\\y", "C:/base/x/y"},
      {resolve, "rel\\f", "\\base\\rel\\f", "/base/rel/f"},
      {resolve, "C:\\abs", "C:\\abs", "C:\\abs"},
      {full, "C:\\a\\.\\b\\..\\c", "C:\\a\\c", "C:/a/c"},
      {full, "C:\\..\\..\\x", "C:\\x", "C:/x"},
      {full, "C:x", "C:\\x", "C:/x"},
      {full, "/a/./b/../c/", "\\a\\c\\", "/a/c/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(c.in, PathStyle::Windows), c.windows) << c.in;
    EXPECT_EQ(c.fn(c.in, PathStyle::Native), c.native) << c.in;
  }
  // A leading blank is skipped, and a drive letter with its colon is enough even without a
  // separator after it.
  EXPECT_TRUE(FileOps::isAbsolutePath(" C:x"));
  EXPECT_TRUE(FileOps::isAbsolutePath("/x"));
  EXPECT_TRUE(FileOps::isAbsolutePath("\\x"));
  EXPECT_FALSE(FileOps::isAbsolutePath("x/y"));
  EXPECT_FALSE(FileOps::isAbsolutePath(nullptr));
  EXPECT_FALSE(FileOps::isAbsolutePath("   "));
}

TEST(PathRules, SanitiserAndNameCheck) {
  struct Case {
    const char* in;
    // When set, a device name followed by an extension gets an underscore in front, in either
    // letter case: CON.txt becomes _CON.txt. The bare name con and the longer com10.log stay as
    // they are.
    bool devices;
    const char* out;
    // The exact log in order. A replacement logs the name as it stood before that step, so in the
    // last row the asterisk's entry already shows a_b*c.
    std::vector<std::string> log;
  } cases[] = {
      {"C:\\dir\\a:b.txt",
       false,
       "C:\\dir\\a_b.txt",
       {"I The : character is not allowed in Windows filenames..", "T filename=C:\\dir\\a:b.txt",
        "T modifiedFilename=C:\\dir\\a_b.txt"}},
      {"C:\\dir\\a.txt", true, "C:\\dir\\a.txt", {}},
      {":a:b",
       false,
       "_a_b",
       {"I The : character is not allowed in Windows filenames.", "T filename=:a:b",
        "T modifiedFilename=_a_b"}},
      {"abcdefgh:x",
       false,
       "abcdefgh_x",
       {"I The : character is not allowed in Windows filenames.", "T filename=abcdefgh:x",
        "T modifiedFilename=abcdefgh_x"}},
      {"\\\\?\\C:\\x?.txt",
       false,
       "\\\\?\\C:\\x_.txt",
       {"I The ? character is not allowed in Windows filenames.", "T filename=\\\\?\\C:\\x?.txt"}},
      {"line1\r\nline2", false, "line1line2", {}},
      {"C:\\out\\CON.txt", true, "C:\\out\\_CON.txt", {}},
      {"C:\\out\\com1.log", true, "C:\\out\\_com1.log", {}},
      {"C:\\out\\com10.log", true, "C:\\out\\com10.log", {}},
      {"C:\\out\\con", true, "C:\\out\\con", {}},
      {"C:\\out\\CON.txt", false, "C:\\out\\CON.txt", {}},
      {"C:/out/con.txt", true, "C:/out/_con.txt", {}},
      {"nul.txt", true, "_nul.txt", {}},
      {"a|b*c<d>e\"f",
       false,
       "a_b_c_d_e_f",
       {"I The | character is not allowed in Windows filenames.", "T filename=a|b*c<d>e\"f",
        "I The asterisk character is not allowed in Windows filenames.", "T filename=a_b*c<d>e\"f",
        "I The open-angle-bracket character is not allowed in Windows filenames.", "T filename=a_b_c<d>e\"f",
        "I The close-angle-bracket character is not allowed in Windows filenames.", "T filename=a_b_c_d>e\"f",
        "I The double-quote character is not allowed in Windows filenames.", "T filename=a_b_c_d_e\"f"}},
  };
  for (const auto& c : cases) {
    MultiFormText t;
    t.setUtf8(c.in);
    RecordingLog log;
    FileOps::sanitizeFileName(t, c.devices, &log);
    EXPECT_EQ(text(t), c.out) << c.in;
    EXPECT_EQ(log.lines, c.log) << c.in;
  }
  RecordingLog log;
  // The two checks differ on the colon: isValidFileName accepts it in C:\a:b.txt, while
  // sanitizeFileName replaces it.
  EXPECT_FALSE(FileOps::isValidFileName("a<b>", &log));
  EXPECT_EQ(log.lines, std::vector<std::string>{"E Filename cannot contain a '<'"});
  EXPECT_TRUE(FileOps::isValidFileName("C:\\a:b.txt", &log));
  EXPECT_FALSE(FileOps::isValidFileName(nullptr, &log));
}

TEST(PathRules, FullPathAgreesWithPythonNormpath) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(20261212);
  const char* pieces[] = {"a", "bb", ".", "..", "c d", "é", "x.y", ""};
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    std::string p = (rng() % 3 == 0) ? "/" : "";
    const int n = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) {
      if (k) p += (rng() % 4 == 0) ? "//" : "/";
      p += pieces[rng() % 8];
    }
    while (!p.empty() && p.back() == '/') p.pop_back();
    // Python keeps exactly two leading slashes, as POSIX allows, so such inputs are left out.
    // Trailing slashes were cut above because normpath drops them while getFullPath keeps them, as
    // /a/c/ in the table shows.
    if (p.empty() || p.compare(0, 2, "//") == 0) continue;
    inputs.push_back(p);
  }
  std::vector<std::string> hexArgs;
  // Hex keeps blanks and the bytes of é intact on the command line.
  for (const auto& p : inputs) hexArgs.push_back(io_test::hex(p));
  // Joining with the working directory makes relative inputs absolute and leaves absolute ones
  // alone. The comparison holds only if Python runs in the test's own working directory.
  const std::string out = io_test::python(
      "import os,sys\n"
      "for a in sys.argv[1:]: print(os.path.normpath(os.path.join(os.getcwd(), bytes.fromhex(a).decode())))",
      hexArgs);
  std::vector<std::string> expected;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\n') {
      expected.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  // Fatal, because the loop below indexes expected by the position in inputs and would read past
  // its end if Python printed too little.
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(full(inputs[i], PathStyle::Native), expected[i]) << inputs[i];
}
