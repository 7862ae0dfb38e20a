// The registry helpers and the two classic key calls, on a settings store
// kept in a scratch folder.
#include "complib/io/registry_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../io_test_support.h"
#include "complib/core/library_globals.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/text_buffer.h"
#include "platform/registry.h"

using namespace complib;
using io_test::RecordingLog;
using platform::RegRoot;
using platform::RegValue;

namespace {

// Gives each test an empty store of its own and installs it as the one behind the handle calls. A
// test can therefore prepare state through store_ and observe it through RegistryUtil, or the
// other way round.
class RegistryUtilTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs without a
  // scratch folder.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    store_ = std::make_unique<platform::RegistryStore>(dir_ / "Tavorin");
    platform::regSetHandleStore(store_.get());
  }
  // Runs before the members are destroyed, so the installed pointer is cleared while the store
  // still exists.
  void TearDown() override { platform::regSetHandleStore(nullptr); }

  // Copies the text out of the local buffer before it goes. A caller that leaves out ok can't tell
  // a failed query from an empty value.
  std::string query(RegKeyHandle key, const char* name, bool* ok = nullptr) {
    TextBuffer out;
    const bool r = RegistryUtil::queryValue(key, name, out, nullptr);
    if (ok) *ok = r;
    return out.getString();
  }

  // The array holds untyped pointers, so the cast is right only for arrays filled by the enum
  // calls of RegistryUtil. Names and values are copied, and the result doesn't depend on the array
  // afterwards.
  std::vector<std::pair<std::string, std::string>> pairs(PtrArray& arr) {
    std::vector<std::pair<std::string, std::string>> v;
    for (int i = 0; i < arr.getSize(); ++i) {
      auto* p = static_cast<NameValuePair*>(arr.elementAt(i));
      v.emplace_back(p->getName(), p->getValue());
    }
    return v;
  }

  // Declared before store_, so it is destroyed after it: the folder object outlives the store that
  // keeps its files there.
  ScratchDir dir_{"regutil"};
  std::unique_ptr<platform::RegistryStore> store_;
};

TEST_F(RegistryUtilTest, KeyPathsSkipEmptyComponentsAndNeedEveryKey) {
  ASSERT_TRUE(store_->createKey(RegRoot::CurrentUser, "A\\B"));
  // Empty components are dropped, so A//B and /A/B/ both reach A\B. A path with no component left,
  // such as // or null, opens nothing rather than the root itself.
  struct Case {
    const char* path;
    bool opens;
  } cases[] = {{"A/B", true},  {"A//B", true}, {"/A/B/", true}, {"A", true},
               {"A/C", false}, {"", false},    {"//", false},   {nullptr, false}};
  for (const auto& c : cases) {
    RegKeyHandle key = RegistryUtil::openKeyPathCurrentUser(c.path, true, nullptr);
    EXPECT_EQ(key != 0, c.opens) << (c.path ? c.path : "(null)");
    // Also reached with the zero handle of the rows that fail to open, so closeKey has to accept
    // zero.
    RegistryUtil::closeKey(key);
  }
  // Only the open of the last component carries the write access.
  RegKeyHandle key = RegistryUtil::openKeyPathCurrentUser("A//B", false, nullptr);
  platform::RegRoot root;
  std::string path;
  std::uint32_t access = 0;
  ASSERT_TRUE(platform::regHandleInfo(key, root, path, access));
  EXPECT_EQ(path, "A\\B");
  // An exact match, so read access must not be mixed in when the read-only argument is false.
  EXPECT_EQ(access, kRegAccessWrite);
  RegistryUtil::closeKey(key);
}

