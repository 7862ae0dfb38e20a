// The inflate decoder over the library's streams: chunks into a
// MemoryOutput, whole sources with what follows the stream given back, a
// source that ends too early, an abort, and failing outputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"
#include "complib/io/inflate.h"

namespace {

using complib::InflateDecoder;
using Bytes = std::vector<std::uint8_t>;

class RecordingLog : public complib::LogSink {
 public:
  std::vector<std::string> lines;
  bool logError(const char* text) override {
    lines.push_back(std::string("E ") + text);
    return true;
  }
  bool logData(const char* tag, const char* value) override {
    lines.push_back(std::string("D ") + tag + "=" + value);
    return true;
  }
};

Bytes sample(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& c : b) c = static_cast<std::uint8_t>("the quick brown fox "[rng() % 20]);
  return b;
}

Bytes zlibCompress(const Bytes& in, int level = 6) {
  uLongf n = compressBound(in.size());
  Bytes z(n);
  EXPECT_EQ(compress2(z.data(), &n, in.data(), in.size(), level), Z_OK);
  z.resize(n);
  return z;
}

Bytes contents(const complib::ByteBuffer& b) {
  return Bytes(b.getData(), b.getData() + b.getSize());
}

TEST(InflateBlock, ChunksIntoAMemoryOutput) {
  const Bytes original = sample(300000, 1);
  Bytes z = zlibCompress(original);
  const std::size_t streamSize = z.size();
  z.insert(z.end(), {'T', 'A', 'I', 'L'});
  complib::ByteBuffer out;
  complib::MemoryOutput output(&out);
  InflateDecoder d;
  complib::SilentLog log;
  std::size_t at = 0;
  std::uint32_t unconsumed = 0;
  while (!d.isFinished() && at < z.size()) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(5000, z.size() - at));
    ASSERT_TRUE(d.inflateBlock(z.data() + at, n, unconsumed, output, nullptr, log));
    at += n;
  }
  ASSERT_TRUE(d.isFinished());
  EXPECT_EQ(at - unconsumed, streamSize);
  EXPECT_EQ(contents(out), original);
  EXPECT_EQ(output.getBytesWritten(), original.size());
  EXPECT_EQ(d.storedAdler32(), adler32(1, original.data(), static_cast<uInt>(original.size())));
}

TEST(InflateSource, GivesBackWhatFollowsTheStream) {
  for (std::uint32_t bufferSize : {0u, 1u, 256u, 1000u, 70000u, 1000000u}) {
    SCOPED_TRACE(bufferSize);
    const Bytes original = sample(100000, bufferSize);
    Bytes z = zlibCompress(original, 9);
    const std::size_t streamSize = z.size();
    z.insert(z.end(), 300, 0xAB);
    complib::MemoryDataSource source;
    source.setBorrowedBlock(z.data(), static_cast<std::uint32_t>(z.size()));
    complib::ByteBuffer out;
    complib::MemoryOutput output(&out);
    InflateDecoder d;
    RecordingLog log;
    ASSERT_TRUE(d.inflateSource(source, bufferSize, output, nullptr, log));
    EXPECT_EQ(contents(out), original);
    EXPECT_EQ(source.getPosition(), static_cast<std::int64_t>(streamSize));
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(InflateSource, ASourceEndingBeforeTheStreamFails) {
  const Bytes original = sample(50000, 3);
  const Bytes z = zlibCompress(original);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, z.size() / 2, z.size() - 1}) {
    SCOPED_TRACE(cut);
    complib::MemoryDataSource source;
    source.setBorrowedBlock(z.data(), static_cast<std::uint32_t>(cut));
    complib::ByteBuffer out;
    complib::MemoryOutput output(&out);
    InflateDecoder d;
    RecordingLog log;
    EXPECT_FALSE(d.inflateSource(source, 1024, output, nullptr, log));
    EXPECT_EQ(d.errorNumber(), 13);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"D decodeErrNum=13", "E inflate decode error.",
                                                   "E Inflate stream ended before its end."}));
  }
}

TEST(InflateSource, DecodeErrorsAreReported) {
  Bytes z = zlibCompress(sample(5000, 4));
  z.back() ^= 0x55;
  complib::MemoryDataSource source;
  source.setBorrowedBlock(z.data(), static_cast<std::uint32_t>(z.size()));
  complib::MemoryOutput output;
  InflateDecoder d;
  RecordingLog log;
  EXPECT_FALSE(d.inflateSource(source, 0, output, nullptr, log));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"D decodeErrNum=9", "E inflate decode error.",
                                                 "E inflateBlock failed."}));
}

TEST(InflateSource, AnAbortEndsWithTrueAndTheOutputIncomplete) {
  const Bytes original = sample(400000, 5);
  const Bytes z = zlibCompress(original);
  complib::MemoryDataSource source;
  source.setBorrowedBlock(z.data(), static_cast<std::uint32_t>(z.size()));
  complib::ByteBuffer out;
  complib::MemoryOutput output(&out);
  complib::ProgressTracker tracker;
  tracker.requestAbort();
  tracker.pollAbortNow();
  ASSERT_TRUE(tracker.isAborted());
  InflateDecoder d;
  RecordingLog log;
  EXPECT_TRUE(d.inflateSource(source, 256, output, &tracker, log));
  EXPECT_FALSE(d.isFinished());
  EXPECT_LT(out.getSize(), original.size());
}

// An output that fails its n-th raw write.
class FailingOutput : public complib::DataOutput {
 public:
  explicit FailingOutput(int failAt) : failAt_(failAt) {}
  bool writeRaw(const std::uint8_t*, std::uint32_t, complib::ProgressTracker*, complib::LogSink&) override {
    return ++writes_ != failAt_;
  }

 private:
  int failAt_;
  int writes_ = 0;
};

TEST(InflateBlock, AFailingOutputStopsTheDecoder) {
  const Bytes z = zlibCompress(sample(100000, 6), 1);
  FailingOutput output(2);
  InflateDecoder d;
  RecordingLog log;
  std::uint32_t unconsumed = 0;
  EXPECT_FALSE(
      d.inflateBlock(z.data(), static_cast<std::uint32_t>(z.size()), unconsumed, output, nullptr, log));
  const int err = d.errorNumber();
  EXPECT_TRUE(err == 4 || err == 6) << err;
  // Refused again, with the same number, on the next chunk.
  EXPECT_FALSE(d.inflateBlock(z.data(), 1, unconsumed, output, nullptr, log));
  EXPECT_EQ(log.lines.back(), "E inflate decode error.");
  EXPECT_EQ(log.lines[log.lines.size() - 2], "D decodeErrNum=" + std::to_string(err));
}

}  // namespace
