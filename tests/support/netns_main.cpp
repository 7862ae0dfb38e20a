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

// Prepares and checks the network namespace before any test runs; a failed step ends the program
// with 2 or 3 instead of a test result.
int main(int argc, char** argv) {
  if (!netns::enterPrivateNamespace(argc, argv)) return 2;
  if (!netns::bringLoopbackUp()) {
    std::fprintf(stderr, "netns: cannot bring lo up: %s\n", std::strerror(errno));
    return 3;
  }
  std::vector<std::string> foreign = netns::foreignInterfaces();
  if (!foreign.empty()) {
    std::string names;
    // Each name brings its own leading space, as the message has none before %s.
    for (auto& f : foreign) names += " " + f;
    std::fprintf(stderr,
                 "netns: refusing to run: this network namespace has interfaces the tests did not create:%s\n"
                 "netns: unset %s so the program starts its own namespace\n",
                 names.c_str(), netns::kMarkerVariable);
    return 3;
  }
  // Initialises GoogleTest too and strips the flags it recognises, so enterPrivateNamespace must
  // come first to get them.
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
