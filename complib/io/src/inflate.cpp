// The inflate engine: block headers, code tables and the decoding loops.
//
// Decode tables are arrays of 32-bit entries:
//   bits 0-7    the bits the entry takes at its level, extra bits included:
//               a length or distance code and its extra bits go in one
//               step; for a link to a sub-table, the root's index bits
//   bits 8-11   the code's own bits at this level (the extra bits follow
//               them); for a link, the sub-table's index bits
//   bit 12      a link to a sub-table at the value's offset
//   bit 13      the end of the block
//   bit 14      a pattern that is no valid symbol
//   bit 15      any of the three above (one test finds them all)
//   bits 16-31  the value: a length or distance base, a code-length symbol
//               or a link's offset (no length base reaches bit 31; distance
//               bases may, their table never tests it)
// Literals in the literal/length table have bit 31 set and a layout of
// their own: bits 8-15 the literal, bits 16-23 a second literal, bits 24-27
// the first literal's code bits, bits 28-29 how many literals the entry
// holds (1 or 2). A root entry holds two when the codes of both fit in its
// index bits; bits 0-7 are then the bits of both.
// The literal/length root has 11 index bits, the distance root 8, the
// code-length code 7 (its codes are never longer).
//
// Two loops share the state. The careful one takes bits a byte at a time
// and can stop anywhere between two chunks. The fast one runs while at
// least kFastInput input bytes remain: it refills the 64-bit bit buffer
// with one unaligned load and no branch, takes up to three literal entries
// (up to six literals) per refill, a length and its distance without
// another one (Deflate64 may need a second), looks the next entry up before
// copying a match, checks input and output room once per round instead of
// per symbol, and copies matches in 16-byte pieces (8-byte words when
// they start 8 to 15 bytes back). Both write
// decoded bytes into the linear window and write the window out whenever
// the output reaches a multiple of windowSize, which is where a circular
// window of that size would be emptied.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "complib/core/checksum.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/io/inflate.h"
#include "complib/io/testing/inflate_testing.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace complib {

namespace {

constexpr std::uint32_t kLink = 0x1000;
constexpr std::uint32_t kEob = 0x2000;
constexpr std::uint32_t kBad = 0x4000;
constexpr std::uint32_t kExceptional = 0x8000;
constexpr std::uint32_t kLiteral = 0x80000000u;
constexpr std::uint32_t kOneLiteral = 1u << 28;
constexpr std::uint32_t kTwoLiterals = 2u << 28;

constexpr unsigned kLitRoot = 11;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kClRoot = 7;
constexpr std::uint32_t kLitMask = (1u << kLitRoot) - 1;
constexpr std::uint32_t kDistMask = (1u << kDistRoot) - 1;
// Room for the root and a sub-table of the largest size (4 or 7 index
// bits) for every symbol: more than any code can use.
constexpr std::size_t kLitTableSize = (1u << kLitRoot) + 288 * (1u << (15 - kLitRoot));
constexpr std::size_t kDistTableSize = (1u << kDistRoot) + 32 * (1u << (15 - kDistRoot));

// Bytes past a match that word-wide copies may write.
constexpr std::size_t kSlack = 64;
// Input the fast loop needs ahead of it: three refills of at most 7 bytes
// each, the last loading 8.
constexpr std::ptrdiff_t kFastInput = 32;

constexpr std::uint32_t entryBits(std::uint32_t e) {
  return e & 0xFF;
}
constexpr std::uint32_t codeBits(std::uint32_t e) {
  return (e >> 8) & 0xF;
}
constexpr std::uint32_t entryValue(std::uint32_t e) {
  return e >> 16;
}
// What a symbol decodes to before its code length is known: flags and
// value, and in the low byte the number of extra bits.
constexpr std::uint32_t payload(std::uint32_t flags, std::uint32_t value, std::uint32_t extra = 0) {
  return flags | value << 16 | extra;
}
// The entry of a symbol whose code takes len bits at its level (literal:
// a literal of the literal/length table).
constexpr std::uint32_t makeEntry(std::uint32_t p, std::uint32_t len, bool literal = false) {
  if (literal) return p | len << 24 | len;
  return (p & ~0xFFFu) | len << 8 | (len + (p & 0xFF));
}
constexpr std::uint32_t literalByte(std::uint32_t e) {
  return (e >> 8) & 0xFF;
}
constexpr std::uint32_t literalCount(std::uint32_t e) {
  return (e >> 28) & 3;
}
constexpr std::uint32_t firstLiteralBits(std::uint32_t e) {
  return (e >> 24) & 0xF;
}
constexpr std::uint32_t kBadPayload = payload(kBad | kExceptional, 0);

constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// What each symbol decodes to, without its length.
struct SymbolPayloads {
  std::uint32_t lit[288];
  std::uint32_t dist[32];
};

SymbolPayloads makePayloads(bool deflate64) {
  SymbolPayloads p{};
  for (std::uint32_t s = 0; s < 256; ++s) p.lit[s] = kLiteral | kOneLiteral | s << 8;
  p.lit[256] = payload(kEob | kExceptional, 0);
  for (std::uint32_t s = 257; s < 286; ++s) p.lit[s] = payload(0, kLengthBase[s - 257], kLengthExtra[s - 257]);
  if (deflate64) p.lit[285] = payload(0, 3, 16);
  p.lit[286] = p.lit[287] = kBadPayload;
  for (std::uint32_t s = 0; s < 32; ++s) p.dist[s] = payload(0, kDistBase[s], kDistExtra[s]);
  if (!deflate64) p.dist[30] = p.dist[31] = kBadPayload;
  return p;
}

const SymbolPayloads& payloadsFor(bool deflate64) {
  static const SymbolPayloads p32 = makePayloads(false);
  static const SymbolPayloads p64 = makePayloads(true);
  return deflate64 ? p64 : p32;
}

struct ByteReversal {
  std::uint8_t r[256];
};
constexpr ByteReversal makeByteReversal() {
  ByteReversal t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = 0;
    for (unsigned b = 0; b < 8; ++b) v |= ((i >> b) & 1u) << (7 - b);
    t.r[i] = static_cast<std::uint8_t>(v);
  }
  return t;
}
constexpr ByteReversal kByteReversal = makeByteReversal();

