// FileEntryList on a generated tree behind drive C:, its adders against
// Python's os.walk, and the base directory's listings.
#include "complib/io/file_entry_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../platform/fs/scratch_dir.h"
#include "complib/core/log_sink.h"
#include "complib/io/file_ops.h"
#include "complib/markup/string_list.h"
#include "lists_test_support.h"
#include "platform/native_fs.h"

namespace complib {
namespace {

using lists_test::Utf8;

// Each test gets a fresh tree: six files and two folders below data, four of the files ending in
// .txt. The counts 4, 8, 3 and 1 expected further down follow from this tree, so adding a file
// here changes them.
class FileEntryListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp at once and the test body is skipped. mkdir makes one level
    // per call, so parents come before children.
    ASSERT_TRUE(top_.ok());
    ::mkdir((top_ / "data").c_str(), 0700);
    ::mkdir((top_ / "data/sub").c_str(), 0700);
    ::mkdir((top_ / "data/sub/deeper").c_str(), 0700);
    // Each file holds its own relative path as content. b.txt is created before a.txt, so creation
    // order differs from the sorted order the listing test expects.
    for (const char* f : {"data/b.txt", "data/a.txt", "data/c.log", "data/sub/b.txt", "data/sub/deeper/d.txt",
                          "data/sub/e.bin"})
      lists_test::writeBytes(top_ / f, f);
    ASSERT_TRUE(platform::mapDrive('C', top_.path()));
  }
  // This runs before top_ is destroyed, so the drive is unmapped while its folder still exists.
  void TearDown() override { platform::unmapDrive('C'); }

  static std::string full(FileEntryList& list, int i) {
    MultiFormText m;
    list.getFullPath(i, m);
    return lists_test::text(m);
  }
  static std::string relative(FileEntryList& list, int i) {
    MultiFormText m;
    list.getRelativePath(i, m);
    return lists_test::text(m);
  }

  ScratchDir top_{"felist"};
};

TEST_F(FileEntryListTest, AppendFileOfFilesAndDirectories) {
  FileEntryList list;
  ASSERT_TRUE(list.AppendFile(Utf8("C:\\data\\a.txt")));
  // With no base directory set, only the last name of the path is kept as the relative path.
  EXPECT_EQ(relative(list, 0), "a.txt");
  EXPECT_EQ(full(list, 0), "C:/data/a.txt");
  EXPECT_TRUE(list.isPathEntry(0));
  ASSERT_TRUE(list.AppendFile(Utf8("C:\\data\\sub")));
  // An existing folder is accepted but gets an empty relative path, and isDirEntry stays false for
  // it; AppendDirEntry is what makes that true.
  EXPECT_EQ(relative(list, 1), "");
  EXPECT_FALSE(list.isDirEntry(1));
  // The pattern is not expanded here, although two files would match. The refused call adds
  // nothing, so the count stays 2.
  EXPECT_FALSE(list.AppendFile(Utf8("C:\\data\\*.txt")));
  EXPECT_NE(lists_test::logText(list).find("File or directory not found"), std::string::npos);
  EXPECT_EQ(list.count(), 2);
  EXPECT_FALSE(list.isPathEntry(5));
  EXPECT_FALSE(list.isDirEntry(5));
}

TEST_F(FileEntryListTest, RelativeSpecAgainstTheBaseDirectory) {
  FileEntryList list;
  // The base must be set before the relative spec is added, and it leaves the sub folder in the
  // relative path.
  list.setBaseDirectory("C:\\data");
  ASSERT_TRUE(list.AppendFile(Utf8("sub\\b.txt")));
  EXPECT_EQ(full(list, 0), "C:/data/sub/b.txt");
  EXPECT_EQ(relative(list, 0), "sub/b.txt");
  EXPECT_TRUE(list.replaceInRelativePaths("sub", "SUB"));
  EXPECT_EQ(relative(list, 0), "SUB/b.txt");
}

