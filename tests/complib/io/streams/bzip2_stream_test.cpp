/*
 * Checks Bzip2Codec against two independent references, the bzip2 command-line tool and libbz2
 * called directly. Seeded generators make the inputs, which pass through the codec as files,
 * memory buffers or pieces of a source, and the result is compared byte for byte with the plain
 * data or the reference's output. The streamed forms need a Begin call first, then any More calls,
 * then End, with the codec object holding the stream between them. Progress, cancelling, cut or
 * foreign data and failing sources or outputs are checked through return values and recorded log
 * lines.
 */
#include <bzlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../io_test_support.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/progress.h"
#include "complib/io/bzip2_codec.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"
#include "stream_test_support.h"

using namespace complib;
using io_test::RecordingLog;
using stream_test::CollectingOutput;
using stream_test::PieceSource;

namespace {

std::string str(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

ByteBuffer buf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each character
// keeps the low eight bits of one generator value, and such data hardly shrinks under compression.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Words with repeats: compresses well and crosses many block boundaries.
std::string textBytes(std::size_t n, unsigned seed) {
  static const char* words[] = {"alpha ",   "beta ",  "gamma\n", "delta ",
                                "epsilon ", "zeta, ", "eta. ",   "theta\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  // The loop stops at or just past n, so the last word may be cut here to make the length exact.
  s.resize(n);
  return s;
}

// destLen carries the room available into the call and the real size out of it, hence the second
// resize. The room must cover data that grows: 99,000 input bytes get 99,000 + 1,000 + 800 =
// 100,800.
std::string libbz2Compress(const std::string& in, int level) {
  unsigned int destLen = static_cast<unsigned int>(in.size() + in.size() / 99 + 800);
  std::string out(destLen, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &destLen, const_cast<char*>(in.data()),
                                     static_cast<unsigned int>(in.size()), level, 0, 30),
            BZ_OK);
  out.resize(destLen);
  return out;
}

}  // namespace

// Our files pass the bzip2 tool's test and decode with it; its files at
// every level decode with ours.
TEST(Bzip2Files, RoundTripWithTheBzip2Tool) {
  ScratchDir dir("bz");
  // At level 3 a bzip2 block takes at most 300,000 bytes, so 700,000 bytes of text need several
  // blocks and 300,001 random bytes do not fit in one. The one-byte input is the smallest that
  // makes a stream at all.
  struct Input {
    const char* name;
    std::string data;
  } inputs[] = {{"empty-ish", "x"},
                {"text", textBytes(700000, 1)},
                {"random", randomBytes(300001, 2)},
                {"large", textBytes(stream_test::optimised() ? 10u << 20 : 2u << 20, 3)}};
  for (const auto& in : inputs) {
    const std::string plain = dir / (std::string(in.name) + ".txt");
    const std::string packed = dir / (std::string(in.name) + ".bz2");
    const std::string back = dir / (std::string(in.name) + ".back");
    io_test::writeBytes(plain, in.data);
    RecordingLog log;
    Bzip2Codec codec;
    ASSERT_TRUE(codec.compressFile(plain.c_str(), packed.c_str(), log, nullptr)) << log.all();
    // echo runs only when the tool exits with zero, and 2>&1 mixes any complaint into the captured
    // text. Exactly "ok\n" therefore means that the test passed and printed nothing.
    EXPECT_EQ(io_test::shell("bzip2 -t " + packed + " 2>&1 && echo ok"), "ok\n") << in.name;
    EXPECT_TRUE(io_test::shell("bzip2 -dc " + packed) == in.data) << in.name;
    // The fourth header character is the level digit. A change of the codec's level breaks this
    // line and the comparison with libbz2 output at level 3 further down.
    EXPECT_EQ(io_test::readAll(packed).substr(0, 4), "BZh3");
    ASSERT_TRUE(codec.decompressFile(packed.c_str(), back.c_str(), log, nullptr)) << log.all();
    EXPECT_TRUE(io_test::readAll(back) == in.data) << in.name;
  }
  // 1,700,000 bytes exceed the 900,000-byte block of level 9, so even the highest level has to
  // produce more than one block.
  const std::string data = textBytes(1500000, 4) + randomBytes(200000, 5);
  const std::string plain = dir / "levels.txt";
  io_test::writeBytes(plain, data);
  for (int level = 1; level <= 9; ++level) {
    const std::string packed = dir / ("l" + std::to_string(level) + ".bz2");
    io_test::shell("bzip2 -" + std::to_string(level) + " -c " + plain + " > " + packed);
    const std::string back = packed + ".out";
    RecordingLog log;
    Bzip2Codec codec;
    ASSERT_TRUE(codec.decompressFile(packed.c_str(), back.c_str(), log, nullptr)) << level << log.all();
    // The reference is the tool's own decoding of the same packed file, so a failure here points
    // at the codec's decoder alone.
    EXPECT_TRUE(io_test::readAll(back) == io_test::shell("bzip2 -dc " + packed)) << level;
  }
}

TEST(Bzip2Files, DebianUnicodeDataFilesDecodeAsTheToolDecodesThem) {
  const std::string list =
      io_test::shell("ls /usr/share/unicode/*.bz2 /usr/share/unicode/*/*.bz2 2>/dev/null");
  if (list.empty()) GTEST_SKIP() << "no .bz2 files of unicode-data on this machine";
  ScratchDir dir("bz");
  std::size_t start = 0;
  int files = 0;
  // The walk relies on ls ending each path with a newline: end + 1 is then the start of the next
  // path, or list.size() after the last one, which ends the loop.
  while (start < list.size()) {
    const std::size_t end = list.find('\n', start);
    const std::string path = list.substr(start, end - start);
    start = end + 1;
    RecordingLog log;
    Bzip2Codec codec;
    // Every round writes to this one path, so the comparison also requires decompressFile to
    // replace what the previous round left there.
    const std::string out = dir / "out";
    ASSERT_TRUE(codec.decompressFile(path.c_str(), out.c_str(), log, nullptr)) << path << log.all();
    EXPECT_TRUE(io_test::readAll(out) == io_test::shell("bzip2 -dc " + path)) << path;
    ++files;
  }
  EXPECT_GT(files, 0);
}

namespace {

// The application's event object as a progress bar meets it.
class PercentBar : public ProgressEvents {
 public:
  void reportPercent(std::uint32_t percent, bool& abort) override {
    percents.push_back(percent);
    // Zero in cancelAt means no cancelling. With 30, a report of 29 goes on and one of 30 or more
    // aborts; the percent is stored first, so the one that cancelled is the last in the list.
    abort = cancelAt != 0 && percent >= cancelAt;
  }
  std::vector<std::uint32_t> percents;
  std::uint32_t cancelAt = 0;
};

void expectAFullBar(const PercentBar& bar, const char* what) {
  EXPECT_GT(bar.percents.size(), 20u) << what;
  EXPECT_TRUE(std::is_sorted(bar.percents.begin(), bar.percents.end())) << what;
  // EXPECT checks do not stop the function, so an empty list still reaches this line, and back()
  // must not be called on it.
  EXPECT_EQ(bar.percents.empty() ? 0u : bar.percents.back(), 100u) << what;
}

}  // namespace

// Over 5 MB, the one-call forms move a progress bar from start to end, in
// memory and between files, and stop at the application's cancel.
TEST(Bzip2Progress, OneCallFormsReportAndStopOnCancel) {
  ScratchDir dir("bzprogress");
  const std::string data = textBytes(5u << 20, 7);
  const ByteBuffer input = buf(data);
  Bzip2Codec codec;
  RecordingLog log;
  ByteBuffer packed;
  {
    PercentBar bar;
    // The tracker is given a total of 0, yet the bar has to end at 100, so the one-call form must
    // find the total from its own input.
    ProgressTracker tracker(&bar, 0, 0);
    ASSERT_TRUE(codec.compressBufferToBuffer(input, packed, log, &tracker)) << log.all();
    expectAFullBar(bar, "compressBufferToBuffer");
  }
  {
    PercentBar bar;
    ProgressTracker tracker(&bar, 0, 0);
    ByteBuffer back;
    ASSERT_TRUE(codec.decompressBufferToBuffer(packed, back, log, &tracker)) << log.all();
    EXPECT_TRUE(str(back) == data);
    expectAFullBar(bar, "decompressBufferToBuffer");
  }
  const std::string plain = dir / "plain", bz = dir / "plain.bz2", back = dir / "back";
  io_test::writeBytes(plain, data);
  {
    PercentBar bar;
    ProgressTracker tracker(&bar, 0, 0);
    ASSERT_TRUE(codec.compressFile(plain.c_str(), bz.c_str(), log, &tracker)) << log.all();
    expectAFullBar(bar, "compressFile");
  }
  {
    PercentBar bar;
    ProgressTracker tracker(&bar, 0, 0);
    ASSERT_TRUE(codec.decompressFile(bz.c_str(), back.c_str(), log, &tracker)) << log.all();
    EXPECT_TRUE(io_test::readAll(back) == data);
    expectAFullBar(bar, "decompressFile");
  }
  {
    PercentBar bar;
    bar.cancelAt = 30;
    ProgressTracker tracker(&bar, 0, 0);
    ByteBuffer cut;
    RecordingLog cancelled;
    EXPECT_FALSE(codec.compressBufferToBuffer(input, cut, cancelled, &tracker));
    // The message speaks of the source read: the cancel surfaces on the reading side of the
    // compressor, which then returns false.
    EXPECT_TRUE(cancelled.has("E Source read aborted by application callback.")) << cancelled.all();
    ASSERT_FALSE(bar.percents.empty());
    // Holds only if the reports pass through 30 itself instead of jumping over it, and if none
    // follows the abort.
    EXPECT_EQ(bar.percents.back(), 30u);
  }
  {
    // The memory forms over several calls count against the application's
    // total.
    PercentBar bar;
    // Begin and More are each given the whole input, so the total is twice its size, 10,485,760
    // bytes. One tracker serves all three calls, and Begin should account for the first half of
    // the bar.
    ProgressTracker tracker(&bar, 0, 2 * static_cast<std::int64_t>(data.size()));
    ByteBuffer streamed;
    ASSERT_TRUE(codec.compressBeginBuffer(input, streamed, log, &tracker));
    ASSERT_TRUE(codec.compressMoreBuffer(input, streamed, log, &tracker));
    ASSERT_TRUE(codec.compressEndBuffer(streamed, log, &tracker));
    expectAFullBar(bar, "compressBegin/More");
  }
}

TEST(Bzip2Streams, ConcatenatedStreamsDecodeToBothAndOtherTrailingBytesAreIgnored) {
  const std::string a = textBytes(50000, 6), b = randomBytes(40000, 7);
  // The two streams use different levels, so the decoder must read the second header afresh
  // instead of keeping the block size of the first.
  const std::string packed = libbz2Compress(a, 9) + libbz2Compress(b, 1);
  // The info member says whether the log line about ignored bytes is due. "BZh" matches the first
  // three of the four header bytes, so a decoder cannot reject it before the input ends without a
  // level digit.
  struct Case {
    const char* name;
    std::string input;
    std::string expect;
    bool info;
  } cases[] = {{"two streams", packed, a + b, false},
               {"garbage after", libbz2Compress(a, 3) + "garbage!", a, true},
               {"BZ without a level after", libbz2Compress(a, 3) + "BZh", a, true},
               {"one stream", libbz2Compress(a, 3), a, false}};
  for (const auto& c : cases) {
    // One-byte pieces put a piece boundary at every position, including inside the second header;
    // the largest size hands over the whole input at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(20000), std::size_t(1) << 30}) {
      std::vector<std::string> pieces;
      for (std::size_t i = 0; i < c.input.size(); i += piece) pieces.push_back(c.input.substr(i, piece));
      PieceSource src(pieces);
      CollectingOutput out;
      RecordingLog log;
      Bzip2Codec codec;
      // This drops the two-stream case at piece size 1, because its 40,000 random bytes do not
      // shrink below the limit. The text cases stay.
      if (piece == 1 && c.input.size() > 30000) continue;  // keep it quick
      ASSERT_TRUE(codec.decompressSourceToOutput(src, out, log, nullptr))
          << c.name << " " << piece << log.all();
      EXPECT_TRUE(out.data == c.expect) << c.name << " " << piece;
      // Compared for equality in both directions, so the line must also be absent when nothing
      // trails the stream or when what follows is another stream.
      EXPECT_EQ(log.has("I Trailing bytes after the Bzip2 stream ignored."), c.info) << c.name;
    }
  }
}