TEST_F(RegistryUtilTest, ReadOnlyHandleRefusesWritesAndCreatedPathWrites) {
  // Creates the missing levels Software, Co and App and returns a handle that can write, as the
  // next call shows.
  RegKeyHandle made = RegistryUtil::createKeyPathCurrentUser("Software/Co//App");
  ASSERT_NE(made, 0u);
  EXPECT_EQ(RegistryUtil::setStringValue(made, "Name", "value"), 0);
  RegistryUtil::closeKey(made);
  EXPECT_TRUE(store_->keyExists(RegRoot::CurrentUser, "Software\\Co\\App"));

  RegKeyHandle ro = RegistryUtil::openKeyPathCurrentUser("Software/Co/App", true, nullptr);
  ASSERT_NE(ro, 0u);
  EXPECT_EQ(RegistryUtil::setStringValue(ro, "Name", "other"), -1);
  const std::uint32_t d = 7;
  EXPECT_EQ(RegistryUtil::setDwordValue(ro, "N", &d), -1);
  // The value written through the first handle is still there, so the refused write changed
  // nothing.
  EXPECT_EQ(query(ro, "Name"), "value");
  RegistryUtil::closeKey(ro);

  // A read-only walk that has to create ends with read-and-create access.
  RegKeyHandle roMade = RegistryUtil::openOrCreateKeyPath(kHkeyCurrentUser, "X/Y", true);
  ASSERT_NE(roMade, 0u);
  EXPECT_EQ(RegistryUtil::setStringValue(roMade, "v", "t"), -1);
  RegistryUtil::closeKey(roMade);
}

TEST_F(RegistryUtilTest, QueryValueRendersEachType) {
  const std::string k = "K";
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "dword", RegValue::ofDword(1)));
  // The largest 32-bit value tells unsigned rendering from signed, which would print -1.
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "big", RegValue::ofDword(0xFFFFFFFFu)));
  // Binary is rendered as hex digits with a blank after each pair of bytes, so 01 02 03 becomes
  // "0102 03".
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "bin", RegValue::ofBinary("\x01\x02\x03")));
  // The variable reference must come back as stored, not replaced by the environment's value.
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "exp", RegValue::ofExpandText("%HOME%/x")));
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "empty", RegValue::ofText("")));
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "utf8", RegValue::ofText("Grüße")));
  // Empty binary counts as a failed query although empty text succeeds, yet it must not log
  // anything, unlike a missing value.
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "nobin", RegValue::ofBinary("")));
  // The empty name is the key's default value, which the row with a null name reads back.
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, k, "", RegValue::ofText("default")));
  RegKeyHandle key = RegistryUtil::openKeyPathCurrentUser("K", true, nullptr);
  ASSERT_NE(key, 0u);
  struct Case {
    const char* name;
    bool ok;
    const char* text;
  } cases[] = {{"dword", true, "1"},      {"big", true, "4294967295"}, {"bin", true, "0102 03"},
               {"exp", true, "%HOME%/x"}, {"empty", true, ""},         {"utf8", true, "Grüße"},
               {"nobin", false, ""},      {nullptr, true, "default"}};
  for (const auto& c : cases) {
    // A fresh log and buffer for each row keep one row's text or messages from hiding a fault in
    // the next.
    RecordingLog log;
    TextBuffer out;
    EXPECT_EQ(RegistryUtil::queryValue(key, c.name, out, &log), c.ok) << c.name;
    EXPECT_STREQ(out.getString(), c.text) << c.name;
    EXPECT_TRUE(log.lines.empty()) << log.all();
  }
  RecordingLog log;
  TextBuffer out;
  EXPECT_FALSE(RegistryUtil::queryValue(key, "missing", out, &log));
  EXPECT_TRUE(log.hasPrefix("T RegistryQueryError=")) << log.all();
  EXPECT_TRUE(log.has("T ValueName=missing")) << log.all();
  RegistryUtil::closeKey(key);
}

