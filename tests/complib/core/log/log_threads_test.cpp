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

// Every entry below the context: "tag=value" or the text, in order.
std::vector<std::string> entriesOf(const LogNode* node) {
  std::vector<std::string> out;
  for (int i = 0; i < node->childCount(); ++i) {
    const LogNode* c = node->childAt(i);
    if (c->isContext()) continue;
    std::string e = c->tag() != nullptr ? std::string(c->tag()->getString()) + "=" : std::string();
    if (c->text() != nullptr) e += c->text()->getString();
    out.push_back(e);
  }
  return out;
}

// Two threads share one log and interleave their enter/leave pairs step by
// step: each thread's entries land in its own context, and each leave
// closes the context its own thread opened.
TEST(SyncLogThreads, InterleavedContextsOfTwoThreadsStayApart) {
  SyncLog log;
  std::atomic<int> step{0};
  auto await = [&step](int n) {
    while (step.load() < n) std::this_thread::yield();
  };
  std::thread a([&] {
    log.enterContext("A", 1);  // 1
    step = 1;
    await(2);
    log.logInfo("a item");  // 3
    log.enterContext("A inner", 1);
    log.logData("from", "a");
    step = 3;
    await(4);
    log.leaveContext();  // A inner
    log.logInfo("a after inner");
    log.leaveContext();  // A
    step = 5;
  });
  std::thread b([&] {
    await(1);
    log.enterContext("B", 1);  // 2
    step = 2;
    await(3);
    log.logInfo("b item");  // 4
    log.leaveContext();
    step = 4;
    await(5);
    log.logInfo("after both");
  });
  a.join();
  b.join();
  const LogNode* root = log.contexts().root();
  ASSERT_EQ(root->childCount(), 3);
  const LogNode* ctxA = root->childAt(0);
  const LogNode* ctxB = root->childAt(1);
  EXPECT_STREQ(ctxA->tag()->getString(), "A");
  EXPECT_STREQ(ctxB->tag()->getString(), "B");
  EXPECT_EQ(entriesOf(ctxA), (std::vector<std::string>{"a item", "a after inner"}));
  ASSERT_EQ(ctxA->childCount(), 3);
  EXPECT_STREQ(ctxA->childAt(1)->tag()->getString(), "A inner");
  EXPECT_EQ(entriesOf(ctxA->childAt(1)), (std::vector<std::string>{"from=a"}));
  EXPECT_EQ(entriesOf(ctxB), (std::vector<std::string>{"b item"}));
  EXPECT_EQ(entriesOf(root), (std::vector<std::string>{"after both"}));
  EXPECT_EQ(log.contexts().openCount(), 1);
}

// Eight threads, each in contexts of its own name, every entry naming its
// thread: no entry of one thread is found in another's context.
TEST(SyncLogThreads, EachThreadsEntriesStayInItsContexts) {
  constexpr int kThreads = 8, kRounds = 100;
  SyncLog log;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string name = "Thread" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        log.enterContext(name.c_str(), 1);
        log.logData("thread", name.c_str());
        log.enterContext("inner", 1);
        log.logInfo(name.c_str());
        log.leaveContext();
        log.logError(name.c_str());
        log.leaveContext();
      }
    });
  }
  go.store(true);
  for (std::thread& th : threads) th.join();
  const LogNode* root = log.contexts().root();
  ASSERT_EQ(root->childCount(), kThreads * kRounds);
  for (int i = 0; i < root->childCount(); ++i) {
    const LogNode* ctx = root->childAt(i);
    const std::string name = ctx->tag()->getString();
    ASSERT_EQ(entriesOf(ctx), (std::vector<std::string>{"thread=" + name, name})) << i;
    ASSERT_EQ(ctx->childCount(), 3) << i;
    ASSERT_EQ(entriesOf(ctx->childAt(1)), (std::vector<std::string>{name})) << i;
  }
  EXPECT_EQ(log.contexts().openCount(), 1);
}

}  // namespace
}  // namespace complib
