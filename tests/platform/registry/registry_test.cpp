/*
 * Checks a registry kept as text files, from the in-memory key tree through its text form to the
 * files on disk. The format tests pass trees through regFormat and regParse without touching a
 * disk. The TempConfig tests drive RegistryStore and AppProfile on a scratch folder, then look at
 * return values, file bytes and the names left in the folder. RegistryStore::lastError() describes
 * the latest store operation, and it may hold a notice even after a success, so it is read before
 * the next store call.
 */
#include "platform/registry.h"
#include "platform/registry_format.h"

#include "full_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Binary mode keeps every byte, so texts can be compared exactly. A file that cannot be opened
// reads as "", the same as an empty one.
std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes straight to the path, without the store's lock or its replacement by rename; this is how
// tests plant damaged files and leftovers.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Names come in the order readdir gives, so callers sort before comparing. Dot files are included,
// which is why ".lock" appears in the expected lists.
std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> out;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A scratch config home; the real one is never touched.
class TempConfig : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/regtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // HOME is redirected too, because the default folder falls back to $HOME/.config when
    // XDG_CONFIG_HOME is unset or relative.
    setenv("HOME", root_.c_str(), 1);
    // Only the path is set here. The folder does not exist until a test calls ensureFolder or
    // makes a first write.
    folder_ = root_ + "/Tavorin";
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
  std::string root_, folder_;
};

// Builds a tree that holds each value type and the hard cases for the text form: limits of the
// integer range, control bytes, quotes, an unnamed value, empty data, a key without values and a
// value on the root itself.
RegKey sampleTree() {
  RegKey t;
  RegKey& s = t.create("Software\\Tavorin\\Mirevale\\settings");
  s.setValue("zero", RegValue::ofDword(0));
  s.setValue("minusOne", RegValue::ofInt(-1));
  s.setValue("highBit", RegValue::ofDword(0x80000000u));
  s.setValue("max", RegValue::ofDword(0xFFFFFFFFu));
  s.setValue("empty", RegValue::ofText(""));
  s.setValue("escapes", RegValue::ofText("a\"b\\c\nd\te\rf\x01g\x7f h"));
  // These bytes are not valid UTF-8 and must be escaped in the file, while the next value holds
  // the same letter as valid UTF-8 and stays readable.
  s.setValue("cp1252", RegValue::ofText("M\xfc" "nchen \x80"));
  s.setValue("utf8", RegValue::ofText("M\xc3\xbcller"));
  s.setValue("expand", RegValue::ofExpandText("%HOME%/x"));
  std::string all;
  // Built in a loop because the bytes include NUL, at which a plain string literal would be cut.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  s.setValue("allBytes", RegValue::ofBinary(all));
  s.setValue("noBytes", RegValue::ofBinary(""));
  s.setValue("", RegValue::ofText("default value"));
  s.setValue("name with \"quote\" = sign", RegValue::ofDword(7));
  t.create("Odd\\a]b\\100%\\x y\\M\xfc");  // empty leaf key with awkward names
  // create would split "a/b\c" at its separators, so this name goes through createSubkey to stay
  // one key.
  t.create("Slash").createSubkey("a/b\\c").setValue("v", RegValue::ofDword(1));
  t.setValue("rootValue", RegValue::ofText("at the root"));
  return t;
}

}  // namespace

TEST(RegistryFormat, RoundTripKeepsEveryValueAndKey) {
  RegKey t = sampleTree();
  std::string text = regFormat(t, "test");
  RegKey back;
  std::vector<RegParseError> errs;
  ASSERT_TRUE(regParse(text, back, &errs)) << (errs.empty() ? "" : errs[0].message) << "\n" << text;
  EXPECT_TRUE(back == t) << text;
  // Formatting the tree that was read must give the identical text. A difference would mean that
  // order or spelling drifts each time a file is rewritten.
  EXPECT_EQ(regFormat(back, "test"), text);
  // The file stays valid UTF-8 text: bytes of CP1252 texts are escaped.
  EXPECT_NE(text.find(R"("cp1252" = text:"M\xfcnchen \x80")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"utf8\" = text:\"M\xc3\xbcller\""), std::string::npos);
  // In key names the closing bracket, the percent sign and bytes that are not UTF-8 become %XX, so
  // "a]b" is written a%5Db and "100%" is written 100%25. Spaces stay as they are.
  EXPECT_NE(text.find("[Odd\\a%5Db\\100%25\\x y\\M%FC]"), std::string::npos) << text;
}

