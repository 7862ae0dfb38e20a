// Inflate, output bytes per second (CPU time), side by side in one run: our
// InflateDecoder (inflateBlock into a MemoryOutput), zlib's inflate and
// libdeflate's libdeflate_zlib_decompress, each with the whole stream in
// memory; then ours and zlib fed 32 KiB input chunks. Every figure is the
// median of rounds (3 unless --benchmark_repetitions says otherwise) run in
// a shuffled order, so the sides alternate. After the run a table gives each
// file's ratios and their geometric means.
//
// Memory: first touches of fresh pages cost more here than decoding a byte,
// so by default freed memory stays in the process (every side's output
// buffer is kept between iterations, and the decoders' own allocations come
// from a warm heap). --fresh gives every iteration of every side a new
// output buffer from the kernel instead.
//
//   inflate_bench [--corpus DIR] [--fresh] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/io/data_output.h"
#include "complib/io/inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sample {
  std::string name;
  Bytes original;
  Bytes stream;
};

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<Sample>& samples() {
  static std::vector<Sample> s;
  return s;
}

bool g_fresh = false;

// An output buffer of n bytes, untouched (fresh pages in --fresh mode).
struct RawBuffer {
  explicit RawBuffer(std::size_t n) : data(static_cast<std::uint8_t*>(std::malloc(n))), size(n) {}
  ~RawBuffer() { std::free(data); }
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;
  std::uint8_t* data;
  std::size_t size;
};

// Ours: one decoder per stream, as a caller makes one; the output buffer's
// memory is kept between runs (resetOutput empties it and keeps the block),
// and the decoder appends to it, as a caller's output would be.
bool oursOnce(const Sample& s, complib::MemoryOutput& out, std::size_t chunk) {
  complib::InflateDecoder d;
  complib::SilentLog log;
  out.resetOutput(log);
  std::size_t at = 0;
  while (at < s.stream.size() && !d.isFinished()) {
    const std::size_t n = chunk ? std::min(chunk, s.stream.size() - at) : s.stream.size() - at;
    std::uint32_t unconsumed = 0;
    if (!d.inflateBlock(s.stream.data() + at, static_cast<std::uint32_t>(n), unconsumed, out, nullptr, log))
      return false;
    at += n;
  }
  return d.isFinished();
}

bool zlibOnce(const Sample& s, std::uint8_t* out, std::size_t outSize, std::size_t chunk) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outSize);
  std::size_t at = 0;
  int ret = Z_OK;
  while (ret == Z_OK) {
    const std::size_t n = chunk ? std::min(chunk, s.stream.size() - at) : s.stream.size() - at;
    z.next_in = const_cast<Bytef*>(s.stream.data() + at);
    z.avail_in = static_cast<uInt>(n);
    ret = inflate(&z, Z_NO_FLUSH);
    at += n - z.avail_in;
    if (ret == Z_BUF_ERROR && at < s.stream.size()) ret = Z_OK;
  }
  inflateEnd(&z);
  return ret == Z_STREAM_END;
}