TEST_F(FileEntryListTest, AppendDirEntryNeedsNoDirectory) {
  FileEntryList list;
  ASSERT_TRUE(list.AppendDirEntry(Utf8("C:\\missing\\dir")));
  EXPECT_TRUE(list.isDirEntry(0));
  EXPECT_FALSE(list.isPathEntry(0));
  // The spec is kept as given, backslashes included, unlike the slashes that AppendFile's paths
  // come back with.
  EXPECT_EQ(relative(list, 0), "C:\\missing\\dir");
  ByteBuffer data;
  EXPECT_TRUE(list.appendEntryData(0, data));
  EXPECT_EQ(data.getSize(), 0u);
}

TEST_F(FileEntryListTest, AppendFilesExMatchesOsWalk) {
  FileEntryList list;
  // The matches are a.txt, b.txt, sub/b.txt and sub/deeper/d.txt. The sets compared below hide
  // duplicates and order, so this count is what would catch an entry added twice.
  EXPECT_EQ(list.AppendFilesEx(Utf8("C:\\data\\*.txt"), true, false, false, true, true), 4);
  std::set<std::string> got;
  for (int i = 0; i < list.count(); ++i) got.insert(relative(list, i));
  // Python: every .txt below the folder, relative to it.
  const std::string py = lists_test::shell(
      std::string(PYTHON3) +
      " -c 'import os,sys\nfor r,d,f in os.walk(sys.argv[1]):\n for n in f:\n  "
      "p=os.path.relpath(os.path.join(r,n),sys.argv[1])\n  print(p) if n.endswith(\".txt\") else None' " +
      top_ / "data");
  std::set<std::string> want;
  std::size_t i = 0;
  while (i < py.size()) {
    std::size_t e = py.find('\n', i);
    want.insert(py.substr(i, e - i));
    i = e + 1;
  }
  EXPECT_EQ(got, want);

  FileEntryList all;
  // Six files plus sub and sub/deeper make 8; data itself is no entry, and names without a dot
  // match too.
  EXPECT_EQ(all.AppendFilesEx(Utf8("C:\\data\\*.*"), true, false, false, true, true), 8);
  int dirs = 0;
  for (int k = 0; k < all.count(); ++k) {
    MultiFormText f;
    all.getFullPath(k, f);
    bool notFound = false;
    if (FileOps::isDirectory(f, notFound, nullptr)) ++dirs;
  }
  EXPECT_EQ(dirs, 2);
}

TEST_F(FileEntryListTest, MissingSourceDirectoryAnswersZero) {
  FileEntryList list;
  EXPECT_EQ(list.AppendFilesEx(Utf8("C:\\missing\\*.txt"), true, false, false, true, true), 0);
  EXPECT_NE(lists_test::logText(list).find("Failed to add files, source directory may not exist."),
            std::string::npos);
  // An existing file or directory is one entry.
  EXPECT_EQ(list.appendFiles(Utf8("C:\\data\\c.log"), false), 1);
  // The answer counts what this call added, not the list's total, which is 2 by now.
  EXPECT_EQ(list.appendFiles(Utf8("C:\\data\\sub"), false), 1);
}

TEST_F(FileEntryListTest, ListingsAreSortedStringLists) {
  FileEntryList list;
  list.setBaseDirectory("C:\\data");
  SilentLog log;
  // The caller owns the returned list and deletes it. Only files directly in the base are listed,
  // so those under sub are absent.
  StringList* files = list.listFilesInBaseDir("*.*", log);
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->Count(), 3);
  EXPECT_STREQ(files->cstrAt(0), "C:/data/a.txt");
  EXPECT_STREQ(files->cstrAt(1), "C:/data/b.txt");
  EXPECT_TRUE(files->GetUniqueMode());
  delete files;
  StringList* dirs = list.listDirsInBaseDir(Utf8("*"), log);
  ASSERT_NE(dirs, nullptr);
  // The listing does not descend: sub/deeper is left out.
  ASSERT_EQ(dirs->Count(), 1);
  EXPECT_STREQ(dirs->cstrAt(0), "C:/data/sub");
  delete dirs;
}

}  // namespace
}  // namespace complib
