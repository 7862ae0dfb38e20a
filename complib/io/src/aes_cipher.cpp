/*
 * Encrypts and decrypts byte buffers with AES in ECB, CBC and 1-bit CFB, and XORs CTR keystreams
 * into data in place. Key, key size and IV are stored first; init then expands the key into a
 * forward schedule and one for the chosen direction, and the block and CTR calls do nothing until
 * it has succeeded. The buffer methods reserve room, pad or unpad, and pass the bytes to the block
 * methods, which hand them to the path from aes::currentPath. Some buffer methods run init
 * themselves; others, such as encryptWithIvToNew, rely on an earlier init for the right direction.
 */
#include "complib/io/aes_cipher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "aes_core.h"
#include "complib/core/log_sink.h"
#include "platform/secure_wipe.h"

namespace complib {

namespace {

// The returned reference may point at silent, so callers keep that object as a local that lives as
// long as the reference is used.
LogSink& orSilent(LogSink* log, SilentLog& silent) {
  return log ? *log : silent;
}

constexpr std::int64_t kBlockBits = 128;

// Rounds down, so trailing bits that do not fill a block are dropped: 300 bits give 2 blocks, and
// zero or negative counts give 0.
std::size_t wholeBlocks(std::int64_t bits) {
  return bits > 0 ? static_cast<std::size_t>(bits / kBlockBits) : 0;
}

// Copies the full 60-word array whatever the key size, so words must point at 60 readable words
// even when 128-bit keys fill only 44 of them.
aes::Schedule scheduleOf(const std::uint32_t* words, int rounds) {
  aes::Schedule s;
  std::memcpy(s.rk, words, sizeof s.rk);
  s.rounds = rounds;
  return s;
}

}  // namespace

AesCipher::AesCipher() = default;

// The user's key and both expanded schedules are wiped, because the schedules reveal the key as
// surely as the key itself.
AesCipher::~AesCipher() {
  keyMaterial_.wipe();
  platform::secureWipe(roundKeys_, sizeof roundKeys_);
  platform::secureWipe(forwardKeys_, sizeof forwardKeys_);
}

// Rounds up to the next AES key size and caps at 256: 0 gives 128, 129 gives 192 and 193 gives
// 256. The round keys stay as they are until the next init.
int AesCipher::setKeyBits(int n) {
  keyBits_ = n > 192 ? 256 : n <= 128 ? 128 : 192;
  return keyBits_;
}

void AesCipher::setKey(const ByteBuffer& key) {
  setKeyBytes(key.getData(), key.getSize());
}

// Stores the bytes at their full length; init does the cutting or zero-filling to the key size. A
// null pointer or zero length leaves the key empty. The schedules in use do not change before the
// next init.
void AesCipher::setKeyBytes(const void* bytes, std::uint32_t length) {
  keyMaterial_.wipe();
  if (bytes && length) keyMaterial_.append(bytes, length);
}

// Returns the key material as it was stored, not the zero-filled or shortened form that init
// expands.
void AesCipher::getKey(ByteBuffer& out) const {
  out.wipe();
  out.appendBuffer(keyMaterial_);
}

// The derived material is 32 bytes long. With 128-bit keys init expands just the first 16 of them,
// with 192-bit keys the first 24.
void AesCipher::setPassword(const char* text) {
  keyMaterial_.wipe();
  PasswordKey::fromText(text, keyMaterial_);
}

// A short IV is filled up with zeros and a long one is cut: 10 bytes leave iv_[10] to iv_[15] at
// zero. No init is needed afterwards, since the IV is read when blocks are processed.
void AesCipher::setIv(const ByteBuffer& iv) {
  std::memset(iv_, 0, sizeof iv_);
  const std::uint32_t n = std::min<std::uint32_t>(iv.getSize(), 16);
  if (n) std::memcpy(iv_, iv.getData(), n);
}

// Has to run after a change of key, key size or direction. A nonzero direction means encryption.
// Keys shorter than the key size are extended with zeros, since the local array starts zeroed.
bool AesCipher::init(int mode, int direction, LogSink* /*log*/) {
  std::uint8_t key[32] = {};
  const std::uint32_t n = std::min<std::uint32_t>(keyMaterial_.getSize(), 32);
  if (n) std::memcpy(key, keyMaterial_.getData(), n);
  // Cleared before the checks, so a failed init leaves the object refusing work instead of running
  // on with the previous key.
  initialised_ = 0;
  if (mode < 0 || mode > 4) {
    platform::secureWipe(key, sizeof key);
    return false;
  }
  mode_ = mode;
  direction_ = direction ? 1 : 0;
  aes::Schedule s;
  const bool ok =
      (keyBits_ == 128 || keyBits_ == 192 || keyBits_ == 256) && aes::expandKey(key, keyBits_ / 8, s);
  platform::secureWipe(key, sizeof key);
  if (!ok) return false;
  // The forward schedule is saved before the possible inversion below. CTR and 1-bit CFB encrypt
  // blocks even when decrypting, so they need it in both directions.
  std::memcpy(forwardKeys_, s.rk, sizeof forwardKeys_);
  // Only ECB and CBC decryption run the inverse cipher; 1-bit CFB decrypts with the forward one,
  // so its schedule is left alone.
  if (direction_ == 0 && mode_ != kModeCfb1) aes::invertSchedule(s);
  std::memcpy(roundKeys_, s.rk, sizeof roundKeys_);
  rounds_ = s.rounds;
  platform::secureWipe(&s, sizeof s);
  initialised_ = 1;
  return true;
}

void AesCipher::dumpExpandedKey(LogSink* log) const {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  lg.enterContext("expandedKey", 1);
  // Covers round keys 1 to rounds_ - 1, four words each: k_1_0 is roundKeys_[4], and with 10
  // rounds the last is k_9_3, roundKeys_[39]. After an init for ECB or CBC decryption these are
  // the inverted round keys.
  for (int r = 1; r < rounds_; ++r) {
    for (int j = 0; j < 4; ++j) {
      char tag[32];
      std::snprintf(tag, sizeof tag, "k_%d_%d", r, j);
      lg.logDataHex(tag, roundKeys_[4 * r + j]);
    }
  }
  lg.leaveContext();
}

// The key size is the one value taken from this object; the others are constants. The name is
// zeroed first so that the bytes after its 9 characters are defined.
void AesCipher::fillSettings(AesSettings& s) const {
  std::memset(s.name, 0, sizeof s.name);
  std::memcpy(s.name, "ferrowind", 9);
  s.flag0 = 1;
  s.mode = 0;
  s.flag2 = 1;
  s.flag3 = 0;
  s.value0 = 0;
  s.keyBits = keyBits_;
  s.value2 = 0;
}

// The key size takes effect at the next init, while mode_ is read directly by the block methods.
// The mode is not range-checked here; init rejects values outside 0 to 4.
void AesCipher::applySettings(const AesSettings& s) {
  setKeyBits(s.keyBits);
  mode_ = s.mode;
}

// Reads the forward schedule, so it works after an init in either direction. It does not test
// initialised_; the CTR methods do that before calling it.
void AesCipher::encryptOneBlock(const std::uint8_t in[16], std::uint8_t out[16]) const {
  const aes::Schedule s = scheduleOf(forwardKeys_, rounds_);
  aes::currentPath().ecbEncrypt(s, in, out, 1);
}

// 1-bit CFB: a 128-bit register starts at the IV; for every bit, most
// significant first, the register's encryption gives the bit to XOR, and
// the register shifts left taking in the ciphertext bit.
void AesCipher::cfb1(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool encrypt) const {
  const aes::Schedule s = scheduleOf(forwardKeys_, rounds_);
  const aes::Path& path = aes::currentPath();
  std::uint8_t reg[16], o[16];
  std::memcpy(reg, iv_, 16);
  // Runs one block encryption per bit, 128 for each 16-byte block. Each input byte is read before
  // its output byte is stored, so in and out may be the same memory.
  for (std::size_t i = 0; i < 16 * n; ++i) {
    const std::uint8_t inByte = in[i];
    std::uint8_t outByte = 0;
    for (int b = 7; b >= 0; --b) {
      path.ecbEncrypt(s, reg, o, 1);
      const std::uint8_t inBit = (inByte >> b) & 1;
      const std::uint8_t outBit = inBit ^ (o[0] >> 7);
      outByte |= static_cast<std::uint8_t>(outBit << b);
      // The register must take in ciphertext in both directions to stay in step: that is the
      // output bit when encrypting and the input bit when decrypting.
      const std::uint8_t cbit = encrypt ? outBit : inBit;
      // Goes from the first byte up, so reg[k + 1] still holds its old top bit when that bit is
      // carried into reg[k]. The last byte has no successor and takes the new ciphertext bit.
      for (int k = 0; k < 15; ++k) reg[k] = static_cast<std::uint8_t>((reg[k] << 1) | (reg[k + 1] >> 7));
      reg[15] = static_cast<std::uint8_t>((reg[15] << 1) | cbit);
    }
    out[i] = outByte;
  }
}

// Returns the number of bits processed, or a negative code: -5 before init, -6 when set up for
// decryption, -1 for a mode outside 0 to 2. Missing or empty input gives 0. Input of 300 bits
// writes 32 bytes and returns 256.
std::int64_t AesCipher::encryptBlocks(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out,
                                      LogSink* /*log*/) {
  if (!initialised_) return -5;
  if (direction_ != 1 && mode_ != kModeCfb1) return -6;
  if (!in || !out || bits <= 0) return 0;
  if (mode_ < 0 || mode_ > 2) return -1;
  const std::size_t n = wholeBlocks(bits);
  if (!n) return 0;
  const aes::Schedule s = scheduleOf(roundKeys_, rounds_);
  const aes::Path& path = aes::currentPath();
  if (mode_ == kModeCbc) {
    std::uint8_t chain[16];
    // The chain is a local copy because the CBC loop overwrites it. iv_ stays as set, so every
    // call starts again from the same IV rather than continuing the previous one.
    std::memcpy(chain, iv_, 16);
    path.cbcEncrypt(s, chain, in, out, n);
  } else if (mode_ == kModeEcb) {
    path.ecbEncrypt(s, in, out, n);
  } else {
    cfb1(in, out, n, true);
  }
  return static_cast<std::int64_t>(n) * kBlockBits;
}

std::int64_t AesCipher::encryptBlocksIv(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out,
                                        ByteBuffer& ivBuffer, bool useStoredIv) {
  // Lengthens the caller's buffer, even when the stored IV is used. A 5-byte IV becomes 21 bytes,
  // of which setIv takes the first 16: the 5 given and 11 zeros.
  if (ivBuffer.getSize() < 16) ivBuffer.appendRepeated(0, 16);
  // Happens before the checks below, so iv_ is replaced even when the call then returns an error
  // code.
  if (!useStoredIv) setIv(ivBuffer);
  if (!initialised_) return -5;
  if (direction_ != 1) return -6;
  if (!in || !out || bits <= 0) return 0;
  if (mode_ != kModeCbc && mode_ != kModeEcb) return -1;
  return encryptBlocks(in, bits, out, nullptr);
}

bool AesCipher::checkDecrypt(const std::uint8_t* in, std::int64_t bits, std::uint32_t& byteCount,
                             const char* notInitText, bool cfbAllowed, LogSink& log) const {
  byteCount = 0;
  if (!initialised_) {
    log.logError(notInitText);
    return false;
  }
  if (direction_ != 0 && mode_ != kModeCfb1) {
    log.logError("AES cipher is set up for encryption.");
    return false;
  }
  // Empty input counts as success and skips the mode check; the callers then find nothing to
  // process and return true with byteCount at 0.
  if (!in || bits <= 0) return true;
  const bool modeOk = mode_ == kModeCbc || mode_ == kModeEcb || (cfbAllowed && mode_ == kModeCfb1);
  if (!modeOk) {
    log.logError(cfbAllowed ? "AES invalid mode" : "Invalid AES mode");
    log.logDataInt("mode", mode_);
    return false;
  }
  return true;
}

// Reports success separately from the amount: true with byteCount 0 means there was no whole block
// or no output pointer. The bytes written are 16 per whole block, and a trailing partial block is
// ignored.
bool AesCipher::decryptBlocks(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out,
                              std::uint32_t& byteCount, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  if (!checkDecrypt(in, bits, byteCount, "AES not initialized.", true, lg)) return false;
  const std::size_t n = wholeBlocks(bits);
  if (!in || !out || !n) return true;
  const aes::Schedule s = scheduleOf(roundKeys_, rounds_);
  const aes::Path& path = aes::currentPath();
  if (mode_ == kModeCbc) {
    std::uint8_t chain[16];
    std::memcpy(chain, iv_, 16);
    path.cbcDecrypt(s, chain, in, out, n);
  } else if (mode_ == kModeEcb) {
    path.ecbDecrypt(s, in, out, n);
  } else {
    cfb1(in, out, n, false);
  }
  byteCount = static_cast<std::uint32_t>(16 * n);
  return true;
}

bool AesCipher::decryptBlocksIv(const std::uint8_t* in, std::int64_t bits, std::uint8_t* out,
                                std::uint32_t& byteCount, std::uint8_t ivBlock[16], bool useStoredIv,
                                LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  if (!checkDecrypt(in, bits, byteCount, "AES not yet initialized.", false, lg)) return false;
  const std::size_t n = wholeBlocks(bits);
  if (!in || !out || !n) return true;
  const aes::Schedule s = scheduleOf(roundKeys_, rounds_);
  const aes::Path& path = aes::currentPath();
  if (mode_ == kModeCbc) {
    std::uint8_t chain[16];
    // The caller's block is the IV unless the stored one is asked for or none was passed.
    std::memcpy(chain, useStoredIv || !ivBlock ? iv_ : ivBlock, 16);
    path.cbcDecrypt(s, chain, in, out, n);
    // Hands back the last ciphertext block, so a caller can decrypt a long CBC message in pieces
    // by passing the same ivBlock again with useStoredIv false. iv_ is not changed.
    if (ivBlock) std::memcpy(ivBlock, chain, 16);
  } else {
    path.ecbDecrypt(s, in, out, n);
  }
  byteCount = static_cast<std::uint32_t>(16 * n);
  return true;
}

// The counter is encrypted first and incremented afterwards, so on return it holds the value for
// the next block. Counter, keystream and position carry the state between calls: 20 bytes from
// position 0 consume two counter values and leave position 4, and the next call goes on with
// keystream[4].
void AesCipher::ctrBigEndian(std::uint8_t* data, std::size_t length, std::uint8_t counter[16],
                             std::uint32_t counterLength, std::uint8_t keystream[16],
                             std::uint32_t* position) const {
  if (!data || !length || !counter || !counterLength || !keystream || !position) return;
  if (!initialised_) return;
  std::uint32_t pos = *position % 16;
  for (std::size_t i = 0; i < length; ++i) {
    if (pos == 0) {
      encryptOneBlock(counter, keystream);
      // Adds one with the last byte as the lowest and stops at the first byte that does not wrap:
      // an ending of 00 FF becomes 01 00.
      for (int k = 15; k >= 0; --k)
        if (++counter[k] != 0) break;
    }
    data[i] ^= keystream[pos];
    pos = (pos + 1) % 16;
  }
  *position = pos;
}

// Increments before encrypting, the reverse of ctrBigEndian, so the counter holds the value of the
// current keystream block. A caller starts with *used at 16, meaning the block is spent, and the
// first keystream then comes from counter + 1.
std::size_t AesCipher::ctrLittleEndian(std::uint8_t* data, std::size_t length, std::uint8_t counter[16],
                                       std::uint32_t counterLength, std::uint8_t keystream[16],
                                       std::uint32_t* used) const {
  if (!data || !counter || !keystream || !used || counterLength > 16 || !initialised_) return 0;
  std::uint32_t u = std::min<std::uint32_t>(*used, 16);
  for (std::size_t i = 0; i < length; ++i) {
    if (u == 16) {
      // The first byte is the lowest, and the carry stays within counterLength bytes: FF 00
      // becomes 00 01.
      for (std::uint32_t k = 0; k < counterLength; ++k)
        if (++counter[k] != 0) break;
      encryptOneBlock(counter, keystream);
      u = 0;
    }
    data[i] ^= keystream[u++];
  }
  *used = u;
  return length;
}

// ---- buffers --------------------------------------------------------------------

ByteBuffer* AesCipher::newResult(std::uint32_t inSize, int failurePoint, LogSink& log) const {
  // Computed in 64 bits so the sum cannot wrap: 0xFFFFFFF0 + 32 would be 16 in 32 bits, but here
  // it exceeds the limit and is refused. The 32 extra bytes leave room for padding. The caller
  // owns the returned buffer, and failurePoint tells the log which method asked.
  const std::uint64_t room = std::uint64_t(inSize) + 32;
  ByteBuffer* b = ByteBuffer::create();
  if (!b || room > 0xFFFFFFFFu || !b->ensureCapacity(static_cast<std::uint32_t>(room))) {
    delete b;
    log.logAllocFailure(failurePoint, room);
    return nullptr;
  }
  return b;
}

void AesCipher::unpadResult(ByteBuffer& out, LogSink& log) const {
  // The swap comes before unpadding, because unpad has to see the padding bytes in their final
  // order.
  if (swapAfterDecrypt_) out.swap32();
  const std::uint32_t before = out.getSize();
  out.unpad(paddingScheme_, 16, &log);
  // Data that unpads to nothing is logged but is not treated as an error.
  if (before && !out.getSize()) {
    log.logDataUInt("outSizeBeforeUnpadding", before);
    log.logDataUInt("outSizeAfterUnpadding", out.getSize());
  }
}

// Null means the allocation failed; other failures return an empty buffer. Nothing is padded here,
// so 20 bytes of input give 16 bytes of output.
ByteBuffer* AesCipher::encryptToNew(const ByteBuffer& in, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1000, lg);
  if (!r || !in.getSize()) return r;
  if (!init(mode_, 1, &lg)) return r;
  const std::int64_t bits = encryptBlocks(in.getData(), std::int64_t(in.getSize()) * 8, r->getData(), &lg);
  // The cipher writes straight into the reserved memory, which does not count as content until the
  // size is set.
  if (bits > 0) r->setSize(static_cast<std::uint32_t>(bits / 8));
  return r;
}

