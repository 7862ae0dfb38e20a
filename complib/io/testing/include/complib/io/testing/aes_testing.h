// Choosing the way AES blocks are computed, for tests and benchmarks.
// Normally the cipher runs on the processor's AES instructions where they
// exist, else on the portable table code ("table"); these let a test run
// every path this processor has and compare them. The switch is
// process-wide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace complib::aes_testing {

// The paths this processor can run, best first; the last is "table".
std::vector<std::string> usablePaths();
std::string currentPath();
// False, and nothing changed, for a path this processor cannot run.
bool forcePath(std::string_view name);
void useBestPath();

}  // namespace complib::aes_testing
