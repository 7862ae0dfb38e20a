// The heap figures: a block taken shows in them and goes again, under every
// allocator the builds use (the C library's, AddressSanitizer's and
// ThreadSanitizer's); and the file that reads them compiles with each
// compiler of the machine under each sanitizer (gcc ships no sanitizer
// interface headers).
#include "platform/heap_stats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(HeapStats, ABlockTakenShowsAndGoes) {
  constexpr std::size_t kBlock = 4u << 20;
  const std::uint64_t before = platform::heapBytesInUse();
  void* volatile block = std::malloc(kBlock);
  ASSERT_NE(block, nullptr);
  static_cast<char*>(block)[0] = 1;
  const std::uint64_t during = platform::heapBytesInUse();
  std::free(block);
  const std::uint64_t after = platform::heapBytesInUse();
  EXPECT_GE(during, before + kBlock);
  EXPECT_LT(after, during - kBlock / 2);
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1; echo \"status $?\"").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(HeapStats, CompilesWithEveryCompilerAndSanitizer) {
  int compilers = 0;
  for (const char* compiler : {"g++", "clang++"}) {
    if (run(std::string("command -v ") + compiler + " >/dev/null").find("status 0") == std::string::npos)
      continue;
    ++compilers;
    for (const char* sanitizer : {"", "-fsanitize=address", "-fsanitize=thread"}) {
      const std::string command = std::string(compiler) + " -std=c++20 -fsyntax-only -Wall -Wextra -Werror " +
                                  sanitizer + " -I'" + PLATFORM_INCLUDE + "' '" + HEAP_STATS_SOURCE + "'";
      const std::string out = run(command);
      EXPECT_NE(out.find("status 0"), std::string::npos) << command << "\n" << out;
    }
  }
  EXPECT_GT(compilers, 0);
}

}  // namespace
