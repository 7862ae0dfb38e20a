// The bzip2 codec's one-call stream forms, memory to memory, against a
// plain libbz2 stream loop doing the same work in the same run: 20,000-byte
// pieces in, 20,000 bytes of room out, block size 3, work factor 30, the
// output appended to a ByteBuffer. The difference is the codec's own
// overhead (data source, data output, counting); the goal is at most 3 %.
//
// Input: 4 MiB of seeded text-like words with some random bytes mixed in
// (bzip2's speed depends on the data; both sides get the same bytes).
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/io/bzip2_codec.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"

namespace {

using namespace complib;

constexpr std::size_t kSize = 4u << 20;
constexpr unsigned kPiece = 20000;

const std::string& input() {
  static const std::string data = [] {
    static const char* words[] = {"the ", "endpoint ",  "answers ", "with ",    "its ",   "record; ",
                                  "SIP ", "settings\n", "of ",      "address ", "0x1F, ", "profile "};
    std::mt19937 rng(42);
    std::string s;
    while (s.size() < kSize) {
      if (rng() % 16 == 0) {
        for (int i = 0; i < 24; ++i) s += static_cast<char>(rng());
      } else {
        s += words[rng() % 12];
      }
    }
    s.resize(kSize);
    return s;
  }();
  return data;
}

void rawCompress(const std::string& in, ByteBuffer& out) {
  bz_stream s;
  std::memset(&s, 0, sizeof s);
  if (BZ2_bzCompressInit(&s, 3, 0, 30) != BZ_OK) std::abort();
  char buf[kPiece];
  std::size_t at = 0;
  int rc = BZ_RUN_OK;
  while (rc != BZ_STREAM_END) {
    if (s.avail_in == 0 && at < in.size()) {
      const std::size_t n = std::min<std::size_t>(kPiece, in.size() - at);
      s.next_in = const_cast<char*>(in.data() + at);
      s.avail_in = static_cast<unsigned>(n);
      at += n;
    }
    s.next_out = buf;
    s.avail_out = kPiece;
    rc = BZ2_bzCompress(&s, at == in.size() ? BZ_FINISH : BZ_RUN);
    if (rc < 0) std::abort();
    out.append(buf, kPiece - s.avail_out);
  }
  BZ2_bzCompressEnd(&s);
}

void rawDecompress(const ByteBuffer& in, ByteBuffer& out) {
  bz_stream s;
  std::memset(&s, 0, sizeof s);
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) std::abort();
  char buf[kPiece];
  std::size_t at = 0;
  int rc = BZ_OK;
  while (rc != BZ_STREAM_END) {
    if (s.avail_in == 0 && at < in.getSize()) {
      const std::size_t n = std::min<std::size_t>(kPiece, in.getSize() - at);
      s.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.getData()) + at);
      s.avail_in = static_cast<unsigned>(n);
      at += n;
    }
    s.next_out = buf;
    s.avail_out = kPiece;
    rc = BZ2_bzDecompress(&s);
    if (rc != BZ_OK && rc != BZ_STREAM_END) std::abort();
    out.append(buf, kPiece - s.avail_out);
  }
  BZ2_bzDecompressEnd(&s);
}

const ByteBuffer& packed() {
  static const ByteBuffer p = [] {
    ByteBuffer b;
    rawCompress(input(), b);
    return b;
  }();
  return p;
}

void BM_Compress_Codec(benchmark::State& state) {
  const std::string& in = input();
  SilentLog log;
  for (auto _ : state) {
    MemoryDataSource src;
    src.setBorrowedBlock(in.data(), static_cast<std::uint32_t>(in.size()));
    ByteBuffer out;
    MemoryOutput mo(&out);
    Bzip2Codec codec;
    if (!codec.compressSourceToOutput(src, mo, log, nullptr)) std::abort();
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Compress_Libbz2Loop(benchmark::State& state) {
  const std::string& in = input();
  for (auto _ : state) {
    ByteBuffer out;
    rawCompress(in, out);
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Decompress_Codec(benchmark::State& state) {
  const ByteBuffer& in = packed();
  SilentLog log;
  for (auto _ : state) {
    MemoryDataSource src;
    src.setBorrowedBlock(in.getData(), in.getSize());
    ByteBuffer out;
    MemoryOutput mo(&out);
    Bzip2Codec codec;
    if (!codec.decompressSourceToOutput(src, mo, log, nullptr)) std::abort();
    if (out.getSize() != kSize) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Decompress_Libbz2Loop(benchmark::State& state) {
  const ByteBuffer& in = packed();
  for (auto _ : state) {
    ByteBuffer out;
    rawDecompress(in, out);
    if (out.getSize() != kSize) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

// Each pair runs side by side with repetitions; on a shared machine run
// with --benchmark_enable_random_interleaving=true so load falls on both.
BENCHMARK(BM_Compress_Codec)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Compress_Libbz2Loop)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Decompress_Codec)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Decompress_Libbz2Loop)->Unit(benchmark::kMillisecond)->Repetitions(5);
