// CRC-32 and Adler-32.
//
// CRC-32: one shared, reference-counted table; slicing by 16 for short
// blocks, three pieces side by side for long ones, and carry-less multiply
// folding on x86-64 processors that have it. Adler-32: sums reduced once
// per run of 5552 bytes, with an AVX2 path on x86-64.
#include "complib/core/checksum.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define COMPLIB_X86_DISPATCH 1
#endif

namespace complib {

namespace detail {

// Slice 0 is the standard byte-at-a-time table; slice k gives the effect of
// a byte followed by k zero bytes, so sixteen bytes are folded per step.
struct Crc32Table {
  mutable std::atomic<std::uint32_t> refs{0};
  std::uint32_t slice[16][256];
  // zeroShift[k] is x^(8 * 2^k) modulo the polynomial (bit-reflected): the
  // effect of 2^k zero bytes on the register, for joining the checksums of
  // pieces worked on side by side.
  std::uint32_t zeroShift[64];
};

}  // namespace detail

namespace {

using detail::Crc32Table;

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;  // in normal (MSB-first) form
constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;

// The published table, holding one reference of its own.
std::atomic<Crc32Table*> g_table{nullptr};
// Threads that may be reading g_table's pointer without a counted
// reference: those taking a reference, and one-shot checksums that use the
// table for the length of the call. Releasing the table waits for them.
std::atomic<unsigned> g_readers{0};
// Serialises building and releasing; never held while checksumming.
std::mutex g_buildLock;

// a * b modulo the polynomial, both bit-reflected (x^0 in the top bit).
std::uint32_t multiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if (a & bit)
      product ^= b;
    b = (b & 1) ? (b >> 1) ^ kReflectedPolynomial : b >> 1;  // b * x
  }
  return product;
}

// The register after n zero bytes, starting from reg.
std::uint32_t shiftByZeros(const Crc32Table* t, std::uint32_t reg, std::size_t n) {
  for (int k = 0; n != 0; ++k, n >>= 1)
    if (n & 1)
      reg = multiplyModP(reg, t->zeroShift[k]);
  return reg;
}

Crc32Table* buildTable() {
  auto* t = new (std::nothrow) Crc32Table;
  if (!t)
    return nullptr;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = reflectBits(i, 8) << 24;
    for (int k = 0; k < 8; ++k)
      r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    t->slice[0][i] = reflectBits(r, 32);
  }
  for (int s = 1; s < 16; ++s)
    for (int i = 0; i < 256; ++i) {
      std::uint32_t prev = t->slice[s - 1][i];
      t->slice[s][i] = (prev >> 8) ^ t->slice[0][prev & 0xFF];
    }
  t->zeroShift[0] = 0x00800000u;  // x^8; in reflected form x^0 is the top bit
  for (int k = 1; k < 64; ++k)
    t->zeroShift[k] = multiplyModP(t->zeroShift[k - 1], t->zeroShift[k - 1]);
  return t;
}

void release(const Crc32Table* t) {
  if (t && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete t;
}

// Publishes a table when none is published. Returns the table with one
// reference counted for the caller (null when memory ran out).
Crc32Table* buildAndPublish() {
  std::lock_guard<std::mutex> lock(g_buildLock);
  if (Crc32Table* t = g_table.load(std::memory_order_acquire)) {
    // Publication and release both happen under the lock, so the table
    // cannot go away while we count our reference.
    t->refs.fetch_add(1, std::memory_order_relaxed);
    return t;
  }
  Crc32Table* t = buildTable();
  if (!t)
    return nullptr;
  t->refs.store(2, std::memory_order_relaxed);  // the published one and ours
  g_table.store(t, std::memory_order_seq_cst);
  return t;
}

// A counted reference to the shared table, building it when needed.
Crc32Table* acquire() {
  g_readers.fetch_add(1, std::memory_order_seq_cst);
  Crc32Table* t = g_table.load(std::memory_order_seq_cst);
  if (t)
    t->refs.fetch_add(1, std::memory_order_relaxed);
  g_readers.fetch_sub(1, std::memory_order_release);
  return t ? t : buildAndPublish();
}

inline std::uint32_t load32le(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap32(v);
  return v;
}

std::uint32_t crcBitwise(std::uint32_t reg, const unsigned char* p, std::size_t n) {
  while (n--) {
    reg ^= *p++;
    for (int k = 0; k < 8; ++k)
      reg = (reg >> 1) ^ (kReflectedPolynomial & (0u - (reg & 1u)));
  }
  return reg;
}

// Carry-less multiply folding (the method of Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel
// 2009), for processors that have the instruction. The constants are powers
// of x modulo the polynomial, worked out at compile time in the bit-reflected
// form the folding needs.

// x^e mod P (P = x^32 + 0x04C11DB7), as a 32-bit remainder.
constexpr std::uint32_t xPowMod(unsigned e) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < e; ++i)
    r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
  return r;
}

