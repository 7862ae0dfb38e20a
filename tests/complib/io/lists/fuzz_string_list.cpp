// The string list's serial form and line reader over arbitrary text: byte
// 0 picks the flags. Reading never fails; what is read serialises and
// reads back to the same strings, and lines read from text are written and
// read again as the same strings.
#include <cstdint>
#include <string>

#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/string_list.h"

using complib::MultiFormText;
using complib::StringList;
using complib::TextBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  const uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TextBuffer input(text.c_str());
  StringList list;
  list.SetTrim(flags & 1);
  list.SetCrlf(flags & 2);
  list.SetUniqueMode(flags & 4);
  if (flags & 8)
    list.appendSerializedText(input);
  else
    list.appendLines(input);
  TextBuffer serial;
  list.serializeTo(serial);
  StringList back;
  back.SetTrim(flags & 1);
  back.SetCrlf(flags & 2);
  back.appendSerializedText(serial);
  // A list of one empty string serialises to nothing.
  const bool loneEmpty = list.Count() == 1 && list.lengthAt(0) == 0;
  if (!loneEmpty && back.Count() != list.Count()) __builtin_trap();
  for (int i = 0; i < back.Count(); ++i) {
    TextBuffer a, b;
    list.copyStringTo(i, a);
    back.copyStringTo(i, b);
    // Every byte comes back, zero bytes of a decoded string included.
    if (!a.equalsBuffer(b)) __builtin_trap();
  }
  MultiFormText lines;
  list.writeLines(lines);
  // Lines read from text hold no line end, so their text reads back as the
  // same entries: the line end after the last one adds no empty entry.
  if (!(flags & 8)) {
    StringList again;
    again.SetTrim(flags & 1);
    again.SetCrlf(flags & 2);
    again.SetUniqueMode(flags & 4);
    again.appendLines(lines.utf8Buffer());
    if (again.Count() != list.Count()) __builtin_trap();
    for (int i = 0; i < list.Count(); ++i) {
      TextBuffer a, b;
      list.copyStringTo(i, a);
      again.copyStringTo(i, b);
      if (!a.equalsBuffer(b)) __builtin_trap();
    }
  }
  return 0;
}