// The low len bits of code in reverse order.
inline unsigned reverseCode(unsigned code, unsigned len) {
  const unsigned r16 = static_cast<unsigned>(kByteReversal.r[code & 0xFF]) << 8 | kByteReversal.r[code >> 8 & 0xFF];
  return r16 >> (16 - len);
}

enum class BuildResult { Ok, Empty, Bad };

// Literal pairs: a root literal whose code leaves room for the next code,
// when that is a literal too, becomes an entry of both. The entries are read
// from a copy of the singles, so that no load waits on a store. No branch
// per entry: which entries pair up follows no pattern a predictor could
// learn. Every entry's low byte is below 32.
void pairLiterals(const std::uint32_t* single, std::uint32_t* table, std::size_t n, unsigned rootBits) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t e = single[i];
    const std::uint32_t first = entryBits(e);
    const std::uint32_t e2 = single[i >> first];
    const std::uint32_t both = first + entryBits(e2);
    const std::uint32_t pair = (e & 0x8F00FF00u) | kTwoLiterals | literalByte(e2) << 16 | both;
    // All ones where both are literals and fit, from arithmetic alone
    // (a conditional here becomes a branch the predictor misses).
    const std::uint32_t fits =
        (0u - ((e & e2) >> 31)) & (0u - static_cast<std::uint32_t>((both - rootBits - 1) >> 31));
    table[i] = e ^ ((e ^ pair) & fits);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, eight entries at a time (n a multiple of 8).
__attribute__((target("avx2"))) void pairLiteralsAvx2(const std::uint32_t* single, std::uint32_t* table,
                                                      std::size_t n, unsigned rootBits) {
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i keep = _mm256_set1_epi32(static_cast<int>(0x8F00FF00u));
  const __m256i two = _mm256_set1_epi32(static_cast<int>(kTwoLiterals));
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(rootBits + 1));
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::size_t i = 0; i < n; i += 8) {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(single + i));
    const __m256i first = _mm256_and_si256(e, lowByte);
    const __m256i e2 =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(single), _mm256_srlv_epi32(index, first), 4);
    const __m256i both = _mm256_add_epi32(first, _mm256_and_si256(e2, lowByte));
    const __m256i pair = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(e, keep), two),
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(e2, 8), lowByte), 16), both));
    const __m256i fits = _mm256_and_si256(_mm256_srai_epi32(_mm256_and_si256(e, e2), 31),
                                          _mm256_srai_epi32(_mm256_sub_epi32(both, limit), 31));
    const __m256i out = _mm256_xor_si256(e, _mm256_and_si256(_mm256_xor_si256(e, pair), fits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(table + i), out);
    index = _mm256_add_epi32(index, eight);
  }
}
#endif

// Fills a decode table from code lengths. Over-subscribed sets are refused;
// an incomplete set only when allowSingle and it is one code of length 1
// (its other pattern decodes to kBad); a set with no codes gives a table of
// kBad entries (Empty). The table must hold tableSize entries. literals:
// the literal/length table, whose symbols below 256 are literals, paired in
// root entries where two codes fit.
BuildResult buildTable(const std::uint8_t* lens, unsigned n, const std::uint32_t* payloads, unsigned rootBits,
                       std::uint32_t* table, std::size_t tableSize, bool allowSingle, bool literals = false,
                       bool wide = false) {
  unsigned count[16] = {};
  unsigned maxLen = 0;
  for (unsigned s = 0; s < n; ++s) {
    ++count[lens[s]];
    if (lens[s] > maxLen) maxLen = lens[s];
  }
  const std::size_t rootSize = std::size_t{1} << rootBits;
  if (maxLen == 0) {
    std::fill(table, table + rootSize, makeEntry(kBadPayload, 1));
    return BuildResult::Empty;
  }
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return BuildResult::Bad;
  }
  if (left > 0 && !(allowSingle && maxLen == 1)) return BuildResult::Bad;
  if (left > 0) std::fill(table, table + rootSize, makeEntry(kBadPayload, 1));

  // Canonical codes, bit-reversed for a least-significant-bit-first buffer.
  // Symbols sorted by code length (a counting sort keeps the symbol order
  // within a length, which is the canonical order).
  unsigned next[16] = {};
  unsigned offset[17] = {};
  unsigned code = 0;
  count[0] = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
    offset[len + 1] = offset[len] + count[len];
  }
  std::uint16_t rev[320];
  std::uint16_t sorted[320];
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    rev[s] = static_cast<std::uint16_t>(reverseCode(next[len]++, len));
    sorted[offset[len]++] = static_cast<std::uint16_t>(s);
  }
  // offset[len] now ends the codes of length len, and starts those of
  // len + 1.

  // The root, one length at a time: the table so far covers the codes of
  // up to len bits, so doubling it (the new top bit means nothing to them)
  // gives their entries at len + 1 bits, and the codes of len + 1 bits
  // then go in with one store each. Indexes that are prefixes of longer
  // codes hold leftovers until the links below replace them; an
  // incomplete set's patterns without a code keep the kBad filling.
  {
    const unsigned rootLen = std::min(maxLen, rootBits);
    std::size_t size = 1;
    for (unsigned len = 1; len <= rootLen; ++len) {
      std::memcpy(table + size, table, size * sizeof(std::uint32_t));
      size *= 2;
      for (unsigned k = offset[len - 1]; k < offset[len]; ++k) {
        const unsigned s = sorted[k];
        table[rev[s]] = makeEntry(payloads[s], len, literals && s < 256);
      }
    }
    for (; size < rootSize; size *= 2) std::memcpy(table + size, table, size * sizeof(std::uint32_t));
  }

  // Sub-tables: the longest code under each root prefix sets the size.
  // Only the prefixes of long codes are visited (a few dozen, against
  // thousands of root entries).
  if (maxLen > rootBits) {
    std::uint8_t subMax[1u << kLitRoot];
    for (unsigned k = offset[rootBits]; k < offset[maxLen]; ++k) subMax[rev[sorted[k]] & (rootSize - 1)] = 0;
    for (unsigned k = offset[rootBits]; k < offset[maxLen]; ++k) {
      const unsigned s = sorted[k];
      const unsigned prefix = rev[s] & (rootSize - 1);
      subMax[prefix] = std::max<std::uint8_t>(subMax[prefix], lens[s]);
    }
    std::size_t used = rootSize;
    for (unsigned k = offset[rootBits]; k < offset[maxLen]; ++k) {
      const unsigned prefix = rev[sorted[k]] & (rootSize - 1);
      if (!subMax[prefix]) continue;
      const unsigned subBits = subMax[prefix] - rootBits;
      subMax[prefix] = 0;  // linked
      if (used + (std::size_t{1} << subBits) > tableSize) return BuildResult::Bad;
      table[prefix] = kLink | kExceptional | static_cast<std::uint32_t>(used) << 16 | subBits << 8 | rootBits;
      used += std::size_t{1} << subBits;
    }
    for (unsigned k = offset[rootBits]; k < offset[maxLen]; ++k) {
      const unsigned s = sorted[k];
      const unsigned len = lens[s];
      const std::uint32_t root = table[rev[s] & (rootSize - 1)];
      const unsigned subBits = codeBits(root);
      const std::size_t base = entryValue(root);
      const unsigned subLen = len - rootBits;
      const std::uint32_t e = makeEntry(payloads[s], subLen, literals && s < 256);
      for (std::size_t i = rev[s] >> rootBits; i < (std::size_t{1} << subBits); i += std::size_t{1} << subLen)
        table[base + i] = e;
    }
  }
  if (literals) {
    std::uint32_t single[1u << kLitRoot];
    std::memcpy(single, table, rootSize * sizeof(std::uint32_t));
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide && rootSize % 8 == 0) {
      pairLiteralsAvx2(single, table, rootSize, rootBits);
      return BuildResult::Ok;
    }
