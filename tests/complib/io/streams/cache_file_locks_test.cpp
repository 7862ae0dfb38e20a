#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../io_test_support.h"
#include "complib/io/cache_file_locks.h"

using namespace complib;
using io_test::RecordingLog;

TEST(CacheFileLocks, NamesAreTakenOnceAndGivenBack) {
  RecordingLog log;
  ASSERT_TRUE(lockCacheFile("/cache/a", log));
  EXPECT_TRUE(lockCacheFile("/cache/A", log)) << "letter case makes another name";
  EXPECT_TRUE(unlockCacheFile("/cache/never-held", log));
  const auto start = std::chrono::steady_clock::now();
  RecordingLog log2;
  EXPECT_FALSE(lockCacheFile("/cache/a", log2));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_TRUE(log2.has("E Cache file locked.")) << log2.all();
  EXPECT_TRUE(log2.has("T cacheFilePath=/cache/a"));
  EXPECT_TRUE(unlockCacheFile("/cache/a", log));
  EXPECT_TRUE(lockCacheFile("/cache/a", log));
  EXPECT_TRUE(unlockCacheFile("/cache/a", log));
  EXPECT_TRUE(unlockCacheFile("/cache/A", log));
}

TEST(CacheFileLocks, AWaitingThreadGetsTheNameWhenItIsGivenBack) {
  RecordingLog log;
  ASSERT_TRUE(lockCacheFile("shared", log));
  std::atomic<bool> got{false};
  std::thread t([&] {
    RecordingLog l;
    got = lockCacheFile("shared", l);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(unlockCacheFile("shared", log));
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(unlockCacheFile("shared", log));
}

// The registry is made once per process and shut down for good, so the
// cases about first use and shut-down run in a fresh copy of this program
// (started again with a filter; no fork, which does not mix with threads).
namespace {

bool inChild() {
  return std::getenv("CACHE_LOCK_TEST_CHILD") != nullptr;
}

bool childPasses(const std::string& test) {
  const std::string cmd = "CACHE_LOCK_TEST_CHILD=1 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=CacheFileLocksChild." + test + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(CacheFileLocksChild, FirstUseFromManyThreads) {
  if (!inChild()) GTEST_SKIP() << "runs in a child process";
  std::atomic<int> taken{0};
  std::thread ts[8];
  for (auto& t : ts)
    t = std::thread([&] {
      RecordingLog l;
      if (lockCacheFile("one", l)) ++taken;
    });
  // One thread holds the name at a time; give it back as each takes it.
  RecordingLog l;
  for (int given = 0; given < 8;) {
    // Two registries made by racing first users would let two threads
    // hold the name at once.
    ASSERT_LE(taken.load(), given + 1);
    if (taken.load() > given) {
      ASSERT_TRUE(unlockCacheFile("one", l));
      ++given;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(taken.load(), 8);
}

TEST(CacheFileLocksChild, ShutdownAfterUse) {
  if (!inChild()) GTEST_SKIP() << "runs in a child process";
  RecordingLog l;
  ASSERT_TRUE(lockCacheFile("x", l));
  shutdownCacheFileLocks();
  shutdownCacheFileLocks();
  RecordingLog l2;
  EXPECT_FALSE(lockCacheFile("y", l2));
  EXPECT_FALSE(unlockCacheFile("x", l2));
  EXPECT_EQ(
      l2.all(),
      "E Cannot lock cache file -- already finalized.\nE Cannot lock cache file -- already finalized.\n");
}

TEST(CacheFileLocksChild, ShutdownBeforeUse) {
  if (!inChild()) GTEST_SKIP() << "runs in a child process";
  shutdownCacheFileLocks();
  RecordingLog l;
  EXPECT_FALSE(lockCacheFile("z", l));
  EXPECT_TRUE(l.has("E Cannot lock cache file -- already finalized."));
}

TEST(CacheFileLocks, FirstUseAndShutdownInFreshProcesses) {
  if (inChild()) GTEST_SKIP();
  EXPECT_TRUE(childPasses("FirstUseFromManyThreads"));
  EXPECT_TRUE(childPasses("ShutdownAfterUse"));
  EXPECT_TRUE(childPasses("ShutdownBeforeUse"));
}
