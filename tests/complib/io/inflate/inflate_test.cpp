// The inflate decoder on hand-made streams: each refusal with its number,
// checked against zlib's own verdict, and the edge cases zlib accepts; how
// output is written and what a failed write reports; the general Huffman
// lookup; the shared fixed tables; Deflate64 entries of zip archives that
// 7-Zip makes at test time; each decoding loop forced in turn.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../platform/fs/scratch_dir.h"
#include "complib/core/log_sink.h"
#include "complib/io/inflate.h"
#include "complib/io/testing/inflate_testing.h"
#include "inflate_test_support.h"

namespace {

using namespace inflate_test;
using complib::InflateDecoder;
using complib::InflateTestAccess;

// ---------------------------------------------------------------------------
// Hand-made streams

// Bits least significant first, Huffman codes most significant first.
struct BitWriter {
  Bytes out;
  std::uint64_t acc = 0;
  unsigned n = 0;
  BitWriter& bits(std::uint32_t value, unsigned count) {
    acc |= static_cast<std::uint64_t>(value) << n;
    n += count;
    while (n >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
    return *this;
  }
  BitWriter& code(std::uint32_t c, unsigned len) {
    for (unsigned i = len; i-- > 0;) bits((c >> i) & 1u, 1);
    return *this;
  }
  // Fixed-code literal/length symbol.
  BitWriter& fixedLit(unsigned s) {
    if (s < 144) return code(0x30 + s, 8);
    if (s < 256) return code(0x190 + s - 144, 9);
    if (s < 280) return code(s - 256, 7);
    return code(0xC0 + s - 280, 8);
  }
  BitWriter& fixedDist(unsigned s) { return code(s, 5); }
  Bytes finish() {
    if (n) bits(0, 8 - n);
    return out;
  }
};

Bytes zlibWrap(const Bytes& raw, const Bytes& content) {
  Bytes z(2 + raw.size() + 4);
  z[0] = 0x78;
  z[1] = 0x9C;
  std::copy(raw.begin(), raw.end(), z.begin() + 2);
  z.resize(2 + raw.size());
  const std::uint32_t a = adler32(1, content.data(), static_cast<uInt>(content.size()));
  for (int i = 3; i >= 0; --i) z.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
  return z;
}

TEST(InflateEdges, StoredBlockOfFiveBytesWholeAndByteByByte) {
  const Bytes stream = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 'h',
                        'e',  'l',  'l',  'o',  0x06, 0x2C, 0x02, 0x15};
  ASSERT_TRUE(zlibInflate(stream, 15).accepted);
  for (Feed feed : {Feed::Whole, Feed::OneByte, Feed::Seven}) {
    Result r = decode(stream, feed);
    EXPECT_TRUE(r.ok && r.finished);
    EXPECT_EQ(r.out, Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(r.unused, 0u);
  }
  // The trailer split across calls is waited for: without its last byte
  // the stream is not finished.
  Result cut = decode(Bytes(stream.begin(), stream.end() - 1), Feed::Whole);
  EXPECT_TRUE(cut.ok);
  EXPECT_FALSE(cut.finished);
}

TEST(InflateEdges, ZlibHeaders) {
  struct Case {
    std::uint8_t cmf, flg;
    bool ok;
  } cases[] = {{0x78, 0x9C, true},  {0x78, 0x01, true},  {0x78, 0xDA, true},  {0x08, 0x1D, true},
               {0x78, 0x9D, false}, {0x79, 0x9C, false}, {0x78, 0xBB, false}, {0x88, 0x98, false}};
  const Bytes body = BitWriter().bits(1, 1).bits(1, 2).fixedLit('a').fixedLit(256).finish();
  for (const Case& c : cases) {
    Bytes z = zlibWrap(body, {'a'});
    z[0] = c.cmf;
    z[1] = c.flg;
    EXPECT_EQ(zlibInflate(z, 15).accepted, c.ok) << std::hex << int(c.cmf) << " " << int(c.flg);
    Result r = decode(z, Feed::Whole);
    EXPECT_EQ(r.ok && r.finished, c.ok) << std::hex << int(c.cmf) << " " << int(c.flg);
    if (!c.ok) {
      EXPECT_EQ(r.error, 1);
      EXPECT_EQ(r.log, (std::vector<std::string>{"D decodeErrNum=1", "E inflate decode error."}));
    }
  }
}

// A dynamic block header: the code-length code lengths in transmission
// order, then the code lengths as (symbol, extra bits) pairs coded with
// it.
struct Dynamic {
  unsigned hlit, hdist;
  std::vector<unsigned> clLens;  // 19, in symbol order
  std::vector<std::pair<unsigned, unsigned>> lengths;
};

// Canonical code of a length set (most significant first).
std::vector<std::uint32_t> canonical(const std::vector<unsigned>& lens) {
  unsigned count[16] = {}, next[16] = {};
  for (unsigned l : lens) ++count[l];
  count[0] = 0;
  unsigned code = 0;
  for (int b = 1; b < 16; ++b) next[b] = code = (code + count[b - 1]) << 1;
  std::vector<std::uint32_t> codes(lens.size());
  for (std::size_t s = 0; s < lens.size(); ++s)
    if (lens[s]) codes[s] = next[lens[s]]++;
  return codes;
}

void writeDynamicHeader(BitWriter& w, const Dynamic& d) {
  static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.bits(d.hlit - 257, 5).bits(d.hdist - 1, 5).bits(19 - 4, 4);
  for (unsigned i = 0; i < 19; ++i) w.bits(d.clLens[order[i]], 3);
  const auto codes = canonical(d.clLens);
  for (auto [sym, extra] : d.lengths) {
    w.code(codes[sym], d.clLens[sym]);
    if (sym == 16) w.bits(extra, 2);
    if (sym == 17) w.bits(extra, 3);
    if (sym == 18) w.bits(extra, 7);
  }
}

// A code-length code where every symbol has 5 bits except two of 4 (a
// complete code of 19 symbols: 17 x 1/32 + 2 x 1/16 ... adjusted below).
std::vector<unsigned> clCode() {
  // 13 symbols of 4 bits and 6 of 5 bits: 13/16 + 6/32 = 1.
  std::vector<unsigned> l(19, 5);
  for (unsigned s = 0; s < 13; ++s) l[s] = 4;
  return l;
}

// Length list for: literal 'a' and 256 with length 1 each, one distance
// code of length 1; the rest zero.
std::vector<std::pair<unsigned, unsigned>> simpleLengths(unsigned hlit, unsigned hdist) {
  std::vector<std::pair<unsigned, unsigned>> v;
  std::vector<unsigned> lens(hlit + hdist, 0);
  lens['a'] = 1;
  lens[256] = 1;
  lens[hlit] = 1;
  for (unsigned l : lens) v.push_back({l, 0});
  return v;
}

struct Refusal {
  const char* name;
  Bytes raw;  // a raw DEFLATE stream (no zlib wrapper)
  int error;
};

std::vector<Refusal> refusals() {
  std::vector<Refusal> v;
  {
    // Distance 1 before anything was written.
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixedLit(257).fixedDist(0).fixedLit(256);
    v.push_back({"distance before the first byte", w.finish(), 11});
  }
  {
    // Three bytes, then distance 5.
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixedLit('x').fixedLit('y').fixedLit('z').fixedLit(257).fixedDist(4).bits(0, 1);
    w.fixedLit(256);
    v.push_back({"distance past the start", w.finish(), 11});
  }
  for (unsigned sym : {30u, 31u}) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixedLit('x').fixedLit(257).fixedDist(sym).bits(0, 14).fixedLit(256);
    v.push_back({sym == 30 ? "distance symbol 30" : "distance symbol 31", w.finish(), 5});
  }
  for (unsigned sym : {286u, 287u}) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixedLit('x').fixedLit(sym).fixedLit(256);
    v.push_back({sym == 286 ? "length symbol 286" : "length symbol 287", w.finish(), 3});
  }
  {
    BitWriter w;
    w.bits(1, 1).bits(3, 2).bits(0, 16);
    v.push_back({"block type 3", w.finish(), 10});
  }
  {
    BitWriter w;
    w.bits(1, 1).bits(0, 2).finish();
    Bytes b = w.finish();
    b.insert(b.end(), {0x05, 0x00, 0xFB, 0xFF, 1, 2, 3, 4, 5});
    v.push_back({"stored length check", b, 7});
  }
  auto dynamic = [&](const char* name, const Dynamic& d, int err) {
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    writeDynamicHeader(w, d);
    w.bits(0, 24);
    v.push_back({name, w.finish(), err});
  };
  dynamic("287 literal/length codes", {287, 1, clCode(), simpleLengths(287, 1)}, 12);
  dynamic("31 distance codes", {257, 31, clCode(), simpleLengths(257, 31)}, 12);
  {
    auto cl = clCode();
    cl[0] = 3;  // over-subscribed
    dynamic("over-subscribed code-length code", {257, 1, cl, simpleLengths(257, 1)}, 12);
  }
  {
    auto cl = clCode();
    cl[18] = 0;  // incomplete
    dynamic("incomplete code-length code", {257, 1, cl, simpleLengths(257, 1)}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    lens.insert(lens.begin(), {16, 0});
    lens.resize(258);
    dynamic("repeat with no previous length", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    lens.resize(250);
    lens.push_back({18, 20});  // 31 zeros where 8 remain
    dynamic("repeat past the end", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    lens[256] = {0, 0};
    lens['b'] = {1, 0};
    dynamic("no end-of-block code", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    lens['b'] = {1, 0};  // three codes of length 1
    dynamic("over-subscribed literal/length code", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    lens['a'] = {2, 0};  // lengths 2 and 1: incomplete, longest 2
    dynamic("incomplete literal/length code", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 2);
    lens[257] = {2, 0};  // two distance codes of length 2
    lens[258] = {2, 0};
    dynamic("incomplete distance code", {257, 2, clCode(), lens}, 12);
  }
  return v;
}

TEST(InflateRefusals, EachRefusalHasItsNumberAndZlibRefusesToo) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(zlibInflate(c.raw, -15).accepted) << "zlib accepts it";
    Result r = decode(c.raw, Feed::Whole, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[r.log.size() - 2], std::string("D decodeErrNum=").append(std::to_string(c.error)));
    EXPECT_EQ(r.log.back(), "E inflate decode error.");
    // Fed a byte at a time, the same refusal.
    Result p = decode(c.raw, Feed::OneByte, true);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(InflateRefusals, Adler32MismatchIsRefused) {
  const Bytes content = {'a'};
  Bytes z = zlibWrap(BitWriter().bits(1, 1).bits(1, 2).fixedLit('a').fixedLit(256).finish(), content);
  ASSERT_TRUE(zlibInflate(z, 15).accepted);
  z.back() ^= 1;
  EXPECT_FALSE(zlibInflate(z, 15).accepted);
  Result r = decode(z, Feed::Whole);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, 9);
}

TEST(InflateAccepts, WhatZlibAccepts) {
  struct Case {
    const char* name;
    Bytes raw;
    Bytes out;
  };
  std::vector<Case> cases;
  {
    // Distance 32 KiB exactly, once 32 KiB were written (stored blocks).
    BitWriter w;
    Bytes b = w.bits(0, 1).bits(0, 2).finish();
    Bytes content(32768);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    b.insert(b.end(), {0x00, 0x80, 0xFF, 0x7F});
    b.insert(b.end(), content.begin(), content.end());
    BitWriter m;
    m.bits(1, 1).bits(1, 2).fixedLit(257).fixedDist(29).bits(8191, 13).fixedLit(256);
    Bytes tail = m.finish();
    b.insert(b.end(), tail.begin(), tail.end());
    Bytes out = content;
    out.insert(out.end(), content.begin(), content.begin() + 3);
    cases.push_back({"distance 32768", b, out});
  }
  {
    // A distance code with no codes at all, never used.
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    auto lens = simpleLengths(257, 1);
    lens[257] = {0, 0};
    writeDynamicHeader(w, {257, 1, clCode(), lens});
    w.code(0, 1).code(1, 1);  // 'a' then end of block
    cases.push_back({"empty distance code", w.finish(), {'a'}});
  }
  {
    // One literal/length code of length 1 and nothing else: only the end.
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    auto lens = simpleLengths(257, 1);
    lens['a'] = {0, 0};
    writeDynamicHeader(w, {257, 1, clCode(), lens});
    w.code(0, 1);
    cases.push_back({"single end-of-block code", w.finish(), {}});
  }
  {
    // Length 258 at distance 1 and length symbol 284 + 31 (also 258).
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixedLit('q').fixedLit(285).fixedDist(0).fixedLit(284).bits(31, 5).fixedDist(0);
    w.fixedLit(256);
    cases.push_back({"length 258 both ways", w.finish(), Bytes(1 + 258 + 258, 'q')});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZlibVerdict z = zlibInflate(c.raw, -15);
    ASSERT_TRUE(z.accepted);
    ASSERT_EQ(z.out, c.out);
    for (Feed feed : {Feed::Whole, Feed::OneByte, Feed::Seven}) {
      Result r = decode(c.raw, feed, true);
      EXPECT_TRUE(r.ok && r.finished) << "error " << r.error;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.unused, z.unused);
    }
  }
}

// A window write that fails reports the number of what was being written.
TEST(InflateOutput, FailedWritesReportWhatWasBeingWritten) {
  struct Case {
    const char* name;
    Bytes raw;
    int error;
  };
  std::vector<Case> cases;
  {
    // 32768 literals 'a' via fixed codes fill the window with a literal.
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    for (int i = 0; i < 32768; ++i) w.fixedLit('a');
    w.fixedLit(256);
    cases.push_back({"literal", w.finish(), 4});
  }
  {
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixedLit('a');
    for (int i = 0; i < 200; ++i) w.fixedLit(285).fixedDist(0);
    w.fixedLit(256);
    cases.push_back({"match", w.finish(), 6});
  }
  {
    Bytes b = BitWriter().bits(1, 1).bits(0, 2).finish();
    b.insert(b.end(), {0xFF, 0xFF, 0x00, 0x00});
    b.insert(b.end(), 65535, 'z');
    cases.push_back({"stored", b, 8});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InflateDecoder d;
    d.setRaw(true);
    Collector col;
    col.failAt = 1;
    RecordingLog log;
    std::uint32_t unconsumed = 0;
    EXPECT_FALSE(InflateTestAccess::run(d, c.raw.data(), static_cast<std::uint32_t>(c.raw.size()), unconsumed,
                                        col.sink(), log));
    EXPECT_EQ(d.errorNumber(), c.error);
    ASSERT_EQ(col.writes.size(), 1u);
    EXPECT_EQ(col.writes[0], 32768u);
  }
  // A failed write at the end of a chunk.
  const Bytes raw = BitWriter().bits(1, 1).bits(1, 2).fixedLit('a').fixedLit(256).finish();
  InflateDecoder d;
  d.setRaw(true);
  Collector col;
  col.failAt = 1;
  RecordingLog log;
  std::uint32_t unconsumed = 0;
  EXPECT_FALSE(InflateTestAccess::run(d, raw.data(), static_cast<std::uint32_t>(raw.size()), unconsumed,
                                      col.sink(), log));
  EXPECT_EQ(log.lines, std::vector<std::string>{"E Failed to flush to output."});
}

// Output comes in window-sized writes and one at the end of each chunk.
TEST(InflateOutput, WritesAtWindowMultiplesAndChunkEnds) {
  Bytes content(200000);
  std::mt19937 rng(5);
  for (auto& b : content) b = static_cast<std::uint8_t>("abcdefgh"[rng() % 8]);
  uLongf n = compressBound(content.size());
  Bytes z(n);
  ASSERT_EQ(compress2(z.data(), &n, content.data(), content.size(), 6), Z_OK);
  z.resize(n);
  for (std::int32_t window : {InflateDecoder::kWindow32K, InflateDecoder::kWindow64K}) {
    InflateDecoder d;
    d.setWindowSize(window);
    Collector col;
    RecordingLog log;
    std::uint32_t unconsumed = 0;
    const std::size_t half = z.size() / 2;
    ASSERT_TRUE(
        InflateTestAccess::run(d, z.data(), static_cast<std::uint32_t>(half), unconsumed, col.sink(), log));
    const std::size_t firstChunkOut = col.data.size();
    ASSERT_TRUE(InflateTestAccess::run(d, z.data() + half, static_cast<std::uint32_t>(z.size() - half),
                                       unconsumed, col.sink(), log));
    ASSERT_EQ(col.data, content);
    // Every write ends at a multiple of the window or at a chunk's end.
    std::size_t at = 0;
    for (std::size_t w : col.writes) {
      at += w;
      EXPECT_TRUE(at % static_cast<std::size_t>(window) == 0 || at == firstChunkOut || at == content.size())
          << at;
    }
  }
}

TEST(InflateDecoderSetup, WindowAndModeOnlyBeforeTheFirstChunk) {
  InflateDecoder d;
  EXPECT_EQ(d.windowSize(), 32768);
  EXPECT_FALSE(d.setWindowSize(16384));
  EXPECT_FALSE(d.setWindowSize(0));
  EXPECT_TRUE(d.setWindowSize(65536));
  Collector col;
  RecordingLog log;
  std::uint32_t unconsumed = 0;
  const std::uint8_t hdr[] = {0x78};
  EXPECT_TRUE(InflateTestAccess::run(d, hdr, 1, unconsumed, col.sink(), log));
  EXPECT_FALSE(d.setWindowSize(32768));
  EXPECT_FALSE(d.setRaw(true));
  EXPECT_EQ(d.windowSize(), 65536);
}

TEST(InflateDecoderSetup, AChunkAfterTheEndIsNotRead) {
  const Bytes raw = BitWriter().bits(1, 1).bits(1, 2).fixedLit('a').fixedLit(256).finish();
  InflateDecoder d;
  d.setRaw(true);
  Collector col;
  RecordingLog log;
  std::uint32_t unconsumed = 0;
  ASSERT_TRUE(InflateTestAccess::run(d, raw.data(), static_cast<std::uint32_t>(raw.size()), unconsumed,
                                     col.sink(), log));
  ASSERT_TRUE(d.isFinished());
  ASSERT_TRUE(InflateTestAccess::run(d, raw.data(), static_cast<std::uint32_t>(raw.size()), unconsumed,
                                     col.sink(), log));
  EXPECT_EQ(unconsumed, raw.size());
  EXPECT_EQ(col.data, Bytes{'a'});
}

// A raw stream whose last bit ends a chunk finishes in that chunk.
TEST(InflateDecoderSetup, RawStreamEndingAtTheChunkEndFinishes) {
  // 3 header bits, six 9-bit literals and the 7-bit end: 64 bits.
  BitWriter w;
  w.bits(1, 1).bits(1, 2);
  for (int i = 0; i < 6; ++i) w.fixedLit(200);
  w.fixedLit(256);
  ASSERT_EQ(w.n, 0u);
  const Bytes raw = w.finish();
  for (Feed feed : {Feed::Whole, Feed::OneByte, Feed::Seven}) {
    Result r = decode(raw, feed, true);
    EXPECT_TRUE(r.ok && r.finished);
    EXPECT_EQ(r.out, Bytes(6, 200));
    EXPECT_EQ(r.unused, 0u);
  }
}

// ---------------------------------------------------------------------------
// The general lookup

TEST(HuffmanLookup, LengthsOneTwoThreeThree) {
  const std::uint8_t lens[] = {1, 2, 3, 3};
  complib::HuffmanLookup* t = complib::buildHuffmanLookup(lens, 4);
  ASSERT_NE(t, nullptr);
  // Codes 0, 10, 110, 111 sent most significant bit first: in a buffer read
  // from the least significant bit they are 0b0, 0b01, 0b011, 0b111.
  struct Case {
    std::uint32_t buf;
    std::int32_t count;
    int symbol;
    std::int32_t left;
  } cases[] = {{0b0, 1, 0, 0},  {0b01, 2, 1, 0},  {0b011, 3, 2, 0}, {0b111, 3, 3, 0},
               {0b1, 1, -1, 1}, {0b11, 2, -1, 2}, {0b1110, 4, 0, 3}};
  for (const Case& c : cases) {
    std::uint32_t buf = c.buf;
    std::int32_t count = c.count;
    EXPECT_EQ(complib::decodeSymbol(buf, count, t), c.symbol) << c.buf << "/" << c.count;
    EXPECT_EQ(count, c.left);
  }
  complib::freeHuffmanLookup(&t);
  EXPECT_EQ(t, nullptr);
  complib::freeHuffmanLookup(&t);
}

TEST(HuffmanLookup, FixedLiteralCodeThroughSubLevels) {
  std::uint8_t lens[288];
  for (int s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  complib::HuffmanLookup* t = complib::buildHuffmanLookup(lens, 288);
  ASSERT_NE(t, nullptr);
  for (unsigned s = 0; s < 288; ++s) {
    BitWriter w;
    w.fixedLit(s);
    Bytes b = w.finish();
    std::uint32_t buf = b[0] | (b.size() > 1 ? b[1] << 8 : 0);
    std::int32_t count = 16;
    EXPECT_EQ(complib::decodeSymbol(buf, count, t), static_cast<int>(s));
    EXPECT_EQ(count, 16 - lens[s]);
  }
  complib::freeHuffmanLookup(&t);
  // Long codes: 15-bit lengths go through two sub-levels.
  std::vector<std::uint8_t> deep(16);
  for (int s = 0; s < 14; ++s) deep[s] = static_cast<std::uint8_t>(s + 1);
  deep[14] = deep[15] = 15;
  t = complib::buildHuffmanLookup(deep.data(), 16);
  ASSERT_NE(t, nullptr);
  std::uint32_t buf = 0x7FFF;  // fifteen 1 bits: the last symbol
  std::int32_t count = 15;
  EXPECT_EQ(complib::decodeSymbol(buf, count, t), 15);
  buf = 0x3FFF;
  count = 15;
  EXPECT_EQ(complib::decodeSymbol(buf, count, t), 14);
  complib::freeHuffmanLookup(&t);
}

TEST(HuffmanLookup, RefusesWhatIsNoCode) {
  const std::uint8_t over[] = {1, 1, 1};
  EXPECT_EQ(complib::buildHuffmanLookup(over, 3), nullptr);
  const std::uint8_t tooLong[] = {16, 1};
  EXPECT_EQ(complib::buildHuffmanLookup(tooLong, 2), nullptr);
  EXPECT_EQ(complib::buildHuffmanLookup(over, 0), nullptr);
  // Incomplete: the unused pattern is no code.
  const std::uint8_t partial[] = {1, 0, 2};
  complib::HuffmanLookup* t = complib::buildHuffmanLookup(partial, 3);
  ASSERT_NE(t, nullptr);
  std::uint32_t buf = 0b11;
  std::int32_t count = 2;
  EXPECT_EQ(complib::decodeSymbol(buf, count, t), -2);
  complib::freeHuffmanLookup(&t);
}

// ---------------------------------------------------------------------------
// Shared tables

TEST(FixedTables, FreedWhileDecodersRunAndPublishedAgain) {
  const Bytes raw =
      BitWriter().bits(1, 1).bits(1, 2).fixedLit('a').fixedLit(257).fixedDist(0).fixedLit(256).finish();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (i % 10 == 0) complib::freeFixedHuffmanTables();
        Result r = decode(raw, Feed::OneByte, true);
        if (r.ok && r.out == Bytes(4, 'a')) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 1600);
  complib::freeFixedHuffmanTables();
  EXPECT_FALSE(complib::fixedHuffmanTablesPublished());
  InflateDecoder d;
  EXPECT_TRUE(complib::fixedHuffmanTablesPublished());
}

// ---------------------------------------------------------------------------
// Deflate64 through 7-Zip

struct ZipEntry {
  int method = -1;
  Bytes data;
};

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// The first entry of a zip archive, from its central directory.
ZipEntry firstEntry(const Bytes& zip) {
  ZipEntry e;
  for (std::size_t i = 0; i + 46 <= zip.size(); ++i) {
    if (le(zip, i, 4) != 0x02014b50) continue;
    e.method = static_cast<int>(le(zip, i + 10, 2));
    const std::uint32_t csize = le(zip, i + 20, 4);
    const std::uint32_t local = le(zip, i + 42, 4);
    const std::size_t start = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    if (start + csize <= zip.size()) e.data.assign(zip.begin() + start, zip.begin() + start + csize);
    return e;
  }
  return e;
}

TEST(Deflate64, SevenZipArchivesDecodeInRawDeflate64Mode) {
  if (std::system("command -v 7zz >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "7zz (package 7zip) is not installed";
  ScratchDir dir("deflate64");
  std::mt19937 rng(64);
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    // Blocks of 40-60 KiB repeated: matches reach past 32 KiB and run long.
    Bytes input;
    const std::size_t blockSize = 40 * 1024 + rng() % (20 * 1024);
    Bytes block(blockSize);
    for (auto& b : block) b = static_cast<std::uint8_t>(variant == 3 ? "ab"[rng() % 2] : rng());
    for (int r = 0; r < 6; ++r) {
      input.insert(input.end(), block.begin(), block.end());
      if (variant == 1) input.insert(input.end(), rng() % 300, static_cast<std::uint8_t>(rng()));
      if (variant == 2) input.insert(input.end(), 70000, 0);
    }
    const std::string file = dir / std::string("in").append(std::to_string(variant)).append(".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    const std::string zip = dir / std::string("a").append(std::to_string(variant)).append(".zip");
    const std::string cmd = "7zz a -tzip -mm=Deflate64 -mx=9 '" + zip + "' '" + file + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ZipEntry e = firstEntry(readFile(zip));
    ASSERT_EQ(e.method, 9) << "not a Deflate64 entry";
    for (Feed feed : {Feed::Whole, Feed::Random}) {
      Result r = decode(e.data, feed, true, InflateDecoder::kWindow64K, 7);
      ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
      EXPECT_EQ(r.out, input);
      EXPECT_EQ(r.unused, 0u);
    }
  }
}

TEST(Deflate64, LongLengthAndFarDistanceCodes) {
  // Length symbol 285 carries 16 extra bits (base 3); distance symbols
  // 30/31 carry 14 (bases 32,769 and 49,153).
  Bytes content(70000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 + i / 97);
  Bytes raw = BitWriter().bits(0, 1).bits(0, 2).finish();
  raw.insert(raw.end(), {0xFF, 0xFF, 0x00, 0x00});
  raw.insert(raw.end(), content.begin(), content.begin() + 65535);
  Bytes second = BitWriter().bits(0, 1).bits(0, 2).finish();
  second.insert(second.end(), {0x05, 0x00, 0xFA, 0xFF});
  second.insert(second.end(), content.begin() + 65535, content.begin() + 65540);
  raw.insert(raw.end(), second.begin(), second.end());
  BitWriter m;
  // Length 3 + 1000 at distance 49153 + 16383 = 65536, then distance 32769.
  m.bits(1, 1).bits(1, 2).fixedLit(285).bits(1000, 16).fixedDist(31).bits(16383, 14);
  m.fixedLit(257).fixedDist(30).bits(0, 14).fixedLit(256);
  Bytes tail = m.finish();
  raw.insert(raw.end(), tail.begin(), tail.end());
  Bytes expect(content.begin(), content.begin() + 65540);
  for (int i = 0; i < 1003; ++i) expect.push_back(expect[expect.size() - 65536]);
  for (int i = 0; i < 3; ++i) expect.push_back(expect[expect.size() - 32769]);
  for (Feed feed : {Feed::Whole, Feed::OneByte}) {
    Result r = decode(raw, feed, true, InflateDecoder::kWindow64K);
    ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
    EXPECT_EQ(r.out, expect);
  }
}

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
    {"direct tight", "direct", Collector::Room::Tight},  {"direct spoilt", "direct", Collector::Room::Spoilt},
    {"no room", "direct", Collector::Room::None},         {"best", "best", Collector::Room::Ample},
};

// Runs f(room) with every loop and every output way forced in turn.
template <class F>
void forEachLoopAndWay(F f) {
  for (const std::string& loop : usableLoops()) {
    ScopedLoop scopedLoop(loop);
    ASSERT_TRUE(scopedLoop.forced()) << loop;
    for (const OutputWay& way : kOutputWays) {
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
  forEachLoopAndWay([&](Collector::Room room) {
    Result r = decode(z, Feed::OneByte, false, InflateDecoder::kWindow32K, 1, room);
    ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
    EXPECT_EQ(r.out, Bytes(content.begin(), content.begin() + 40000));
  });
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

// Every loop and output way on zlib's streams of every kind, fed whole, in
// pieces of a window and more (where the room is taken at the start of a
// piece) and in small pieces.
TEST(InflateOutputPaths, EveryWayDecodesWhatZlibMakes) {
  const auto contents = loopContents();
  struct Setting {
    int level, strategy, wbits;
  };
  const Setting settings[] = {{1, Z_DEFAULT_STRATEGY, 15}, {9, Z_DEFAULT_STRATEGY, 15}, {6, Z_HUFFMAN_ONLY, -15}};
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
    for (Feed feed : {Feed::Whole, Feed::Large, Feed::Random}) {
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
