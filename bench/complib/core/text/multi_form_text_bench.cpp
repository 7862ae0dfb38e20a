// The multi-form text's conversions on 1 MiB beside glibc's iconv doing the
// same conversion in the same run (divide the pairs for the ratio), and the
// cached second call. The setters run outside the timed part.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>

#include "complib/core/multi_form_text.h"

using namespace complib;

namespace {

// This counts bytes of UTF-16, so the text has 524,288 code units. The UTF-8 and 1252 forms made
// from it have other sizes.
constexpr std::size_t kSize = 1 << 20;

// Mostly ASCII with Latin-1 letters and some typographic punctuation, all of
// it in 1252.
const std::u16string& wideText() {
  // The text is built on the first call and kept until the program ends, so pointers into it stay
  // valid across benchmarks.
  static const std::u16string s = [] {
    std::mt19937 gen(7);
    std::u16string t;
    while (t.size() * 2 < kSize) {
      const unsigned r = gen() % 100;
      // The ranges are 0x20 to 0x7E, 0xC0 to 0xFF and 0x2018 to 0x201A. None contains zero, which
      // matters because the setters get a bare pointer with no length.
      t += static_cast<char16_t>(r < 80   ? 0x20 + gen() % 0x5F
                                 : r < 95 ? 0xC0 + gen() % 0x40
                                          : 0x2018 + gen() % 3);
    }
    return t;
  }();
  return s;
}

const std::string& utf8Text() {
  static const std::string s = [] {
    MultiFormText t;
    t.setUtf16(wideText().c_str());
    // The string takes its own copy because t is destroyed when the lambda returns.
    return std::string(t.getUtf8());
  }();
  return s;
}

const std::string& ansiText() {
  static const std::string s = [] {
    MultiFormText t;
    t.setUtf16(wideText().c_str());
    // The iconv row reads these bytes as CP1252, so the comparison relies on getAnsi producing
    // that code page.
    return std::string(t.getAnsi());
  }();
  return s;
}

void glibc(benchmark::State& state, const char* to, const char* from, const char* data, std::size_t n) {
  iconv_t h = iconv_open(to, from);
  // Four bytes of output per input byte covers the conversions used here; the widest is 1252 to
  // UTF-8, with at most three.
  std::string out(n * 4 + 16, '\0');
  for (auto _ : state) {
    // A call with null pointers returns the descriptor to its initial state, so each iteration
    // starts alike.
    iconv(h, nullptr, nullptr, nullptr, nullptr);
    // iconv advances both pointers and lowers both counts, so they are set afresh; otherwise the
    // second iteration would find no input left.
    char* pin = const_cast<char*>(data);
    std::size_t nin = n;
    char* pout = out.data();
    std::size_t nout = out.size();
    iconv(h, &pin, &nin, &pout, &nout);
    benchmark::DoNotOptimize(pout);
  }
  iconv_close(h);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

void BM_GetUtf16_FromUtf8(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new object is needed each time because a repeated getter would return the kept form. It is
    // destroyed after timing resumes, so its cleanup is measured too.
    MultiFormText t;
    t.setUtf8(utf8Text().c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.getUtf16());
  }
  // The rate counts source bytes, as the iconv row does, so the two can be divided.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(utf8Text().size()));
}
void BM_Iconv_Utf8_To_Utf16(benchmark::State& s) {
  // Naming the byte order keeps iconv from writing a byte order mark.
  glibc(s, "UTF-16LE", "UTF-8", utf8Text().data(), utf8Text().size());
}

void BM_GetUtf8_FromAnsi1252(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    MultiFormText t;
    t.setAnsi(ansiText().c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.getUtf8());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(ansiText().size()));
}
void BM_Iconv_1252_To_Utf8(benchmark::State& s) {
  glibc(s, "UTF-8", "CP1252", ansiText().data(), ansiText().size());
}

void BM_GetAnsi_FromUtf16(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    MultiFormText t;
    t.setUtf16(wideText().c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.getAnsi());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(wideText().size() * 2));
}
void BM_Iconv_Utf16_To_1252(benchmark::State& s) {
  // iconv takes a length in bytes, hence twice the number of code units. The units are read as
  // little-endian, so this suits a little-endian machine.
  glibc(s, "CP1252", "UTF-16LE", reinterpret_cast<const char*>(wideText().data()), wideText().size() * 2);
}

// A second getter call without a change returns the kept form.
void BM_GetUtf16_Cached(benchmark::State& state) {
  MultiFormText t;
  t.setUtf8(utf8Text().c_str());
  // This first call does the conversion before timing starts.
  t.getUtf16();
  for (auto _ : state) benchmark::DoNotOptimize(t.getUtf16());
}

BENCHMARK(BM_GetUtf16_FromUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_Utf8_To_Utf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUtf8_FromAnsi1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_1252_To_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAnsi_FromUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_Utf16_To_1252)->Unit(benchmark::kMillisecond);
// No unit is set, so this row reports in the default nanoseconds.
BENCHMARK(BM_GetUtf16_Cached);

}  // namespace
