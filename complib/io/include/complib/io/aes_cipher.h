// AES (128-, 192- and 256-bit keys) with CBC, ECB and 1-bit CFB chaining,
// two counter-mode keystream routines, block padding, keys set directly or
// derived from a password, and a password-protected string form.
//
// The blocks run on the processor's AES instructions where it has them,
// else on table-driven code whose memory accesses depend on the key and the
// data (not constant-time). Both give the same results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "complib/core/byte_buffer.h"

namespace complib {

class LogSink;
class MultiFormText;
class TextBuffer;

// What fillSettings writes and applySettings reads.
struct AesSettings {
  std::uint32_t reserved = 0;  // left alone by both
  char name[32] = {};
  std::uint8_t flag0 = 0;
  std::uint8_t mode = 0;
  std::uint8_t flag2 = 0;
  std::uint8_t flag3 = 0;
  std::int32_t value0 = 0;
  std::int32_t keyBits = 0;
  std::int32_t value2 = 0;
};

class AesCipher {
 public:
  // Chaining modes. 3 and 4 pass init but every block operation refuses them.
  static constexpr int kModeCbc = 0;
  static constexpr int kModeEcb = 1;
  static constexpr int kModeCfb1 = 2;

  AesCipher();
  ~AesCipher();
  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;

  // n > 192 gives 256, n <= 128 gives 128, else 192; returns what is kept.
  int setKeyBits(int n);
  int keyBits() const { return keyBits_; }
  void setKey(const ByteBuffer& key);
  void setKeyBytes(const void* bytes, std::uint32_t length);
  void getKey(ByteBuffer& out) const;
  // The key derived from the password (PasswordKey::fromText).
  void setPassword(const char* text);
  // The first 16 bytes of iv, zero-filled when it is shorter.
  void setIv(const ByteBuffer& iv);
  const std::uint8_t* iv() const { return iv_; }

  void setPaddingScheme(int scheme) { paddingScheme_ = scheme; }
  int paddingScheme() const { return paddingScheme_; }
  // Decrypted bytes have every 4-byte group reversed before unpadding.
  void setSwapAfterDecrypt(bool on) { swapAfterDecrypt_ = on ? 1 : 0; }
  int mode() const { return mode_; }
  bool initialised() const { return initialised_ != 0; }

  // Expands the key for the mode and direction (1 encryption, 0
  // decryption). The key material is taken into 32 zero bytes (a shorter
  // key is zero-filled, a longer one cut) and the first 16, 24 or 32 used.
  // False for a mode outside 0-4.
  bool init(int mode, int direction, LogSink* log);
  bool initForEncryption(int mode, LogSink* log) { return init(mode, 1, log); }

  // Logs the round keys 1 to rounds - 1 as "k_<round>_<word>" in the
  // context "expandedKey".
  void dumpExpandedKey(LogSink* log) const;
  void fillSettings(AesSettings& s) const;
  void applySettings(const AesSettings& s);

  // --- Blocks in raw memory. Lengths in bits; only whole 16-byte blocks are
  // processed. The encryptions return the bits processed, 0 for no input,
  // -5 not initialised, -6 not set up for encryption (except in CFB mode),
  // -1 a mode they do not handle.
  //
  // CBC and ECB from an IV buffer: one shorter than 16 bytes gets sixteen
  // zero bytes appended; unless useStoredIv the stored IV is first set from
  // it.
  std::int64_t encryptBlocksIv(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out,
                               ByteBuffer& ivBuffer, bool useStoredIv);
  std::int64_t encryptBlocks(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out, LogSink* log);
  // True with byteCount = bytes written; null input or 0 bits give true and 0.
  bool decryptBlocks(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out, std::uint32_t& byteCount,
                     LogSink* log);
  // CBC or ECB. CBC starts from the stored IV when useStoredIv, else from
  // ivBlock, and leaves the last ciphertext block in ivBlock so that a next
  // call continues the chain.
  bool decryptBlocksIv(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out, std::uint32_t& byteCount,
                       std::uint8_t ivBlock[16], bool useStoredIv, LogSink* log);

  // Counter mode: XORs data in place with the encrypted counter sequence.
  // The counter is a 16-byte block in both routines.
  //
  // Big-endian: when *position is 0, the counter is encrypted into the
  // keystream block and then incremented over all 16 bytes (last byte
  // first); *position moves on modulo 16 and is kept for the next call.
  // Nothing happens unless every argument is given and counterLength is not
  // 0.
  void ctrBigEndian(std::uint8_t* data, std::size_t length, std::uint8_t counter[16],
                    std::uint32_t counterLength, std::uint8_t keystream[16], std::uint32_t* position) const;
  // Little-endian: when *used is 16 (start there), the first counterLength
  // bytes of the counter are incremented as a little-endian number and the
  // counter is encrypted into the keystream block. Returns the bytes
  // processed; 0, nothing done, for a counterLength above 16 or a missing
  // argument. A *used above 16 counts as 16.
  std::size_t ctrLittleEndian(std::uint8_t* data, std::size_t length, std::uint8_t counter[16],
                              std::uint32_t counterLength, std::uint8_t keystream[16],
                              std::uint32_t* used) const;

