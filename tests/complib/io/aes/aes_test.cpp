// AES against the published vectors (FIPS-197 appendix C, NIST SP 800-38A
// appendix F) and against OpenSSL's EVP ciphers on random data, on every
// block path this processor has; the password string form against the
// openssl command.
#include "complib/io/aes_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../io_test_support.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/io/testing/aes_testing.h"

using namespace complib;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the AES cipher through its block, counter, buffer and password-string calls, and compares
// the bytes with published vectors, with OpenSSL or with the original plaintext. Most block tests
// go through setUp, which loads size, key and IV before init, and then through encrypt or decrypt,
// each with a fresh cipher. The direction given to init decides which of the two block calls will
// work. Tests wrapped in onEveryPath repeat the same checks on each usable block implementation.
// Random data comes from fixed seeds, so a failing input can be produced again.
Bytes unhex(const std::string& h) {
  Bytes b;
  // Stops before an unpaired last digit, so "abc" gives the single byte 0xab and an empty string
  // gives no bytes.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

std::string hexOf(const std::uint8_t* p, std::size_t n) {
  return io_test::hex(std::string(reinterpret_cast<const char*>(p), n));
}
std::string hexOf(const Bytes& b) {
  return hexOf(b.data(), b.size());
}

// Runs the body once on every block path, naming the path on failure.
template <class F>
void onEveryPath(F body) {
  // A fatal assertion inside the body returns from that lambda only, so the remaining paths still
  // run and the best path is still selected at the end.
  for (const auto& path : aes_testing::usablePaths()) {
    ASSERT_TRUE(aes_testing::forcePath(path));
    SCOPED_TRACE("path " + path);
    body();
  }
  // Puts the normal selection back, so that later tests do not stay on the last path forced here.
  aes_testing::useBestPath();
}

// Direction 1 encrypts and 0 decrypts. The helper returns void because ASSERT_TRUE requires it;
// when init fails, only this function is left and the caller goes on, with the failure already
// recorded. An omitted iv passes an empty buffer to setIv.
void setUp(AesCipher& c, const Bytes& key, int mode, int direction, const Bytes& iv = {}) {
  c.setKeyBits(static_cast<int>(key.size() * 8));
  c.setKeyBytes(key.data(), static_cast<std::uint32_t>(key.size()));
  ByteBuffer ivb;
  ivb.append(iv.data(), static_cast<std::uint32_t>(iv.size()));
  c.setIv(ivb);
  ASSERT_TRUE(c.init(mode, direction, nullptr));
}

// Lengths go in and come back in bits, and only whole blocks are processed. An input of 20 bytes
// is passed as 160 bits, 128 are expected back, and the output is cut to 16 bytes so that the
// unused tail never enters a comparison.
Bytes encrypt(const Bytes& key, int mode, const Bytes& iv, const Bytes& in) {
  AesCipher c;
  setUp(c, key, mode, 1, iv);
  Bytes out(in.size());
  const auto bits = c.encryptBlocks(in.data(), std::int64_t(in.size()) * 8, out.data(), nullptr);
  EXPECT_EQ(bits, std::int64_t(in.size() / 16) * 128);
  out.resize(in.size() / 16 * 16);
  return out;
}

// Takes bits in but gets a byte count back in n. The output is cut to that count, so a wrong count
// shows up as a length mismatch in the caller's comparison.
Bytes decrypt(const Bytes& key, int mode, const Bytes& iv, const Bytes& in) {
  AesCipher c;
  setUp(c, key, mode, 0, iv);
  Bytes out(in.size());
  std::uint32_t n = 0;
  EXPECT_TRUE(c.decryptBlocks(in.data(), std::int64_t(in.size()) * 8, out.data(), n, nullptr));
  out.resize(n);
  return out;
}

const std::string kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const std::string kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(AesVectors, Fips197AppendixC) {
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  onEveryPath([&] {
    for (const auto& c : cases) {
      const Bytes plain = unhex("00112233445566778899aabbccddeeff");
      EXPECT_EQ(hexOf(encrypt(unhex(c.key), AesCipher::kModeEcb, {}, plain)), c.cipher) << c.key;
      EXPECT_EQ(hexOf(decrypt(unhex(c.key), AesCipher::kModeEcb, {}, unhex(c.cipher))), hexOf(plain))
          << c.key;
    }
  });
}

TEST(AesVectors, Sp80038aEcbAndCbc) {
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  struct Case {
    const std::string& key;
    int mode;
    const char* cipher;  // the first block, or all four
  } cases[] = {
      {kKey128, AesCipher::kModeEcb,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {kKey192, AesCipher::kModeEcb, "bd334f1d6e45f25ff712a214571fa5cc"},
      {kKey256, AesCipher::kModeEcb, "f3eed1bdb5d2a03c064b5a7e3db181f8"},
      {kKey128, AesCipher::kModeCbc,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {kKey192, AesCipher::kModeCbc, "4f021db243bc633d7178183a9fa071e8"},
      {kKey256, AesCipher::kModeCbc, "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
  };
  onEveryPath([&] {
    for (const auto& c : cases) {
      const Bytes want = unhex(c.cipher);
      // Two hex digits make one byte, so a one-block vector takes the first 32 digits of the
      // plaintext and a four-block vector takes all 128. This keeps both sides of the comparison
      // the same length.
      const Bytes plain = unhex(kPlain.substr(0, want.size() * 2));
      EXPECT_EQ(hexOf(encrypt(unhex(c.key), c.mode, unhex(iv), plain)), c.cipher);
      EXPECT_EQ(hexOf(decrypt(unhex(c.key), c.mode, unhex(iv), want)), hexOf(plain));
    }
  });
}

TEST(AesVectors, Sp80038aCfb1) {
  // Sixteen bits of plaintext 0110 1011 1100 0001; the 1-bit segments lie
  // in the first two bytes of a block.
  struct Case {
    const std::string& key;
    const char* cipher16;
  } cases[] = {{kKey128, "68b3"}, {kKey192, "9359"}, {kKey256, "9029"}};
  onEveryPath([&] {
    for (const auto& c : cases) {
      Bytes plain = unhex(kPlain.substr(0, 32));
      const Bytes iv = unhex("000102030405060708090a0b0c0d0e0f");
      // A whole block is encrypted because the cipher leaves shorter input alone, yet two bytes
      // suffice for the vector: in CFB1 a ciphertext bit depends on earlier bits and its own
      // plaintext bit, never on later ones. The round trip below covers the remaining 14 bytes.
      const Bytes ct = encrypt(unhex(c.key), AesCipher::kModeCfb1, iv, plain);
      EXPECT_EQ(hexOf(ct).substr(0, 4), c.cipher16);
      EXPECT_EQ(hexOf(decrypt(unhex(c.key), AesCipher::kModeCfb1, iv, ct)), hexOf(plain));
    }
  });
}

TEST(AesVectors, Sp80038aCtrBigEndian) {
  struct Case {
    const std::string& key;
    const char* cipher;
  } cases[] = {
      {kKey128,
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {kKey192, "1abc932417521ca24f2b0459fe7e6e0b"},
      {kKey256, "601ec313775789a5b7a7f504bbf3d228"},
  };
  onEveryPath([&] {
    for (const auto& c : cases) {
      // Counter mode encrypts the counter whichever way the data flows, so a cipher initialised
      // for decryption must give the same keystream as one initialised for encryption.
      for (bool decryptDirection : {false, true}) {
        AesCipher cipher;
        setUp(cipher, unhex(c.key), AesCipher::kModeEcb, decryptDirection ? 0 : 1);
        const Bytes want = unhex(c.cipher);
        Bytes data = unhex(kPlain.substr(0, want.size() * 2));
        Bytes counter = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
        std::uint8_t ks[16];
        std::uint32_t pos = 0;
        // In uneven pieces: the position carries across calls.
        std::size_t done = 0;
        // For 64 bytes the pieces are 5, 11, 1 and the remaining 47: one ends exactly on a block
        // boundary and the next starts a new block with a single byte. For 16 bytes the last two
        // pieces are empty and must change nothing.
        for (std::size_t piece : {5u, 11u, 1u, 100u}) {
          const std::size_t n = std::min(piece, data.size() - done);
          cipher.ctrBigEndian(data.data() + done, n, counter.data(), 16, ks, &pos);
          done += n;
        }
        EXPECT_EQ(hexOf(data), c.cipher);
      }
    }
  });
}

// ---- OpenSSL as the peer ------------------------------------------------------

const EVP_CIPHER* evpCipher(int mode, std::size_t keyBytes) {
  // Modes other than CBC and ECB fall through to CFB1, and key sizes other than 16 and 24 bytes
  // select the 256-bit cipher. A new mode in the tests therefore needs its own case here.
  switch (mode) {
    case AesCipher::kModeCbc:
      return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case AesCipher::kModeEcb:
      return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    default:
      return keyBytes == 16 ? EVP_aes_128_cfb1() : keyBytes == 24 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
  }
}

Bytes openssl(const EVP_CIPHER* cipher, bool enc, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc);
  // With padding left on, EVP would add a full block to ECB and CBC output, turning 16 bytes into
  // 32, and the result could not match the unpadded block calls. With it off, those two modes need
  // input in whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The spare 32 bytes leave room for what the final call may write, and also give empty input a
  // non-null output pointer.
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

Bytes randomBytes(std::mt19937_64& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(AesOpenSsl, RandomBlocksInEveryModeAndKeySize) {
  // One generator runs through all the paths, so each path sees different keys and data, while the
  // fixed seed makes the whole sequence repeat on the next run.
  std::mt19937_64 rng(29);
  onEveryPath([&] {
    for (int mode : {AesCipher::kModeCbc, AesCipher::kModeEcb, AesCipher::kModeCfb1}) {
      for (std::size_t keyBytes : {16u, 24u, 32u}) {
        std::vector<std::size_t> lengths;
        // CFB1 runs the block cipher once per bit: 96 bytes already cost 768 block operations and
        // 1024 bytes would cost 8192, against 64 in the other two modes.
        const std::size_t top = mode == AesCipher::kModeCfb1 ? 96 : 1024;
        for (std::size_t n = 0; n <= top; n += 16) lengths.push_back(n);
        // Three more lengths below 1 MiB, rounded down to whole blocks (100 becomes 96), take CBC
        // and ECB far beyond the short runs above.
        if (mode != AesCipher::kModeCfb1)
          for (int i = 0; i < 3; ++i) lengths.push_back((rng() % (1 << 20)) / 16 * 16);
        for (std::size_t n : lengths) {
          const Bytes key = randomBytes(rng, keyBytes), iv = randomBytes(rng, 16);
          const Bytes plain = randomBytes(rng, n);
          const Bytes want = openssl(evpCipher(mode, keyBytes), true, key, iv, plain);
          const Bytes got = encrypt(key, mode, iv, plain);
          ASSERT_EQ(got, want) << "mode " << mode << " key " << keyBytes << " length " << n;
          // Decrypts the peer's ciphertext rather than our own, so an error shared by both
          // directions of the cipher cannot cancel itself out.
          ASSERT_EQ(decrypt(key, mode, iv, want), plain)
              << "mode " << mode << " key " << keyBytes << " length " << n;
        }
      }
    }
  });
}

// Decryption works on several independent blocks at once: every count of
// blocks around that width, written over its own input, and continued from
// one call to the next at a point inside such a group.
TEST(AesOpenSsl, DecryptionInPlaceAndInPieces) {
  std::mt19937_64 rng(31);
  onEveryPath([&] {
    for (int mode : {AesCipher::kModeCbc, AesCipher::kModeEcb})
      for (std::size_t keyBytes : {16u, 32u})
        for (std::size_t blocks = 1; blocks <= 13; ++blocks) {
          const Bytes key = randomBytes(rng, keyBytes), iv = randomBytes(rng, 16);
          const Bytes plain = randomBytes(rng, 16 * blocks);
          const Bytes cipher = openssl(evpCipher(mode, keyBytes), true, key, iv, plain);
          AesCipher c;
          setUp(c, key, mode, 0, iv);
          Bytes data = cipher;
          std::uint32_t n = 0;
          // In CBC each plaintext block needs the ciphertext block before it, and here the output
          // overwrites exactly those bytes. An implementation must keep them aside before it
          // writes, or every block after the first in a group could come out wrong.
          ASSERT_TRUE(c.decryptBlocks(data.data(), std::int64_t(data.size()) * 8, data.data(), n, nullptr));
          EXPECT_EQ(n, data.size());
          EXPECT_EQ(data, plain) << "in place, mode " << mode << " blocks " << blocks;

          // The chain goes on through the IV block from one call to the next.
          std::uint8_t chain[16];
          std::memcpy(chain, iv.data(), 16);
          Bytes out(cipher.size());
          // The split moves with the block count: 13 blocks divide into 5 and 8, and 2 into 1 and
          // 1. A single block goes entirely to the first call, so the second is made with zero
          // bits and must still succeed.
          const std::size_t first = 16 * (blocks / 3 + 1);
          ASSERT_TRUE(
              c.decryptBlocksIv(cipher.data(), std::int64_t(first) * 8, out.data(), n, chain, false, nullptr));
          ASSERT_TRUE(c.decryptBlocksIv(cipher.data() + first, std::int64_t(cipher.size() - first) * 8,
                                        out.data() + first, n, chain, false, nullptr));
          EXPECT_EQ(out, plain) << "in two calls, mode " << mode << " blocks " << blocks;
        }
  });
}

TEST(AesOpenSsl, CounterModes) {
  std::mt19937_64 rng(7);
  onEveryPath([&] {
    for (std::size_t keyBytes : {16u, 24u, 32u}) {
      for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 1024u, 4099u}) {
        const Bytes key = randomBytes(rng, keyBytes), counter0 = randomBytes(rng, 16);
        const Bytes plain = randomBytes(rng, n);
        AesCipher c;
        setUp(c, key, AesCipher::kModeEcb, 1);
        // Big-endian: OpenSSL's CTR mode is that counter.
        const EVP_CIPHER* ctr = keyBytes == 16   ? EVP_aes_128_ctr()
                                : keyBytes == 24 ? EVP_aes_192_ctr()
                                                 : EVP_aes_256_ctr();
        // Works on a copy of the counter, because the call advances it, while the peer and the
        // little-endian model below both need the starting value.
        Bytes data = plain, counter = counter0;
        std::uint8_t ks[16];
        std::uint32_t pos = 0;
        c.ctrBigEndian(data.data(), data.size(), counter.data(), 16, ks, &pos);
        if (n) {
          EXPECT_EQ(data, openssl(ctr, true, key, counter0, plain)) << n;
        }
        // Little-endian over the first counterLength bytes, incremented
        // before use: modelled with OpenSSL ECB over the counter sequence.
        for (std::uint32_t counterLength : {16u, 8u, 4u, 1u}) {
          Bytes model(n), cnt = counter0;
          for (std::size_t i = 0; i < n; i += 16) {
            // The break ends the carry at the first byte that does not wrap. Starting at ff 00, a
            // length of 4 gives 00 01, but a length of 1 gives 00 00, because the carry out of the
            // last counted byte is dropped. The 4099-byte case spans 257 blocks, so a one-byte
            // counter is certain to wrap.
            for (std::uint32_t k = 0; k < counterLength; ++k)
              if (++cnt[k] != 0) break;
            const Bytes block = openssl(evpCipher(AesCipher::kModeEcb, keyBytes), true, key, {}, cnt);
            for (std::size_t j = 0; j < 16 && i + j < n; ++j) model[i + j] = plain[i + j] ^ block[j];
          }
          Bytes le = plain, cnt2 = counter0;
          // A position of 16 means the keystream block is used up, so the first call must step the
          // counter and fill ks before it touches any data. The big-endian call above starts from
          // 0 instead.
          std::uint32_t used = 16;
          std::size_t done = 0;
          // With 17 bytes the pieces are 3, 14, 0 and 0; with 4099 they are 3, 20, 1 and 4075. The
          // return value must equal the bytes handed in, including 0 for an empty piece.
          for (std::size_t piece : {3u, 20u, 1u, 5000u}) {
            const std::size_t m = std::min(piece, n - done);
            EXPECT_EQ(c.ctrLittleEndian(le.data() + done, m, cnt2.data(), counterLength, ks, &used), m);
            done += m;
          }
          EXPECT_EQ(le, model) << "length " << n << " counterLength " << counterLength;
        }
      }
    }
  });
}

TEST(AesCounter, LittleEndianRefusesACounterLongerThanItsBlock) {
  AesCipher c;
  setUp(c, Bytes(16, 1), AesCipher::kModeEcb, 1);
  std::uint8_t data[32] = {}, counter[16] = {}, ks[16];
  std::uint32_t used = 16;
  // The refusal shows only in the returned count, so a caller has to compare it with the length
  // asked for. Position and data stay unchanged, which the next two checks confirm.
  EXPECT_EQ(c.ctrLittleEndian(data, sizeof data, counter, 17, ks, &used), 0u);
  EXPECT_EQ(used, 16u);
  EXPECT_EQ(hexOf(data, 32), std::string(64, '0'));
  // A short counter length still encrypts a whole 16-byte counter block.
  EXPECT_EQ(c.ctrLittleEndian(data, sizeof data, counter, 2, ks, &used), 32u);
  // The counter began at zero and is stepped before each block, so the two blocks of this 32-byte
  // call leave it at 2.
  EXPECT_EQ(counter[0], 2);
  // A position outside the keystream block is taken modulo 16.
  std::uint32_t pos = 35;
  std::uint8_t counter2[16] = {};
  c.ctrBigEndian(data, 4, counter2, 16, ks, &pos);
  // 35 modulo 16 is 3, and the four bytes move the position on to 7 without crossing a block
  // boundary.
  EXPECT_EQ(pos, 7u);
  AesCipher uninitialised;
  used = 16;
  EXPECT_EQ(uninitialised.ctrLittleEndian(data, 4, counter, 16, ks, &used), 0u);
}

// ---- the cipher's own rules -------------------------------------------------------

TEST(AesCipherRules, KeyBitsAndShortKeys) {
  AesCipher c;
  // The size before any setter is 256 bits. The buffer test below relies on this when it loads a
  // 32-byte key without calling setKeyBits.
  EXPECT_EQ(c.keyBits(), 256);
  struct {
    int in, out;
  } cases[] = {{0, 128}, {100, 128}, {128, 128}, {129, 192}, {192, 192}, {193, 256}, {1000, 256}};
  // A request is rounded up to the next AES size, and the size chosen is returned: 129 becomes 192
  // and 193 becomes 256. Anything beyond 256 is held at 256, so no request is refused.
  for (auto k : cases) EXPECT_EQ(c.setKeyBits(k.in), k.out) << k.in;

  // Ten bytes with a 128-bit size are those ten and six zeros; a long key
  // is cut.
  const Bytes ten = unhex("00010203040506070809");
  Bytes padded = ten;
  padded.resize(16, 0);
  const Bytes plain = unhex("00112233445566778899aabbccddeeff");
  AesCipher a;
  a.setKeyBits(128);
  a.setKeyBytes(ten.data(), 10);
  ASSERT_TRUE(a.init(AesCipher::kModeEcb, 1, nullptr));
  Bytes out(16);
  a.encryptBlocks(plain.data(), 128, out.data(), nullptr);
  EXPECT_EQ(out, encrypt(padded, AesCipher::kModeEcb, {}, plain));
  Bytes longKey = padded;
  // Bytes 16 to 39 become 0xEE. If any of them reached the key, the ciphertext would differ from
  // the one made with the first 16 bytes alone.
  longKey.resize(40, 0xEE);
  a.setKeyBytes(longKey.data(), 40);
  ASSERT_TRUE(a.init(AesCipher::kModeEcb, 1, nullptr));
  a.encryptBlocks(plain.data(), 128, out.data(), nullptr);
  EXPECT_EQ(out, encrypt(padded, AesCipher::kModeEcb, {}, plain));
}

TEST(AesCipherRules, ResultCodesAndMessages) {
  const Bytes key(16, 7), block(32, 1);
  Bytes out(32);
  std::uint32_t n = 99;
  {
    AesCipher c;
    io_test::RecordingLog log;
    // Negative results separate the kinds of misuse: -5 before init, -6 when initialised for
    // decryption, and -1 for a mode the block call does not handle. Zero stands for nothing
    // processed, as with null input.
    EXPECT_EQ(c.encryptBlocks(block.data(), 256, out.data(), nullptr), -5);
    EXPECT_FALSE(c.decryptBlocks(block.data(), 256, out.data(), n, &log));
    EXPECT_TRUE(log.has("E AES not initialized.")) << log.all();
    std::uint8_t iv[16] = {};
    // The two decryption calls word this error differently, so the messages are not
    // interchangeable and a log shows which call was made.
    EXPECT_FALSE(c.decryptBlocksIv(block.data(), 256, out.data(), n, iv, false, &log));
    EXPECT_TRUE(log.has("E AES not yet initialized.")) << log.all();
  }
  {
    AesCipher c;
    setUp(c, key, AesCipher::kModeCbc, 0);
    EXPECT_EQ(c.encryptBlocks(block.data(), 256, out.data(), nullptr), -6);
    setUp(c, key, AesCipher::kModeCbc, 1);
    io_test::RecordingLog log;
    EXPECT_FALSE(c.decryptBlocks(block.data(), 256, out.data(), n, &log));
    EXPECT_FALSE(log.lines.empty());
    EXPECT_EQ(c.encryptBlocks(nullptr, 256, out.data(), nullptr), 0);
    // 100 bits are less than one 128-bit block, so nothing is processed and no error code results.
    EXPECT_EQ(c.encryptBlocks(block.data(), 100, out.data(), nullptr), 0);
  }
  {
    AesCipher c;
    EXPECT_FALSE(c.init(5, 1, nullptr));
    EXPECT_FALSE(c.init(-1, 1, nullptr));
    // Mode 3 gets past init, unlike 5 and -1, and is turned down only when blocks are processed. A
    // successful init therefore does not prove that the mode can be used.
    setUp(c, key, 3, 1);
    EXPECT_EQ(c.encryptBlocks(block.data(), 256, out.data(), nullptr), -1);
    setUp(c, key, 3, 0);
    io_test::RecordingLog log;
    EXPECT_FALSE(c.decryptBlocks(block.data(), 256, out.data(), n, &log));
    EXPECT_TRUE(log.has("E AES invalid mode")) << log.all();
    EXPECT_TRUE(log.has("T mode=3")) << log.all();
    std::uint8_t iv[16] = {};
    // CFB1 works through decryptBlocks, as the vector test shows, but the form that takes an IV
    // block refuses it.
    setUp(c, key, AesCipher::kModeCfb1, 0);
    EXPECT_FALSE(c.decryptBlocksIv(block.data(), 256, out.data(), n, iv, false, &log));
    EXPECT_TRUE(log.has("E Invalid AES mode")) << log.all();
    setUp(c, key, AesCipher::kModeCbc, 0);
    // Null input counts as empty here: the call succeeds and reports zero bytes, so callers must
    // look at the count as well as the result.
    EXPECT_TRUE(c.decryptBlocks(nullptr, 256, out.data(), n, nullptr));
    EXPECT_EQ(n, 0u);
  }
}

TEST(AesCipherRules, IvBufferAndChainedDecryption) {
  const Bytes key = unhex(kKey128);
  const Bytes plain = unhex(kPlain);
  AesCipher c;
  setUp(c, key, AesCipher::kModeCbc, 1);
  ByteBuffer shortIv;
  shortIv.append("\x01\x02\x03\x04\x05", 5);
  Bytes out(64);
  // The caller's IV buffer is altered when it is too short: sixteen zeros are appended to the five
  // bytes, giving 21, and the first 16 are used, that is 01 to 05 and eleven zeros. A buffer that
  // already has 16 bytes or more keeps its size, like the 19-byte one below.
  EXPECT_EQ(c.encryptBlocksIv(plain.data(), 512, out.data(), shortIv, false), 512);
  EXPECT_EQ(shortIv.getSize(), 21u);
  Bytes iv = unhex("0102030405");
  iv.resize(16, 0);
  EXPECT_EQ(out, openssl(EVP_aes_128_cbc(), true, key, iv, plain));
  // The cipher's own IV still holds the starting value after four blocks, not the last ciphertext
  // block.
  EXPECT_EQ(hexOf(c.iv(), 16), hexOf(iv));
  ByteBuffer longIv;
  longIv.append(iv.data(), 16);
  longIv.append("xyz", 3);
  // This writes out again, but the first 16 bytes of longIv are the same IV, so out remains the
  // ciphertext that the decryption below works on.
  c.encryptBlocksIv(plain.data(), 512, out.data(), longIv, false);
  EXPECT_EQ(longIv.getSize(), 19u);

  // Two calls carry the chain through the IV block and equal one call.
  AesCipher d;
  // Set up once, outside the loop, so the key prepared by this single init has to serve each path
  // that is forced afterwards.
  setUp(d, key, AesCipher::kModeCbc, 0);
  onEveryPath([&] {
    std::uint8_t ivBlock[16];
    std::memcpy(ivBlock, iv.data(), 16);
    Bytes whole(64), parts(64);
    std::uint32_t n = 0;
    ASSERT_TRUE(d.decryptBlocksIv(out.data(), 512, whole.data(), n, ivBlock, false, nullptr));
    EXPECT_EQ(whole, plain);
    // After 64 bytes the IV block must hold the last ciphertext block, which starts at 48. This is
    // what lets the second half-length call below continue at byte 32 with no other state passed
    // in.
    EXPECT_EQ(hexOf(ivBlock, 16), hexOf(out.data() + 48, 16));
    std::memcpy(ivBlock, iv.data(), 16);
    ASSERT_TRUE(d.decryptBlocksIv(out.data(), 256, parts.data(), n, ivBlock, false, nullptr));
    ASSERT_TRUE(d.decryptBlocksIv(out.data() + 32, 256, parts.data() + 32, n, ivBlock, false, nullptr));
    EXPECT_EQ(parts, plain);
  });
}

TEST(AesCipherRules, BufferOperations) {
  const Bytes key = unhex(kKey256);
  AesCipher c;
  c.setKeyBytes(key.data(), 32);
  const Bytes plainV = unhex(kPlain);
  ByteBuffer plain;
  plain.append(plainV.data(), 64);
  plain.append("tail", 4);  // not a whole block

  // Unpadded: exactly the whole blocks.
  ByteBuffer* enc = c.encryptToNew(plain, nullptr);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->getSize(), 64u);
  EXPECT_EQ(Bytes(enc->getData(), enc->getData() + 64),
            openssl(EVP_aes_256_cbc(), true, key, Bytes(16, 0), plainV));
  ByteBuffer* dec = c.decryptPaddedToNew(*enc, nullptr);  // no padding there: drops bytes
  delete dec;
  ByteBuffer plainOut;
  EXPECT_TRUE(c.decryptInto(*enc, plainOut, nullptr));
  EXPECT_TRUE(plainOut.equalsBytes(plainV.data(), 64));
  delete enc;

  // Padded both ways, through each form.
  ByteBuffer* p = c.encryptPaddedToNew(plain, nullptr);
  ASSERT_NE(p, nullptr);
  // 68 bytes leave 4 in the last block, so 12 padding bytes bring the size to 80.
  EXPECT_EQ(p->getSize(), 80u);
  ByteBuffer into;
  EXPECT_TRUE(c.encryptPaddedInto(plain, into, nullptr));
  EXPECT_TRUE(into.equals(*p));
  ByteBuffer* back = c.decryptPaddedToNew(*p, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->equals(plain));
  ByteBuffer back2;
  EXPECT_TRUE(c.decryptPaddedInto(*p, back2, nullptr));
  EXPECT_TRUE(back2.equals(plain));
  std::uint8_t ivBlock[16] = {};
  c.init(AesCipher::kModeCbc, 0, nullptr);
  ByteBuffer* back3 = c.decryptPaddedWithIvToNew(*p, ivBlock, nullptr);
  EXPECT_TRUE(back3->equals(plain));
  delete back3;
  delete back;
  delete p;

  // With an IV buffer.
  c.init(AesCipher::kModeCbc, 1, nullptr);
  ByteBuffer ivb;
  ivb.append(plainV.data(), 16);
  ByteBuffer* pv = c.encryptPaddedWithIvToNew(plain, ivb, nullptr);
  ASSERT_NE(pv, nullptr);
  c.init(AesCipher::kModeCbc, 0, nullptr);
  std::uint8_t iv2[16];
  std::memcpy(iv2, plainV.data(), 16);
  ByteBuffer* rv = c.decryptWithIvToNew(*pv, iv2, nullptr);
  // This form decrypts but does not unpad, so all 80 bytes come back and only the first 68 are
  // compared with the input.
  EXPECT_EQ(rv->getSize(), 80u);
  EXPECT_TRUE(std::memcmp(rv->getData(), plain.getData(), 68) == 0);
  delete rv;
  delete pv;

  // Empty input: empty results, nothing touched.
  ByteBuffer empty, untouched;
  untouched.append("x", 1);
  io_test::RecordingLog log;
  ByteBuffer* e = c.decryptPaddedToNew(empty, &log);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getSize(), 0u);
  EXPECT_TRUE(log.has("I Input data size is 0.")) << log.all();
  delete e;
  // Empty input gets no padding block of its own. Had one been written, the size checked next
  // would have changed.
  EXPECT_TRUE(c.encryptPaddedInto(empty, untouched, nullptr));
  EXPECT_EQ(untouched.getSize(), 1u);

  // A wrong key: no error, other bytes; when unpadding leaves nothing the
  // sizes are logged.
  ByteBuffer oneBlock;
  // Sixteen 0x10 bytes are a complete padding block with no data before it, so decryption yields
  // 16 bytes and unpadding removes them all. That gives the two sizes expected in the log.
  oneBlock.appendRepeated(0x10, 16);
  AesCipher e2;
  e2.setKeyBytes(key.data(), 32);
  e2.setPaddingScheme(0);
  ByteBuffer ct;
  ASSERT_TRUE(e2.init(AesCipher::kModeEcb, 1, nullptr));
  // Makes 16 bytes of room first, because encryptBlocks writes through the raw pointer and cannot
  // change the size of the buffer.
  ct.appendRepeated(0, 16);
  e2.encryptBlocks(oneBlock.getData(), 128, ct.getData(), nullptr);
  e2.setKeyBytes(key.data(), 32);
  io_test::RecordingLog log2;
  // The cipher was last initialised for encryption, so this form has to switch the direction
  // itself.
  ByteBuffer* r = e2.decryptPaddedToNew(ct, &log2);
  EXPECT_EQ(r->getSize(), 0u);
  EXPECT_TRUE(log2.has("T outSizeBeforeUnpadding=16")) << log2.all();
  EXPECT_TRUE(log2.has("T outSizeAfterUnpadding=0")) << log2.all();
  delete r;
}

TEST(AesCipherRules, ExpandedKeyDumpAndSettings) {
  AesCipher c;
  setUp(c, unhex(kKey128), AesCipher::kModeEcb, 1);
  io_test::RecordingLog log;
  c.dumpExpandedKey(&log);
  // The words of FIPS-197 appendix A.1: w[4] and w[39]; round 10 is not
  // dumped.
  EXPECT_TRUE(log.has("C expandedKey")) << log.all();
  EXPECT_TRUE(log.has("T k_1_0=0xa0fafe17")) << log.all();
  EXPECT_TRUE(log.has("T k_9_3=0x575c006e")) << log.all();
  EXPECT_FALSE(log.hasPrefix("T k_10_")) << log.all();
  // Nine rounds of four words make 36 lines, and two more frame them. Word w[39] is the last one,
  // since 9 * 4 + 3 is 39.
  EXPECT_EQ(log.lines.size(), 2u + 9 * 4);
  AesSettings s;
  c.setKeyBits(192);
  c.fillSettings(s);
  EXPECT_STREQ(s.name, "ferrowind");
  EXPECT_EQ(s.keyBits, 192);
  AesCipher d;
  // Settings pass through the same rounding as setKeyBits, so 150 arrives as 192.
  s.keyBits = 150;
  s.mode = 1;
  d.applySettings(s);
  EXPECT_EQ(d.keyBits(), 192);
  EXPECT_EQ(d.mode(), 1);
}

// ---- the password string form ------------------------------------------------------

std::string md5Hex(const std::string& s) {
  unsigned char d[16];
  EVP_Digest(s.data(), s.size(), d, nullptr, EVP_md5(), nullptr);
  return hexOf(d, 16);
}

std::string b64Peer(const std::string& s) {
  // Base64 turns each started group of three bytes into four characters, so 32 bytes need 44. The
  // extra byte takes the terminator that EVP_EncodeBlock writes but does not count, and the resize
  // below removes it.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string randomText(std::mt19937_64& rng, std::size_t n, bool utf8) {
  static const char* kPieces[] = {"é", "ü", "€", "ß", "日本", "\xF0\x9F\x98\x80"};
  std::string s;
  // The length is a minimum. A multi-byte piece is added whole, so the text can run up to five
  // bytes over but never ends inside a character.
  while (s.size() < n) {
    if (utf8 && rng() % 4 == 0)
      s += kPieces[rng() % 6];
    else
      s += static_cast<char>(' ' + rng() % 95);
  }
  return s;
}

// The openssl command on the text with one PKCS #7 padding added here (the
// command adds the second).
std::string opensslEnc(const ScratchDir& dir, const char* cipher, const std::string& keyHex,
                       const std::string& text) {
  std::string padded = text;
  // The padding is 1 to 16 bytes, never 0: 20 bytes get 12 and 32 bytes get 16. Since the result
  // is already whole blocks, the command adds another full block, so 20 bytes of text end as 48
  // bytes of ciphertext.
  const std::size_t pad = 16 - text.size() % 16;
  padded.append(pad, static_cast<char>(pad));
  io_test::writeBytes(dir / "in", padded);
  // Key and IV are passed as raw hex, so the command derives nothing from a passphrase and writes
  // no salt header, and its output can be compared byte for byte.
  const std::string cmd = std::string("openssl enc -") + cipher + " -K " + keyHex +
                          " -iv 00000000000000000000000000000000 -in '" + (dir / "in") + "' -out '" +
                          (dir / "out") + "' 2>&1";
  const std::string msg = io_test::shell(cmd);
  EXPECT_EQ(msg, "");
  return io_test::readAll(dir / "out");
}

TEST(AesStringForm, MatchesTheOpensslCommand) {
  ScratchDir dir("aesenc");
  ASSERT_TRUE(dir.ok());
  std::mt19937_64 rng(2029);
  for (int i = 0; i < 40; ++i) {
    const bool utf8 = i % 2 == 1;
    const std::string text = randomText(rng, rng() % 101, utf8);
    const std::string password = i % 7 == 0 ? "" : randomText(rng, 1 + rng() % 20, utf8);
    SCOPED_TRACE("text [" + text + "] password [" + password + "]");
    // Empty text encrypts to nothing in this form, whereas the command would still produce two
    // padding blocks. The skip comes after both random draws, so it does not shift the later
    // rounds.
    if (text.empty()) continue;
    const std::string want = opensslEnc(dir, "aes-128-cbc", md5Hex(password), text);
    EXPECT_EQ(want.size(), 16 * (text.size() / 16 + 2));
    TextBuffer t(text.c_str());
    EXPECT_TRUE(AesStringCrypt::encryptText(password.c_str(), t));
    EXPECT_EQ(std::string(t.getString()), b64Peer(want));
    EXPECT_TRUE(AesStringCrypt::decryptText(password.c_str(), t, nullptr));
    EXPECT_EQ(std::string(t.getString()), text);

    // The 256-bit key is the MD5 of the password followed by the MD5 of its Base64 text, 16 bytes
    // each. Its first half is thus the whole key of the 128-bit form above.
    const std::string want256 =
        opensslEnc(dir, "aes-256-cbc", md5Hex(password) + md5Hex(b64Peer(password)), text);
    ByteBuffer out;
    ASSERT_TRUE(AesStringCrypt::encryptBytes(256, password.c_str(), text.data(),
                                             static_cast<std::uint32_t>(text.size()), out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), want256);
    ByteBuffer back;
    ASSERT_TRUE(AesStringCrypt::decryptBytes(256, password.c_str(), out.getData(), out.getSize(), back));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.getData()), back.getSize()), text);
  }
}

