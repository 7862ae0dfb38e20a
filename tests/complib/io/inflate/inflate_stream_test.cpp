// The inflate decoder over the library's streams: chunks into a
// MemoryOutput, whole sources with what follows the stream given back, a
// source that ends too early, an abort, and failing outputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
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

// Both kinds of log call go into one list, marked "E " or "D " in front, so that a test can
// compare the texts and their order in a single check.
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

// The literal has 20 characters before its terminating null, so rng() % 20 stays inside the text.
// The same seed gives the same bytes on each run, and so few different letters compress well.
Bytes sample(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& c : b) c = static_cast<std::uint8_t>("the quick brown fox "[rng() % 20]);
  return b;
}

Bytes zlibCompress(const Bytes& in, int level = 6) {
  // compressBound gives the worst-case size, so compress2 does not run out of room. n goes in as
  // the capacity and comes back as the length used, which is why z is cut down to it afterwards.
  uLongf n = compressBound(in.size());
  Bytes z(n);
  EXPECT_EQ(compress2(z.data(), &n, in.data(), in.size(), level), Z_OK);
  z.resize(n);
  return z;
}

Bytes contents(const complib::ByteBuffer& b) {
  return Bytes(b.getData(), b.getData() + b.getSize());
}

// Flips bits of what is written.
class XorFilter : public complib::StreamTransform {
 public:
  void transformRead(std::uint8_t*, std::uint32_t, complib::LogSink&) override {}
  // The change depends on the byte alone, not on its position, so a test can work out the expected
  // bytes however the output was split into writes.
  bool transformWrite(std::uint8_t* bytes, std::uint32_t count, complib::LogSink&) override {
    for (std::uint32_t i = 0; i < count; ++i) bytes[i] ^= 0x21;
    return true;
  }
};

TEST(InflateBlock, ChunksIntoAMemoryOutput) {
  const Bytes original = sample(300000, 1);
  Bytes z = zlibCompress(original);
  const std::size_t streamSize = z.size();
  // Four bytes that do not belong to the stream; the decoder has to stop before them.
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
  // at counts what was handed over, the last chunk included, so taking off what that chunk had
  // left must land on the end of the stream. With the whole tail in the last chunk, at is
  // streamSize + 4 and unconsumed is 4.
  EXPECT_EQ(at - unconsumed, streamSize);
  EXPECT_EQ(contents(out), original);
  EXPECT_EQ(output.getBytesWritten(), original.size());
  EXPECT_EQ(d.storedAdler32(), adler32(1, original.data(), static_cast<uInt>(original.size())));
}

