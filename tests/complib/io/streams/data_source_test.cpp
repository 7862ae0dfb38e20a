/*
 * Drives data sources over memory blocks, files and scripted pieces through reading, searching,
 * seeking, copying and checksumming, then tests receiving from a socket reader up to a match.
 * Scripted helpers make a chosen read, write or progress question fail, so each test knows how
 * many bytes got through before the stop. Sources are stateful: a read, search or seek starts
 * where the last one ended, so the order of calls within a test matters. File checksums are
 * compared with Python's zlib as an independent reference.
 */
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../io_test_support.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/progress.h"
#include "complib/core/text_buffer.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"
#include "complib/io/file_handle.h"
#include "complib/io/file_ops.h"
#include "stream_test_support.h"

using namespace complib;
using io_test::RecordingLog;
using stream_test::AbortAfter;
using stream_test::CollectingOutput;
using stream_test::PieceSource;

namespace {

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes on every
// run and a failure can be repeated. Each byte keeps the low eight bits of one 32-bit output.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string pyCrc(const std::string& path) {
  // Reads 1 MiB at a time and carries the checksum in c, so a file of several GiB never has to fit
  // in memory. The newline that print adds is stripped below, because callers compare the text
  // with std::to_string.
  std::string out = io_test::python(
      "import sys,zlib\n"
      "c=0\n"
      "f=open(sys.argv[1],\"rb\")\n"
      "while True:\n"
      " b=f.read(1<<20)\n"
      " if not b: break\n"
      " c=zlib.crc32(b,c)\n"
      "print(c)",
      {path});
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  return out;
}

}  // namespace

TEST(MemoryDataSource, ReadsInCountedChunksAndReportsTheEndWithTheLastOne) {
  const std::string data = "0123456789";
  MemoryDataSource src;
  src.setBorrowedBlock(data.data(), 10);
  SilentLog log;
  std::uint8_t buf[4];
  // Ten bytes read four at a time come as 4, 4 and 2. The end flag arrives together with the last
  // two bytes, so no extra empty read is needed to learn of it.
  const std::uint32_t want[] = {4, 4, 2};
  const bool ends[] = {false, false, true};
  std::string got;
  for (int i = 0; i < 3; ++i) {
    std::uint32_t n = 0;
    bool end = false;
    ASSERT_TRUE(src.readTracked(buf, 4, n, end, nullptr, log));
    EXPECT_EQ(n, want[i]);
    EXPECT_EQ(end, ends[i]) << i;
    got.append(reinterpret_cast<char*>(buf), n);
  }
  EXPECT_TRUE(src.endOfStream());
  EXPECT_EQ(got, data);
  EXPECT_EQ(src.getBytesRead(), 10u);
}

TEST(MemoryDataSource, ReadByteGivesEveryByteThenMinusOneAndFeedsTheCrc) {
  // The last byte is 0xff so that a sign-extended char would show: it must come back as 255,
  // distinct from the -1 that marks the end.
  const std::string data = "abc\xff";
  MemoryDataSource src;
  src.setBorrowedBlock(data.data(), 4);
  src.crcEnabled = true;
  SilentLog log;
  std::vector<int> got;
  // Five reads for four bytes: the fifth gives -1 and must change neither the byte count nor the
  // checksum.
  for (int i = 0; i < 5; ++i) got.push_back(src.readByte(nullptr, log));
  EXPECT_EQ(got, (std::vector<int>{'a', 'b', 'c', 0xff, -1}));
  EXPECT_EQ(src.getBytesRead(), 4u);
  Crc32 ref;
  ref.update(data.data(), 4);
  EXPECT_EQ(src.getCrc32(), ref.getValue());
}

TEST(MemoryDataSource, FindUint32MovesJustAfterTheValueAndToTheEndWhenAbsent) {
  const std::uint8_t bytes[] = {0x00, 0x50, 0x4B, 0x03, 0x04, 0x07};
  MemoryDataSource src;
  src.setBorrowedBlock(bytes, 6);
  SilentLog log;
  // The value is matched in little-endian order, so 0x04034B50 is the bytes 50 4B 03 04 at offsets
  // 1 to 4, and the position becomes 5. The second search starts there, finds only 07 and stops at
  // the end, 6.
  EXPECT_TRUE(src.findUint32(0x04034B50, log));
  EXPECT_EQ(src.getPosition(), 5);
  EXPECT_FALSE(src.findUint32(0x04034B50, log));
  EXPECT_EQ(src.getPosition(), 6);
}