TEST(RegistryFormat, ReadableLayout) {
  RegKey t;
  RegKey& s = t.create("Software/Tavorin/Mirevale/settings");
  s.setValue("sortBy", RegValue::ofInt(1));
  s.setValue("recordEvents", RegValue::ofInt(-1));
  s.setValue("path", RegValue::ofText("/opt/help"));
  t.create("Software/Tavorin/Mirevale/program").setValue("blob", RegValue::ofBinary("\x01\x02\xff"));
  std::string text = regFormat(t, "HKEY_CURRENT_USER");
  // Skips whatever stands above the first key line, so the comparison does not depend on the
  // heading.
  std::string body = text.substr(text.find("\n["));
  // The program key comes first although it was created last, while values keep the order they
  // were set in. Software and Tavorin hold no values and get no key line of their own. A dword is
  // written signed, so 0xFFFFFFFF appears as -1.
  EXPECT_EQ(body,
            "\n[Software\\Tavorin\\Mirevale\\program]\n"
            "\"blob\" = binary:01 02 ff\n"
            "\n[Software\\Tavorin\\Mirevale\\settings]\n"
            "\"sortBy\" = dword:1\n"
            "\"recordEvents\" = dword:-1\n"
            "\"path\" = text:\"/opt/help\"\n");
}

TEST(RegistryFormat, AcceptsHandEditedForms) {
  // The text mixes a byte order mark, CRLF and LF line ends, indented comments, hexadecimal
  // numbers and bytes parted by commas or blanks. A doubled backslash in the key line adds no
  // empty key, and "@" names the unnamed value.
  std::string text =
      "\xEF\xBB\xBF; comment\r\n"
      "  # another\r\n"
      "[ Software\\\\App\\ ]\r\n"
      "\"hex\"=dword:0x10\r\n"
      "\"unsigned\" = dword:4294967295\r\n"
      "\"neg\" = dword:-2147483648\r\n"
      "\"bytes\" = binary:01,02, 0A\r\n"
      "@ = text:\"d\"\r\n"
      "\"dup\" = dword:1\n"
      "\"DUP\" = dword:2\n";
  RegKey t;
  std::vector<RegParseError> errs;
  ASSERT_TRUE(regParse(text, t, &errs)) << errs[0].line << ": " << errs[0].message;
  // Spaces inside the brackets belong to the names.
  const RegKey* k = t.find(" Software/App/ ");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->value("hex")->dword, 16u);
  EXPECT_EQ(k->value("unsigned")->dword, 0xFFFFFFFFu);
  EXPECT_EQ(k->value("neg")->dword, 0x80000000u);
  EXPECT_EQ(k->value("bytes")->data, std::string("\x01\x02\x0a"));
  EXPECT_EQ(k->value("")->data, "d");
  // Six values from seven lines: "dup" and "DUP" are the same name, so the second line changes the
  // first value instead of adding one.
  ASSERT_EQ(k->values().size(), 6u);
  EXPECT_EQ(k->values().back().first, "dup");  // first spelling kept, last value wins
  EXPECT_EQ(k->value("Dup")->dword, 2u);
}

// A bad line makes regParse return false and is listed with its number, but the tree still
// receives the good lines. The integer cases sit one step outside the range: 4294967296 is above
// the unsigned maximum and -2147483649 is below the signed minimum.
TEST(RegistryFormat, BadLinesAreReportedAndSkipped) {
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"\"a\" = dword:4294967296", "bad integer"},
      {"\"a\" = dword:-2147483649", "bad integer"},
      {"\"a\" = dword:12x", "bad integer"},
      {"\"a\" = dword:", "bad integer"},
      {"\"a\" = text:\"open", "without closing"},
      {"\"a\" = text:\"x\" tail", "after the closing"},
      {"\"a\" = text:\"\\q\"", "unknown escape"},
      {"\"a\" = text:\"\\x4\"", "bad \\x"},
      {"\"a\" = binary:0g", "bad hex"},
      {"\"a\" = binary:123", "bad hex"},
      {"\"a\" = number:1", "unknown type"},
      {"\"a\" dword:1", "expected '='"},
      {"\"a\" = 1", "expected type:data"},
      {"a = dword:1", "value name"},
  };
  // The bad line is always the third, between two good ones. Finding "good2" shows that reading
  // went on after the error, and the count of one shows that the error did not spill onto the next
  // line.
  for (const auto& c : cases) {
    std::string text = std::string("[k]\n\"good1\" = dword:1\n") + c.line + "\n\"good2\" = dword:2\n";
    RegKey t;
    std::vector<RegParseError> errs;
    EXPECT_FALSE(regParse(text, t, &errs)) << c.line;
    ASSERT_EQ(errs.size(), 1u) << c.line;
    EXPECT_EQ(errs[0].line, 3) << c.line;
    EXPECT_NE(errs[0].message.find(c.why), std::string::npos) << c.line << " -> " << errs[0].message;
    EXPECT_NE(t.find("k"), nullptr);
    EXPECT_NE(t.find("k")->value("good1"), nullptr) << c.line;
    EXPECT_NE(t.find("k")->value("good2"), nullptr) << c.line;
  }
  // Values below a key line that cannot be read belong to no known key:
  // they are skipped, never put into the key before.
  std::string tooDeep = "[";
  // The loop includes the limit itself, so the path has kRegMaxKeyDepth + 1 parts, the smallest
  // depth that must be refused.
  for (std::size_t i = 0; i <= kRegMaxKeyDepth; ++i) tooDeep += "k\\";
  tooDeep += "]";
  for (const std::string& header : {std::string("[unclosed"), std::string("[bad%zzescape]"), tooDeep}) {
    std::string text = std::string("[k]\n\"good1\" = dword:1\n") + header + "\n\"lost\" = dword:2\n";
    RegKey t;
    std::vector<RegParseError> errs;
    EXPECT_FALSE(regParse(text, t, &errs));
    // Two errors are expected: the key line itself and the value below it, which has lost its key.
    ASSERT_EQ(errs.size(), 2u) << header.substr(0, 40);
    EXPECT_EQ(errs[0].line, 3);
    EXPECT_EQ(errs[1].line, 4);
    EXPECT_EQ(t.find("k")->values().size(), 1u);
  }
  // A value before any key has nowhere to go.
  RegKey t;
  std::vector<RegParseError> errs;
  EXPECT_FALSE(regParse("\"a\" = dword:1\n", t, &errs));
  EXPECT_TRUE(t.empty());
}