#endif
    (void)wide;
    pairLiterals(single, table, rootSize, rootBits);
  }
  return BuildResult::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared fixed tables

namespace {

struct FixedTables {
  std::uint32_t lit32[1u << kLitRoot];
  std::uint32_t dist32[1u << kDistRoot];
  std::uint32_t lit64[1u << kLitRoot];
  std::uint32_t dist64[1u << kDistRoot];
};

FixedTables makeFixedTables() {
  FixedTables t{};
  std::uint8_t lens[288];
  for (unsigned s = 0; s < 144; ++s) lens[s] = 8;
  for (unsigned s = 144; s < 256; ++s) lens[s] = 9;
  for (unsigned s = 256; s < 280; ++s) lens[s] = 7;
  for (unsigned s = 280; s < 288; ++s) lens[s] = 8;
  std::uint8_t dl[32];
  std::memset(dl, 5, sizeof dl);
  buildTable(lens, 288, payloadsFor(false).lit, kLitRoot, t.lit32, 1u << kLitRoot, false, true);
  buildTable(dl, 32, payloadsFor(false).dist, kDistRoot, t.dist32, 1u << kDistRoot, false);
  buildTable(lens, 288, payloadsFor(true).lit, kLitRoot, t.lit64, 1u << kLitRoot, false, true);
  buildTable(dl, 32, payloadsFor(true).dist, kDistRoot, t.dist64, 1u << kDistRoot, false);
  return t;
}

// The data is made once (a function-local static: thread-safe) and never
// freed; the published pointer is what the library's clean-up withdraws.
const FixedTables& fixedData() {
  static const FixedTables tables = makeFixedTables();
  return tables;
}

std::atomic<const FixedTables*> publishedFixed{nullptr};

const FixedTables* acquireFixedTables() {
  const FixedTables* t = publishedFixed.load(std::memory_order_acquire);
  if (!t) {
    t = &fixedData();
    publishedFixed.store(t, std::memory_order_release);
  }
  return t;
}

}  // namespace

void freeFixedHuffmanTables() {
  publishedFixed.store(nullptr, std::memory_order_release);
}

bool fixedHuffmanTablesPublished() {
  return publishedFixed.load(std::memory_order_acquire) != nullptr;
}

// ---------------------------------------------------------------------------
// The decoder

namespace {

enum State : std::uint32_t {
  stHeader = 0,
  stBlockHeader = 1,
  stDynamicHeader = 2,
  stCodeLengthCodes = 3,
  stCodeLengths = 4,
  stRepeat = 5,
  stLiteralLength = 6,
  stLengthExtra = 7,
  stDistanceCode = 8,
  stDistanceExtra = 9,
  stStoredLengths = 10,
  stStoredData = 12,
  stTrailer = 13,
  stDone = 14,
  stFailed = 15,
};

#if defined(__GNUC__)
#define INFLATE_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define INFLATE_ALWAYS_INLINE inline
#endif

INFLATE_ALWAYS_INLINE std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
INFLATE_ALWAYS_INLINE void store64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}
// 16 bytes in one load and one store (one vector register where there is
// one).
INFLATE_ALWAYS_INLINE void copy16(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint8_t t[16];
  std::memcpy(t, src, 16);
  std::memcpy(dst, t, 16);
}
INFLATE_ALWAYS_INLINE void store16(std::uint8_t* p, std::uint32_t v) {
  const std::uint16_t h = static_cast<std::uint16_t>(v);
  std::memcpy(p, &h, 2);
}

// Copies len bytes (at least 1) from dist bytes back; may write up to 47
// bytes past the end. Where the match overlaps itself (dist < len) the
// copy reads bytes it wrote, as a match repeats them; the overlap is dealt
// with once, by the choice of step.
INFLATE_ALWAYS_INLINE void copyMatch(std::uint8_t* dst, std::size_t dist, std::size_t len) {
  const std::uint8_t* src = dst - dist;
  std::uint8_t* const end = dst + len;
  if (dist >= 16) {
    // Every 16 bytes read were written before: three pieces cover most
    // matches, longer ones go on 32 bytes at a time.
    copy16(dst, src);
    copy16(dst + 16, src + 16);
    copy16(dst + 32, src + 32);
    dst += 48;
    src += 48;
    while (dst < end) {
      copy16(dst, src);
      copy16(dst + 16, src + 16);
      dst += 32;
      src += 32;
    }
  } else if (dist >= 8) {
    // Every word read was written before: five words cover most matches.
    store64(dst, load64(src));
    store64(dst + 8, load64(src + 8));
    store64(dst + 16, load64(src + 16));
    store64(dst + 24, load64(src + 24));
    store64(dst + 32, load64(src + 32));
    dst += 40;
    src += 40;
    while (dst < end) {
      store64(dst, load64(src));
      store64(dst + 8, load64(src + 8));
      dst += 16;
      src += 16;
    }
  } else if (dist == 1) {
    // One byte repeated: 32 bytes a step from a 16-byte pattern.
    std::uint8_t v[16];
    std::memset(v, *src, 16);
    do {
      std::memcpy(dst, v, 16);
      std::memcpy(dst + 16, v, 16);
      dst += 32;
    } while (dst < end);
  } else {
    // A period of 2 to 7 bytes. Each word stored dist bytes after the
    // last gives dist more right bytes, until a whole number of periods of
    // at least 8 bytes is there; from then on words are read that far
    // back and every byte of them is right.
    const std::size_t period = (8 + dist - 1) / dist * dist;
    std::uint8_t* const patternEnd = dst + period;
    do {
      store64(dst, load64(src));
      dst += dist;
      src += dist;
    } while (dst < patternEnd && dst < end);
    src = dst - period;
    while (dst < end) {
      store64(dst, load64(src));
      dst += 8;
      src += 8;
    }
  }
}

