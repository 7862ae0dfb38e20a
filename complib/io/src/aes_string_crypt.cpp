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

void PasswordKey::fromText(const char* text, ByteBuffer& out) {
  ByteBuffer password;
  if (text) password.appendCString(text);
  derive(password, out);
  password.wipe();
}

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
    if (result) result->unpad(0, 16, &silent);
  }
  input.wipe();
  if (!result) {
    out.clear();
    return false;
  }
  out.wipe();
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

void AesStringCrypt::encryptText(const char* password, TextBuffer& text) {
  if (!text.getSize()) return;
  ByteBuffer cipher;
  if (!encryptBytes(128, password, text.getString(), text.getSize(), cipher)) return;
  TextBuffer encoded;
  if (!encodeBase64NoWrap(cipher.getData(), cipher.getSize(), encoded)) return;
  text.secureClear();
  text.takeFrom(encoded);
}

void AesStringCrypt::decryptText(const char* password, TextBuffer& text, LogSink* /*log*/) {
  if (!text.getSize()) return;
  int n = 0;
  char* block = decodeBase64Alloc(text.getString(), text.getSize(), &n);
  if (!block) return;
  if (n > 0) {
    ByteBuffer plain;
    if (decryptBytes(128, password, block, static_cast<std::uint32_t>(n), plain)) {
      std::uint32_t len = plain.getSize();
      while (len && plain.getData()[len - 1] == 0) --len;
      text.secureClear();
      text.appendBytes(plain.getData(), len);
    }
    plain.wipe();
  }
  platform::secureWipe(block, static_cast<std::size_t>(n > 0 ? n : 0));
  libFree(block);
}

void AesStringCrypt::decryptMultiFormText(const char* password, MultiFormText& text, LogSink* log) {
  TextBuffer work(text.getAnsi());
  decryptText(password, work, log);
  text.setUtf8(work.getString());
  work.secureClear();
}

}  // namespace complib
