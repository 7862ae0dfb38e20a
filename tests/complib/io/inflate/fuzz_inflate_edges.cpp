// The fast decoding loop's edges, against the content itself: the input is
// a recipe for content (literal runs, repeats of short periods, long
// matches reaching up to a whole window back, runs that put match ends on
// window multiples), which zlib compresses with the recipe's level,
// strategy and window; our decoder takes the stream through the loop the
// recipe picks, in chunks of mostly 1 byte, of a fixed size, of sizes the
// recipe gives, or whole, so chunks end inside codes and matches, and window
// boundaries fall inside matches. The output must be the content, every
// write must end at a window multiple or a chunk's end, and the bytes after
// the stream must come back as unconsumed. A stream cut short must not
// finish, and what was written must be the content's beginning. The recipe
// also picks where bytes are made: in the decoder's own buffer, or in the
// room the output offers (ample, exactly as asked, after bytes that are not
// the history), always or where the decoder finds it worth it.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/io/inflate.h"
#include "complib/io/testing/inflate_testing.h"
#include "inflate_room_mirror.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint32_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::uint32_t word() { return byte() | byte() << 8; }
};

// Collects the output, the chunks' ends, and offers room after it.
struct Collector : inflate_test::RoomMirror {
  std::vector<std::size_t> ends;
  static bool write(void* ctx, const std::uint8_t* p, std::uint32_t n) {
    auto* c = static_cast<Collector*>(ctx);
    if (!c->append(p, n)) std::abort();  // room bytes come in order from its start
    c->ends.push_back(c->data.size());
    return true;
  }
  static std::uint8_t* offer(void* ctx, std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before) {
    return static_cast<Collector*>(ctx)->RoomMirror::offer(wanted, size, before);
  }
};

Bytes makeContent(Reader& r) {
  Bytes out;
  while (r.n && out.size() < (128u << 10)) {
    const std::uint32_t op = r.byte();
    switch (op & 7) {
      case 0:
      case 1: {  // literals
        const std::uint32_t n = 1 + (op >> 3);
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(r.byte()));
        break;
      }
      case 2: {  // a short period repeated
        const std::uint32_t period = 1 + (op >> 3) % 8;
        const std::uint32_t len = 3 + r.word() % 600;
        for (std::uint32_t i = 0; i < period; ++i) out.push_back(static_cast<std::uint8_t>(r.byte()));
        for (std::uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - period]);
        break;
      }
      case 3:
      case 4: {  // a match from anywhere in the last window
        if (out.empty()) break;
        const std::size_t dist = 1 + (r.word() | (op >> 3 & 1) << 16) % std::min<std::size_t>(out.size(), 32768);
        const std::uint32_t len = 3 + r.byte() % 256;
        for (std::uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
        break;
      }
      case 5: {  // up to the next window multiple, then a long match across it
        const std::size_t to = (out.size() / 32768 + 1) * 32768 - (r.byte() % 16);
        while (out.size() < to) out.push_back(static_cast<std::uint8_t>("deflate "[out.size() % 8]));
        break;
      }
      case 6: {  // a long repeat of text
        const std::uint32_t len = 64 + r.word() % 4000;
        for (std::uint32_t i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>("the quick fox "[(i * 7 + op) % 14]));
        break;
      }
      default: {  // noise
        std::uint32_t x = op * 2654435761u + static_cast<std::uint32_t>(out.size());
        const std::uint32_t len = 16 + r.word() % 3000;
        for (std::uint32_t i = 0; i < len; ++i) {
          x = x * 1103515245u + 12345u;
          out.push_back(static_cast<std::uint8_t>(x >> 24));
        }
        break;
      }
    }
  }
  return out;
}

