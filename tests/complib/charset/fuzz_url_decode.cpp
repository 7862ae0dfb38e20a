// The URL decoder on arbitrary text, and encode-decode round trips.
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/url_codec.h"
#include "fuzz_check.h"

using namespace complib;
using charset_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Size 0 passes here, unlike a too large input, so the comparison at the end must skip memcmp
  // when n is 0.
  if (size > 1 << 16) return 0;
  const std::uint32_t n = std::uint32_t(size);
  TextBuffer text;
  check(text.appendBytes(data, n));
  ByteBuffer out;
  bool wellFormed = false;
  check(urlDecode(text, out, &wellFormed));
  check(out.getSize() <= text.getSize());
  TextBuffer inPlace;
  // The in-place decoder gets its own copy, because text is read again afterwards.
  inPlace.setBuffer(text);
  check(urlDecodeInPlace(inPlace));
  // The result is dropped: the call only has to survive arbitrary text.
  tlsVersionFromName(text.getString());

  for (auto encode : {urlEncode, urlEncodeOAuth, urlEncodeRfc2396, urlEncodeForm}) {
    TextBuffer encoded;
    check(encode(data, n, encoded));
    ByteBuffer back;
    bool ok = false;
    check(urlDecode(encoded, back, &ok));
    // The well-formed flag is checked apart from the return value, since urlDecode also returns
    // true for malformed text.
    check(ok && back.getSize() == n && (n == 0 || std::memcmp(back.getData(), data, n) == 0));
  }
  return 0;
}