TEST(AesStringForm, EdgeCases) {
  ByteBuffer out;
  out.append("junk", 4);
  // The output is replaced, not appended to: the four bytes already there are gone although
  // nothing was encrypted.
  EXPECT_TRUE(AesStringCrypt::encryptBytes(128, "pw", "", 0, out));
  EXPECT_EQ(out.getSize(), 0u);
  EXPECT_FALSE(AesStringCrypt::encryptBytes(128, nullptr, "a", 1, out));
  EXPECT_FALSE(AesStringCrypt::decryptBytes(128, "pw", nullptr, 1, out));
  for (std::uint32_t n : {1u, 15u, 16u, 17u, 32u}) {
    const std::string in(n, 'q');
    ASSERT_TRUE(AesStringCrypt::encryptBytes(128, "pw", in.data(), n, out));
    // Two paddings make the size depend on whole blocks only: 1 and 15 bytes give 32, 16 and 17
    // give 48, and 32 gives 64.
    EXPECT_EQ(out.getSize(), 16 * (n / 16 + 2)) << n;
    ByteBuffer back;
    ASSERT_TRUE(AesStringCrypt::decryptBytes(128, "pw", out.getData(), out.getSize(), back));
    EXPECT_TRUE(back.equalsBytes(in.data(), n)) << n;
  }
  // The byte form has no check: a wrong password gives other bytes.
  ASSERT_TRUE(AesStringCrypt::encryptBytes(128, "right", "secret", 6, out));
  ByteBuffer other;
  EXPECT_TRUE(AesStringCrypt::decryptBytes(128, "wrong", out.getData(), out.getSize(), other));
  EXPECT_FALSE(other.equalsBytes("secret", 6));
  // Empty text is left alone.
  TextBuffer empty;
  EXPECT_TRUE(AesStringCrypt::encryptText("pw", empty));
  EXPECT_EQ(empty.getSize(), 0u);
  EXPECT_TRUE(AesStringCrypt::decryptText("pw", empty, nullptr));
  // The multi-form text decrypts through its ANSI form.
  TextBuffer t("the secret text");
  ASSERT_TRUE(AesStringCrypt::encryptText("right", t));
  MultiFormText m;
  // Both the stored form and the plaintext are ASCII, so reading the result as UTF-8 compares the
  // same characters.
  m.setAnsi(t.getString());
  EXPECT_TRUE(AesStringCrypt::decryptMultiFormText("right", m, nullptr));
  EXPECT_STREQ(m.getUtf8(), "the secret text");
}

