// Password keys and the password-protected string form.
#include <cstring>

#include "complib/charset/charset_names.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/md5.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/io/aes_cipher.h"
#include "platform/secure_wipe.h"

namespace complib {

// The result is 32 bytes: the MD5 of the password, then the MD5 of its base64 text. Existing
// encrypted texts depend on this exact layout, so a change here would make them unreadable.
void PasswordKey::derive(const ByteBuffer& password, ByteBuffer& out) {
  out.wipe();
  Md5Context md5;
  std::uint8_t digest[Md5Context::kDigestSize];
  md5.digestBytes(password.getData(), password.getSize(), digest);
  out.append(digest, sizeof digest);
  TextBuffer encoded;
  encodeBase64NoWrap(password.getData(), password.getSize(), encoded);
  md5.digestBytes(encoded.getString(), encoded.getSize(), digest);
  out.append(digest, sizeof digest);
  encoded.secureClear();
  platform::secureWipe(digest, sizeof digest);
}

// A null text is treated as an empty password and still yields 32 bytes.
void PasswordKey::fromText(const char* text, ByteBuffer& out) {
  ByteBuffer password;
  if (text) password.appendCString(text);
  derive(password, out);
  password.wipe();
}

// The code page decides which bytes are hashed, so the same password with non-ASCII characters can
// give different keys under different code pages.
void PasswordKey::fromMultiFormText(MultiFormText& text, int codePage, ByteBuffer& out) {
  CharsetSpec charset;
  charset.setByCodePage(codePage);
  ByteBuffer password;
  text.getEncoded(charset, password);
  derive(password, out);
  password.wipe();
}

namespace {

bool runCipher(bool encrypt, int keyBits, const char* password, const void* bytes, std::uint32_t length,
               ByteBuffer& out) {
  // Empty input succeeds with empty output before the password is looked at, so a null password is
  // accepted here.
  if (!length) {
    out.clear();
    return true;
  }
  if (!password || !bytes) return false;
  AesCipher cipher;
  cipher.setKeyBits(keyBits);
  cipher.setPassword(password);
  ByteBuffer input;
  input.append(bytes, length);
  SilentLog silent;
  ByteBuffer* result;
  if (encrypt) {
    // Padded here and once more by the cipher: the stored form has both.
    input.pad(0, 16);
    result = cipher.encryptPaddedToNew(input, &silent);
  } else {
    result = cipher.decryptPaddedToNew(input, &silent);
    // The cipher has already taken off its own padding; this removes the one added before
    // encryption.
    if (result) result->unpad(0, 16, &silent);
  }
  input.wipe();
  if (!result) {
    out.clear();
    return false;
  }
  out.wipe();
  // The content moves to out, and the emptied object still has to be deleted because the cipher
  // handed over ownership.
  out.moveFrom(*result);
  delete result;
  return true;
}

}  // namespace

bool AesStringCrypt::encryptBytes(int keyBits, const char* password, const void* bytes, std::uint32_t length,
                                  ByteBuffer& out) {
  return runCipher(true, keyBits, password, bytes, length, out);
}

bool AesStringCrypt::decryptBytes(int keyBits, const char* password, const void* bytes, std::uint32_t length,
                                  ByteBuffer& out) {
  return runCipher(false, keyBits, password, bytes, length, out);
}

bool AesStringCrypt::encryptText(const char* password, TextBuffer& text) {
  if (!text.getSize()) return true;
  ByteBuffer cipher;
  TextBuffer encoded;
  // The conditions run in order and stop at the first failure. The size is tested as well because
  // the cipher can return an empty buffer for a failed encryption, which must not pass as a
  // result.
  const bool ok = password != nullptr &&
                  encryptBytes(128, password, text.getString(), text.getSize(), cipher) &&
                  cipher.getSize() != 0 && encodeBase64NoWrap(cipher.getData(), cipher.getSize(), encoded) &&
                  encoded.getSize() != 0;
  cipher.wipe();
  // Never the plaintext where the ciphertext was asked for: a failure
  // leaves the text empty.
  text.secureClear();
  if (ok) text.takeFrom(encoded);
  return ok;
}

namespace {

// Whether the n bytes end in a padding of the string form's rule (the
// last byte's value v from 1 to 16, the last v bytes all v); its length.
std::uint32_t paddingLength(const std::uint8_t* p, std::uint32_t n) {
  if (n == 0) return 0;
  const std::uint8_t v = p[n - 1];
  // The test against n also keeps n - v below from wrapping around.
  if (v == 0 || v > 16 || v > n) return 0;
  for (std::uint32_t i = n - v; i < n; ++i)
    if (p[i] != v) return 0;
  return v;
}

bool failDecrypt(LogSink* log, const char* why) {
  if (log != nullptr) log->logError(why);
  return false;
}

}  // namespace

bool AesStringCrypt::decryptText(const char* password, TextBuffer& text, LogSink* log) {
  if (!text.getSize()) return true;
  if (password == nullptr) return failDecrypt(log, "No password given.");
  int n = 0;
  char* block = decodeBase64Alloc(text.getString(), text.getSize(), &n);
  if (!block || n <= 0) {
    libFree(block);
    return failDecrypt(log, "The text is not the base64 of an encrypted text.");
  }
  const auto length = static_cast<std::uint32_t>(n);
  // The smallest valid form is two blocks: one with data and inner padding, and one of outer
  // padding.
  bool ok = length % 16 == 0 && length >= 32;
  ByteBuffer plain;
  if (ok) {
    // Decrypted whole, both paddings still in place: a wrong password, or
    // a text this form did not make, shows in them.
    AesCipher cipher;
    // Key size, mode and IV have to match those of encryptText: 128 bits, with the rest left at
    // the defaults of a new AesCipher.
    cipher.setKeyBits(128);
    cipher.setPassword(password);
    ByteBuffer input;
    input.append(block, length);
    SilentLog silent;
    ok = cipher.decryptInto(input, plain, &silent) && plain.getSize() == length;
    input.wipe();
  }
  std::uint32_t len = 0;
  if (ok) {
    const std::uint8_t* p = plain.getData();
    const std::uint32_t outer = paddingLength(p, length);
    // The inner padding already fills the last block, so the outer one is a whole block of 16s. A
    // 5-byte text gets 11 bytes of 0x0B and then 16 of 0x10, 32 in all; here outer is 16, inner is
    // 11 and len is 32 - 16 - 11 = 5.
    const std::uint32_t inner = outer == 16 ? paddingLength(p, length - 16) : 0;
    ok = inner != 0;
    if (ok) len = length - 16 - inner;
  }
  platform::secureWipe(block, length);
  libFree(block);
  if (!ok) {
    plain.wipe();
    return failDecrypt(log, "Wrong password, or not a text encrypted in this form.");
  }
  while (len && plain.getData()[len - 1] == 0) --len;
  // The caller's text is replaced only now, so a wrong password or malformed input leaves it
  // unchanged.
  text.secureClear();
  const bool stored = len == 0 || text.appendBytes(plain.getData(), len);
  plain.wipe();
  return stored;
}

// Works on a copy of the ANSI form and stores the decrypted bytes as UTF-8 only on success, so a
// failure leaves text as it was.
bool AesStringCrypt::decryptMultiFormText(const char* password, MultiFormText& text, LogSink* log) {
  TextBuffer work(text.getAnsi());
  const bool ok = decryptText(password, work, log);
  if (ok) text.setUtf8(work.getString());
  work.secureClear();
  return ok;
}

}  // namespace complib