ByteBuffer* AesCipher::encryptWithIvToNew(const ByteBuffer& in, ByteBuffer& ivBuffer, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1001, lg);
  if (!r || !in.getSize()) return r;
  const std::int64_t bits =
      encryptBlocksIv(in.getData(), std::int64_t(in.getSize()) * 8, r->getData(), ivBuffer, false);
  if (bits > 0) r->setSize(static_cast<std::uint32_t>(bits / 8));
  return r;
}

// Uses the schedule of an earlier init, unlike encryptPaddedToNew. The padded copy is encrypted
// over itself, which the block loops allow.
ByteBuffer* AesCipher::encryptPaddedWithIvToNew(const ByteBuffer& in, ByteBuffer& ivBuffer, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1002, lg);
  if (!r || !in.getSize()) return r;
  if (!r->appendBuffer(in)) {
    r->clear();
    return r;
  }
  r->pad(paddingScheme_, 16);
  const std::int64_t bits =
      encryptBlocksIv(r->getData(), std::int64_t(r->getSize()) * 8, r->getData(), ivBuffer, false);
  // On failure the size goes to 0, so the padded plaintext is not returned as if it were
  // ciphertext.
  r->setSize(bits > 0 ? static_cast<std::uint32_t>(bits / 8) : 0);
  return r;
}

