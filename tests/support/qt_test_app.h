// The Qt set-up of tests that open windows: the command line Qt is given,
// Qt's offscreen platform, and one QApplication for the whole test program,
// as a real program has. Register it with
//   [[maybe_unused]] auto* const g_env =
//       ::testing::AddGlobalTestEnvironment(new qttest::ApplicationEnvironment);
// The ctest side (offscreen platform, leak suppressions for Qt's own
// objects) is tavorin_qt_test() in tests/CMakeLists.txt.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace qttest {

// The command line: the program's own name only. Qt keeps a reference to
// the count, so both live as long as the program.
inline int& argc() {
  static int n = 1;
  return n;
}
inline char** argv() {
  static char* v[] = {program_invocation_short_name, nullptr};
  return v;
}

// Qt's offscreen platform, unless the environment names another.
inline void useOffscreenPlatform() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

struct ApplicationEnvironment : ::testing::Environment {
  std::unique_ptr<QApplication> app;
  void SetUp() override {
    useOffscreenPlatform();
    app = std::make_unique<QApplication>(argc(), argv());
  }
  void TearDown() override { app.reset(); }
};

}  // namespace qttest