TEST(MemoryDataSource, SeeksClampToTheBlock) {
  const std::string data(100, 'x');
  MemoryDataSource src;
  src.setBorrowedBlock(data.data(), 100);
  SilentLog log;
  // The rows depend on their order, since a relative seek starts where the row before left off:
  // 50, then 50+10=60, then 60-70 clamps to 0. The INT64_MAX row starts from 40, where a plain
  // signed addition would overflow instead of clamping to 100.
  struct Case {
    bool relative;
    std::int64_t arg;
    std::int64_t expect;
  } cases[] = {{false, 50, 50},      {true, 10, 60},  {true, -70, 0},        {false, 1000, 100},
               {true, INT64_MIN, 0}, {false, 40, 40}, {true, INT64_MAX, 100}};
  for (const auto& c : cases) {
    // A clamped seek still reports success, so a caller learns that it fell short only from the
    // position.
    EXPECT_TRUE(c.relative ? src.seekRelative(c.arg, log)
                           : src.seekTo(static_cast<std::uint64_t>(c.arg), log));
    EXPECT_EQ(src.getPosition(), c.expect) << c.arg;
  }
}

TEST(MemoryDataSource, TakesOverBufferStorage) {
  ByteBuffer b;
  b.append("hello", 5);
  MemoryDataSource src;
  src.takeByteBuffer(b);
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_EQ(src.getSize(), 5u);
  TextBuffer t;
  t.append("text!!");
  // Taking a second buffer replaces the first block rather than adding to it: the size becomes 6,
  // not 11.
  src.takeTextBuffer(t);
  EXPECT_EQ(src.getSize(), 6u);
  CollectingOutput out;
  std::uint64_t copied = 0;
  SilentLog log;
  ASSERT_TRUE(src.copyToOutput(out, copied, nullptr, log));
  EXPECT_EQ(out.data, "text!!");
}

TEST(DataSourceCopy, CopiesInPiecesAndCountsTransformsAndChecksums) {
  const std::string data = randomBytes(123457, 1);
  MemoryDataSource src;
  src.setBorrowedBlock(data.data(), static_cast<std::uint32_t>(data.size()));
  src.crcEnabled = true;
  // Counts the bytes it is shown and leaves them as they are, so the output can still be compared
  // with the input.
  struct Upper : StreamTransform {
    std::size_t seen = 0;
    void transformRead(std::uint8_t*, std::uint32_t n, LogSink&) override { seen += n; }
    bool transformWrite(std::uint8_t*, std::uint32_t, LogSink&) override { return true; }
  };
  auto* t = new Upper;
  src.setTransform(t);
  CollectingOutput out;
  std::uint64_t copied = 0;
  SilentLog log;
  ASSERT_TRUE(src.copyToOutput(out, copied, nullptr, log));
  EXPECT_EQ(copied, data.size());
  EXPECT_EQ(out.data, data);
  EXPECT_EQ(t->seen, data.size());
  // A first write of 20,000 out of 123,457 bytes shows that the copy goes in pieces and not in one
  // write.
  EXPECT_EQ(out.writes.front(), 20000u);
  Crc32 ref;
  ref.update(data.data(), data.size());
  EXPECT_EQ(src.getCrc32(), ref.getValue());

  // The copy used up the block. Without the rewind, the checksum of the rest would cover no bytes.
  src.rewind();
  std::uint32_t crc = 0;
  std::uint64_t count = 0;
  ASSERT_TRUE(src.crc32OfRest(crc, count, nullptr, log));
  EXPECT_EQ(crc, ref.getValue());
  EXPECT_EQ(count, data.size());
}

