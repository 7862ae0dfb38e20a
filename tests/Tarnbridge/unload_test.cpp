// Loading and unloading the library at run time, as the configuration
// program does.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <thread>

#include "Tarnbridge.h"
#include "event_log.h"

TEST(TarnbridgeUnload, UnloadingARunningLibraryStopsItsThreads) {
  // ThreadSanitizer's runtime starts a helper thread of its own with the
  // first thread a program creates; let that happen before counting.
  std::thread([] {}).join();
  int threads0 = procEntries("/proc/self/task");
  int fds0 = procEntries("/proc/self/fd");
  for (int round = 0; round < 3; ++round) {
    void* lib = dlopen(TARNBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto open = reinterpret_cast<decltype(&ZuOpen)>(dlsym(lib, "ZuOpen"));
    auto start = reinterpret_cast<decltype(&ZuStart)>(dlsym(lib, "ZuStart"));
    auto version = reinterpret_cast<decltype(&ZuDllVersion)>(dlsym(lib, "ZuDllVersion"));
    ASSERT_TRUE(open && start && version);
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(version(&a, &b, &c), 0);
    EXPECT_EQ(a * 100 + b * 10 + c, 181);
    EventLog log;
    int h = 0, flags = 0;
    ASSERT_EQ(open(&h, &flags, &EventLog::callback, &log), 0);
    ZuListenAddress addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3000);
    ASSERT_EQ(start(h, &addr, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_GT(procEntries("/proc/self/task"), threads0);
    // No ZuStop, no ZuClose: unloading must end everything.
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(procEntries("/proc/self/task"), threads0) << round;
    EXPECT_EQ(procEntries("/proc/self/fd"), fds0) << round;
  }
}

// Loading and unloading without ever opening a session, and a process that
// loads the library and exits without opening one: the library's state is
// torn down in order (the sanitizers fail the run on any use after free).
TEST(TarnbridgeUnload, LoadAndUnloadWithoutASession) {
  for (int round = 0; round < 2; ++round) {
    void* lib = dlopen(TARNBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto version = reinterpret_cast<decltype(&ZuDllVersion)>(dlsym(lib, "ZuDllVersion"));
    ASSERT_NE(version, nullptr);
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(version(&a, &b, &c), 0);
    ASSERT_EQ(dlclose(lib), 0);
  }
}

TEST(TarnbridgeUnloadDeathTest, ExitWithoutASessionIsClean) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        void* lib = dlopen(TARNBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
