// The file version note: written by the header-only macro, read back by
// fileVersionText, compared with readelf; damaged files give "".
#include "platform/file_version.h"

#include "readelf_ref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing fixture shows up
// only in the checks that follow.
std::string readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before a caller reads it back.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class FileVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "fver.XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, so it needs the string's own
    // mutable buffer, and dir_ is taken from it afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = dir_ + "/" + name;
    writeBytes(p, bytes);
    return p;
  }
  std::string dir_;
};

TEST_F(FileVersion, ReadsTheNoteReadelfShows) {
  bool found = false;
  EXPECT_EQ(readelfVersionNote(NOTE_FIXTURE, &found), "9.8.7.6-test");
  EXPECT_TRUE(found);
  EXPECT_EQ(platform::fileVersionText(NOTE_FIXTURE), "9.8.7.6-test");
}

TEST_F(FileVersion, StripKeepsTheNote) {
  // strip rewrites its argument in place, so it is given a copy and the fixture stays intact for
  // the other tests.
  std::string copy = file("stripped.so", readBytes(NOTE_FIXTURE));
  ASSERT_EQ(std::system(("strip '" + copy + "'").c_str()), 0);
  EXPECT_EQ(readelfVersionNote(copy), "9.8.7.6-test");
  EXPECT_EQ(platform::fileVersionText(copy), "9.8.7.6-test");
}

TEST_F(FileVersion, WithoutSectionHeadersTheNoteSegmentIsRead) {
  // A file whose section header table is cut off (e_shoff = 0): only the
  // program headers lead to the note.
  std::string bytes = readBytes(NOTE_FIXTURE);
  ASSERT_GT(bytes.size(), 64u);
  ASSERT_EQ(bytes[4], 2);  // 64-bit
  // In a 64-bit header e_shoff is the eight bytes 0x28 to 0x2f, which is why the class and the
  // 64-byte minimum are checked first.
  for (int i = 0; i < 8; ++i) bytes[0x28 + i] = 0;
  EXPECT_EQ(platform::fileVersionText(file("noshdr.so", bytes)), "9.8.7.6-test");
}

TEST_F(FileVersion, DamagedOrForeignFilesGiveNothing) {
  const std::string good = readBytes(NOTE_FIXTURE);
  const std::string text = "9.8.7.6-test";
  const auto at = good.find(text + '\0');
  ASSERT_NE(at, std::string::npos);
  // The text is 12 bytes, 13 with its zero, padded to 16: the loop overwrites offsets 12 to 15,
  // terminator and padding alike.
  std::string unterminated = good;
  // The text runs to the end of its description: no zero inside it.
  for (std::size_t i = at + text.size(); i < at + ((text.size() + 1 + 3) / 4 * 4); ++i) unterminated[i] = 'x';
  std::string hugeSizes = good;
  // The description size of the note pushed past its section.
  const std::size_t header = at - 12 - 8;
  // The note starts with three 4-byte words, then 8 bytes of name; the second word is the
  // description size. Setting its two low bytes (little-endian) makes a small size 65535.
  hugeSizes[header + 4] = '\xff';
  hugeSizes[header + 5] = '\xff';

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"a text file", "FileVersion 1.2.3.4\nTavorin\n"},
      {"ELF magic only", std::string("\x7f"
                                     "ELF",
                                     4)},
      {"truncated after the header", good.substr(0, 64)},
      {"truncated before the note", good.substr(0, at - 8)},
      {"truncated inside the note text", good.substr(0, at + 3)},
      {"no notes of ours", readBytes(PLAIN_FIXTURE)},
      {"a note text without its end", unterminated},
      {"a note larger than its section", hugeSizes},
  };
  // Each case reuses one file name, so writeBytes must truncate, or a shorter case would keep the
  // tail of the one before.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::fileVersionText(file("damaged", c.bytes)), "") << c.name;
    EXPECT_EQ(
        platform::fileVersionTextOf(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
        "")
        << c.name;
  }
  EXPECT_EQ(platform::fileVersionText(dir_ + "/missing"), "");
  EXPECT_EQ(platform::fileVersionText(dir_), "") << "a folder";
}

}  // namespace