// The decoding loop each decoder runs, chosen once per process (tests may
// choose another).
enum class LoopPath : int { Best = 0, Careful = 1, Portable = 2, Bmi2 = 3 };
std::atomic<int> forcedLoop{0};

bool cpuHasBmi2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

// Where decoded bytes are made: in the output's room where it offers one
// (Best: when the chunk makes it worth it; Direct: always), or always in
// the decoder's own buffer.
enum class OutputPath : int { Best = 0, Window = 1, Direct = 2 };
std::atomic<int> forcedOutput{0};

OutputPath outputPathInUse() {
  return static_cast<OutputPath>(forcedOutput.load(std::memory_order_relaxed));
}

bool cpuHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

LoopPath loopInUse() {
  const auto forced = static_cast<LoopPath>(forcedLoop.load(std::memory_order_relaxed));
  if (forced != LoopPath::Best) return forced;
  return cpuHasBmi2() ? LoopPath::Bmi2 : LoopPath::Portable;
}

}  // namespace

namespace inflate_testing {

std::vector<std::string> usableLoops() {
  std::vector<std::string> names;
  if (cpuHasBmi2()) names.emplace_back("bmi2");
  names.emplace_back("portable");
  names.emplace_back("careful");
  return names;
}

std::string currentLoop() {
  switch (loopInUse()) {
    case LoopPath::Careful:
      return "careful";
    case LoopPath::Bmi2:
      return "bmi2";
    default:
      return "portable";
  }
}

bool forceLoop(std::string_view name) {
  LoopPath p;
  if (name == "careful") {
    p = LoopPath::Careful;
  } else if (name == "portable") {
    p = LoopPath::Portable;
  } else if (name == "bmi2" && cpuHasBmi2()) {
    p = LoopPath::Bmi2;
  } else {
    return false;
  }
  forcedLoop.store(static_cast<int>(p), std::memory_order_relaxed);
  return true;
}

void useBestLoop() {
  forcedLoop.store(static_cast<int>(LoopPath::Best), std::memory_order_relaxed);
}

std::vector<std::string> outputPaths() {
  return {"direct", "window"};
}

bool forceOutputPath(std::string_view name) {
  OutputPath p;
  if (name == "best") {
    p = OutputPath::Best;
  } else if (name == "direct") {
    p = OutputPath::Direct;
  } else if (name == "window") {
    p = OutputPath::Window;
  } else {
    return false;
  }
  forcedOutput.store(static_cast<int>(p), std::memory_order_relaxed);
  return true;
}

void useBestOutputPath() {
  forcedOutput.store(static_cast<int>(OutputPath::Best), std::memory_order_relaxed);
}

}  // namespace inflate_testing

// The fast loop, compiled once for every processor and once for those with
// BMI2 (shifts by a register without the count register, bit-field
// extraction), each for both window sizes.
struct InflateDecoder::Fast {
  template <bool kD64>
  static INFLATE_ALWAYS_INLINE int run(InflateDecoder& d, const std::uint8_t*& inRef, const std::uint8_t* end,
                                       const Sink& sink, LogSink& log);

  static int portable32(InflateDecoder& d, const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink,
                        LogSink& log) {
    return run<false>(d, in, end, sink, log);
  }
  static int portable64(InflateDecoder& d, const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink,
                        LogSink& log) {
    return run<true>(d, in, end, sink, log);
  }
#if defined(__x86_64__) && defined(__GNUC__)
  __attribute__((target("bmi2"))) static int bmi2_32(InflateDecoder& d, const std::uint8_t*& in,
                                                     const std::uint8_t* end, const Sink& sink, LogSink& log) {
    return run<false>(d, in, end, sink, log);
  }
  __attribute__((target("bmi2"))) static int bmi2_64(InflateDecoder& d, const std::uint8_t*& in,
                                                     const std::uint8_t* end, const Sink& sink, LogSink& log) {
    return run<true>(d, in, end, sink, log);
  }
#endif
};

