// Trees made on one thread and freed, or taken apart and joined, on
// another: the pages their objects were cut from are shared between the
// threads' counts and must go back exactly once, after their last block.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

using complib::XmlNode;
using complib::XmlParser;

namespace {

// A bounded hand-over of roots between two threads.
class Handover {
 public:
  void put(XmlNode* root) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(root);
    ready_.notify_one();
  }
  // Null once the producer is done and the queue is empty.
  XmlNode* take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || done_; });
    if (queue_.empty()) return nullptr;
    XmlNode* root = queue_.front();
    queue_.pop_front();
    return root;
  }
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<XmlNode*> queue_;
  bool done_ = false;
};

std::string document(int n) {
  std::string s = "<r n='" + std::to_string(n) + "'>";
  for (int i = 0; i < 200; ++i)
    s += "<e a='" + std::to_string(i) + "'>text &amp; more " + std::to_string(i) + "</e>";
  return s + "</r>";
}

XmlNode* parse(const std::string& text) {
  XmlNode* root = nullptr;
  EXPECT_TRUE(
      XmlParser::parseChars(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, &root, true));
  return root;
}

TEST(XmlPagesThreads, TreesMadeOnOneThreadAreFreedAndJoinedOnAnother) {
  constexpr int kTrees = 300;
  Handover handover;
  std::thread producer([&] {
    for (int n = 0; n < kTrees; ++n) {
      if (XmlNode* root = parse(document(n))) handover.put(root);
    }
    handover.finish();
  });
  // The consumer makes trees of its own meanwhile and moves children of the
  // other thread's trees into them before freeing both.
  int received = 0;
  while (XmlNode* theirs = handover.take()) {
    ++received;
    XmlNode* mine = parse(document(-received));
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(theirs->childCount(), 200);
    theirs->addHandle();
    for (int i = 0; i < 20; ++i) {
      XmlNode* child = theirs->childAt(0);
      ASSERT_TRUE(child->detach());
      ASSERT_TRUE(mine->appendChild(child));
    }
    theirs->releaseHandle();
    EXPECT_EQ(theirs->childCount(), 180);
    EXPECT_EQ(mine->childCount(), 220);
    EXPECT_STREQ(mine->childAt(219)->contentText(), "text & more 19");
    theirs->deleteDocument();
    mine->deleteDocument();
  }
  producer.join();
  EXPECT_EQ(received, kTrees);
}

// A subtree detached from a document goes to another thread, which changes
// and frees it while the first thread frees the rest of the document: the
// document's pages are then shared between the two threads' releases.
TEST(XmlPagesThreads, ASubtreeHandedToAnotherThreadOutlivesItsDocument) {
  constexpr int kTrees = 200;
  Handover handover;
  std::thread producer([&] {
    for (int n = 0; n < kTrees; ++n) {
      XmlNode* root = parse(document(n));
      if (!root) continue;
      root->addHandle();
      XmlNode* child = root->childAt(n % 200);
      if (child && child->detach()) handover.put(child);
      root->releaseHandle();
      EXPECT_EQ(root->childCount(), 199);
      root->deleteDocument();
    }
    handover.finish();
  });
  int received = 0;
  while (XmlNode* subtree = handover.take()) {
    ++received;
    EXPECT_STREQ(subtree->tag(), "e");
    EXPECT_TRUE(subtree->appendContent(" and a text long enough for a new block"));
    EXPECT_TRUE(subtree->setAttribute("b", 1, "c", 1));
    EXPECT_NE(XmlNode::createChildWithContent(subtree, "f", "g"), nullptr);
    subtree->deleteDocument();
  }
  producer.join();
  EXPECT_EQ(received, kTrees);
}

}  // namespace
