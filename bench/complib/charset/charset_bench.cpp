// Base64 of 1 MiB against OpenSSL (EVP_EncodeBlock, EVP_DecodeBlock: the
// same unwrapped text) and Python's C implementation (binascii), and UTF-8
// to UTF-16 against glibc iconv, in the same run.
//
// Freed memory is kept in the process (no trimming, no mmap for large
// blocks), so a block allocated in each iteration is warm for every side:
// fresh memory costs more per byte than the codecs themselves. Set
// TAVORIN_BENCH_FRESH_MEMORY=1 for glibc's defaults (fresh pages for every
// large block). Compare the rows with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true (alternating rounds).
//
// Python's figure is measured by one python3 process timing its own loop;
// the benchmark reports that time per iteration (manual time), so the rows
// compare per-MiB costs without process start-up.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/testing/base64_testing.h"
#include "complib/charset/transfer_codec.h"
#include "complib/charset/utf8_util.h"

namespace {

using namespace complib;

constexpr std::uint32_t kMiB = 1u << 20;

// Warm memory unless asked for glibc's defaults (see the top).
[[maybe_unused]] const bool kWarmMemory = [] {
  const char* fresh = std::getenv("TAVORIN_BENCH_FRESH_MEMORY");
  if (fresh && *fresh == '1') return false;
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}();

const std::string& randomMiB() {
  static const std::string data = [] {
    std::mt19937 gen(1);
    std::string s(kMiB, 0);
    for (auto& c : s) c = char(gen());
    return s;
  }();
  return data;
}

const std::string& base64MiB() {
  static const std::string text = [] {
    TextBuffer t;
    encodeBase64NoWrap(randomMiB().data(), kMiB, t);
    return std::string(t.getString(), t.getSize());
  }();
  return text;
}

// About 1 MiB of UTF-8: ASCII, Latin, CJK and characters beyond U+FFFF.
const std::string& utf8MiB() {
  static const std::string text = [] {
    const char* pieces[] = {"plain ascii text ", "caf\xC3\xA9 na\xC3\xAFve ", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ",
                            "\xF0\x9F\x98\x80 "};
    std::mt19937 gen(2);
    std::string s;
    while (s.size() < kMiB) s += pieces[gen() % 4];
    return s;
  }();
  return text;
}

// Seconds one call of a Python statement takes on 1 MiB, averaged over a
// loop in one python3 process; 0 when Python cannot be run.
double pythonSeconds(const char* statement) {
  const std::string script =
      "import binascii, os, time\n"
      "data = os.urandom(1 << 20)\n"
      "text = binascii.b2a_base64(data, newline=False)\n"
      "n = 100\n"
      "t = time.perf_counter()\n"
      "for _ in range(n): " + std::string(statement) + "\n"
      "print((time.perf_counter() - t) / n)\n";
  std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  double seconds = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = 0;
    pclose(p);
  }
  return seconds;
}

void reportPython(benchmark::State& state, const char* statement) {
  const double seconds = pythonSeconds(statement);
  if (seconds <= 0) {
    state.SkipWithError("python3 could not be run");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kMiB);
}

// The library's rows run on the best path this processor has; the
// _Portable rows force the portable code.
class Base64Path {
public:
  Base64Path(benchmark::State& state, const char* path) : forced_(path != nullptr) {
    if (forced_ && !base64_testing::forcePath(path)) state.SkipWithError("path not usable here");
  }
  ~Base64Path() {
    if (forced_) base64_testing::useBestPath();
  }

private:
  bool forced_;
};

void base64Encode(benchmark::State& state, const char* path) {
  const Base64Path use(state, path);
  const std::string& data = randomMiB();
  TextBuffer out;
  for (auto _ : state) {
    out.clear();
    encodeBase64NoWrap(data.data(), kMiB, out);
    benchmark::DoNotOptimize(out.getString());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kMiB);
}

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const std::string& data = randomMiB();
  std::string out(kMiB / 3 * 4 + 8, 0);
  for (auto _ : state) {
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), int(kMiB));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kMiB);
}

void BM_Base64Encode_PythonBinascii(benchmark::State& state) {
  reportPython(state, "binascii.b2a_base64(data, newline=False)");
}

void BM_Base64Encode_Library(benchmark::State& state) { base64Encode(state, nullptr); }
void BM_Base64Encode_Portable(benchmark::State& state) { base64Encode(state, "portable"); }

void base64Decode(benchmark::State& state, const char* path) {
  const Base64Path use(state, path);
  const std::string& text = base64MiB();
  for (auto _ : state) {
    int len = 0;
    char* block = decodeBase64Alloc(text.data(), std::uint32_t(text.size()), &len);
    benchmark::DoNotOptimize(block);
    libFree(block);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kMiB);
}

void BM_Base64Decode_Library(benchmark::State& state) { base64Decode(state, nullptr); }
void BM_Base64Decode_Portable(benchmark::State& state) { base64Decode(state, "portable"); }

// OpenSSL decodes into a block of the same size allocated each time, as
// the library's decoder does.
void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  const std::string& text = base64MiB();
  for (auto _ : state) {
    auto* block = static_cast<unsigned char*>(std::malloc(text.size() / 4 * 3 + 8));
    const int n = EVP_DecodeBlock(block, reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kMiB);
}

void BM_Base64Decode_PythonBinascii(benchmark::State& state) { reportPython(state, "binascii.a2b_base64(text)"); }

void BM_Utf8ToUtf16_Library(benchmark::State& state) {
  const std::string& text = utf8MiB();
  ByteBuffer in;
  in.append(text.data(), std::uint32_t(text.size()));
  ByteBuffer out;
  for (auto _ : state) {
    out.clear();
    Utf8Util::utf8ToUtf16(in, out);
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_Utf8ToUtf16_Iconv(benchmark::State& state) {
  const std::string& text = utf8MiB();
  std::string out(text.size() * 2 + 16, 0);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(text.data());
    std::size_t srcLeft = text.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    benchmark::DoNotOptimize(dst);
  }
  iconv_close(cd);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

}  // namespace

BENCHMARK(BM_Base64Encode_Library);
BENCHMARK(BM_Base64Encode_Portable);
BENCHMARK(BM_Base64Encode_OpenSSL);
BENCHMARK(BM_Base64Encode_PythonBinascii)->UseManualTime();
BENCHMARK(BM_Base64Decode_Library);
BENCHMARK(BM_Base64Decode_Portable);
BENCHMARK(BM_Base64Decode_OpenSSL);
BENCHMARK(BM_Base64Decode_PythonBinascii)->UseManualTime();
BENCHMARK(BM_Utf8ToUtf16_Library);
BENCHMARK(BM_Utf8ToUtf16_Iconv);