// Returns 1 to go on in the careful loop (state_ says where), 0 on an error
// (already logged).
//
// The bit count lives in the low byte of bitsLeft: taking an entry's bits
// subtracts the whole entry, whose low byte is the number of bits, and the
// borrow into the upper bytes is never looked at. Bits of the buffer above
// the count are either zero or the input's next bits, so a refill may OR
// the same bits in again.
template <bool kD64>
INFLATE_ALWAYS_INLINE int InflateDecoder::Fast::run(InflateDecoder& d, const std::uint8_t*& inRef,
                                                    const std::uint8_t* end, const Sink& sink, LogSink& log) {
  constexpr std::size_t kMaxMatch = kD64 ? 65538 : 258;
  const std::uint8_t* in = inRef;
  if (end - in < kFastInput) return 1;
  const std::uint8_t* const inLimit = end - kFastInput;
  std::uint64_t bitBuf = d.bitBuf_;
  std::uint32_t bitsLeft = d.bitCount_;
  const std::uint32_t* const lit = d.litTable_;
  const std::uint32_t* const dist = d.distTable_;
  std::uint8_t* win = d.window_;
  // A round starting below roomLimit has room for two literals and the
  // longest match with its overshoot.
  std::size_t roomLimit = d.capacity_ - kMaxMatch - kSlack;
  std::size_t pos = d.pos_;
  std::size_t outLimit = std::min(d.boundary_, roomLimit);
  std::uint64_t outBase = d.outBase_;
  // What a failed write of the full window reports: 4 after a literal, 6
  // after a match.
  int flushError = 4;
  int result = 1;

// 56 to 63 bits in the buffer, no branch.
#define INFLATE_REFILL()                             \
  do {                                               \
    bitBuf |= load64(in) << (bitsLeft & 63);         \
    in += 7 - ((bitsLeft >> 3) & 7);                 \
    bitsLeft |= 56;                                  \
  } while (0)
#define INFLATE_TAKE(e)        \
  do {                         \
    bitBuf >>= ((e) & 63);     \
    bitsLeft -= (e);           \
  } while (0)

  // Every round ends with a refill and the next entry looked up, so the
  // lookup runs beside the round's stores and copy; a round that stops
  // before taking that entry's bits leaves them in the buffer.
  std::uint32_t e = 0;
  bool looked = false;
  for (;;) {
    if (pos >= outLimit) [[unlikely]] {
      d.pos_ = pos;
      if (pos >= d.boundary_ && !d.flushBoundaries(sink, flushError, log)) {
        result = 0;
        break;
      }
      if (pos >= roomLimit) {
        d.slide(sink);
        win = d.window_;
        roomLimit = d.capacity_ - kMaxMatch - kSlack;
        pos = d.pos_;
        outBase = d.outBase_;
      }
      outLimit = std::min(d.boundary_, roomLimit);
    }
    if (in >= inLimit) [[unlikely]]
      break;
    if (!looked) [[unlikely]] {
      INFLATE_REFILL();
      e = lit[bitBuf & kLitMask];
      looked = true;
    }
    if (e & kLiteral) {
      // Three entries of one or two literals take at most 45 of the 56
      // bits. Two bytes are stored for every entry; pos moves by the
      // number of literals.
      INFLATE_TAKE(e);
      std::uint32_t next = lit[bitBuf & kLitMask];
      store16(win + pos, e >> 8);
      pos += literalCount(e);
      e = next;
      if (e & kLiteral) {
        INFLATE_TAKE(e);
        next = lit[bitBuf & kLitMask];
        store16(win + pos, e >> 8);
        pos += literalCount(e);
        e = next;
        if (e & kLiteral) {
          INFLATE_TAKE(e);
          store16(win + pos, e >> 8);
          pos += literalCount(e);
          INFLATE_REFILL();
          e = lit[bitBuf & kLitMask];
          flushError = 4;
          continue;
        }
      }
      flushError = 4;
      // The entry was looked up with bits that were there; the refill
      // leaves them as they are. A full window is written out before what
      // follows the literals.
      INFLATE_REFILL();
      if (pos >= outLimit) continue;
    }
    if (e & kExceptional) [[unlikely]] {
      if (e & kLink) {
        INFLATE_TAKE(e);
        e = lit[entryValue(e) + (bitBuf & ((1u << codeBits(e)) - 1))];
        if (e & kLiteral) {
          INFLATE_TAKE(e);
          win[pos++] = static_cast<std::uint8_t>(literalByte(e));
          INFLATE_REFILL();
          e = lit[bitBuf & kLitMask];
          flushError = 4;
          continue;
        }
      }
      if (e & kExceptional) {
        if (e & kEob) {
          INFLATE_TAKE(e);
          d.state_ = stBlockHeader;
        } else {
          d.pos_ = pos;
          d.fail(3, log);
          result = 0;
        }
        break;
      }
    }
    // A length: its code and extra bits in one step (at most 20 bits, 31 in
    // Deflate64).
    std::uint64_t saved = bitBuf;
    INFLATE_TAKE(e);
    const std::size_t length = entryValue(e) + ((saved & ((std::uint64_t{1} << entryBits(e)) - 1)) >> codeBits(e));
    if constexpr (kD64) {
      if ((bitsLeft & 0xFF) < 29) INFLATE_REFILL();
    }
    // The distance: at most 28 bits (29 in Deflate64), still in the buffer.
    std::uint32_t de = dist[bitBuf & kDistMask];
    if (de & kExceptional) [[unlikely]] {
      if (de & kLink) {
        INFLATE_TAKE(de);
        de = dist[entryValue(de) + (bitBuf & ((1u << codeBits(de)) - 1))];
      }
      if (de & kExceptional) {
        d.pos_ = pos;
        d.fail(5, log);
        result = 0;
        break;
      }
    }
    saved = bitBuf;
    INFLATE_TAKE(de);
    const std::size_t distance =
        entryValue(de) + ((saved & ((std::uint64_t{1} << entryBits(de)) - 1)) >> codeBits(de));
    if (distance > outBase + pos) [[unlikely]] {
      d.pos_ = pos;
      d.fail(11, log);
      result = 0;
      break;
    }
    INFLATE_REFILL();
    e = lit[bitBuf & kLitMask];
    copyMatch(win + pos, distance, length);
    pos += length;
    flushError = 6;
  }
#undef INFLATE_REFILL
#undef INFLATE_TAKE
  d.pos_ = pos;
  // Bits above the count belong to input bytes not taken: drop them, the
  // careful loop appends bytes one at a time.
  const std::uint32_t count = bitsLeft & 0xFF;
  d.bitBuf_ = bitBuf & ((std::uint64_t{1} << count) - 1);
  d.bitCount_ = count;
  inRef = in;
  return result;
}

int InflateDecoder::fastLoop(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink, LogSink& log) {
  const bool d64 = windowSize_ == kWindow64K;
  switch (loopInUse()) {
    case LoopPath::Careful:
      return 1;
#if defined(__x86_64__) && defined(__GNUC__)
    case LoopPath::Bmi2:
      return d64 ? Fast::bmi2_64(*this, in, end, sink, log) : Fast::bmi2_32(*this, in, end, sink, log);
#endif
    default:
      return d64 ? Fast::portable64(*this, in, end, sink, log) : Fast::portable32(*this, in, end, sink, log);
  }
}

InflateDecoder::InflateDecoder() {
  fixed_ = acquireFixedTables();
}

InflateDecoder::~InflateDecoder() {
  libFree(dynLit_);
  libFree(dynDist_);
  libFree(home_);
}

