// The firmware images' CRC (initial value 0, no final XOR) over a 512 KiB
// image, the largest endpoint image, side by side with zlib's crc32 over
// the same bytes in the same run. zlib's CRC-32 differs only in its
// complemented start and end, so both rows do the same work per byte.
#include "firmware/firmware_image.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kImage = 512 * 1024;

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kImage);
    std::mt19937 gen(18);
    for (auto& b : d) b = static_cast<std::uint8_t>(gen());
    return d;
  }();
  return data;
}

std::uint32_t zlibVariant(const std::uint8_t* p, std::size_t n) {
  return ~static_cast<std::uint32_t>(crc32_z(0xFFFFFFFFul, p, n));
}

void BM_FirmwareCrc32(benchmark::State& state) {
  const auto& d = image();
  // A wrong result must not pass as a fast one.
  if (tarnbridge::firmwareCrc32(d.data(), d.size()) != zlibVariant(d.data(), d.size())) {
    state.SkipWithError("result differs from zlib");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tarnbridge::firmwareCrc32(d.data(), d.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(d.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& d = image();
  for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, d.data(), d.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(d.size()));
}

BENCHMARK(BM_FirmwareCrc32);
BENCHMARK(BM_ZlibCrc32);

}  // namespace

BENCHMARK_MAIN();