// A memory output offers room after its contents only where writing there
// is what a write would do: its bytes made in place are written without a
// copy; with a filter, or with the write position before the end, there
// is none; the room stays under the reroute limit.
TEST(MemoryOutputRoom, OfferedWhereAWriteWouldGo) {
  complib::SilentLog log;
  complib::ByteBuffer buffer;
  complib::MemoryOutput output(&buffer);
  ASSERT_TRUE(output.writeBytes("head", 4, nullptr, log));
  std::uint32_t size = 0, before = 0;
  std::uint8_t* room = output.writeRoom(1000, size, before);
  ASSERT_NE(room, nullptr);
  EXPECT_GE(size, 1000u);
  EXPECT_EQ(before, 4u);
  EXPECT_EQ(room, buffer.getData() + 4);
  // These 14 bytes land behind the 4 already written. They count as contents once writeBytes is
  // given the same pointer, which makes 18 in all.
  std::memcpy(room, "-made in place", 14);
  ASSERT_TRUE(output.writeBytes(room, 14, nullptr, log));
  EXPECT_EQ(contents(buffer), Bytes(reinterpret_cast<const std::uint8_t*>("head-made in place"),
                                    reinterpret_cast<const std::uint8_t*>("head-made in place") + 18));
  EXPECT_EQ(output.getBytesWritten(), 18u);
  // Before the end: none.
  ASSERT_TRUE(output.seekTo(2, log));
  EXPECT_EQ(output.writeRoom(10, size, before), nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(output.seekToEnd(log));
  EXPECT_NE(output.writeRoom(10, size, before), nullptr);
  // Under the reroute limit, or none.
  output.setReroute(4000, "unused-reroute-path");
  room = output.writeRoom(1000, size, before);
  ASSERT_NE(room, nullptr);
  // The buffer holds 18 bytes, so with the margin of 8 the room can be at most 4000 - 18 - 8 =
  // 3974 bytes. The sum is made in 64 bits so that it cannot wrap.
  EXPECT_LE(std::uint64_t{before} + size + 8, 4000u);
  // A request that cannot fit below the limit gets null, not a smaller room.
  EXPECT_EQ(output.writeRoom(4000, size, before), nullptr);
  // The limit is lifted here so that the next refusal has the filter as its cause.
  output.cancelReroute();
  // With a filter: none.
  output.setFilter(new XorFilter);
  EXPECT_EQ(output.writeRoom(10, size, before), nullptr);
  // The base output: none.
  complib::DataOutput discard;
  EXPECT_EQ(discard.writeRoom(10, size, before), nullptr);
}

// The decoder's output is the same whether the memory output offers room
// or not: after earlier contents, over contents when the position is
// before the end, through a filter; whole or in pieces; each piece's
// bytes written when the call returns.
TEST(InflateBlock, MemoryOutputInEveryState) {
  const Bytes original = sample(300000, 9);
  Bytes noise(70000);
  std::mt19937 rng(4);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  Bytes content = original;
  content.insert(content.end(), noise.begin(), noise.end());  // stored blocks at the end
  const Bytes z = zlibCompress(content, 6);
  const Bytes prefix = {'p', 'r', 'e', 'f', 'i', 'x'};
  // State 0 is an empty output, 1 has the prefix before the content, 2 has the position moved back
  // into the prefix, and 3 has the prefix and then a filter. A piece of 0 stands for the whole
  // stream in one call.
  for (int state = 0; state < 4; ++state) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{40000}, std::size_t{3000}}) {
      SCOPED_TRACE("state " + std::to_string(state) + " piece " + std::to_string(piece));
      complib::ByteBuffer buffer;
      complib::MemoryOutput output(&buffer);
      complib::SilentLog log;
      Bytes expect = content;
      if (state >= 1) {
        ASSERT_TRUE(output.writeBytes(prefix.data(), static_cast<std::uint32_t>(prefix.size()), nullptr, log));
        expect.insert(expect.begin(), prefix.begin(), prefix.end());
      }
      if (state == 2) {
        ASSERT_TRUE(output.seekTo(2, log));
        // Writing starts at offset 2, so the content replaces "efix" and "pr" stays in front of
        // it. The content is far longer than those 4 bytes, so none of the old ones are left
        // behind it.
        expect.erase(expect.begin() + 2, expect.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
      }
      if (state == 3) {
        output.setFilter(new XorFilter);
        // The filter is set after the prefix was written, so the prefix keeps its plain bytes and
        // the expected change starts behind it.
        for (std::size_t i = prefix.size(); i < expect.size(); ++i) expect[i] ^= 0x21;
      }
      InflateDecoder d;
      std::size_t at = 0;
      while (!d.isFinished() && at < z.size()) {
        const std::size_t n = piece ? std::min(piece, z.size() - at) : z.size() - at;
        std::uint32_t unconsumed = 0;
        ASSERT_TRUE(d.inflateBlock(z.data() + at, static_cast<std::uint32_t>(n), unconsumed, output, nullptr, log));
        at += n;
        // The count is of bytes written, not of the buffer's size: in state 2 the 4 overwritten
        // prefix bytes still count. Checking it after each call shows that the decoder holds no
        // output back between pieces.
        ASSERT_EQ(output.getBytesWritten(), d.totalOut() + (state >= 1 ? prefix.size() : 0));
      }
      ASSERT_TRUE(d.isFinished());
      ASSERT_EQ(buffer.getSize(), expect.size());
      EXPECT_TRUE(contents(buffer) == expect);
    }
  }
}

// A short stream does not take the room (which would be a few windows
// long): the memory output stays as small as its writes make it.
TEST(InflateBlock, AShortStreamLeavesTheMemoryOutputSmall) {
  const Bytes original = sample(3000, 11);
  const Bytes z = zlibCompress(original);
  complib::ByteBuffer buffer;
  complib::MemoryOutput output(&buffer);
  InflateDecoder d;
  complib::SilentLog log;
  std::uint32_t unconsumed = 0;
  ASSERT_TRUE(d.inflateBlock(z.data(), static_cast<std::uint32_t>(z.size()), unconsumed, output, nullptr, log));
  ASSERT_TRUE(d.isFinished());
  EXPECT_EQ(contents(buffer), original);
  // 32768 bytes is one window of the default size, well above the 3000 bytes the stream holds.
  EXPECT_LE(buffer.getCapacity(), 32768u);
}

