// Outside text through the password string form. The first byte chooses:
// even, the rest is stored text to decrypt (no crash, whatever it holds);
// odd, the rest is plaintext that must come back from an encryption and a
// decryption, both as bytes (128 and 256 bits) and as text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "complib/io/aes_cipher.h"

namespace {

const char* const kPassword = "fuzz pässword";

void roundTripBytes(int keyBits, const std::uint8_t* data, std::uint32_t n) {
  complib::ByteBuffer enc, dec;
  if (!complib::AesStringCrypt::encryptBytes(keyBits, kPassword, data, n, enc)) std::abort();
  if (enc.getSize() != (n ? 16 * (n / 16 + 2) : 0)) std::abort();
  if (!complib::AesStringCrypt::decryptBytes(keyBits, kPassword, enc.getData(), enc.getSize(), dec))
    std::abort();
  if (dec.getSize() != n || (n && std::memcmp(dec.getData(), data, n) != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  const std::uint8_t* rest = data + 1;
  const auto n = static_cast<std::uint32_t>(size - 1);
  if ((data[0] & 1) == 0) {
    complib::TextBuffer text;
    text.appendBytes(rest, n);
    complib::SilentLog log;
    complib::AesStringCrypt::decryptText(kPassword, text, &log);
    return 0;
  }
  roundTripBytes(128, rest, n);
  roundTripBytes(256, rest, n);
  // Texts end at their first NUL and lose trailing NULs; take the part
  // before the first one.
  std::uint32_t len = 0;
  while (len < n && rest[len]) ++len;
  complib::TextBuffer text;
  text.appendBytes(rest, len);
  complib::AesStringCrypt::encryptText(kPassword, text);
  complib::AesStringCrypt::decryptText(kPassword, text, nullptr);
  if (text.getSize() != len || std::memcmp(text.getString(), rest, len) != 0) std::abort();
  return 0;
}
