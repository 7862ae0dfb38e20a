// The parse cursor's captures over arbitrary text; the first byte picks a
// stop byte.
#include <cstdint>
#include <string>

#include "complib/markup/text_cursor.h"

using complib::TextBuffer;
using complib::TextCursor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  char stop = char(data[0]);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TextCursor c(text.c_str());
  TextBuffer out;
  // Each round must move on or end, so the loop is bounded by the length.
  for (size_t rounds = 0; !c.atEnd() && rounds <= text.size() + 1; ++rounds) {
    int32_t before = c.position();
    switch (rounds % 6) {
      case 0: c.captureUntilOutsideQuotes(stop, out); break;
      case 1: c.captureUntilOutsideQuotesJis(stop, out); break;
      case 2: c.captureBalanced('<', '>', 1, out); break;
      case 3: c.captureUntilUnescaped(stop, out); break;
      case 4: c.captureThrough("-->", out); break;
      default: {
        int32_t v;
        c.readInt(v);
        c.skipToCloseParen();
      }
    }
    if (c.position() < before) __builtin_trap();
    if (c.position() == before) c.copyChar(out);
  }
  if (!c.atEnd()) __builtin_trap();
  return 0;
}