TEST_F(RegistryUtilTest, EnumValuesRendersWholeValuesInOrder) {
  RegKeyHandle key = RegistryUtil::createKeyPathCurrentUser("E");
  PtrArray empty;
  empty.setOwnsItems(true);
  // A key without values is a success with no items. False is kept for a walk that breaks off, as
  // at the end of this test.
  EXPECT_TRUE(RegistryUtil::enumValues(key, empty, nullptr));
  EXPECT_EQ(empty.getSize(), 0);

  const std::uint32_t d = 0x100;
  ASSERT_EQ(RegistryUtil::setDwordValue(key, "d", &d), 0);
  ASSERT_EQ(RegistryUtil::setStringValue(key, "s", "text"), 0);
  // The length is given because the data contains a zero byte, at which a plain C string would
  // end.
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, "E", "b", RegValue::ofBinary({"\xAB\0\x01", 3})));
  // Long enough to show that a value isn't cut to a small fixed buffer.
  const std::string longText(5000, 'x');
  ASSERT_EQ(RegistryUtil::setStringValue(key, "long", longText.c_str()), 0);
  PtrArray arr;
  arr.setOwnsItems(true);
  EXPECT_TRUE(RegistryUtil::enumValues(key, arr, nullptr));
  // The expected order is the order of writing, not the alphabetical one, and the number 0x100
  // appears in decimal as 256.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"d", "256"}, {"s", "text"}, {"b", "AB00 01"}, {"long", longText}};
  EXPECT_EQ(pairs(arr), want);
  RegistryUtil::closeKey(key);

  // A key that is gone while its handle is open ends the walk with false.
  key = RegistryUtil::openKeyPathCurrentUser("E", true, nullptr);
  ASSERT_TRUE(store_->deleteKey(RegRoot::CurrentUser, "E"));
  RecordingLog log;
  PtrArray gone;
  gone.setOwnsItems(true);
  EXPECT_FALSE(RegistryUtil::enumValues(key, gone, &log));
  EXPECT_TRUE(log.has("E RegEnumValue failed.")) << log.all();
  // The same code 2 that regOpenKeyExA returns for a key that isn't there.
  EXPECT_TRUE(log.has("T retval=0x2")) << log.all();
  RegistryUtil::closeKey(key);
}

TEST_F(RegistryUtilTest, UnwritableStoreFailsWrites) {
  io_test::writeBytes(dir_ / "file", "not a folder");
  // The store's folder path names a plain file, so nothing can be created below it and writes have
  // to fail.
  platform::RegistryStore broken(dir_ / "file");
  platform::regSetHandleStore(&broken);
  EXPECT_EQ(RegistryUtil::setStringValue(kHkeyCurrentUser, "v", "t"), -1);
  const std::uint32_t d = 1;
  EXPECT_EQ(RegistryUtil::setDwordValue(kHkeyLocalMachine, "v", &d), -1);
  EXPECT_FALSE(RegistryUtil::writeLocalMachineValue("Software/Co", "v", "t", nullptr));
  // Puts the fixture's store back before the local one is destroyed, since the installed pointer
  // would otherwise outlive it.
  platform::regSetHandleStore(store_.get());
}

TEST_F(RegistryUtilTest, AValueTheStoreCouldNotReadBackIsRefused) {
  RegKeyHandle key = RegistryUtil::createKeyPathCurrentUser("Software/Co/App");
  ASSERT_NE(key, 0u);
  ASSERT_EQ(RegistryUtil::setStringValue(key, "path", "/srv/help"), 0);
  const std::string file = store_->fileOf(RegRoot::CurrentUser);
  // Taken after a good write, so the comparison below covers a file with real content.
  const std::string before = io_test::readAll(file);
  // Just over the limit: 16 MiB is 16,777,216 bytes, and this is 17,000,000.
  const std::string big(17000000, 'x');
  EXPECT_EQ(RegistryUtil::setStringValue(key, "big", big.c_str()), -1);
  // The message comes from a static call and not from the store object, so it is read before
  // another store call can replace it.
  EXPECT_NE(platform::RegistryStore::lastError().find("16 MiB"), std::string::npos)
      << platform::RegistryStore::lastError();
  // Comparing inside EXPECT_TRUE keeps a failure from printing both file contents.
  EXPECT_TRUE(io_test::readAll(file) == before) << "the file changed";
  // Everything stays readable and writable.
  EXPECT_EQ(query(key, "path"), "/srv/help");
  EXPECT_EQ(RegistryUtil::setStringValue(key, "path", "/opt/help"), 0);
  EXPECT_EQ(query(key, "path"), "/opt/help");
  RegistryUtil::closeKey(key);
}

TEST_F(RegistryUtilTest, WriteLocalMachineValueReportsTheWrite) {
  // The key doesn't exist yet, so this call must create the whole path before it can write.
  EXPECT_TRUE(RegistryUtil::writeLocalMachineValue("Software/Co/App", "v", "t", nullptr));
  TextBuffer out;
  EXPECT_TRUE(RegistryUtil::readLocalMachineValue("Software/Co/App", "v", out, nullptr));
  EXPECT_STREQ(out.getString(), "t");
  // A null path and a null value are both reported as failures.
  EXPECT_FALSE(RegistryUtil::writeLocalMachineValue(nullptr, "v", "t", nullptr));
  EXPECT_FALSE(RegistryUtil::writeLocalMachineValue("A", "v", nullptr, nullptr));
  // The key exists now, but the store can no longer be written.
  io_test::writeBytes(dir_ / "file", "x");
  platform::RegistryStore broken(dir_ / "file");
  platform::regSetHandleStore(&broken);
  EXPECT_FALSE(RegistryUtil::writeLocalMachineValue("Software/Co/App", "v", "u", nullptr));
  platform::regSetHandleStore(store_.get());
}

