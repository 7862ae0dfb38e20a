// The converter against glibc's iconv in the same run, each with a fresh
// output buffer every iteration, at 1 MiB and 16 MiB, on a mostly-ASCII and
// a mostly-non-ASCII text for every path:
//   1252 <-> UTF-8, 1252 <-> UTF-16, 1251 <-> UTF-8, 932 <-> UTF-8,
//   936 -> UTF-8, UTF-8 -> UTF-16.
// Names read Ours/<path>/<text>/<MiB> and Iconv/<path>/<text>/<MiB>; the
// ratio iconv time / our time above 1 means ours is faster. Run with
// --benchmark_repetitions and compare medians.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "complib/charset/code_page_converter.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"

using namespace complib;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Words of random letters; `other` draws a letter outside ASCII with the
// given percentage, `space` separates words.
template <typename Letter, typename Other>
std::string words(unsigned seed, std::size_t size, unsigned percentOther, Letter ascii, Other other) {
  std::mt19937 gen(seed);
  std::string s;
  // Whole words only, so no multibyte character is cut.
  while (s.size() + 24 < size) {
    unsigned len = 2 + gen() % 8;
    for (unsigned k = 0; k < len; ++k) {
      if (gen() % 100 < percentOther)
        s += other(gen);
      else
        s += ascii(gen);
    }
    s += gen() % 12 ? ' ' : '\n';
  }
  return s;
}

std::string asciiLetter(std::mt19937& g) {
  return std::string(1, char('a' + g() % 26));
}

// 1252: Latin-1 letters and the 0x80-0x9F punctuation.
std::string latin(std::mt19937& g) {
  return std::string(1, char(g() % 8 ? 0xC0 + g() % 0x40 : 0x91 + g() % 4));
}
// 1251: Cyrillic letters.
std::string cyrillic(std::mt19937& g) {
  return std::string(1, char(0xC0 + g() % 0x40));
}
// 932: hiragana and level-1 kanji.
std::string japanese(std::mt19937& g) {
  if (g() % 2) return {'\x82', char(0x9F + g() % 0x50)};
  return {char(0x88 + g() % 8), char(0x9F + g() % 0x5D)};
}
// 936: GB2312 level-1 hanzi.
std::string chinese(std::mt19937& g) {
  return {char(0xB0 + g() % 0x27), char(0xA1 + g() % 0x5E)};
}

std::string convertOurs(int from, int to, const std::string& in) {
  SilentLog log;
  CodePageConverter c;
  ByteBuffer out;
  c.convert(from, to, in.data(), std::uint32_t(in.size()), out, log);
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The texts, made once per size: "ascii" about 95 % ASCII letters, "other"
// about 80 % letters outside ASCII.
const std::string& sourceText(int page, bool ascii, std::size_t size) {
  static std::map<std::tuple<int, bool, std::size_t>, std::string> cache;
  auto key = std::make_tuple(page, ascii, size);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  unsigned pct = ascii ? 5 : 80;
  struct Kind {
    int page;
    std::string (*other)(std::mt19937&);
  };
  static const Kind kinds[] = {{1252, latin}, {1251, cyrillic}, {932, japanese}, {936, chinese}};
  std::string s;
  for (const Kind& k : kinds)
    if (k.page == page) s = words(unsigned(page), size, pct, asciiLetter, k.other);
  return cache[key] = s;
}

// The input of a path: the source text converted to the path's source page.
const std::string& input(int textPage, int from, bool ascii, std::size_t size) {
  static std::map<std::tuple<int, int, bool, std::size_t>, std::string> cache;
  auto key = std::make_tuple(textPage, from, ascii, size);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const std::string& src = sourceText(textPage, ascii, size);
  return cache[key] = from == textPage ? src : convertOurs(textPage, from, src);
}

void ours(benchmark::State& state, int from, int to, const std::string* in) {
  for (auto _ : state) {
    SilentLog log;
    CodePageConverter c;
    ByteBuffer out;
    c.convert(from, to, in->data(), std::uint32_t(in->size()), out, log);
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in->size()));
}

void glibc(benchmark::State& state, const char* to, const char* from, const std::string* in) {
  iconv_t h = iconv_open(to, from);
  if (h == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) {
    // A fresh output block each time, as large as any output can be.
    std::size_t room = in->size() * 4 + 16;
    char* out = static_cast<char*>(std::malloc(room));
    char* pin = const_cast<char*>(in->data());
    std::size_t nin = in->size();
    char* pout = out;
    std::size_t nout = room;
    iconv(h, nullptr, nullptr, nullptr, nullptr);
    iconv(h, &pin, &nin, &pout, &nout);
    benchmark::DoNotOptimize(pout);
    std::free(out);
  }
  iconv_close(h);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in->size()));
}

struct Path {
  const char* name;
  int textPage;
  int from, to;
  const char *iconvFrom, *iconvTo;
};

const Path kPaths[] = {
    {"1252_to_UTF8", 1252, 1252, 65001, "CP1252", "UTF-8"},
    {"UTF8_to_1252", 1252, 65001, 1252, "UTF-8", "CP1252"},
    {"1252_to_UTF16", 1252, 1252, 1200, "CP1252", "UTF-16LE"},
    {"UTF16_to_1252", 1252, 1200, 1252, "UTF-16LE", "CP1252"},
    {"1251_to_UTF8", 1251, 1251, 65001, "CP1251", "UTF-8"},
    {"UTF8_to_1251", 1251, 65001, 1251, "UTF-8", "CP1251"},
    {"932_to_UTF8", 932, 932, 65001, "CP932", "UTF-8"},
    {"UTF8_to_932", 932, 65001, 932, "UTF-8", "CP932"},
    {"936_to_UTF8", 936, 936, 65001, "GBK", "UTF-8"},
    {"UTF8_to_UTF16", 932, 65001, 1200, "UTF-8", "UTF-16LE"},
};

int registerAll() {
  for (std::size_t mib : {1, 16}) {
    for (bool ascii : {true, false}) {
      for (const Path& p : kPaths) {
        const std::string* in = &input(p.textPage, p.from, ascii, mib * kMiB);
        std::string tail = std::string(p.name) + (ascii ? "/ascii/" : "/other/") + std::to_string(mib);
        benchmark::RegisterBenchmark(("Ours/" + tail).c_str(), ours, p.from, p.to, in)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Iconv/" + tail).c_str(), glibc, p.iconvTo, p.iconvFrom, in)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return 0;
}

const int kRegistered = registerAll();

}  // namespace