ByteBuffer* AesCipher::encryptPaddedToNew(const ByteBuffer& in, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1003, lg);
  if (!r || !in.getSize()) return r;
  // init runs first, so when it fails the result is still empty and holds no plaintext.
  if (!init(mode_, 1, &lg) || !r->appendBuffer(in)) return r;
  r->pad(paddingScheme_, 16);
  const std::int64_t bits = encryptBlocks(r->getData(), std::int64_t(r->getSize()) * 8, r->getData(), &lg);
  r->setSize(bits > 0 ? static_cast<std::uint32_t>(bits / 8) : 0);
  return r;
}

// Relies on an earlier init for decryption. In CBC mode ivBlock supplies the IV and receives the
// last ciphertext block, ready for the next piece.
ByteBuffer* AesCipher::decryptWithIvToNew(const ByteBuffer& in, std::uint8_t ivBlock[16], LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1004, lg);
  if (!r || !in.getSize()) return r;
  std::uint32_t count = 0;
  if (decryptBlocksIv(in.getData(), std::int64_t(in.getSize()) * 8, r->getData(), count, ivBlock, false, &lg))
    r->setSize(count);
  return r;
}

ByteBuffer* AesCipher::decryptPaddedWithIvToNew(const ByteBuffer& in, std::uint8_t ivBlock[16],
                                                LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1005, lg);
  if (!r || !in.getSize()) return r;
  std::uint32_t count = 0;
  if (decryptBlocksIv(in.getData(), std::int64_t(in.getSize()) * 8, r->getData(), count, ivBlock, false,
                      &lg)) {
    r->setSize(count);
    unpadResult(*r, lg);
  }
  return r;
}

