// Eight threads appending, removing and testing membership on one list.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "complib/core/multi_form_text.h"
#include "complib/markup/string_list.h"

namespace complib {
namespace {

TEST(StringListThreads, ConcurrentAppendRemoveAndContains) {
  StringList list;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&list, &wrong, t] {
      for (int i = 0; i < 300; ++i) {
        MultiFormText own;
        own.setUtf8(("t" + std::to_string(t) + "-" + std::to_string(i)).c_str());
        list.Append(own);
        if (!list.Contains(own)) ++wrong;
        MultiFormText shared;
        shared.setUtf8(("shared" + std::to_string(i % 7)).c_str());
        list.Append(shared);
        if (i % 3 == 0) list.Remove(shared);
        if (i % 5 == 0) {
          list.Remove(own);
          if (list.Contains(own)) ++wrong;
        }
        MultiFormText out;
        list.GetString(i, out);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every own string not removed is there once.
  int own = 0;
  for (int i = 0; i < list.Count(); ++i)
    if (list.cstrAt(i)[0] == 't') ++own;
  EXPECT_EQ(own, 8 * 240);
}

// Two threads combine two lists with each other in opposite orders, while a
// third changes both: neither may wait for the other's lock while holding its
// own (the test's time limit catches a deadlock), and every result is whole.
TEST(StringListThreads, ListsCombinedWithEachOtherInOppositeOrders) {
  StringList a, b;
  a.SetUniqueMode(true);
  b.SetUniqueMode(true);
  for (int i = 0; i < 50; ++i) {
    MultiFormText s;
    s.setUtf8(("a" + std::to_string(i)).c_str());
    a.Append(s);
    s.setUtf8(("b" + std::to_string(i)).c_str());
    b.Append(s);
  }
  std::thread ab([&] {
    for (int i = 0; i < 400; ++i) (i % 2 ? a.Union(b) : a.Subtract(b));
  });
  std::thread ba([&] {
    for (int i = 0; i < 400; ++i) (i % 2 ? b.Union(a) : b.Subtract(a));
  });
  std::thread edits([&] {
    for (int i = 0; i < 400; ++i) {
      MultiFormText s;
      s.setUtf8(("e" + std::to_string(i % 13)).c_str());
      a.Append(s);
      b.Remove(s);
    }
  });
  ab.join();
  ba.join();
  edits.join();
  // Unique lists stay unique whatever the interleaving.
  for (StringList* l : {&a, &b}) {
    std::vector<std::string> seen;
    for (int i = 0; i < l->Count(); ++i) seen.emplace_back(l->cstrAt(i));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  }
}

}  // namespace
}  // namespace complib