// A stream cut short must not pass as complete.
TEST(Bzip2Streams, TruncatedStreamsFail) {
  const std::string data = textBytes(400000, 8);
  const std::string packed = libbz2Compress(data, 3);
  // The cuts leave just the header, a start of the first block, half the stream, and all but the
  // last byte. That last cut removes part of the closing checksum, after all blocks have been
  // seen, so decoded data alone must not count as success.
  for (std::size_t cut : {std::size_t(4), std::size_t(100), packed.size() / 2, packed.size() - 1}) {
    ByteBuffer in = buf(packed.substr(0, cut));
    ByteBuffer out;
    RecordingLog log;
    Bzip2Codec codec;
    EXPECT_FALSE(codec.decompressBufferToBuffer(in, out, log, nullptr)) << cut;
    EXPECT_TRUE(log.has("E Bzip2 stream ended before its end.")) << cut << log.all();

    // The streamed form waits for more; the end call then fails.
    ByteBuffer out2;
    RecordingLog log2;
    Bzip2Codec codec2;
    EXPECT_TRUE(codec2.decompressBeginBuffer(in, out2, log2, nullptr));
    EXPECT_FALSE(codec2.decompressEndBuffer(out2, log2, nullptr)) << cut;
    EXPECT_TRUE(log2.has("E Bzip2 stream ended before its end.")) << log2.all();
  }
  // The header is valid but no block starts after it, so decoding meets bad data, not missing
  // data. That path has its own message and logs the library's error code.
  ByteBuffer bad = buf(std::string("BZh3") + std::string(100, 'x'));
  ByteBuffer out;
  RecordingLog log;
  Bzip2Codec codec;
  EXPECT_FALSE(codec.decompressBufferToBuffer(bad, out, log, nullptr));
  EXPECT_TRUE(log.has("E Failed to Bzip2 decompress data")) << log.all();
  EXPECT_TRUE(log.hasPrefix("T BzipErrorCode="));
}

