// The general multi-level Huffman lookup: a root of at most 9 index bits,
// sub-levels of at most 7 more, built from code lengths.
#include <algorithm>
#include <cstdint>

#include "complib/core/lib_alloc.h"
#include "complib/io/inflate.h"

namespace complib {

namespace {

// A symbol's code, bit-reversed to match a buffer read from its low bit; the array index is the
// symbol, and length 0 marks an unused one.
struct LookupCode {
  std::uint32_t reversed;
  std::uint8_t length;
};

// Builds the table for codes longer than shift whose low shift bits equal prefix, recursing for
// those that don't fit in bits more. On a failed allocation it frees what it built and returns
// null.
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
  // An entry no code reaches stays like this, and decodeSymbol reports it as -2.
  for (std::size_t i = 0; i < size; ++i) table->entries[i] = HuffmanLookupEntry{0, -1, nullptr};
  const std::uint32_t prefixMask = shift >= 32 ? 0xFFFFFFFFu : (1u << shift) - 1;
  for (std::int32_t s = 0; s < count; ++s) {
    const unsigned len = codes[s].length;
    if (len <= shift || (codes[s].reversed & prefixMask) != prefix) continue;
    const unsigned rest = len - shift;
    // Index bits above a short code are arbitrary, so its entry repeats: 3 remaining bits in a
    // 9-bit level fill every 8th slot.
    const std::size_t step = rest >= 32 ? size : std::min<std::size_t>(size, std::size_t{1} << rest);
    for (std::size_t j = (codes[s].reversed >> shift) & (size - 1); j < size; j += step) {
      HuffmanLookupEntry& e = table->entries[j];
      if (rest <= bits) e.symbol = static_cast<std::int16_t>(s);
      // Until the second pass, bits holds the longest remainder sharing this slot, which sizes the
      // sub-level.
      e.bits = static_cast<std::uint8_t>(std::max<unsigned>(e.bits, rest));
    }
  }
  bool ok = true;
  for (std::size_t j = 0; j < size; ++j) {
    HuffmanLookupEntry& e = table->entries[j];
    if (e.bits <= bits) continue;
    // A 15-bit code under a 9-bit root leaves an excess of 6, giving a sub-level of 64 entries.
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
  // Counts the codes still free at each length. Negative means over-subscribed, as with three
  // codes of length 1 (2 - 3); incomplete sets are accepted.
  std::int64_t left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - histogram[len];
    if (left < 0) return nullptr;
  }
  auto* codes = static_cast<LookupCode*>(libAlloc(sizeof(LookupCode) * static_cast<std::size_t>(count)));
  if (!codes) return nullptr;
  unsigned next[16] = {};
  unsigned code = 0;
  // Unused symbols take no code space, so they must not shift the first code.
  histogram[0] = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    // Lengths 2, 1, 3, 3 give first codes 0, 10 and 110 for lengths 1, 2 and 3.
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

// Frees sub-levels depth first and nulls the caller's pointer, so a repeated call does nothing.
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

// Returns the symbol, -1 when more bits are needed or -2 for a pattern without a code. The
// caller's buffer and count change only on success, so after -1 it can append input and retry from
// the root.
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

}  // namespace complib
