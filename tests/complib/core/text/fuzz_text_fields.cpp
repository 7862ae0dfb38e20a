// Fields, splitting and tokens over arbitrary bytes. The first byte picks
// the delimiter, the second the quote and escape flags and an index.
#include <cstdint>

#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"

using complib::PtrArray;
using complib::TextBuffer;

namespace {
void require(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two control bytes are needed before any text; the upper limit keeps a single run short.
  if (size < 2 || size > 1 << 14) return 0;
  char delim = char(data[0]);
  // Bit 0 turns on quotes, bit 1 escapes, and the other six bits form an index from 0 to 63. The
  // byte 0x0B, for example, means both flags and index 2.
  bool quotes = data[1] & 1, escapes = data[1] & 2;
  uint32_t index = data[1] >> 2;
  TextBuffer text;
  text.appendBytes(data + 2, uint32_t(size - 2));

  uint32_t parts = text.countParts(delim, quotes, escapes);
  PtrArray items;
  items.setOwnsItems(true);
  require(text.split(items, delim, quotes, escapes));
  // Counting and splitting must agree on the number of parts.
  require(uint32_t(items.getSize()) == parts);
  TextBuffer part;
  // Runs one past the last part on purpose, to ask for a part that does not exist.
  for (uint32_t i = 0; i <= parts && i < 64; ++i) {
    text.getPart(i, delim, quotes, escapes, part);
    require(part.getSize() <= text.getSize());
  }

  TextBuffer replaced(text);
  replaced.replacePart(index, delim, quotes, escapes, TextBuffer("R"));
  TextBuffer removed(text);
  bool gone = removed.removePart(index, delim, quotes, escapes);
  // Removal succeeds exactly when the index names an existing part.
  require(gone == (index < parts));

  PtrArray tokens, lines, pieces, any;
  tokens.setOwnsItems(true);
  lines.setOwnsItems(true);
  pieces.setOwnsItems(true);
  any.setOwnsItems(true);
  text.tokenizeDefault(tokens);
  text.splitLines(lines);
  // Even indexes pass an empty separator.
  text.splitAtString(TextBuffer(index % 2 ? "--" : ""), pieces, index % 4);
  // With a NUL delimiter this is an empty set.
  char set[3] = {delim, ';', 0};
  text.splitAtAnyOf(any, set, quotes, escapes);

  TextBuffer unescaped(text);
  unescaped.removeBackslashEscapes();
  require(unescaped.getSize() <= text.getSize());
  return 0;
}
