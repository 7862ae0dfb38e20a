/*
 * Maps short byte keys to short byte values, using an array of buckets that each hold one
 * allocated byte string. A string is a row of entries (key length, key, value length, value) ended
 * by a zero byte, with zero padding behind it. init must give the map its buckets before insert
 * can store anything; insert then replaces a bucket's string by a longer one, lookup walks it, and
 * remove compacts it. The serial form writes the same strings without their padding.
 */
#include "complib/charset/char_map_hash.h"

#include <cstdio>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/bzip2_codec.h"

namespace complib {

namespace {

// Size of a bucket string, terminator included.
std::uint32_t stringSize(const std::uint8_t* s) {
  // A bucket never filled counts 0, while a string without entries would count 1. One entry with a
  // two-byte key and a one-byte value counts 1 + 2 + 1 + 1 + 1 = 6.
  if (!s) return 0;
  const std::uint8_t* p = s;
  while (*p) {
    p += 1 + *p;  // key length and key
    p += 1 + *p;  // value length and value
  }
  return static_cast<std::uint32_t>(p - s) + 1;
}

}  // namespace

CharMapHash::~CharMapHash() {
  clear();
}

// Gives null when memory runs out; otherwise the caller owns the map.
CharMapHash* CharMapHash::create() {
  return new (std::nothrow) CharMapHash();
}

void CharMapHash::clear() {
  if (buckets_) {
    for (std::uint32_t i = 0; i < bucketCount_; ++i) libFree(buckets_[i]);
    libFree(buckets_);
  }
  buckets_ = nullptr;
  bucketCount_ = 0;
  modMagic_ = 0;
  stride_ = 0;
  sized_ = false;
}

bool CharMapHash::init(std::uint32_t buckets) {
  clear();
  // Zero buckets is a valid empty map: insert then refuses everything and lookup finds nothing.
  if (buckets == 0) return true;
  buckets_ = static_cast<std::uint8_t**>(libAllocZeroed(buckets, sizeof(std::uint8_t*)));
  if (!buckets_) return false;
  bucketCount_ = buckets;
  // This is 2^64 / buckets rounded up, the constant for taking a 32-bit remainder by
  // multiplication. For 3 buckets it is 0x5555555555555556; for 1 it wraps to 0. Code that uses it
  // must agree with the plain % in bucketOf.
  modMagic_ = ~std::uint64_t(0) / buckets + 1;
  return true;
}

// Reads up to four bytes, lowest first, so keys that agree in their first four bytes share a
// bucket. The key 41 30 gives 0x3041 = 12353, which in 1000 buckets lands in bucket 353.
std::uint32_t CharMapHash::bucketOf(const std::uint8_t* key, int keyLength) const {
  if (bucketCount_ == 0) return 0;
  std::uint32_t v = 0;
  int n = keyLength < 4 ? keyLength : 4;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(key[i]) << (8 * i);
  return v % bucketCount_;
}

std::uint32_t CharMapHash::bucketBytes(std::uint32_t index) const {
  if (index >= bucketCount_) return 0;
  return stringSize(buckets_[index]);
}

std::uint32_t CharMapHash::bucketEntries(std::uint32_t index) const {
  if (index >= bucketCount_ || !buckets_[index]) return 0;
  std::uint32_t n = 0;
  for (const std::uint8_t* p = buckets_[index]; *p; ++n) {
    p += 1 + *p;
    p += 1 + *p;
  }
  return n;
}

bool CharMapHash::insert(const void* key, int kn, const void* value, int vn) {
  // Each length is stored in one byte, hence the limit of 255. A key length of 0 would read as the
  // end of the string, so empty keys are refused; empty values are allowed.
  if (bucketCount_ == 0 || !key || kn <= 0 || kn > 255 || vn < 0 || vn > 255 || (vn > 0 && !value))
    return false;
  // No search for an equal key is made. A duplicate goes behind the existing entry, and lookup
  // keeps returning the earlier value.
  std::uint32_t b = bucketOf(static_cast<const std::uint8_t*>(key), kn);
  std::uint32_t old = stringSize(buckets_[b]);
  std::uint32_t keep = old ? old - 1 : 0;  // without the terminator
  // Entries all of one size let lookups find the second and third entry of
  // a bucket without reading the first; the padding then covers a read one
  // entry beyond the terminator.
  const std::uint32_t size = std::uint32_t(kn + vn + 2);
  // stride_ is the entry size shared by the whole map. The first insert sets it and one of another
  // size makes it 0; since no entry has size 0, it then stays 0 until clear.
  if (!sized_)
    stride_ = size <= kMaxStride ? size : 0, sized_ = true;
  else if (stride_ != size)
    stride_ = 0;
  const std::uint32_t pad = kPadding + (size <= kMaxStride ? size : 0);
  auto* s = static_cast<std::uint8_t*>(libAlloc(keep + size + 1 + pad));
  if (!s) return false;
  if (keep) std::memcpy(s, buckets_[b], keep);
  std::uint8_t* p = s + keep;
  *p++ = static_cast<std::uint8_t>(kn);
  std::memcpy(p, key, kn);
  p += kn;
  *p++ = static_cast<std::uint8_t>(vn);
  if (vn) std::memcpy(p, value, vn);
  p += vn;
  std::memset(p, 0, 1 + pad);
  // Freed only after the new string is complete, so a failed allocation above leaves the old
  // entries in place, and key or value may point into the old string.
  libFree(buckets_[b]);
  buckets_[b] = s;
  return true;
}

// out needs room for the longest stored value, up to 255 bytes. An outLength of 0 means either no
// entry or an empty value.
void CharMapHash::lookup(const void* key, int kn, std::uint8_t* out, int& outLength) const {
  outLength = 0;
  if (bucketCount_ == 0 || !key || kn <= 0) return;
  const std::uint8_t* p = buckets_[bucketOf(static_cast<const std::uint8_t*>(key), kn)];
  if (!p) return;
  while (*p) {
    const std::uint8_t* k = p + 1;
    const std::uint8_t* v = k + *p;
    if (*p == kn && std::memcmp(k, key, kn) == 0) {
      if (*v) std::memcpy(out, v + 1, *v);
      outLength = *v;
      return;
    }
    p = v + 1 + *v;
  }
}

void CharMapHash::remove(const void* key, int kn) {
  if (bucketCount_ == 0 || !key || kn <= 0) return;
  std::uint32_t b = bucketOf(static_cast<const std::uint8_t*>(key), kn);
  std::uint8_t* s = buckets_[b];
  if (!s) return;
  // Entries are compacted in place: the string only shrinks.
  std::uint8_t* w = s;
  const std::uint8_t* p = s;
  while (*p) {
    const std::uint8_t* v = p + 1 + *p;
    // Worked out before the move below, which can overwrite the length bytes it is read from.
    const std::uint8_t* next = v + 1 + *v;
    // The walk goes on after a match, so duplicates of the key are removed as well.
    bool match = *p == kn && std::memcmp(p + 1, key, kn) == 0;
    if (!match) {
      std::memmove(w, p, next - p);
      w += next - p;
    }
    p = next;
  }
  if (w == s) {
    libFree(s);
    buckets_[b] = nullptr;
    return;
  }
  // The string shrank inside its block, so its padding fits behind it.
  const std::uint32_t pad = kPadding + stride_;
  std::memset(w, 0, 1 + pad);
  std::uint32_t size = static_cast<std::uint32_t>(w - s) + 1 + pad;
  // Moves the remaining entries to a block of fitting size. If that allocation fails, the larger
  // block simply stays in use.
  if (auto* exact = static_cast<std::uint8_t*>(libAlloc(size))) {
    std::memcpy(exact, s, size);
    libFree(s);
    buckets_[b] = exact;
  }
}

// Adds to what other already holds, and other must have buckets. Entries with an empty value are
// dropped, because insert refuses an empty key. Where several keys share a value, lookup in other
// returns the one met first in bucket order.
void CharMapHash::addInverseTo(CharMapHash& other) const {
  for (std::uint32_t i = 0; i < bucketCount_; ++i) {
    const std::uint8_t* p = buckets_[i];
    if (!p) continue;
    while (*p) {
      const std::uint8_t* v = p + 1 + *p;
      other.insert(v + 1, *v, p + 1, *p);
      p = v + 1 + *v;
    }
  }
}

bool CharMapHash::writeSerialForm(ByteBuffer& out) const {
  out.clear();
  if (bucketCount_ == 0) return true;
  // The bucket index is written in 16 bits below, so the bucket count has to be bounded.
  if (bucketCount_ > kMaxSerialBuckets) return false;
  bool ok = out.appendInt32(bucketCount_);
  for (std::uint32_t i = 0; i < bucketCount_ && ok; ++i) {
    // Empty buckets are left out, which is why each string is preceded by its index and size.
    if (!buckets_[i]) continue;
    std::uint32_t size = stringSize(buckets_[i]);
    ok = out.appendUInt16(static_cast<std::uint16_t>(i)) && out.appendInt32(size) &&
         out.append(buckets_[i], size);
  }
  return ok;
}

bool CharMapHash::serialize(ByteBuffer& out) const {
  out.clear();
  if (bucketCount_ == 0) return true;
  ByteBuffer form;
  if (!writeSerialForm(form)) return false;
  return Bzip2Codec::compressBlock(form, out);
}

bool CharMapHash::writeStats(const char* path) const {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "w");
  if (!f) return false;
  std::uint32_t counts[100] = {};
  for (std::uint32_t i = 0; i < bucketCount_; ++i) {
    std::uint32_t n = bucketEntries(i);
    // The last counter collects every bucket with 99 entries or more.
    ++counts[n > 99 ? 99 : n];
  }
  std::fprintf(f, "# hash slots = %u\n", bucketCount_);
  for (int n = 0; n < 100; ++n) std::fprintf(f, "%d: %u\n", n, counts[n]);
  // Buffered output may reach the disk only on closing, so a failed write can show up here.
  return std::fclose(f) == 0;
}

}  // namespace complib
