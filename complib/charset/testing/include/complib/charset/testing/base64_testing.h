// Choosing the way base64 is encoded and decoded, for tests and benchmarks.
// Normally base64 takes the best path the processor can run (AVX2 on
// x86-64 where the processor has it), else the portable code; these let a
// test run every path this processor has and compare them. The switch is
// process-wide; only test programs see this header (they link
// complib_charset_testing).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace complib::base64_testing {

// The paths this processor can run, best first; the last is "portable".
std::vector<std::string> usablePaths();
std::string currentPath();
// False, and nothing changed, for a path this processor cannot run.
bool forcePath(std::string_view name);
void useBestPath();

}  // namespace complib::base64_testing
