// The XML reader and writer against pyexpat (Python's standard library) and
// xmllint, on real documents of installed packages and on generated ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"
#include "xml_test_support.h"

using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

// Every test walks one corpus, six installed documents and thirteen generated ones, and turns
// trees into text so that they can be compared as strings. A tree is checked against the oracle's
// dump of the same file, against the trees of re-encoded copies, and against what comes back after
// writing it out. The generated files live in a scratch directory that the whole suite shares, so
// corpus() works only between suite set-up and tear-down. Whoever calls load() owns the root and
// frees it with deleteDocument().
const std::vector<std::string> kPackageDocuments = {
    "/usr/share/xml/iso-codes/iso_639-3.xml", "/usr/share/xml/iso-codes/iso_3166-2.xml",
    "/usr/share/xml/iso-codes/iso_4217.xml",  "/usr/share/mime/packages/freedesktop.org.xml",
    "/usr/share/X11/xkb/rules/base.xml",      "/usr/share/X11/xkb/rules/evdev.xml",
};

class XmlReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    generated_ = new xmltest::ScratchDir();
    xmltest::oracle("gen '" + generated_->path() + "' 20261212");
  }
  static void TearDownTestSuite() {
    delete generated_;
    generated_ = nullptr;
  }

  static std::vector<std::string> corpus() {
    std::vector<std::string> files = kPackageDocuments;
    for (int i = 0; i < 12; ++i) {
      char name[32];
      // The number is padded to two digits, so i = 3 gives gen-03.xml and the loop ends at
      // gen-11.xml. These names have to match what the oracle's gen command writes.
      std::snprintf(name, sizeof name, "gen-%02d.xml", i);
      files.push_back(generated_->file(name));
    }
    files.push_back(generated_->file("gen-deep.xml"));
    return files;
  }

  // A failed load is recorded without stopping the test and yields null, so callers skip that
  // document and go on with the rest.
  static XmlNode* load(const std::string& path) {
    XmlNode* root = nullptr;
    complib::SilentLog log;
    EXPECT_TRUE(XmlParser::loadFile(path.c_str(), &log, nullptr, &root, true)) << path;
    EXPECT_NE(root, nullptr) << path;
    return root;
  }

  static xmltest::ScratchDir* generated_;
};

xmltest::ScratchDir* XmlReference::generated_ = nullptr;

TEST_F(XmlReference, TreesEqualPyexpatElementForElement) {
  for (const std::string& path : corpus()) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path << " is missing: scripts/setup.sh installs it";
    XmlNode* root = load(path);
    if (!root) continue;
    const std::string expected = xmltest::oracle("dump '" + path + "'");
    // Guards the comparison below: an oracle that printed next to nothing is reported as such, not
    // as a tree mismatch.
    ASSERT_GT(expected.size(), 10u) << path;
    EXPECT_EQ(xmltest::dumpTree(root), expected) << path;
    root->deleteDocument();
  }
}

TEST_F(XmlReference, EncodedCopiesLoadToTheSameTreeDeclaredUtf8) {
  xmltest::ScratchDir dir;
  for (const std::string& path : corpus()) {
    XmlNode* original = load(path);
    if (!original) continue;
    // The dump is a string of its own, so the original tree can go before its copies are loaded.
    const std::string expected = xmltest::dumpTree(original);
    original->deleteDocument();
    xmltest::oracle("encode '" + path + "' '" + dir.path() + "'");
    // The copies have the same names for every document, so they are checked before the next
    // encode call reuses the directory.
    for (const char* variant : {"u16le.xml", "u16be.xml", "latin1.xml"}) {
      const std::string copy = dir.file(variant);
      struct stat st;
      if (stat(copy.c_str(), &st) != 0) continue;  // not representable in ISO-8859-1
      XmlNode* root = load(copy);
      if (!root) continue;
      EXPECT_EQ(xmltest::dumpTree(root), expected) << path << " as " << variant;
      TextBuffer encoding;
      bool found = false;
      root->getEncoding(encoding, found);
      // A document without a declared encoding has nothing to check here; a declared one must name
      // the converted form, not the copy's encoding on disk.
      if (found) {
        EXPECT_STREQ(encoding.getString(), "utf-8") << path << " as " << variant;
      }
      root->deleteDocument();
    }
  }
}

TEST_F(XmlReference, SerialisationIsWellFormedKeepsTheTreeAndIsStable) {
  xmltest::ScratchDir dir;
  for (const std::string& path : corpus()) {
    XmlNode* root = load(path);
    if (!root) continue;
    const std::string first = xmltest::serialized(root);
    const std::string out = dir.file("out.xml");
    xmltest::writeFile(out, first);
    int status = 0;
    // Error output is merged into the captured text, so a failure shows xmllint's own message, cut
    // to 2000 characters.
    const std::string lint = xmltest::run("xmllint --huge --noout '" + out + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << path << ": " << lint.substr(0, 2000);
    // The reader of our output sees what the reader of the input saw; the
    // numeric references we keep in texts are decoded on both sides.
    EXPECT_EQ(xmltest::oracle("dump '" + out + "' refs"), xmltest::oracle("dump '" + path + "' refs"))
        << path;
    XmlNode* again = nullptr;
    ASSERT_TRUE(
        XmlParser::parseChars(first.data(), static_cast<std::uint32_t>(first.size()), nullptr, &again, true));
    ASSERT_NE(again, nullptr);
    // Writing the re-read tree must give the same bytes, so repeated load and save cycles do not
    // keep changing a document.
    EXPECT_EQ(xmltest::serialized(again), first) << path;
    again->deleteDocument();
    root->deleteDocument();
  }
}

}  // namespace