TEST(RegistryKey, NamesIgnoreCaseAndPathsSkipEmptyParts) {
  RegKey t;
  t.create("Software//Tavorin/").setValue("Path", RegValue::ofText("a"));
  ASSERT_NE(t.find("SOFTWARE\\tavorin"), nullptr);
  // Sets the existing value through another spelling. The data changes to "b", but the name stays
  // "Path" as first written and no second value appears.
  t.find("software/TAVORIN")->setValue("PATH", RegValue::ofText("b"));
  const auto& vals = t.find("Software/Tavorin")->values();
  ASSERT_EQ(vals.size(), 1u);
  EXPECT_EQ(vals[0].first, "Path");
  EXPECT_EQ(vals[0].second.data, "b");
  // An empty path means the key it is called on, which can be found but not removed through
  // itself.
  EXPECT_EQ(t.find(""), &t);
  EXPECT_FALSE(t.remove(""));
  EXPECT_FALSE(t.remove("Software/Nope"));
  // Removes only the last key of the path; the parent stays even though it is now empty.
  EXPECT_TRUE(t.remove("software\\tavorin"));
  EXPECT_EQ(t.find("Software/Tavorin"), nullptr);
  EXPECT_NE(t.find("Software"), nullptr);
}

TEST_F(TempConfig, FolderFollowsXdgConfigHome) {
  EXPECT_EQ(RegistryStore::defaultFolder(), folder_);
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(RegistryStore::defaultFolder(), root_ + "/.config/Tavorin");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegistryStore::defaultFolder(), root_ + "/.config/Tavorin");
}

// Two stores share one folder and keep seeing each other's changes: a notices the key b deleted,
// and b notices the key a created afterwards. A value read once is therefore not served from an
// old copy.
TEST_F(TempConfig, ValuesPersistAcrossStoresAndFilesAreReplacedWhole) {
  RegistryStore a(folder_);
  // A file that does not exist yet counts as an empty tree.
  EXPECT_FALSE(a.getValue(RegRoot::CurrentUser, "Software\\X", "v").has_value());
  EXPECT_TRUE(a.snapshot(RegRoot::CurrentUser).empty());
  ASSERT_TRUE(a.setValue(RegRoot::CurrentUser, "Software\\X", "v", RegValue::ofInt(-5)))
      << RegistryStore::lastError();
  ASSERT_TRUE(a.setValue(RegRoot::ClassesRoot, "Thing\\CLSID", "", RegValue::ofText("{1}")));

  RegistryStore b(folder_ + "/");
  auto v = b.getValue(RegRoot::CurrentUser, "software/x", "V");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(static_cast<int>(v->dword), -5);
  // Each root has its own file, so a key written under ClassesRoot is not found under CurrentUser.
  EXPECT_FALSE(b.getValue(RegRoot::CurrentUser, "Thing\\CLSID", "").has_value());
  EXPECT_EQ(b.getValue(RegRoot::ClassesRoot, "Thing\\CLSID", "")->data, "{1}");

  struct stat st {};
  ASSERT_EQ(stat(b.fileOf(RegRoot::CurrentUser).c_str(), &st), 0);
  // Only the owner may read or write the settings, whatever the umask would otherwise have
  // allowed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto files = listFolder(folder_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".lock", "classes.reg", "user.reg"}));

  EXPECT_TRUE(b.deleteValue(RegRoot::CurrentUser, "Software\\X", "v"));
  // Deleting something that is not there returns false. The key itself outlives its last value and
  // goes only with deleteKey, which also takes everything below it.
  EXPECT_FALSE(b.deleteValue(RegRoot::CurrentUser, "Software\\X", "v"));
  EXPECT_TRUE(b.keyExists(RegRoot::CurrentUser, "Software\\X"));
  EXPECT_TRUE(b.deleteKey(RegRoot::CurrentUser, "Software"));
  EXPECT_FALSE(b.deleteKey(RegRoot::CurrentUser, "Software"));
  EXPECT_FALSE(a.keyExists(RegRoot::CurrentUser, "Software"));
  EXPECT_TRUE(a.createKey(RegRoot::CurrentUser, "Empty\\Leaf"));
  EXPECT_TRUE(b.keyExists(RegRoot::CurrentUser, "empty/leaf"));
}

