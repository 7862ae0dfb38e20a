// The disk cache under a writer killed at random moments, under threads of
// one process and under several processes on one root. Every entry is
// saved with the MD5 of its body as its ETag, so a fetch shows at once
// whether it got a whole entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache_test_support.h"
#include "complib/core/lock_section.h"
#include "complib/core/md5.h"
#include "complib/markup/calendar_time.h"

using namespace complib;
using namespace cache_test;

namespace {

constexpr int kKeys = 16;

std::string md5Hex(const void* data, std::size_t n) {
  std::uint8_t d[16];
  Md5Context md5;
  md5.digestBytes(data, n, d);
  std::string out;
  appendLowerHex(d, 16, out);
  return out;
}

std::string keyOf(int i) {
  return "stress key " + std::to_string(i);
}

// Saves a random body under a random key.
void saveOne(DiskCache& cache, std::mt19937_64& rng) {
  std::string body(rng() % (64 << 10), '\0');
  for (auto& c : body) c = static_cast<char>(rng());
  cache.SaveToCacheNoExpire(Mft(keyOf(static_cast<int>(rng() % kKeys))),
                            Mft(md5Hex(body.data(), body.size())), bytes(body));
}

// A fetch that succeeds must give a body whose MD5 is the ETag.
bool fetchIsConsistent(DiskCache& cache, int key, bool* found = nullptr) {
  ByteBuffer out;
  const bool ok = cache.FetchFromCache(Mft(keyOf(key)), out);
  if (found) *found = ok;
  if (!ok) return true;
  TextBuffer etag;
  cache.getLastEtagFetched(etag);
  return md5Hex(out.getData(), out.getSize()) == etag.getString();
}

std::vector<std::string> filesUnder(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

TEST_F(CacheTest, KilledWriterLeavesWholeEntriesOrNone) {
  std::mt19937_64 rng(4242);
  const std::string root = dir_ / "root";
  int entriesSeen = 0;
  for (int round = 0; round < 200; ++round) {
    // The writer says each save it finished on a pipe; it is killed a random
    // while after its first one, so every round kills it in the middle of
    // some later save, however slowly a busy machine runs it.
    int saved[2];
    ASSERT_EQ(pipe(saved), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(saved[0]);
      DiskCache* writer = DiskCache::create();
      Mft r(root);
      writer->AddRoot(r);
      std::mt19937_64 own(static_cast<std::uint64_t>(round) * 7919 + 1);
      for (;;) {
        saveOne(*writer, own);
        const char one = 1;
        if (write(saved[1], &one, 1) != 1) _exit(1);
      }
    }
    close(saved[1]);
    pollfd first{saved[0], POLLIN, 0};
    const int ready = poll(&first, 1, 60000);
    if (ready == 1) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    EXPECT_EQ(ready, 1) << "round " << round << ": no save finished within a minute";
    close(saved[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";
    for (int k = 0; k < kKeys; ++k) {
      bool found = false;
      ASSERT_TRUE(fetchIsConsistent(*cache_, k, &found)) << "round " << round << " key " << k << log();
      if (!found) {
        EXPECT_FALSE(cache_->isCached(Mft(keyOf(k)))) << "round " << round << log();
      }
      entriesSeen += found ? 1 : 0;
    }
  }
  EXPECT_GT(entriesSeen, 0) << "the writer never finished an entry";
  cache_->DeleteAll();
  EXPECT_EQ(filesUnder(root), std::vector<std::string>{});
}

TEST_F(CacheTest, ThreadsOfOneProcessSeeWholeEntries) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, fetched{0};
  const std::string root = dir_ / "root";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      DiskCache* cache = DiskCache::create();
      Mft r(root);
      cache->AddRoot(r);
      std::mt19937_64 rng(static_cast<std::uint64_t>(t) + 99);
      CalendarTime later;
      later.setNowLocal();
      later.addDays(1);
      while (!stop.load()) {
        const int key = static_cast<int>(rng() % kKeys);
        switch (rng() % 4) {
          case 0:
            saveOne(*cache, rng);
            break;
          case 1: {
            bool found = false;
            if (!fetchIsConsistent(*cache, key, &found)) ++bad;
            if (found) ++fetched;
            break;
          }
          case 2:
            cache->UpdateExpiration(Mft(keyOf(key)), later);
            break;
          default:
            cache->DeleteFromCache(Mft(keyOf(key)));
            break;
        }
      }
      delete cache;
    });
  }
  // Three seconds of it, and at least until one entry was fetched whole (a
  // loaded machine may give the threads little time; a minute at most).
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3) ||
         (fetched.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(fetched.load(), 0);
}

