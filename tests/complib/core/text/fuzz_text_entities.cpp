// Entity and escape decoding over arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "complib/core/text_buffer.h"

using complib::TextBuffer;

namespace {
void require(bool ok) {
  if (!ok) __builtin_trap();
}
void checkTerminated(const TextBuffer& t) { require(t.getString()[t.getSize()] == 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size copy without a terminator: the numeric decoders take a
  // length and must not read past it.
  std::unique_ptr<char[]> raw(new char[size ? size : 1]);
  std::memcpy(raw.get(), data, size);
  TextBuffer out;
  TextBuffer::decodeHexRefsUtf8(raw.get(), uint32_t(size), out);
  TextBuffer::decodeDecimalRefsAnsi(raw.get(), uint32_t(size), out);
  checkTerminated(out);

  TextBuffer text;
  text.appendBytes(data, uint32_t(size));

  TextBuffer a(text), u(text), bare(text), x(text), basic(text);
  a.decodeHtmlEntitiesAnsi();
  u.decodeHtmlEntitiesUtf8();
  bare.escapeBareMarkup();
  basic.unescapeBasicXml();
  x.unescapeXmlFrom(size ? uint32_t(data[0]) % uint32_t(size) : 0);
  for (const TextBuffer* t : {&a, &u, &bare, &x, &basic}) checkTerminated(*t);
  // Decoding never makes a text longer; escaping leaves no bare '<'.
  require(a.getSize() <= text.getSize());
  require(!bare.containsChar('<'));

  // Escaping and unescaping XML gives the text back (up to an inner NUL,
  // where the C-string rules of the search stop).
  TextBuffer head(text.getString());
  TextBuffer round(head);
  round.escapeXml();
  round.unescapeXmlFrom(0);
  require(round.equalsBuffer(head));

  TextBuffer enc(head);
  enc.encodeHtmlEntities();
  checkTerminated(enc);

  TextBuffer html(text);
  html.linkifyHtmlBody();
  checkTerminated(html);
  return 0;
}