TEST_F(TempConfig, AbandonedEditChangesNothing) {
  RegistryStore s(folder_);
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "a", RegValue::ofInt(1)));
  std::string before = readText(s.fileOf(RegRoot::CurrentUser));
  // Returning false from the callback drops the edited tree. That is a choice and not an error, so
  // update still returns true.
  EXPECT_TRUE(s.update(RegRoot::CurrentUser, [](RegKey& t) {
    t.create("K").setValue("a", RegValue::ofInt(2));
    return false;
  }));
  EXPECT_EQ(readText(s.fileOf(RegRoot::CurrentUser)), before);
}

TEST_F(TempConfig, DamagedFileIsKeptAsideAndItsGoodLinesSurvive) {
  RegistryStore s(folder_);
  ASSERT_TRUE(s.ensureFolder());
  std::string damaged = "[K]\n\"good\" = dword:1\n\"bad\" = dword:nonsense\n";
  writeText(s.fileOf(RegRoot::CurrentUser), damaged);
  EXPECT_EQ(s.snapshot(RegRoot::CurrentUser).find("K")->value("good")->dword, 1u);
  EXPECT_NE(RegistryStore::lastError().find("line 3"), std::string::npos) << RegistryStore::lastError();

  // The write succeeds and yet leaves a message, because the user should learn where the damaged
  // file went. A non-empty lastError is therefore not a sign of failure by itself.
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "new", RegValue::ofInt(2)));
  EXPECT_NE(RegistryStore::lastError().find(".damaged"), std::string::npos);
  EXPECT_EQ(readText(s.fileOf(RegRoot::CurrentUser) + ".damaged"), damaged);
  // The snapshot is held in a variable because find and value return pointers into it; they must
  // not outlive the tree.
  RegKey now = s.snapshot(RegRoot::CurrentUser);
  EXPECT_EQ(RegistryStore::lastError(), "");
  EXPECT_EQ(now.find("K")->value("good")->dword, 1u);
  EXPECT_EQ(now.find("K")->value("new")->dword, 2u);
}

TEST_F(TempConfig, EarlierDamagedCopiesAreKeptUpToALimit) {
  RegistryStore s(folder_);
  ASSERT_TRUE(s.ensureFolder());
  const std::string file = s.fileOf(RegRoot::CurrentUser);
  // Each round's text carries its own number, which tells the copies apart and keeps a round from
  // matching the copy already held.
  auto damagedText = [](int i) { return "[K]\n\"bad" + std::to_string(i) + "\" = dword:nonsense\n"; };
  for (int i = 0; i < 7; ++i) {
    writeText(file, damagedText(i));
    ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "v", RegValue::ofInt(i)));
  }
  // The newest copy keeps its name; four earlier ones follow, oldest last.
  EXPECT_EQ(readText(file + ".damaged"), damagedText(6));
  for (int age = 1; age <= 4; ++age)
    EXPECT_EQ(readText(file + ".damaged." + std::to_string(age)), damagedText(6 - age)) << age;
  auto files = listFolder(folder_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".lock", "user.reg", "user.reg.damaged", "user.reg.damaged.1",
                                             "user.reg.damaged.2", "user.reg.damaged.3", "user.reg.damaged.4"}));
}