// "Last fetched" belongs to the cache: one cache shared by two threads,
// one fetching while the other reads the getLast* accessors (each takes the
// cache's lock, which ThreadSanitizer checks). A reader that holds the
// cache's lock around its calls sees the key and the ETag of one fetch.
TEST_F(CacheTest, LastFetchedAccessorsOfASharedCache) {
  for (int i = 0; i < kKeys; ++i)
    ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft(keyOf(i)), Mft("etag of " + keyOf(i)), bytes("body")));
  std::atomic<bool> done{false};
  std::thread fetcher([&] {
    ByteBuffer out;
    for (int i = 0; i < 600; ++i) cache_->FetchFromCache(Mft(keyOf(i % kKeys)), out);
    done = true;
  });
  int reads = 0, mismatched = 0;
  while (!done.load() || reads < 100) {
    {
      SectionGuard whole(cache_);
      MultiFormText key, etag;
      const bool found = cache_->getLastKeyFetched(key);
      cache_->getLastEtagFetched(etag);
      if (found && std::string(etag.getUtf8()) != "etag of " + std::string(key.getUtf8())) ++mismatched;
    }
    TextBuffer etag;
    cache_->getLastEtagFetched(etag);
    CalendarTime expiry;
    cache_->getLastExpirationFetched(expiry);
    cache_->lastHitExpired();
    ++reads;
  }
  fetcher.join();
  EXPECT_EQ(mismatched, 0);
}

// The settings of a shared cache: one thread changes the text setting, the
// level, the flags and the roots (copied whole from one of two other
// caches) while another reads them, saves through the cache and copies its
// settings into a third cache. Every accessor takes the cache's lock
// (ThreadSanitizer checks), so a reader sees each setting whole: the text
// is one of the two written, the roots one of the two sets.
TEST_F(CacheTest, SettingsOfASharedCache) {
  const std::string shortText = "short";
  const std::string longText(300, 'L');
  DiskCache one, two;
  Mft root(dir_ / "root"), extra(dir_ / "extra");
  one.AddRoot(root);
  two.AddRoot(root);
  two.AddRoot(extra);
  two.setLevel(2);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) {
      EXPECT_TRUE(cache_->copySettings(i % 2 ? one : two));
      cache_->setTextSetting(Mft(i % 2 ? shortText : longText));
      cache_->setLevel(i % 3);
      cache_->setFlagA(i % 2 != 0);
      cache_->setFlagB(i % 2 == 0);
    }
    done = true;
  });
  DiskCache copy;
  int reads = 0, torn = 0;
  while (!done.load() || reads < 100) {
    MultiFormText text;
    cache_->getTextSetting(text);
    const std::string got = text.getUtf8();
    if (got != shortText && got != longText && !got.empty()) ++torn;
    const int roots = cache_->getNumRoots();
    if (roots < 1 || roots > 2) ++torn;
    const int level = cache_->getLevel();
    if (level < 0 || level > 2) ++torn;
    (void)cache_->getFlagA();
    (void)cache_->getFlagB();
    EXPECT_TRUE(copy.copySettings(*cache_));
    if (copy.getNumRoots() < 1 || copy.getNumRoots() > 2) ++torn;
    EXPECT_TRUE(cache_->SaveToCacheNoExpire(Mft(keyOf(reads % kKeys)), Mft("e"), bytes("body")));
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  // A cache copying its own settings keeps them.
  ASSERT_TRUE(one.copySettings(one));
  EXPECT_EQ(one.getNumRoots(), 1);
}

TEST_F(CacheTest, ProcessesOnOneRootSeeWholeEntries) {
  const std::string root = dir_ / "root";
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DiskCache* cache = DiskCache::create();
      Mft r(root);
      cache->AddRoot(r);
      std::mt19937_64 rng(static_cast<std::uint64_t>(p) + 5);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      int bad = 0;
      while (std::chrono::steady_clock::now() < end) {
        const int key = static_cast<int>(rng() % kKeys);
        switch (rng() % 3) {
          case 0:
            saveOne(*cache, rng);
            break;
          case 1:
            if (!fetchIsConsistent(*cache, key)) ++bad;
            break;
          default:
            cache->DeleteFromCache(Mft(keyOf(key)));
            break;
        }
      }
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process fetched a torn entry";
  }
  for (int k = 0; k < kKeys; ++k) EXPECT_TRUE(fetchIsConsistent(*cache_, k)) << k;
}

}  // namespace