// A source that keeps answering with nothing while it says more is to come
// would keep every loop busy for ever.
TEST(DataSourceCopy, LoopsGiveUpAfterAThousandEmptyReads) {
  SilentLog silent;
  {
    PieceSource src({"abc"});
    src.neverEnds = true;
    CollectingOutput out;
    std::uint64_t copied = 0;
    RecordingLog log;
    EXPECT_FALSE(src.copyToOutput(out, copied, nullptr, log));
    EXPECT_TRUE(log.has("E Failed to read more from data source.")) << log.all();
    EXPECT_EQ(out.data, "abc");
    // One read brings "abc" and a thousand bring nothing, 1,001 in all, so the bound leaves one
    // read to spare.
    EXPECT_LE(src.reads, 1002);
  }
  {
    PieceSource src({"abc"});
    src.neverEnds = true;
    CollectingOutput out;
    RecordingLog log;
    // Three of the ten bytes wanted arrive, so the counted copy is still waiting for seven when
    // the empty reads begin.
    EXPECT_FALSE(src.copyCountToOutput(out, 10, nullptr, log));
    EXPECT_TRUE(log.has("E Failed to read more from data source.")) << log.all();
  }
  {
    PieceSource src({"abc"});
    src.neverEnds = true;
    std::uint32_t crc = 0;
    std::uint64_t n = 0;
    EXPECT_FALSE(src.crc32OfRest(crc, n, nullptr, silent));
  }
  {
    PieceSource src({"abc"});
    src.neverEnds = true;
    EXPECT_FALSE(src.skipBytes(10, nullptr, silent));
  }
  // A few empty reads in between are fine.
  PieceSource src({"ab", "", "", "cd", "", "ef"});
  CollectingOutput out;
  std::uint64_t copied = 0;
  ASSERT_TRUE(src.copyToOutput(out, copied, nullptr, silent));
  EXPECT_EQ(out.data, "abcdef");
}

TEST(DataSourceCopy, FailuresNameTheirCause) {
  // Reads, writes and questions are counted from 1, so 0 means that this failure is off. The last
  // field is what reached the output before the stop: a failing second read or write leaves 20,000
  // bytes, while an abort at the second question still lets the second piece out, giving 40,000.
  struct Case {
    const char* name;
    int readFailsAt;
    int writeFailsAt;
    int abortAt;
    bool counted;
    const char* message;
    std::size_t written;
  } cases[] = {
      {"read", 2, 0, 0, false, "E Failed to read more from data source.", 20000},
      {"write", 0, 2, 0, false, "E Failed to write data to output.", 20000},
      {"abort", 0, 0, 2, false, "E Copy-to-output aborted in application event callback.", 40000},
      {"count read", 2, 0, 0, true, "", 20000},
      {"count write", 0, 2, 0, true, "E Failed to write data to output.", 20000},
      {"count abort", 0, 0, 2, true, "E Input aborted by application callback.", 40000},
  };
  const std::string data = randomBytes(100000, 2);
  for (const auto& c : cases) {
    PieceSource src({data.substr(0, 20000), data.substr(20000, 20000), data.substr(40000)});
    src.readFailsAt = c.readFailsAt;
    src.progressByAmount = true;
    CollectingOutput out;
    out.failAt = c.writeFailsAt;
    // A limit of 0 would abort at the first question, because the helper tests ++asked >= n. Rows
    // without an abort therefore get 1000, far more questions than this short copy asks.
    AbortAfter events(c.abortAt ? c.abortAt : 1000);
    ProgressTracker tracker(&events, 0, 100000);
    RecordingLog log;
    std::uint64_t copied = 0;
    const bool ok = c.counted ? src.copyCountToOutput(out, 100000, &tracker, log)
                              : src.copyToOutput(out, copied, &tracker, log);
    EXPECT_FALSE(ok) << c.name;
    // An empty message means the row makes no claim about the log; the failure and the byte count
    // are still checked.
    if (*c.message) EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.all();
    EXPECT_EQ(out.data.size(), c.written) << c.name;
  }
}

TEST(DataSourceCopy, CopyCountStopsAtTheCountAndFailsOnAShortSource) {
  const std::string data = randomBytes(50000, 3);
  SilentLog log;
  MemoryDataSource src;
  src.setBorrowedBlock(data.data(), 50000);
  CollectingOutput out;
  // 30,001 is no multiple of the 20,000-byte piece, so the last piece has to be cut short for the
  // copy to stop exactly at the count.
  ASSERT_TRUE(src.copyCountToOutput(out, 30001, nullptr, log));
  EXPECT_EQ(out.data, data.substr(0, 30001));
  // Only 19,999 bytes are left. The call fails, but what it could read has already been written,
  // so the output ends up holding the whole block.
  EXPECT_FALSE(src.copyCountToOutput(out, 30000, nullptr, log));
  EXPECT_EQ(out.data, data);
  // A count of zero succeeds even though the source is exhausted.
  EXPECT_TRUE(src.copyCountToOutput(out, 0, nullptr, log));
}