constexpr std::uint64_t reflect64(std::uint64_t v, unsigned n) {
  std::uint64_t out = 0;
  for (unsigned k = 0; k < n; ++k)
    if (v & (std::uint64_t{1} << k))
      out |= std::uint64_t{1} << (n - 1 - k);
  return out;
}

// A folding constant: x^e mod P, reflected and shifted into the 33-bit
// position the reflected products expect.
constexpr std::uint64_t foldConstant(unsigned e) {
  return reflect64(xPowMod(e), 32) << 1;
}

// floor(x^64 / P) for the Barrett reduction, reflected over 33 bits.
constexpr std::uint64_t barrettQuotient() {
  std::uint64_t q = 0;
  // Long division of x^64 by P over GF(2), one quotient bit at a time.
  std::uint64_t rHigh = 1;  // bit 64 of the remainder, kept apart
  std::uint64_t r = 0;      // bits 63..0
  for (int i = 64; i >= 32; --i) {
    bool top = (i == 64) ? (rHigh & 1) : ((r >> i) & 1);
    if (top) {
      q |= std::uint64_t{1} << (i - 32);
      // Subtract P * x^(i-32): P has bits 32 and the low 32.
      if (i == 64)
        rHigh = 0;
      else
        r ^= std::uint64_t{1} << i;
      r ^= std::uint64_t{kPolynomial} << (i - 32);
    }
  }
  return reflect64(q, 33);
}

constexpr std::uint64_t kFold512Low = foldConstant(4 * 128 + 32);
constexpr std::uint64_t kFold512High = foldConstant(4 * 128 - 32);
constexpr std::uint64_t kFold128Low = foldConstant(128 + 32);
constexpr std::uint64_t kFold128High = foldConstant(128 - 32);
constexpr std::uint64_t kFold64 = foldConstant(64);
constexpr std::uint64_t kReflectedPoly33 = reflect64(0x100000000ull | kPolynomial, 33);
constexpr std::uint64_t kBarrett = barrettQuotient();

static_assert(kReflectedPoly33 == 0x1DB710641ull);
static_assert(kBarrett == 0x1F7011641ull);

std::atomic<bool> g_hardwareAllowed{true};

#ifdef COMPLIB_X86_DISPATCH

