// Eight threads draw from the random source while it starts and while
// another reseeds it; run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/random_source.h"

namespace complib {
namespace {

TEST(RandomSourceThreads, EightThreadsDrawWhileTheSourceStarts) {
  std::atomic<bool> go{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it; the rest is by reference, which
    // holds since the threads are joined before these locals go away.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 3000; ++i) {
        const std::uint32_t v = RandomSource::randomInt(10, 20 + t);
        if (v < 10 || v > static_cast<std::uint32_t>(20 + t)) ++bad;
        RandomSource::nextWord();
        ByteBuffer b;
        RandomSource::appendRandomBytes(7, b);
        RandomSource::appendNonZeroRandomBytes(9, b);
        if (b.getSize() != 16) ++bad;
        // Only the nine bytes from index 7 on must be nonzero; the seven before them may contain
        // zeros.
        for (std::uint32_t k = 7; k < b.getSize(); ++k)
          if (b.getData()[k] == 0) ++bad;
      }
    });
  }
  std::thread reseeder([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      RandomSource::reseed(static_cast<std::uint32_t>(i));
      RandomSource::reseedFromTicks();
      std::this_thread::yield();
    }
  });
  // The threads spin until this store, so their first draws overlap.
  go.store(true);
  // Joining first makes the final count complete.
  for (std::thread& th : threads) th.join();
  reseeder.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace complib
