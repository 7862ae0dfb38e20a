// Fuzzes the text parsers and matchers with arbitrary bytes and checks them
// against plain reference implementations.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "complib/core/str_util.h"

using namespace complib;

namespace {

// Folds with the library's own ASCII upper-casing, so bytes above 0x7F compare as they are.
char fold(char c, bool cs) { return cs ? c : StrUtil::toUpperAscii(c); }

// '*' matches any run; everything else itself. Full search (dynamic
// programming), the meaning a glob has.
bool globReference(const std::string& t, const std::string& p, bool cs) {
  // m[i][j] tells whether the text from i matches the pattern from j.
  std::vector<std::vector<char>> m(t.size() + 1, std::vector<char>(p.size() + 1, 0));
  // Both used up is a match. The rest of the last column stays 0: text left over with no pattern
  // does not match.
  m[t.size()][p.size()] = 1;
  // Runs backwards because a cell needs its neighbours at i + 1 and j + 1. It starts at i =
  // t.size(), since an empty rest can still match stars.
  for (std::size_t i = t.size() + 1; i-- > 0;)
    for (std::size_t j = p.size(); j-- > 0;) {
      // A star either matches nothing and moves on in the pattern, or takes one character and
      // stays.
      if (p[j] == '*')
        m[i][j] = m[i][j + 1] || (i < t.size() && m[i + 1][j]);
      else
        m[i][j] = i < t.size() && fold(t[i], cs) == fold(p[j], cs) && m[i + 1][j + 1];
    }
  return m[0][0];
}

// Aborting does not depend on NDEBUG as assert does.
void check(bool ok) {
  if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int op = data[0] % 4;
  std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text = in.substr(0, in.find('\0'));
  const char* p = text.c_str();
  // end is the last readable byte, not one past it. For empty text it points at the terminator.
  const char* end = p + (text.empty() ? 0 : text.size() - 1);

  switch (op) {
  case 0: {
    std::int64_t v = 0;
    const char* r = StrUtil::parseInt64(p, end, v);
    if (r != nullptr) {
      // The result points just after the last byte read, so it may be end + 1.
      check(r >= p && r <= end + 1);
      char buf[Int64Text::kFormatBufferSize];
      check(Int64Text::parseDecimal(Int64Text::formatInt64(v, buf, 10)) == v);
    }
    std::uint32_t u = 0;
    r = StrUtil::parseUInt(p, end, u);
    if (r != nullptr) check(r > p && r <= end + 1);
    // Must agree with strtoll on out-of-range numbers too, where strtoll clamps.
    check(Int64Text::parseDecimal(p) == std::strtoll(p, nullptr, 10));
    // The results are ignored; these calls just have to survive the input.
    Int64Text::parseHex64(p);
    Int64Text::parseOctal(p);
    break;
  }
  case 1:
  case 2: {
    // text NUL pattern
    std::size_t cut = in.find('\0');
    // Without a NUL in the input the pattern is empty.
    std::string pattern = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    pattern = pattern.substr(0, pattern.find('\0'));
    bool cs = op == 1;
    check(StrUtil::wildcardMatch(text.c_str(), pattern.c_str(), cs) == globReference(text, pattern, cs));
    const char* f = StrUtil::findNoCase(text.c_str(), pattern.c_str());
    std::string ft, fp;
    for (char c : text) ft += StrUtil::toUpperAscii(c);
    for (char c : pattern) fp += StrUtil::toUpperAscii(c);
    // Folding maps one byte to one byte, so an offset in the folded text is valid in the original.
    std::size_t at = ft.find(fp);
    check(at == std::string::npos ? f == nullptr : f == text.c_str() + at);
    check(StrUtil::equalsNoCase(text.c_str(), pattern.c_str()) ==
          (StrUtil::compareNoCase3(text.c_str(), pattern.c_str()) == 0));
    check((StrUtil::compareNoCase(text.c_str(), pattern.c_str()) == 0) == (ft == fp));
    break;
  }
  default: {
    const unsigned char* b = StrUtil::findBytes(data + 1, size - 1, "ab");
    if (b != nullptr) check(b[0] == 'a' && b[1] == 'b' && b + 2 <= data + size);
    // Confirms that a null result overlooked no match. Writing i + 2 on the left avoids an
    // unsigned wrap when size is 1.
    for (std::size_t i = 0; i + 2 <= size - 1 && b == nullptr; ++i)
      check(!(data[1 + i] == 'a' && data[2 + i] == 'b'));
    break;
  }
  }
  return 0;
}