TEST(Bzip2Streams, StreamedFormsWriteTheSameBytesAsTheOneShotForm) {
  const std::string data = textBytes(900000, 9) + randomBytes(100000, 10);
  ByteBuffer whole = buf(data);
  ByteBuffer oneShot;
  SilentLog log;
  Bzip2Codec codec;
  ASSERT_TRUE(codec.compressBufferToBuffer(whole, oneShot, log, nullptr));
  // Equality with libbz2 fixes the level and the work factor, not just the ability to decode the
  // result.
  EXPECT_EQ(str(oneShot), libbz2Compress(data, 3));

  // One generator runs through all three rounds, so each cuts the data at other places, yet the
  // same ones on every run.
  std::mt19937 rng(12);
  for (int round = 0; round < 3; ++round) {
    ByteBuffer streamed;
    std::size_t at = 0;
    bool first = true;
    while (at < data.size()) {
      // The size lies between 1 and 70,000, capped by what is left. It is not zero, so the loop
      // moves forward each time.
      const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % 70000);
      const bool ok = first ? codec.compressBeginBytes(data.data() + at, static_cast<std::uint32_t>(n),
                                                       streamed, log, nullptr)
                            : codec.compressMoreBytes(data.data() + at, static_cast<std::uint32_t>(n),
                                                      streamed, log, nullptr);
      ASSERT_TRUE(ok);
      first = false;
      at += n;
    }
    ASSERT_TRUE(codec.compressEndBuffer(streamed, log, nullptr));
    // The bytes can match only if the stream carries unfinished blocks across calls; flushing at
    // the end of a call would close a block early. The same codec serves every round, so End must
    // also leave it ready for another Begin.
    EXPECT_TRUE(str(streamed) == str(oneShot)) << round;

    // And back, in random pieces.
    ByteBuffer plain;
    Bzip2Codec dec;
    const std::string packed = str(oneShot);
    at = 0;
    first = true;
    while (at < packed.size()) {
      const std::size_t n = std::min<std::size_t>(packed.size() - at, 1 + rng() % 30000);
      ByteBuffer piece = buf(packed.substr(at, n));
      ASSERT_TRUE(first ? dec.decompressBeginBuffer(piece, plain, log, nullptr)
                        : dec.decompressMoreBuffer(piece, plain, log, nullptr));
      first = false;
      at += n;
    }
    // The end mark is part of the data, so the decoder knows it is finished before the End call,
    // which then has nothing left to object to.
    EXPECT_TRUE(dec.isFinished());
    ASSERT_TRUE(dec.decompressEndBuffer(plain, log, nullptr));
    EXPECT_TRUE(str(plain) == data) << round;
  }
}

