// The inflate decoder on hand-made streams: each refusal with its number,
// checked against zlib's own verdict, and the edge cases zlib accepts; how
// output is written and what a failed write reports; the general Huffman
// lookup; the shared fixed tables; Deflate64 entries of zip archives that
// 7-Zip makes at test time. The loops and output paths forced in turn are
// tested in inflate_loops_test.cpp.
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

Bytes zlibWrap(const Bytes& raw, const Bytes& content) {
  // The size first includes the four trailer bytes and is then cut back. The capacity stays, so
  // the push_back calls below do not reallocate.
  Bytes z(2 + raw.size() + 4);
  // 0x78 0x9C is a valid header: method 8 with a 32 KiB window, and 0x789C = 30876 = 31 * 996, as
  // the header check asks for a multiple of 31.
  z[0] = 0x78;
  z[1] = 0x9C;
  std::copy(raw.begin(), raw.end(), z.begin() + 2);
  z.resize(2 + raw.size());
  const std::uint32_t a = adler32(1, content.data(), static_cast<uInt>(content.size()));
  // The zlib trailer holds the Adler-32 with its most significant byte first, so the shifts run
  // 24, 16, 8, 0.
  for (int i = 3; i >= 0; --i) z.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
  return z;
}

TEST(InflateEdges, StoredBlockOfFiveBytesWholeAndByteByByte) {
  // After the two header bytes, 0x01 opens a final stored block. Its length 0x0005 and the
  // complement 0xFFFA follow, low byte first, then the text and the four checksum bytes.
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
  // Each refused header breaks a different rule. 0x789D is no multiple of 31; 0x79 names method 9;
  // 0x78BB passes the check (31 * 997) but asks for a preset dictionary; 0x8898 passes it too (31
  // * 1128) but names a window above 32 KiB.
  for (const Case& c : cases) {
    Bytes z = zlibWrap(body, {'a'});
    // Body and trailer stay valid, so the two header bytes alone decide the verdict.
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

// Length list for: literal 'a' and 256 with length 1 each, one distance
// code of length 1; the rest zero.
std::vector<std::pair<unsigned, unsigned>> simpleLengths(unsigned hlit, unsigned hdist) {
  // A pair is a code-length symbol and the value of its extra bits. The lengths are written
  // singly, without run symbols, so entry i is the length of code i. Callers rely on this when
  // they patch entries by index.
  std::vector<std::pair<unsigned, unsigned>> v;
  std::vector<unsigned> lens(hlit + hdist, 0);
  lens['a'] = 1;
  lens[256] = 1;
  // The distance lengths follow directly after the literal/length ones, so index hlit is distance
  // symbol 0.
  lens[hlit] = 1;
  for (unsigned l : lens) v.push_back({l, 0});
  return v;
}

struct Refusal {
  const char* name;
  Bytes raw;  // a raw DEFLATE stream (no zlib wrapper)
  // The number errorNumber() has to give, also expected in the log.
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
    // Distance symbol 4 starts at 5 and has one extra bit, here 0, so the match reaches back 5
    // bytes where 3 exist.
    w.bits(1, 1).bits(1, 2).fixedLit('x').fixedLit('y').fixedLit('z').fixedLit(257).fixedDist(4).bits(0, 1);
    w.fixedLit(256);
    v.push_back({"distance past the start", w.finish(), 11});
  }
  // The fixed distance code has patterns for 30 and 31, but plain Deflate gives them no meaning.
  // Deflate64 does, with 14 extra bits each, and the 14 zero bits stand in that place.
  for (unsigned sym : {30u, 31u}) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixedLit('x').fixedLit(257).fixedDist(sym).bits(0, 14).fixedLit(256);
    v.push_back({sym == 30 ? "distance symbol 30" : "distance symbol 31", w.finish(), 5});
  }
  // 286 and 287 have patterns in the fixed literal/length code just to complete it; they stand for
  // no length.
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
    // The complement of 0x0005 is 0xFFFA, so 0xFFFB is wrong in its lowest bit. Five data bytes
    // follow, so the refusal is not for want of input.
    b.insert(b.end(), {0x05, 0x00, 0xFB, 0xFF, 1, 2, 3, 4, 5});
    v.push_back({"stored length check", b, 7});
  }
  // Builds a final block of type 2 whose header carries the fault. The 24 zero bits behind it keep
  // the decoder from merely waiting for more input at the header's end.
  auto dynamic = [&](const char* name, const Dynamic& d, int err) {
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    writeDynamicHeader(w, d);
    w.bits(0, 24);
    v.push_back({name, w.finish(), err});
  };
  // The five-bit count field can express 287, but Deflate allows at most 286 literal/length codes.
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
    // Symbol 16 repeats the length before it, and as the first entry it has none. The insertion
    // moves the other entries up by one, so the list is cut back to 258.
    lens.insert(lens.begin(), {16, 0});
    lens.resize(258);
    dynamic("repeat with no previous length", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    lens.resize(250);
    // Symbol 18 counts from 11, so its extra value of 20 gives 31 zeros, and 250 of the 257 + 1
    // lengths are already set.
    lens.push_back({18, 20});  // 31 zeros where 8 remain
    dynamic("repeat past the end", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    // The length moves from 256 to 'b', so the code itself stays complete and the missing end
    // symbol is the one fault.
    lens[256] = {0, 0};
    lens['b'] = {1, 0};
    dynamic("no end-of-block code", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    // Three codes of length 1 would take 3 * 1/2 of the code space, which is more than there is.
    lens['b'] = {1, 0};  // three codes of length 1
    dynamic("over-subscribed literal/length code", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 1);
    // 1/4 + 1/2 leaves a quarter of the code space unused. An incomplete code passes when it is a
    // single code of length 1, as in the accepting test further down, but not here.
    lens['a'] = {2, 0};  // lengths 2 and 1: incomplete, longest 2
    dynamic("incomplete literal/length code", {257, 1, clCode(), lens}, 12);
  }
  {
    auto lens = simpleLengths(257, 2);
    // Index 257 is distance symbol 0 here. Two codes of length 2 fill half of the code space.
    lens[257] = {2, 0};  // two distance codes of length 2
    lens[258] = {2, 0};
    dynamic("incomplete distance code", {257, 2, clCode(), lens}, 12);
  }
  return v;
}

TEST(InflateRefusals, EachRefusalHasItsNumberAndZlibRefusesToo) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    // Negative window bits make zlib read a raw stream, the same form the decoder gets below.
    EXPECT_FALSE(zlibInflate(c.raw, -15).accepted) << "zlib accepts it";
    Result r = decode(c.raw, Feed::Whole, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // The checks below index from the end of the log, so a shorter log has to stop the test here.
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
  // The stream was accepted a moment ago, so this one changed checksum bit is the sole cause of
  // the refusal.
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
    // i * 7 alone would repeat after 256 bytes; i / 251 shifts the pattern as it goes on, so that
    // copies from a wrong distance are more likely to show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // Length 0x8000 and its complement 0x7FFF, low byte first.
    b.insert(b.end(), {0x00, 0x80, 0xFF, 0x7F});
    b.insert(b.end(), content.begin(), content.end());
    BitWriter m;
    // Distance symbol 29 starts at 24577, and its 13 extra bits at their maximum add 8191: 32768,
    // the farthest plain Deflate can reach. The length is 3, so the first three content bytes come
    // again.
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
    // Codes of equal length are given out in symbol order, so 'a' (97) gets 0 and 256 gets 1.
    w.code(0, 1).code(1, 1);  // 'a' then end of block
    cases.push_back({"empty distance code", w.finish(), {'a'}});
  }
  {
    // One literal/length code of length 1 and nothing else: only the end.
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    auto lens = simpleLengths(257, 1);
    // Without 'a', the end symbol is the single code and takes pattern 0; pattern 1 stays unused.
    // This is the incomplete code that Deflate decoders put up with.
    lens['a'] = {0, 0};
    writeDynamicHeader(w, {257, 1, clCode(), lens});
    w.code(0, 1);
    cases.push_back({"single end-of-block code", w.finish(), {}});
  }
  {
    // Length 258 at distance 1 and length symbol 284 + 31 (also 258).
    BitWriter w;
    // Symbol 284 starts at 227, and 227 + 31 = 258, the length that 285 gives without extra bits.
    // At distance 1 the match overlaps itself and repeats the last byte, so 1 + 258 + 258 bytes of
    // 'q' come out.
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
    // 'a' and 127 matches make 1 + 127 * 258 = 32767 bytes, so the window fills on the first byte
    // of the 128th match and the failing write happens inside a match.
    for (int i = 0; i < 200; ++i) w.fixedLit(285).fixedDist(0);
    w.fixedLit(256);
    cases.push_back({"match", w.finish(), 6});
  }
  {
    Bytes b = BitWriter().bits(1, 1).bits(0, 2).finish();
    b.insert(b.end(), {0xFF, 0xFF, 0x00, 0x00});
    // 65535 bytes are more than one window, so the first window is written while the stored block
    // is still being copied.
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
    // One write means that the decoder stopped at the failure and did not try again; its size
    // shows that a full window was being written.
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
  // A failed write at the chunk's end logs its own line and no decodeErrNum, unlike the failed
  // window writes above.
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
    // What had come out when the first call returned. The chunk was cut at an arbitrary byte, so
    // this is the one place before the end where a write may stop off a window boundary.
    const std::size_t firstChunkOut = col.data.size();
    ASSERT_TRUE(InflateTestAccess::run(d, z.data() + half, static_cast<std::uint32_t>(z.size() - half),
                                       unconsumed, col.sink(), log));
    ASSERT_EQ(col.data, content);
    // Every write ends at a multiple of the window or at a chunk's end.
    std::size_t at = 0;
    for (std::size_t w : col.writes) {
      at += w;
      // at counts from the start of the stream, so after the short write at the first chunk's end
      // the next full write has to stop at the next boundary, not a whole window later.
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
  // One header byte, which yields no output yet, is enough to fix window size and mode.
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
  // The same bytes again after the end: the call succeeds, reports the whole chunk as unconsumed
  // and adds nothing to the output.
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
  // Fixed codes for 144 to 255 are 9 bits long, which is why 200 serves here.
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
    // The decoded symbol, or -1 when the bits end before the code does; count is then unchanged,
    // so the caller can add bits and try again. In the last case 0b1110 starts with a 0 bit,
    // giving symbol 0 and leaving 3 bits.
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
  // Freeing sets the caller's pointer to null, and a second call with that null pointer has to be
  // harmless.
  complib::freeHuffmanLookup(&t);
}

TEST(HuffmanLookup, FixedLiteralCodeThroughSubLevels) {
  std::uint8_t lens[288];
  // The lengths Deflate fixes for its 288 literal/length symbols, 286 and 287 included, since the
  // code is complete only with them.
  for (int s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  complib::HuffmanLookup* t = complib::buildHuffmanLookup(lens, 288);
  ASSERT_NE(t, nullptr);
  for (unsigned s = 0; s < 288; ++s) {
    BitWriter w;
    w.fixedLit(s);
    Bytes b = w.finish();
    // The longest fixed code has 9 bits, so the stream is one or two bytes long. The first byte
    // goes lowest, as the code is read from the least significant bit.
    std::uint32_t buf = b[0] | (b.size() > 1 ? b[1] << 8 : 0);
    std::int32_t count = 16;
    EXPECT_EQ(complib::decodeSymbol(buf, count, t), static_cast<int>(s));
    EXPECT_EQ(count, 16 - lens[s]);
  }
  complib::freeHuffmanLookup(&t);
  // Long codes: 15-bit lengths go through two sub-levels.
  std::vector<std::uint8_t> deep(16);
  // Lengths 1 to 14 leave 1/16384 of the code space, which the two codes of length 15 fill
  // exactly, so the code is complete.
  for (int s = 0; s < 14; ++s) deep[s] = static_cast<std::uint8_t>(s + 1);
  deep[14] = deep[15] = 15;
  t = complib::buildHuffmanLookup(deep.data(), 16);
  ASSERT_NE(t, nullptr);
  std::uint32_t buf = 0x7FFF;  // fifteen 1 bits: the last symbol
  std::int32_t count = 15;
  EXPECT_EQ(complib::decodeSymbol(buf, count, t), 15);
  // Fourteen 1 bits and then a 0, still 15 bits by count: the first of the two longest codes.
  buf = 0x3FFF;
  count = 15;
  EXPECT_EQ(complib::decodeSymbol(buf, count, t), 14);
  complib::freeHuffmanLookup(&t);
}

TEST(HuffmanLookup, RefusesWhatIsNoCode) {
  const std::uint8_t over[] = {1, 1, 1};
  EXPECT_EQ(complib::buildHuffmanLookup(over, 3), nullptr);
  // 15 is the longest code Deflate allows.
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
  // One literal and a match of length 3 at distance 1, so four times 'a' is expected.
  const Bytes raw =
      BitWriter().bits(1, 1).bits(1, 2).fixedLit('a').fixedLit(257).fixedDist(0).fixedLit(256).finish();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // With eight threads of 200 rounds, the tables are freed 160 times while other threads may
        // be decoding with them.
        if (i % 10 == 0) complib::freeFixedHuffmanTables();
        Result r = decode(raw, Feed::OneByte, true);
        if (r.ok && r.out == Bytes(4, 'a')) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 * 200 rounds: a single wrong or failed decode shows in the sum.
  EXPECT_EQ(good.load(), 1600);
  complib::freeFixedHuffmanTables();
  EXPECT_FALSE(complib::fixedHuffmanTablesPublished());
  // Constructing a decoder publishes the tables again, before it is given input.
  InflateDecoder d;
  EXPECT_TRUE(complib::fixedHuffmanTablesPublished());
}

// ---------------------------------------------------------------------------
// Deflate64 through 7-Zip

struct ZipEntry {
  // Stays -1 when no central directory record is found.
  int method = -1;
  Bytes data;
};

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  // Goes from the last byte down, so that the first ends lowest. The caller has to make sure that
  // n bytes exist from at on; there is no check here.
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// The first entry of a zip archive, from its central directory.
ZipEntry firstEntry(const Bytes& zip) {
  ZipEntry e;
  // The fixed part of a central directory record is 46 bytes long, so the fields read below lie
  // inside the archive.
  for (std::size_t i = 0; i + 46 <= zip.size(); ++i) {
    if (le(zip, i, 4) != 0x02014b50) continue;
    e.method = static_cast<int>(le(zip, i + 10, 2));
    const std::uint32_t csize = le(zip, i + 20, 4);
    const std::uint32_t local = le(zip, i + 42, 4);
    // The data follows the local header: 30 fixed bytes, then a name and an extra field whose
    // lengths stand at 26 and 28. They are read from the local header, as its extra field can
    // differ from the central one.
    const std::size_t start = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    // If the entry would run past the archive, data stays empty while method is set.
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
    // Random bytes have hardly a match among themselves, so matches come from the copy before,
    // more than 32 KiB back. Variant 3 uses two letters and so has plenty of near matches as well.
    for (auto& b : block) b = static_cast<std::uint8_t>(variant == 3 ? "ab"[rng() % 2] : rng());
    for (int r = 0; r < 6; ++r) {
      input.insert(input.end(), block.begin(), block.end());
      if (variant == 1) input.insert(input.end(), rng() % 300, static_cast<std::uint8_t>(rng()));
      // With 70,000 zeros between them, the copies are at least 110,960 bytes apart, out of reach
      // even for 64 KiB; here the zeros supply the long matches.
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
      // A zip entry has no zlib wrapper, hence raw mode, and Deflate64 needs the 64 KiB window for
      // its distances.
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
  // A stored block holds at most 65535 bytes, so a second one brings the output to 65540, enough
  // for a distance of 65536.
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
  // Copying byte by byte from 65536 back is what the match means. The first byte comes from index
  // 65540 - 65536 = 4.
  for (int i = 0; i < 1003; ++i) expect.push_back(expect[expect.size() - 65536]);
  for (int i = 0; i < 3; ++i) expect.push_back(expect[expect.size() - 32769]);
  for (Feed feed : {Feed::Whole, Feed::OneByte}) {
    Result r = decode(raw, feed, true, InflateDecoder::kWindow64K);
    ASSERT_TRUE(r.ok && r.finished) << "error " << r.error;
    EXPECT_EQ(r.out, expect);
  }
}

}  // namespace
