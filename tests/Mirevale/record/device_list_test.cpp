// The event callback, the row order and the library binding, without a
// network: the callback is called as the library's threads would call it.
#include "record/device_list.h"
#include "services/library.h"
#include "services/tracking.h"

#include "platform/process.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using namespace mirevale;

namespace {

const ui::DialogTemplate kSink{1, "sink", 100, 100, {}};

// A window that keeps what is posted to it.
struct Sink : ui::Dialog {
  Sink() : ui::Dialog(kSink) {}
  std::vector<std::uint32_t> msgs;
  std::vector<std::uintptr_t> wparams;
  std::vector<IcomConfig> records;
  std::vector<AudioProfileBlock> profiles;
  std::intptr_t OnMessage(ui::Message& m) override {
    msgs.push_back(m.msg);
    wparams.push_back(m.wParam);
    if (auto* r = m.payloadAs<RecordPayload>()) records.push_back(r->record);
    if (auto* p = m.payloadAs<AudioProfilePayload>()) profiles.push_back(p->profile);
    return 0;
  }
};

class Callback : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sink.Create());
    ctx.mainWnd = sink.GetSafeHwnd();
  }
  ui::App app;
  ui::TestDriver drv{app};
  Sink sink;
  CallbackContext ctx;
};

TEST_F(Callback, RecordsAreCopiedByTheirValidLength) {
  // The library's block is 1024 bytes; only the valid length is copied.
  std::vector<std::uint8_t> lib(1024, 0xAB);
  lib[40] = 3;
  lib[41] = 66;
  eventCallback(EVENT_IMIN, 5, nullptr, lib.data(), &ctx);
  lib[40] = 7;
  lib[41] = 1;
  eventCallback(EVENT_SETC, 5, nullptr, lib.data(), &ctx);
  drv.pumpUntilIdle();
  ASSERT_EQ(sink.records.size(), 2u);
  EXPECT_EQ(sink.msgs[0], WM_DEVICE_RECORD);
  EXPECT_EQ(sink.wparams[0], std::uintptr_t(EVENT_IMIN));
  EXPECT_EQ(sink.wparams[1], std::uintptr_t(EVENT_SETC));
  const IcomConfig& v3 = sink.records[0];
  EXPECT_EQ(v3[116], 0xAB);
  for (std::size_t i = 117; i < 1024; ++i) ASSERT_EQ(v3[i], 0) << i;
  EXPECT_EQ(sink.records[1][1023], 0xAB);
}

// A library block shorter than 1024 bytes is never read past its valid
// length (the sanitizer would see it).
TEST_F(Callback, ShortRecordsAreReadOnlyToTheirLength) {
  auto* small = static_cast<std::uint8_t*>(std::malloc(42));
  std::memset(small, 0x11, 42);
  small[40] = 9;
  small[41] = 0;
  eventCallback(EVENT_IMIN, 1, nullptr, small, &ctx);
  std::free(small);
  drv.pumpUntilIdle();
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0][41], 0);
  EXPECT_EQ(sink.records[0][42], 0);
}

TEST_F(Callback, ProfilesAreCopiedWhole) {
  AudioProfileBlock p{};
  p.fill(0x33);
  eventCallback(EVENT_IMIA, 0, nullptr, p.data(), &ctx);
  drv.pumpUntilIdle();
  ASSERT_EQ(sink.profiles.size(), 1u);
  EXPECT_EQ(sink.msgs[0], WM_AUDIO_PROFILE);
  EXPECT_EQ(sink.profiles[0], p);
}

TEST_F(Callback, NothingIsPostedWhileClosingOrWithoutAWindow) {
  IcomConfig r{};
  r[40] = 8;
  ctx.closing = true;
  eventCallback(EVENT_IMIN, 1, nullptr, r.data(), &ctx);
  eventCallback(EVENT_IMIA, 1, nullptr, r.data(), &ctx);
  ctx.closing = false;
  ctx.mainWnd = 0;
  eventCallback(EVENT_IMIN, 1, nullptr, r.data(), &ctx);
  eventCallback(EVENT_IMIN, 1, nullptr, r.data(), nullptr);
  eventCallback(EVENT_IMIN, 1, nullptr, nullptr, &ctx);
  drv.pumpUntilIdle();
  EXPECT_TRUE(sink.msgs.empty());
}

