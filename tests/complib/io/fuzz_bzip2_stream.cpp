// decompressSourceToOutput against libbz2's own decoder, handed each
// stream whole: both refuse, or both accept with the same output. The
// reference follows the same rule for what comes after a stream: another
// stream when the next bytes are "BZh" and a level digit, else the rest is
// ignored. The first byte picks the size of the pieces the source hands
// out (1 byte .. whole), so piece boundaries fall everywhere.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "complib/core/log_sink.h"
#include "complib/io/bzip2_codec.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"

namespace {

constexpr std::size_t kOutputCap = 32u << 20;

// Hands out the input in pieces of a fixed size.
class PieceSource : public complib::DataSource {
 public:
  PieceSource(const std::uint8_t* p, std::size_t n, std::size_t piece) : p_(p), n_(n), piece_(piece) {}
  bool readChunk(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& atEnd,
                 complib::ProgressTracker*, complib::LogSink&) override {
    const std::size_t k = std::min({static_cast<std::size_t>(max), piece_, n_ - at_});
    std::memcpy(dest, p_ + at_, k);
    at_ += k;
    count = static_cast<std::uint32_t>(k);
    atEnd = at_ == n_;
    return true;
  }
  bool endOfStream() override { return at_ == n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

class Collect : public complib::DataOutput {
 public:
  std::string data;
  bool writeRaw(const std::uint8_t* b, std::uint32_t n, complib::ProgressTracker*,
                complib::LogSink&) override {
    data.append(reinterpret_cast<const char*>(b), n);
    return true;
  }
};

// 1 accepted, 0 refused, -1 output over the cap (not compared).
int reference(const std::uint8_t* p, std::size_t n, std::string& out) {
  std::size_t at = 0;
  for (;;) {
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) std::abort();
    s.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(p + at));
    s.avail_in = static_cast<unsigned>(n - at);
    char buf[65536];
    int rc = BZ_OK;
    for (;;) {
      s.next_out = buf;
      s.avail_out = sizeof buf;
      rc = BZ2_bzDecompress(&s);
      out.append(buf, sizeof buf - s.avail_out);
      if (out.size() > kOutputCap) {
        BZ2_bzDecompressEnd(&s);
        return -1;
      }
      if (rc != BZ_OK) break;
      if (s.avail_out != 0 && s.avail_in == 0) break;  // all input given, nothing more to come
    }
    const std::size_t used = (n - at) - s.avail_in;
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END) return 0;
    at += used;
    const std::uint8_t* q = p + at;
    if (n - at >= 4 && q[0] == 'B' && q[1] == 'Z' && q[2] == 'h' && q[3] >= '1' && q[3] <= '9') continue;
    return 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::size_t pieces[] = {1, 3, 7, 64, 4096, 20000, SIZE_MAX};
  const std::size_t piece = pieces[data[0] % 7];
  ++data;
  --size;
  std::string expect;
  const int ref = reference(data, size, expect);
  if (ref < 0) return 0;
  PieceSource src(data, size, piece);
  Collect out;
  complib::SilentLog log;
  complib::Bzip2Codec codec;
  const bool ok = codec.decompressSourceToOutput(src, out, log, nullptr);
  // An empty source is accepted at once with nothing written.
  const bool refOk = size == 0 || ref == 1;
  if (ok != refOk) std::abort();
  if (ok && out.data != expect) std::abort();
  return 0;
}
