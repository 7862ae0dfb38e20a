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
// output it offers the decoder room after what it holds: a block of its
// own that mirrors `data`, allocated to the byte (so that a write past the
// room is caught by the address checks) and grown by copying.
struct Collector {
  enum class Room {
    None,    // no room offered
    Ample,   // what is asked for and half as much again
    Tight,   // exactly what is asked for
    Spoilt,  // ample, but the byte before it no longer the last one written
  };
  Bytes data;
  std::vector<std::size_t> writes;
  int failAt = 0;
  Room room = Room::Ample;
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t blockSize = 0;
  int rooms = 0;

  static bool write(void* ctx, const std::uint8_t* p, std::uint32_t n) {
    auto* c = static_cast<Collector*>(ctx);
    c->writes.push_back(n);
    if (c->failAt && static_cast<int>(c->writes.size()) == c->failAt) return false;
    const std::size_t at = c->data.size();
    const std::uint8_t* b = c->block.get();
    const bool inBlock = b && p >= b && p < b + c->blockSize;
    // Bytes from the room are written in order from its start.
    if (inBlock && p != b + at) ADD_FAILURE() << "a write from the room out of order";
    c->data.insert(c->data.end(), p, p + n);
    if (b && !inBlock) {
      if (at + n > c->blockSize) c->grow(at + n);
      std::memcpy(c->block.get() + at, p, n);
    }
    return true;
  }
  void grow(std::size_t size) {
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[size]);
    if (block) std::memcpy(bigger.get(), block.get(), std::min(blockSize, data.size()));
    block = std::move(bigger);
    blockSize = size;
  }
  static std::uint8_t* offer(void* ctx, std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before) {
    auto* c = static_cast<Collector*>(ctx);
    size = before = 0;
    if (c->room == Room::None) return nullptr;
    ++c->rooms;
    const std::size_t at = c->data.size();
    const std::size_t want = at + (c->room == Room::Tight ? wanted : wanted + wanted / 2);
    if (!c->block || c->blockSize < want || (c->room == Room::Tight && c->blockSize != want)) c->grow(want);
    if (c->room == Room::Spoilt && at) c->block[at - 1] ^= 0x5A;
    size = static_cast<std::uint32_t>(c->blockSize - at);
    before = static_cast<std::uint32_t>(at);
    return c->block.get() + at;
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

}  // namespace inflate_test
