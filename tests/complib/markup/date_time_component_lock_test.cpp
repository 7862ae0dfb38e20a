// DateTimeComponent's destructor takes the component's lock: it waits for
// a thread that holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "complib/markup/date_time_component.h"

namespace {

TEST(DateTimeComponentLock, DestructorWaitsForTheHolder) {
  auto* c = new complib::DateTimeComponent();
  std::atomic<bool> held{false}, released{false};
  std::thread holder([&] {
    c->enter();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    c->leave();
  });
  while (!held) std::this_thread::yield();
  delete c;
  EXPECT_TRUE(released);
  holder.join();
}

}  // namespace
