/*
 * Turns stored code page texts into lookup tables between byte codes and 16-bit Unicode units, and
 * keeps each table in a process-wide slot. The ensure functions build on demand: a text is
 * base64-decoded, unpacked if compressed, and its records go into a CharMapHash. For decoding
 * single-byte pages that hash is only a step towards a flat 256-entry block. The plain accessors
 * just read a slot, so they give null until the matching ensure call has succeeded, whereas the
 * direct tables and the ISO-2022-JP table are built by their own getters.
 */
#include "complib/charset/code_page_tables.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "code_page_texts.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/bzip2_codec.h"
#include "complib/charset/char_map_hash.h"
#include "complib/charset/transfer_codec.h"

namespace complib {

namespace {

// Must stay in ascending order, because singleIndex does a binary search. An entry's position is
// also its slot number in Slots.
constexpr int kSingleBytePages[] = {
    37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,
    862,   863,   864,   865,   866,   869,   870,   874,   875,   1026,  1047,  1140,  1141,  1142,
    1143,  1144,  1145,  1146,  1147,  1148,  1149,  1250,  1251,  1252,  1253,  1254,  1255,  1256,
    1257,  1258,  10000, 10004, 10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082,
    20105, 20106, 20107, 20108, 20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290,
    20297, 20420, 20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592,
    28593, 28594, 28595, 28596, 28597, 28598, 28599, 28600, 28601, 28603, 28605, 38598};
constexpr int kSingleCount = sizeof kSingleBytePages / sizeof kSingleBytePages[0];
static_assert(kSingleCount == 96);

// The two counts are handed to CharMapHash::init for the decoding and the encoding table. As with
// the single-byte list, the position in kMultiPages is the slot number, but the order is free
// since multiIndex scans it.
struct MultiPage {
  int page;
  std::uint32_t toBuckets, fromBuckets;
};
// 52936 is served by 936's slots.
constexpr MultiPage kMultiPages[] = {
    {932, 4919, 7669},  {936, 7649, 7649},  {949, 7669, 7669},   {950, 7649, 7649},
    {51932, 4919, 4919}, {51936, 7649, 7649}, {51949, 7669, 7669}, {1361, 7669, 7669},
    {10001, 4919, 4919},
};
constexpr int kMultiCount = sizeof kMultiPages / sizeof kMultiPages[0];
constexpr std::uint32_t kSingleFromBuckets = 269;
// For the hash that ensureHashToUnicode fills, flattens into a block and then deletes.
constexpr std::uint32_t kSingleTempBuckets = 283;

int singleIndex(int page) {
  const int* end = kSingleBytePages + kSingleCount;
  const int* p = std::lower_bound(kSingleBytePages, end, page);
  // lower_bound gives the first entry not below the page, so equality has to be checked: 437
  // yields 1, while 1000 lands on 1026 and yields -1.
  return p != end && *p == page ? int(p - kSingleBytePages) : -1;
}

int multiIndex(int page) {
  if (page == 52936) page = 936;
  for (int i = 0; i < kMultiCount; ++i)
    if (kMultiPages[i].page == page) return i;
  return -1;
}

// One slot per page and direction. Each slot has its own build lock, so a
// table is built by one thread while others that need it wait; readers of
// a published table never take it.
struct Slots {
  std::atomic<CharsetTableBlock*> singleTo[kSingleCount] = {};
  std::atomic<CharMapHash*> singleFrom[kSingleCount] = {};
  std::atomic<CharMapHash*> multiTo[kMultiCount] = {};
  std::atomic<CharMapHash*> multiFrom[kMultiCount] = {};
  std::atomic<DirectToUnicode*> directTo[kMultiCount] = {};
  std::atomic<DirectFromUnicode*> directFrom[kMultiCount] = {};
  std::atomic<std::uint8_t*> aux{nullptr};
  std::mutex singleToLock[kSingleCount];
  std::mutex singleFromLock[kSingleCount];
  std::mutex multiToLock[kMultiCount];
  std::mutex multiFromLock[kMultiCount];
  std::mutex directToLock[kMultiCount];
  std::mutex directFromLock[kMultiCount];
  std::mutex auxLock;
  // Counts successful publications of everything but the direct tables, which have their own
  // counter below. Neither goes down when tables are freed, so a rebuilt table counts again.
  std::atomic<std::uint64_t> published{0};
  std::atomic<std::uint64_t> directPublished{0};
};

Slots& slots() {
  static Slots* s = new Slots();  // never destroyed: outlives every user
  return *s;
}

// Stores a finished structure unless another is already published; the
// loser is destroyed and the published one returned.
template <typename T>
T* publish(std::atomic<T*>& slot, T* built) {
  // A failed exchange overwrites expected with the pointer already in the slot, and that is what
  // the caller gets back. Ownership of built passes to this function either way.
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel, std::memory_order_acquire)) {
    slots().published.fetch_add(1, std::memory_order_relaxed);
    return built;
  }
  delete built;
  return expected;
}