TEST(DataSourceCounted, AbortsAreReportedWithTheirMessages) {
  const std::string data = randomBytes(1000, 4);
  for (bool counted : {false, true}) {
    MemoryDataSource src;
    src.setBorrowedBlock(data.data(), 1000);
    src.progressByAmount = true;
    AbortAfter events(1);
    ProgressTracker tracker(&events, 0, 1000);
    RecordingLog log;
    std::uint8_t buf[100];
    // The two calls signal an abort differently, one by returning 0 and the other by returning
    // false, and each logs its own message.
    if (counted) {
      EXPECT_EQ(src.readCounted(buf, 100, &tracker, log), 0u);
      EXPECT_TRUE(log.has("E Read source bytes aborted by application callback."));
    } else {
      std::uint32_t n = 0;
      EXPECT_FALSE(src.readTracked(buf, 100, n, &tracker, log));
      EXPECT_TRUE(log.has("E Source read aborted by application callback."));
    }
    // The abort comes after the bytes were taken from the block, so they count as read although
    // the call failed.
    EXPECT_EQ(src.getBytesRead(), 100u);
  }
}

TEST(FileDataSource, ReadsFindsAcrossPiecesAndSeeksBackByReopening) {
  ScratchDir dir("dsrc");
  const std::string path = dir / "f.bin";
  std::string data = randomBytes(45000, 5);
  // A value straddling the first 20,000-byte read, and three lone bytes of
  // it at the very end that must never match.
  for (auto& c : data)
    if (c == 'Q') c = 'q';
  // Q and R are the last two bytes of the first 20,000, S and T the first two of the next. Turning
  // every random Q into q beforehand rules out an earlier chance match, so the search must stop at
  // 19998+4=20002.
  data.replace(19998, 4, "QRST");
  data += "QRS";
  io_test::writeBytes(path, data);
  RecordingLog log;
  FileDataSource* src = FileDataSource::openFileSource(path.c_str(), log);
  ASSERT_NE(src, nullptr);
  const std::uint32_t value = 'Q' | ('R' << 8) | ('S' << 16) | (std::uint32_t('T') << 24);
  EXPECT_TRUE(src->findUint32(value, log));
  EXPECT_EQ(src->getPosition(), 20002);
  EXPECT_FALSE(src->findUint32(value, log));

  // The failed search has read to the end of the 45,003 bytes, so this seek already goes
  // backwards, as does the relative one after it.
  ASSERT_TRUE(src->seekTo(30000, log));
  ASSERT_TRUE(src->seekRelative(-10000, log));
  EXPECT_EQ(src->getPosition(), 20000);
  // Offset 20000 holds the S of the value placed at 19998, which shows that the bytes as well as
  // the position are right after going back.
  EXPECT_EQ(src->readByte(nullptr, log), 'S');
  src->rewind();
  CollectingOutput out;
  std::uint64_t copied = 0;
  ASSERT_TRUE(src->copyToOutput(out, copied, nullptr, log));
  EXPECT_EQ(out.data, data);
  EXPECT_EQ(src->getFileSize(log), static_cast<std::int64_t>(data.size()));
  delete src;

  // A handle the source does not own cannot seek backwards.
  FileHandle handle;
  MultiFormText p;
  p.setUtf8(path.c_str());
  std::int32_t kind = 0;
  ASSERT_TRUE(FileOps::openHandleForRead(handle, p, kind, &log));
  FileDataSource borrowed;
  borrowed.useHandle(&handle);
  RecordingLog log2;
  EXPECT_FALSE(borrowed.seekRelative(-1, log2));
  EXPECT_TRUE(log2.has("E Cannot seek relative on non-owned file handle"));
  // Moving forward needs no seek, as skipping can read and drop bytes, so it works on a borrowed
  // handle too.
  EXPECT_TRUE(borrowed.skipBytes(100, nullptr, log2));
  EXPECT_EQ(borrowed.getPosition(), 100);
  // Without a handle the source acts as closed: seeking fails, the end is reported and the
  // position is -1.
  borrowed.useHandle(nullptr);
  RecordingLog log3;
  EXPECT_FALSE(borrowed.seekRelative(5, log3));
  EXPECT_TRUE(log3.has("E Cannot fseek relative, file already closed."));
  EXPECT_TRUE(borrowed.endOfStream());
  EXPECT_EQ(borrowed.getPosition(), -1);
}

