// compressBlock and decompressBlock side by side with libbz2's
// BZ2_bzBuffToBuffCompress(3, 0, 30) and BZ2_bzBuffToBuffDecompress on the
// same bytes, at 300 KB (one bzip2 block) and 4 MiB. Names read
// Ours/<op>/<size> and Libbz2/<op>/<size>; the wrapper's overhead is the
// ratio of the two times. Run with --benchmark_repetitions and compare
// medians.
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <random>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/bzip2_codec.h"

using namespace complib;

namespace {

// Text-like bytes: words from a small vocabulary with some noise, so the
// compressor does real work at a realistic ratio.
std::vector<char> sample(std::size_t n) {
  // The fixed seed gives the same bytes for the same n, so our rows and the libbz2 rows work on
  // identical input.
  std::mt19937 rng(12345);
  const std::string words[] = {"block ", "stream ", "table ", "compressed ", "\n", "page ", "0123 ", "data "};
  std::vector<char> out;
  out.reserve(n);
  while (out.size() < n) {
    // About one round in nine adds a single random byte instead of a word; the cast keeps its low
    // eight bits.
    if (rng() % 9 == 0) {
      out.push_back(char(rng()));
      continue;
    }
    // The size check for each character cuts the last word short, so the result holds exactly n
    // bytes.
    for (char c : words[rng() % 8])
      if (out.size() < n) out.push_back(c);
  }
  return out;
}

ByteBuffer bufferOf(const std::vector<char>& v) {
  ByteBuffer b;
  // The length is narrowed to 32 bits, so a sample must stay below 4 GiB.
  b.append(v.data(), std::uint32_t(v.size()));
  return b;
}

void OursCompress(benchmark::State& state) {
  const ByteBuffer input = bufferOf(sample(std::size_t(state.range(0))));
  ByteBuffer out;
  for (auto _ : state) {
    if (!Bzip2Codec::compressBlock(input, out)) state.SkipWithError("compressBlock failed");
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void Libbz2Compress(benchmark::State& state) {
  std::vector<char> input = sample(std::size_t(state.range(0)));
  // Incompressible input can come out slightly larger than it went in. For 300,000 bytes this
  // leaves 303,830, a little over one percent plus a fixed margin.
  std::vector<char> out(input.size() + input.size() / 99 + 800);
  for (auto _ : state) {
    // libbz2 reads the capacity from room and writes the produced length back to it. It is set
    // again in each iteration, or the next call would take the previous compressed length as its
    // capacity.
    unsigned room = unsigned(out.size());
    // The last three arguments are the block size in units of 100,000 bytes, silent verbosity and
    // the work factor. They have to stay the same in the decompression setup below.
    if (BZ2_bzBuffToBuffCompress(out.data(), &room, input.data(), unsigned(input.size()), 3, 0, 30) != BZ_OK)
      state.SkipWithError("libbz2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void OursDecompress(benchmark::State& state) {
  ByteBuffer block;
  // Compressing once before the loop keeps that cost out of the decompression time.
  Bzip2Codec::compressBlock(bufferOf(sample(std::size_t(state.range(0)))), block);
  ByteBuffer out;
  for (auto _ : state) {
    if (!Bzip2Codec::decompressBlock(block, out)) state.SkipWithError("decompressBlock failed");
    benchmark::DoNotOptimize(out.getData());
  }
  // The rate counts uncompressed bytes, so it can be compared directly with the compression rows.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void Libbz2Decompress(benchmark::State& state) {
  std::vector<char> input = sample(std::size_t(state.range(0)));
  std::vector<char> packed(input.size() + input.size() / 99 + 800);
  // This holds the capacity going in and the compressed length coming out; the timed loop passes
  // that length as its input size.
  unsigned packedLength = unsigned(packed.size());
  BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, input.data(), unsigned(input.size()), 3, 0, 30);
  std::vector<char> out(input.size() + 20);
  for (auto _ : state) {
    unsigned room = unsigned(out.size());
    // The two trailing zeros choose the faster decompression method over the one that saves
    // memory, and no diagnostic output.
    if (BZ2_bzBuffToBuffDecompress(out.data(), &room, packed.data(), packedLength, 0, 0) != BZ_OK)
      state.SkipWithError("libbz2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(OursCompress)->Name("Ours/compress")->Arg(300000)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Libbz2Compress)->Name("Libbz2/compress")->Arg(300000)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(OursDecompress)->Name("Ours/decompress")->Arg(300000)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Libbz2Decompress)
    ->Name("Libbz2/decompress")
    ->Arg(300000)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);
