// ByteBuffer against std::vector / std::string doing the same work.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"

namespace {

using complib::ByteBuffer;

// Both append benchmarks copy this chunk. Its length has to match the literal 64 passed to append
// and used in the byte counts, so changing one means changing all.
const std::string kChunk(64, 'x');

void BM_ByteBuffer_AppendChunks(benchmark::State& state) {
  for (auto _ : state) {
    // A new buffer in each iteration makes the timing cover growth from empty, not just copying
    // into room that is already there.
    ByteBuffer b;
    for (int i = 0; i < state.range(0); ++i) b.append(kChunk.data(), 64);
    benchmark::DoNotOptimize(b.getData());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 64);
}

void BM_Vector_AppendChunks(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<unsigned char> v;
    for (int i = 0; i < state.range(0); ++i) v.insert(v.end(), kChunk.begin(), kChunk.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 64);
}

void BM_ByteBuffer_AppendByte(benchmark::State& state) {
  for (auto _ : state) {
    ByteBuffer b;
    // The cast keeps the low eight bits, so the appended values repeat after 256 bytes.
    for (int i = 0; i < state.range(0); ++i) b.appendByte(static_cast<std::uint8_t>(i));
    benchmark::DoNotOptimize(b.getData());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Vector_PushBack(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<unsigned char> v;
    for (int i = 0; i < state.range(0); ++i) v.push_back(static_cast<unsigned char>(i));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One repeat is 22 characters, so the text is 440,000 bytes with 20,000 matches. Each match grows
// from 3 to 9 bytes, which makes the replaced text 560,000 bytes.
std::string sampleText() {
  std::string s;
  for (int i = 0; i < 20000; ++i) s += "lorem ipsum <b> dolor ";
  return s;
}

void BM_ByteBuffer_ReplaceAll(benchmark::State& state) {
  const std::string text = sampleText();
  for (auto _ : state) {
    ByteBuffer b;
    // The copy is inside the timed loop, so the result includes filling the buffer as well as
    // replacing.
    b.append(text.data(), static_cast<std::uint32_t>(text.size()));
    benchmark::DoNotOptimize(b.replaceAll("<b>", 3, "&lt;b&gt;", 9));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_String_ReplaceAll(benchmark::State& state) {
  const std::string text = sampleText();
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // pos marks the start of the text not yet copied. For "a<b>c" the hit is at 1, "a" is copied
    // and pos becomes 4; the next search finds nothing, and the append after the loop adds "c".
    for (std::size_t hit; (hit = text.find("<b>", pos)) != std::string::npos; pos = hit + 3) {
      out.append(text, pos, hit - pos);
      out += "&lt;b&gt;";
    }
    out.append(text, pos);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(BM_ByteBuffer_AppendChunks)->Arg(100)->Arg(100000);
BENCHMARK(BM_Vector_AppendChunks)->Arg(100)->Arg(100000);
BENCHMARK(BM_ByteBuffer_AppendByte)->Arg(1000000);
BENCHMARK(BM_Vector_PushBack)->Arg(1000000);
BENCHMARK(BM_ByteBuffer_ReplaceAll);
BENCHMARK(BM_String_ReplaceAll);

}  // namespace