TEST(FileDataSource, SparseFileBeyondFourGiB) {
  ScratchDir dir("dsrc");
  const std::string path = dir / "sparse.bin";
  const std::int64_t size = 5LL << 30;
  // The value starts two bytes before the end of the seventh read, counted from 4 GiB, so two of
  // its bytes fall in each of two reads.
  const std::int64_t at = (4LL << 30) + 20000 * 7 - 2;  // straddles a 20,000-byte read from 4 GiB
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file by truncation leaves a hole that reads as zeros, so on a file system with
    // sparse files the 5 GiB take hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, "PK\x05\x06", 4, at), 4);
    ::close(fd);
  }
  SilentLog log;
  FileDataSource* src = FileDataSource::openFileSource(path.c_str(), log);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->getFileSize(log), size);
  // An offset cut to 32 bits would turn 4 GiB into 0. Starting here also lines the reads up with
  // the value and spares the search the first 4 GiB.
  ASSERT_TRUE(src->seekTo(4ULL << 30, log));
  EXPECT_EQ(src->getPosition(), 4LL << 30);
  EXPECT_TRUE(src->findUint32(0x06054B50, log));
  EXPECT_EQ(src->getPosition(), at + 4);
  delete src;

  MultiFormText p;
  p.setUtf8(path.c_str());
  // Both sides go through all 5 GiB; a length kept in 32 bits would cover only 1 GiB and give
  // another checksum.
  EXPECT_EQ(std::to_string(Crc32::crcOfFile(p)), pyCrc(path));
}

TEST(Crc32OfFile, MatchesPythonAndGivesZeroForAMissingFile) {
  ScratchDir dir("dsrc");
  std::string ours, paths;
  // The sizes sit at the edges of 20,000-byte reading: nothing, one byte, one short of a piece,
  // exactly a piece, and fifteen pieces plus one byte.
  for (std::size_t n :
       {std::size_t(0), std::size_t(1), std::size_t(19999), std::size_t(20000), std::size_t(300001)}) {
    const std::string path = dir / ("f" + std::to_string(n));
    io_test::writeBytes(path, randomBytes(n, static_cast<unsigned>(n)));
    MultiFormText p;
    p.setUtf8(path.c_str());
    ours += std::to_string(Crc32::crcOfFile(p)) + "\n";
    // The paths go to the shell unquoted and separated by spaces, so the scratch path must contain
    // no space. Their order must match the lines in ours.
    paths += path + " ";
  }
  EXPECT_EQ(
      ours,
      io_test::shell(
          std::string(PYTHON3) +
          " -c 'import sys,zlib\nfor p in sys.argv[1:]: print(zlib.crc32(open(p,\"rb\").read()))' " + paths));
  MultiFormText missing;
  missing.setUtf8((dir / "missing").c_str());
  // Zero is also the checksum of an empty file, so the result alone does not tell a missing file
  // from an empty one.
  EXPECT_EQ(Crc32::crcOfFile(missing), 0u);
}

// ------------------------------------------------------------ recvUntilMatch