TEST_F(RegistryUtilTest, CurrentUserReadLogsItsFailures) {
  RecordingLog log;
  TextBuffer out;
  EXPECT_FALSE(RegistryUtil::readCurrentUserValue("No/Such", "v", out, &log));
  EXPECT_TRUE(log.has("E Failed to open CURRENT USER key")) << log.all();
  EXPECT_TRUE(log.has("T path=No/Such")) << log.all();
  // The key now exists but has no value, which moves the failure from opening the key to reading
  // the value, with a different message.
  ASSERT_TRUE(store_->createKey(RegRoot::CurrentUser, "Yes"));
  // Cleared so that the messages of the first failure can't satisfy the checks on the second.
  log.lines.clear();
  EXPECT_FALSE(RegistryUtil::readCurrentUserValue("Yes", "v", out, &log));
  EXPECT_TRUE(log.has("E Failed to get key value")) << log.all();
  EXPECT_TRUE(log.has("T valueName=v")) << log.all();
  EXPECT_FALSE(RegistryUtil::readCurrentUserValue(nullptr, "v", out, &log));
}

TEST_F(RegistryUtilTest, ProductValuesLiveUnderTheCompanyKey) {
  RecordingLog log;
  // In an empty store the failure is at Software itself. Once setProductValue has created that
  // level, the lookup of Other below fails one step later, at the company key.
  EXPECT_EQ(RegistryUtil::openCompanyKey("Co", &log), 0u);
  EXPECT_TRUE(log.has("E Failed to open HKEY_LOCAL_MACHINE/Software")) << log.all();
  ASSERT_TRUE(RegistryUtil::setProductValue("Co", "Prod", "Name", "v1", nullptr));
  EXPECT_EQ(store_->getValue(RegRoot::LocalMachine, "Software\\Co\\Prod", "Name"), RegValue::ofText("v1"));
  TextBuffer out("old");
  // Appending keeps what the buffer held, giving oldv1, while getProductValue replaces it, so the
  // next read gives v1 and not oldv1v1.
  EXPECT_TRUE(RegistryUtil::appendProductValue("Co", "Prod", "Name", out, nullptr));
  EXPECT_STREQ(out.getString(), "oldv1");
  EXPECT_TRUE(RegistryUtil::getProductValue("Co", "Prod", "Name", out, nullptr));
  EXPECT_STREQ(out.getString(), "v1");
  PtrArray arr;
  arr.setOwnsItems(true);
  EXPECT_TRUE(RegistryUtil::enumProductValues("Co", "Prod", arr, nullptr));
  EXPECT_EQ(arr.getSize(), 1);
  EXPECT_TRUE(RegistryUtil::deleteProductValue("Co", "Prod", "Name", nullptr));
  // The value is already gone, and deleting it again is reported as a failure.
  EXPECT_FALSE(RegistryUtil::deleteProductValue("Co", "Prod", "Name", nullptr));
  log.lines.clear();
  EXPECT_EQ(RegistryUtil::openCompanyKey("Other", &log), 0u);
  EXPECT_TRUE(log.has("E Failed to open company key")) << log.all();
  EXPECT_TRUE(log.has("T companyName=Other")) << log.all();
}

