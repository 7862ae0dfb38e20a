// The inflate engine: block headers, code tables and the decoding loops.
//
// Decode tables are arrays of 32-bit entries: bits 0-7 the bits the entry
// takes, bits 8-15 its kind, bits 16-31 its value. Kinds below 0x20 are a
// length or distance base (the value) with that many extra bits; kLit is a
// literal byte, kEob the end of the block, kSub | n a pointer to a
// sub-table of n index bits at the value's offset, kBad a pattern that is no
// valid symbol. The literal/length root has 10 index bits, the distance
// root 8, the code-length code 7 (its codes are never longer).
//
// Two loops share the state: the careful one takes bits a byte at a time
// and can stop anywhere between two chunks; the fast one runs while at
// least 16 input bytes and room for the longest match remain, refills the
// 64-bit bit buffer with one unaligned load and decodes a symbol per table
// lookup. Both write decoded bytes into the linear window and write the
// window out whenever the output reaches a multiple of windowSize, which is
// where a circular window of that size would be emptied.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "complib/core/checksum.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/io/inflate.h"

namespace complib {

namespace {

constexpr std::uint32_t kLit = 0x40;
constexpr std::uint32_t kEob = 0x20;
constexpr std::uint32_t kSub = 0x80;
constexpr std::uint32_t kBad = 0x60;

constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kClRoot = 7;
// Room for the root and a sub-table of the largest size (5 or 7 index
// bits) for every symbol: more than any code can use.
constexpr std::size_t kLitTableSize = (1u << kLitRoot) + 288 * (1u << (15 - kLitRoot));
constexpr std::size_t kDistTableSize = (1u << kDistRoot) + 32 * (1u << (15 - kDistRoot));

// Bytes past a match that word-wide copies may write.
constexpr std::size_t kSlack = 64;

constexpr std::uint32_t entryLen(std::uint32_t e) {
  return e & 0xFF;
}
constexpr std::uint32_t entryKind(std::uint32_t e) {
  return (e >> 8) & 0xFF;
}
constexpr std::uint32_t entryValue(std::uint32_t e) {
  return e >> 16;
}
constexpr std::uint32_t payload(std::uint32_t kind, std::uint32_t value) {
  return kind << 8 | value << 16;
}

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
  for (std::uint32_t s = 0; s < 256; ++s) p.lit[s] = payload(kLit, s);
  p.lit[256] = payload(kEob, 0);
  for (std::uint32_t s = 257; s < 286; ++s) p.lit[s] = payload(kLengthExtra[s - 257], kLengthBase[s - 257]);
  if (deflate64) p.lit[285] = payload(16, 3);
  p.lit[286] = p.lit[287] = payload(kBad, 0);
  for (std::uint32_t s = 0; s < 32; ++s) p.dist[s] = payload(kDistExtra[s], kDistBase[s]);
  if (!deflate64) p.dist[30] = p.dist[31] = payload(kBad, 0);
  return p;
}

const SymbolPayloads& payloadsFor(bool deflate64) {
  static const SymbolPayloads p32 = makePayloads(false);
  static const SymbolPayloads p64 = makePayloads(true);
  return deflate64 ? p64 : p32;
}

enum class BuildResult { Ok, Empty, Bad };

// Fills a decode table from code lengths. Over-subscribed sets are refused;
// an incomplete set only when allowSingle and it is one code of length 1
// (its other pattern decodes to kBad); a set with no codes gives a table of
// kBad entries (Empty). The table must hold tableSize entries.
BuildResult buildTable(const std::uint8_t* lens, unsigned n, const std::uint32_t* payloads, unsigned rootBits,
                       std::uint32_t* table, std::size_t tableSize, bool allowSingle) {
  unsigned count[16] = {};
  unsigned maxLen = 0;
  for (unsigned s = 0; s < n; ++s) {
    ++count[lens[s]];
    if (lens[s] > maxLen) maxLen = lens[s];
  }
  const std::size_t rootSize = std::size_t{1} << rootBits;
  if (maxLen == 0) {
    for (std::size_t i = 0; i < rootSize; ++i) table[i] = 1 | payload(kBad, 0);
    return BuildResult::Empty;
  }
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return BuildResult::Bad;
  }
  if (left > 0 && !(allowSingle && maxLen == 1)) return BuildResult::Bad;
  if (left > 0) {
    for (std::size_t i = 0; i < rootSize; ++i) table[i] = 1 | payload(kBad, 0);
  }

