/*
 * Tests a process-wide registry of cache file names in which a name has one holder at a time and a
 * second request waits about five seconds before failing. Its state is shared by all threads and
 * tests of the process, so each test gives back the names it took. Shutdown cannot be undone, so
 * the tests that call it do so in a forked child, which reports through its exit status.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
  // The thread that holds the name is the one asking again, and it still waits and fails: the lock
  // does not count repeated requests by its holder.
  EXPECT_FALSE(lockCacheFile("/cache/a", log2));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Only a lower limit is checked, a little under five seconds, so a slow machine cannot fail it.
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
  // Far shorter than the wait limit, so the thread is still waiting when the name is given back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(unlockCacheFile("shared", log));
  t.join();
  EXPECT_TRUE(got.load());
  // The other thread took the name and this one gives it back, so a name is not tied to the thread
  // that locked it.
  EXPECT_TRUE(unlockCacheFile("shared", log));
}

TEST(CacheFileLocks, FirstUseFromManyThreadsMakesOneRegistry) {
  // In a child, so the registry starts unmade.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<int> taken{0};
    std::thread ts[8];
    for (auto& t : ts)
      t = std::thread([&] {
        RecordingLog l;
        if (lockCacheFile("one", l)) ++taken;
      });
    // Only one thread can hold the name; the others wait and fail after
    // their five seconds unless it is given back: give it back at once.
    for (int i = 0; i < 200 && taken.load() == 0; ++i) usleep(1000);
    RecordingLog l;
    // Each unlock lets one waiter in, and the 60 ms gap gives it time to take the name. Eight
    // rounds last about half a second, well inside the wait limit, and an unlock with no holder
    // does no harm.
    for (int i = 0; i < 8; ++i) {
      usleep(60000);
      unlockCacheFile("one", l);
    }
    for (auto& t : ts) t.join();
    // _exit ends the child without running the test program's own exit handlers a second time.
    _exit(taken.load() == 8 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CacheFileLocks, AfterShutdownEveryCallFails) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RecordingLog l;
    bool ok = lockCacheFile("x", l);
    shutdownCacheFileLocks();
    shutdownCacheFileLocks();
    RecordingLog l2;
    ok = ok && !lockCacheFile("y", l2) && !unlockCacheFile("x", l2);
    // The size is checked before the elements are read. Each of the two calls must log exactly one
    // line, and unlock uses the same wording as lock.
    ok = ok && l2.lines.size() == 2 && l2.lines[0] == "E Cannot lock cache file -- already finalized." &&
         l2.lines[1] == l2.lines[0];
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WIFEXITED is tested first because a child killed by a signal has no exit status to read.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Shut down before any use: still finished.
  const pid_t pid2 = fork();
  ASSERT_GE(pid2, 0);
  if (pid2 == 0) {
    shutdownCacheFileLocks();
    RecordingLog l;
    _exit(!lockCacheFile("z", l) && l.has("E Cannot lock cache file -- already finalized.") ? 0 : 1);
  }
  ASSERT_EQ(waitpid(pid2, &status, 0), pid2);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