namespace {

// Hands out the given pieces, one per receive; disconnected after them.
class FakeReader : public SocketReader {
 public:
  explicit FakeReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  ByteBuffer buffer;
  int receives = 0;
  bool failLast = false;
  bool timeoutAt2 = false;
  ByteBuffer* getReceiveBuffer() override { return &buffer; }
  // Appends one piece per call, whatever sizes and times are asked for. The timeout is tested
  // before a piece is handed out, so the second piece is not delivered then.
  bool receiveMore(ByteBuffer& b, std::uint32_t, std::uint32_t, SocketStatus& status, LogSink&) override {
    ++receives;
    if (timeoutAt2 && receives == 2) {
      status.timedOut = true;
      return false;
    }
    if (next_ >= pieces_.size()) return false;
    b.append(pieces_[next_].data(), static_cast<std::uint32_t>(pieces_[next_].size()));
    ++next_;
    // With failLast the last piece is appended and the call still returns false, so bytes can
    // arrive together with a failure.
    return !(failLast && next_ == pieces_.size());
  }
  // Before the first receive the reader counts as connected even with no pieces. failLast keeps it
  // connected afterwards, so the failed receive is seen as an error and not as a closed
  // connection.
  bool isConnected(LogSink&) override { return next_ < pieces_.size() || receives == 0 || failLast; }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

std::string str(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

}  // namespace

TEST(RecvUntilMatch, FindsMatchesAcrossPiecesAndKeepsTheRest) {
  // In "straddles" the match is complete only after the second piece: the buffer then holds "ab",
  // the match and "rest"; everything through the match moves to received and "rest" stays for the
  // next reader. In "one byte at a time" the sixth receive completes END, so the "!" is never
  // fetched.
  struct Case {
    const char* name;
    std::string buffered;
    std::vector<std::string> pieces;
    const char* match;
    bool ok;
    std::string received;
    std::string rest;
    int receives;
  } cases[] = {
      {"buffered", "HTTP/1.1 200\r\n\r\nbody", {"x"}, "\r\n\r\n", true, "HTTP/1.1 200\r\n\r\n", "body", 0},
      {"straddles", "ab\r", {"\n\r", "\nrest"}, "\r\n\r\n", true, "ab\r\n\r\n", "rest", 2},
      {"one byte at a time", "", {"a", "b", "c", "E", "N", "D", "!"}, "END", true, "abcEND", "", 6},
      {"never", "", {"abc", "def"}, "xyz", false, "", "", 2},
  };
  for (const auto& c : cases) {
    FakeReader r(c.pieces);
    // Bytes left over from an earlier receive are searched first, which is why the "buffered" row
    // needs no receive at all.
    r.buffer.append(c.buffered.data(), static_cast<std::uint32_t>(c.buffered.size()));
    TextBuffer match;
    match.append(c.match);
    TextBuffer received;
    SocketStatus status;
    RecordingLog log;
    EXPECT_EQ(recvUntilMatch(r, match, received, 0, 0, status, log), c.ok) << c.name << "\n" << log.all();
    EXPECT_EQ(std::string(received.getString(), received.getSize()), c.received) << c.name;
    // The rest and the number of receives are compared only after a match; a failed row is checked
    // for an empty result and the closed flag.
    if (c.ok) {
      EXPECT_EQ(str(r.buffer), c.rest) << c.name;
      EXPECT_EQ(r.receives, c.receives) << c.name;
    } else {
      EXPECT_TRUE(status.closed) << c.name;
    }
  }
}

TEST(RecvUntilMatch, ReportsErrorsAndRefusesAnEmptyMatch) {
  TextBuffer match;
  match.append("END");
  TextBuffer received;
  // The blocks share this status, so the timeout-only check below holds only if no other flag is
  // set by then.
  SocketStatus status;
  {
    SocketReader none;
    RecordingLog log;
    EXPECT_FALSE(recvUntilMatch(none, match, received, 0, 0, status, log));
    EXPECT_TRUE(log.has("E No buffer for reading until match."));
  }
  {
    FakeReader r({"a", "b"});
    r.timeoutAt2 = true;
    RecordingLog log;
    EXPECT_FALSE(recvUntilMatch(r, match, received, 0, 0, status, log));
    EXPECT_TRUE(status.isTimeoutOnly());
    EXPECT_TRUE(log.has("T recvUntilMatch=Socket timeout.")) << log.all();
  }
  {
    FakeReader r({"a", "b"});
    r.failLast = true;
    RecordingLog log;
    EXPECT_FALSE(recvUntilMatch(r, match, received, 0, 0, status, log));
    EXPECT_TRUE(log.has("E Failed to receive more bytes.")) << log.all();
  }
  {
    FakeReader r({"a", "b"});
    TextBuffer empty;
    RecordingLog log;
    EXPECT_FALSE(recvUntilMatch(r, empty, received, 0, 0, status, log));
    // An empty match is refused before the socket is touched, so nothing is taken from the reader.
    EXPECT_EQ(r.receives, 0);
  }
}

TEST(SocketStatus, LogsEachFlagInOrder) {
  SocketStatus s(7);
  // The log lines follow an order of their own, timeout, abort, closed, fatal, whatever the order
  // in which the flags were set.
  s.timedOut = s.aborted = s.fatal = s.closed = true;
  RecordingLog log;
  s.logTo("t", log);
  EXPECT_EQ(
      log.all(),
      "T t=Socket timeout.\nT t=Socket operation aborted by application.\nT t=Socket connection closed.\n"
      "T t=Socket fatal error.\n");
  EXPECT_FALSE(s.isTimeoutOnly());
  // Clearing drops the flags but keeps the value given at construction.
  s.clear();
  EXPECT_FALSE(s.hasError());
  EXPECT_EQ(s.value(), 7);
}
