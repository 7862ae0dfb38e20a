/*
 * Checks process-wide settings and small platform services: code pages, heap figures, the tick
 * clock, user and host names, random bytes, error text, file numbers and the OS version. Names and
 * version are compared with the output of id and uname, so a Unix-like host is needed. The code
 * pages are shared by the whole process, so the test that changes them puts 1252 and 437 back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <set>
#include <vector>

#include "complib/core/library_globals.h"
#include "platform/heap_stats.h"
#include "platform/identity.h"
#include "platform/secure_random.h"
#include "test_util.h"

using namespace complib;

TEST(CodePages, DefaultToUsPairRegardlessOfLocale) {
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(LibraryGlobals::ansiCodePage(), 1252);
  EXPECT_EQ(LibraryGlobals::oemCodePage(), 437);
  std::setlocale(LC_ALL, "C");
}

TEST(CodePages, SetterAcceptsOnlyKnownPages) {
  struct Case { int ansi, oem; bool ok; };
  const Case cases[] = {
      {1250, 852, true}, {932, 932, true}, {874, 874, true}, {1258, 866, true},
      {65001, 437, false},  // UTF-8 is never the ANSI page
      {1252, 65001, false}, {1249, 437, false}, {1259, 437, false},
      {1252, 1252, false},  // not a DOS page
      {0, 437, false}, {1252, 0, false}, {28591, 850, false},
  };
  for (const Case& c : cases) {
    // Starting each case from the default pair makes a refused pair visible as no change.
    ASSERT_TRUE(LibraryGlobals::setCodePages(1252, 437));
    // The pair is taken or refused as a whole: for 28591/850 the ANSI page is unknown, so the OEM
    // page must stay 437 although 850 is a DOS page.
    EXPECT_EQ(LibraryGlobals::setCodePages(c.ansi, c.oem), c.ok) << c.ansi << "/" << c.oem;
    EXPECT_EQ(LibraryGlobals::ansiCodePage(), c.ok ? c.ansi : 1252);
    EXPECT_EQ(LibraryGlobals::oemCodePage(), c.ok ? c.oem : 437);
  }
  LibraryGlobals::setCodePages(1252, 437);
}

TEST(HeapStats, GrowsWithALiveBlockAndValidates) {
  std::uint32_t before = LibraryGlobals::totalHeapInUse();
  auto* block = new std::vector<char>(8 << 20, 'x');
  std::uint32_t during = LibraryGlobals::totalHeapInUseScoped();
  // The block is 8,388,608 bytes. The 4096 bytes of leeway here, and 65,536 after the delete,
  // allow for other heap use changing meanwhile.
  EXPECT_GE(during, before + (8u << 20) - 4096);
  delete block;
  EXPECT_LT(LibraryGlobals::totalHeapInUse(), during - (8u << 20) + 65536);
  EXPECT_TRUE(LibraryGlobals::validateHeaps());
}

TEST(Clock, TickCountFollowsSleep) {
  std::uint32_t a = tickCount();
  sleepMs(30);
  std::uint32_t b = tickCount();
  // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
  std::uint32_t elapsed = b - a;  // wraps correctly
  // One millisecond less than the sleep allows for rounding of the two ticks; the upper limit is
  // wide to tolerate a busy machine.
  EXPECT_GE(elapsed, 29u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Names, UserAndHostMatchTheSystemTools) {
  EXPECT_STREQ(currentUserNameCached(), testutil::run("id -un").c_str());
  // Compares the two pointers, not the characters.
  EXPECT_EQ(currentUserNameCached(), currentUserNameCached());  // cached, same storage
  std::string host = testutil::run("uname -n");
  // An empty host name is replaced by the fixed text Win32.
  EXPECT_STREQ(computerNameCached(), host.empty() ? "Win32" : host.c_str());
}

TEST(SecureRandom, FillsAndRefusesBadArguments) {
  CryptProvider p = acquireCryptProvider();
  ASSERT_NE(p, 0u);
  std::vector<unsigned char> a(1000), b(1000);
  ASSERT_TRUE(cryptGenRandom(p, a.size(), a.data()));
  ASSERT_TRUE(cryptGenRandom(p, b.size(), b.data()));
  EXPECT_NE(a, b);
  std::set<unsigned char> distinct(a.begin(), a.end());
  // About 251 of the 256 byte values are expected in 1000 uniform draws, so 200 leaves ample
  // margin.
  EXPECT_GT(distinct.size(), 200u);  // 1000 uniform bytes show nearly every value
  EXPECT_FALSE(cryptGenRandom(p, 4, nullptr));
  EXPECT_FALSE(cryptGenRandom(0, 4, a.data()));
  releaseCryptProvider(p);
  // A null buffer is accepted only when no bytes are asked for.
  EXPECT_TRUE(platform::secureRandomBytes(nullptr, 0));
  EXPECT_FALSE(platform::secureRandomBytes(nullptr, 1));
}

TEST(PassThroughs, ErrorTextModulePathAndFileNumber) {
  EXPECT_STREQ(systemErrorDescription(ENOENT), "No such file or directory");
  EXPECT_EQ(systemErrorDescription(99999), nullptr);

  char path[4096];
  std::size_t n = moduleFileName(path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(path), n);
  EXPECT_NE(std::strstr(path, "complib_core_tests"), nullptr);
  // Filled beforehand, so the empty string found afterwards proves that the failed call wrote a
  // terminator.
  char tiny[4] = "abc";
  EXPECT_EQ(moduleFileName(tiny, sizeof tiny), 0u);
  EXPECT_STREQ(tiny, "");

  EXPECT_EQ(getFileNumber(stdout), 1);
  EXPECT_EQ(getFileNumber(nullptr), -1);
}

TEST(OsVersion, SnapshotMatchesUnameAndNeverClaimsTheOldSystems) {
  OsVersionInfo v;
  std::string release = testutil::run("uname -r");
  int major = 0, minor = 0, patch = 0;
  // Parsing stops at the first part that is not a number, and missing parts keep their 0: a
  // release such as 5.15.0-generic gives 5, 15 and 0.
  std::sscanf(release.c_str(), "%d.%d.%d", &major, &minor, &patch);
  EXPECT_EQ(v.majorVersion(), major);
  EXPECT_EQ(v.minorVersion(), minor);
  EXPECT_EQ(v.buildNumber(), patch);
  // Expected false whatever uname prints, so even a host whose kernel has major version 4 must not
  // pass for the old system.
  EXPECT_FALSE(v.isMajorVersion4());
  EXPECT_FALSE(v.isVersion52());
  OsVersionInfo again;
  EXPECT_STREQ(v.versionText(), again.versionText());
}
