// Fuzz target of the decoders of mail-header text: RFC 2047 words of both
// forms and of one form, Q text and RFC 2231 values. Besides memory safety:
// text without "=?" comes out unchanged, and Q text never grows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../fuzz_check.h"
#include "complib/charset/encoded_words.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"

using namespace complib;
using charset_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TextBuffer text;
  text.appendBytes(data, static_cast<std::uint32_t>(size));
  const std::string original(text.getString(), text.getSize());
  const bool noWords = original.find("=?") == std::string::npos;
  SilentLog log;
  TransferCodec codec;

  ByteBuffer raw;
  check(codec.decodeWords(text, raw));
  if (noWords) check(raw.equalsBytes(original.data(), static_cast<std::uint32_t>(original.size())));
  ByteBuffer q, b;
  check(decodeQWords(text, q));
  check(decodeBWords(text, b));
  if (noWords) check(q.equals(raw) && b.equals(raw));

  for (int form = 0; form < 4; ++form) {
    TextBuffer t(text);
    bool hadComma = true;
    switch (form) {
      case 0:
        check(codec.decodeWordsToUtf8(t, log));
        break;
      case 1:
        check(codec.decodeAddressWordsToUtf8(t, log, &hadComma));
        if (noWords) check(!hadComma);
        break;
      case 2:
        check(decodeQWordsToUtf8(t, log));
        break;
      default:
        check(decodeBWordsToUtf8(t, log));
        break;
    }
    if (noWords) check(std::string(t.getString(), t.getSize()) == original);
  }

  int length = -1;
  // n = 0 reads to the NUL: the copy has one.
  char* decoded = decodeQText(original.c_str(), static_cast<std::uint32_t>(original.size()), &length);
  if (decoded) {
    check(length >= 0 && static_cast<std::size_t>(length) <= original.size() && decoded[length] == 0);
    libFree(decoded);
  }

  TextBuffer out, charset;
  check(decodeRfc2231Value(text, size % 2 ? "iso-8859-1" : nullptr, out, charset));
  return 0;
}
