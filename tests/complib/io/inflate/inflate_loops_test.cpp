// The inflate decoder's loops and output paths, each forced in turn: the
// fast loop compiled for this processor, the portable one and the careful
// loop alone; bytes made in the decoder's own buffer or in the room the
// output offers. Streams zlib makes of contents that take every path, and
// hand-made ones for codes of every length, refusals inside long blocks,
// window multiples inside matches, stored blocks of every size and
// Deflate64's long matches.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "complib/io/inflate.h"
#include "complib/io/testing/inflate_testing.h"
#include "inflate_test_support.h"

namespace {

using namespace inflate_test;
using complib::InflateDecoder;
using complib::InflateTestAccess;
// ---------------------------------------------------------------------------
// The decoding loops, each forced in turn: the fast loop compiled for this
// processor, the portable one, and the careful loop alone.

using complib::inflate_testing::ScopedLoop;
using complib::inflate_testing::ScopedOutputPath;
using complib::inflate_testing::usableLoops;

// The ways decoded bytes reach the output: made in the decoder's own buffer
// and copied out, or made in the room the output offers: ample room, room
// exactly as large as asked for (it runs out often), room after bytes that
// are not the last ones written (the decoder must not take them for its
// history), or no room offered at all.
struct OutputWay {
  const char* name;
  const char* path;
  Collector::Room room;
};
const OutputWay kOutputWays[] = {
    {"window", "window", Collector::Room::Ample},        {"direct", "direct", Collector::Room::Ample},
    {"best", "best", Collector::Room::Ample},            {"direct tight", "direct", Collector::Room::Tight},
    {"direct spoilt", "direct", Collector::Room::Spoilt}, {"no room", "direct", Collector::Room::None},
};

// Runs f(room) with every loop and every output way forced in turn (with
// the first `ways` ways only: the first three are the paths themselves).
template <class F>
void forEachLoopAndWay(F f, std::size_t ways = std::size(kOutputWays)) {
  for (const std::string& loop : usableLoops()) {
    ScopedLoop scopedLoop(loop);
    ASSERT_TRUE(scopedLoop.forced()) << loop;
    for (const OutputWay& way : std::vector<OutputWay>(kOutputWays, kOutputWays + ways)) {
      ScopedOutputPath scopedPath(way.path);
      ASSERT_TRUE(scopedPath.forced()) << way.path;
      SCOPED_TRACE(loop + " " + way.name);
      f(way.room);
    }
  }
}

Bytes zlibCompress(const Bytes& in, int level, int strategy, int wbits) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, wbits, 9, strategy), Z_OK);
  Bytes out(deflateBound(&s, in.size()) + 16);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Contents that take every path of the loops: text (literal pairs and
// matches at many distances), periods of 1 to 7 bytes (the overlapping
// copies), long runs (length 258), noise (stored blocks, and literals
// whose codes need the sub-tables), matches a whole window back.
std::vector<std::pair<const char*, Bytes>> loopContents() {
  std::mt19937 rng(38);
  std::vector<std::pair<const char*, Bytes>> v;
  {
    static const char* words[] = {"inflate ", "window ", "literal ", "match ", "the ", "a ", "distance\n", "of "};
    Bytes b;
    while (b.size() < 150000)
      for (const char* c = words[rng() % 8]; *c; ++c) b.push_back(static_cast<std::uint8_t>(*c));
    v.push_back({"text", b});
  }
  {
    Bytes b;
    while (b.size() < 120000) {
      const std::size_t period = 1 + rng() % 7;
      for (std::size_t i = 0; i < period; ++i) b.push_back(static_cast<std::uint8_t>(rng()));
      const std::size_t len = 3 + rng() % 700;
      for (std::size_t i = 0; i < len; ++i) b.push_back(b[b.size() - period]);
      b.push_back(static_cast<std::uint8_t>(rng()));
    }
    v.push_back({"short periods", b});
  }
  {
    Bytes b(100000);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 200 == 0 ? rng() : 'z');
    v.push_back({"long runs", b});
  }
  {
    // Noise with a skewed distribution: some literal codes of 12-15 bits.
    Bytes b(90000);
    for (auto& x : b) {
      const std::uint32_t r = rng();
      x = static_cast<std::uint8_t>((r & 0xFFF) < 3000 ? 'e' : (r & 0xFFF) < 3900 ? r >> 24 : "etaoin"[r % 6]);
    }
    v.push_back({"skewed noise", b});
  }
  {
    Bytes b(80000);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    v.push_back({"noise", b});
  }
  {
    // A block of 32 KiB of noise repeated: matches exactly a window back.
    Bytes block(32768);
    for (auto& x : block) x = static_cast<std::uint8_t>(rng());
    Bytes b;
    for (int i = 0; i < 4; ++i) b.insert(b.end(), block.begin(), block.end());
    v.push_back({"window-long repeats", b});
  }
  return v;
}

