/*
 * Tests the output classes that bytes are written to, and the MD5 digests and transfer encoders
 * that work on sources and outputs. A write passes an optional filter in slices, reaches memory, a
 * file or a collector, and then counts towards the written total and the progress. A failed write
 * marks the output as failed. Digests are compared with Python's hashlib, and encoders that write
 * to an output with their counterparts that fill a text buffer. Many expected numbers depend on
 * internal piece sizes: 2048 for filters, 20,000 for digest reads, 256 and 2000 for the encoders.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../io_test_support.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/md5.h"
#include "complib/core/progress.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/core/text_buffer.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"
#include "stream_test_support.h"

using namespace complib;
using io_test::RecordingLog;
using stream_test::AbortAfter;
using stream_test::CollectingOutput;
using stream_test::PieceSource;

namespace {

std::string str(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Notes the length of each slice and changes the bytes in place. Slices are counted from 1 over
// the filter's whole life, not per write, so failAt = 0 means no failure.
struct SliceFilter : StreamTransform {
  std::vector<std::uint32_t> slices;
  int failAt = 0;
  void transformRead(std::uint8_t*, std::uint32_t, LogSink&) override {}
  bool transformWrite(std::uint8_t* b, std::uint32_t n, LogSink&) override {
    slices.push_back(n);
    // Flipping this bit switches the case of an ASCII letter: 'a' (0x61) becomes 'A' (0x41).
    for (std::uint32_t i = 0; i < n; ++i) b[i] ^= 0x20;
    return static_cast<int>(slices.size()) != failAt;
  }
};

}  // namespace

TEST(DataOutput, BaseDiscardsCountsAndKeepsAdlerOnlyWhenAsked) {
  DataOutput out;
  SilentLog log;
  EXPECT_EQ(out.writeByte(0x41, nullptr, log), 0x41);
  EXPECT_TRUE(out.writeBytes("hello", 5, nullptr, log));
  EXPECT_TRUE(out.writeUint32LE(7, nullptr, log));
  // One byte, five bytes and a four-byte integer make 10. The position stays 0 all the same, so
  // the two numbers are not interchangeable in the base class.
  EXPECT_EQ(out.getBytesWritten(), 10u);
  EXPECT_EQ(out.getPosition(), 0);
  // 1 is the Adler-32 value of no data, so the ten bytes above have left no trace in it.
  EXPECT_EQ(out.getAdler(), 1u);
  out.adlerEnabled = true;
  EXPECT_EQ(out.writeByte('a', nullptr, log), 'a');
  EXPECT_TRUE(out.writeBytes("bc", 2, nullptr, log));
  // The checksum starts at the moment of enabling and runs on across calls: 'a' and then "bc" give
  // the value of "abc".
  EXPECT_EQ(out.getAdler(), Adler32::checksum("abc", 3));
  // A null string or null data counts as nothing to write and succeeds, even with a length of 5.
  EXPECT_TRUE(out.writeString(nullptr, nullptr, log));
  EXPECT_TRUE(out.writeBytes(nullptr, 5, nullptr, log));
}

TEST(DataOutput, FilterSeesSlicesOf2048AndItsChangesAreWritten) {
  CollectingOutput out;
  auto* f = new SliceFilter;
  out.setFilter(f);
  SilentLog log;
  const std::string data(5000, 'a');
  ASSERT_TRUE(out.writeBytes(data.data(), 5000, nullptr, log));
  EXPECT_EQ(f->slices, (std::vector<std::uint32_t>{2048, 2048, 904}));
  EXPECT_EQ(out.data, std::string(5000, 'A'));
  ASSERT_TRUE(out.writeUint16LE(0x6261, nullptr, log));
  // 0x6261 is stored low byte first as "ab", which the filter turns into "AB". This small write is
  // the filter's fourth slice.
  EXPECT_EQ(out.data.substr(5000), "AB");
  // Four slices have gone by, so the next write makes the fifth and sixth, and the sixth fails.
  // Only the fifth gets out, which adds 2048 bytes to the 5002 already there.
  f->failAt = 6;
  EXPECT_FALSE(out.writeBytes(data.data(), 5000, nullptr, log));
  EXPECT_EQ(out.data.size(), 5002u + 2048u);
  EXPECT_TRUE(out.hasFailed());
}

TEST(DataOutput, TypedWritersAreLittleEndian) {
  ByteBuffer b;
  MemoryOutput out(&b);
  SilentLog log;
  ASSERT_TRUE(out.writeUint16LE(0x0102, nullptr, log));
  ASSERT_TRUE(out.writeUint32LE(0x03040506, nullptr, log));
  ASSERT_TRUE(out.writeUint64LE(0x0708090A0B0C0D0EULL, nullptr, log));
  EXPECT_EQ(io_test::hex(str(b)),
            "020106050403"
            "0e0d0c0b0a090807");
}

TEST(DataOutput, AbortFailsTheWriteWithItsMessage) {
  CollectingOutput out;
  out.progressByAmount = true;
  AbortAfter events(2);
  ProgressTracker tracker(&events, 0, 100);
  RecordingLog log;
  EXPECT_TRUE(out.writeBytes("0123456789", 10, &tracker, log));
  EXPECT_FALSE(out.writeBytes("0123456789", 10, &tracker, log));
  EXPECT_TRUE(log.has("E Output aborted by application callback."));
  // The bytes of the second write are counted although it returned false: the abort is noticed
  // after they went out, so a false result does not mean that nothing was written.
  EXPECT_EQ(out.getBytesWritten(), 20u);
  EXPECT_TRUE(out.hasFailed());
}

TEST(MemoryOutput, AppendsOverwritesAndFillsGaps) {
  struct Step {
    bool seek;
    std::uint64_t pos;
    std::string bytes;
  };
  // Without a seek the output starts at the end of what the buffer already holds. Writing four
  // bytes at position 8 of ten replaces two and appends two, giving 12. A seek to 20 fills
  // positions 10 to 19 with zero bytes before the "x".
  struct Case {
    const char* name;
    std::string initial;
    std::vector<Step> steps;
    std::string expect;
  } cases[] = {
      {"append", "0123456789", {{false, 0, "ab"}}, "0123456789ab"},
      {"overwrite inside", "0123456789", {{true, 2, "abc"}}, "01abc56789"},
      {"overwrite past end", "0123456789", {{true, 8, "abcd"}}, "01234567abcd"},
      {"gap", "0123456789", {{true, 20, "x"}}, std::string("0123456789") + std::string(10, '\0') + "x"},
      {"seek to end", "01", {{true, 0, "a"}, {true, 2, "b"}}, "a1b"},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    b.append(c.initial.data(), static_cast<std::uint32_t>(c.initial.size()));
    MemoryOutput out(&b);
    SilentLog log;
    for (const auto& s : c.steps) {
      if (s.seek) ASSERT_TRUE(out.seekTo(s.pos, log)) << c.name;
      ASSERT_TRUE(out.writeBytes(s.bytes.data(), static_cast<std::uint32_t>(s.bytes.size()), nullptr, log))
          << c.name;
    }
    EXPECT_EQ(str(b), c.expect) << c.name;
  }
}

// A write position near 4 GiB must not wrap the room it asks for.
TEST(MemoryOutput, WritesThatCannotFitFailWithoutTouchingTheBuffer) {
  ByteBuffer b;
  b.append("abc", 3);
  MemoryOutput out(&b);
  RecordingLog log;
  // The first position needs more than 32 bits; the next one fits but leaves no room for a byte.
  // Both are refused and the position stays at 3.
  EXPECT_FALSE(out.seekTo(0x100000000ULL, log));
  EXPECT_EQ(out.getPosition(), 3);
  EXPECT_FALSE(out.seekTo(0xFFFFFFFFULL, log));
  EXPECT_EQ(out.getPosition(), 3);
  EXPECT_EQ(str(b), "abc");
  // A position whose room cannot be had: the seek fails and the output
  // stays where it was (the write goes on there).
  ByteBuffer small;
  MemoryOutput out2(&small);
  {
    alloc_testing::ScopedFailNth fail(1, -1);
    EXPECT_FALSE(out2.seekTo(0xFFFFFFF0ULL, log));
  }
  EXPECT_EQ(out2.getPosition(), 0);
  EXPECT_EQ(small.getSize(), 0u);
  // Had the seek been accepted, these 32 bytes would end at 0x100000010, which is just 16 in 32
  // bits. They must land at position 0 instead.
  const std::string piece(32, 'z');
  EXPECT_TRUE(out2.writeBytes(piece.data(), 32, nullptr, log));
  EXPECT_EQ(str(small), piece);
  // Memory that runs out in a write fails it and every later one.
  {
    alloc_testing::ScopedFailNth fail(1, -1);
    const std::string big(100000, 'b');
    EXPECT_FALSE(out2.writeBytes(big.data(), 100000, nullptr, log));
  }
  EXPECT_TRUE(out2.hasMemFailed());
  EXPECT_TRUE(log.has("E Failed to allocate memory for output data buffer."));
  // 32 is the position at which the failed write was to begin, right after the piece written
  // before.
  EXPECT_TRUE(log.has("T m_idx=32"));
  // Allocation works again here, but the output remembers the failure. Accepting this byte would
  // leave a hole where the lost data belonged.
  EXPECT_FALSE(out2.writeBytes("x", 1, nullptr, log));
  EXPECT_EQ(str(small), piece);
}

TEST(MemoryOutput, ReroutesToAFileOncePastTheLimit) {
  ScratchDir dir("dout");
  const std::string path = dir / "reroute.bin";
  ByteBuffer b;
  MemoryOutput out(&b);
  out.setReroute(100, path.c_str());
  RecordingLog log;
  const std::string a(50, 'a'), c(50, 'c');
  ASSERT_TRUE(out.writeBytes(a.data(), 50, nullptr, log));
  EXPECT_FALSE(out.isRerouted());
  EXPECT_EQ(b.getSize(), 50u);
  ASSERT_TRUE(out.writeBytes(c.data(), 50, nullptr, log));
  // The second write brings the total to exactly 100, so reaching the limit is enough to move. The
  // earlier bytes go to the file and the memory buffer is emptied.
  EXPECT_TRUE(out.isRerouted());
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_TRUE(log.has("I Rerouting in-memory output to file because of size."));
  EXPECT_TRUE(log.has("T rerouteSize=100"));
  ASSERT_TRUE(out.seekTo(10, log));
  ASSERT_TRUE(out.writeBytes("XY", 2, nullptr, log));
  out.getRerouteFile()->close();
  // The seek after the move acts on the file: ten a's, "XY", 38 a's and 50 c's, still 100 bytes.
  EXPECT_EQ(io_test::readAll(path), a.substr(0, 10) + "XY" + a.substr(12) + c);

  // Seeking back before the move: the file goes on where memory stood.
  const std::string path2 = dir / "reroute2.bin";
  ByteBuffer b2;
  MemoryOutput out2(&b2);
  out2.setReroute(20, path2.c_str());
  ASSERT_TRUE(out2.writeBytes("0123456789", 10, nullptr, log));
  ASSERT_TRUE(out2.seekTo(2, log));
  // Writing 21 bytes from position 2 ends at 23, past the limit of 20. The ten bytes in memory
  // must reach the file first and its position must go back to 2; otherwise the letters would
  // follow "0123456789".
  ASSERT_TRUE(out2.writeBytes("abcdefghijklmnopqrstu", 21, nullptr, log));
  out2.getRerouteFile()->close();
  EXPECT_EQ(io_test::readAll(path2), "01abcdefghijklmnopqrstu");

  // A path where no file can be made: the output stays in memory.
  ByteBuffer b3;
  MemoryOutput out3(&b3);
  // Failing to make the file is not an error for the writer: all 50 bytes are kept in memory
  // although the limit is 20.
  out3.setReroute(20, (dir / "no/such/dir/f").c_str());
  ASSERT_TRUE(out3.writeBytes(c.data(), 50, nullptr, log));
  EXPECT_FALSE(out3.isRerouted());
  EXPECT_EQ(b3.getSize(), 50u);
}

TEST(OutputFile, ResetEmptiesTheFileAlsoAfterSeekingBackToTheStart) {
  ScratchDir dir("dout");
  const std::string path = dir / "o.bin";
  RecordingLog log;
  OutputFile* f = OutputFile::createOutputFile(path.c_str(), log);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->writeBytes("hello world", 11, nullptr, log));
  EXPECT_EQ(f->getPosition(), 11);
  ASSERT_TRUE(f->seekTo(0, log));
  EXPECT_EQ(f->getEndPos(), 11);
  // The position is already 0 here while the file still holds 11 bytes, so a reset that looked
  // only at the position would leave them in place.
  ASSERT_TRUE(f->resetOutput(log));
  EXPECT_EQ(f->getPosition(), 0);
  EXPECT_EQ(f->getEndPos(), 0);
  ASSERT_TRUE(f->writeBytes("ab", 2, nullptr, log));
  ASSERT_TRUE(f->seekTo(1, log));
  ASSERT_TRUE(f->writeBytes("Z", 1, nullptr, log));
  ASSERT_TRUE(f->seekToEnd(log));
  ASSERT_TRUE(f->writeBytes("c", 1, nullptr, log));
  delete f;
  // "ab" becomes "aZ" by the write at position 1, and seekToEnd puts the "c" after it instead of
  // over the "Z". The file is read after delete has closed it.
  EXPECT_EQ(io_test::readAll(path), "aZc");

  // Append and at-end opens keep what is there.
  f = OutputFile::openOutputFileForAppend(path.c_str(), log);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->writeString("++", nullptr, log));
  delete f;
  bool ok = false;
  {
    OutputFile g(path.c_str(), OutputFile::kModeAtEnd, ok, log);
    ASSERT_TRUE(ok);
    // Three bytes from before and the two appended ones: this mode starts at the end without
    // cutting the file.
    EXPECT_EQ(g.getPosition(), 5);
    ASSERT_TRUE(g.writeString("!", nullptr, log));
  }
  EXPECT_EQ(io_test::readAll(path), "aZc++!");
  {
    OutputFile g(path.c_str(), OutputFile::kModeCreate, ok, log);
    ASSERT_TRUE(ok);
  }
  // Opening in create mode empties the file by itself, with no write needed.
  EXPECT_EQ(io_test::readAll(path), "");
  EXPECT_EQ(OutputFile::createOutputFile((dir / "no/such/f").c_str(), log), nullptr);
}

// ------------------------------------------------------ digests and encoders

namespace {

std::string md5Hex(const std::string& data) {
  Md5Context m;
  std::uint8_t d[16];
  m.digestBytes(data.data(), data.size(), d);
  return io_test::hex(std::string(reinterpret_cast<char*>(d), 16));
}

// One Python run hashes all the files and prints a digest per line in the order of the paths, so
// results match inputs by index.
std::vector<std::string> pyMd5OfFiles(const std::vector<std::string>& paths) {
  const std::string out = io_test::python(
      "import sys,hashlib\nfor p in sys.argv[1:]: print(hashlib.md5(open(p,\"rb\").read()).hexdigest())",
      paths);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    // A last line without a newline makes find return npos, and adding 1 to that would wrap to 0
    // and start over.
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

}  // namespace

TEST(Md5DigestSource, MatchesHashlibOnFilesAndMemoryWithAndWithoutCopy) {
  ScratchDir dir("md5");
  // The sizes sit just below, at and just above the 20,000-byte read piece, with nothing, a single
  // byte and longer inputs besides.
  const std::size_t sizes[] = {0, 1, 19999, 20000, 20001, 65536, 204800};
  std::vector<std::string> paths;
  for (std::size_t n : sizes) {
    paths.push_back(dir / ("f" + std::to_string(n)));
    io_test::writeBytes(paths.back(), randomBytes(n, static_cast<unsigned>(n) + 7));
  }
  const std::vector<std::string> expected = pyMd5OfFiles(paths);
  ASSERT_EQ(expected.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t n = sizes[i];
    const std::string& path = paths[i];
    const std::string data = io_test::readAll(path);
    const std::string& expect = expected[i];
    SilentLog log;
    for (bool withCopy : {false, true}) {
      Md5Context m;
      std::uint8_t d[16];
      ByteBuffer copy;
      FileDataSource* src = FileDataSource::openFileSource(path.c_str(), log);
      ASSERT_NE(src, nullptr);
      ASSERT_TRUE(m.digestSource(*src, nullptr, log, d, withCopy ? &copy : nullptr));
      delete src;
      EXPECT_EQ(io_test::hex(std::string(reinterpret_cast<char*>(d), 16)), expect) << n;
      if (withCopy) EXPECT_EQ(str(copy), data);
      MemoryDataSource mem;
      mem.setBorrowedBlock(data.data(), static_cast<std::uint32_t>(n));
      // The context that digested the file is used again without a reset in between, so
      // digestSource has to start from a fresh state itself.
      ASSERT_TRUE(m.digestSource(mem, nullptr, log, d, nullptr));
      EXPECT_EQ(io_test::hex(std::string(reinterpret_cast<char*>(d), 16)), expect) << n;
    }
    ByteBuffer bb;
    bb.append(data.data(), static_cast<std::uint32_t>(n));
    TextBuffer tb;
    tb.appendBytes(data.data(), static_cast<std::uint32_t>(n));
    Md5Context m;
    std::uint8_t d1[16], d2[16];
    m.digestByteBuffer(bb, d1);
    m.digestText(tb, d2);
    EXPECT_EQ(io_test::hex(std::string(reinterpret_cast<char*>(d1), 16)), expect);
    EXPECT_EQ(io_test::hex(std::string(reinterpret_cast<char*>(d2), 16)), expect);
  }
}

TEST(Md5DigestSource, AbortAndReadFailureGiveFalseWithTheDigestOfWhatWasRead) {
  const std::string data = randomBytes(100000, 9);
  {
    MemoryDataSource src;
    src.setBorrowedBlock(data.data(), 100000);
    AbortAfter events(1);
    ProgressTracker tracker(&events, 0, 100000);
    RecordingLog log;
    Md5Context m;
    std::uint8_t d[16];
    EXPECT_FALSE(m.digestSource(src, &tracker, log, d));
    EXPECT_TRUE(log.has("E Digest MD5 aborted by application"));
    // The abort comes at the first progress event, after one piece has been hashed, so the digest
    // covers 20,000 of the 100,000 bytes. It is filled in although the call returned false.
    EXPECT_EQ(io_test::hex(std::string(reinterpret_cast<char*>(d), 16)), md5Hex(data.substr(0, 20000)));
  }
  {
    PieceSource src({data.substr(0, 20000), data.substr(20000)});
    src.readFailsAt = 2;
    RecordingLog log;
    Md5Context m;
    std::uint8_t d[16];
    EXPECT_FALSE(m.digestSource(src, nullptr, log, d));
    EXPECT_TRUE(log.has("E Failed to read data source for MD5 digest."));
    EXPECT_EQ(io_test::hex(std::string(reinterpret_cast<char*>(d), 16)), md5Hex(data.substr(0, 20000)));
  }
}

TEST(TransferEncodersToOutput, GiveExactlyTheTextOfTheirTextTwins) {
  std::mt19937 rng(11);
  // All lengths up to 2000 cover every remainder modulo 3, on which Base64 padding depends, and
  // many line ends; the longer ones cross many output pieces.
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 2000; ++n) sizes.push_back(n);
  for (int i = 0; i < 12; ++i) sizes.push_back(rng() % (1u << 20));
  sizes.push_back(1u << 20);
  for (std::uint32_t lineLength : {76u, 10u, 1000u}) {
    TransferCodec codec;
    codec.setLineLength(lineLength);
    for (std::size_t n : sizes) {
      // The other line lengths take only multiples of 37, which saves time and still gives all
      // three remainders: 0, 37 and 74 leave 0, 1 and 2.
      if (lineLength != 76 && n % 37 != 0) continue;
      // Text-like bytes make quoted-printable take its line rules.
      std::string data = randomBytes(n, static_cast<unsigned>(n));
      // Two bytes in three become one of 13 characters, among them line ends, blanks, '=' and the
      // letters of "From". The cast to unsigned char keeps the index from being negative.
      for (std::size_t i = 0; i < n; ++i)
        if (i % 3) data[i] = static_cast<char>("ab .\r\nFrom =x"[static_cast<unsigned char>(data[i]) % 13]);
      SilentLog log;
      TextBuffer b64, qp;
      ASSERT_TRUE(codec.encodeBase64(data.data(), static_cast<std::uint32_t>(n), b64));
      ASSERT_TRUE(codec.encodeQuotedPrintable(data.data(), static_cast<std::uint32_t>(n), qp));
      CollectingOutput o1, o2;
      ASSERT_TRUE(codec.encodeBase64ToOutput(data.data(), static_cast<std::uint32_t>(n), o1, nullptr, log));
      ASSERT_TRUE(
          codec.encodeQuotedPrintableToOutput(data.data(), static_cast<std::uint32_t>(n), o2, nullptr, log));
      ASSERT_EQ(o1.data, std::string(b64.getString(), b64.getSize())) << n << " " << lineLength;
      ASSERT_EQ(o2.data, std::string(qp.getString(), qp.getSize())) << n << " " << lineLength;
      // The last write may be shorter, so it is left out. Comparing i + 1 with the size also holds
      // when there were no writes, where size() - 1 would wrap.
      for (std::size_t i = 0; i + 1 < o1.writes.size(); ++i) ASSERT_EQ(o1.writes[i], 256u);
      for (std::size_t i = 0; i + 1 < o2.writes.size(); ++i) ASSERT_EQ(o2.writes[i], 2000u);
    }
  }
}

TEST(TransferEncodersToOutput, StopAtTheFirstFailedWrite) {
  const std::string data = randomBytes(100000, 12);
  TransferCodec codec;
  SilentLog log;
  for (int k : {1, 2, 5}) {
    CollectingOutput o1, o2;
    o1.failAt = o2.failAt = k;
    EXPECT_FALSE(codec.encodeBase64ToOutput(data.data(), 100000, o1, nullptr, log));
    EXPECT_FALSE(codec.encodeQuotedPrintableToOutput(data.data(), 100000, o2, nullptr, log));
    // Write k is refused, so k - 1 full pieces have arrived: for k = 5 that is 1024 bytes of
    // Base64 and 8000 of quoted-printable. More would mean that the encoder went on after the
    // failure.
    EXPECT_EQ(o1.data.size(), 256u * (k - 1));
    EXPECT_EQ(o2.data.size(), 2000u * (k - 1));
  }
  CollectingOutput o;
  // Null data with a length, or data with length 0, counts as success and writes nothing.
  EXPECT_TRUE(codec.encodeBase64ToOutput(nullptr, 5, o, nullptr, log));
  EXPECT_TRUE(codec.encodeQuotedPrintableToOutput(data.data(), 0, o, nullptr, log));
  EXPECT_TRUE(o.data.empty());
}