TEST_F(TempConfig, ADamagedCopyThatCannotBeWrittenCostsNoEarlierOne) {
  // A damaged file with four earlier damaged copies beside it, on a full
  // disk: each start tries to repair it (and the end of the run to save).
  auto damagedText = [](const std::string& which) {
    return "[K]\n\"good\" = dword:1\n\"lost line of " + which + "\n";
  };
  std::vector<std::pair<std::string, std::string>> files = {{"user.reg", damagedText("now")}};
  // Age 0 is the plain ".damaged" name and ages 1 to 3 carry a number, so place 4 is still free
  // for the later shift.
  for (int age = 0; age < 4; ++age)
    files.push_back({"user.reg.damaged" + (age ? "." + std::to_string(age) : std::string()),
                     damagedText("copy " + std::to_string(age))});
  FullDisk disk(folder_, 64 * 1024, files);
  ASSERT_TRUE(disk.ok()) << disk.error();
  RegistryStore s(folder_);
  // Repeated because the harm would add up: moving the copies down before the new one is safely
  // written would push one nearer the end on each failed start.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(s.repair(RegRoot::CurrentUser)) << attempt;
    // Said of the copy by its own name, with the disk's reason.
    EXPECT_NE(RegistryStore::lastError().find("user.reg.damaged'"), std::string::npos) << RegistryStore::lastError();
    EXPECT_NE(RegistryStore::lastError().find("no room"), std::string::npos) << RegistryStore::lastError();
    for (const auto& [name, text] : files) EXPECT_EQ(readText(folder_ + "/" + name), text) << attempt << " " << name;
  }
  // The lock file is the only addition allowed. A temporary file left by a failed attempt would
  // show up in this comparison.
  std::vector<std::string> names = {".lock"};
  for (const auto& f : files) names.push_back(f.first);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(disk.names(), names);

  // With room again, the repair keeps the damaged file as the newest copy
  // and every earlier one a place further down.
  disk.makeRoom();
  ASSERT_TRUE(s.repair(RegRoot::CurrentUser)) << RegistryStore::lastError();
  EXPECT_EQ(readText(folder_ + "/user.reg.damaged"), damagedText("now"));
  // Five places hold the new copy and the four earlier ones, so nothing is dropped: "copy 0" moves
  // to ".damaged.1" and "copy 3" to ".damaged.4".
  for (int age = 1; age <= 4; ++age)
    EXPECT_EQ(readText(folder_ + "/user.reg.damaged." + std::to_string(age)), damagedText("copy " + std::to_string(age - 1)))
        << age;
  EXPECT_EQ(s.fileState(RegRoot::CurrentUser), RegistryStore::FileState::Read);
  EXPECT_EQ(disk.names(), (std::vector<std::string>{".lock", "user.reg", "user.reg.damaged", "user.reg.damaged.1",
                                                    "user.reg.damaged.2", "user.reg.damaged.3", "user.reg.damaged.4"}));
}

TEST_F(TempConfig, ADamagedTextTheNewestCopyHoldsIsNotKeptTwice) {
  // The copy was kept, but the repaired file could not be written: the
  // next start finds the same damaged file, and the copies stay as they are.
  RegistryStore s(folder_);
  ASSERT_TRUE(s.ensureFolder());
  const std::string file = s.fileOf(RegRoot::CurrentUser);
  const std::string older = "[K]\n\"older\" = dword:nonsense\n";
  const std::string damaged = "[K]\n\"good\" = dword:1\n\"bad\" = dword:nonsense\n";
  writeText(file + ".damaged", damaged);
  writeText(file + ".damaged.1", older);
  writeText(file, damaged);
  // The damaged text equals the newest copy, so the repair moves nothing. Keeping it again would
  // use up a place at every start and in time push out the older, different copy.
  ASSERT_TRUE(s.repair(RegRoot::CurrentUser)) << RegistryStore::lastError();
  EXPECT_EQ(readText(file + ".damaged"), damaged);
  EXPECT_EQ(readText(file + ".damaged.1"), older);
  auto files = listFolder(folder_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".lock", "user.reg", "user.reg.damaged", "user.reg.damaged.1"}));
}

TEST_F(TempConfig, AKeyTooDeepToWalkIsADamagedLineNotACrash) {
  // One line of a settings file (200 KB) naming a key 100000 keys deep:
  // walking such a tree took every program that read the file down with
  // it. The line is damaged; the rest is read and the file repaired.
  RegistryStore s(folder_);
  ASSERT_TRUE(s.ensureFolder());
  const std::string file = s.fileOf(RegRoot::CurrentUser);
  std::string deep = "[";
  for (int i = 0; i < 100000; ++i) deep += "a\\";
  const std::string text = "[K]\n\"good\" = dword:1\n" + deep + "]\n\"x\" = dword:2\n";
  writeText(file, text);
  EXPECT_EQ(s.fileState(RegRoot::CurrentUser), RegistryStore::FileState::Damaged);
  EXPECT_NE(RegistryStore::lastError().find("line 3: key path deeper than 512 keys"), std::string::npos)
      << RegistryStore::lastError();
  ASSERT_TRUE(s.repair(RegRoot::CurrentUser)) << RegistryStore::lastError();
  EXPECT_EQ(readText(file + ".damaged"), text);
  EXPECT_EQ(s.fileState(RegRoot::CurrentUser), RegistryStore::FileState::Read);
  ASSERT_TRUE(s.getValue(RegRoot::CurrentUser, "K", "good").has_value());
  // The line is refused as a whole: not even its first key is created. The value below it is lost
  // with it, as with other unreadable key lines.
  EXPECT_FALSE(s.keyExists(RegRoot::CurrentUser, "a"));
  // As deep as may be read is written and read back; one deeper is refused
  // before anything is written.
  std::string path;
  // The path ends in a separator, which adds no key, so it is exactly at the limit. Appending "e"
  // below makes it one key too deep.
  for (std::size_t i = 0; i < kRegMaxKeyDepth; ++i) path += "d\\";
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, path, "v", RegValue::ofInt(3))) << RegistryStore::lastError();
  EXPECT_TRUE(s.getValue(RegRoot::CurrentUser, path, "v").has_value());
  const std::string before = readText(file);
  EXPECT_FALSE(s.setValue(RegRoot::CurrentUser, path + "e", "v", RegValue::ofInt(4)));
  EXPECT_NE(RegistryStore::lastError().find("nothing was written"), std::string::npos) << RegistryStore::lastError();
  EXPECT_TRUE(readText(file) == before);
}