// A stored ciphertext decrypted with a wrong password stays as it was, and
// the call says it failed; so do texts this form did not make. The right
// password then still gives the text back.
TEST(AesStringForm, AFailedDecryptionLeavesTheCiphertext) {
  TextBuffer t("the secret text");
  ASSERT_TRUE(AesStringCrypt::encryptText("right", t));
  const std::string stored = t.getString();
  io_test::RecordingLog log;
  // The inner padding always fills the last block, so the outer one is always a full block of 0x10
  // bytes, which a wrong password fails to reproduce. Here 15 characters take one inner byte and
  // then sixteen outer ones.
  EXPECT_FALSE(AesStringCrypt::decryptText("wrong", t, &log));
  EXPECT_EQ(std::string(t.getString()), stored);
  EXPECT_TRUE(log.has("E Wrong password, or not a text encrypted in this form.")) << log.all();
  // Many wrong passwords, every one refused (the last block must decrypt to
  // sixteen 0x10 bytes).
  std::mt19937_64 rng(65);
  for (int i = 0; i < 300; ++i) {
    const std::string wrong = "pw" + std::to_string(rng());
    EXPECT_FALSE(AesStringCrypt::decryptText(wrong.c_str(), t, nullptr)) << wrong;
    // Fatal on purpose: the same buffer serves every round and the final decryption, so once it
    // has changed, later results would mean nothing.
    ASSERT_EQ(std::string(t.getString()), stored) << wrong;
  }
  MultiFormText m;
  m.setAnsi(stored.c_str());
  EXPECT_FALSE(AesStringCrypt::decryptMultiFormText("wrong", m, nullptr));
  EXPECT_EQ(std::string(m.getUtf8()), stored);
  // Texts that are no ciphertext of this form, and no password.
  for (const char* text : {"====", "not base64 at all!", "YWJj", "AAAAAAAAAAAAAAAAAAAAAA=="}) {
    TextBuffer odd(text);
    io_test::RecordingLog oddLog;
    EXPECT_FALSE(AesStringCrypt::decryptText("right", odd, &oddLog)) << text;
    EXPECT_STREQ(odd.getString(), text);
    EXPECT_TRUE(oddLog.hasPrefix("E ")) << text;
  }
  EXPECT_FALSE(AesStringCrypt::decryptText(nullptr, t, nullptr));
  EXPECT_EQ(std::string(t.getString()), stored);
  EXPECT_TRUE(AesStringCrypt::decryptText("right", t, nullptr));
  EXPECT_STREQ(t.getString(), "the secret text");
}

