// Shared helpers of the inflate tests: a recording log, an output
// collector, a decode driver with several ways of feeding, and zlib's own
// verdict on a stream.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/io/inflate.h"
#include "complib/io/testing/inflate_testing.h"
#include "inflate_room_mirror.h"

namespace inflate_test {

using complib::InflateDecoder;
using complib::InflateTestAccess;
using Bytes = std::vector<std::uint8_t>;

class RecordingLog : public complib::LogSink {
 public:
  std::vector<std::string> lines;
  bool logError(const char* text) override {
    lines.push_back(std::string("E ") + text);
    return true;
  }
  bool logInfo(const char* text) override {
    lines.push_back(std::string("I ") + text);
    return true;
  }
  bool logData(const char* tag, const char* value) override {
    lines.push_back(std::string("D ") + tag + "=" + value);
    return true;
  }
};

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Collects the output; can be told to fail its n-th write. Like a memory
// output it offers the decoder room after what it holds (RoomMirror).
struct Collector : RoomMirror {
  std::vector<std::size_t> writes;
  int failAt = 0;

  static bool write(void* ctx, const std::uint8_t* p, std::uint32_t n) {
    auto* c = static_cast<Collector*>(ctx);
    c->writes.push_back(n);
    if (c->failAt && static_cast<int>(c->writes.size()) == c->failAt) return false;
    // Bytes from the room are written in order from its start.
    if (!c->append(p, n)) ADD_FAILURE() << "a write from the room out of order";
    return true;
  }
  static std::uint8_t* offer(void* ctx, std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before) {
    return static_cast<Collector*>(ctx)->RoomMirror::offer(wanted, size, before);
  }
  InflateDecoder::Sink sink() {
    return InflateDecoder::Sink{&Collector::write, this, room == Room::None ? nullptr : &Collector::offer};
  }
};

struct Result {
  bool ok = false;
  bool finished = false;
  Bytes out;
  // Bytes of the input after the stream: the finishing chunk's unconsumed
  // count plus every byte never given.
  std::size_t unused = 0;
  int error = 0;
  std::vector<std::string> log;
};

// Large: pieces of 33,000 to 49,999 bytes, longer than a 32 KiB window.
enum class Feed { Whole, OneByte, Seven, Random, Large };

inline Result decode(const Bytes& in, Feed feed, bool raw = false,
                     std::int32_t window = InflateDecoder::kWindow32K, unsigned seed = 1,
                     Collector::Room room = Collector::Room::Ample) {
  InflateDecoder d;
  EXPECT_TRUE(d.setWindowSize(window));
  EXPECT_TRUE(d.setRaw(raw));
  Collector c;
  c.room = room;
  RecordingLog log;
  Result r;
  std::mt19937 rng(seed);
  std::size_t at = 0;
  r.ok = true;
  do {
    std::size_t n = in.size() - at;
    if (feed == Feed::OneByte) n = std::min<std::size_t>(n, 1);
    if (feed == Feed::Seven) n = std::min<std::size_t>(n, 7);
    if (feed == Feed::Random) n = std::min<std::size_t>(n, rng() % 3000);
    if (feed == Feed::Large) n = std::min<std::size_t>(n, 33000 + rng() % 17000);
    std::uint32_t unconsumed = 12345;
    if (!InflateTestAccess::run(d, in.data() + at, static_cast<std::uint32_t>(n), unconsumed, c.sink(),
                                log)) {
      r.ok = false;
      break;
    }
    at += n;
    if (d.isFinished()) {
      r.unused = unconsumed + (in.size() - at);
      break;
    }
    EXPECT_EQ(unconsumed, 0u);
  } while (at < in.size());
  r.finished = d.isFinished();
  r.out = std::move(c.data);
  r.error = d.errorNumber();
  r.log = log.lines;
  return r;
}

// zlib's verdict on a stream: accepted (stream end reached) with its output
// and the bytes after the end, or refused.
struct ZlibVerdict {
  bool accepted = false;
  Bytes out;
  std::size_t unused = 0;
};

inline ZlibVerdict zlibInflate(const Bytes& in, int wbits) {
  ZlibVerdict v;
  z_stream s{};
  if (inflateInit2(&s, wbits) != Z_OK) return v;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  std::uint8_t buf[65536];
  int ret;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    ret = inflate(&s, Z_NO_FLUSH);
    v.out.insert(v.out.end(), buf, buf + (sizeof buf - s.avail_out));
  } while (ret == Z_OK);
  v.accepted = ret == Z_STREAM_END;
  v.unused = s.avail_in;
  inflateEnd(&s);
  return v;
}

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

// A dynamic block header: the code-length code lengths in transmission
// order, then the code lengths as (symbol, extra bits) pairs coded with
// it.
struct Dynamic {
  unsigned hlit, hdist;
  std::vector<unsigned> clLens;  // 19, in symbol order
  std::vector<std::pair<unsigned, unsigned>> lengths;
};

// Canonical code of a length set (most significant first).
inline std::vector<std::uint32_t> canonical(const std::vector<unsigned>& lens) {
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

inline void writeDynamicHeader(BitWriter& w, const Dynamic& d) {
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
inline std::vector<unsigned> clCode() {
  // 13 symbols of 4 bits and 6 of 5 bits: 13/16 + 6/32 = 1.
  std::vector<unsigned> l(19, 5);
  for (unsigned s = 0; s < 13; ++s) l[s] = 4;
  return l;
}

}  // namespace inflate_test
