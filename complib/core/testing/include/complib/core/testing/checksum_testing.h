// Choosing the way the checksums are computed, for tests and benchmarks.
// Normally each checksum takes the best path the processor can run (on
// x86-64: carry-less multiply on 512-bit or 128-bit registers for CRC-32,
// AVX-512 with or without VNNI or AVX2 for Adler-32), else the portable
// code; these let a test run every path this processor has and
// compare them. The switches are process-wide; the choice is compiled into
// complib_core, and only test programs see this header (they link
// complib_core_testing).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace complib::checksum_testing {

enum class Checksum { Crc32, Adler32 };

// The paths this processor can run, best first. The last is always
// "portable".
std::vector<std::string> usablePaths(Checksum which);

// The path in use now.
std::string currentPath(Checksum which);

// Makes the checksum take the named path from now on. False, and nothing
// changed, when there is no such path or this processor cannot run it.
bool forcePath(Checksum which, std::string_view name);

// Back to the normal choice: the best path this processor can run.
void useBestPath(Checksum which);

// Both checksums on their best paths (true) or on the portable code alone
// (false). Returns whether both were on their best paths before the call.
bool allowHardware(bool allowed);

// forcePath for the life of a scope; back to the best path at its end.
class ScopedPath {
 public:
  ScopedPath(Checksum which, std::string_view name) : which_(which), forced_(forcePath(which, name)) {}
  ~ScopedPath() { useBestPath(which_); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  // False when the path could not be chosen (the checksum kept its path).
  bool forced() const { return forced_; }

 private:
  Checksum which_;
  bool forced_;
};

}  // namespace complib::checksum_testing
