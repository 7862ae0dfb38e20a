// Loading a shared object and resolving its names.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "platform/dynlib.h"

using namespace platform;

TEST(SharedLibrary, LoadsResolvesAndUnloads) {
  std::string error;
  LibraryHandle lib = loadLibrary(FIXTURE_PATH, &error);
  ASSERT_NE(lib, nullptr) << error;
  auto answer = reinterpret_cast<int (*)()>(libraryExport(lib, "platform_fixture_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(libraryExport(lib, "platform_fixture_question"), nullptr);
  EXPECT_EQ(libraryExport(lib, nullptr), nullptr);
  // Its names stay its own: they do not join the program's global names.
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "platform_fixture_answer"), nullptr);
  EXPECT_TRUE(unloadLibrary(lib));
}

TEST(SharedLibrary, FailuresSayWhy) {
  std::string missing = std::string(FIXTURE_PATH) + ".missing";
  std::string error;
  EXPECT_EQ(loadLibrary(missing, &error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_EQ(loadLibrary(missing), nullptr);  // no reason asked for
  // Not a shared object at all.
  error.clear();
  EXPECT_EQ(loadLibrary(FIXTURE_SOURCE, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(libraryExport(nullptr, "platform_fixture_answer"), nullptr);
  EXPECT_FALSE(unloadLibrary(nullptr));
}

// The file name the build system gives a shared library is the one the
// program asks for.
TEST(SharedLibrary, FileNameIsTheBuildSystems) {
  EXPECT_EQ(sharedLibraryFileName("platform_dynlib_fixture"), FIXTURE_FILE_NAME);
  EXPECT_EQ(sharedLibraryFileName("Tarnbridge"), "libTarnbridge.so");
}