bool InflateDecoder::setWindowSize(std::int32_t size) {
  if (started_ || (size != kWindow32K && size != kWindow64K)) return false;
  windowSize_ = size;
  return true;
}

bool InflateDecoder::setRaw(bool raw) {
  if (started_) return false;
  raw_ = raw;
  state_ = raw ? stBlockHeader : stHeader;
  return true;
}

bool InflateDecoder::fail(int number, LogSink& log) {
  errorNum_ = number;
  state_ = stFailed;
  log.logDataInt("decodeErrNum", number);
  log.logError("inflate decode error.");
  return false;
}

bool InflateDecoder::allocWindow() {
  if (window_) return true;
  const std::size_t w = static_cast<std::size_t>(windowSize_);
  const std::size_t maxMatch = windowSize_ == kWindow64K ? 65538 : 258;
  // Eight windows: the history slides back (one window's worth) once per
  // seven windows decoded.
  const std::size_t cap = 8 * w + maxMatch + kSlack;
  window_ = home_ = static_cast<std::uint8_t*>(libAlloc(cap));
  if (!window_) return false;
  capacity_ = homeCapacity_ = cap;
  pos_ = flushedPos_ = 0;
  boundary_ = w;
  return true;
}

// Makes room after pos_ for the longest match: in the output's room when it
// offers one, else by moving the last windowSize bytes (and any not yet
// written out) to the own buffer's start.
void InflateDecoder::slide(const Sink& sink) {
  leaveDirect();
  if (enterDirect(sink)) return;
  moveHistoryHome();
}

// Moves the last windowSize bytes (and any not yet written out) to the
// start of the own buffer; the positions follow.
void InflateDecoder::moveHistoryHome() {
  const std::size_t w = static_cast<std::size_t>(windowSize_);
  std::size_t start = pos_ > w ? pos_ - w : 0;
  start = std::min(start, flushedPos_);
  if (window_ == home_ && start == 0) return;
  std::memmove(home_, window_ + start, pos_ - start);
  window_ = home_;
  capacity_ = homeCapacity_;
  pos_ -= start;
  flushedPos_ -= start;
  boundary_ -= start;
  outBase_ += start;
}

// Goes on decoding in the output's room, when it offers one at least
// large enough to be worth the move and the bytes before it are the
// history. The bytes not yet written are copied to its start.
bool InflateDecoder::enterDirect(const Sink& sink) {
  if (direct_ || !sink.room || outputPathInUse() == OutputPath::Window) return false;
  const std::size_t w = static_cast<std::size_t>(windowSize_);
  const std::size_t maxMatch = windowSize_ == kWindow64K ? 65538 : 258;
  // The history: the bytes from windowSize back to the first one not yet
  // written (all in the own buffer, see slide).
  const std::size_t from = pos_ > w ? pos_ - w : 0;
  const std::size_t hist = flushedPos_ > from ? flushedPos_ - from : 0;
  const std::size_t pending = pos_ - flushedPos_;
  const std::size_t wanted = pending + 2 * w + maxMatch + kSlack;
  std::uint32_t size = 0;
  std::uint32_t before = 0;
  std::uint8_t* room = sink.room(sink.context, static_cast<std::uint32_t>(wanted), size, before);
  if (!room || size < wanted || before < hist) return false;
  if (std::memcmp(room - hist, window_ + flushedPos_ - hist, hist) != 0) return false;
  std::memcpy(room, window_ + flushedPos_, pending);
  outBase_ += flushedPos_ - hist;
  boundary_ = boundary_ - flushedPos_ + hist;
  flushedPos_ = hist;
  pos_ = hist + pending;
  window_ = room - hist;
  capacity_ = hist + size;
  direct_ = true;
  return true;
}

// Back to the own buffer: the history and the bytes not yet written are
// copied there.
void InflateDecoder::leaveDirect() {
  if (!direct_) return;
  moveHistoryHome();
  direct_ = false;
}

// Writes out every full window the output has reached.
bool InflateDecoder::flushBoundaries(const Sink& sink, int errNum, LogSink& log) {
  while (pos_ >= boundary_) {
    const std::uint32_t n = static_cast<std::uint32_t>(boundary_ - flushedPos_);
    if (n) {
      adler_ = Adler32::update(adler_, window_ + flushedPos_, n);
      if (!sink.write(sink.context, window_ + flushedPos_, n)) return fail(errNum, log);
    }
    flushedPos_ = boundary_;
    boundary_ += static_cast<std::size_t>(windowSize_);
  }
  return true;
}

bool InflateDecoder::readDynamicTables(LogSink& log) {
  const std::uint8_t* lens = codeLengths_ + 19;
  if (lens[256] == 0) return fail(12, log);
  const bool d64 = windowSize_ == kWindow64K;
  const SymbolPayloads& p = payloadsFor(d64);
  if (!dynLit_) {
    dynLit_ = static_cast<std::uint32_t*>(libAlloc(sizeof(std::uint32_t) * kLitTableSize));
    dynDist_ = static_cast<std::uint32_t*>(libAlloc(sizeof(std::uint32_t) * kDistTableSize));
    if (!dynLit_ || !dynDist_) {
      log.logAllocFailure(1, sizeof(std::uint32_t) * (kLitTableSize + kDistTableSize));
      return fail(12, log);
    }
  }
  // The processors the BMI2 loop runs on build the literal pairs eight at a
  // time where they can; the other loops build them one by one.
  const bool wide = loopInUse() == LoopPath::Bmi2 && cpuHasAvx2();
  if (buildTable(lens, hlit_, p.lit, kLitRoot, dynLit_, kLitTableSize, true, true, wide) != BuildResult::Ok)
    return fail(12, log);
  if (buildTable(lens + hlit_, hdist_, p.dist, kDistRoot, dynDist_, kDistTableSize, true) == BuildResult::Bad)
    return fail(12, log);
  litTable_ = dynLit_;
  distTable_ = dynDist_;
  return true;
}

bool InflateDecoder::runChunk(const std::uint8_t* in, std::uint32_t length, std::uint32_t& unconsumed,
                              const Sink& sink, LogSink& log) {
  const bool ok = decodeChunk(in, length, unconsumed, sink, log);
  leaveDirect();
  return ok;
}

