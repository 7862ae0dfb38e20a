// The converter against glibc's iconv on 1 MiB of text: 1252 <-> UTF-16 and
// 932 <-> UTF-8, in the same run.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/charset/code_page_converter.h"
#include "complib/core/log_sink.h"

using namespace complib;

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string text1252() {
  std::mt19937 gen(1);
  std::string s;
  // Mostly ASCII with Latin-1 letters and the 0x80-0x9F punctuation.
  while (s.size() < kSize) {
    unsigned r = gen() % 100;
    s += char(r < 80 ? 0x20 + gen() % 0x5F : r < 95 ? 0xC0 + gen() % 0x40 : 0x91 + gen() % 4);
  }
  return s;
}

std::string text932() {
  std::mt19937 gen(2);
  std::string s;
  // Kana and kanji pairs with some ASCII.
  while (s.size() < kSize) {
    unsigned r = gen() % 10;
    if (r < 3) {
      s += char(0x41 + gen() % 26);
    } else if (r < 6) {
      s += '\x82', s += char(0x9F + gen() % 0x50);
    } else {
      s += char(0x88 + gen() % 8), s += char(0x9F + gen() % 0x5D);
    }
  }
  return s;
}

std::string convertOurs(int from, int to, const std::string& in) {
  SilentLog log;
  CodePageConverter c;
  ByteBuffer out;
  c.convert(from, to, in.data(), std::uint32_t(in.size()), out, log);
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

void ours(benchmark::State& state, int from, int to, const std::string& in) {
  for (auto _ : state) {
    SilentLog log;
    CodePageConverter c;
    ByteBuffer out;
    c.convert(from, to, in.data(), std::uint32_t(in.size()), out, log);
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
}

void glibc(benchmark::State& state, const char* to, const char* from, const std::string& in) {
  iconv_t h = iconv_open(to, from);
  std::string out(in.size() * 4 + 16, '\0');
  for (auto _ : state) {
    iconv(h, nullptr, nullptr, nullptr, nullptr);
    char* pin = const_cast<char*>(in.data());
    std::size_t nin = in.size();
    char* pout = out.data();
    std::size_t nout = out.size();
    iconv(h, &pin, &nin, &pout, &nout);
    benchmark::DoNotOptimize(pout);
  }
  iconv_close(h);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
}

const std::string& t1252() {
  static const std::string s = text1252();
  return s;
}
const std::string& t932() {
  static const std::string s = text932();
  return s;
}
const std::string& u16() {
  static const std::string s = convertOurs(1252, 1200, t1252());
  return s;
}
const std::string& u8() {
  static const std::string s = convertOurs(932, 65001, t932());
  return s;
}

void BM_Ours_1252_To_Utf16(benchmark::State& s) { ours(s, 1252, 1200, t1252()); }
void BM_Glibc_1252_To_Utf16(benchmark::State& s) { glibc(s, "UTF-16LE", "CP1252", t1252()); }
void BM_Ours_Utf16_To_1252(benchmark::State& s) { ours(s, 1200, 1252, u16()); }
void BM_Glibc_Utf16_To_1252(benchmark::State& s) { glibc(s, "CP1252", "UTF-16LE", u16()); }
void BM_Ours_932_To_Utf8(benchmark::State& s) { ours(s, 932, 65001, t932()); }
void BM_Glibc_932_To_Utf8(benchmark::State& s) { glibc(s, "UTF-8", "CP932", t932()); }
void BM_Ours_Utf8_To_932(benchmark::State& s) { ours(s, 65001, 932, u8()); }
void BM_Glibc_Utf8_To_932(benchmark::State& s) { glibc(s, "CP932", "UTF-8", u8()); }

BENCHMARK(BM_Ours_1252_To_Utf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glibc_1252_To_Utf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Utf16_To_1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glibc_Utf16_To_1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_932_To_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glibc_932_To_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Utf8_To_932)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glibc_Utf8_To_932)->Unit(benchmark::kMillisecond);

} // namespace