  // Canonical codes, bit-reversed for a least-significant-bit-first buffer.
  unsigned next[16] = {};
  unsigned code = 0;
  count[0] = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::uint16_t rev[320];
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    const unsigned c = next[len]++;
    unsigned r = 0;
    for (unsigned b = 0; b < len; ++b) r |= ((c >> b) & 1u) << (len - 1 - b);
    rev[s] = static_cast<std::uint16_t>(r);
  }

  // Sub-tables: the longest code under each root prefix sets the size.
  std::uint8_t subMax[1024] = {};
  bool anyLong = false;
  if (maxLen > rootBits) {
    for (unsigned s = 0; s < n; ++s) {
      if (lens[s] > rootBits) {
        const unsigned prefix = rev[s] & (rootSize - 1);
        subMax[prefix] = std::max<std::uint8_t>(subMax[prefix], lens[s]);
        anyLong = true;
      }
    }
  }
  std::size_t used = rootSize;
  if (anyLong) {
    for (std::size_t prefix = 0; prefix < rootSize; ++prefix) {
      if (!subMax[prefix]) continue;
      const unsigned subBits = subMax[prefix] - rootBits;
      if (used + (std::size_t{1} << subBits) > tableSize) return BuildResult::Bad;
      table[prefix] = rootBits | payload(kSub | subBits, static_cast<std::uint32_t>(used));
      used += std::size_t{1} << subBits;
    }
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    if (len <= rootBits) {
      const std::uint32_t e = len | payloads[s];
      for (std::size_t i = rev[s]; i < rootSize; i += std::size_t{1} << len) table[i] = e;
    } else {
      const std::uint32_t root = table[rev[s] & (rootSize - 1)];
      const unsigned subBits = entryKind(root) & 0x1F;
      const std::size_t base = entryValue(root);
      const unsigned subLen = len - rootBits;
      const std::uint32_t e = subLen | payloads[s];
      for (std::size_t i = rev[s] >> rootBits; i < (std::size_t{1} << subBits); i += std::size_t{1} << subLen)
        table[base + i] = e;
    }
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
  buildTable(lens, 288, payloadsFor(false).lit, kLitRoot, t.lit32, 1u << kLitRoot, false);
  buildTable(dl, 32, payloadsFor(false).dist, kDistRoot, t.dist32, 1u << kDistRoot, false);
  buildTable(lens, 288, payloadsFor(true).lit, kLitRoot, t.lit64, 1u << kLitRoot, false);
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
// The general multi-level lookup

namespace {

struct LookupCode {
  std::uint32_t reversed;
  std::uint8_t length;
};

HuffmanLookup* buildLevel(const LookupCode* codes, std::int32_t count, std::uint32_t prefix, unsigned shift,
                          unsigned bits) {
  auto* table = static_cast<HuffmanLookup*>(libAlloc(sizeof(HuffmanLookup)));
  if (!table) return nullptr;
  const std::size_t size = std::size_t{1} << bits;
  table->mask = static_cast<std::int32_t>(size - 1);
  table->entries = static_cast<HuffmanLookupEntry*>(libAlloc(size * sizeof(HuffmanLookupEntry)));
  if (!table->entries) {
    libFree(table);
    return nullptr;
  }
  for (std::size_t i = 0; i < size; ++i) table->entries[i] = HuffmanLookupEntry{0, -1, nullptr};
  const std::uint32_t prefixMask = shift >= 32 ? 0xFFFFFFFFu : (1u << shift) - 1;
  for (std::int32_t s = 0; s < count; ++s) {
    const unsigned len = codes[s].length;
    if (len <= shift || (codes[s].reversed & prefixMask) != prefix) continue;
    const unsigned rest = len - shift;
    const std::size_t step = rest >= 32 ? size : std::min<std::size_t>(size, std::size_t{1} << rest);
    for (std::size_t j = (codes[s].reversed >> shift) & (size - 1); j < size; j += step) {
      HuffmanLookupEntry& e = table->entries[j];
      if (rest <= bits) e.symbol = static_cast<std::int16_t>(s);
      e.bits = static_cast<std::uint8_t>(std::max<unsigned>(e.bits, rest));
    }
  }
  bool ok = true;
  for (std::size_t j = 0; j < size; ++j) {
    HuffmanLookupEntry& e = table->entries[j];
    if (e.bits <= bits) continue;
    const unsigned excess = e.bits - bits;
    e.symbol = -1;
    e.bits = static_cast<std::uint8_t>(bits);
    e.sub = buildLevel(codes, count, prefix | static_cast<std::uint32_t>(j) << shift, shift + bits,
                       std::min(excess, 7u));
    if (!e.sub) ok = false;
  }
  if (!ok) {
    HuffmanLookup* t = table;
    freeHuffmanLookup(&t);
    return nullptr;
  }
  return table;
}

}  // namespace

HuffmanLookup* buildHuffmanLookup(const std::uint8_t* lengths, std::int32_t count) {
  if (!lengths || count <= 0) return nullptr;
  unsigned histogram[16] = {};
  unsigned longest = 0;
  for (std::int32_t s = 0; s < count; ++s) {
    if (lengths[s] > 15) return nullptr;
    ++histogram[lengths[s]];
    longest = std::max<unsigned>(longest, lengths[s]);
  }
  std::int64_t left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - histogram[len];
    if (left < 0) return nullptr;
  }
  auto* codes = static_cast<LookupCode*>(libAlloc(sizeof(LookupCode) * static_cast<std::size_t>(count)));
  if (!codes) return nullptr;
  unsigned next[16] = {};
  unsigned code = 0;
  histogram[0] = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + histogram[len - 1]) << 1;
    next[len] = code;
  }
  for (std::int32_t s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    std::uint32_t r = 0;
    if (len) {
      const unsigned c = next[len]++;
      for (unsigned b = 0; b < len; ++b) r |= ((c >> b) & 1u) << (len - 1 - b);
    }
    codes[s] = LookupCode{r, static_cast<std::uint8_t>(len)};
  }
  const unsigned rootBits = longest == 0 ? 1 : std::min(longest, 9u);
  HuffmanLookup* table = buildLevel(codes, count, 0, 0, rootBits);
  libFree(codes);
  return table;
}