// The direct tables are plain blocks from libAlloc.
template <typename T>
T* publishDirect(std::atomic<T*>& slot, T* built) {
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel, std::memory_order_acquire)) {
    slots().directPublished.fetch_add(1, std::memory_order_relaxed);
    return built;
  }
  // The block came from libAllocZeroed and no constructor ran, so it must go back through libFree
  // and not delete.
  libFree(built);
  return expected;
}

bool isSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// Every key the converter's runs look up, asked of the table once.
DirectToUnicode* buildDirectTo(const CharMapHash& table) {
  // Zeroed memory matters here: a 0 entry means the direct table has no unit for that code, and
  // entries the loops skip rely on it.
  auto* t = static_cast<DirectToUnicode*>(libAllocZeroed(1, sizeof(DirectToUnicode)));
  if (!t) return nullptr;
  t->asciiCompatible = table.isAsciiCompatible();
  const std::uint8_t* value = nullptr;
  // Reads the bytes that the preceding find call left in value, which is captured by reference.
  // Only a two-byte result is a single unit, low byte first, so 42 30 gives 0x3042. Other lengths
  // and surrogates give 0.
  auto unitOf = [&](int length) -> std::uint16_t {
    if (length != 2) return 0;
    const std::uint16_t u = std::uint16_t(value[0] | value[1] << 8);
    return isSurrogate(u) ? 0 : u;
  };
  for (int lead = 0x80; lead < 0x100; ++lead) {
    // A byte on its own is taken only where no pair starting with it has a
    // unit: a lead with a pair left out here keeps no single entry, so
    // the converter asks the table about it.
    bool leftOut = false;
    for (int trail = 0; trail < 0x100; ++trail) {
      const int length = table.find2(std::uint8_t(lead), std::uint8_t(trail), value);
      const std::uint16_t u = unitOf(length);
      // Set when the hash does hold a two-byte value for the pair but unitOf turned it into 0. A
      // pair the hash lacks does not count.
      leftOut = leftOut || (length == 2 && u == 0);
      t->pair[lead - 0x80][trail] = u;
    }
    if (!leftOut) t->single[lead] = unitOf(table.find1(std::uint8_t(lead), value));
  }
  return t;
}

DirectFromUnicode* buildDirectFrom(const CharMapHash& table) {
  auto* t = static_cast<DirectFromUnicode*>(libAllocZeroed(1, sizeof(DirectFromUnicode)));
  if (!t) return nullptr;
  t->asciiCompatible = table.isAsciiCompatible();
  const std::uint8_t* value = nullptr;
  // Unit 0 is not looked up and surrogates are skipped, so their entries keep the 0 that stands
  // for no direct mapping.
  for (std::uint32_t u = 1; u < 0x10000; ++u) {
    if (isSurrogate(u)) continue;
    const int length = table.find2(std::uint8_t(u & 0xFF), std::uint8_t(u >> 8), value);
    // One 16-bit entry holds both code lengths: a single byte is stored as it is, and a pair with
    // its first byte on top, so 82 A0 becomes 0x82A0. Values below 0x100 therefore mean one byte,
    // which is why a pair starting with 0 is left out.
    if (length == 1)
      t->bmp[u] = value[0];
    else if (length == 2 && value[0] != 0)
      t->bmp[u] = std::uint16_t(value[0] << 8 | value[1]);
  }
  return t;
}

