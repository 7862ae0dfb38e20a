// Our CRC-32 and Adler-32 side by side with zlib, libdeflate and ISA-L
// (where the build found them), and our MD5 with OpenSSL's (through EVP),
// over 64 B, 4 KiB and 1 MiB buffers, all in one run.
//
// The CRC-32 rows start a fresh Crc32 for every buffer, as a data source
// does, so the 64-byte row includes the cost of starting one.
// digest_table.py turns the JSON output (--benchmark_format=json) into the
// side-by-side table with ratios.
#include "complib/core/checksum.h"
#include "complib/core/md5.h"
#include "complib/core/testing/checksum_testing.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#ifdef DIGEST_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef DIGEST_BENCH_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using complib::checksum_testing::Checksum;

// One random megabyte, 64-byte aligned; every row reads its start.
const unsigned char* buffer() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d((1u << 20) + 64);
    std::mt19937 gen(7);
    for (auto& b : d) b = static_cast<unsigned char>(gen());
    return d;
  }();
  const auto at = reinterpret_cast<std::uintptr_t>(data.data());
  return data.data() + ((64 - at % 64) % 64);
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Every row checks its first result against zlib, so a wrong checksum
// cannot pass as a fast one.
bool agrees(benchmark::State& state, std::uint32_t got, std::uint32_t expected) {
  if (got == expected) return true;
  state.SkipWithError("result differs from zlib");
  return false;
}

std::uint32_t zlibCrc(const unsigned char* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32_z(0, p, n));
}
std::uint32_t zlibAdler(const unsigned char* p, std::size_t n) {
  return static_cast<std::uint32_t>(adler32_z(1, p, n));
}

template <class F>
void run(benchmark::State& state, std::uint32_t (*reference)(const unsigned char*, std::size_t), F checksum) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer();
  if (!agrees(state, checksum(p, n), reference(p, n))) return;
  for (auto _ : state) benchmark::DoNotOptimize(checksum(p, n));
  setBytes(state);
}

std::uint32_t oursCrc(const unsigned char* p, std::size_t n) {
  complib::Crc32 crc;
  crc.update(p, n);
  return crc.getValue();
}

void BM_Crc32_Ours(benchmark::State& state) {
  run(state, zlibCrc, oursCrc);
}
void BM_Crc32_Zlib(benchmark::State& state) {
  run(state, zlibCrc, zlibCrc);
}
void BM_Adler32_Ours(benchmark::State& state) {
  run(state, zlibAdler,
      [](const unsigned char* p, std::size_t n) { return complib::Adler32::checksum(p, n); });
}
void BM_Adler32_Zlib(benchmark::State& state) {
  run(state, zlibAdler, zlibAdler);
}

#ifdef DIGEST_BENCH_LIBDEFLATE
void BM_Crc32_Libdeflate(benchmark::State& state) {
  run(state, zlibCrc, [](const unsigned char* p, std::size_t n) { return libdeflate_crc32(0, p, n); });
}
void BM_Adler32_Libdeflate(benchmark::State& state) {
  run(state, zlibAdler, [](const unsigned char* p, std::size_t n) { return libdeflate_adler32(1, p, n); });
}
#endif

#ifdef DIGEST_BENCH_ISAL
void BM_Crc32_Isal(benchmark::State& state) {
  run(state, zlibCrc, [](const unsigned char* p, std::size_t n) { return crc32_gzip_refl(0, p, n); });
}
void BM_Adler32_Isal(benchmark::State& state) {
  run(state, zlibAdler, [](const unsigned char* p, std::size_t n) { return isal_adler32(1, p, n); });
}
#endif

void BM_Crc32TextGuess_Ours(benchmark::State& state) {
  run(state, zlibCrc, [](const unsigned char* p, std::size_t n) {
    return complib::crc32WithTextGuess(p, static_cast<std::int32_t>(n));
  });
}

void BM_Md5_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer();
  complib::Md5Context ctx;
  std::uint8_t digest[16];
  for (auto _ : state) {
    ctx.digestBytes(p, n, digest);
    benchmark::DoNotOptimize(digest);
  }
  setBytes(state);
}

void BM_Md5_OpenSsl(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_md5();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, p, n);
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  setBytes(state);
}

#define SIZES ->Arg(64)->Arg(4096)->Arg(1 << 20)

BENCHMARK(BM_Crc32_Ours) SIZES;
#ifdef DIGEST_BENCH_LIBDEFLATE
BENCHMARK(BM_Crc32_Libdeflate) SIZES;
#endif
#ifdef DIGEST_BENCH_ISAL
BENCHMARK(BM_Crc32_Isal) SIZES;
#endif
BENCHMARK(BM_Crc32_Zlib) SIZES;
BENCHMARK(BM_Adler32_Ours) SIZES;
#ifdef DIGEST_BENCH_LIBDEFLATE
BENCHMARK(BM_Adler32_Libdeflate) SIZES;
#endif
#ifdef DIGEST_BENCH_ISAL
BENCHMARK(BM_Adler32_Isal) SIZES;
#endif
BENCHMARK(BM_Adler32_Zlib) SIZES;
BENCHMARK(BM_Crc32TextGuess_Ours)->Arg(16)->Arg(64);
BENCHMARK(BM_Md5_Ours) SIZES;
BENCHMARK(BM_Md5_OpenSsl) SIZES;

// Each path this processor can run on its own (BM_Crc32_Ours_portable is the
// speed on processors without the vector instructions).
void runOnPath(benchmark::State& state, Checksum which, const std::string& path,
               void (*bm)(benchmark::State&)) {
  complib::checksum_testing::ScopedPath chosen(which, path);
  if (!chosen.forced()) {
    state.SkipWithError("path not usable");
    return;
  }
  bm(state);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

[[maybe_unused]] const bool kPathsRegistered = [] {
  const auto crcPaths = complib::checksum_testing::usablePaths(Checksum::Crc32);
  const auto adlerPaths = complib::checksum_testing::usablePaths(Checksum::Adler32);
  // The paths this processor runs, best first, in the run's context.
  benchmark::AddCustomContext("crc32_paths", joined(crcPaths));
  benchmark::AddCustomContext("adler32_paths", joined(adlerPaths));
  for (const std::string& path : crcPaths)
    benchmark::RegisterBenchmark(("BM_Crc32_Ours_" + path).c_str(), runOnPath, Checksum::Crc32, path,
                                 BM_Crc32_Ours) SIZES;
  for (const std::string& path : adlerPaths)
    benchmark::RegisterBenchmark(("BM_Adler32_Ours_" + path).c_str(), runOnPath, Checksum::Adler32, path,
                                 BM_Adler32_Ours) SIZES;
  return true;
}();

}  // namespace