// An encryption that fails never leaves the plaintext where the caller
// asked for the ciphertext, and says it failed.
TEST(AesStringForm, AFailedEncryptionNeverLeavesThePlaintext) {
  TextBuffer t("the secret text");
  EXPECT_FALSE(AesStringCrypt::encryptText(nullptr, t));
  // A failed encryption empties the buffer, whereas a failed decryption keeps it. Losing the text
  // is preferred to passing it on unencrypted.
  EXPECT_EQ(t.getSize(), 0u);
  for (long nth = 1; nth < 40; ++nth) {
    TextBuffer u("the secret text");
    bool ok;
    {
      // Only the encryption runs under the failing allocator. The text is built before this scope
      // and checked after it, so a failure cannot strike the test's own buffers.
      alloc_testing::ScopedFailNth fail(static_cast<std::uint64_t>(nth));
      ok = AesStringCrypt::encryptText("pw", u);
    }
    // Each round fails a later allocation. Once nth exceeds what the call needs, it succeeds, and
    // the result must then be a complete ciphertext that decrypts back.
    if (!ok) {
      EXPECT_EQ(u.getSize(), 0u) << nth;
      continue;
    }
    EXPECT_STRNE(u.getString(), "the secret text") << nth;
    EXPECT_TRUE(AesStringCrypt::decryptText("pw", u, nullptr)) << nth;
    EXPECT_STREQ(u.getString(), "the secret text") << nth;
  }
}

TEST(AesStringForm, PasswordKeys) {
  ByteBuffer key;
  PasswordKey::fromText("pässword", key);
  ASSERT_EQ(key.getSize(), 32u);
  EXPECT_EQ(hexOf(key.getData(), 32), md5Hex("pässword") + md5Hex(b64Peer("pässword")));
  // From a multi-form text in a code page: the bytes in that page.
  MultiFormText m;
  m.setUtf8("pässword");
  // In this page the second letter is the single byte 0xE4, while UTF-8 uses two bytes, so one
  // password yields different keys. Encryption and decryption must therefore agree on the page.
  // The key buffer is reused and each call replaces its content.
  PasswordKey::fromMultiFormText(m, 28591, key);
  EXPECT_EQ(hexOf(key.getData(), 32), md5Hex("p\xE4ssword") + md5Hex(b64Peer("p\xE4ssword")));
  PasswordKey::fromMultiFormText(m, 65001, key);
  EXPECT_EQ(hexOf(key.getData(), 32), md5Hex("pässword") + md5Hex(b64Peer("pässword")));
}

}  // namespace
