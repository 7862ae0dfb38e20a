// First use of code page 932: both of its tables (to Unicode, 4919 buckets;
// from Unicode, 7669 buckets) built from the stored texts, compressed ('c',
// what the library carries) and uncompressed ('x'). Names read
// Load932/<form>/<direction>; the difference is the cost of decoding the
// compressed blocks.
#include <benchmark/benchmark.h>

#include <string>

#include "code_page_texts.h"
#include "complib/charset/char_map_hash.h"
#include "complib/charset/code_page_tables.h"
#include "complib/core/log_sink.h"

namespace plain_texts {
extern const complib::codepage_data::StoredText kStoredTexts[];
extern const int kStoredTextCount;
}  // namespace plain_texts

using namespace complib;

namespace {

std::string text932(const codepage_data::StoredText* texts, int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    if (texts[i].page == 932)
      for (const char* const* p = texts[i].pieces; *p; ++p) s += *p;
  return s;
}

void load(benchmark::State& state, const std::string& text, bool keyIsUnicode) {
  SilentLog log;
  const std::uint32_t buckets = keyIsUnicode ? 7669 : 4919;
  for (auto _ : state) {
    CharMapHash table;
    table.init(buckets);
    loadCodePageTable(text.c_str(), table, keyIsUnicode, log);
    benchmark::DoNotOptimize(table.bucketBytes(0));
  }
  state.counters["text_chars"] = double(text.size());
}

void Compressed(benchmark::State& state) {
  load(state, text932(codepage_data::kStoredTexts, codepage_data::kStoredTextCount), state.range(0) != 0);
}

void Plain(benchmark::State& state) {
  load(state, text932(plain_texts::kStoredTexts, plain_texts::kStoredTextCount), state.range(0) != 0);
}

}  // namespace

BENCHMARK(Compressed)
    ->Name("Load932/c")
    ->ArgName("fromUnicode")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Plain)->Name("Load932/x")->ArgName("fromUnicode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