TEST_F(RegistryUtilTest, ProxySettings) {
  const char* ks = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  // The environment takes part in the lookup, so settings of the machine running the test have to
  // be removed first.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy"}) unsetenv(v);
  TextBuffer proxy;
  // Starts as true to show that a failed read sets it to false.
  bool enabled = true;
  RecordingLog log;
  EXPECT_FALSE(RegistryUtil::readProxySettings("http", proxy, enabled, &log));
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(
      log.has("E Failed to read registry: CURRENT_USER/Software/Microsoft/Windows/"
              "CurrentVersion/Internet Settings/ProxyServer"))
      << log.all();

  setenv("HTTPS_PROXY", "http://up:3128", 1);
  EXPECT_TRUE(RegistryUtil::readProxySettings("https", proxy, enabled, nullptr));
  EXPECT_STREQ(proxy.getString(), "http://up:3128");
  EXPECT_TRUE(enabled);
  // With both spellings set, the lower-case variable wins over the upper-case one. A proxy found
  // in the environment is reported as enabled.
  setenv("https_proxy", "http://low:1", 1);
  EXPECT_TRUE(RegistryUtil::readProxySettings("https", proxy, enabled, nullptr));
  EXPECT_STREQ(proxy.getString(), "http://low:1");
  // Both must go again before the part below, which expects the answers to come from the store.
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");

  ASSERT_TRUE(
      store_->setValue(RegRoot::CurrentUser, ks, "ProxyServer", RegValue::ofText("http=h1:80;https=h2:443")));
  log.lines.clear();
  // The server value is present now but ProxyEnable isn't, and the read fails as a whole.
  EXPECT_FALSE(RegistryUtil::readProxySettings("http", proxy, enabled, &log));
  EXPECT_TRUE(
      log.has("E Failed to read registry: CURRENT_USER/Software/Microsoft/Windows/"
              "CurrentVersion/Internet Settings/ProxyEnable"))
      << log.all();
  ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, ks, "ProxyEnable", RegValue::ofDword(1)));
  // A list is searched by protocol, so https picks h2:443, and ftp, which isn't listed, gives an
  // empty proxy but still succeeds. A plain entry serves any protocol asked for here. ProxyEnable
  // sets the flag alone: with 0 the proxy text is still returned.
  struct Case {
    const char* server;
    std::uint32_t enable;
    const char* protocol;
    const char* proxy;
    bool enabled;
  } cases[] = {{"http=h1:80;https=h2:443", 1, "https", "h2:443", true},
               {"http=h1:80;https=h2:443", 1, "http", "h1:80", true},
               {"http=h1:80;https=h2:443", 1, "ftp", "", true},
               {"plain:8080", 1, "ftp", "plain:8080", true},
               {"plain:8080", 0, "http", "plain:8080", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, ks, "ProxyServer", RegValue::ofText(c.server)));
    ASSERT_TRUE(store_->setValue(RegRoot::CurrentUser, ks, "ProxyEnable", RegValue::ofDword(c.enable)));
    EXPECT_TRUE(RegistryUtil::readProxySettings(c.protocol, proxy, enabled, nullptr));
    EXPECT_STREQ(proxy.getString(), c.proxy) << c.server << " " << c.protocol;
    EXPECT_EQ(enabled, c.enabled) << c.server;
  }
}

TEST_F(RegistryUtilTest, InprocServerThroughProgIdAndClsid) {
  const std::string clsid = "{11111111-2222-3333-4444-555555555555}";
  // The lookup takes two steps through default values: My.Prog\CLSID gives the class id, and
  // InprocServer32 below that id gives the library path.
  ASSERT_TRUE(store_->setValue(RegRoot::ClassesRoot, "My.Prog\\CLSID", "", RegValue::ofText(clsid)));
  ASSERT_TRUE(store_->setValue(RegRoot::ClassesRoot, "CLSID\\" + clsid + "\\InprocServer32", "",
                               RegValue::ofText("/usr/lib/x.so")));
  // The old text must be replaced on success, and the failed lookup further down must leave the
  // buffer empty.
  TextBuffer out("junk");
  EXPECT_TRUE(RegistryUtil::inprocServerForProgId("My.Prog", out, nullptr));
  EXPECT_STREQ(out.getString(), "/usr/lib/x.so");
  EXPECT_TRUE(RegistryUtil::inprocServerForClsid(clsid.c_str(), out, kRegAccessRead, nullptr));
  EXPECT_STREQ(out.getString(), "/usr/lib/x.so");
  EXPECT_FALSE(RegistryUtil::inprocServerForProgId("No.Prog", out, nullptr));
  EXPECT_STREQ(out.getString(), "");
  EXPECT_FALSE(RegistryUtil::inprocServerForClsid("", out, kRegAccessRead, nullptr));
}