TEST(InflateLoops, EachLoopDecodesWhatZlibMakes) {
  const auto contents = loopContents();
  struct Setting {
    int level, strategy, wbits;
  };
  const Setting settings[] = {{1, Z_DEFAULT_STRATEGY, 15},  {6, Z_DEFAULT_STRATEGY, 15}, {9, Z_DEFAULT_STRATEGY, 15},
                              {6, Z_FIXED, 15},             {6, Z_RLE, 15},             {6, Z_HUFFMAN_ONLY, 15},
                              {9, Z_FILTERED, -15},         {6, Z_DEFAULT_STRATEGY, -9}};
  std::vector<Bytes> streams;
  for (const auto& item : contents) {
    for (const Setting& st : settings) {
      streams.push_back(zlibCompress(item.second, st.level, st.strategy, st.wbits));
      streams.back().insert(streams.back().end(), {1, 2, 3});  // bytes after the stream
    }
  }
  for (const std::string& loop : usableLoops()) {
    ScopedLoop scoped(loop);
    ASSERT_TRUE(scoped.forced()) << loop;
    ASSERT_EQ(complib::inflate_testing::currentLoop(), loop);
    const Bytes* z = streams.data();
    for (const auto& [name, content] : contents) {
      for (const Setting& st : settings) {
        SCOPED_TRACE(loop + " " + name + " level " + std::to_string(st.level) + " strategy " +
                     std::to_string(st.strategy) + " wbits " + std::to_string(st.wbits));
        const Bytes& stream = *z++;
        for (Feed feed : {Feed::Whole, Feed::Seven, Feed::Random}) {
          Result r = decode(stream, feed, st.wbits < 0, InflateDecoder::kWindow32K, 11);
          ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
          ASSERT_EQ(r.out, content);
          EXPECT_EQ(r.unused, 3u);
        }
      }
    }
  }
  EXPECT_FALSE(complib::inflate_testing::forceLoop("no such loop"));
}

// Fed a byte at a time, every chunk ends inside a code, an extra-bits field
// or between a length and its distance.
TEST(InflateLoops, EachLoopByteByByte) {
  const Bytes content = loopContents()[0].second;
  const Bytes z = zlibCompress(Bytes(content.begin(), content.begin() + 40000), 6, Z_DEFAULT_STRATEGY, 15);
  // Room exactly as large as asked, or after bytes that are not the
  // history, at every byte: not here (a window's worth copied or compared
  // per byte); the fuzz target's pieces take them.
  forEachLoopAndWay(
      [&](Collector::Room room) {
        Result r = decode(z, Feed::OneByte, false, InflateDecoder::kWindow32K, 1, room);
        ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
        EXPECT_EQ(r.out, Bytes(content.begin(), content.begin() + 40000));
      },
      3);
}

