// Eight threads appending, removing and testing membership on one list.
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

}  // namespace
}  // namespace complib
