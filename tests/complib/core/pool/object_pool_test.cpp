// The object pool: with a kind's recycling on, a give-back is reset and kept
// (up to the kind's capacity) and the next take returns it; with recycling
// off every take makes a new object and every give-back deletes it.
#include "complib/core/object_pool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/ptr_array.h"
#include "complib/core/sync_log.h"
#include "complib/core/testing/pool_testing.h"
#include "complib/core/text_buffer.h"

namespace complib {
namespace {

using Kind = ObjectPool::Kind;
using pool_testing::keptCount;
using pool_testing::ScopedRecycling;

// One take/release pair per kind, over untyped pointers.
struct KindOps {
  Kind kind;
  int capacity;
  std::function<void*()> take;
  std::function<void(void*)> release;
};

std::vector<KindOps> allKinds() {
  return {
      {Kind::SmallBlock, 50, [] { return ObjectPool::takeSmallBlock(); },
       [](void* p) { ObjectPool::releaseSmallBlock(p); }},
      {Kind::LargeBlock, 50, [] { return ObjectPool::takeLargeBlock(); },
       [](void* p) { ObjectPool::releaseLargeBlock(p); }},
      {Kind::MultiFormText, 80, [] { return static_cast<void*>(ObjectPool::takeMultiFormText()); },
       [](void* p) { ObjectPool::releaseMultiFormText(static_cast<MultiFormText*>(p)); }},
      {Kind::QueueNode, 50, [] { return static_cast<void*>(ObjectPool::takeQueueNode(nullptr)); },
       [](void* p) { ObjectPool::releaseQueueNode(static_cast<PtrQueueNode*>(p)); }},
      {Kind::LogNode, 80, [] { return static_cast<void*>(ObjectPool::takeLogNode()); },
       [](void* p) { ObjectPool::releaseLogNode(static_cast<LogNode*>(p)); }},
      {Kind::TextBuffer, 80, [] { return static_cast<void*>(ObjectPool::takeTextBuffer()); },
       [](void* p) { ObjectPool::releaseTextBuffer(static_cast<TextBuffer*>(p)); }},
      {Kind::PtrArray, 160, [] { return static_cast<void*>(ObjectPool::takePtrArray()); },
       [](void* p) { ObjectPool::releasePtrArray(static_cast<PtrArray*>(p)); }},
  };
}

TEST(ObjectPool, TableCoversEveryKindWithItsCapacity) {
  auto kinds = allKinds();
  ASSERT_EQ(int(kinds.size()), ObjectPool::kKindCount);
  for (const auto& k : kinds)
    EXPECT_EQ(ObjectPool::capacity(k.kind), k.capacity) << pool_testing::kindName(k.kind);
}

TEST(ObjectPool, SwitchedOffTakesMakeAndReleasesDelete) {
  for (const auto& k : allKinds()) {
    SCOPED_TRACE(pool_testing::kindName(k.kind));
    EXPECT_FALSE(ObjectPool::recyclingOn(k.kind));
    void* a = k.take();
    ASSERT_NE(a, nullptr);
    k.release(a);  // deleted: LeakSanitizer and ASan watch the rest
    EXPECT_EQ(keptCount(k.kind), 0);
  }
  TextBuffer* t = ObjectPool::takeTextBuffer("abc");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->getString(), "abc");
  ObjectPool::releaseTextBuffer(t);
  EXPECT_EQ(keptCount(Kind::TextBuffer), 0);
  // Null give-backs are ignored.
  ObjectPool::releaseSmallBlock(nullptr);
  ObjectPool::releaseTextBuffer(nullptr);
  ObjectPool::releaseLogNode(nullptr);
  ObjectPool::releaseMultiFormText(nullptr);
}

TEST(ObjectPool, SwitchedOnEveryKindGivesBackTheSameObjectAndKeepsItsCapacity) {
  ScopedRecycling on;
  for (const auto& k : allKinds()) {
    SCOPED_TRACE(pool_testing::kindName(k.kind));
    void* a = k.take();
    ASSERT_NE(a, nullptr);
    k.release(a);
    EXPECT_EQ(keptCount(k.kind), 1);
    EXPECT_EQ(k.take(), a);
    EXPECT_EQ(keptCount(k.kind), 0);

    // More give-backs than the capacity: the surplus is deleted.
    std::vector<void*> many;
    for (int i = 0; i < k.capacity + 7; ++i) many.push_back(k.take());
    std::set<void*> distinct(many.begin(), many.end());
    EXPECT_EQ(int(distinct.size()), k.capacity + 7);
    for (void* p : many) k.release(p);
    EXPECT_EQ(keptCount(k.kind), k.capacity);
    // Taken back most recent first.
    std::set<void*> back;
    for (int i = 0; i < k.capacity; ++i) back.insert(k.take());
    EXPECT_EQ(int(back.size()), k.capacity);
    EXPECT_EQ(keptCount(k.kind), 0);
    for (void* p : back) EXPECT_TRUE(distinct.count(p));
    for (void* p : back) k.release(p);
    k.release(a);
  }
}

TEST(ObjectPool, OneKindSwitchedOnLeavesTheOthersOff) {
  pool_testing::setRecycling(Kind::QueueNode, true);
  PtrQueueNode* n = ObjectPool::takeQueueNode(nullptr);
  ObjectPool::releaseQueueNode(n);
  TextBuffer* t = ObjectPool::takeTextBuffer();
  ObjectPool::releaseTextBuffer(t);
  EXPECT_EQ(keptCount(Kind::QueueNode), 1);
  EXPECT_EQ(keptCount(Kind::TextBuffer), 0);
  pool_testing::setRecycling(Kind::QueueNode, false);
  // Switched off again: a take no longer pops, the kept node stays until
  // drained.
  PtrQueueNode* fresh = ObjectPool::takeQueueNode(nullptr);
  EXPECT_EQ(keptCount(Kind::QueueNode), 1);
  ObjectPool::releaseQueueNode(fresh);
  pool_testing::drain(Kind::QueueNode);
  EXPECT_EQ(keptCount(Kind::QueueNode), 0);
}

TEST(ObjectPool, ResetRulesOfTheBlocksAndNodes) {
  ScopedRecycling on;
  auto* small = static_cast<char*>(ObjectPool::takeSmallBlock());
  std::memset(small, 'x', ObjectPool::kSmallBlockSize);
  ObjectPool::releaseSmallBlock(small);
  ASSERT_EQ(ObjectPool::takeSmallBlock(), small);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(small[1], 'x');
  ObjectPool::releaseSmallBlock(small);

  auto* large = static_cast<char*>(ObjectPool::takeLargeBlock());
  std::memset(large, 'y', ObjectPool::kLargeBlockSize);
  ObjectPool::releaseLargeBlock(large);
  ASSERT_EQ(ObjectPool::takeLargeBlock(), large);
  EXPECT_EQ(large[0], 'y');  // large blocks are kept as they are
  EXPECT_EQ(large[ObjectPool::kLargeBlockSize - 1], 'y');
  ObjectPool::releaseLargeBlock(large);

  int item = 0;
  PtrQueueNode* node = ObjectPool::takeQueueNode(&item);
  EXPECT_EQ(node->item(), &item);
  PtrQueueNode* other = ObjectPool::takeQueueNode(nullptr);
  node->setNext(other);
  ObjectPool::releaseQueueNode(node);
  PtrQueueNode* again = ObjectPool::takeQueueNode(nullptr);
  ASSERT_EQ(again, node);
  EXPECT_EQ(again->item(), nullptr);
  EXPECT_EQ(again->next(), nullptr);
  int item2 = 0;
  ObjectPool::releaseQueueNode(again);
  EXPECT_EQ(ObjectPool::takeQueueNode(&item2)->item(), &item2);  // the item of the take
  ObjectPool::releaseQueueNode(node);
  ObjectPool::releaseQueueNode(other);

  PtrArray* array = ObjectPool::takePtrArray();
  array->setOwnsItems(true);
  array->append(TextBuffer::createFrom("owned"));
  array->append(TextBuffer::createFrom("owned too"));
  ObjectPool::releasePtrArray(array);  // owned items deleted by the reset
  ASSERT_EQ(ObjectPool::takePtrArray(), array);
  EXPECT_EQ(array->getSize(), 0);
  EXPECT_EQ(array->getGrowthStep(), 5);
  ObjectPool::releasePtrArray(array);
}

// Texts at the 2000 limit keep their storage; longer ones give it back.
TEST(ObjectPool, TextBufferResetKeepsStorageUpToTheLimit) {
  ScopedRecycling on;
  struct Case {
    std::uint32_t length;
    bool keepsStorage;
  };
  for (Case c : {Case{100, true}, Case{2000, true}, Case{2001, false}, Case{100000, false}}) {
    SCOPED_TRACE(c.length);
    TextBuffer* t = ObjectPool::takeTextBuffer(std::string(c.length, 'q').c_str());
    ASSERT_NE(t, nullptr);
    const std::uint32_t capacity = t->getCapacity();
    ObjectPool::releaseTextBuffer(t);
    ASSERT_EQ(ObjectPool::takeTextBuffer(), t);
    EXPECT_EQ(t->getSize(), 0u);
    EXPECT_STREQ(t->getString(), "");
    EXPECT_EQ(t->getCapacity(), c.keepsStorage ? capacity : 0u);
    ObjectPool::releaseTextBuffer(t);
  }
}

// Multi-form texts longer than 2000 are deleted instead of kept.
TEST(ObjectPool, MultiFormTextIsClearedAndKeptUpToTheLimit) {
  ScopedRecycling on;
  for (std::uint32_t length : {0u, 1999u, 2000u, 2001u, 5000u}) {
    SCOPED_TRACE(length);
    MultiFormText* m = ObjectPool::takeMultiFormText();
    ASSERT_NE(m, nullptr);
    m->setUtf8(std::string(length, 'm').c_str());
    ObjectPool::releaseMultiFormText(m);
    EXPECT_EQ(keptCount(Kind::MultiFormText), length <= 2000 ? 1 : 0);
    if (length <= 2000) {
      MultiFormText* again = ObjectPool::takeMultiFormText();
      ASSERT_EQ(again, m);
      EXPECT_TRUE(again->isEmpty());
      EXPECT_EQ(again->getLength(), 0u);
      ObjectPool::releaseMultiFormText(again);
      pool_testing::drain(Kind::MultiFormText);
    }
  }
}

// A kept log node gives its tag, text and children back to the pools.
TEST(ObjectPool, LogNodeContentsGoBackToThePools) {
  ScopedRecycling on;
  LogNode* root = ObjectPool::takeLogNode();
  ASSERT_TRUE(root->setContext("root"));
  for (int i = 0; i < 3; ++i) {
    LogNode* child = LogNode::create();
    ASSERT_TRUE(child->setTagValue("tag", "value"));
    ASSERT_TRUE(root->addChild(child));
  }
  ObjectPool::releaseLogNode(root);
  EXPECT_EQ(keptCount(Kind::LogNode), 4);
  // Root's tag, and each child's tag and text.
  EXPECT_EQ(keptCount(Kind::TextBuffer), 7);
  // The root went back last of the four: it comes out first, empty, with
  // its children array kept.
  LogNode* again = ObjectPool::takeLogNode();
  ASSERT_EQ(again, root);
  EXPECT_EQ(again->tag(), nullptr);
  EXPECT_EQ(again->text(), nullptr);
  EXPECT_EQ(again->childCount(), 0);
  EXPECT_TRUE(again->canAddChild());
  ObjectPool::releaseLogNode(again);
}

// The classes route their pooled storage through the pool.
TEST(ObjectPool, ClassesRouteTheirBlocksAndNodesThroughThePool) {
  ScopedRecycling on;
  {
    // A text whose heap block is exactly 202 bytes gives it to the pool.
    TextBuffer* t = TextBuffer::createWithSlack(119);
    ASSERT_TRUE(t->append(std::string(82, 'a').c_str()));
    ASSERT_EQ(t->getCapacity(), ObjectPool::kSmallBlockSize);
    const char* block = t->getString();
    t->clearAndFree();
    EXPECT_EQ(keptCount(Kind::SmallBlock), 1);
    // The next 202-byte block comes from the pool.
    t->setGrowthSlack(119);
    ASSERT_TRUE(t->append(std::string(82, 'b').c_str()));
    EXPECT_EQ(t->getString(), block);
    EXPECT_EQ(keptCount(Kind::SmallBlock), 0);
    delete t;
    EXPECT_EQ(keptCount(Kind::SmallBlock), 1);
  }
  {
    // A byte buffer's first growth is a 20000-byte block.
    const std::uint8_t* block = nullptr;
    {
      ByteBuffer b;
      ASSERT_TRUE(b.append("x", 1));
      ASSERT_EQ(b.getCapacity(), ObjectPool::kLargeBlockSize);
      block = b.getData();
    }
    EXPECT_EQ(keptCount(Kind::LargeBlock), 1);
    ByteBuffer c;
    ASSERT_TRUE(c.append("y", 1));
    EXPECT_EQ(c.getData(), block);
  }
  {
    PtrQueue queue;
    int a = 0, b = 0;
    PtrQueueNode* first = queue.push(&a);
    queue.push(&b);
    EXPECT_EQ(queue.pop(), &a);
    EXPECT_EQ(keptCount(Kind::QueueNode), 1);
    EXPECT_EQ(queue.push(&a), first);
  }
  {
    // Split, splitAtAnyOf and tokenize take their items from the pool;
    // releaseAllStrings gives them back.
    struct Case {
      const char* name;
      std::function<void(const TextBuffer&, PtrArray&)> run;
    };
    const Case cases[] = {
        {"split", [](const TextBuffer& t, PtrArray& out) { t.split(out, ',', false, false); }},
        {"splitAtAnyOf", [](const TextBuffer& t, PtrArray& out) { t.splitAtAnyOf(out, ",;", false, false); }},
        {"tokenize", [](const TextBuffer& t, PtrArray& out) { t.tokenize(out, ","); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      pool_testing::drain(Kind::TextBuffer);
      std::set<void*> kept;
      for (int i = 0; i < 3; ++i) kept.insert(TextBuffer::create());
      for (void* p : kept) ObjectPool::releaseTextBuffer(static_cast<TextBuffer*>(p));
      ASSERT_EQ(keptCount(Kind::TextBuffer), 3);
      TextBuffer text("a b");
      PtrArray out;
      c.run(text, out);
      ASSERT_GE(out.getSize(), 1);
      EXPECT_TRUE(kept.count(out.elementAt(0))) << "first item not from the pool";
      out.releaseAllStrings();
      EXPECT_EQ(out.getSize(), 0);
      EXPECT_EQ(keptCount(Kind::TextBuffer), 3);
    }
  }
  {
    // A context log's root comes from and goes back to the pool.
    LogNode* root = nullptr;
    {
      ContextLog log;
      root = const_cast<LogNode*>(log.root());
      ASSERT_NE(root, nullptr);
      ASSERT_TRUE(log.addInfo("entry"));
    }
    EXPECT_GE(keptCount(Kind::LogNode), 1);
    ContextLog again;
    EXPECT_EQ(again.root(), root);
    ASSERT_NE(again.root()->tag(), nullptr);
    EXPECT_STREQ(again.root()->tag()->getString(), "FerrowindLog");
    EXPECT_EQ(again.root()->childCount(), 0);
  }
}

// Eight threads take and give back every kind at once: the stacks stay
// consistent (no object handed to two threads, none lost beyond capacity).
TEST(ObjectPool, EightThreadsShareThePool) {
  ScopedRecycling on;
  const auto kinds = allKinds();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        for (const auto& k : kinds) {
          void* held[4];
          for (void*& p : held) p = k.take();
          for (void* p : held)
            if (p == nullptr) ++failures;
          if (k.kind == Kind::TextBuffer) {
            auto* text = static_cast<TextBuffer*>(held[0]);
            if (text->getSize() != 0) ++failures;  // handed out twice or not reset
            text->append(std::to_string(t).c_str());
          }
          if (k.kind == Kind::SmallBlock) std::memset(held[0], 'z', ObjectPool::kSmallBlockSize);
          for (void* p : held) k.release(p);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& k : kinds) EXPECT_LE(keptCount(k.kind), k.capacity);
}

// Teardown is once per process: it runs in a child, which exits normally so
// that LeakSanitizer checks that every kept object was deleted.
TEST(ObjectPool, TeardownDeletesWhatIsKeptAndSwitchesRecyclingOffForGood) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "teardown child: %s\n", what);
        ++failures;
      }
    };
    pool_testing::setRecyclingAll(true);
    for (const auto& k : allKinds()) k.release(k.take());
    LogNode* node = ObjectPool::takeLogNode();
    node->setTagValue("kept", "with its parts");
    ObjectPool::releaseLogNode(node);
    ObjectPool::teardown();
    check(ObjectPool::isShutDown(), "not shut down");
    for (const auto& k : allKinds()) {
      check(keptCount(k.kind) == 0, "a stack still holds objects");
      check(!ObjectPool::recyclingOn(k.kind), "recycling still on");
      void* p = k.take();
      check(p != nullptr, "a take failed after teardown");
      k.release(p);
      check(keptCount(k.kind) == 0, "a give-back was kept after teardown");
    }
    ObjectPool::teardown();  // a second call does nothing
    std::exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's messages above (LeakSanitizer exits with 23)";
}

}  // namespace
}  // namespace complib