void freeHuffmanLookup(HuffmanLookup** table) {
  if (!table || !*table) return;
  HuffmanLookup* t = *table;
  if (t->entries) {
    for (std::int32_t i = 0; i <= t->mask; ++i) freeHuffmanLookup(&t->entries[i].sub);
    libFree(t->entries);
  }
  libFree(t);
  *table = nullptr;
}

int decodeSymbol(std::uint32_t& bitBuf, std::int32_t& bitCount, const HuffmanLookup* table) {
  std::uint32_t buf = bitBuf;
  std::int32_t have = bitCount;
  for (const HuffmanLookup* t = table; t;) {
    const HuffmanLookupEntry& e = t->entries[buf & static_cast<std::uint32_t>(t->mask)];
    if (have < e.bits) return -1;
    buf = e.bits >= 32 ? 0 : buf >> e.bits;
    have -= e.bits;
    if (e.symbol >= 0) {
      bitBuf = buf;
      bitCount = have;
      return e.symbol;
    }
    t = e.sub;
  }
  return -2;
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

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Copies len bytes from dist bytes back; may write up to 32 bytes past the
// end. Bytes written earlier in the same copy are read again, as a match
// repeats them.
inline void copyMatch(std::uint8_t* dst, std::size_t dist, std::size_t len) {
  const std::uint8_t* src = dst - dist;
  std::uint8_t* const end = dst + len;
  if (dist >= 16) {
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (dist >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (dist == 1) {
    std::memset(dst, *src, len);
  } else {
    // A short period: bytes one at a time until a whole number of periods
    // of at least 8 bytes is there, then words that read that far back.
    const std::size_t step = (8 + dist - 1) / dist * dist;
    std::size_t done = 0;
    while (done < len && done < step) {
      dst[done] = src[done];
      ++done;
    }
    if (done < len) {
      std::uint8_t* d = dst + done;
      const std::uint8_t* s = d - step;
      while (d < end) {
        std::memcpy(d, s, 8);
        d += 8;
        s += 8;
      }
    }
  }
}

}  // namespace

InflateDecoder::InflateDecoder() {
  fixed_ = acquireFixedTables();
}

InflateDecoder::~InflateDecoder() {
  libFree(dynLit_);
  libFree(dynDist_);
  libFree(window_);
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
  const std::size_t cap = 4 * w + maxMatch + kSlack;
  window_ = static_cast<std::uint8_t*>(libAlloc(cap));
  if (!window_) return false;
  capacity_ = cap;
  pos_ = flushedPos_ = 0;
  boundary_ = w;
  return true;
}

// Moves the last windowSize bytes (and any not yet written out) to the
// buffer's start.
void InflateDecoder::slide() {
  const std::size_t w = static_cast<std::size_t>(windowSize_);
  std::size_t start = pos_ > w ? pos_ - w : 0;
  start = std::min(start, flushedPos_);
  if (start == 0) return;
  std::memmove(window_, window_ + start, pos_ - start);
  pos_ -= start;
  flushedPos_ -= start;
  boundary_ -= start;
  outBase_ += start;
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
  if (buildTable(lens, hlit_, p.lit, kLitRoot, dynLit_, kLitTableSize, true) != BuildResult::Ok)
    return fail(12, log);
  if (buildTable(lens + hlit_, hdist_, p.dist, kDistRoot, dynDist_, kDistTableSize, true) == BuildResult::Bad)
    return fail(12, log);
  litTable_ = dynLit_;
  distTable_ = dynDist_;
  return true;
}

// The fast loop. Returns 1 to go on in the careful loop (state_ says
// where), 0 on an error (already logged).
int InflateDecoder::fastLoop(const std::uint8_t*& inRef, const std::uint8_t* end, const Sink& sink,
                             LogSink& log) {
  const std::uint8_t* in = inRef;
  std::uint64_t bitBuf = bitBuf_;
  std::uint32_t bitCount = bitCount_;
  const std::uint32_t* const lit = litTable_;
  const std::uint32_t* const dist = distTable_;
  const std::size_t maxMatch = windowSize_ == kWindow64K ? 65538 : 258;
  const std::size_t roomLimit = capacity_ - maxMatch - kSlack;
  std::uint8_t* const win = window_;
  std::size_t pos = pos_;
  int result = 1;

#define REFILL()                      \
  do {                                \
    bitBuf |= load64(in) << bitCount; \
    in += (63 - bitCount) >> 3;       \
    bitCount |= 56;                   \
  } while (0)

  while (end - in >= 16) {
    if (pos > roomLimit) {
      pos_ = pos;
      slide();
      pos = pos_;
    }
    REFILL();
    std::uint32_t e = lit[bitBuf & ((1u << kLitRoot) - 1)];
    if (entryKind(e) & kSub) {
      bitBuf >>= kLitRoot;
      bitCount -= kLitRoot;
      e = lit[entryValue(e) + (bitBuf & ((1u << (entryKind(e) & 0x1F)) - 1))];
    }
    std::uint32_t kind = entryKind(e);
    if (kind == kLit) {
      bitBuf >>= entryLen(e);
      bitCount -= entryLen(e);
      win[pos++] = static_cast<std::uint8_t>(entryValue(e));
      // A second literal with the bits already there.
      e = lit[bitBuf & ((1u << kLitRoot) - 1)];
      if (entryKind(e) == kLit) {
        bitBuf >>= entryLen(e);
        bitCount -= entryLen(e);
        win[pos++] = static_cast<std::uint8_t>(entryValue(e));
      }
      if (pos >= boundary_) {
        pos_ = pos;
        if (!flushBoundaries(sink, 4, log)) {
          result = 0;
          break;
        }
      }
      continue;
    }
    if (kind < 0x20) {
      bitBuf >>= entryLen(e);
      bitCount -= entryLen(e);
      const std::size_t length = entryValue(e) + (bitBuf & ((std::uint64_t{1} << kind) - 1));
      bitBuf >>= kind;
      bitCount -= kind;
      if (bitCount < 32) REFILL();
      std::uint32_t d = dist[bitBuf & ((1u << kDistRoot) - 1)];
      if (entryKind(d) & kSub) {
        bitBuf >>= kDistRoot;
        bitCount -= kDistRoot;
        d = dist[entryValue(d) + (bitBuf & ((1u << (entryKind(d) & 0x1F)) - 1))];
      }
      const std::uint32_t dk = entryKind(d);
      if (dk >= 0x20) {
        pos_ = pos;
        fail(5, log);
        result = 0;
        break;
      }
      bitBuf >>= entryLen(d);
      bitCount -= entryLen(d);
      const std::size_t distance = entryValue(d) + (bitBuf & ((std::uint64_t{1} << dk) - 1));
      bitBuf >>= dk;
      bitCount -= dk;
      if (distance > outBase_ + pos) {
        pos_ = pos;
        fail(11, log);
        result = 0;
        break;
      }
      copyMatch(win + pos, distance, length);
      pos += length;
      if (pos >= boundary_) {
        pos_ = pos;
        if (!flushBoundaries(sink, 6, log)) {
          result = 0;
          break;
        }
      }
      continue;
    }
    if (kind == kEob) {
      bitBuf >>= entryLen(e);
      bitCount -= entryLen(e);
      state_ = stBlockHeader;
      break;
    }
    pos_ = pos;
    fail(3, log);
    result = 0;
    break;
  }
#undef REFILL
  pos_ = pos;
  // Bits above bitCount belong to the next input byte: drop them, the
  // careful loop appends bytes one at a time.
  bitBuf_ = bitCount >= 64 ? bitBuf : bitBuf & ((std::uint64_t{1} << bitCount) - 1);
  bitCount_ = bitCount;
  inRef = in;
  return result;
}

bool InflateDecoder::runChunk(const std::uint8_t* in, std::uint32_t length, std::uint32_t& unconsumed,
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
  auto decode = [&](const std::uint32_t* table, unsigned rootBits, std::uint32_t& out) {
    for (;;) {
      std::uint32_t e = table[bitBuf_ & ((1u << rootBits) - 1)];
      if (entryKind(e) & kSub) {
        if (bitCount_ >= rootBits) {
          const unsigned subBits = entryKind(e) & 0x1F;
          const std::uint32_t s = table[entryValue(e) + ((bitBuf_ >> rootBits) & ((1u << subBits) - 1))];
          if (rootBits + entryLen(s) <= bitCount_) {
            if (entryKind(s) != kBad) take(rootBits + entryLen(s));
            out = s;
            return true;
          }
        }
      } else if (entryLen(e) <= bitCount_) {
        if (entryKind(e) != kBad) take(entryLen(e));
        out = e;
        return true;
      }
      if (in == end) return false;
      bitBuf_ |= static_cast<std::uint64_t>(*in++) << bitCount_;
      bitCount_ += 8;
    }
  };
  auto ensureRoom = [&](std::size_t n) {
    if (pos_ + n + kSlack > capacity_) slide();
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
          if (entryKind(e) == kBad) return fail(2, log);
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
        if (end - in >= 16) {
          if (!fastLoop(in, end, sink, log)) return false;
          if (state_ != stLiteralLength) break;
        }
        std::uint32_t e;
        if (!decode(litTable_, kLitRoot, e)) {
          waiting = true;
          break;
        }
        const std::uint32_t kind = entryKind(e);
        if (kind == kLit) {
          ensureRoom(1);
          window_[pos_++] = static_cast<std::uint8_t>(entryValue(e));
          if (pos_ >= boundary_ && !flushBoundaries(sink, 4, log)) return false;
        } else if (kind < 0x20) {
          copyLength_ = entryValue(e);
          extraBits_ = kind;
          state_ = stLengthExtra;
        } else if (kind == kEob) {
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
        if (entryKind(e) >= 0x20) return fail(5, log);
        repeatBase_ = entryValue(e);  // the distance base, while the extra bits come
        extraBits_ = entryKind(e);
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
