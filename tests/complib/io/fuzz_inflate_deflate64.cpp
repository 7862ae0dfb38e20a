// Deflate64 raw mode on any bytes, fed in chunks the first byte picks: no
// crash, no read or write outside the buffers, and no more output than the
// input can describe (a match of at most 65,538 bytes per two input bits).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "complib/core/log_sink.h"
#include "complib/io/inflate.h"
#include "complib/io/testing/inflate_testing.h"

namespace {

struct Counter {
  std::uint64_t bytes = 0;
  static bool write(void* ctx, const std::uint8_t* p, std::uint32_t n) {
    auto* c = static_cast<Counter*>(ctx);
    // Touch the bytes so the sanitizers check they are there.
    volatile std::uint8_t sink = 0;
    for (std::uint32_t i = 0; i < n; i += 4096) sink = sink ^ p[i];
    if (n) sink = sink ^ p[n - 1];
    c->bytes += n;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0];
  const std::uint8_t* in = data + 1;
  const std::size_t n = size - 1;
  complib::InflateDecoder d;
  if (!d.setWindowSize(complib::InflateDecoder::kWindow64K) || !d.setRaw(true)) std::abort();
  Counter c;
  complib::SilentLog log;
  const complib::InflateDecoder::Sink sink{&Counter::write, &c};
  std::size_t at = 0;
  do {
    const std::size_t piece = chunk ? std::min(chunk, n - at) : n - at;
    std::uint32_t unconsumed = 0;
    if (!complib::InflateTestAccess::run(d, in + at, static_cast<std::uint32_t>(piece), unconsumed, sink, log))
      break;
    at += piece;
    if (d.isFinished()) {
      if (unconsumed > piece) std::abort();
      break;
    }
  } while (at < n);
  // After an error the bytes still in the window are not written.
  if (c.bytes > d.totalOut()) std::abort();
  if (c.bytes > 65538ull * 4 * (n + 1)) std::abort();
  return 0;
}