const char* const* textPieces(int page) {
  using codepage_data::kStoredTextCount;
  using codepage_data::kStoredTexts;
  // The alias is resolved here as well as in multiIndex, because the texts are found by page
  // number and not by slot.
  if (page == 52936) page = 936;
  for (int i = 0; i < kStoredTextCount; ++i)
    if (kStoredTexts[i].page == page) return kStoredTexts[i].pieces;
  return nullptr;
}

// Loads a text given in pieces (joined first when there is more than one).
void loadPieces(const char* const* pieces, CharMapHash& table, bool keyIsUnicode, LogSink& log) {
  // The list of pieces ends with a null pointer. A page without a text leaves the table untouched.
  if (!pieces || !pieces[0]) return;
  if (!pieces[1]) {
    loadCodePageTable(pieces[0], table, keyIsUnicode, log);
    return;
  }
  ByteBuffer joined;
  for (const char* const* p = pieces; *p; ++p)
    if (!joined.append(*p, std::uint32_t(std::strlen(*p)))) return;
  // loadCodePageTable measures its text with strlen, so the joined copy needs a terminator of its
  // own.
  if (!joined.appendByte(0)) return;
  loadCodePageTable(reinterpret_cast<const char*>(joined.getData()), table, keyIsUnicode, log);
}

// Reads two bytes, low byte first; callers check that both lie inside the body.
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Null means that the table could not be created or initialised. A text that cannot be decoded is
// not reported: the table then comes back with whatever was loaded.
CharMapHash* buildFromUnicode(int page, LogSink& log) {
  int m = multiIndex(page);
  std::uint32_t buckets = m >= 0 ? kMultiPages[m].fromBuckets : kSingleFromBuckets;
  CharMapHash* t = CharMapHash::create();
  if (!t || !t->init(buckets)) {
    delete t;
    return nullptr;
  }
  // Page 10001 starts from the 932 text and a second text is laid over it. The order matters,
  // since difference records remove and replace entries that must already be there.
  if (page == 10001) {
    loadPieces(textPieces(932), *t, true, log);
    loadPieces(codepage_data::kDiffText10001, *t, true, log);
  } else {
    loadPieces(textPieces(page), *t, true, log);
  }
  return t;
}

} // namespace

CharsetTableBlock* CharsetTableBlock::create() { return new (std::nothrow) CharsetTableBlock(); }

bool isSingleBytePage(int page) { return singleIndex(page) >= 0; }
bool isMultibytePage(int page) { return multiIndex(page) >= 0; }

// The first character tells how the rest is stored: 'x' means plain base64, anything else base64
// of a compressed block. In the decoded payload, byte 0 is 'a' for an ASCII-compatible page, byte
// 1 is 'd' for a list of differences, and the records start at byte 2. Text that fails to decode
// or unpack leaves the table unchanged.
void loadCodePageTable(const char* text, CharMapHash& table, bool keyIsUnicode, LogSink& log) {
  if (!text || !text[0]) return;
  bool compressed = text[0] != 'x';
  int n = 0;
  char* block = decodeBase64Alloc(text + 1, std::uint32_t(std::strlen(text + 1)), &n);
  if (!block) return;
  ByteBuffer stored;
  // The buffer takes over the decoded block, so no path below frees it.
  stored.assignOwned(block, std::uint32_t(n));
  // A compressed text holds a compressed block of the payload.
  ByteBuffer unpacked;
  if (compressed && !Bzip2Codec::decompressBlock(stored, unpacked)) return;
  const ByteBuffer& payloadBuffer = compressed ? unpacked : stored;
  const std::uint32_t size = payloadBuffer.getSize();
  if (size < 2) return;
  const std::uint8_t* payload = payloadBuffer.getData();
  // Each text loaded sets this flag anew, so with two texts in one table the last one decides.
  table.setAsciiCompatible(payload[0] == 'a');
  // Differences are keyed by Unicode unit and so apply only to an encoding table; for a decoding
  // table they are ignored.
  if (payload[1] != 'd')
    buildFromComplete(payload + 2, size - 2, table, keyIsUnicode, log);
  else if (keyIsUnicode)
    buildFromDiffs(payload + 2, size - 2, table, log);
}

