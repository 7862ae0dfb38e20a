// Eight threads log into one SyncLog while another switches its debug file
// on and off and reads the path; run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "complib/core/multi_form_text.h"
#include "complib/core/sync_log.h"
#include "complib/core/text_buffer.h"

namespace complib {
namespace {

int countKind(const LogNode* node, char kind) {
  int n = node->kind() == kind ? 1 : 0;
  for (int i = 0; i < node->childCount(); ++i) n += countKind(node->childAt(i), kind);
  return n;
}

TEST(SyncLogThreads, EightLoggersAndADebugPathToggler) {
  const std::string path = "/tmp/sync-log-threads-" + std::to_string(getpid()) + ".txt";
  std::remove(path.c_str());
  constexpr int kThreads = 8, kRounds = 150;
  SyncLog log;
  std::atomic<bool> go{false};
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string name = "Thread" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        log.enterContext(name.c_str(), 1);
        log.logData("round", std::to_string(i).c_str());
        log.logInfo("info line");
        log.logError("error line");
        log.leaveContext();
        if (i % 50 == 0) {
          TextBuffer out;
          log.renderXml(out);
          log.renderText(out);
          log.renderHtml(out);
        }
      }
      --running;
    });
  }
  std::thread toggler([&] {
    while (!go.load()) std::this_thread::yield();
    MultiFormText on, off, seen;
    on.setUtf8(path.c_str());
    for (int i = 0; running.load() > 0; ++i) {
      log.setDebugLogFilePath(i % 2 == 0 ? on : off);
      log.getDebugLogFilePath(seen);
      std::this_thread::yield();
    }
  });
  go.store(true);
  for (std::thread& th : threads) th.join();
  toggler.join();

  // Every entry reached the tree (no context can be full: fewer than
  // 10,000 nodes in all).
  const LogNode* root = log.contexts().root();
  EXPECT_EQ(countKind(root, 'T'), kThreads * kRounds);
  EXPECT_EQ(countKind(root, 'I'), kThreads * kRounds);
  EXPECT_EQ(countKind(root, 'E'), kThreads * kRounds);
  // Lines were written whole, one at a time.
  std::ifstream f(path);
  const std::regex line(R"(( {4})*(Thread[0-7]:|round: [0-9]+|info line|error line|\(leaveContext\)))");
  std::string s;
  int lines = 0;
  while (std::getline(f, s)) {
    ++lines;
    ASSERT_TRUE(std::regex_match(s, line)) << s;
  }
  EXPECT_GT(lines, 0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace complib