bool InflateDecoder::decodeChunk(const std::uint8_t* in, std::uint32_t length, std::uint32_t& unconsumed,
                                 const Sink& sink, LogSink& log) {
  unconsumed = 0;
  if (state_ == stFailed) {
    if (errorNum_ == 0) {
      log.logError("Failed to flush to output.");
    } else {
      log.logDataInt("decodeErrNum", errorNum_);
      log.logError("inflate decode error.");
    }
    return false;
  }
  if (finished_) {
    unconsumed = length;
    return true;
  }
  if (!allocWindow()) return false;
  started_ = true;
  // Decoding in the output's room pays for the copies in and out of it
  // (a window's worth each) when the chunk is at least that long; a short
  // stream leaves the output no larger than its writes make it.
  if (sink.room &&
      (length >= static_cast<std::uint32_t>(windowSize_) || outputPathInUse() == OutputPath::Direct))
    enterDirect(sink);
  const std::uint8_t* const end = in + length;
  const bool d64 = windowSize_ == kWindow64K;
  const FixedTables* fixed = static_cast<const FixedTables*>(fixed_);

  // Makes sure n bits are in the buffer, taking input bytes one at a time;
  // false when the chunk runs out first.
  auto need = [&](std::uint32_t n) {
    while (bitCount_ < n) {
      if (in == end) return false;
      bitBuf_ |= static_cast<std::uint64_t>(*in++) << bitCount_;
      bitCount_ += 8;
    }
    return true;
  };
  auto take = [&](std::uint32_t n) {
    const std::uint32_t v = static_cast<std::uint32_t>(bitBuf_ & ((std::uint64_t{1} << n) - 1));
    bitBuf_ >>= n;
    bitCount_ -= n;
    return v;
  };
  // Decodes one entry, taking its bits; false when the chunk runs out first.
  // Only the literal/length table has literal entries (elsewhere bit 31 is
  // part of the value).
  auto decode = [&](const std::uint32_t* table, unsigned rootBits, std::uint32_t& out, bool literals = false) {
    for (;;) {
      const std::uint32_t e = table[bitBuf_ & ((1u << rootBits) - 1)];
      if (literals && (e & kLiteral)) {
        // The bits of both literals, or of the first alone when the rest
        // are not there yet (the zeros above them made the pair up).
        if (entryBits(e) <= bitCount_) {
          take(entryBits(e));
          out = e;
          return true;
        }
        if (firstLiteralBits(e) <= bitCount_) {
          take(firstLiteralBits(e));
          out = (e & ~(3u << 28)) | kOneLiteral;
          return true;
        }
      } else if (e & kLink) {
        if (bitCount_ >= rootBits) {
          const std::uint32_t s = table[entryValue(e) + ((bitBuf_ >> rootBits) & ((1u << codeBits(e)) - 1))];
          // Sub-tables hold single literals: all their bits are the code's.
          const bool literal = literals && (s & kLiteral);
          const std::uint32_t own = literal ? entryBits(s) : codeBits(s);
          if (rootBits + own <= bitCount_) {
            if (literal || !(s & kBad)) take(rootBits + own);
            out = s;
            return true;
          }
        }
      } else if (codeBits(e) <= bitCount_) {
        if (!(e & kBad)) take(codeBits(e));
        out = e;
        return true;
      }
      if (in == end) return false;
      bitBuf_ |= static_cast<std::uint64_t>(*in++) << bitCount_;
      bitCount_ += 8;
    }
  };
  auto ensureRoom = [&](std::size_t n) {
    if (pos_ + n + kSlack > capacity_) slide(sink);
  };

  bool waiting = false;
  while (!waiting && !finished_) {
    switch (state_) {
      case stHeader: {
        zlibHeaderSeen_ = true;
        if (!need(16)) {
          waiting = true;
          break;
        }
        const std::uint32_t cmf = take(8);
        const std::uint32_t flg = take(8);
        if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || (cmf * 256 + flg) % 31 != 0)
          return fail(1, log);
        state_ = stBlockHeader;
        break;
      }
      case stBlockHeader: {
        if (finalSeen_) {
          if (raw_) {
            finished_ = true;
            state_ = stDone;
          } else {
            state_ = stTrailer;
          }
          break;
        }
        if (!need(3)) {
          waiting = true;
          break;
        }
        finalSeen_ = take(1) != 0;
        const std::uint32_t type = take(2);
        if (type == 0) {
          take(bitCount_ % 8);
          state_ = stStoredLengths;
        } else if (type == 1) {
          litTable_ = d64 ? fixed->lit64 : fixed->lit32;
          distTable_ = d64 ? fixed->dist64 : fixed->dist32;
          state_ = stLiteralLength;
        } else if (type == 2) {
          state_ = stDynamicHeader;
        } else {
          return fail(10, log);
        }
        break;
      }
      case stDynamicHeader: {
        if (!need(14)) {
          waiting = true;
          break;
        }
        hlit_ = take(5) + 257;
        hdist_ = take(5) + 1;
        hclen_ = take(4) + 4;
        if (!d64 && (hlit_ > 286 || hdist_ > 30)) return fail(12, log);
        lengthIndex_ = 0;
        std::memset(codeLengths_, 0, 19);
        state_ = stCodeLengthCodes;
        break;
      }
      case stCodeLengthCodes: {
        while (lengthIndex_ < hclen_ && need(3))
          codeLengths_[kCodeLengthOrder[lengthIndex_++]] = static_cast<std::uint8_t>(take(3));
        if (lengthIndex_ < hclen_) {
          waiting = true;
          break;
        }
        static const std::uint32_t clPayloads[19] = {
            payload(0, 0),  payload(0, 1),  payload(0, 2),  payload(0, 3),  payload(0, 4),
            payload(0, 5),  payload(0, 6),  payload(0, 7),  payload(0, 8),  payload(0, 9),
            payload(0, 10), payload(0, 11), payload(0, 12), payload(0, 13), payload(0, 14),
            payload(0, 15), payload(0, 16), payload(0, 17), payload(0, 18)};
        if (buildTable(codeLengths_, 19, clPayloads, kClRoot, clTable_, 128, false) != BuildResult::Ok)
          return fail(12, log);
        lengthIndex_ = 0;
        state_ = stCodeLengths;
        break;
      }
      case stCodeLengths: {
        std::uint8_t* lens = codeLengths_ + 19;
        const std::uint32_t total = hlit_ + hdist_;
        while (lengthIndex_ < total) {
          std::uint32_t e;
          if (!decode(clTable_, kClRoot, e)) break;
          if (e & kBad) return fail(2, log);
          const std::uint32_t sym = entryValue(e);
          if (sym < 16) {
            lens[lengthIndex_++] = static_cast<std::uint8_t>(sym);
            continue;
          }
          if (sym == 16) {
            if (lengthIndex_ == 0) return fail(12, log);
            repeatValue_ = lens[lengthIndex_ - 1];
            repeatBits_ = 2;
            repeatBase_ = 3;
          } else if (sym == 17) {
            repeatValue_ = 0;
            repeatBits_ = 3;
            repeatBase_ = 3;
          } else {
            repeatValue_ = 0;
            repeatBits_ = 7;
            repeatBase_ = 11;
          }
          state_ = stRepeat;
          break;
        }
        if (state_ == stRepeat) break;
        if (lengthIndex_ < total) {
          waiting = true;
          break;
        }
        if (!readDynamicTables(log)) return false;
        state_ = stLiteralLength;
        break;
      }
      case stRepeat: {
        if (!need(repeatBits_)) {
          waiting = true;
          break;
        }
        const std::uint32_t count = repeatBase_ + take(repeatBits_);
        if (lengthIndex_ + count > hlit_ + hdist_) return fail(12, log);
        std::memset(codeLengths_ + 19 + lengthIndex_, static_cast<int>(repeatValue_), count);
        lengthIndex_ += count;
        state_ = stCodeLengths;
        break;
      }
      case stLiteralLength: {
        if (end - in >= kFastInput) {
          if (!fastLoop(in, end, sink, log)) return false;
          if (state_ != stLiteralLength) break;
        }
        std::uint32_t e;
        if (!decode(litTable_, kLitRoot, e, true)) {
          waiting = true;
          break;
        }
        if (e & kLiteral) {
          ensureRoom(2);
          window_[pos_] = static_cast<std::uint8_t>(literalByte(e));
          window_[pos_ + 1] = static_cast<std::uint8_t>(e >> 16);
          pos_ += literalCount(e);
          if (pos_ >= boundary_ && !flushBoundaries(sink, 4, log)) return false;
        } else if (!(e & kExceptional)) {
          copyLength_ = entryValue(e);
          extraBits_ = entryBits(e) - codeBits(e);
          state_ = stLengthExtra;
        } else if (e & kEob) {
          state_ = stBlockHeader;
        } else {
          return fail(3, log);
        }
        break;
      }
      case stLengthExtra: {
        if (!need(extraBits_)) {
          waiting = true;
          break;
        }
        copyLength_ += take(extraBits_);
        state_ = stDistanceCode;
        break;
      }
      case stDistanceCode: {
        std::uint32_t e;
        if (!decode(distTable_, kDistRoot, e)) {
          waiting = true;
          break;
        }
        if (e & kExceptional) return fail(5, log);
        repeatBase_ = entryValue(e);  // the distance base, while the extra bits come
        extraBits_ = entryBits(e) - codeBits(e);
        state_ = stDistanceExtra;
        break;
      }
      case stDistanceExtra: {
        if (!need(extraBits_)) {
          waiting = true;
          break;
        }
        const std::size_t distance = repeatBase_ + take(extraBits_);
        if (distance > outBase_ + pos_) return fail(11, log);
        ensureRoom(copyLength_);
        copyMatch(window_ + pos_, distance, copyLength_);
        pos_ += copyLength_;
        if (pos_ >= boundary_ && !flushBoundaries(sink, 6, log)) return false;
        state_ = stLiteralLength;
        break;
      }
      case stStoredLengths: {
        if (!need(32)) {
          waiting = true;
          break;
        }
        const std::uint32_t len = take(16);
        const std::uint32_t nlen = take(16);
        if (len != (~nlen & 0xFFFF)) return fail(7, log);
        storedRemaining_ = len;
        state_ = len ? stStoredData : stBlockHeader;
        break;
      }
      case stStoredData: {
        // Whole bytes still in the bit buffer come first.
        while (storedRemaining_ && bitCount_ >= 8) {
          ensureRoom(1);
          window_[pos_++] = static_cast<std::uint8_t>(take(8));
          --storedRemaining_;
          if (pos_ >= boundary_ && !flushBoundaries(sink, 8, log)) return false;
        }
        while (storedRemaining_ && in < end) {
          ensureRoom(1);
          std::size_t n = std::min<std::size_t>(storedRemaining_, static_cast<std::size_t>(end - in));
          n = std::min(n, boundary_ - pos_);
          n = std::min(n, capacity_ - kSlack - pos_);
          std::memcpy(window_ + pos_, in, n);
          in += n;
          pos_ += n;
          storedRemaining_ -= static_cast<std::uint32_t>(n);
          if (pos_ >= boundary_ && !flushBoundaries(sink, 8, log)) return false;
        }
        if (storedRemaining_) {
          waiting = true;
          break;
        }
        state_ = stBlockHeader;
        break;
      }
      case stTrailer: {
        take(bitCount_ % 8);
        if (!need(32)) {
          waiting = true;
          break;
        }
        const std::uint32_t b = take(32);
        storedAdler32_ = (b & 0xFF) << 24 | (b & 0xFF00) << 8 | (b >> 8 & 0xFF00) | b >> 24;
        const std::uint32_t actual = Adler32::update(adler_, window_ + flushedPos_, pos_ - flushedPos_);
        if (actual != storedAdler32_) return fail(9, log);
        finished_ = true;
        state_ = stDone;
        break;
      }
      default:
        finished_ = true;
        break;
    }
  }

  if (pos_ > flushedPos_) {
    const std::uint32_t n = static_cast<std::uint32_t>(pos_ - flushedPos_);
    adler_ = Adler32::update(adler_, window_ + flushedPos_, n);
    if (!sink.write(sink.context, window_ + flushedPos_, n)) {
      log.logError("Failed to flush to output.");
      errorNum_ = 0;
      state_ = stFailed;
      return false;
    }
    flushedPos_ = pos_;
  }
  if (finished_) unconsumed = static_cast<std::uint32_t>(end - in) + bitCount_ / 8;
  return true;
}

}  // namespace complib
