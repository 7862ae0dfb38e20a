// Quoted-printable decoders on arbitrary text, and round trips of arbitrary
// bytes through both encoders.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/transfer_codec.h"
#include "fuzz_check.h"

using namespace complib;
using charset_fuzz::check;

namespace {

// Lines (soft line break included) of at most `limit` characters; CR only
// in CR LF.
void checkLines(const TextBuffer& text, std::uint32_t limit) {
  const char* s = text.getString();
  std::uint32_t col = 0;
  for (std::uint32_t i = 0; i < text.getSize(); ++i) {
    if (s[i] == '\r') {
      // The bound is tested before s[i + 1], so a CR as the last character fails the check instead
      // of reading past the text. The LF is then skipped by the extra ++i, which leaves the test
      // below to catch only a bare LF.
      check(i + 1 < text.getSize() && s[i + 1] == '\n');
      col = 0;
      ++i;
      continue;
    }
    check(s[i] != '\n');
    check(++col <= limit);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const auto* text = reinterpret_cast<const char*>(data);
  const std::uint32_t n = std::uint32_t(size);
  TransferCodec codec;

  ByteBuffer lines, compact;
  // The line decoder stops at a NUL, so text starting with one has nothing to decode and must
  // return false. Reading data[0] relies on the size test above.
  check(codec.decodeQuotedPrintable(text, n, lines) == (data[0] != 0));
  check(decodeQuotedPrintableCompact(text, n, compact));
  check(compact.getSize() <= n);

  // The first byte picks 0 to 99, so 250 gives 50. The line checks ask the codec for its length
  // instead of reusing this number.
  codec.setLineLength(data[0] % 100);
  TextBuffer mail, semi;
  check(codec.encodeQuotedPrintable(data, n, mail));
  check(codec.encodeQuotedPrintableSemicolon(data, n, semi));
  checkLines(mail, codec.lineLength());
  int len = -1;
  char* block = codec.encodeQuotedPrintableAlloc(data, n, &len);
  check(block && mail.equals(block) && std::uint32_t(len) == mail.getSize());
  libFree(block);
  checkLines(semi, codec.lineLength());
  for (const TextBuffer* encoded : {&mail, &semi}) {
    ByteBuffer back;
    check(codec.decodeQuotedPrintable(encoded->getString(), encoded->getSize(), back));
    check(back.getSize() == n && std::memcmp(back.getData(), data, n) == 0);
  }
  return 0;
}
