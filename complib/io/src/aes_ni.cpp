// The AES path on the processor's AES instructions (x86-64). Round keys
// come from the same schedule as the table path, so both give the same
// results; decryption takes the equivalent inverse cipher's schedule, which
// is what the decryption instruction expects. Independent blocks (ECB both
// ways, CBC decryption) run eight at a time so the instruction's latency is
// covered.
#include "aes_core.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Lets single functions use AES and SSE4.1 instructions while the rest is built for the baseline
// processor. A function using these intrinsics needs the mark, and it may run only after usable
// has returned true.
#define COMPLIB_AESNI_TARGET __attribute__((target("aes,sse4.1")))

namespace complib::aes {

namespace {

// Fifteen entries hold the largest schedule: 14 rounds for a 256-bit key plus the initial round
// key.
struct Keys {
  __m128i k[15];
  int rounds;
};

// Schedule words keep the first key byte on top, but the instructions want key bytes in memory
// order. Bytes 00 01 02 03 are the word 0x00010203, swapped to 0x03020100, which a little-endian
// register holds as 00 01 02 03 again. _mm_set_epi32 takes the highest word first, hence w[3]
// before w[0].
COMPLIB_AESNI_TARGET inline void loadKeys(const Schedule& s, Keys& out) {
  out.rounds = s.rounds;
  for (int r = 0; r <= s.rounds; ++r) {
    const std::uint32_t* w = s.rk + 4 * r;
    out.k[r] =
        _mm_set_epi32(static_cast<int>(__builtin_bswap32(w[3])), static_cast<int>(__builtin_bswap32(w[2])),
                      static_cast<int>(__builtin_bswap32(w[1])), static_cast<int>(__builtin_bswap32(w[0])));
  }
}

// With 10 rounds, k[0] is XORed in, k[1] to k[9] go through full rounds and k[10] through the last
// one, which has no MixColumns step.
COMPLIB_AESNI_TARGET inline __m128i encrypt1(const Keys& k, __m128i x) {
  x = _mm_xor_si128(x, k.k[0]);
  for (int r = 1; r < k.rounds; ++r) x = _mm_aesenc_si128(x, k.k[r]);
  return _mm_aesenclast_si128(x, k.k[k.rounds]);
}

// Walks the round keys backwards and needs an inverted schedule: _mm_aesdec_si128 expects keys 1
// to rounds - 1 after InvMixColumns, while the first and last stay plain.
COMPLIB_AESNI_TARGET inline __m128i decrypt1(const Keys& k, __m128i x) {
  x = _mm_xor_si128(x, k.k[k.rounds]);
  for (int r = k.rounds - 1; r >= 1; --r) x = _mm_aesdec_si128(x, k.k[r]);
  return _mm_aesdeclast_si128(x, k.k[0]);
}

constexpr std::size_t kLanes = 8;

// The lane loop sits inside the round loop, so the eight instructions of a round do not wait for
// one another. Running each block to its end first would lose that.
template <bool Encrypt>
COMPLIB_AESNI_TARGET inline void run8(const Keys& k, __m128i* x) {
  if (Encrypt) {
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], k.k[0]);
    for (int r = 1; r < k.rounds; ++r)
      for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesenc_si128(x[j], k.k[r]);
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesenclast_si128(x[j], k.k[k.rounds]);
  } else {
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], k.k[k.rounds]);
    for (int r = k.rounds - 1; r >= 1; --r)
      for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdec_si128(x[j], k.k[r]);
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdeclast_si128(x[j], k.k[0]);
  }
}

// Takes groups of eight, then single blocks: 19 blocks run as 8, 8 and 3. A group is loaded
// completely before it is stored, so in and out may be the same memory.
template <bool Encrypt>
COMPLIB_AESNI_TARGET void ecb(const Schedule& s, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  Keys k;
  loadKeys(s, k);
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __m128i x[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j)
      x[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + j)));
    run8<Encrypt>(k, x);
    for (std::size_t j = 0; j < kLanes; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)), x[j]);
  }
  for (; i < n; ++i) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    x = Encrypt ? encrypt1(k, x) : decrypt1(k, x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), x);
  }
}

COMPLIB_AESNI_TARGET void ecbEncrypt(const Schedule& s, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t n) {
  ecb<true>(s, in, out, n);
}

COMPLIB_AESNI_TARGET void ecbDecrypt(const Schedule& s, const std::uint8_t* in, std::uint8_t* out,
                                     std::size_t n) {
  ecb<false>(s, in, out, n);
}

// Each block needs the ciphertext of the one before it, so this loop cannot use run8.
COMPLIB_AESNI_TARGET void cbcEncrypt(const Schedule& s, std::uint8_t iv[16], const std::uint8_t* in,
                                     std::uint8_t* out, std::size_t n) {
  Keys k;
  loadKeys(s, k);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (std::size_t i = 0; i < n; ++i) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    chain = encrypt1(k, _mm_xor_si128(p, chain));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), chain);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

// Each plaintext block needs only its own and the preceding ciphertext, both known in advance, so
// groups of eight are possible. With n at 0 the iv is written back unchanged.
COMPLIB_AESNI_TARGET void cbcDecrypt(const Schedule& s, std::uint8_t iv[16], const std::uint8_t* in,
                                     std::uint8_t* out, std::size_t n) {
  Keys k;
  loadKeys(s, k);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __m128i c[kLanes], x[kLanes];
    // The ciphertext is kept in c because x is decrypted in place and the store below may
    // overwrite the input. c[0] to c[6] serve the XOR within the group, and c[7] becomes the chain
    // for the next.
    for (std::size_t j = 0; j < kLanes; ++j)
      x[j] = c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + j)));
    run8<false>(k, x);
    x[0] = _mm_xor_si128(x[0], chain);
    for (std::size_t j = 1; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], c[j - 1]);
    chain = c[kLanes - 1];
    for (std::size_t j = 0; j < kLanes; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)), x[j]);
  }
  for (; i < n; ++i) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    const __m128i p = _mm_xor_si128(decrypt1(k, c), chain);
    chain = c;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), p);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

// Both features the target attribute names are tested, since the compiler may use either in these
// functions.
bool usable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

const Path kAesNiPath = {"aesni", usable, ecbEncrypt, ecbDecrypt, cbcEncrypt, cbcDecrypt};

}  // namespace

// The extern declaration in aes_core.h gives this constant external linkage; a namespace-level
// const would otherwise be local to its file.
const Path* const kHardwarePath = &kAesNiPath;

}  // namespace complib::aes

#else

namespace complib::aes {
// A null pointer makes canRun false, so bestPath falls back to the table path.
const Path* const kHardwarePath = nullptr;
}  // namespace complib::aes

#endif
