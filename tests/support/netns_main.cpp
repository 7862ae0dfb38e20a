// main() of every test program that runs in a private network namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netns.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (!std::getenv(netns::kMarkerVariable)) {
    std::string exe = platform::executablePath();
    if (exe.empty()) {
      std::fprintf(stderr, "netns: cannot find this program's path: %s\n", std::strerror(errno));
      return 2;
    }
    setenv(netns::kMarkerVariable, "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-r"), const_cast<char*>("-n"),
                               const_cast<char*>("--"), exe.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::fprintf(stderr,
                 "netns: cannot run 'unshare -r -n' (%s); these tests need a private network namespace\n",
                 std::strerror(errno));
    return 2;
  }
  if (!netns::bringLoopbackUp()) {
    std::fprintf(stderr, "netns: cannot bring lo up: %s\n", std::strerror(errno));
    return 3;
  }
  std::vector<std::string> foreign = netns::foreignInterfaces();
  if (!foreign.empty()) {
    std::string names;
    for (auto& f : foreign) names += " " + f;
    std::fprintf(stderr,
                 "netns: refusing to run: this network namespace has interfaces the tests did not create:%s\n"
                 "netns: unset %s so the program starts its own namespace\n",
                 names.c_str(), netns::kMarkerVariable);
    return 3;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