// Hand-made dynamic blocks whose codes have every length from 1 to 15 bits
// (the table's root filled length by length, its sub-tables, short
// literals paired in one entry, a length code of 15 bits), first with a
// distance code of one 1-bit code (an incomplete code that is allowed),
// then with distance codes of 1 to 15 bits too; many symbols of each code
// in a random order. Every loop decodes the stream as zlib does.
TEST(InflateLoops, EachLoopDecodesCodesOfEveryLength) {
  // Lengths 1, 2, ..., 14, 15, 15: a complete code of 16 symbols.
  const unsigned litSyms[16] = {'a', 'b', 256, 257, 'c', 265, 'd', 'e', 'f', 'g', 'h', 'i', 270, 'j', 'k', 284};
  const unsigned lengthBase[4] = {3, 11, 23, 227};  // 257, 265, 270, 284
  const unsigned lengthExtra[4] = {0, 1, 2, 5};
  // Distance symbols 0-15 reach at most 193 + 63 bytes back: matches come
  // after 300 bytes.
  static const unsigned distExtra[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  std::mt19937 rng(1515);
  BitWriter w;
  std::size_t produced = 0;
  for (int block = 0; block < 2; ++block) {
    const bool deepDistances = block == 1;
    const unsigned hlit = 285, hdist = deepDistances ? 16 : 1;
    std::vector<unsigned> lit(hlit, 0), dist(hdist, 0);
    for (unsigned i = 0; i < 16; ++i) lit[litSyms[i]] = i < 15 ? i + 1 : 15;
    if (deepDistances) {
      for (unsigned i = 0; i < 16; ++i) dist[i] = i < 15 ? i + 1 : 15;
    } else {
      dist[0] = 1;
    }
    Dynamic d{hlit, hdist, clCode(), {}};
    for (unsigned l : lit) d.lengths.push_back({l, 0});
    for (unsigned l : dist) d.lengths.push_back({l, 0});
    w.bits(block == 1 ? 1 : 0, 1).bits(2, 2);
    writeDynamicHeader(w, d);
    const auto litCodes = canonical(lit);
    const auto distCodes = canonical(dist);
    for (int i = 0; i < 6000; ++i) {
      // Symbols 15 bits long as often as those of 1 bit.
      unsigned pick = rng() % 16;
      if (litSyms[pick] == 256) pick = 0;
      const unsigned sym = litSyms[pick];
      if (sym >= 257 && produced < 300) {
        w.code(litCodes['a'], lit['a']);
        ++produced;
        continue;
      }
      w.code(litCodes[sym], lit[sym]);
      if (sym < 256) {
        ++produced;
        continue;
      }
      const unsigned li = sym == 257 ? 0 : sym == 265 ? 1 : sym == 270 ? 2 : 3;
      const unsigned extra = rng() % (1u << lengthExtra[li]) % 31;
      w.bits(extra, lengthExtra[li]);
      const unsigned ds = deepDistances ? rng() % 16 : 0;
      w.code(distCodes[ds], dist[ds]);
      w.bits(rng() % (1u << distExtra[ds]), distExtra[ds]);
      produced += lengthBase[li] + extra;
    }
    w.code(litCodes[256], lit[256]);
  }
  Bytes raw = w.finish();
  const ZlibVerdict z = zlibInflate(raw, -15);
  ASSERT_TRUE(z.accepted);
  ASSERT_EQ(z.out.size(), produced);
  raw.insert(raw.end(), {7, 7});
  for (const std::string& loop : usableLoops()) {
    ScopedLoop scoped(loop);
    SCOPED_TRACE(loop);
    for (Feed feed : {Feed::Whole, Feed::OneByte, Feed::Random}) {
      Result r = decode(raw, feed, true);
      ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
      EXPECT_EQ(r.out, z.out);
      EXPECT_EQ(r.unused, 2u);
    }
  }
}

// Refusals deep inside a long block, where the fast loop finds them: the
// same numbers in every loop, and zlib refuses too; what was written
// before is the start of what zlib wrote.
TEST(InflateLoops, EachLoopRefusesInsideALongBlock) {
  struct Case {
    const char* name;
    int error;
    std::function<void(BitWriter&)> bad;
  };
  const std::vector<Case> cases = {
      {"distance symbol 30", 5, [](BitWriter& w) { w.fixedLit(257).fixedDist(30).bits(0, 14); }},
      {"distance symbol 31", 5, [](BitWriter& w) { w.fixedLit(260).fixedDist(31).bits(0, 14); }},
      {"length symbol 286", 3, [](BitWriter& w) { w.fixedLit(286); }},
      {"length symbol 287", 3, [](BitWriter& w) { w.fixedLit(287); }},
      {"distance past the start", 11, [](BitWriter& w) { w.fixedLit(265).bits(1, 1).fixedDist(19).bits(0, 8); }},
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    for (int i = 0; i < 700; ++i) w.fixedLit("fast loop "[i % 10]);
    c.bad(w);
    for (int i = 0; i < 100; ++i) w.fixedLit('x');
    w.fixedLit(256);
    const Bytes raw = w.finish();
    const ZlibVerdict z = zlibInflate(raw, -15);
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(z.accepted);
    forEachLoopAndWay([&](Collector::Room room) {
      for (Feed feed : {Feed::Whole, Feed::Seven}) {
        Result r = decode(raw, feed, true, InflateDecoder::kWindow32K, 1, room);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        ASSERT_LE(r.out.size(), z.out.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), z.out.begin()));
      }
    });
  }
}

