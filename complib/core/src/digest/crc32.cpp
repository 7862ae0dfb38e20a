// CRC-32: one shared, reference-counted table; slicing by 16 for short
// blocks, three pieces side by side for long ones. A processor-specific
// path, when there is one, takes the long stretch of a block first.
#include "complib/core/checksum.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "digest/checksum_paths.h"
#include "digest/crc32_constants.h"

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
using digest::kPolynomial;
using digest::kReflectedPolynomial;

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

// From this length on, the portable code works on three pieces at once.
constexpr std::size_t kThreeWayMinimum = 4096;

std::uint32_t crcUpdate(const Crc32Table* table, std::uint32_t reg, const unsigned char* p,
                        std::size_t n) {
  const digest::Crc32Path& path = digest::crc32Path();
  if (path.update) {
    const std::size_t taken = path.update(reg, p, n);
    p += taken;
    n -= taken;
  }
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

}  // namespace complib