// Event 100 asks the UI thread for the timer instead of starting it on the
// library's thread.
TEST_F(Callback, ConsoleReadyIsPostedToTheWindow) {
  std::thread t([&] { eventCallback(EVENT_CONSOLE_CONSOLE_READY, 0, nullptr, nullptr, &ctx); });
  t.join();
  drv.pumpUntilIdle();
  ASSERT_EQ(sink.msgs.size(), 1u);
  EXPECT_EQ(sink.msgs[0], CallbackContext::kStartTimerMsg);
}

// Many library threads at once: every record arrives once, on the UI thread.
TEST_F(Callback, ConcurrentCallersEachPostTheirRecord) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      IcomConfig r{};
      r[40] = 6;
      for (int i = 0; i < 50; ++i) {
        r[5] = std::uint8_t(t * 50 + i);
        eventCallback(EVENT_IMIN, 1, nullptr, r.data(), &ctx);
      }
    });
  for (auto& t : threads) t.join();
  drv.pumpUntilIdle();
  ASSERT_EQ(sink.records.size(), 200u);
  std::vector<bool> seen(200);
  for (auto& r : sink.records) seen[r[5]] = true;
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST(CallbackLog, OtherCodesAreLoggedWhileRecording) {
  char tmpl[] = "/tmp/mvcb.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/track.txt";
  {
    ui::App app;
    ui::TestDriver drv(app);
    Sink sink;
    ASSERT_TRUE(sink.Create());
    int record = -1;
    TrackingFile tf(record, "1.0");
    tf.setPath(path);
    ASSERT_TRUE(tf.openClose(false));
    CallbackContext ctx;
    ctx.mainWnd = sink.GetSafeHwnd();
    ctx.tracking = &tf;
    const char* text = "Tarnbridge: hello";
    eventCallback(EVENT_DEBUG_TEXT, 0, nullptr, const_cast<char*>(text), &ctx);
    eventCallback(3, 12, nullptr, nullptr, &ctx);
    eventCallback(5, 13, nullptr, nullptr, &ctx);
    eventCallback(11, 0, nullptr, nullptr, &ctx);
    for (int quiet : {1, 2, 16, 53, 111}) eventCallback(quiet, 0, nullptr, nullptr, &ctx);
    for (int loud : {18, 35, 42, 44, 61, 130}) eventCallback(loud, 0, nullptr, nullptr, &ctx);
    tf.close();
  }
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string log = ss.str();
  for (const char* want : {"Tarnbridge: hello", "Intercom 12 Event Error", "Intercom 13 Event Audio High Mark",
                           "Event GPIO State Change", "Unserviced Event 18 called back",
                           "Unserviced Event 130 called back", "Unserviced Event 44 called back"})
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  for (const char* quiet : {"Event 1 ", "Event 2 ", "Event 16 ", "Event 53 ", "Event 111 "})
    EXPECT_EQ(log.find(std::string("Unserviced ") + quiet), std::string::npos) << quiet;
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

TEST(Rows, OrderIsDescendingByUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;  // < 0: a goes first
  } cases[] = {
      {"Beta", "Alpha", -1}, {"alpha", "Beta", -1}, {"Alpha", "alpha", 1}, {"\xE9t\xE9", "zeta", -1},
      {"Alpha", "Al", -1},   {"Al", "Alpha", 1},     {"Same", "Same", 0},  {"", "A", 1},
  };
  for (auto& c : cases) {
    int r = compareRowNames(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(Rows, DeviceIdAndListingBit) {
  IcomConfig r{};
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x0A, 0xBC, 0x0F};
  std::memcpy(r.data(), mac, 6);
  EXPECT_EQ(deviceIdText(r), "0abc0f");
  EXPECT_FALSE(isListable(r));
  r[137] = 0x7F;
  EXPECT_FALSE(isListable(r));
  r[137] = 0x80;
  EXPECT_TRUE(isListable(r));
}

TEST(Binding, PathsAreAbsoluteAndStartNextToTheProgram) {
  std::vector<std::string> paths = defaultLibraryPaths();
  ASSERT_FALSE(paths.empty());
  std::string exe = platform::executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(paths[0], exe.substr(0, exe.rfind('/')) + "/libTarnbridge.so");
  for (auto& p : paths) EXPECT_EQ(p[0], '/') << p;
  // Next to the program, then only what this build may fall back to.
  EXPECT_EQ(paths, libraryPaths(platform::executableFolder(), buildTreeLibrary()));
}

// The places looked in, from their parts: the program's folder first, the
// build tree's library (development builds) after it; relative or empty
// parts never, and no path twice.
TEST(Binding, PathsFromTheirParts) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* folder;
    const char* built;
    Paths want;
  } cases[] = {
      {"/opt/tavorin", "", {"/opt/tavorin/libTarnbridge.so"}},
      {"/opt/tavorin/", "", {"/opt/tavorin/libTarnbridge.so"}},
      {"/opt/tavorin", "/src/build/bin/libTarnbridge.so",
       {"/opt/tavorin/libTarnbridge.so", "/src/build/bin/libTarnbridge.so"}},
      {"/src/build/bin", "/src/build/bin/libTarnbridge.so", {"/src/build/bin/libTarnbridge.so"}},
      {"", "/src/build/bin/libTarnbridge.so", {"/src/build/bin/libTarnbridge.so"}},
      {"/opt/tavorin", "build/bin/libTarnbridge.so", {"/opt/tavorin/libTarnbridge.so"}},
      {"bin", "", {}},
      {"/", "", {"/libTarnbridge.so"}},
      {"", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(libraryPaths(c.folder, c.built), c.want) << c.folder << " | " << c.built;
}

// A relative name is never tried, even when the working directory holds a
// file of that name.
TEST(Binding, RelativeNamesAreNotLoaded) {
  char tmpl[] = "/tmp/mvbind.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string src = defaultLibraryPaths().back();
  ASSERT_EQ(std::system(("cp '" + src + "' '" + dir + "/libTarnbridge.so'").c_str()), 0);
  std::string old = platform::currentFolder();
  ASSERT_FALSE(old.empty());
  ASSERT_EQ(chdir(dir.c_str()), 0);
  LibraryModule m;
  EXPECT_FALSE(m.load({"libTarnbridge.so", "./libTarnbridge.so", "Tarnbridge.dll", ""}));
  EXPECT_FALSE(m.loaded());
  ASSERT_EQ(chdir(old.c_str()), 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Binding, AllButOneNameResolve) {
  LibraryModule m;
  ASSERT_TRUE(m.load(defaultLibraryPaths())) << m.error();
  LibraryEntries e;
  EXPECT_FALSE(e.resolve(m.handle()));  // ZuCheckEOL is not exported
  // Each entry is what the library exports under that name, and the
  // library exports every name of the table but ZuCheckEOL.
  std::size_t exported = 0;
  for (std::size_t i = 0; i < kLibraryEntryNames.size(); ++i) {
    void* p = dlsym(m.handle(), kLibraryEntryNames[i]);
    EXPECT_EQ(e.entry(i), p) << kLibraryEntryNames[i];
    exported += p != nullptr;
  }
  EXPECT_EQ(e.resolvedCount(), exported);
  EXPECT_EQ(exported, 56u);
  EXPECT_EQ(e.entry("ZuCheckEOL"), nullptr);
  EXPECT_NE(e.entry("ZuFirmwareUpdate"), nullptr);
  EXPECT_NE(e.ZuOpen(), nullptr);
  EXPECT_NE(e.ZuStart(), nullptr);
  EXPECT_NE(e.ZuFindIntercom(), nullptr);
  EXPECT_NE(e.ZuSetIntercom(), nullptr);
  int v[3] = {};
  e.ZuDllVersion()(&v[0], &v[1], &v[2]);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 8);
  EXPECT_EQ(v[2], 1);
  EXPECT_EQ(kLibraryEntryNames.size(), 57u);
  // The typed entries call the library: a session opened, stopped and
  // closed as the program does it.
  int handle = 0, flags = 0;
  ASSERT_EQ(e.ZuOpen()(&handle, &flags, &eventCallback, nullptr), 0);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(e.ZuStop()(handle), 0);
  EXPECT_EQ(e.ZuClose()(handle), 0);
  LibraryEntries none;
  EXPECT_FALSE(none.resolve(nullptr));
  EXPECT_EQ(none.resolvedCount(), 0u);
}

}  // namespace