// The body has two parts, three-byte records for single-byte codes and four-byte records for
// two-byte codes. Each record holds increments to the previous code and unit. The sums wrap, so a
// unit can also go down: after 80 and 0x20AC, the record 01 D5 FF gives 81 and 0x20AC + 0xFFD5 =
// 0x2081. A zero code increment ends a part, and a cut-off record ends the load with earlier
// entries kept.
void buildFromComplete(const std::uint8_t* body, std::uint32_t n, CharMapHash& table, bool keyIsUnicode,
                       LogSink& /*log*/) {
  if (!body) return;
  std::uint32_t i = 0;
  std::uint8_t byte = 0;
  std::uint16_t unit = 0;
  while (i < n && body[i] != 0) {
    if (n - i < 3) return;
    byte = std::uint8_t(byte + body[i]);
    unit = std::uint16_t(unit + le16(body + i + 1));
    i += 3;
    std::uint8_t key[2] = {std::uint8_t(unit & 0xFF), std::uint8_t(unit >> 8)};
    if (keyIsUnicode)
      table.insert(key, 2, &byte, 1);
    else
      table.insert(&byte, 1, key, 2);
  }
  ++i;  // the terminator
  // The second part counts from zero again and does not continue the sums of the first.
  std::uint16_t ch = 0;
  unit = 0;
  while (i + 2 <= n && le16(body + i) != 0) {
    if (n - i < 4) return;
    ch = std::uint16_t(ch + le16(body + i));
    unit = std::uint16_t(unit + le16(body + i + 2));
    i += 4;
    // The code is stored lead byte first but the unit low byte first, so 0x82A0 with 0x3042 gives
    // c = 82 A0 and key = 42 30. Lookups elsewhere build their keys in the same order.
    std::uint8_t c[2] = {std::uint8_t(ch >> 8), std::uint8_t(ch & 0xFF)};
    std::uint8_t key[2] = {std::uint8_t(unit & 0xFF), std::uint8_t(unit >> 8)};
    if (keyIsUnicode)
      table.insert(key, 2, c, 2);
    else
      table.insert(c, 2, key, 2);
  }
}

// Three parts follow one another: units to drop, units that get a one-byte code, and units that
// get a two-byte code. Unlike the complete form, values are absolute, and the bytes go into the
// table as they stand.
void buildFromDiffs(const std::uint8_t* body, std::uint32_t n, CharMapHash& table, LogSink& /*log*/) {
  if (!body) return;
  std::uint32_t i = 0;
  // Both bytes must be zero to end the list, since one zero byte is normal: 00 30 is the unit
  // 0x3000.
  while (i + 2 <= n && (body[i] | body[i + 1]) != 0) {
    table.remove(body + i, 2);
    i += 2;
  }
  i += 2;
  while (i < n && body[i] != 0) {
    if (n - i < 3) return;
    // The old mapping goes first so that the new code replaces it. In these records the code
    // precedes the unit, hence the key at offset 1 here and at offset 2 in the last part.
    table.remove(body + i + 1, 2);
    table.insert(body + i + 1, 2, body + i, 1);
    i += 3;
  }
  ++i;
  while (i + 2 <= n && (body[i] | body[i + 1]) != 0) {
    if (n - i < 4) return;
    table.remove(body + i + 2, 2);
    table.insert(body + i + 2, 2, body + i, 2);
    i += 4;
  }
}

// Flattens the hash into one unit per byte value, with 0 for bytes that have no two-byte result.
// On ASCII-compatible pages 1 to 127 map to themselves without consulting the hash.
void fillCharsetTableBlock(const CharMapHash& hash, CharsetTableBlock& block, LogSink& /*log*/) {
  block.values[0] = 0;
  for (int i = 1; i < 256; ++i) {
    if (hash.isAsciiCompatible() && i < 128) {
      block.values[i] = std::uint16_t(i);
      continue;
    }
    std::uint8_t key = std::uint8_t(i), value[255];
    int n = 0;
    hash.lookup(&key, 1, value, n);
    block.values[i] = n == 2 ? std::uint16_t(value[0] | value[1] << 8) : 0;
  }
}