ByteBuffer* AesCipher::decryptPaddedToNew(const ByteBuffer& in, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1006, lg);
  if (!r) return r;
  if (!in.getSize()) {
    lg.logInfo("Input data size is 0.");
    return r;
  }
  std::uint32_t count = 0;
  if (!init(mode_, 0, &lg) ||
      !decryptBlocks(in.getData(), std::int64_t(in.getSize()) * 8, r->getData(), count, &lg)) {
    lg.logError("AES decryption failed");
    return r;
  }
  r->setSize(count);
  unpadResult(*r, lg);
  return r;
}

// Decryption starts from iv_, so ivBlock is output only: in CBC mode it receives the last
// ciphertext block. iv_ stays, and a further call starts from it again unless setIv is called in
// between.
ByteBuffer* AesCipher::decryptChainedToNew(const ByteBuffer& in, std::uint8_t ivBlock[16], LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  ByteBuffer* r = newResult(in.getSize(), 1007, lg);
  if (!r || !in.getSize()) return r;
  std::uint32_t count = 0;
  if (init(mode_, 0, &lg) &&
      decryptBlocksIv(in.getData(), std::int64_t(in.getSize()) * 8, r->getData(), count, ivBlock, true, &lg))
    r->setSize(count);
  return r;
}

// All work happens in a local buffer, and out is replaced only after success. Empty input returns
// true and leaves out as it was.
bool AesCipher::encryptPaddedInto(const ByteBuffer& in, ByteBuffer& out, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  if (!in.getSize()) return true;
  ByteBuffer work;
  if (!work.ensureCapacity(in.getSize() + 32)) {
    lg.logAllocFailure(1070, std::uint64_t(in.getSize()) + 32);
    return false;
  }
  if (!init(mode_, 1, &lg) || !work.appendBuffer(in)) return false;
  work.pad(paddingScheme_, 16);
  const std::int64_t bits =
      encryptBlocks(work.getData(), std::int64_t(work.getSize()) * 8, work.getData(), &lg);
  if (bits <= 0) return false;
  work.setSize(static_cast<std::uint32_t>(bits / 8));
  out.moveFrom(work);
  return true;
}