void BM_ours(benchmark::State& state, const Sample* s, std::size_t chunk) {
  complib::ByteBuffer buffer;
  complib::MemoryOutput out(&buffer);
  if (!oursOnce(*s, out, chunk) || buffer.getSize() != s->original.size() ||
      std::memcmp(buffer.getData(), s->original.data(), s->original.size()) != 0) {
    state.SkipWithError("wrong output");
    return;
  }
  const auto capacity = static_cast<std::uint32_t>(s->original.size() + 8);
  for (auto _ : state) {
    if (g_fresh) {
      complib::ByteBuffer fresh;
      complib::MemoryOutput freshOut(&fresh);
      fresh.ensureCapacity(capacity);
      benchmark::DoNotOptimize(oursOnce(*s, freshOut, chunk));
    } else {
      benchmark::DoNotOptimize(oursOnce(*s, out, chunk));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
}

void BM_zlib(benchmark::State& state, const Sample* s, std::size_t chunk) {
  const std::size_t n = s->original.size() + 1;
  Bytes out(n);
  if (!zlibOnce(*s, out.data(), n, chunk)) {
    state.SkipWithError("zlib failed");
    return;
  }
  for (auto _ : state) {
    if (g_fresh) {
      RawBuffer fresh(n);
      benchmark::DoNotOptimize(zlibOnce(*s, fresh.data, n, chunk));
    } else {
      benchmark::DoNotOptimize(zlibOnce(*s, out.data(), n, chunk));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
}

void BM_libdeflate(benchmark::State& state, const Sample* s) {
  const std::size_t n = s->original.size() + 1;
  Bytes out(n);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t actual = 0;
  for (auto _ : state) {
    if (g_fresh) {
      RawBuffer fresh(n);
      benchmark::DoNotOptimize(
          libdeflate_zlib_decompress(d, s->stream.data(), s->stream.size(), fresh.data, n, &actual));
    } else {
      benchmark::DoNotOptimize(
          libdeflate_zlib_decompress(d, s->stream.data(), s->stream.size(), out.data(), n, &actual));
    }
  }
  libdeflate_free_decompressor(d);
  if (actual != s->original.size()) state.SkipWithError("libdeflate failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
}

// Keeps each row's bytes per second of every round; the summary takes the
// median.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration && !r.error_occurred)
        rates[r.run_name.function_name].push_back(it->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) {
    std::vector<double> v = rates[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = INFLATE_CORPUS;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      dir = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--fresh") == 0) {
      g_fresh = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  // Rounds in a shuffled order, each side's median reported.
  static char repetitions[] = "--benchmark_repetitions=3";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=false";
  bool repetitionsGiven = false;
  for (char* a : args) repetitionsGiven |= std::strncmp(a, "--benchmark_repetitions", 23) == 0;
  if (!repetitionsGiven) args.push_back(repetitions);
  args.push_back(interleave);
  args.push_back(aggregates);
  if (g_fresh) {
    // Blocks of 128 KiB and more come from the kernel and go back to it.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
  } else {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  std::ifstream manifest(dir + "/manifest.txt");
  if (!manifest) {
    std::fprintf(stderr, "inflate_bench: no corpus in %s (build target inflate_bench_corpus)\n", dir.c_str());
    return 1;
  }
  std::string name;
  int level = 0;
  while (manifest >> name >> level) {
    Sample s;
    s.name = name + "/" + std::to_string(level);
    s.original = readFile(dir + "/" + name + ".orig");
    s.stream = readFile(dir + "/" + name + "." + std::to_string(level) + ".z");
    samples().push_back(std::move(s));
  }
  for (const Sample& s : samples()) {
    benchmark::RegisterBenchmark(("ours/" + s.name).c_str(), BM_ours, &s, std::size_t{0});
    benchmark::RegisterBenchmark(("zlib/" + s.name).c_str(), BM_zlib, &s, std::size_t{0});
    benchmark::RegisterBenchmark(("libdeflate/" + s.name).c_str(), BM_libdeflate, &s);
    benchmark::RegisterBenchmark(("ours_32k/" + s.name).c_str(), BM_ours, &s, std::size_t{32768});
    benchmark::RegisterBenchmark(("zlib_32k/" + s.name).c_str(), BM_zlib, &s, std::size_t{32768});
  }
  if (!g_fresh && !samples().empty()) {
    // One untimed decode of the largest output by each side warms the heap.
    const Sample* largest = &samples().front();
    for (const Sample& s : samples())
      if (s.original.size() > largest->original.size()) largest = &s;
    complib::ByteBuffer buffer;
    complib::MemoryOutput out(&buffer);
    oursOnce(*largest, out, 0);
    Bytes z(largest->original.size() + 1);
    zlibOnce(*largest, z.data(), z.size(), 0);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nmedians of the rounds, %s memory\n", g_fresh ? "fresh" : "warm");
  std::printf("%-22s %10s %10s %10s %8s %8s | %10s %10s %8s\n", "file/level", "ours MB/s", "zlib",
              "libdefl", "vs zlib", "vs libd", "ours 32K", "zlib 32K", "ratio");
  double logZ = 0, logL = 0, logC = 0;
  int count = 0;
  for (const Sample& s : samples()) {
    const double o = reporter.median("ours/" + s.name), z = reporter.median("zlib/" + s.name),
                 l = reporter.median("libdeflate/" + s.name), oc = reporter.median("ours_32k/" + s.name),
                 zc = reporter.median("zlib_32k/" + s.name);
    if (o <= 0 || z <= 0 || l <= 0 || oc <= 0 || zc <= 0) continue;
    std::printf("%-22s %10.0f %10.0f %10.0f %8.2f %8.2f | %10.0f %10.0f %8.2f\n", s.name.c_str(), o / 1e6,
                z / 1e6, l / 1e6, o / z, o / l, oc / 1e6, zc / 1e6, oc / zc);
    logZ += std::log(o / z);
    logL += std::log(o / l);
    logC += std::log(oc / zc);
    ++count;
  }
  if (count)
    std::printf("geometric mean: ours/zlib %.2f, ours/libdeflate %.2f, ours/zlib with 32 KiB chunks %.2f\n",
                std::exp(logZ / count), std::exp(logL / count), std::exp(logC / count));
  benchmark::Shutdown();
  return 0;
}