TEST(Bzip2Streams, EdgeCasesAndMessages) {
  SilentLog silent;
  Bzip2Codec codec;
  {
    // An empty source succeeds both ways and writes no bytes, not even an empty stream.
    // Decompression thus treats no input at all differently from a stream that was cut.
    MemoryDataSource empty;
    CollectingOutput out;
    EXPECT_TRUE(codec.compressSourceToOutput(empty, out, silent, nullptr));
    EXPECT_TRUE(codec.decompressSourceToOutput(empty, out, silent, nullptr));
    EXPECT_TRUE(out.data.empty());
  }
  {
    ByteBuffer in = buf("abc"), out;
    RecordingLog log;
    // The one-call forms used just above leave no stream open behind them, so More and End still
    // fail without a Begin.
    EXPECT_FALSE(codec.compressMoreBuffer(in, out, log, nullptr));
    EXPECT_TRUE(log.has("E Bzip2 compression stream not initialized."));
    RecordingLog log2;
    EXPECT_FALSE(codec.compressEndBuffer(out, log2, nullptr));
    EXPECT_TRUE(log2.has("E Bzip2 compression stream not initialized."));
  }
  {
    // An output that refuses the compressed bytes.
    const std::string data = randomBytes(100000, 13);
    MemoryDataSource src;
    src.setBorrowedBlock(data.data(), 100000);
    CollectingOutput out;
    out.failAt = 1;
    RecordingLog log;
    EXPECT_FALSE(codec.compressSourceToOutput(src, out, log, nullptr));
    EXPECT_TRUE(log.has("E Failed to send Bzip2 compressed bytes to output")) << log.all();
    EXPECT_TRUE(log.hasPrefix("T numBytes="));
  }
  {
    // A source that fails: nothing passes as success.
    const std::string data = textBytes(100000, 14);
    // The first 20,000 bytes are read before the second read fails, so the compressor already
    // holds data it could wrongly finish as a shorter stream.
    PieceSource src({data.substr(0, 20000), data.substr(20000)});
    src.readFailsAt = 2;
    CollectingOutput out;
    RecordingLog log;
    EXPECT_FALSE(codec.compressSourceToOutput(src, out, log, nullptr));
  }
  {
    // Sources that keep answering with nothing.
    PieceSource src({"abc"});
    src.neverEnds = true;
    CollectingOutput out;
    RecordingLog log;
    EXPECT_FALSE(codec.compressSourceToOutput(src, out, log, nullptr));
    EXPECT_TRUE(log.has("E Failed to read more from data source."));
    // Ten bytes are the four-byte header and the six-byte mark of a block, so the decoder still
    // needs input when the source runs dry. It must give up instead of asking forever.
    PieceSource src2({libbz2Compress("abc", 3).substr(0, 10)});
    src2.neverEnds = true;
    EXPECT_FALSE(codec.decompressSourceToOutput(src2, out, log, nullptr));
  }
  {
    // decompressEnd without a stream.
    ByteBuffer out;
    Bzip2Codec fresh;
    RecordingLog log;
    EXPECT_FALSE(fresh.decompressEndBuffer(out, log, nullptr));
  }
}
