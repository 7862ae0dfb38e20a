// Our CRC-32, Adler-32 and MD5 side by side with zlib's crc32()/adler32()
// and OpenSSL's MD5 (through EVP), over 64 B, 4 KiB and 1 MiB buffers.
#include "complib/core/checksum.h"
#include "complib/core/md5.h"
#include "complib/core/testing/checksum_testing.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<unsigned char>& buffer(std::size_t size) {
  static std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(1u << 20);
    std::mt19937 gen(7);
    for (auto& b : d)
      b = static_cast<unsigned char>(gen());
    return d;
  }();
  (void)size;
  return data;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer(n).data();
  complib::Crc32 crc;
  for (auto _ : state) {
    crc.reset();
    crc.update(p, n);
    benchmark::DoNotOptimize(crc.getValue());
  }
  setBytes(state);
}

void BM_Crc32_Zlib(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer(n).data();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32_z(0, p, n));
  setBytes(state);
}

void BM_Crc32TextGuess_Ours(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const unsigned char* p = buffer(n).data();
  for (auto _ : state)
    benchmark::DoNotOptimize(complib::crc32WithTextGuess(p, n));
  setBytes(state);
}

void BM_Adler32_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer(n).data();
  for (auto _ : state)
    benchmark::DoNotOptimize(complib::Adler32::checksum(p, n));
  setBytes(state);
}

void BM_Adler32_Zlib(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer(n).data();
  for (auto _ : state)
    benchmark::DoNotOptimize(adler32_z(1, p, n));
  setBytes(state);
}

void BM_Md5_Ours(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const unsigned char* p = buffer(n).data();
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
  const unsigned char* p = buffer(n).data();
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
BENCHMARK(BM_Crc32_Zlib) SIZES;
BENCHMARK(BM_Crc32TextGuess_Ours)->Arg(16)->Arg(64);
BENCHMARK(BM_Adler32_Ours) SIZES;
BENCHMARK(BM_Adler32_Zlib) SIZES;
BENCHMARK(BM_Md5_Ours) SIZES;
BENCHMARK(BM_Md5_OpenSsl) SIZES;

// Each path this processor can run on its own (BM_Crc32_Ours_portable is the
// speed on processors without the vector instructions).
void runOnPath(benchmark::State& state, complib::checksum_testing::Checksum which, const std::string& path,
               void (*bm)(benchmark::State&)) {
  complib::checksum_testing::ScopedPath chosen(which, path);
  if (!chosen.forced()) {
    state.SkipWithError("path not usable");
    return;
  }
  bm(state);
}

[[maybe_unused]] const bool kPathsRegistered = [] {
  using complib::checksum_testing::Checksum;
  for (const std::string& path : complib::checksum_testing::usablePaths(Checksum::Crc32))
    benchmark::RegisterBenchmark(("BM_Crc32_Ours_" + path).c_str(), runOnPath, Checksum::Crc32, path,
                                 BM_Crc32_Ours) SIZES;
  for (const std::string& path : complib::checksum_testing::usablePaths(Checksum::Adler32))
    benchmark::RegisterBenchmark(("BM_Adler32_Ours_" + path).c_str(), runOnPath, Checksum::Adler32, path,
                                 BM_Adler32_Ours) SIZES;
  return true;
}();

}  // namespace
