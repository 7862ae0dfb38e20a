// Differential: the inflate decoder against zlib on the same bytes. The
// first byte picks the mode (bit 0: raw against inflateInit2(-15), else
// zlib-wrapped against window bits 15) and the chunk size of our feeding
// (bits 1-7; 0 = all at once). Inputs of an odd length are decoded into a
// MemoryOutput (which offers the decoder room to decode in place), even
// ones into a plain collector. Both must refuse, or both accept with the
// same output and the same number of bytes consumed.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/io/data_output.h"
#include "complib/io/inflate.h"
#include "complib/io/testing/inflate_testing.h"

namespace {

struct Collector {
  std::vector<std::uint8_t> data;
  static bool write(void* ctx, const std::uint8_t* p, std::uint32_t n) {
    auto* c = static_cast<Collector*>(ctx);
    c->data.insert(c->data.end(), p, p + n);
    return c->data.size() <= (64u << 20);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool raw = data[0] & 1;
  const std::size_t chunk = data[0] >> 1;
  const std::uint8_t* in = data + 1;
  const std::size_t n = size - 1;

  // zlib
  z_stream s{};
  if (inflateInit2(&s, raw ? -15 : 15) != Z_OK) return 0;
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(n);
  std::vector<std::uint8_t> zout;
  std::uint8_t buf[65536];
  int ret;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    ret = inflate(&s, Z_NO_FLUSH);
    zout.insert(zout.end(), buf, buf + (sizeof buf - s.avail_out));
  } while (ret == Z_OK && zout.size() <= (64u << 20));
  const bool zAccepted = ret == Z_STREAM_END;
  const std::size_t zUnused = s.avail_in;
  inflateEnd(&s);

  // ours
  complib::InflateDecoder d;
  d.setRaw(raw);
  Collector c;
  complib::SilentLog log;
  const complib::InflateDecoder::Sink sink{&Collector::write, &c};
  const bool memory = size & 1;
  complib::ByteBuffer buffer;
  complib::MemoryOutput output(&buffer);
  std::size_t at = 0;
  std::size_t unused = 0;
  bool ok = true;
  do {
    const std::size_t piece = chunk ? std::min(chunk, n - at) : n - at;
    std::uint32_t unconsumed = 0;
    if (memory ? !d.inflateBlock(in + at, static_cast<std::uint32_t>(piece), unconsumed, output, nullptr, log)
               : !complib::InflateTestAccess::run(d, in + at, static_cast<std::uint32_t>(piece), unconsumed, sink,
                                                  log)) {
      ok = false;
      break;
    }
    at += piece;
    if (d.isFinished()) {
      unused = unconsumed + (n - at);
      break;
    }
  } while (at < n);
  const bool accepted = ok && d.isFinished();
  if (memory) c.data.assign(buffer.getData(), buffer.getData() + buffer.getSize());

  if (zout.size() > (64u << 20)) return 0;
  if (accepted != zAccepted) std::abort();
  if (accepted && (c.data != zout || unused != zUnused)) std::abort();
  // A refusal by both may differ in how much was written before it, but
  // never in what was written.
  const std::size_t common = std::min(c.data.size(), zout.size());
  for (std::size_t i = 0; i < common; ++i)
    if (c.data[i] != zout[i]) std::abort();
  return 0;
}