void ensureHashToUnicode(int page, LogSink& log) {
  Slots& s = slots();
  if (int si = singleIndex(page); si >= 0) {
    if (s.singleTo[si].load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(s.singleToLock[si]);
    // Checked again under the lock, because another thread may have built the table while this one
    // waited.
    if (s.singleTo[si].load(std::memory_order_acquire)) return;
    CharsetTableBlock* block = CharsetTableBlock::create();
    CharMapHash* hash = CharMapHash::create();
    if (!block || !hash || !hash->init(kSingleTempBuckets)) {
      delete block;
      delete hash;
      return;
    }
    // The block is filled completely before publish makes it visible, so readers that load the
    // slot with acquire see finished contents.
    loadPieces(textPieces(page), *hash, false, log);
    fillCharsetTableBlock(*hash, *block, log);
    delete hash;
    publish(s.singleTo[si], block);
    return;
  }
  int mi = multiIndex(page);
  if (mi < 0) return;
  if (s.multiTo[mi].load(std::memory_order_acquire)) return;
  // The decoder of Mac Japanese is the inverse of its encoder.
  const CharMapHash* encoder = nullptr;
  // The encoder is built before multiToLock is taken, so no thread holds two build locks at once.
  // Without an encoder nothing is published, and a later call tries again.
  if (page == 10001) {
    ensureHashFromUnicode(10001, log);
    encoder = s.multiFrom[mi].load(std::memory_order_acquire);
    if (!encoder) return;
  }
  std::lock_guard<std::mutex> g(s.multiToLock[mi]);
  if (s.multiTo[mi].load(std::memory_order_acquire)) return;
  CharMapHash* t = CharMapHash::create();
  if (!t || !t->init(kMultiPages[mi].toBuckets)) {
    delete t;
    return;
  }
  if (encoder)
    encoder->addInverseTo(*t);
  else
    loadPieces(textPieces(page), *t, false, log);
  publish(s.multiTo[mi], t);
}

// Both kinds of page use a CharMapHash in this direction, so only the slot and its lock differ and
// the rest is shared. Unknown pages return without effect.
void ensureHashFromUnicode(int page, LogSink& log) {
  Slots& s = slots();
  std::atomic<CharMapHash*>* slot;
  std::mutex* lock;
  if (int si = singleIndex(page); si >= 0) {
    slot = &s.singleFrom[si];
    lock = &s.singleFromLock[si];
  } else if (int mi = multiIndex(page); mi >= 0) {
    slot = &s.multiFrom[mi];
    lock = &s.multiFromLock[mi];
  } else {
    return;
  }
  if (slot->load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(*lock);
  if (slot->load(std::memory_order_acquire)) return;
  // A null result leaves the slot empty, so the next call makes a new attempt.
  if (CharMapHash* t = buildFromUnicode(page, log)) publish(*slot, t);
}

// Never builds anything: null means either an unknown page or a table not yet made by
// ensureHashToUnicode.
const CharsetTableBlock* singleByteToUnicode(int page) {
  int si = singleIndex(page);
  return si >= 0 ? slots().singleTo[si].load(std::memory_order_acquire) : nullptr;
}

const CharMapHash* multibyteToUnicode(int page) {
  int mi = multiIndex(page);
  return mi >= 0 ? slots().multiTo[mi].load(std::memory_order_acquire) : nullptr;
}

const CharMapHash* fromUnicodeTable(int page) {
  Slots& s = slots();
  if (int si = singleIndex(page); si >= 0) return s.singleFrom[si].load(std::memory_order_acquire);
  if (int mi = multiIndex(page); mi >= 0) return s.multiFrom[mi].load(std::memory_order_acquire);
  return nullptr;
}

const DirectToUnicode* directToUnicode(int page, LogSink& log) {
  const int mi = multiIndex(page);
  if (mi < 0) return nullptr;
  Slots& s = slots();
  if (const DirectToUnicode* t = s.directTo[mi].load(std::memory_order_acquire)) return t;
  // The hash is the source for the direct table and must exist first. It is ensured before
  // directToLock is taken, which keeps the build locks from nesting.
  ensureHashToUnicode(page, log);
  const CharMapHash* table = s.multiTo[mi].load(std::memory_order_acquire);
  if (!table) return nullptr;
  std::lock_guard<std::mutex> g(s.directToLock[mi]);
  if (const DirectToUnicode* t = s.directTo[mi].load(std::memory_order_acquire)) return t;
  DirectToUnicode* t = buildDirectTo(*table);
  // On allocation failure the slot stays empty and the caller gets null, though the hash remains
  // available through multibyteToUnicode.
  return t ? publishDirect(s.directTo[mi], t) : nullptr;
}

const DirectFromUnicode* directFromUnicode(int page, LogSink& log) {
  const int mi = multiIndex(page);
  if (mi < 0) return nullptr;
  Slots& s = slots();
  if (const DirectFromUnicode* t = s.directFrom[mi].load(std::memory_order_acquire)) return t;
  ensureHashFromUnicode(page, log);
  const CharMapHash* table = s.multiFrom[mi].load(std::memory_order_acquire);
  if (!table) return nullptr;
  // As in directToUnicode, the lock is taken only after the source hash is in place, and the slot
  // is then checked once more.
  std::lock_guard<std::mutex> g(s.directFromLock[mi]);
  if (const DirectFromUnicode* t = s.directFrom[mi].load(std::memory_order_acquire)) return t;
  DirectFromUnicode* t = buildDirectFrom(*table);
  return t ? publishDirect(s.directFrom[mi], t) : nullptr;
}

std::uint64_t directTablesPublished() { return slots().directPublished.load(std::memory_order_relaxed); }

const std::uint8_t* getIso2022JpTable() {
  Slots& s = slots();
  if (std::uint8_t* p = s.aux.load(std::memory_order_acquire)) return p;
  std::lock_guard<std::mutex> g(s.auxLock);
  if (std::uint8_t* p = s.aux.load(std::memory_order_acquire)) return p;
  const char* text = codepage_data::kIso2022JpAuxText;
  int n = 0;
  // This text is base64 from its first character, without the leading storage mark that
  // loadCodePageTable expects.
  char* block = decodeBase64Alloc(text, std::uint32_t(std::strlen(text)), &n);
  if (!block) return nullptr;
  // Only a block of exactly 752 bytes is accepted; any other size is freed and nothing is
  // published, so callers can count on that length.
  if (n != 752) {
    libFree(block);
    return nullptr;
  }
  std::uint8_t* expected = nullptr;
  auto* mine = reinterpret_cast<std::uint8_t*>(block);
  if (!s.aux.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    libFree(block);
    return expected;
  }
  s.published.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

// Takes none of the build locks and waits for no reader, so it may run only when no thread is
// using or building a table. Pointers handed out earlier become invalid. The slots are left null,
// so later ensure calls build afresh.
void freeCodePageTables() {
  Slots& s = slots();
  libFree(s.aux.exchange(nullptr, std::memory_order_acq_rel));
  for (auto& slot : s.directTo) libFree(slot.exchange(nullptr, std::memory_order_acq_rel));
  for (auto& slot : s.directFrom) libFree(slot.exchange(nullptr, std::memory_order_acq_rel));
  // These are objects made with new, unlike the blocks above that are released with libFree.
  for (auto& slot : s.singleTo) delete slot.exchange(nullptr, std::memory_order_acq_rel);
  for (auto& slot : s.singleFrom) delete slot.exchange(nullptr, std::memory_order_acq_rel);
  for (auto& slot : s.multiTo) delete slot.exchange(nullptr, std::memory_order_acq_rel);
  for (auto& slot : s.multiFrom) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

std::uint64_t codePageTablesPublished() { return slots().published.load(std::memory_order_relaxed); }

} // namespace complib
