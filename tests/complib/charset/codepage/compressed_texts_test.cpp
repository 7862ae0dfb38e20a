// The table texts the library carries are compressed blocks ('c'); every
// page and direction gives exactly the table its uncompressed text ('x')
// gives. And the serialised form of a table, compressed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "code_page_texts.h"
#include "complib/charset/char_map_hash.h"
#include "complib/charset/code_page_tables.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/bzip2_codec.h"
#include "complib/core/log_sink.h"

namespace plain_texts {
extern const complib::codepage_data::StoredText kStoredTexts[];
extern const int kStoredTextCount;
extern const char* const kDiffText10001[];
}  // namespace plain_texts

namespace complib {
namespace {

using Bytes = std::vector<std::uint8_t>;

SilentLog gLog;

std::string joined(const char* const* pieces) {
  std::string s;
  for (const char* const* p = pieces; *p; ++p) s += *p;
  return s;
}

Bytes bytesOf(const ByteBuffer& b) {
  return Bytes(b.getData(), b.getData() + b.getSize());
}

Bytes serialForm(const CharMapHash& t) {
  ByteBuffer out;
  EXPECT_TRUE(t.writeSerialForm(out));
  return bytesOf(out);
}

// A table of the page in one direction, from the given texts (10001's
// Unicode-keyed table is 932's complete text then 10001's diff).
struct Built {
  Bytes form;
  bool ascii;
};
Built build(const std::vector<std::string>& texts, bool keyIsUnicode, std::uint32_t buckets) {
  CharMapHash t;
  EXPECT_TRUE(t.init(buckets));
  for (const std::string& text : texts) loadCodePageTable(text.c_str(), t, keyIsUnicode, gLog);
  return {serialForm(t), t.isAsciiCompatible()};
}

TEST(CompressedTableTexts, EveryPageAndDirectionEqualsItsUncompressedText) {
  ASSERT_EQ(codepage_data::kStoredTextCount, plain_texts::kStoredTextCount);
  std::string compressed932, plain932;
  for (int i = 0; i < codepage_data::kStoredTextCount; ++i) {
    const auto& c = codepage_data::kStoredTexts[i];
    const auto& x = plain_texts::kStoredTexts[i];
    ASSERT_EQ(c.page, x.page);
    const std::string ctext = joined(c.pieces), xtext = joined(x.pieces);
    ASSERT_EQ(ctext[0], 'c') << c.page;
    ASSERT_EQ(xtext[0], 'x') << c.page;
    if (c.page == 932) {
      compressed932 = ctext;
      plain932 = xtext;
    }
    const std::uint32_t buckets = isMultibytePage(c.page) ? 7669 : 283;
    for (bool keyIsUnicode : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "page " << c.page << (keyIsUnicode ? " from Unicode" : " to Unicode"));
      const Built fromC = build({ctext}, keyIsUnicode, buckets);
      const Built fromX = build({xtext}, keyIsUnicode, buckets);
      EXPECT_GT(fromX.form.size(), 4u);
      EXPECT_TRUE(fromC.form == fromX.form);
      EXPECT_EQ(fromC.ascii, fromX.ascii);
    }
  }
  ASSERT_FALSE(compressed932.empty());
  const std::string cdiff = joined(codepage_data::kDiffText10001),
                    xdiff = joined(plain_texts::kDiffText10001);
  ASSERT_EQ(cdiff[0], 'c');
  ASSERT_EQ(xdiff[0], 'x');
  const Built fromC = build({compressed932, cdiff}, true, 4919);
  const Built fromX = build({plain932, xdiff}, true, 4919);
  EXPECT_TRUE(fromC.form == fromX.form);
  EXPECT_FALSE(fromC.form == build({plain932}, true, 4919).form) << "the diff changed nothing";
}

// A compressed text that does not decode leaves the table as it was.
TEST(CompressedTableTexts, DamagedCompressedTextLeavesTheTableEmpty) {
  const std::string good = joined(codepage_data::kStoredTexts[0].pieces);
  std::string damaged = good;
  damaged[40] = damaged[40] == 'A' ? 'B' : 'A';  // inside the stream
  std::string shortened = good.substr(0, good.size() / 2);
  shortened.resize(shortened.size() / 4 * 4 + 1);  // whole base64 quads
  std::string wrongMagic = "c" + std::string("AAAAAAAAAAAA");
  CharMapHash empty;
  ASSERT_TRUE(empty.init(283));
  for (const std::string* text : {&damaged, &shortened, &wrongMagic}) {
    CharMapHash t;
    ASSERT_TRUE(t.init(283));
    loadCodePageTable(text->c_str(), t, false, gLog);
    EXPECT_TRUE(serialForm(t) == serialForm(empty));
  }
}

TEST(CharMapHashSerialize, IsTheCompressedSerialForm) {
  // Buckets 3 and 7 filled: before compression the count, then 03 00, the
  // size of bucket 3 and its bytes, then 07 00, its size and its bytes.
  CharMapHash t;
  ASSERT_TRUE(t.init(10));
  t.insert("\x07", 1, "\xAA\xBB", 2);
  t.insert("\x03", 1, "\xCC", 1);
  ByteBuffer block, form;
  ASSERT_TRUE(t.serialize(block));
  ASSERT_TRUE(Bzip2Codec::decompressBlock(block, form));
  const Bytes expect = {0x0A, 0,    0, 0, 0x03, 0, 5, 0, 0, 0, 1,    3,    1, 0xCC,
                        0,    0x07, 0, 6, 0,    0, 0, 1, 7, 2, 0xAA, 0xBB, 0};
  EXPECT_TRUE(bytesOf(form) == expect);
  EXPECT_EQ(Bytes(block.getData(), block.getData() + 8), (Bytes{0xE1, 0xA7, 0x94, 0xB3, 27, 0, 0, 0}));

  // Real tables: the block decodes to the serial form.
  for (int page : {437, 932, 950}) {
    SCOPED_TRACE(page);
    std::string text;
    for (int i = 0; i < codepage_data::kStoredTextCount; ++i)
      if (codepage_data::kStoredTexts[i].page == page) text = joined(codepage_data::kStoredTexts[i].pieces);
    CharMapHash table;
    ASSERT_TRUE(table.init(7669));
    loadCodePageTable(text.c_str(), table, true, gLog);
    ByteBuffer packed, unpacked;
    ASSERT_TRUE(table.serialize(packed));
    ASSERT_TRUE(Bzip2Codec::decompressBlock(packed, unpacked));
    EXPECT_TRUE(bytesOf(unpacked) == serialForm(table));
  }
}

// Bucket indexes are 16 bits: larger tables are refused, not truncated.
TEST(CharMapHashSerialize, BucketCountLimits) {
  struct Case {
    std::uint32_t buckets;
    bool ok;
  };
  for (Case c : {Case{0, true}, Case{1, true}, Case{65535, true}, Case{65536, false}, Case{100000, false}}) {
    SCOPED_TRACE(c.buckets);
    CharMapHash t;
    if (c.buckets) {
      ASSERT_TRUE(t.init(c.buckets));
    }
    if (c.buckets) t.insert("\xFF\xFF\x00\x00", 4, "v", 1);  // bucket 65535 modulo the count
    ByteBuffer out, form;
    out.append("junk", 4);
    form.append("junk", 4);
    EXPECT_EQ(t.serialize(out), c.ok);
    EXPECT_EQ(t.writeSerialForm(form), c.ok);
    if (!c.ok || c.buckets == 0) {
      EXPECT_EQ(out.getSize(), 0u);
      EXPECT_EQ(form.getSize(), 0u);
    } else {
      ByteBuffer back;
      ASSERT_TRUE(Bzip2Codec::decompressBlock(out, back));
      EXPECT_TRUE(bytesOf(back) == bytesOf(form));
    }
  }
}

}  // namespace
}  // namespace complib