// The window is written out where the output reaches its multiples, also
// when a literal pair or a match runs across one; a failed write there
// reports a literal (4) or a match (6), in every loop.
TEST(InflateLoops, EachLoopWritesAtWindowMultiplesInsideMatches) {
  forEachLoopAndWay([&](Collector::Room room) {
    for (std::size_t before : {32768u, 32769u, 32767u, 32766u, 32700u, 32511u}) {
      SCOPED_TRACE(std::to_string(before));
      // 'before' literals, then matches of 258 from distance 1 and some
      // literals, across several window multiples.
      BitWriter w;
      w.bits(1, 1).bits(1, 2);
      Bytes expect;
      for (std::size_t i = 0; i < before; ++i) {
        const unsigned ch = "ab"[i % 2];
        w.fixedLit(ch);
        expect.push_back(static_cast<std::uint8_t>(ch));
      }
      for (int i = 0; i < 400; ++i) {
        w.fixedLit(285).fixedDist(0);
        expect.insert(expect.end(), 258, expect.back());
        w.fixedLit('c').fixedLit('d');
        expect.push_back('c');
        expect.push_back('d');
      }
      w.fixedLit(256);
      const Bytes raw = w.finish();
      for (Feed feed : {Feed::Whole, Feed::Random}) {
        InflateDecoder d;
        d.setRaw(true);
        Collector col;
        col.room = room;
        RecordingLog log;
        std::mt19937 rng(3);
        std::size_t at = 0;
        std::vector<std::size_t> chunkEnds;
        while (at < raw.size() && !d.isFinished()) {
          std::size_t n = raw.size() - at;
          if (feed == Feed::Random) n = std::min<std::size_t>(n, 1 + rng() % 5000);
          std::uint32_t unconsumed = 0;
          ASSERT_TRUE(InflateTestAccess::run(d, raw.data() + at, static_cast<std::uint32_t>(n), unconsumed,
                                             col.sink(), log));
          at += n;
          chunkEnds.push_back(col.data.size());
        }
        ASSERT_TRUE(d.isFinished());
        ASSERT_EQ(col.data, expect);
        std::size_t end = 0;
        for (std::size_t n : col.writes) {
          end += n;
          EXPECT_TRUE(end % 32768 == 0 || std::find(chunkEnds.begin(), chunkEnds.end(), end) != chunkEnds.end())
              << end;
        }
      }
      // The first write fails: the window was filled by a literal when
      // 'before' is at least 32768, by a match otherwise.
      InflateDecoder d;
      d.setRaw(true);
      Collector col;
      col.room = room;
      col.failAt = 1;
      RecordingLog log;
      std::uint32_t unconsumed = 0;
      EXPECT_FALSE(InflateTestAccess::run(d, raw.data(), static_cast<std::uint32_t>(raw.size()), unconsumed,
                                          col.sink(), log));
      EXPECT_EQ(d.errorNumber(), before >= 32768u ? 4 : 6);
      ASSERT_EQ(col.writes.size(), 1u);
      EXPECT_EQ(col.writes[0], 32768u);
    }
  });
}