  // --- Buffers. The ToNew forms return a new buffer (the caller deletes
  // it), empty when there is nothing to process or the cipher fails; null
  // only when memory runs out (logged). Unpadded forms handle whole blocks
  // only and return exactly those.
  ByteBuffer* encryptToNew(const ByteBuffer& in, LogSink* log);
  ByteBuffer* encryptWithIvToNew(const ByteBuffer& in, ByteBuffer& ivBuffer, LogSink* log);
  ByteBuffer* encryptPaddedWithIvToNew(const ByteBuffer& in, ByteBuffer& ivBuffer, LogSink* log);
  ByteBuffer* encryptPaddedToNew(const ByteBuffer& in, LogSink* log);
  ByteBuffer* decryptWithIvToNew(const ByteBuffer& in, std::uint8_t ivBlock[16], LogSink* log);
  ByteBuffer* decryptPaddedWithIvToNew(const ByteBuffer& in, std::uint8_t ivBlock[16], LogSink* log);
  ByteBuffer* decryptPaddedToNew(const ByteBuffer& in, LogSink* log);
  ByteBuffer* decryptChainedToNew(const ByteBuffer& in, std::uint8_t ivBlock[16], LogSink* log);
  // The Into forms replace out; true for empty input (out untouched).
  bool encryptPaddedInto(const ByteBuffer& in, ByteBuffer& out, LogSink* log);
  bool decryptPaddedInto(const ByteBuffer& in, ByteBuffer& out, LogSink* log);
  bool decryptInto(const ByteBuffer& in, ByteBuffer& out, LogSink* log);

  // The forward cipher on one block (after init), for tests and modes
  // built elsewhere.
  void encryptOneBlock(const std::uint8_t in[16], std::uint8_t out[16]) const;

 private:
  bool checkDecrypt(const std::uint8_t* in, std::int64_t bits, std::uint32_t& byteCount,
                    const char* notInitText, bool cfbAllowed, LogSink& log) const;
  void cfb1(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool encrypt) const;
  ByteBuffer* newResult(std::uint32_t inSize, int failurePoint, LogSink& log) const;
  void unpadResult(ByteBuffer& out, LogSink& log) const;
  bool decryptToBuffer(const ByteBuffer& in, ByteBuffer& work, std::int32_t allocCode, LogSink& log);

  int keyBits_ = 256;
  std::uint8_t iv_[16] = {};
  int rounds_ = 0;
  std::uint32_t roundKeys_[60] = {};
  ByteBuffer keyMaterial_;
  std::uint8_t initialised_ = 0;
  std::uint8_t direction_ = 1;
  int mode_ = 0;
  int paddingScheme_ = 0;
  std::uint8_t swapAfterDecrypt_ = 0;
  // The forward schedule, kept beside the (possibly inverted) round keys
  // for the counter and CFB routines.
  std::uint32_t forwardKeys_[60] = {};
};

class PasswordKey {
 public:
  virtual ~PasswordKey() = default;
  // MD5(password) followed by MD5(base64(password)): 32 bytes.
  static void derive(const ByteBuffer& password, ByteBuffer& out);
  static void fromText(const char* text, ByteBuffer& out);
  // The text encoded in the code page.
  static void fromMultiFormText(MultiFormText& text, int codePage, ByteBuffer& out);
};

// Bytes and texts protected by a password: AES-CBC with a zero IV and the
// password's derived key, the input padded twice (PKCS #7, then a whole
// block of sixteen 0x10), texts as base64.
//
// The byte forms carry no check: decryptBytes with a wrong password gives
// other bytes (the padding removal may shorten them to nothing), not an
// error. The text forms check: decryptText looks at both paddings before
// it touches the caller's text, so a wrong password (or a text this form
// did not make) is reported and the ciphertext stays where it was. A wrong
// password could pass only if the last block decrypted to sixteen 0x10
// bytes by chance (one in 2^128).
class AesStringCrypt {
 public:
  virtual ~AesStringCrypt() = default;
  // length 0: out cleared, true. False for a null password or bytes, or
  // when memory runs out.
  static bool encryptBytes(int keyBits, const char* password, const void* bytes, std::uint32_t length,
                           ByteBuffer& out);
  static bool decryptBytes(int keyBits, const char* password, const void* bytes, std::uint32_t length,
                           ByteBuffer& out);
  // 128-bit key; the text becomes the base64 of the ciphertext, true. An
  // empty text stays empty (true). On any failure (a null password, no
  // memory) the text is wiped and emptied, and false: the plaintext never
  // stays where the ciphertext was asked for.
  static bool encryptText(const char* password, TextBuffer& text);
  // The text is decoded from base64 and decrypted in place; trailing NUL
  // bytes are dropped; true. An empty text is left alone (true). False,
  // the text untouched and the reason logged (when a log is given), for a
  // null password, a text that is not the base64 of a ciphertext of this
  // form, and a wrong password.
  static bool decryptText(const char* password, TextBuffer& text, LogSink* log);
  // decryptText on the text's ANSI form, stored back as UTF-8 on success;
  // on failure the text stays as it was.
  static bool decryptMultiFormText(const char* password, MultiFormText& text, LogSink* log);
};

}  // namespace complib