TEST_F(TempConfig, OnlyTheWritersOwnLeftoversGoAndAUsersCopiesStay) {
  RegistryStore s(folder_);
  ASSERT_TRUE(s.ensureFolder());
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "v", RegValue::ofInt(1)));
  ASSERT_TRUE(s.setValue(RegRoot::ClassesRoot, "C", "v", RegValue::ofInt(1)));
  const std::string user = readText(s.fileOf(RegRoot::CurrentUser));
  // Copies a technician makes beside the files before touching them.
  const std::vector<std::string> copies = {"user.reg.backup", "classes.reg.backup", "user.reg.241214",
                                           "user.reg.a1B2c3", "user.reg.damaged.Zx9Qw0", "user.reg.old",
                                           "user.reg~", ".user.reg.swp"};
  for (const std::string& name : copies) writeText(folder_ + "/" + name, "copy of " + name + "\n" + user);
  // Left by writers that died before their rename (the writer's own names).
  writeText(folder_ + "/.user.reg.a1B2c3.tmp", "partial");
  writeText(folder_ + "/.user.reg.damaged.Zx9Qw0.tmp", "partial");
  writeText(folder_ + "/.classes.reg.Q9w8E7.tmp", "partial");
  // This has the full shape of a leftover but belongs to a file the store does not keep, so the
  // clean-up must leave it alone.
  writeText(folder_ + "/.other.reg.Zx9Qw0.tmp", "not ours");

  // A run that changes nothing, one that changes the user's file, and a
  // registration run that writes only the classes file.
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "v", RegValue::ofInt(1)));
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "v", RegValue::ofInt(2)));
  ASSERT_TRUE(s.setValue(RegRoot::ClassesRoot, "C", "v", RegValue::ofInt(2)));

  auto files = listFolder(folder_);
  std::sort(files.begin(), files.end());
  // The expected names are the copies, the lock, the two settings files and the foreign temporary
  // file. The three leftovers of the store's own files are missing because the writes cleared
  // them.
  std::vector<std::string> expected = copies;
  expected.insert(expected.end(), {".lock", ".other.reg.Zx9Qw0.tmp", "classes.reg", "user.reg"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  for (const std::string& name : copies)
    EXPECT_EQ(readText(folder_ + "/" + name), "copy of " + name + "\n" + user) << name;
}

// The limit applies to the text as written and not to the data handed in, so a write must be
// measured after formatting. A file above the limit could be written but not read again, which
// would lose all the settings in it.
TEST_F(TempConfig, AWriteTheReaderWouldRefuseIsRefusedAndTheFileStays) {
  RegistryStore s(folder_);
  AppProfile p(s, "Tavorin", "Mirevale");
  ASSERT_TRUE(p.writeString("settings", "path", "/srv/help"));
  const std::string file = s.fileOf(RegRoot::CurrentUser);
  const std::string before = readText(file);

  // A text, and binary bytes whose text form (three characters a byte)
  // passes the limit though the bytes do not.
  struct Case {
    const char* what;
    std::function<bool()> write;
  } cases[] = {
      {"setValue text", [&] {
         return s.setValue(RegRoot::CurrentUser, "Software\\Tavorin\\Mirevale\\settings", "big",
                           RegValue::ofText(std::string(17000000, 'x')));
       }},
      {"setValue binary", [&] {
         // 6000000 bytes at three characters each make about 18000000 characters, above the
         // 16777216 of 16 MiB.
         return s.setValue(RegRoot::CurrentUser, "K", "blob", RegValue::ofBinary(std::string(6000000, '\x7f')));
       }},
      // Control bytes take four characters each: 4.5 MB of them are more
      // than 16 MiB written out.
      {"setValue escaped text", [&] {
         return s.setValue(RegRoot::CurrentUser, "K", "ctl", RegValue::ofText(std::string(4500000, '\x01')));
       }},
      {"batch", [&] {
         // The small value travels with the large one. The batch lands whole or not at all, so
         // IPPort must not reach the file either.
         AppProfile::Batch b(p);
         b.writeInt("settings", "IPPort", 4000);
         b.writeString("settings", "big", std::string(17000000, 'x'));
         return b.commit();
       }},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.write()) << c.what;
    EXPECT_NE(RegistryStore::lastError().find("16 MiB"), std::string::npos) << c.what << ": " << RegistryStore::lastError();
    EXPECT_TRUE(readText(file) == before) << c.what << ": the file changed";
  }
  // The store is not stuck: what it holds reads, and the next write lands.
  EXPECT_EQ(p.getString("settings", "path", ""), "/srv/help");
  ASSERT_TRUE(p.writeInt("settings", "IPPort", 4000));
  EXPECT_EQ(p.getInt("settings", "IPPort", 0), 4000);
  // A new store reads the file from disk, so the result does not rest on anything the first store
  // remembers.
  EXPECT_EQ(RegistryStore(folder_).fileState(RegRoot::CurrentUser), RegistryStore::FileState::Read);
  auto files = listFolder(folder_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".lock", "user.reg"}));
}

