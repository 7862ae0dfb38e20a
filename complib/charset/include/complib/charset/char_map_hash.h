// CharMapHash: one direction of one code-page mapping. Keys are the bytes of
// a character in one encoding (1-255 bytes: a multibyte character or a
// UTF-16 unit), values the bytes of the same character in the other.
//
// A fixed-size hash whose buckets are single heap strings of length-prefixed
// entries: key length (1 byte, never 0), key, value length, value; a 0 byte
// ends the bucket (three more zero bytes follow it in memory, so a lookup
// may read four bytes at any entry or at the end; when every entry has the
// same size, one entry's worth more, so a lookup may read one entry beyond
// the end). Tens of thousands of tiny entries live in a few thousand
// allocations. Inserting never checks for an existing key: the first entry
// of a key is the one lookups find, remove() drops all of them.
//
// Not thread-safe while it is filled; read-only tables may be shared.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "complib/core/lib_alloc.h"

namespace complib {

class ByteBuffer;

class CharMapHash : public LibHeapObject {
 public:
  CharMapHash() = default;
  virtual ~CharMapHash();
  CharMapHash(const CharMapHash&) = delete;
  CharMapHash& operator=(const CharMapHash&) = delete;

  // A new empty table, or null when memory runs out.
  static CharMapHash* create();

  // Frees every bucket and the bucket array; the bucket count becomes 0.
  void clear();
  // Clears, then makes `buckets` empty buckets (false when memory fails; the
  // table then has none).
  bool init(std::uint32_t buckets);

  // Users treat the code points 1-127 as mapping to themselves.
  void setAsciiCompatible(bool flag) { asciiCompatible_ = flag; }
  bool isAsciiCompatible() const { return asciiCompatible_; }

  std::uint32_t bucketCount() const { return bucketCount_; }
  // Size of a bucket string in bytes, terminator included (0 when empty or
  // out of range); entries in a bucket.
  std::uint32_t bucketBytes(std::uint32_t index) const;
  std::uint32_t bucketEntries(std::uint32_t index) const;
  // The bucket a key lands in (0 without buckets).
  std::uint32_t bucketOf(const std::uint8_t* key, int keyLength) const;

  // Appends one entry. Nothing happens without buckets, for a key of 0 or
  // more than 255 bytes, a value over 255 bytes, or when memory fails
  // (false in those cases).
  bool insert(const void* key, int keyLength, const void* value, int valueLength);
  // Copies the value of the first entry with this key to out (room for 255
  // bytes) and sets outLength; outLength is 0 when there is none.
  void lookup(const void* key, int keyLength, std::uint8_t* out, int& outLength) const;
  // The same lookup for a key of one or two bytes, for the converter's
  // loops: the length of the first entry's value (0 when there is none) and
  // where its bytes are (inside the table, valid while the table lives).
  int find1(std::uint8_t k0, const std::uint8_t*& value) const { return findIn(k0, 1, k0, 0, value); }
  int find2(std::uint8_t k0, std::uint8_t k1, const std::uint8_t*& value) const {
    return findIn(std::uint32_t(k0) | std::uint32_t(k1) << 8, 2, k0, k1, value);
  }
  // Removes every entry with this key.
  void remove(const void* key, int keyLength);
  // Inserts every entry of this table into other with key and value
  // exchanged, bucket by bucket and in bucket order.
  void addInverseTo(CharMapHash& other) const;

  // The serialised form, uncompressed: bucket count (4 bytes, little-endian),
  // then for every non-empty bucket its index (2 bytes), its size (4 bytes)
  // and its string. out is cleared first; nothing is written for a table
  // without buckets. False when out cannot grow, and for a table of more
  // than kMaxSerialBuckets buckets, whose indexes the form cannot carry (out
  // then stays empty).
  bool writeSerialForm(ByteBuffer& out) const;
  // The serialised form as a compressed block (Bzip2Codec::compressBlock);
  // out is cleared first, and stays empty for a table without buckets.
  bool serialize(ByteBuffer& out) const;
  static constexpr std::uint32_t kMaxSerialBuckets = 65535;
  // Writes the bucket-occupancy report: "# hash slots = N", then for n = 0
  // to 99 the number of buckets holding n entries (100 or more count as 99).
  // False when the file cannot be written.
  bool writeStats(const char* path) const;

 private:
  // v mod the bucket count, by multiplication (the bucket count is fixed
  // between init calls).
  std::uint32_t bucketOfValue(std::uint32_t v) const {
#if defined(__SIZEOF_INT128__)
    return std::uint32_t((static_cast<unsigned __int128>(modMagic_ * v) * bucketCount_) >> 64);
#else
    return v % bucketCount_;
#endif
  }
  // Walks a bucket comparing the length and key bytes of each entry in one
  // four-byte read (the padding behind the terminator keeps that read inside
  // the string). Which of the first three entries holds the key is chosen
  // without a branch: buckets are short, and the branch would be mispredicted.
  int findIn(std::uint32_t v, std::uint8_t kn, std::uint8_t k0, std::uint8_t k1,
             const std::uint8_t*& value) const {
    if (bucketCount_ == 0) return 0;
    const std::uint8_t* p = buckets_[bucketOfValue(v)];
    if (!p) return 0;
    const std::uint32_t mask = kn == 1 ? 0xFFFFu : 0xFFFFFFu;
    const std::uint32_t want = (std::uint32_t(kn) | std::uint32_t(k0) << 8 | std::uint32_t(k1) << 16) & mask;
    auto matches = [&](const std::uint8_t* e) {
      if (!littleEndianHost()) return e[0] == kn && e[1] == k0 && (kn == 1 || e[2] == k1);
      std::uint32_t head;
      std::memcpy(&head, e, 4);
      return (head & mask) == want;
    };
    // The entry after e; the end stays the end.
    auto next = [](const std::uint8_t* e) { return *e ? e + 2 + e[0] + e[1 + e[0]] : e; };
    // With entries of one size the second and third candidates are known at
    // once (past the end they are zero padding, which matches nothing).
    const std::uint8_t* second = stride_ ? p + stride_ : next(p);
    const std::uint8_t* third = stride_ ? second + stride_ : next(second);
    const bool first = matches(p), atSecond = matches(second);
    const std::uint8_t* e = first ? p : atSecond ? second : third;
    while (*e) {
      if (matches(e)) {
        value = e + 2 + e[0];
        return e[1 + e[0]];
      }
      e = next(e);
    }
    return 0;
  }
  static constexpr bool littleEndianHost() {
    return std::endian::native == std::endian::little;
  }

  static constexpr std::uint32_t kPadding = 3;
  static constexpr std::uint32_t kMaxStride = 16;

  bool asciiCompatible_ = false;
  std::uint64_t modMagic_ = 0;
  std::uint32_t stride_ = 0;  // the size of every entry, 0 when they differ
  bool sized_ = false;        // an entry has been inserted since init
  std::uint32_t bucketCount_ = 0;
  std::uint8_t** buckets_ = nullptr;
};

}  // namespace complib