TEST(InflateSource, GivesBackWhatFollowsTheStream) {
  // The sizes run from a single byte to more than the whole source, so the stream's end falls at
  // different places in the read buffer.
  for (std::uint32_t bufferSize : {0u, 1u, 256u, 1000u, 70000u, 1000000u}) {
    SCOPED_TRACE(bufferSize);
    const Bytes original = sample(100000, bufferSize);
    Bytes z = zlibCompress(original, 9);
    const std::size_t streamSize = z.size();
    // With the largest buffer these 300 bytes are read together with the end of the stream, so the
    // source has to be set back over them for the position check below to hold.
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
  // The cuts leave an empty source, half of the two-byte zlib header, the header alone, a stream
  // broken off in the middle, and one that lacks just the last byte of its checksum. The outcome
  // has to be the same for them all.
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
  // The last byte belongs to the Adler-32 trailer, so the 5000 bytes decode without trouble and
  // the mismatch shows at the very end, as error 9.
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
  // The abort is requested and polled before decoding starts, so the tracker is already aborted
  // when inflateSource first sees it.
  tracker.requestAbort();
  tracker.pollAbortNow();
  ASSERT_TRUE(tracker.isAborted());
  InflateDecoder d;
  RecordingLog log;
  // An abort is not a failure: the return value is true as for a complete stream. A caller has to
  // look at isFinished() or the tracker to tell the two apart.
  EXPECT_TRUE(d.inflateSource(source, 256, output, &tracker, log));
  EXPECT_FALSE(d.isFinished());
  EXPECT_LT(out.getSize(), original.size());
}

// Events that ask for an abort once half the output is reported.
class AbortAtHalf : public complib::ProgressEvents {
 public:
  void reportPercent(std::uint32_t percent, bool& abort) override { abort = percent >= 50; }
};

TEST(InflateSource, AnAbortFromTheOutputsProgressEndsWithTrue) {
  const Bytes original = sample(400000, 7);
  const Bytes z = zlibCompress(original);
  complib::MemoryDataSource source;
  source.setBorrowedBlock(z.data(), static_cast<std::uint32_t>(z.size()));
  complib::ByteBuffer out;
  complib::MemoryOutput output(&out);
  // Makes the output report the bytes it writes, and the tracker's total is the uncompressed size,
  // so the percentage follows the output: 50 percent is reached at 200,000 of 400,000 bytes.
  output.progressByAmount = true;
  AbortAtHalf events;
  complib::ProgressTracker tracker(&events, 0, static_cast<std::int64_t>(original.size()));
  InflateDecoder d;
  RecordingLog log;
  EXPECT_TRUE(d.inflateSource(source, 4096, output, &tracker, log));
  EXPECT_TRUE(tracker.isAborted());
  EXPECT_FALSE(d.isFinished());
  EXPECT_GE(out.getSize(), original.size() / 2);
  EXPECT_LT(out.getSize(), original.size());
  // What was written before the abort must be an exact beginning of the original, with nothing
  // missing or doubled.
  EXPECT_EQ(Bytes(out.getData(), out.getData() + out.getSize()),
            Bytes(original.begin(), original.begin() + out.getSize()));
}

// An output that fails its n-th raw write.
class FailingOutput : public complib::DataOutput {
 public:
  explicit FailingOutput(int failAt) : failAt_(failAt) {}
  bool writeRaw(const std::uint8_t*, std::uint32_t, complib::ProgressTracker*, complib::LogSink&) override {
    // Writes are counted from 1, and just the one numbered failAt_ fails; later ones succeed
    // again. A refusal after that therefore has to come from the decoder's own state.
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
  // Which number comes back depends on what was being put out when the write failed: 4 for a
  // literal, 6 for a match. The compressed data decides that, so both are accepted.
  EXPECT_TRUE(err == 4 || err == 6) << err;
  // Refused again, with the same number, on the next chunk.
  EXPECT_FALSE(d.inflateBlock(z.data(), 1, unconsumed, output, nullptr, log));
  EXPECT_EQ(log.lines.back(), "E inflate decode error.");
  // The number is logged before the general line, so it stands second from the end.
  EXPECT_EQ(log.lines[log.lines.size() - 2], std::string("D decodeErrNum=").append(std::to_string(err)));
}

}  // namespace
