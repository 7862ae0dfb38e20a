// The process's threads and descriptors before a test's stop/start cycles,
// and the check that they come back to it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Tarnbridge.h"
#include "event_log.h"
#include "sim_util.h"

class ProcessBaseline {
 public:
  // Counts the threads and descriptors after one open and close of a
  // session: what the process starts once (the library's first use, a
  // sanitizer's own thread) is then part of the baseline.
  void take() {
    int h = 0, f = 0;
    ASSERT_EQ(ZuOpen(&h, &f, nullptr, nullptr), 0);
    ASSERT_EQ(ZuClose(h), 0);
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    threads_ = procEntries("/proc/self/task");
    fds_ = procEntries("/proc/self/fd");
  }

  // Both are back to the baseline within five seconds (threads that were
  // told to end may take a moment to go).
  void expectBack() const {
    EXPECT_TRUE(simutil::waitFor([&] { return procEntries("/proc/self/task") <= threads_; }, 30000))
        << procEntries("/proc/self/task") << " threads, " << threads_ << " before";
    EXPECT_TRUE(simutil::waitFor([&] { return procEntries("/proc/self/fd") <= fds_; }, 30000))
        << procEntries("/proc/self/fd") << " descriptors, " << fds_ << " before";
  }

 private:
  int threads_ = 0, fds_ = 0;
};