// Decrypts a non-empty buffer into a fresh one; allocCode names the caller
// in an allocation failure.
bool AesCipher::decryptToBuffer(const ByteBuffer& in, ByteBuffer& work, std::int32_t allocCode, LogSink& lg) {
  if (!work.ensureCapacity(in.getSize() + 32)) {
    lg.logAllocFailure(allocCode, std::uint64_t(in.getSize()) + 32);
    return false;
  }
  std::uint32_t count = 0;
  if (!init(mode_, 0, &lg) ||
      !decryptBlocks(in.getData(), std::int64_t(in.getSize()) * 8, work.getData(), count, &lg))
    return false;
  // Set only after success, so a failed decryption leaves work without content.
  work.setSize(count);
  return true;
}

bool AesCipher::decryptPaddedInto(const ByteBuffer& in, ByteBuffer& out, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  if (!in.getSize()) return true;
  ByteBuffer work;
  if (!decryptToBuffer(in, work, 1071, lg)) return false;
  unpadResult(work, lg);
  out.moveFrom(work);
  return true;
}

// Leaves the padding in place and does no 32-bit swap, for callers such as decryptText that
// examine the padding themselves.
bool AesCipher::decryptInto(const ByteBuffer& in, ByteBuffer& out, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  if (!in.getSize()) return true;
  ByteBuffer work;
  if (!decryptToBuffer(in, work, 1072, lg)) return false;
  out.moveFrom(work);
  return true;
}

}  // namespace complib