// Every loop and output way on zlib's streams of the loops' contents, fed
// whole, in pieces of a window and more (where the room is taken at the
// start of a piece) and in small pieces.
TEST(InflateOutputPaths, EveryWayDecodesWhatZlibMakes) {
  const auto contents = loopContents();
  struct Setting {
    int level, strategy, wbits;
  };
  const Setting settings[] = {{1, Z_DEFAULT_STRATEGY, 15}, {6, Z_HUFFMAN_ONLY, -15}};
  forEachLoopAndWay([&](Collector::Room room) {
    for (const auto& [name, content] : contents) {
      for (const Setting& st : settings) {
        SCOPED_TRACE(std::string(name) + " level " + std::to_string(st.level) + " strategy " +
                     std::to_string(st.strategy));
        Bytes stream = zlibCompress(content, st.level, st.strategy, st.wbits);
        stream.insert(stream.end(), {1, 2, 3});
        for (Feed feed : {Feed::Whole, Feed::Large, Feed::Random}) {
          Result r = decode(stream, feed, st.wbits < 0, InflateDecoder::kWindow32K, 17, room);
          ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
          ASSERT_EQ(r.out, content);
          EXPECT_EQ(r.unused, 3u);
        }
      }
    }
  });
}

// Stored blocks of every size class (0, 1, short, about a window, the
// largest) between compressed blocks whose matches reach back into them
// and past them; then the same with one stored block's length check
// broken, refused with 7 after exactly what zlib wrote before it.
TEST(InflateOutputPaths, StoredBlocksOfEverySizeAmongCompressedOnes) {
  std::mt19937 rng(7);
  auto text = [&](std::size_t n) {
    static const char* words[] = {"stored ", "block ", "room ", "window ", "copy ", "once\n"};
    Bytes b;
    while (b.size() < n)
      for (const char* c = words[rng() % 6]; *c; ++c) b.push_back(static_cast<std::uint8_t>(*c));
    return b;
  };
  // A compressed piece as raw blocks ending on a byte (a sync flush), with
  // the last 32 KiB before it as its dictionary.
  auto compressed = [](const Bytes& piece, const Bytes& before, bool last) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::size_t dict = std::min<std::size_t>(before.size(), 32768);
    if (dict) deflateSetDictionary(&s, before.data() + before.size() - dict, static_cast<uInt>(dict));
    Bytes out(deflateBound(&s, piece.size()) + 64);
    s.next_in = const_cast<Bytef*>(piece.data());
    s.avail_in = static_cast<uInt>(piece.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
  };
  const std::size_t sizes[] = {0, 1, 2, 7, 255, 256, 4096, 32767, 32768, 32769, 65535, 0, 65535, 3};
  Bytes raw, content;
  std::vector<std::size_t> storedStarts;  // where each stored block's LEN is
  for (std::size_t size : sizes) {
    const Bytes t = text(5000 + rng() % 30000);
    const Bytes z = compressed(t, content, false);
    raw.insert(raw.end(), z.begin(), z.end());
    content.insert(content.end(), t.begin(), t.end());
    raw.push_back(0);  // a stored block, not the last; the sync flush left a byte boundary
    storedStarts.push_back(raw.size());
    raw.push_back(static_cast<std::uint8_t>(size));
    raw.push_back(static_cast<std::uint8_t>(size >> 8));
    raw.push_back(static_cast<std::uint8_t>(~size));
    raw.push_back(static_cast<std::uint8_t>(~size >> 8));
    // Noise and copies of earlier text, so that later matches find both.
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
      data[i] = rng() % 2 ? static_cast<std::uint8_t>(rng()) : content[(i * 7919) % content.size()];
    raw.insert(raw.end(), data.begin(), data.end());
    content.insert(content.end(), data.begin(), data.end());
  }
  const Bytes t = text(40000);
  const Bytes z = compressed(t, content, true);
  raw.insert(raw.end(), z.begin(), z.end());
  content.insert(content.end(), t.begin(), t.end());
  const ZlibVerdict verdict = zlibInflate(raw, -15);
  ASSERT_TRUE(verdict.accepted);
  ASSERT_EQ(verdict.out, content);
  // The 65535-byte block's NLEN broken.
  Bytes broken = raw;
  broken[storedStarts[10] + 2] ^= 1;
  const ZlibVerdict brokenVerdict = zlibInflate(broken, -15);
  ASSERT_FALSE(brokenVerdict.accepted);
  forEachLoopAndWay([&](Collector::Room room) {
    for (Feed feed : {Feed::Large, Feed::Random}) {
      Result r = decode(raw, feed, true, InflateDecoder::kWindow32K, 23, room);
      ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
      ASSERT_TRUE(r.out == content);
      Result b = decode(broken, feed, true, InflateDecoder::kWindow32K, 23, room);
      EXPECT_FALSE(b.ok);
      EXPECT_EQ(b.error, 7);
      ASSERT_LE(b.out.size(), brokenVerdict.out.size());
      EXPECT_TRUE(std::equal(b.out.begin(), b.out.end(), brokenVerdict.out.begin()));
    }
  });
}

