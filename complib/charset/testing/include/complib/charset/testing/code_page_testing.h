// Choosing how the code-page converter looks characters up, for tests and
// benchmarks. Normally a conversion takes the best way:
//
//   "direct"  the direct tables of a multibyte page (code_page_tables.h),
//             and UTF-8 converted to and from a multibyte page without
//             going through UTF-16 (pieces that need more care still take
//             the two steps);
//   "tables"  the direct tables, every conversion through UTF-16 as before;
//   "hash"    the page's hash tables alone, through UTF-16.
//
// Every way gives the same bytes and the same result; these let a test run
// each one and compare. The switch is process-wide; the choice is compiled
// into complib_charset, and only test programs see this header (they link
// complib_charset_testing).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace complib::codepage_testing {

// The ways there are, best first.
std::vector<std::string> usablePaths();

// The way in use now.
std::string currentPath();

// Makes conversions take the named way from now on. False, and nothing
// changed, when there is no such way.
bool forcePath(std::string_view name);

// Back to the normal choice, the best way.
void useBestPath();

// forcePath for the life of a scope; back to the best way at its end.
class ScopedPath {
 public:
  explicit ScopedPath(std::string_view name) : forced_(forcePath(name)) {}
  ~ScopedPath() { useBestPath(); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
  bool forced() const { return forced_; }

 private:
  bool forced_;
};

}  // namespace complib::codepage_testing