bool compress(const Bytes& in, int level, int strategy, int wbits, int memLevel, Bytes& out) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, wbits, memLevel, strategy) != Z_OK) return false;
  out.resize(deflateBound(&s, in.size()) + 16);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return ret == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Reader r{data, size};
  const std::uint32_t mode = r.byte();
  const std::uint32_t feedByte = r.byte();
  const std::uint32_t shape = r.byte();
  const int level = static_cast<int>(shape % 10);
  static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int strategy = strategies[(shape / 10) % 5];
  const bool raw = mode & 1;
  const int wbits = 9 + static_cast<int>((mode >> 1) % 7);  // 9..15
  const int memLevel = 1 + static_cast<int>((mode >> 4) % 9);
  const std::vector<std::string> loops = complib::inflate_testing::usableLoops();
  const std::string& loop = loops[(mode >> 5) % loops.size()];
  // Where bytes are made: the path forced and the room the output offers.
  struct Way {
    const char* path;
    Collector::Room room;
  };
  using Room = Collector::Room;
  static const Way ways[] = {{"window", Room::Ample}, {"direct", Room::Ample}, {"direct", Room::Tight},
                             {"direct", Room::Spoilt}, {"best", Room::Ample},  {"best", Room::None}};
  const Way& way = ways[(shape / 50) % 6];
  const std::uint32_t feedKind = feedByte & 3;
  // Always taking the room moves a window's worth in and out per chunk (and
  // the tight collector copies all it holds): pieces of at least 4 KiB.
  const std::size_t minPiece = std::strcmp(way.path, "direct") == 0 ? 4096 : 1;
  const std::size_t fixedChunk = 1 + (feedByte >> 2) * 37;

  const Bytes content = makeContent(r);
  Bytes stream;
  if (!compress(content, level, strategy, raw ? -wbits : wbits, memLevel, stream)) return 0;
  const std::size_t trailing = feedByte % 5;
  for (std::size_t i = 0; i < trailing; ++i) stream.push_back(static_cast<std::uint8_t>(0xA5 + i));

  complib::inflate_testing::ScopedLoop scoped(loop);
  if (!scoped.forced()) std::abort();
  complib::inflate_testing::ScopedOutputPath scopedPath(way.path);
  if (!scopedPath.forced()) std::abort();
  // The whole stream, then (when it is long enough) the stream cut short.
  for (int cut = 0; cut < 2; ++cut) {
    const std::size_t n = cut ? stream.size() - trailing - 1 - (feedByte >> 3) % 7 : stream.size();
    if (cut && (stream.size() < trailing + 8 || n >= stream.size())) break;
    complib::InflateDecoder d;
    d.setRaw(raw);
    Collector c;
    c.room = way.room;
    complib::SilentLog log;
    const complib::InflateDecoder::Sink sink{&Collector::write, &c,
                                             way.room == Collector::Room::None ? nullptr : &Collector::offer};
    std::size_t at = 0;
    std::size_t unused = 0;
    std::size_t sizes = 0;
    std::vector<std::size_t> chunkEnds;
    bool ok = true;
    while (at < n) {
      std::size_t piece = n - at;
      // Mostly single bytes, now and then a longer piece for the fast loop.
      if (feedKind == 1) piece = sizes++ % 8 == 7 ? fixedChunk : 1;
      if (feedKind == 2) piece = fixedChunk;
      if (feedKind == 3) piece = 1 + (data[sizes++ % size] * 131u) % 4096;
      piece = std::min(std::max(piece, minPiece), n - at);
      std::uint32_t unconsumed = 0;
      if (!complib::InflateTestAccess::run(d, stream.data() + at, static_cast<std::uint32_t>(piece), unconsumed,
                                           sink, log)) {
        ok = false;
        break;
      }
      at += piece;
      chunkEnds.push_back(c.data.size());
      if (d.isFinished()) {
        unused = unconsumed + (n - at);
        break;
      }
    }
    if (!ok) std::abort();  // zlib made it: every prefix is a valid beginning
    if (cut) {
      if (d.isFinished()) std::abort();
      if (c.data.size() > content.size() || !std::equal(c.data.begin(), c.data.end(), content.begin()))
        std::abort();
      continue;
    }
    if (!d.isFinished() || c.data != content || unused != trailing) std::abort();
    // Writes end at window multiples or where a chunk ended.
    for (std::size_t end : c.ends)
      if (end % 32768 != 0 && !std::binary_search(chunkEnds.begin(), chunkEnds.end(), end)) std::abort();
  }
  return 0;
}