TEST_F(RegistryUtilTest, RootsStayOpen) {
  RegistryUtil::closeKey(kHkeyCurrentUser);
  // Closing a root reports success but has no effect: the write and the query after it still work
  // through the same handle.
  EXPECT_EQ(platform::regCloseKey(kHkeyCurrentUser), 0);
  EXPECT_EQ(RegistryUtil::setStringValue(kHkeyCurrentUser, "v", "t"), 0);
  EXPECT_EQ(query(kHkeyCurrentUser, "v"), "t");
  // A closed handle is refused, not reused.
  RegKeyHandle key = RegistryUtil::createKeyPathCurrentUser("A");
  RegistryUtil::closeKey(key);
  EXPECT_EQ(platform::regCloseKey(key), platform::kRegInvalidHandle);
}

TEST_F(RegistryUtilTest, SharesTheStoreWithTheApplicationProfile) {
  // The profile uses the same store object as the handle calls and keeps a section under
  // Software/Co/App in the current user's tree, so each side can read what the other wrote.
  platform::AppProfile profile(*store_, "Co", "App");
  ASSERT_TRUE(profile.writeString("Sec", "fromProfile", "p-ü"));
  ASSERT_TRUE(profile.writeInt("Sec", "n", 42));
  TextBuffer out;
  EXPECT_TRUE(RegistryUtil::readCurrentUserValue("Software/Co/App/Sec", "fromProfile", out, nullptr));
  EXPECT_STREQ(out.getString(), "p-ü");
  out.clear();
  EXPECT_TRUE(RegistryUtil::readCurrentUserValue("Software/Co/App/Sec", "n", out, nullptr));
  // An integer written through the profile is read here as decimal text.
  EXPECT_STREQ(out.getString(), "42");

  RegKeyHandle key = RegistryUtil::openKeyPathCurrentUser("Software/Co/App/Sec", false, nullptr);
  ASSERT_EQ(RegistryUtil::setStringValue(key, "fromUtil", "u-é"), 0);
  const std::uint32_t d = 9;
  ASSERT_EQ(RegistryUtil::setDwordValue(key, "m", &d), 0);
  RegistryUtil::closeKey(key);
  // The defaults "?" and -1 differ from the stored values, so a value that wasn't found would
  // show.
  EXPECT_EQ(profile.getString("Sec", "fromUtil", "?"), "u-é");
  EXPECT_EQ(profile.getInt("Sec", "m", -1), 9);
}

TEST_F(RegistryUtilTest, ClassicOpenAndCreateCalls) {
  RegKeyHandle key = 0;
  // Opening never creates: a missing key gives 2 and leaves the handle at zero.
  EXPECT_EQ(regOpenKeyExA(kHkeyCurrentUser, "P\\Q", 0, kRegAccessRead, &key), 2);
  EXPECT_EQ(key, 0u);
  std::uint32_t disposition = 0;
  EXPECT_EQ(
      regCreateKeyExA(kHkeyCurrentUser, "P\\Q", 0, nullptr, 0, kRegAccessWrite, nullptr, &key, &disposition),
      0);
  // The disposition is 1 when the call created the key and 2 when it was already there. The second
  // call, with P/Q, gets 2 because both separators lead to the same key.
  EXPECT_EQ(disposition, 1u);
  RegistryUtil::closeKey(key);
  EXPECT_EQ(
      regCreateKeyExA(kHkeyCurrentUser, "P/Q", 0, nullptr, 0, kRegAccessRead, nullptr, &key, &disposition),
      0);
  EXPECT_EQ(disposition, 2u);
  RegKeyHandle sub = 0;
  // A read handle may open below it but not create there.
  EXPECT_EQ(regCreateKeyExA(key, "R", 0, nullptr, 0, kRegAccessRead, nullptr, &sub, nullptr), 5);
  RegistryUtil::closeKey(key);
  EXPECT_EQ(regOpenKeyExA(kHkeyCurrentUser, "P\\Q", 0, kRegAccessRead, &key), 0);
  EXPECT_NE(key, 0u);
  RegistryUtil::closeKey(key);
  // key still holds the number of the handle just closed, and opening below it must give 6 even
  // with an empty subkey.
  EXPECT_EQ(regOpenKeyExA(key, "", 0, kRegAccessRead, &sub), 6);
}

}  // namespace