bool clmulPresent() {
  static const bool present = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return present;
}

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CLMUL_TARGET inline __m128i load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// acc times x^(the lane distance), plus the next block: both 64-bit halves
// are multiplied by their constant in k and the products added.
CLMUL_TARGET inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds n bytes (n >= 64 and a multiple of 16) into the register.
CLMUL_TARGET std::uint32_t crcClmul(std::uint32_t reg,
                                                                 const unsigned char* p,
                                                                 std::size_t n) {
  // Four lanes of 128 bits, folded forward by 512 bits per step.
  __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = load128(p + 16);
  __m128i x3 = load128(p + 32);
  __m128i x4 = load128(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (n >= 64) {
    x1 = fold(x1, k, load128(p));
    x2 = fold(x2, k, load128(p + 16));
    x3 = fold(x3, k, load128(p + 32));
    x4 = fold(x4, k, load128(p + 48));
    p += 64;
    n -= 64;
  }
  // Four lanes into one, then the remaining 16-byte blocks.
  k = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  while (n >= 16) {
    x1 = fold(x1, k, load128(p));
    p += 16;
    n -= 16;
  }
  // 128 bits down to 64, then to 32 with a Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  k = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), t);
  k = _mm_set_epi64x(static_cast<long long>(kBarrett), static_cast<long long>(kReflectedPoly33));
  t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, k, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef CLMUL_TARGET

#else

bool clmulPresent() {
  return false;
}

#endif

// From this length on, the portable code works on three pieces at once.
constexpr std::size_t kThreeWayMinimum = 4096;

std::uint32_t crcUpdate(const Crc32Table* table, std::uint32_t reg, const unsigned char* p,
                        std::size_t n) {
#ifdef COMPLIB_X86_DISPATCH
  if (n >= 64 && g_hardwareAllowed.load(std::memory_order_relaxed) && clmulPresent()) {
    const std::size_t whole = n & ~std::size_t{15};
    reg = crcClmul(reg, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  if (!table)
    return crcBitwise(reg, p, n);
  const auto& t = table->slice;
  if (n >= kThreeWayMinimum) {
    // Three pieces side by side, so that the table lookups of one do not
    // wait for the other two; the three registers are joined at the end
    // (the register is linear: the register after A then B is the register
    // after A shifted by |B| zero bytes, XOR the register of B from 0).
    const std::size_t len = n / 3 & ~std::size_t{7};
    const unsigned char* q = p + len;
    const unsigned char* r = q + len;
    std::uint32_t r0 = reg, r1 = 0, r2 = 0;
    for (std::size_t i = 0; i < len; i += 8) {
      std::uint32_t a0 = load32le(p + i) ^ r0, b0 = load32le(p + i + 4);
      std::uint32_t a1 = load32le(q + i) ^ r1, b1 = load32le(q + i + 4);
      std::uint32_t a2 = load32le(r + i) ^ r2, b2 = load32le(r + i + 4);
      r0 = t[7][a0 & 0xFF] ^ t[6][(a0 >> 8) & 0xFF] ^ t[5][(a0 >> 16) & 0xFF] ^ t[4][a0 >> 24] ^
           t[3][b0 & 0xFF] ^ t[2][(b0 >> 8) & 0xFF] ^ t[1][(b0 >> 16) & 0xFF] ^ t[0][b0 >> 24];
      r1 = t[7][a1 & 0xFF] ^ t[6][(a1 >> 8) & 0xFF] ^ t[5][(a1 >> 16) & 0xFF] ^ t[4][a1 >> 24] ^
           t[3][b1 & 0xFF] ^ t[2][(b1 >> 8) & 0xFF] ^ t[1][(b1 >> 16) & 0xFF] ^ t[0][b1 >> 24];
      r2 = t[7][a2 & 0xFF] ^ t[6][(a2 >> 8) & 0xFF] ^ t[5][(a2 >> 16) & 0xFF] ^ t[4][a2 >> 24] ^
           t[3][b2 & 0xFF] ^ t[2][(b2 >> 8) & 0xFF] ^ t[1][(b2 >> 16) & 0xFF] ^ t[0][b2 >> 24];
    }
    reg = shiftByZeros(table, shiftByZeros(table, r0, len) ^ r1, len) ^ r2;
    p += 3 * len;
    n -= 3 * len;
  }
  while (n >= 16) {
    std::uint32_t a = load32le(p) ^ reg;
    std::uint32_t b = load32le(p + 4);
    std::uint32_t c = load32le(p + 8);
    std::uint32_t d = load32le(p + 12);
    reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    n -= 16;
  }
  while (n--)
    reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

}  // namespace

std::uint32_t reflectBits(std::uint32_t value, unsigned n) {
  if (n > 32)
    n = 32;
  std::uint32_t out = 0;
  for (unsigned k = 0; k < n; ++k)
    if (value & (1u << k))
      out |= 1u << (n - 1 - k);
  return out;
}

void ensureCrc32Table() {
  release(acquire());
}

void freeCrc32Table() {
  std::lock_guard<std::mutex> lock(g_buildLock);
  Crc32Table* t = g_table.exchange(nullptr, std::memory_order_seq_cst);
  if (!t)
    return;
  // A reader that saw the old pointer either counted its reference already
  // or is still inside its short window; wait for the window to close.
  while (g_readers.load(std::memory_order_seq_cst) != 0)
    std::this_thread::yield();
  release(t);
}

Crc32::Crc32() : table_(acquire()) {}

Crc32::Crc32(const Crc32& other) : reg_(other.reg_), table_(other.table_) {
  if (table_)
    table_->refs.fetch_add(1, std::memory_order_relaxed);
}

Crc32& Crc32::operator=(const Crc32& other) {
  if (this != &other) {
    if (other.table_)
      other.table_->refs.fetch_add(1, std::memory_order_relaxed);
    release(table_);
    table_ = other.table_;
    reg_ = other.reg_;
  }
  return *this;
}

Crc32::~Crc32() {
  release(table_);
}

void Crc32::update(const void* data, std::size_t length) {
  if (!data || length == 0)
    return;
  reg_ = crcUpdate(table_, reg_, static_cast<const unsigned char*>(data), length);
}

std::uint32_t crc32WithTextGuess(const void* data, std::int32_t length,
                                 std::uint16_t* textFlag) {
  if (length <= 0 || !data)
    return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  const auto n = static_cast<std::size_t>(length);

  // Use the published table for the length of the call without counting a
  // reference; a release waits until we leave.
  g_readers.fetch_add(1, std::memory_order_seq_cst);
  const Crc32Table* t = g_table.load(std::memory_order_seq_cst);
  std::uint32_t reg;
  if (t) {
    reg = crcUpdate(t, 0xFFFFFFFFu, p, n);
    g_readers.fetch_sub(1, std::memory_order_release);
  } else {
    g_readers.fetch_sub(1, std::memory_order_release);
    Crc32 crc;  // builds and holds the table
    crc.update(p, n);
    reg = ~crc.getValue();
  }

  if (textFlag) {
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < n; ++i)
      ++counts[p[i]];
    std::uint32_t binary = 0, text = 0;
    for (int b = 0; b < 256; ++b) {
      if (b <= 6 || b >= 128)
        binary += counts[b];
      else
        text += counts[b];
    }
    *textFlag = (text / 4 < binary) ? 1 : 0;
  }
  return ~reg;
}

namespace {

constexpr std::uint32_t kAdlerBase = 65521;
// The largest run for which the sums cannot overflow 32 bits before they
// are reduced (the bound zlib uses). Reducing once per run gives the same
// result as reducing after every byte.
constexpr std::size_t kAdlerRun = 5552;

void adlerPortable(std::uint32_t& a, std::uint32_t& b, const unsigned char* p, std::size_t length) {
  while (length > 0) {
    std::size_t n = length < kAdlerRun ? length : kAdlerRun;
    length -= n;
    while (n >= 16) {
      for (int i = 0; i < 16; ++i) {
        a += p[i];
        b += a;
      }
      p += 16;
      n -= 16;
    }
    while (n--) {
      a += *p++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
}

#ifdef COMPLIB_X86_DISPATCH

bool avx2Present() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}

// 32 bytes per step. Over a run of L bytes, A grows by the byte sum and B
// by L times the starting A plus every byte weighted by the number of
// bytes from it to the end of the run. Per step the byte sums go into s1,
// the weighted sums within the 32 bytes into s2, and the sums of the
// earlier steps into prev (weighted by 32 at the end).
__attribute__((target("avx2"))) void adlerAvx2(std::uint32_t& a, std::uint32_t& b,
                                               const unsigned char*& p, std::size_t& length) {
  constexpr std::size_t kRun = kAdlerRun / 32 * 32;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
                                           19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
                                           4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (length >= 32) {
    const std::size_t n = (length < kRun ? length : kRun) & ~std::size_t{31};
    __m256i s1 = zero, s2 = zero, prev = zero;
    for (std::size_t i = 0; i < n; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      prev = _mm256_add_epi32(prev, s1);
      s1 = _mm256_add_epi32(s1, _mm256_sad_epu8(v, zero));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    alignas(32) std::uint32_t l1[8], lp[8], l2[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l1), s1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lp), prev);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l2), s2);
    std::uint64_t sum1 = 0, sumPrev = 0, sum2 = 0;
    for (int i = 0; i < 8; ++i) {
      sum1 += l1[i];
      sumPrev += lp[i];
      sum2 += l2[i];
    }
    const std::uint64_t bb = b + std::uint64_t{a} * n + 32 * sumPrev + sum2;
    a = static_cast<std::uint32_t>((a + sum1) % kAdlerBase);
    b = static_cast<std::uint32_t>(bb % kAdlerBase);
    p += n;
    length -= n;
  }
}

#endif

}  // namespace

std::uint32_t Adler32::update(std::uint32_t value, const void* data, std::size_t length) {
  if (!data || length == 0)
    return value;
  std::uint32_t a = (value & 0xFFFF) % kAdlerBase;
  std::uint32_t b = (value >> 16) % kAdlerBase;
  const auto* p = static_cast<const unsigned char*>(data);
#ifdef COMPLIB_X86_DISPATCH
  if (length >= 64 && g_hardwareAllowed.load(std::memory_order_relaxed) && avx2Present())
    adlerAvx2(a, b, p, length);
#endif
  adlerPortable(a, b, p, length);
  return (b << 16) | a;
}

namespace detail {

bool allowChecksumHardware(bool allowed) {
  return g_hardwareAllowed.exchange(allowed);
}

bool checksumHardwareActive() {
#ifdef COMPLIB_X86_DISPATCH
  return g_hardwareAllowed.load() && (clmulPresent() || avx2Present());
#else
  return false;
#endif
}

}  // namespace detail

}  // namespace complib