TEST_F(TempConfig, AFileOfExactlyTheReadersLimitIsWrittenAndReadBack) {
  RegistryStore s(folder_);
  RegKey tree;
  tree.create("K").setValue("v", RegValue::ofText(""));
  // Measures the file with an empty text, then fills the rest with "x", which takes one byte each
  // and needs no escape. The root's name is passed because it is part of the written text; another
  // title could change the size and miss the exact limit.
  const std::size_t room = kRegMaxFileBytes - regFormat(tree, regRootName(RegRoot::CurrentUser)).size();
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "v", RegValue::ofText(std::string(room, 'x'))))
      << RegistryStore::lastError();
  struct stat st {};
  ASSERT_EQ(stat(s.fileOf(RegRoot::CurrentUser).c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kRegMaxFileBytes);
  auto v = s.getValue(RegRoot::CurrentUser, "K", "v");
  ASSERT_TRUE(v.has_value()) << RegistryStore::lastError();
  EXPECT_EQ(v->data.size(), room);
}

TEST_F(TempConfig, UnreadableFileIsNeverReplaced) {
  RegistryStore s(folder_);
  ASSERT_TRUE(s.ensureFolder());
  // A folder in the file's place makes reading fail even for root, whom file permissions would not
  // stop. The store must refuse to write, since it cannot know what it would be replacing.
  ASSERT_EQ(mkdir(s.fileOf(RegRoot::CurrentUser).c_str(), 0700), 0);
  EXPECT_FALSE(s.setValue(RegRoot::CurrentUser, "K", "v", RegValue::ofInt(1)));
  EXPECT_NE(RegistryStore::lastError(), "");
  struct stat st {};
  ASSERT_EQ(stat(s.fileOf(RegRoot::CurrentUser).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A store folder that cannot be made is reported too.
  writeText(root_ + "/file", "x");
  // The parent of this folder is a plain file, so creating the folder must fail.
  RegistryStore blocked(root_ + "/file/Tavorin");
  EXPECT_FALSE(blocked.ensureFolder());
  EXPECT_FALSE(blocked.setValue(RegRoot::CurrentUser, "K", "v", RegValue::ofInt(1)));
}

TEST_F(TempConfig, ConcurrentWritersLoseNoChange) {
  // Each writer re-reads the file under the lock, so no change overwrites
  // another one made in between.
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own store, so the threads can only be kept apart by the lock in the
      // folder, as separate programs would be.
      RegistryStore s(folder_);
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "K\\t" + std::to_string(t),
                               "v" + std::to_string(i), RegValue::ofInt(i)));
    });
  for (auto& th : threads) th.join();
  RegKey tree = RegistryStore(folder_).snapshot(RegRoot::CurrentUser);
  // Each thread wrote 40 values to a key of its own. A writer working from an old copy of the file
  // would wipe out another's change, and that key would hold fewer than 40.
  for (int t = 0; t < kThreads; ++t) {
    const RegKey* k = tree.find("K\\t" + std::to_string(t));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->values().size(), static_cast<std::size_t>(kEach));
  }
}

TEST_F(TempConfig, WriterKilledAtAnyMomentLeavesAWholeFile) {
  // A writer process is killed while it keeps replacing the file; every
  // time, the file must read cleanly and hold both values of one change.
  RegistryStore s(folder_);
  ASSERT_TRUE(s.ensureFolder());
  int rounds_with_data = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child never leaves its loop, so it cannot run on into the rest of the test; only the
    // SIGKILL below ends it.
    if (pid == 0) {
      RegistryStore child(folder_);
      std::string pad(20000, 'p');
      for (std::uint32_t i = 0;; ++i)
        child.update(RegRoot::CurrentUser, [&](RegKey& t) {
          RegKey& k = t.create("K");
          // The same number is set before and after a long text. A file cut short or mixed from
          // two changes would lack "b" or show it different from "a".
          k.setValue("a", RegValue::ofDword(i));
          k.setValue("pad", RegValue::ofText(pad + std::to_string(i)));
          k.setValue("b", RegValue::ofDword(i));
          return true;
        });
    }
    // Let it get going (its first file written; a minute at most), then
    // kill it at a different moment each round.
    struct stat st {};
    for (int i = 0; i < 12000 && stat(s.fileOf(RegRoot::CurrentUser).c_str(), &st) != 0; ++i) usleep(5000);
    // The delay grows from 500 microseconds in round 0 to 500 + 11 * 1700 = 19200 in round 11, so
    // the kill falls at different points of the write.
    usleep(static_cast<useconds_t>(500 + round * 1700));
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so nothing replaces the file while it is being
    // checked.
    waitpid(pid, &status, 0);
    RegKey t = s.snapshot(RegRoot::CurrentUser);
    ASSERT_EQ(RegistryStore::lastError(), "") << "round " << round;
    if (const RegKey* k = t.find("K")) {
      // Counted so that the test cannot pass merely because no round ever found the key.
      ++rounds_with_data;
      ASSERT_NE(k->value("a"), nullptr);
      ASSERT_NE(k->value("b"), nullptr);
      EXPECT_EQ(k->value("a")->dword, k->value("b")->dword);
    }
  }
  EXPECT_GT(rounds_with_data, 0);
  // A later writer is not blocked by the dead one's lock, and clears away
  // the temporary files the dead one left.
  EXPECT_TRUE(s.setValue(RegRoot::CurrentUser, "K", "after", RegValue::ofInt(1)));
  auto files = listFolder(folder_);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".lock", "user.reg"}));
}