// Deflate64 through the fast loop: lengths up to 65,538 (symbol 285 and 16
// extra bits) and distances up to 65,536, among literals, in a block long
// enough for the fast loop to run.
TEST(InflateLoops, Deflate64LongMatchesInEachLoop) {
  std::mt19937 rng(64);
  Bytes content(65540);
  for (auto& b : content) b = static_cast<std::uint8_t>(rng());
  Bytes raw = BitWriter().bits(0, 1).bits(0, 2).finish();
  raw.insert(raw.end(), {0xFF, 0xFF, 0x00, 0x00});
  raw.insert(raw.end(), content.begin(), content.begin() + 65535);
  Bytes second = BitWriter().bits(0, 1).bits(0, 2).finish();
  second.insert(second.end(), {0x05, 0x00, 0xFA, 0xFF});
  second.insert(second.end(), content.begin() + 65535, content.end());
  raw.insert(raw.end(), second.begin(), second.end());
  Bytes expect = content;
  BitWriter m;
  m.bits(1, 1).bits(1, 2);
  for (int i = 0; i < 300; ++i) {
    for (unsigned k = rng() % 4; k > 0; --k) {
      const unsigned ch = rng() % 256;
      m.fixedLit(ch);
      expect.push_back(static_cast<std::uint8_t>(ch));
    }
    std::size_t length;
    if (rng() % 3 == 0) {
      const unsigned extra = rng() % 3 == 0 ? rng() % 65536 : rng() % 2000;
      m.fixedLit(285).bits(extra, 16);
      length = 3 + extra;
    } else {
      const unsigned extra = rng() % 16;
      m.fixedLit(280).bits(extra, 4);
      length = 115 + extra;
    }
    std::size_t distance;
    const unsigned pick = rng() % 3;
    const unsigned extra = rng() % 16384;
    if (pick == 0) {
      m.fixedDist(31).bits(extra, 14);
      distance = 49153 + extra;
    } else if (pick == 1) {
      m.fixedDist(30).bits(extra, 14);
      distance = 32769 + extra;
    } else {
      m.fixedDist(10).bits(extra % 16, 4);
      distance = 33 + extra % 16;
    }
    for (std::size_t k = 0; k < length; ++k) expect.push_back(expect[expect.size() - distance]);
  }
  m.fixedLit(256);
  const Bytes tail = m.finish();
  raw.insert(raw.end(), tail.begin(), tail.end());
  forEachLoopAndWay([&](Collector::Room room) {
    for (Feed feed : {Feed::Whole, Feed::Random}) {
      Result r = decode(raw, feed, true, InflateDecoder::kWindow64K, 5, room);
      ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
      ASSERT_EQ(r.out.size(), expect.size());
      EXPECT_TRUE(r.out == expect);
    }
  });
}

}  // namespace
