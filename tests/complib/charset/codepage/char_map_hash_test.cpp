/*
 * Builds small hash tables from byte-string keys and values, then checks them through lookups,
 * bucket sizes and the forms they are written in. A table takes insertions only after init has
 * given it buckets. Each bucket is treated as one run of bytes: key length, key, value length and
 * value for each entry, then a zero byte. The expected sizes, the limits on lengths and the serial
 * form all follow from that layout. The two wrappers at the top carry explicit lengths, so keys
 * and values may contain zero bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <vector>

#include "codepage_test_support.h"
#include "complib/charset/char_map_hash.h"
#include "complib/core/byte_buffer.h"

using complib::ByteBuffer;
using complib::CharMapHash;
using namespace codepage_test;

namespace {

// The buffer fits the longest value a one-byte length can describe. An absent key and an empty
// value both come back as an empty string, so this helper cannot tell them apart.
Bytes lookup(const CharMapHash& t, const Bytes& key) {
  std::uint8_t v[255];
  int n = -1;
  t.lookup(key.data(), int(key.size()), v, n);
  return Bytes(reinterpret_cast<char*>(v), n);
}

bool insert(CharMapHash& t, const Bytes& k, const Bytes& v) {
  return t.insert(k.data(), int(k.size()), v.data(), int(v.size()));
}

TEST(CharMapHash, KeysLandInTheBucketOfTheirFirstFourBytes) {
  CharMapHash t;
  ASSERT_TRUE(t.init(100));
  const std::uint8_t two[] = {0x41, 0x01}, one[] = {0x41}, five[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(t.bucketOf(two, 2), 21u);  // 0x0141 mod 100
  EXPECT_EQ(t.bucketOf(one, 1), 65u);
  // The first four bytes are read as a little-endian number, here 67305985, which gives bucket 85.
  // The fifth byte takes no part in the choice.
  EXPECT_EQ(t.bucketOf(five, 5), 0x04030201u % 100);
  ASSERT_TRUE(insert(t, "\x41\x01", "\x30\x42"));
  EXPECT_EQ(t.bucketBytes(21), 7u);  // 1 + 2 + 1 + 2 + terminator
  EXPECT_EQ(t.bucketEntries(21), 1u);
  EXPECT_EQ(lookup(t, "\x41\x01"), "\x30\x42");
  EXPECT_EQ(lookup(t, "\x41"), "");
}

// Inserting an existing key adds another entry instead of replacing the value, and lookup returns
// the earliest. With 7 buckets 'k' (107) and 'r' (114) both fall in bucket 2, so removing "k" must
// close the gaps around the "r" entry between its copies.
TEST(CharMapHash, FirstInsertionWinsAndRemoveDropsEveryCopy) {
  CharMapHash t;
  ASSERT_TRUE(t.init(7));
  ASSERT_TRUE(insert(t, "k", "first"));
  ASSERT_TRUE(insert(t, "r", "other"));  // 'r' = 'k' + 7: same bucket
  ASSERT_TRUE(insert(t, "k", "second"));
  EXPECT_EQ(lookup(t, "k"), "first");
  std::uint32_t b = t.bucketOf(reinterpret_cast<const std::uint8_t*>("k"), 1);
  EXPECT_EQ(t.bucketEntries(b), 3u);
  t.remove("k", 1);
  EXPECT_EQ(lookup(t, "k"), "");
  EXPECT_EQ(lookup(t, "r"), "other");
  EXPECT_EQ(t.bucketEntries(b), 1u);
  t.remove("r", 1);
  // Removing the last entry drops the terminator as well, leaving no bytes at all.
  EXPECT_EQ(t.bucketBytes(b), 0u);
}

TEST(CharMapHash, EmptyValuesLongKeysAndLimits) {
  CharMapHash t;
  ASSERT_TRUE(t.init(3));
  Bytes big(255, 'x');
  ASSERT_TRUE(insert(t, big, big));
  EXPECT_EQ(lookup(t, big), big);
  ASSERT_TRUE(insert(t, "e", ""));
  EXPECT_EQ(lookup(t, "e"), "");
  EXPECT_FALSE(insert(t, Bytes(256, 'y'), "v"));
  // An empty key is refused: its zero length byte would look like the end of the bucket.
  EXPECT_FALSE(insert(t, "", "v"));
}

TEST(CharMapHash, WithoutBucketsEverythingIsANoOp) {
  CharMapHash t;
  EXPECT_FALSE(insert(t, "a", "b"));
  EXPECT_EQ(lookup(t, "a"), "");
  t.remove("a", 1);
  ByteBuffer out;
  // The old bytes show that writing a table without buckets succeeds and empties the output.
  out.append("junk", 4);
  EXPECT_TRUE(t.writeSerialForm(out));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(CharMapHash, SerialFormListsNonEmptyBucketsInOrder) {
  CharMapHash t;
  ASSERT_TRUE(t.init(10));
  // Bucket 7 is filled before bucket 3 to show that the output follows bucket numbers, not
  // insertion order. It holds a four-byte bucket count, then for each used bucket a two-byte
  // number, a four-byte length and the bucket's bytes, with the numbers little-endian.
  ASSERT_TRUE(insert(t, "\x07", "\xAA\xBB"));
  ASSERT_TRUE(insert(t, "\x03", "\xCC"));
  ByteBuffer out;
  ASSERT_TRUE(t.writeSerialForm(out));
  // Bucket 3 holds 01 03 01 CC 00 (5 bytes), bucket 7 01 07 02 AA BB 00 (6).
  Bytes expect = Bytes("\x0A\x00\x00\x00", 4) + Bytes("\x03\x00", 2) + Bytes("\x05\x00\x00\x00", 4) +
                 Bytes("\x01\x03\x01\xCC\x00", 5) + Bytes("\x07\x00", 2) + Bytes("\x06\x00\x00\x00", 4) +
                 Bytes("\x01\x07\x02\xAA\xBB\x00", 6);
  EXPECT_EQ(hex(toBytes(out)), hex(expect));
}

TEST(CharMapHash, InverseSwapsKeysAndValues) {
  CharMapHash t, inv;
  ASSERT_TRUE(t.init(13));
  // The inverse has its own bucket count, so each swapped entry must be placed by its new key and
  // not by the bucket it came from.
  ASSERT_TRUE(inv.init(17));
  ASSERT_TRUE(insert(t, "\x42\x30", "\x82\xA0"));
  ASSERT_TRUE(insert(t, Bytes("\x41\x00", 2), "\x41"));
  t.addInverseTo(inv);
  EXPECT_EQ(lookup(inv, "\x82\xA0"), "\x42\x30");
  EXPECT_EQ(lookup(inv, "\x41"), Bytes("\x41\x00", 2));
}

TEST(CharMapHash, StatsCountBucketsByOccupancy) {
  CharMapHash t;
  ASSERT_TRUE(t.init(4));
  for (char c : std::string("aeimq")) insert(t, Bytes(1, c), "v");  // all 1 mod 4
  insert(t, "b", "v");
  char path[] = "/tmp/charmapstatsXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(t.writeStats(path));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  std::string s = text.str();
  EXPECT_EQ(s.substr(0, 17), "# hash slots = 4\n");
  // The left number is how many entries a bucket has, the right one how many buckets have that
  // many. Five keys share bucket 1 and "b" is alone in bucket 2, so buckets 0 and 3 are the two
  // empty ones.
  EXPECT_NE(s.find("\n0: 2\n1: 1\n2: 0\n"), std::string::npos);
  EXPECT_NE(s.find("\n5: 1\n"), std::string::npos);
  EXPECT_NE(s.find("\n99: 0\n"), std::string::npos);
  EXPECT_FALSE(t.writeStats("/nonexistent-dir/x"));
}

// The converter's one- and two-byte lookups find what lookup finds, in
// tables whose entries are all of one size (stepped over without reading
// them) and of mixed sizes, with buckets of one to many entries, after
// removals, for keys present and absent. Under the address sanitizer this
// also shows that no lookup reads outside a bucket.
TEST(CharMapHash, ShortLookupsAgreeWithLookup) {
  std::mt19937 gen(5);
  for (int mixed = 0; mixed < 2; ++mixed) {
    for (std::uint32_t buckets : {1u, 3u, 17u, 269u}) {
      SCOPED_TRACE(std::to_string(mixed) + " " + std::to_string(buckets));
      CharMapHash t;
      ASSERT_TRUE(t.init(buckets));
      std::vector<Bytes> keys;
      for (int i = 0; i < 60; ++i) {
        // Without mixing, each entry takes 1 + 2 + 1 + 2 = 6 bytes. With mixing, each third key
        // and each odd-numbered value shrinks to one byte. No value is empty, so a length of 0
        // below can only mean that the key was not found.
        Bytes key = mixed && i % 3 == 0 ? Bytes(1, char(gen())) : Bytes{char(gen()), char(gen())};
        Bytes value = mixed && i % 2 ? Bytes(1, char(i)) : Bytes{char(i), char(0x80 | i)};
        ASSERT_TRUE(insert(t, key, value));
        keys.push_back(key);
      }
      // The keys at positions 0, 5, up to 45 are removed after the buckets are filled, so the
      // lookups also run over closed gaps.
      for (int i = 0; i < 10; ++i)
        t.remove(keys[std::size_t(i) * 5].data(), int(keys[std::size_t(i) * 5].size()));
      // The first 60 probes repeat the inserted keys, removed ones included. The rest alternate
      // between random one-byte and two-byte keys, many of them absent.
      for (int probe = 0; probe < 2000; ++probe) {
        Bytes key = probe < 60  ? keys[std::size_t(probe)]
                    : probe % 2 ? Bytes(1, char(gen()))
                                : Bytes{char(gen()), char(gen())};
        const std::uint8_t* value = nullptr;
        int n = key.size() == 1 ? t.find1(std::uint8_t(key[0]), value)
                                : t.find2(std::uint8_t(key[0]), std::uint8_t(key[1]), value);
        Bytes got = n ? Bytes(reinterpret_cast<const char*>(value), std::size_t(n)) : Bytes();
        EXPECT_EQ(hex(got), hex(lookup(t, key))) << hex(key);
      }
    }
  }
  // A table without buckets finds nothing.
  CharMapHash empty;
  const std::uint8_t* value = nullptr;
  EXPECT_EQ(empty.find2(1, 2, value), 0);
  EXPECT_EQ(empty.find1(1, value), 0);
}

}  // namespace