// A section is a key below Software, company and program, and an entry is a value in it. Names
// ignore case here as well, and a value written through the profile can be read through the store
// under its full path.
TEST_F(TempConfig, ProfileMapsSectionsOntoTheUserKey) {
  RegistryStore s(folder_);
  AppProfile p(s, "Tavorin", "Mirevale");
  EXPECT_EQ(p.keyPath(), "Software\\Tavorin\\Mirevale");
  EXPECT_EQ(p.getInt("settings", "IPPort", 3010), 3010);
  EXPECT_EQ(p.getString("settings", "path", "dflt"), "dflt");
  ASSERT_TRUE(p.writeInt("settings", "recordEvents", -1));
  ASSERT_TRUE(p.writeString("settings", "path", "/x"));
  // The length is given because the data starts with a NUL byte, where a plain literal would end.
  ASSERT_TRUE(p.writeBinary("settings", "blob", std::string("\0\1", 2)));
  EXPECT_EQ(p.getInt("SETTINGS", "recordevents", 0), -1);
  EXPECT_EQ(p.getString("settings", "path", ""), "/x");
  EXPECT_EQ(*p.getBinary("settings", "blob"), std::string("\0\1", 2));
  // A value of another type than asked for gives the default.
  EXPECT_EQ(p.getInt("settings", "path", 42), 42);
  EXPECT_EQ(p.getString("settings", "recordEvents", "d"), "d");
  EXPECT_FALSE(p.getBinary("settings", "path").has_value());
  EXPECT_EQ(s.getValue(RegRoot::CurrentUser, "Software\\Tavorin\\Mirevale\\settings", "path")->data,
            "/x");

  // A value outside the profile's own key, checked after the commit: a batch must change only its
  // own entries in the shared file.
  ASSERT_TRUE(s.setValue(RegRoot::CurrentUser, "Software\\Other", "keep", RegValue::ofInt(9)));
  AppProfile::Batch b(p);
  b.writeInt("settings", "sortBy", 1);
  b.writeString("program", "x", "y");
  EXPECT_EQ(p.getInt("settings", "sortBy", 0), 0);  // nothing lands before commit
  ASSERT_TRUE(b.commit());
  // A successful commit empties the batch, so its changes are not applied again by a second
  // commit.
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(p.getInt("settings", "sortBy", 0), 1);
  EXPECT_EQ(p.getString("program", "x", ""), "y");
  EXPECT_EQ(s.getValue(RegRoot::CurrentUser, "Software\\Other", "keep")->dword, 9u);
  // The snapshot answers with the same rules as the live profile: names ignore case, and a missing
  // section or a value of another type gives the default.
  AppProfile::Snapshot snap = p.snapshot();
  EXPECT_EQ(snap.getInt("settings", "sortBy", 0), 1);
  EXPECT_EQ(snap.getInt("settings", "path", 3), 3);
  EXPECT_EQ(snap.getString("Program", "X", ""), "y");
  EXPECT_EQ(snap.getString("nosection", "x", "dflt"), "dflt");
  EXPECT_EQ(*snap.getBinary("settings", "blob"), std::string("\0\1", 2));

  EXPECT_TRUE(p.deleteEntry("program", "x"));
  EXPECT_TRUE(p.deleteSection("settings"));
  EXPECT_EQ(p.getInt("settings", "sortBy", 5), 5);
}

// Full and short names are both accepted and case does not matter, but the name given back is the
// full one. An unknown name gives no root instead of a default one.
TEST(RegistryRoots, NamesAndShortNames) {
  EXPECT_EQ(regRootFromName("hkey_current_user"), RegRoot::CurrentUser);
  EXPECT_EQ(regRootFromName("HKLM"), RegRoot::LocalMachine);
  EXPECT_EQ(regRootFromName("HKCR"), RegRoot::ClassesRoot);
  EXPECT_EQ(regRootFromName("HKEY_USERS"), RegRoot::Users);
  EXPECT_FALSE(regRootFromName("HKEY_NOPE").has_value());
  EXPECT_STREQ(regRootName(RegRoot::ClassesRoot), "HKEY_CLASSES_ROOT");
}
