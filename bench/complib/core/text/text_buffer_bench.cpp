// TextBuffer side by side with std::string: growth by small appends, and
// replacing every occurrence of a word.
#include <benchmark/benchmark.h>

#include <string>

#include "complib/core/text_buffer.h"

using complib::TextBuffer;

namespace {

// Times two jobs, each done once with TextBuffer and once with std::string on the same input, so
// the rows pair up. The append rows start from an empty object in every iteration, which puts
// growth from nothing inside the timed part. The replace rows take their text from sampleText
// before timing starts.
void BM_TextBufferAppendWords(benchmark::State& state) {
  for (auto _ : state) {
    TextBuffer t;
    for (int i = 0; i < state.range(0); ++i) t.append("word ");
    benchmark::DoNotOptimize(t.getString());
  }
  // "word " is 5 bytes, so Arg(4096) counts 20,480 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 5);
}

void BM_StdStringAppendWords(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < state.range(0); ++i) s.append("word ");
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 5);
}

// Every third word is "beta ", starting with the first: words = 4 gives "beta alpha alpha beta ".
std::string sampleText(int words) {
  std::string s;
  for (int i = 0; i < words; ++i) s += (i % 3 ? "alpha " : "beta ");
  return s;
}

void BM_TextBufferReplaceAll(benchmark::State& state) {
  std::string text = sampleText(int(state.range(0)));
  for (auto _ : state) {
    TextBuffer t(text.c_str());
    benchmark::DoNotOptimize(t.replaceAll("beta", "gamma"));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

void BM_StdStringReplaceAll(benchmark::State& state) {
  std::string text = sampleText(int(state.range(0)));
  for (auto _ : state) {
    // This copy is timed, to match the TextBuffer built from the text in each iteration of the
    // other row.
    std::string s = text, out;
    size_t pos = 0, hit;
    while ((hit = s.find("beta", pos)) != std::string::npos) {
      out.append(s, pos, hit - pos).append("gamma");
      // Skips the 4 characters of "beta".
      pos = hit + 4;
    }
    // The tail after the last hit, or the whole text if there was none.
    out.append(s, pos, std::string::npos);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

}  // namespace

BENCHMARK(BM_TextBufferAppendWords)->Arg(16)->Arg(4096)->Arg(1 << 18);
BENCHMARK(BM_StdStringAppendWords)->Arg(16)->Arg(4096)->Arg(1 << 18);
BENCHMARK(BM_TextBufferReplaceAll)->Arg(1024)->Arg(1 << 16);
BENCHMARK(BM_StdStringReplaceAll)->Arg(1024)->Arg(1 << 16);
