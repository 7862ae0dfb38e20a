// Filling a buffer from empty to 64 KiB, 1 MiB, 16 MiB and 256 MiB, a byte,
// 16 bytes or 4 KiB at a time: ByteBuffer and TextBuffer side by side with
// std::string doing the same. The time per byte (the per_byte counter) stays
// nearly flat as the size grows when every form grows in amortised constant
// time; what rises at the largest sizes is the kernel's price for memory
// touched for the first time, which BM_FreshBlockMemset shows on its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"

namespace {

using complib::ByteBuffer;
using complib::TextBuffer;

// Source of the multi-byte appends: letters, no NUL byte.
const std::string kSource = [] {
  std::string s(4096, 'a');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}();

// A byte-at-a-time writer sees changing bytes.
inline char byteAt(std::uint32_t i) {
  return static_cast<char>('a' + (i & 15));
}

struct ByteBufferSink {
  ByteBuffer b;
  bool put(char c) { return b.appendByte(static_cast<std::uint8_t>(c)); }
  bool put(const char* p, std::uint32_t n) { return b.append(p, n); }
  const void* data() { return b.getData(); }
  std::uint32_t size() const { return b.getSize(); }
};

struct TextBufferSink {
  TextBuffer t;
  bool put(char c) { return t.appendChar(c); }
  bool put(const char* p, std::uint32_t n) { return t.appendBytes(p, n); }
  const void* data() { return t.getString(); }
  std::uint32_t size() const { return t.getSize(); }
};

struct StringSink {
  std::string s;
  bool put(char c) {
    s.push_back(c);
    return true;
  }
  bool put(const char* p, std::uint32_t n) {
    s.append(p, n);
    return true;
  }
  const void* data() { return s.data(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(s.size()); }
};

void report(benchmark::State& state, std::uint32_t size) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * size);
  // Shown as seconds per byte.
  state.counters["per_byte"] = benchmark::Counter(
      double(size), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Sink>
void BM_FillByteAtATime(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    Sink sink;
    bool ok = true;
    for (std::uint32_t i = 0; i < size; ++i) ok &= sink.put(byteAt(i));
    benchmark::DoNotOptimize(sink.data());
    if (!ok || sink.size() != size) state.SkipWithError("append failed");
  }
  report(state, size);
}

template <class Sink, std::uint32_t Chunk>
void BM_FillChunks(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    Sink sink;
    bool ok = true;
    for (std::uint32_t done = 0; done < size; done += Chunk) ok &= sink.put(kSource.data(), Chunk);
    benchmark::DoNotOptimize(sink.data());
    if (!ok || sink.size() != size) state.SkipWithError("append failed");
  }
  report(state, size);
}

// The floor: writing a fresh block of the size once.
void BM_FreshBlockMemset(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    if (!p) {
      state.SkipWithError("malloc failed");
      break;
    }
    std::memset(p, 'x', size);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    std::free(p);
  }
  report(state, static_cast<std::uint32_t>(size));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_FreshBlockMemset)->Apply(sizes);
BENCHMARK(BM_FillByteAtATime<ByteBufferSink>)->Apply(sizes);
BENCHMARK(BM_FillByteAtATime<TextBufferSink>)->Apply(sizes);
BENCHMARK(BM_FillByteAtATime<StringSink>)->Apply(sizes);
BENCHMARK(BM_FillChunks<ByteBufferSink, 16>)->Apply(sizes);
BENCHMARK(BM_FillChunks<TextBufferSink, 16>)->Apply(sizes);
BENCHMARK(BM_FillChunks<StringSink, 16>)->Apply(sizes);
BENCHMARK(BM_FillChunks<ByteBufferSink, 4096>)->Apply(sizes);
BENCHMARK(BM_FillChunks<TextBufferSink, 4096>)->Apply(sizes);
BENCHMARK(BM_FillChunks<StringSink, 4096>)->Apply(sizes);
