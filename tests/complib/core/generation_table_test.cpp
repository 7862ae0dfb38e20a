// The process-wide generation table: its own program, since shutdown is
// once per process.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "complib/core/str_hash_table.h"

using namespace complib;

namespace {
std::string key(int i) { return "key" + std::to_string(i); }
} // namespace

TEST(GenerationTable, KeepsTwoGenerationsThenShutsDown) {
  // First use from several threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) GenerationTable::add(key(t * 100 + i).c_str(), "v");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(GenerationTable::currentCount(), 400);
  for (int i = 400; i < 800; ++i) GenerationTable::add(key(i).c_str(), "v");
  EXPECT_EQ(GenerationTable::currentCount(), 800);
  EXPECT_FALSE(GenerationTable::previousHasKey(key(0).c_str()));

  GenerationTable::add(key(800).c_str(), "v");  // the 801st starts a new generation
  EXPECT_EQ(GenerationTable::currentCount(), 1);
  EXPECT_TRUE(GenerationTable::previousHasKey(key(0).c_str()));
  EXPECT_TRUE(GenerationTable::previousHasKey(key(799).c_str()));
  EXPECT_TRUE(GenerationTable::currentHasKey(key(800).c_str()));
  EXPECT_FALSE(GenerationTable::currentHasKey(key(0).c_str()));

  for (int i = 801; i < 1600; ++i) GenerationTable::add(key(i).c_str(), "v");
  EXPECT_TRUE(GenerationTable::previousHasKey(key(0).c_str()));
  GenerationTable::add(key(1600).c_str(), "v");  // the 1601st drops the first 800
  EXPECT_FALSE(GenerationTable::previousHasKey(key(0).c_str()));
  EXPECT_FALSE(GenerationTable::currentHasKey(key(0).c_str()));
  EXPECT_TRUE(GenerationTable::previousHasKey(key(800).c_str()));
  EXPECT_TRUE(GenerationTable::currentHasKey(key(1600).c_str()));

  GenerationTable::shutdown();
  GenerationTable::shutdown();  // once only
  EXPECT_EQ(GenerationTable::currentCount(), 0);
  GenerationTable::add("late", "v");  // nothing after shutdown
  EXPECT_FALSE(GenerationTable::currentHasKey("late"));
  EXPECT_EQ(GenerationTable::currentCount(), 0);
}
